/*
 * Checks how a raw switch reading becomes a graded resolution, from the small parts up to the
 * tracker that keeps history. The enum texts and the conversion to an optional bool or mode come
 * first, then the map that holds one resolution per signal, then the tracker's helpers for
 * reasons, numbers and context buckets. The assess_switch tests build on those helpers: support
 * text sets a starting confidence, and the history kept per profile key and signal then raises or
 * lowers it. That history grows with each graded sample, so the order of calls and their times
 * inside a test are part of what is tested.
 */
#include "flyvane_v2/core/adapters/switch_health.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "support/enum_names.hpp"

namespace flyvane_v2::adapters {
namespace {

using C = SwitchConfidence;
using S = SwitchState;

// ---- vocabulary and records ----

using test::expect_name_table;

// These texts are more than display names: later tests pass support and source as plain text, such
// as "supported" and "overlay", so changing a text here changes what those calls mean.
TEST(SwitchVocabulary, EveryTextReadsBackAsItsMember) {
  expect_name_table<S>({{S::ON, "on"}, {S::OFF, "off"}, {S::UNKNOWN, "unknown"}});
  expect_name_table<C>({{C::HIGH, "high"}, {C::LOW, "low"}, {C::NONE, "none"}});
  expect_name_table<SwitchSupport>({{SwitchSupport::supported, "supported"},
                                    {SwitchSupport::unreliable, "unreliable"},
                                    {SwitchSupport::unknown, "unknown"}});
  expect_name_table<SwitchSource>(
      {{SwitchSource::generic, "generic"}, {SwitchSource::overlay, "overlay"}, {SwitchSource::unknown, "unknown"}});
}

// Only the outer space is dropped, so "support ed" is no match. Text that matches no member gives
// nullopt and not the unknown member, which keeps "unsupported" distinct from a stated "unknown".
TEST(SwitchVocabulary, SupportTextIsReadIgnoringCaseAndSurroundingSpace) {
  EXPECT_EQ(parse_switch_support(" Supported\t"), SwitchSupport::supported);
  // U+00A0 is a no-break space and takes two bytes in UTF-8, so trimming that knows only ASCII
  // blanks would fail this row.
  EXPECT_EQ(parse_switch_support("\u00a0UNRELIABLE"), SwitchSupport::unreliable);
  EXPECT_EQ(parse_switch_support("unKnown"), SwitchSupport::unknown);
  EXPECT_EQ(parse_switch_support("unsupported"), std::nullopt);
  EXPECT_EQ(parse_switch_support("support ed"), std::nullopt);
  EXPECT_EQ(parse_switch_support(""), std::nullopt);
}

// The table is lopsided on purpose of its rows: ON is believed at LOW, while OFF needs HIGH, and
// UNKNOWN or NONE gives no answer at all.
TEST(SwitchVocabulary, OptionalBoolAndModeFollowTheConfidenceTable) {
  struct Row {
    S state;
    C confidence;
    std::optional<bool> expected;
  };
  // All nine pairs of state and confidence are listed, so a change to the rule for one pair shows
  // up as one failing row.
  const std::vector<Row> rows = {
      {S::ON, C::HIGH, true},
      {S::ON, C::LOW, true},
      {S::ON, C::NONE, std::nullopt},
      {S::OFF, C::HIGH, false},
      {S::OFF, C::LOW, std::nullopt},
      {S::OFF, C::NONE, std::nullopt},
      {S::UNKNOWN, C::HIGH, std::nullopt},
      {S::UNKNOWN, C::LOW, std::nullopt},
      {S::UNKNOWN, C::NONE, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(to_string(row.state)) + "/" + std::string(to_string(row.confidence)));
    const SwitchResolution r("x", row.state, "generic", "supported", row.confidence);
    EXPECT_EQ(to_optional_bool(r), row.expected);
    // The mode follows the same decision as the bool: the first text stands for true, the second
    // for false, and no answer stays no answer. OFF at LOW therefore gives nullopt and not "STBY".
    const auto mode = to_optional_mode(r, "ALT", "STBY");
    if (row.expected.has_value()) {
      EXPECT_EQ(mode, *row.expected ? "ALT" : "STBY");
    } else {
      EXPECT_EQ(mode, std::nullopt);
    }
  }
  // A bare state counts at HIGH confidence.
  EXPECT_EQ(to_optional_bool(S::ON), true);
  EXPECT_EQ(to_optional_bool(S::OFF), false);
  EXPECT_EQ(to_optional_bool(S::UNKNOWN), std::nullopt);
}

// ---- tracker helpers ----

// A recycled map starts empty; a signal asked for again comes back as a new entry, in
// the new pass's order, and a signal not asked for again is gone.
TEST(SwitchDiagnosticsMapRecycle, KeptEntriesComeBackAsNewOnesInTheNewOrder) {
  SwitchDiagnosticsMap map;
  // Reason, note and the trailing path are filled in as well, so that a field surviving recycle
  // would be visible in the comparison with SwitchResolution{} below.
  map.set("landing_lights_on", SwitchResolution("landing_lights_on", SwitchState::ON, "overlay", "supported",
                                                SwitchConfidence::HIGH, "zibo_selector_current", "a note",
                                                std::string("laminar/B738/switches/landing_gear")));
  map.set("taxi_lights_on", SwitchResolution("taxi_lights_on", SwitchState::OFF, "generic"));
  map.recycle();
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.contains("landing_lights_on"));
  // This signal was OFF from "generic" before the recycle; its slot must compare equal to a
  // default resolution, with none of the old values left in it.
  EXPECT_EQ(map.slot("taxi_lights_on"), SwitchResolution{});
  EXPECT_EQ(map.slot("beacon_on"), SwitchResolution{});
  EXPECT_EQ(map.slot("landing_lights_on"), SwitchResolution{});
  // The first pass set landing lights before taxi lights. The keys now follow this pass's asks
  // instead, with the newcomer beacon_on between the two.
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"taxi_lights_on", "beacon_on", "landing_lights_on"}));
  map.recycle();
  // Three signals were present before this second recycle and only one is set again, so the other
  // two must drop out of the keys. The one set now was neither first in the last pass nor filled
  // then.
  map.set("beacon_on", SwitchResolution("beacon_on", SwitchState::ON, "generic"));
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"beacon_on"}));
  EXPECT_EQ(*map.find("beacon_on"), SwitchResolution("beacon_on", SwitchState::ON, "generic"));
}

// Whatever order the next pass asks in (the last pass's, another, a signal twice), every
// signal asked is a new entry, and an entry once set reads back as set.
TEST(SwitchDiagnosticsMapRecycle, EveryAskOrderGivesNewEntries) {
  // Differs from a default resolution in many fields, so a slot that kept any of them from the
  // pass before fails the comparison with SwitchResolution{}.
  const SwitchResolution full("landing_lights_on", SwitchState::ON, "overlay", "supported", SwitchConfidence::HIGH,
                              "zibo_selector_current", "a note", std::string("laminar/B738/switches/landing_gear"));
  const std::vector<std::vector<std::string>> orders = {
      {"landing_lights_on", "taxi_lights_on", "beacon_on"},
      {"beacon_on", "landing_lights_on", "taxi_lights_on"},
      {"taxi_lights_on", "taxi_lights_on", "strobe_on", "landing_lights_on"},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.front());
    SwitchDiagnosticsMap map;
    // Pass 0 recycles a map that was never filled; passes 1 and 2 recycle one whose entries were
    // all set to the full resolution, which is where old values could show through.
    for (int pass = 0; pass < 3; ++pass) {
      map.recycle();
      std::vector<std::string> expected_keys;
      for (const std::string& signal : order) {
        // This has to be read before slot is called, because slot adds the signal and contains
        // would then be true for every ask.
        const bool asked_before = map.contains(signal);
        SwitchResolution& slot = map.slot(signal);
        // Only the third order reaches this branch: its second "taxi_lights_on" must find the
        // value written a moment earlier and add no second key, leaving taxi, strobe and landing
        // as the three keys.
        if (asked_before) {
          EXPECT_EQ(slot, full);
        } else {
          EXPECT_EQ(slot, SwitchResolution{});
          expected_keys.push_back(signal);
        }
        // Writing through the reference fills the map's own entry, which a repeated ask in this
        // pass and the recycle before the next one both depend on.
        slot = full;
      }
      EXPECT_EQ(map.keys(), expected_keys);
    }
  }
}

// Each part is trimmed before it is compared, so " a " counts as a repeat of "a" and the first one
// keeps its place. A list of blank parts joins to an empty text, with no stray comma.
TEST(SwitchHealthHelpers, JoinReasonsTrimsDropsEmptyAndRepeats) {
  EXPECT_EQ(SwitchHealthTracker::join_reasons_({"a", " a ", "", "b"}), "a,b");
  EXPECT_EQ(SwitchHealthTracker::join_reasons_({"", "  "}), "");
  // A part with commas is one part, compared as a whole.
  EXPECT_EQ(SwitchHealthTracker::join_reasons_({"x,y", "x", "x,y"}), "x,y,x");
  // Repeats are matched by exact case, unlike support text, which is read ignoring case.
  EXPECT_EQ(SwitchHealthTracker::join_reasons_({"B", "b"}), "B,b");
}

// Supported starts at HIGH and unreliable at LOW. Whatever else is given, including empty text and
// words that are no support level, ends at NONE, so an unrecognised level can never gain
// confidence by accident.
TEST(SwitchHealthHelpers, BaseConfidenceNormalisesSupportText) {
  EXPECT_EQ(SwitchHealthTracker::base_confidence_(" Supported "), C::HIGH);
  EXPECT_EQ(SwitchHealthTracker::base_confidence_("\u00a0UNRELIABLE\t"), C::LOW);
  EXPECT_EQ(SwitchHealthTracker::base_confidence_("unknown"), C::NONE);
  EXPECT_EQ(SwitchHealthTracker::base_confidence_("unsupported"), C::NONE);
  EXPECT_EQ(SwitchHealthTracker::base_confidence_(""), C::NONE);
}

// A value counts only if it ends as a finite double. Text is trimmed and parsed, and truths count
// as 1 and 0; "1e400" is beyond the range of a double and gives nullopt, not infinity. Times and
// context numbers go through this rule, so no NaN can slip into a comparison.
TEST(SwitchHealthHelpers, ToFloatAcceptsOnlyFiniteNumbers) {
  struct Row {
    const char* name;
    Json value;
    std::optional<double> expected;
  };
  const std::vector<Row> rows = {
      {"text with blanks", " 12.5 ", 12.5},
      {"true", true, 1.0},
      {"false", false, 0.0},
      {"integer", 7, 7.0},
      {"text inf", "inf", std::nullopt},
      {"text nan", "nan", std::nullopt},
      {"text overflow", "1e400", std::nullopt},
      {"junk", "abc", std::nullopt},
      {"underscores are not decimal text here", "1_0", std::nullopt},
      {"null", nullptr, std::nullopt},
      {"list", Json::array({1}), std::nullopt},
      {"nan number", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {"infinite number", -std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SwitchHealthTracker::to_float_(&row.value), row.expected);
  }
  // A null pointer means the value is absent, and it gives the same answer as a JSON null.
  EXPECT_EQ(SwitchHealthTracker::to_float_(nullptr), std::nullopt);
}

TEST(SwitchHealthHelpers, ContextBucketFirstMatchingRowDecides) {
  struct Row {
    const char* name;
    Json context;
    const char* expected;
  };
  // Ground is taken only from a JSON true: the number 1 and the text "true" both fall through to
  // the altitude rows, while speed may be text. A missing vertical speed counts as not descending,
  // as in the row with 100 ft.
  const std::vector<Row> rows = {
      {"taxi at exactly 5 kt", {{"on_ground", true}, {"speed_kts", 5.0}}, "taxi"},
      {"wow counts like on_ground", {{"wow", true}, {"speed_kts", 12}}, "taxi"},
      {"ground with engines", {{"on_ground", true}, {"speed_kts", 4.9}, {"engine_count_running", 1}}, "ground_powered"},
      {"parked", {{"on_ground", true}, {"speed_kts", 0}, {"engine_count_running", 0}}, "parked"},
      {"text speed still read", {{"on_ground", true}, {"speed_kts", " 6 "}}, "taxi"},
      {"on_ground 1 is not ground", {{"on_ground", 1}, {"alt_agl_ft", 100}}, "departure_airborne"},
      {"on_ground text is not ground", {{"on_ground", "true"}, {"alt_agl_ft", 5000}}, "airborne"},
      {"no altitude", {{"speed_kts", 250}}, "unknown"},
      {"nan altitude text", {{"alt_agl_ft", "nan"}}, "unknown"},
      {"cruise", {{"alt_agl_ft", 3000.5}}, "airborne"},
      {"bounds: 3000 ft, -200 fpm", {{"alt_agl_ft", 3000.0}, {"vs_fpm", -200.0}}, "departure_airborne"},
      {"descending", {{"alt_agl_ft", 2500}, {"vs_fpm", -700}}, "arrival_airborne"},
      {"not a mapping", Json::array({1, 2}), ""},
      {"null", nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<SwitchContext> context = SwitchContext::from_json(row.context);
    // Anything but a mapping yields no context and so a null pointer here. The resulting empty
    // text is not the same as "unknown", which is a bucket in its own right and counts towards a
    // stuck signal.
    EXPECT_EQ(SwitchHealthTracker::context_bucket_(context ? &*context : nullptr), row.expected);
  }
  EXPECT_EQ(SwitchHealthTracker::context_bucket_(nullptr), "");
}

// ---- assess_switch ----

// A context given as a mapping, as the tracker reads one.
SwitchContext context_of(const Json& mapping) { return SwitchContext::from_json(mapping).value(); }
// A sample time given as a JSON value, read with the tracker's number rule.
std::optional<double> ts_of(const Json& value) { return SwitchHealthTracker::to_float_(&value); }

// This context and the next fall into different buckets, "parked" and "airborne" (5000 ft is above
// the 3000 ft bound). The stuck tests rely on that difference.
const SwitchContext kParked = context_of({{"on_ground", true}, {"speed_kts", 0}, {"engine_count_running", 0}});
const SwitchContext kAirborne = context_of({{"on_ground", false}, {"alt_agl_ft", 5000}});

// Each test gets a new fixture and so an empty tracker, but calls within one test share its
// history. Adding or moving a call changes what the later ones see.
class AssessSwitchTest : public ::testing::Test {
 protected:
  // The profile key and signal are fixed, so successive calls extend one history. The caller picks
  // the time, and rising times are what let the 45 second rule be tested without waiting.
  SwitchResolution evaluate(S state, double ts, std::string_view support = "supported",
                            const SwitchContext* context = &kParked, std::string_view source = "generic",
                            bool heuristic = false, bool corroborated = false) {
    return tracker.assess_switch({.profile_key = "pmdg_737",
                                  .signal = "beacon_on",
                                  .state = state,
                                  .source = source,
                                  .support = support,
                                  .sample_ts = ts,
                                  .context = context,
                                  .corroborated = corroborated,
                                  .raw_present = true,
                                  .heuristic = heuristic});
  }
  // State, source and support are given as if the reading were good, so the tests can show that an
  // absent raw value overrides the state and the source. No time or context goes with it.
  SwitchResolution missing(std::string_view reason = "") {
    return tracker.assess_switch({.profile_key = "pmdg_737",
                                  .signal = "beacon_on",
                                  .state = S::ON,
                                  .source = "generic",
                                  .support = "supported",
                                  .raw_present = false,
                                  .note = "n",
                                  .reason = reason});
  }
  SwitchHealthTracker tracker;
};

TEST_F(AssessSwitchTest, MissingRawValueIsUnknownAndStaleOnlyAfterATimedSample) {
  const SwitchResolution first = missing();
  // Support and note pass through unchanged, while state, source and confidence are replaced. With
  // no earlier sample the reason does not mention staleness.
  EXPECT_EQ(first,
            SwitchResolution("beacon_on", S::UNKNOWN, "unknown", "supported", C::NONE, "missing_current_sample", "n"));
  // Even a missing sample creates the history entry, but the entry stays without a time, so it
  // cannot make the next missing sample stale.
  ASSERT_NE(tracker.tracked_signal("pmdg_737", "beacon_on"), nullptr);
  EXPECT_FALSE(tracker.tracked_signal("pmdg_737", "beacon_on")->first_seen_ts.has_value());

  (void)evaluate(S::ON, 100.0);
  // The caller's reason comes first, then the tracker's own. The sample timed at 100.0 is what
  // adds stale_signal this time.
  EXPECT_EQ(missing("x").reason, "x,stale_signal,missing_current_sample");
  // The missing sample changes nothing in the history.
  EXPECT_EQ(tracker.tracked_signal("pmdg_737", "beacon_on")->last_seen_ts, 100.0);
}

// The time text "soon" is no number, so the sample is graded without a time. Staleness hangs on an
// earlier time and not merely on an earlier sample.
TEST_F(AssessSwitchTest, SampleWithoutUsableTimeLeavesNothingToCallStale) {
  const Json bad_ts = "soon";
  (void)tracker.assess_switch({.profile_key = "p",
                               .signal = "s",
                               .state = S::ON,
                               .source = "generic",
                               .support = "supported",
                               .sample_ts = ts_of(bad_ts),
                               .raw_present = true});
  const SwitchResolution r =
      tracker.assess_switch({.profile_key = "p", .signal = "s", .support = "supported", .raw_present = false});
  EXPECT_EQ(r.reason, "missing_current_sample");
}

TEST_F(AssessSwitchTest, UnknownStateIsNonEvaluableAndNotRecorded) {
  const SwitchResolution r = tracker.assess_switch({.profile_key = "pmdg_737",
                                                    .signal = "beacon_on",
                                                    .state = S::UNKNOWN,
                                                    .source = "overlay",
                                                    .support = "supported",
                                                    .raw_present = true,
                                                    .reason = "non_evaluable"});
  // The source given was "overlay", but an unknown state reports "unknown" as its source and keeps
  // only the caller's reason.
  EXPECT_EQ(r, SwitchResolution("beacon_on", S::UNKNOWN, "unknown", "supported", C::NONE, "non_evaluable"));
  // The entry exists, yet it still holds its starting values; had the sample been recorded,
  // last_source would read "overlay".
  EXPECT_EQ(tracker.tracked_signal("pmdg_737", "beacon_on")->last_state, S::UNKNOWN);
  EXPECT_EQ(tracker.tracked_signal("pmdg_737", "beacon_on")->last_source, "unknown");
}

// Corroboration lifts LOW to HIGH but leaves NONE where it is. The reason multi_source_agreement
// is given whenever sources agree, even at NONE, while single_source_supported appears only if
// there is some confidence to explain.
TEST_F(AssessSwitchTest, SupportLevelsAndCorroborationSetTheStartingConfidence) {
  struct Row {
    const char* support;
    bool corroborated;
    C expected;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {" Supported ", false, C::HIGH, "single_source_supported"},
      {"supported", true, C::HIGH, "multi_source_agreement"},
      {"unreliable", false, C::LOW, "single_source_supported"},
      {"unreliable", true, C::HIGH, "multi_source_agreement"},
      {"unsupported", false, C::NONE, ""},
      {"unsupported", true, C::NONE, "multi_source_agreement"},
      {"unknown", false, C::NONE, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.support) + (row.corroborated ? " corroborated" : ""));
    // A new tracker per row makes each one a first sample, so the confidence comes from support
    // and corroboration alone, with no transition behind it.
    SwitchHealthTracker fresh;
    const SwitchResolution r = fresh.assess_switch({.profile_key = "p",
                                                    .signal = "s",
                                                    .state = S::OFF,
                                                    .source = "generic",
                                                    .support = row.support,
                                                    .sample_ts = 1.0,
                                                    .corroborated = row.corroborated,
                                                    .raw_present = true});
    EXPECT_EQ(r.confidence, row.expected);
    EXPECT_EQ(r.reason, row.reason);
    EXPECT_EQ(r.support, row.support);  // reported as given, not normalised
    EXPECT_EQ(r.source, "generic");
  }
}

// Two equal OFF samples stay LOW because the first sample is no transition and the second changes
// nothing. The change to ON at 2.0 proves the switch responds and lifts the source to HIGH.
TEST_F(AssessSwitchTest, VerifiedTransitionLiftsAnUnreliableSourceForGood) {
  EXPECT_EQ(evaluate(S::OFF, 0.0, "unreliable").confidence, C::LOW);
  EXPECT_EQ(evaluate(S::OFF, 1.0, "unreliable").confidence, C::LOW);
  const SwitchResolution flipped = evaluate(S::ON, 2.0, "unreliable");
  EXPECT_EQ(flipped.confidence, C::HIGH);
  // The lift shows only in the confidence; the reason is the same as for an ordinary single
  // source.
  EXPECT_EQ(flipped.reason, "single_source_supported");
  // Every later unchanged sample keeps the verified transition, even across contexts and time.
  EXPECT_EQ(evaluate(S::ON, 200.0, "unreliable", &kAirborne).confidence, C::HIGH);
  // OFF to ON at 2.0 is the one change counted. The unchanged sample at 200.0 adds none, although
  // its context is new.
  EXPECT_EQ(tracker.tracked_signal("pmdg_737", "beacon_on")->transition_count, 1);
  // Nothing lifts NONE.
  EXPECT_EQ(evaluate(S::OFF, 201.0, "unknown").confidence, C::NONE);
}

TEST_F(AssessSwitchTest, HeuristicReadingNeverRisesAboveLow) {
  // Supported text alone would start at HIGH, so the LOW here comes from the heuristic cap.
  const SwitchResolution first = evaluate(S::ON, 0.0, "supported", &kParked, "overlay", true);
  EXPECT_EQ(first.confidence, C::LOW);
  EXPECT_EQ(first.reason, "single_source_supported,contextual_heuristic");
  // OFF after ON is a real transition, which lifts an unreliable source elsewhere. The cap must be
  // applied after that lift, or this would read HIGH.
  const SwitchResolution flipped = evaluate(S::OFF, 1.0, "supported", &kParked, "overlay", true);
  EXPECT_EQ(flipped.confidence, C::LOW);
  EXPECT_EQ(flipped.reason, "single_source_supported,contextual_heuristic");
  // The heuristic flag is reported whatever the confidence.
  EXPECT_EQ(evaluate(S::OFF, 2.0, "unknown", &kParked, "overlay", true).reason, "contextual_heuristic");
}

TEST_F(AssessSwitchTest, UnchangedAcrossTwoContextsForFortyFiveSecondsIsStuck) {
  struct Row {
    double second_ts;
    C expected;
    const char* reason;
  };
  for (const Row& row : {Row{44.9, C::HIGH, "single_source_supported"},
                         Row{45.0, C::LOW, "single_source_supported,stuck_across_contexts"},
                         Row{600.0, C::LOW, "single_source_supported,stuck_across_contexts"}}) {
    SCOPED_TRACE(row.second_ts);
    // Without a new tracker the second row would meet the ON history of the first, and the elapsed
    // time would no longer be the row's own number.
    tracker = SwitchHealthTracker();
    EXPECT_EQ(evaluate(S::ON, 0.0, "supported", &kParked).confidence, C::HIGH);
    const SwitchResolution r = evaluate(S::ON, row.second_ts, "supported", &kAirborne);
    EXPECT_EQ(r.confidence, row.expected);
    EXPECT_EQ(r.reason, row.reason);
  }
}

TEST_F(AssessSwitchTest, StuckNeedsTwoBucketsAndTheUnknownBucketCounts) {
  // A thousand seconds without a change is fine while the bucket stays the same: a parked aircraft
  // may well leave its switches alone.
  for (double ts : {0.0, 100.0, 1000.0}) EXPECT_EQ(evaluate(S::ON, ts, "supported", &kParked).confidence, C::HIGH);
  const SwitchContext no_altitude = context_of({{"speed_kts", 250}});  // "unknown" bucket
  EXPECT_EQ(evaluate(S::ON, 1001.0, "supported", &no_altitude).reason, "single_source_supported,stuck_across_contexts");
  // No context (a context that is not a mapping gives none) adds no bucket and cannot
  // make a signal stuck.
  EXPECT_EQ(SwitchContext::from_json(Json::array({1})), std::nullopt);
  // A separate tracker keeps the buckets gathered above out of this case, so 500 seconds pass with
  // no bucket at all and the confidence stays HIGH.
  SwitchHealthTracker other;
  for (const double ts : {0.0, 500.0}) {
    EXPECT_EQ(other
                  .assess_switch({.profile_key = "p",
                                  .signal = "s",
                                  .state = S::ON,
                                  .source = "generic",
                                  .support = "supported",
                                  .sample_ts = ts,
                                  .raw_present = true})
                  .confidence,
              C::HIGH);
  }
  // A stuck unreliable source stays LOW but is still named.
  tracker = SwitchHealthTracker();
  (void)evaluate(S::OFF, 0.0, "unreliable", &kParked);
  // Being stuck lowers confidence to LOW and no further: an unreliable source that already starts
  // there does not fall to NONE, and only the reason shows the difference.
  const SwitchResolution low = evaluate(S::OFF, 50.0, "unreliable", &kAirborne);
  EXPECT_EQ(low.confidence, C::LOW);
  EXPECT_EQ(low.reason, "single_source_supported,stuck_across_contexts");
}

TEST_F(AssessSwitchTest, SourceChangeAloneIsATransitionAndStartsANewEpisode) {
  (void)evaluate(S::ON, 0.0, "supported", &kParked, "generic");
  (void)evaluate(S::ON, 30.0, "supported", &kAirborne, "generic");
  // The state stays ON and only the source changes. The earlier samples had already gathered two
  // buckets, so without a restart the signal would count as stuck from 45.0 on.
  const SwitchResolution r = evaluate(S::ON, 40.0, "supported", &kAirborne, "overlay");
  EXPECT_EQ(r.confidence, C::HIGH);
  const auto* t = tracker.tracked_signal("pmdg_737", "beacon_on");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->transition_count, 1);
  // At 40.0 the signal would be HIGH with or without a restart, so the start time and the context
  // count are the checks that prove the old episode was dropped.
  EXPECT_EQ(t->first_seen_ts, 40.0);
  EXPECT_EQ(t->last_source, "overlay");
  EXPECT_EQ(t->context_count(), 1U);
  EXPECT_TRUE(t->has_context("airborne"));
  EXPECT_FALSE(t->has_context("parked"));
}

TEST_F(AssessSwitchTest, ChangeWithoutTimeDropsBackToUntimed) {
  (void)evaluate(S::OFF, 0.0, "unreliable");
  (void)evaluate(S::ON, 1.0, "unreliable");  // verified
  // No sample_ts is given, so the change to OFF starts an episode whose start time is unknown, and
  // the old start time must not be kept for it.
  const SwitchResolution untimed = tracker.assess_switch({.profile_key = "pmdg_737",
                                                          .signal = "beacon_on",
                                                          .state = S::OFF,
                                                          .source = "generic",
                                                          .support = "unreliable",
                                                          .raw_present = true});
  EXPECT_EQ(untimed.confidence, C::HIGH);  // this change itself is a verified transition
  const auto* t = tracker.tracked_signal("pmdg_737", "beacon_on");
  EXPECT_FALSE(t->first_seen_ts.has_value());
  EXPECT_EQ(t->transition_count, 2);
  // The next evaluated sample re-enters through the untimed branch: no verified transition.
  EXPECT_EQ(evaluate(S::OFF, 5.0, "unreliable").confidence, C::LOW);
  // The sample at 5.0 gave the history a time again. The two transitions are still counted, so
  // this unchanged sample is lifted from LOW back to HIGH.
  EXPECT_EQ(evaluate(S::OFF, 6.0, "unreliable").confidence, C::HIGH);
}

TEST_F(AssessSwitchTest, HistoryIsKeptPerProfileKeyAndSignal) {
  (void)evaluate(S::OFF, 0.0, "unreliable");
  (void)evaluate(S::ON, 1.0, "unreliable");
  // The same signal already has a verified transition under the first profile key. Here it is a
  // first sample, so it must stay LOW and open a second history.
  const SwitchResolution other_profile = tracker.assess_switch({.profile_key = "fenix",
                                                                .signal = "beacon_on",
                                                                .state = S::ON,
                                                                .source = "generic",
                                                                .support = "unreliable",
                                                                .sample_ts = 2.0,
                                                                .raw_present = true});
  EXPECT_EQ(other_profile.confidence, C::LOW);
  EXPECT_EQ(tracker.tracked_signal_count(), 2U);
  // Signal names are matched exactly, so a capital letter is enough to miss the history.
  EXPECT_EQ(tracker.tracked_signal("pmdg_737", "Beacon_on"), nullptr);
}

// The tracker guesses each history from the order of the asks before; whatever the order,
// under another profile key, in a copy or after a move, a grading must reach its own history.
TEST(SwitchHealthOrder, EveryGradingReachesItsOwnHistoryWhateverTheOrder) {
  // "a" flips at each grading, "b" and the other profile's "a" never do.
  const auto grade = [](SwitchHealthTracker& tracker, std::string_view profile, std::string_view signal, double ts) {
    // Only one of the three histories ever changes state, so a grading that lands in the wrong one
    // shows up as a wrong transition count. Odd times give OFF and even times ON.
    const bool flips = profile == "p" && signal == "a";
    const S state = flips && static_cast<int>(ts) % 2 == 1 ? S::OFF : S::ON;
    (void)tracker.assess_switch({.profile_key = profile,
                                 .signal = signal,
                                 .state = state,
                                 .source = "generic",
                                 .support = "supported",
                                 .sample_ts = ts,
                                 .raw_present = true});
  };
  const auto transitions = [](const SwitchHealthTracker& tracker, std::string_view profile, std::string_view signal) {
    const auto* tracked = tracker.tracked_signal(profile, signal);
    // The value -1 marks a history that does not exist, which a count of 0 would hide.
    return tracked == nullptr ? -1 : tracked->transition_count;
  };
  struct Ask {
    std::string_view profile;
    std::string_view signal;
  };
  // The rounds run at times 0 to 4. The second repeats the first order, the third rotates it, the
  // fourth asks for one signal only and the last mixes them again, so a guess taken from the round
  // before is right at times and wrong at others.
  const std::vector<std::vector<Ask>> rounds = {
      {{"p", "a"}, {"p", "b"}, {"q", "a"}},
      {{"p", "a"}, {"p", "b"}, {"q", "a"}},
      {{"p", "b"}, {"q", "a"}, {"p", "a"}},
      {{"q", "a"}},
      {{"p", "a"}, {"q", "a"}, {"p", "b"}},
  };
  SwitchHealthTracker tracker;
  double ts = 0.0;
  for (const auto& round : rounds) {
    for (const Ask& ask : round) grade(tracker, ask.profile, ask.signal, ts);
    ts += 1.0;
  }
  EXPECT_EQ(transitions(tracker, "p", "a"), 2);  // ON at 0, OFF at 1, ON at 2 and 4
  // One misplaced OFF in either of these always-ON histories would count at least one transition.
  EXPECT_EQ(transitions(tracker, "p", "b"), 0);
  EXPECT_EQ(transitions(tracker, "q", "a"), 0);

  // From here both trackers start with the same histories but must not share them: OFF at 5.0
  // takes the copy to 3 transitions, while the original stays at 2.
  SwitchHealthTracker copy = tracker;
  grade(copy, "p", "a", 5.0);  // OFF
  grade(copy, "p", "b", 5.0);
  EXPECT_EQ(transitions(copy, "p", "a"), 3);
  EXPECT_EQ(transitions(tracker, "p", "a"), 2);
  // The original last saw ON at 4.0, so ON at 6.0 is no change. If it had been touched by the
  // copy's OFF, this would count a third transition.
  grade(tracker, "p", "a", 6.0);  // ON, as it was
  grade(tracker, "p", "b", 6.0);
  EXPECT_EQ(transitions(tracker, "p", "a"), 2);
  EXPECT_EQ(transitions(copy, "p", "a"), 3);

  // The histories travel with the move. The last state there was OFF at 5.0, so ON at 8.0 makes
  // the fourth transition.
  SwitchHealthTracker moved = std::move(copy);
  grade(moved, "p", "a", 8.0);  // ON after OFF
  EXPECT_EQ(transitions(moved, "p", "a"), 4);
  // OFF at 7.0 is the first sample of an emptied tracker, hence one signal and no transition. The
  // last check makes sure it did not reach the histories that moved away.
  grade(copy, "p", "a", 7.0);  // the moved-from tracker starts over
  EXPECT_EQ(copy.tracked_signal_count(), 1U);
  EXPECT_EQ(transitions(copy, "p", "a"), 0);
  EXPECT_EQ(transitions(moved, "p", "a"), 4);
}

// The texts " 0 " and "45" are read as 0.0 and 45.0, exactly the stuck limit, and the two contexts
// fall into different buckets. LOW is therefore reached only if both times were understood.
TEST_F(AssessSwitchTest, NumericTextTimesCount) {
  // Times given as text in a context mapping, as the tracker reads them.
  const SwitchContext parked = context_of({{"ts", " 0 "}, {"on_ground", true}, {"speed_kts", 0}});
  const SwitchContext airborne = context_of({{"ts", "45"}, {"on_ground", false}, {"alt_agl_ft", 5000}});
  (void)tracker.assess_switch({.profile_key = "p",
                               .signal = "s",
                               .state = S::ON,
                               .source = "generic",
                               .support = "supported",
                               .sample_ts = parked.ts,
                               .context = &parked,
                               .raw_present = true});
  const SwitchResolution r = tracker.assess_switch({.profile_key = "p",
                                                    .signal = "s",
                                                    .state = S::ON,
                                                    .source = "generic",
                                                    .support = "supported",
                                                    .sample_ts = airborne.ts,
                                                    .context = &airborne,
                                                    .raw_present = true});
  EXPECT_EQ(r.confidence, C::LOW);
}

// Setting a signal again replaces its resolution in place; signals that share the map's
// quick filter (same size and last byte) or differ only elsewhere stay apart, in the order
// first set, and a signal never set is not found.
TEST(SwitchDiagnosticsMap, SetReplacesInPlaceAndKeepsLookAlikesApart) {
  SwitchDiagnosticsMap map;
  // The first two names have nine letters and end in "n", so the filter cannot tell them apart and
  // the full text must decide. The last differs from the first only in the case of its final
  // letter.
  const std::vector<std::string> signals = {"gear_down", "flap_down", "gear_down_", "beacon", "gear_dowN"};
  for (const std::string& signal : signals) map.set(signal, SwitchResolution(signal, S::OFF, "generic"));
  map.set("flap_down", SwitchResolution("flap_down", S::ON, "overlay"));
  // Setting "flap_down" again must neither move it to the end nor list it twice, so the keys still
  // equal the order of the first sets.
  ASSERT_EQ(map.keys(), signals);
  for (const std::string& signal : signals) {
    SCOPED_TRACE(signal);
    const SwitchResolution* found = map.find(signal);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->signal, signal);
    EXPECT_EQ(found->state, signal == "flap_down" ? S::ON : S::OFF);
  }
  EXPECT_EQ(map.find("seat_down"), nullptr);  // the filter bit of "gear_down", never set
  EXPECT_EQ(map.find("taxi_light"), nullptr);
  // An empty signal has no last byte for the filter to use, so this lookup has to be answered
  // without reading one.
  EXPECT_FALSE(map.contains(""));
}

}  // namespace
}  // namespace flyvane_v2::adapters
