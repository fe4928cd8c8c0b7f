/*
 * Checks the navigation angle and distance helpers, the deviation freshness rule and the stateful
 * TrackNavigationState against tables of literal expectations. Results are turned into short
 * texts, so an absent value and a number are compared the same way. The track tests feed samples
 * through observe, which writes its answer back into the sample it is given, and then read both
 * that sample and the state's summary. Order matters within a state: an earlier sample supplies
 * the anchor position and the previous track that later ones are measured from and blended with.
 */
#include "flyvane_v2/core/telemetry/track_navigation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::core {
namespace {

using Opt = std::optional<double>;
using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// Gives "-" for an absent value, otherwise the repr of the value rounded to four places, so
// 60.04046 and similar results can be compared as exact text without a tolerance.
std::string shown(const Opt& value, int places = 4) {
  return value ? pyfloat::repr(pyfloat::round_to(*value, places)) : "-";
}

// ---- geometry ----

TEST(NavigationGeometry, AnglesAcrossNorthAndTheAntimeridian) {
  struct Normalize {
    Json value;
    std::string expected;
  };
  // The two tiny negatives guard the upper end of the range. Adding 360 to -1e-20 gives exactly
  // 360.0 in a double, and -1e-12 gives a value just below it that shown would round to 360.0;
  // both must come out as 0.0. Numeric text and booleans count as numbers, while non-finite
  // values, null and other text give no angle.
  for (const Normalize& n : std::vector<Normalize>{{-90, "270.0"},
                                                   {720, "0.0"},
                                                   {360, "0.0"},
                                                   {-360.0, "0.0"},
                                                   {-1e-12, "0.0"},
                                                   {-1e-20, "0.0"},
                                                   {"45", "45.0"},
                                                   {true, "1.0"},
                                                   {kNaN, "-"},
                                                   {-kInf, "-"},
                                                   {Json(), "-"},
                                                   {"north", "-"}}) {
    const Opt got = normalize_degrees(n.value);
    EXPECT_EQ(shown(got), n.expected) << pyjson::dumps(n.value);
    // A remainder of -360.0 by 360.0 is -0.0 under std::fmod, and -0.0 compares equal to 0.0, so
    // the sign bit is tested directly.
    if (got) {
      EXPECT_FALSE(std::signbit(*got)) << "never -0.0";
    }
  }

  struct Pair {
    Opt a, b;
    std::string difference, blend_half;
  };
  // The blend goes from a towards b along the shorter arc: 350 to 10 is +20, so half way is 360,
  // which wraps to 0. For exactly opposite angles the step is taken as -180, which is why 0 and
  // 180 meet at 270 and not 90. With one side absent there is no difference, but the blend returns
  // the side that is present.
  for (const Pair& p : std::vector<Pair>{{350.0, 10.0, "20.0", "0.0"},
                                         {10.0, 350.0, "20.0", "0.0"},
                                         {0.0, 180.0, "180.0", "270.0"},
                                         {90.0, 270.0, "180.0", "0.0"},
                                         {-10.0, 370.0, "20.0", "0.0"},
                                         {std::nullopt, 20.0, "-", "20.0"},
                                         {20.0, std::nullopt, "-", "20.0"}}) {
    EXPECT_EQ(shown(circular_difference_deg(p.a, p.b)), p.difference);
    EXPECT_EQ(shown(circular_blend_deg(p.a, p.b, 0.5)), p.blend_half);
  }
  // A quarter of the -20 degree step from 10 to 350 is -5, giving 5.0.
  EXPECT_EQ(shown(circular_blend_deg(Opt(10.0), Opt(350.0), 0.25)), "5.0");
  EXPECT_EQ(shown(circular_blend_deg(Opt(0.0), Opt(90.0), 0.4)), "36.0");
  // Weights outside 0 to 1 are clamped, so 2.0 lands on the second angle and -1.0 stays on the
  // first instead of extrapolating to 180 or 270.
  EXPECT_EQ(shown(circular_blend_deg(Opt(0.0), Opt(90.0), 2.0)), "90.0");
  EXPECT_EQ(shown(circular_blend_deg(Opt(0.0), Opt(90.0), -1.0)), "0.0");
}

TEST(NavigationGeometry, DistancesAndBearings) {
  struct Row {
    Opt lat1, lon1, lat2, lon2;
    std::string distance, bearing;
  };
  // One degree of arc is 3440.065 * pi / 180 = 60.0405 nm, the distance in most rows. Longitudes
  // -180 and 180 are the same meridian, so that pair has zero distance and, like two identical
  // points, no bearing. A latitude of exactly 90 is accepted, but 90.0001 makes both results
  // absent rather than being clamped to the pole.
  for (const Row& r : std::vector<Row>{{0.0, 0.0, 0.0, 1.0, "60.0405", "90.0"},
                                       {0.0, 0.0, 1.0, 0.0, "60.0405", "0.0"},
                                       {0.0, 0.0, -1.0, 0.0, "60.0405", "180.0"},
                                       {0.0, 0.0, 0.0, -1.0, "60.0405", "270.0"},
                                       {0.0, 179.5, 0.0, -179.5, "60.0405", "90.0"},
                                       {0.0, -179.5, 0.0, 179.5, "60.0405", "270.0"},
                                       {0.0, -180.0, 0.0, 180.0, "0.0", "-"},
                                       {90.0, 0.0, 89.0, 0.0, "60.0405", "180.0"},
                                       {90.0001, 0.0, 89.0, 0.0, "-", "-"},
                                       {91.0, 0.0, 0.0, 0.0, "-", "-"},
                                       {12.0, 7.0, 12.0, 7.0, "0.0", "-"},
                                       {kNaN, 0.0, 0.0, 1.0, "-", "-"}}) {
    EXPECT_EQ(shown(haversine_distance_nm(r.lat1, r.lon1, r.lat2, r.lon2)), r.distance);
    EXPECT_EQ(shown(initial_bearing_deg(r.lat1, r.lon1, r.lat2, r.lon2)), r.bearing);
  }
  // The Json overloads read numeric text, with surrounding spaces allowed; one coordinate that is
  // not a number is enough to leave the result absent.
  EXPECT_EQ(shown(haversine_distance_nm(Json("0"), Json(0), Json(" 0 "), Json(1))), "60.0405");
  EXPECT_EQ(shown(initial_bearing_deg(Json("x"), Json(0), Json(0), Json(1))), "-");
}

TEST(NavigationGeometry, FreshDeviationTable) {
  struct Row {
    std::string name;
    Opt dots;
    std::optional<std::string> source;
    std::optional<bool> fresh;
    Opt age;
    std::string expected;
  };
  // The age limit of 2500 ms is inclusive. A negative or NaN age does not count as old, whereas an
  // infinite one does. A deviation of exactly zero is held to a stricter rule than other values:
  // it needs both a non-blank source and a fresh flag that is true, since a bare 0.0 could equally
  // mean a centred needle or no signal.
  for (const Row& r : std::vector<Row>{
           {"bare value", 0.8, std::nullopt, std::nullopt, std::nullopt, "0.8"},
           {"flagged stale", 0.8, std::nullopt, false, std::nullopt, "-"},
           {"at the age limit", -0.8, "ils", true, 2500.0, "-0.8"},
           {"past the age limit", 0.8, "ils", true, 2500.1, "-"},
           {"negative age", 0.8, std::nullopt, std::nullopt, -40.0, "0.8"},
           {"NaN age", 0.8, std::nullopt, std::nullopt, kNaN, "0.8"},
           {"infinite age", 0.8, std::nullopt, std::nullopt, kInf, "-"},
           {"zero without source", 0.0, "  ", true, std::nullopt, "-"},
           {"zero without flag", 0.0, "nav1", std::nullopt, std::nullopt, "-"},
           {"zero trusted", 0.0, "nav1", true, std::nullopt, "0.0"},
           {"not finite", kInf, "nav1", true, std::nullopt, "-"},
       }) {
    SCOPED_TRACE(r.name);
    TelemetrySample s("msfs", 1.0);
    s.gs_dev_dots = r.dots;
    s.gs_dev_source = r.source;
    s.gs_dev_fresh = r.fresh;
    s.gs_dev_age_ms = r.age;
    // The kind is matched after trimming and without regard to case, hence the padded upper-case
    // text.
    const auto got = fresh_navigation_deviation(s, " GS ");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(shown(*got), r.expected);
  }
  TelemetrySample s("msfs", 1.0);
  s.loc_dev_dots = 0.5;
  EXPECT_EQ(shown(*fresh_navigation_deviation(s, " LOC ")), "0.5");
  // An unknown kind is an error, distinct from a successful result that holds no deviation.
  const auto refused = fresh_navigation_deviation(s, "ils");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "navigation deviation kind must be loc or gs");
}

// ---- track state ----

TelemetryIntegrityDecision decision(bool accepted, std::int64_t segment = 1, double logical_delta = 1.0,
                                    bool rebase = false, std::string reason = "source_clock_matches_reported_rate") {
  TelemetryIntegrityDecision d;
  d.accepted_for_track = accepted;
  d.track_segment_id = segment;
  d.logical_delta_sec = logical_delta;
  d.track_rebase = rebase;
  d.reason = std::move(reason);
  // Fixed whatever leg a test flies. The derived-track rows get different outcomes from the same
  // decision, so the leg length tested there comes from the coordinates and not from this member.
  d.position_distance_nm = 0.1;
  return d;
}

// A sample `north_nm` north of 45N 20E.
TelemetrySample at(double north_nm, bool on_ground = false) {
  TelemetrySample s("msfs", 1.0);
  // Divides by the nautical miles in one degree, so 0.06 nm becomes about 0.001 degrees of
  // latitude. Staying on one meridian keeps the expected bearing at exactly 0 or 180.
  s.lat = 45.0 + north_nm / (3440.065 * std::numbers::pi / 180.0);
  s.lon = 20.0;
  s.on_ground = on_ground;
  return s;
}

// The position is the same for every call, so consecutive direct samples make no leg and a track
// can only come from the reported value. The default age is within the freshness limit.
TelemetrySample direct(double track, std::string source = "GPS", Opt age = 1200.0) {
  TelemetrySample s = at(0.0);
  s.track_true_deg = track;
  s.track_source = std::move(source);
  s.track_age_ms = age;
  return s;
}

// Joins track, source, confidence and age. A "?" means the text member was left unset, which
// differs from the "unknown" that observe writes when it finds no track.
std::string published(const TelemetrySample& s) {
  return shown(s.track_true_deg) + " " + s.track_source.value_or("?") + " " + s.track_confidence.value_or("?") + " " +
         shown(s.track_age_ms);
}

std::string reasons(const TrackNavigationState& state) {
  return pyjson::dumps(state.summary()["rejection_reasons"]);
}

TEST(TrackNavigation, DirectTrackWhenFreshWhateverTheGate) {
  struct Row {
    std::string name;
    TelemetrySample sample;
    bool accepted;
    std::string expected;
    std::string rejections;
  };
  TelemetrySample confident = direct(170.0);
  // A confidence supplied with the sample is trimmed, lower-cased and kept in place of the default
  // "high".
  confident.track_confidence = " Medium ";
  // Rows are taken by non-const reference because observe rewrites the sample inside them. A held
  // sample with a fresh direct track records no rejection; the gate's reason is counted only when
  // the direct track cannot be used, so "stale and held" counts two reasons. Negative and NaN ages
  // are published as 0.0, and a blank source is skipped without being counted as stale.
  for (Row& r : std::vector<Row>{
           {"fresh", direct(170.0), true, "170.0 gps high 1200.0", "{}"},
           {"own confidence", confident, true, "170.0 gps medium 1200.0", "{}"},
           {"negative age", direct(-190.0, "gps", -5.0), true, "170.0 gps high 0.0", "{}"},
           {"NaN age", direct(170.0, "gps", kNaN), true, "170.0 gps high 0.0", "{}"},
           {"held sample", direct(170.0), false, "170.0 gps high 1200.0", "{}"},
           {"stale", direct(170.0, "gps", 2600.0), true, "- unknown unknown -", R"({"direct_track_stale": 1})"},
           {"stale and held", direct(170.0, "gps", 2600.0), false, "- unknown unknown -",
            R"({"direct_track_stale": 1, "simulator_paused": 1})"},
           {"no source", direct(170.0, "  "), true, "- unknown unknown -", "{}"},
       }) {
    SCOPED_TRACE(r.name);
    TrackNavigationState state;
    // The same reason goes to accepted rows too, which shows that it is counted only for held
    // samples, and that it is lower-cased on the way into the summary.
    state.observe(r.sample, decision(r.accepted, 1, 1.0, false, "SIMULATOR_PAUSED"), IntegrityDistanceSummary{});
    EXPECT_EQ(published(r.sample), r.expected);
    EXPECT_EQ(reasons(state), r.rejections);
  }
}

TEST(TrackNavigation, DerivedTrackLegsAndRejections) {
  struct Row {
    std::string name;
    double leg_nm;
    bool on_ground;
    // Decision for the second sample only; the first is accepted in segment 1, so a row that
    // passes segment 2 changes segment.
    TelemetryIntegrityDecision second;
    std::string expected;
    std::string rejections;
  };
  // In the air 0.0004 nm is too short, 0.00051 nm gives a medium track and 0.06 nm a high one. On
  // the ground 0.0009 nm counts as jitter, and even 0.2 nm stays at medium. A rebase also moves to
  // segment 2, but it is an announced restart and so is not counted as segment_changed. An empty
  // reason is counted under "unknown".
  for (const Row& r : std::vector<Row>{
           {"short airborne leg", 0.0004, false, decision(true), "- unknown unknown -", R"({"insufficient_movement": 1})"},
           {"airborne leg", 0.00051, false, decision(true), "0.0 position_derived medium 0.0", "{}"},
           {"long airborne leg", 0.06, false, decision(true), "0.0 position_derived high 0.0", "{}"},
           {"short ground leg", 0.0009, true, decision(true), "- unknown unknown -", R"({"ground_jitter": 1})"},
           {"ground leg", 0.02, true, decision(true), "0.0 position_derived medium 0.0", "{}"},
           {"long ground leg", 0.2, true, decision(true), "0.0 position_derived medium 0.0", "{}"},
           {"no logical time", 0.06, false, decision(true, 1, 0.0), "- unknown unknown -",
            R"({"invalid_logical_delta": 1})"},
           {"new segment", 0.06, false, decision(true, 2), "- unknown unknown -", R"({"segment_changed": 1})"},
           {"rebase", 0.06, false, decision(true, 2, 1.0, true), "- unknown unknown -", "{}"},
           {"held", 0.06, false, decision(false, 1, 1.0, false, " Recovery_Warming "), "- unknown unknown -",
            R"({"recovery_warming": 1})"},
           {"held without reason", 0.06, false, decision(false, 1, 1.0, false, ""), "- unknown unknown -",
            R"({"unknown": 1})"},
       }) {
    SCOPED_TRACE(r.name);
    TrackNavigationState state;
    TelemetrySample first = at(0.0, r.on_ground);
    // The first accepted position has nothing to be measured from: it becomes the anchor,
    // publishes no track and counts no rejection.
    state.observe(first, decision(true), IntegrityDistanceSummary{});
    EXPECT_EQ(published(first), "- unknown unknown -");
    TelemetrySample second = at(r.leg_nm, r.on_ground);
    state.observe(second, r.second, IntegrityDistanceSummary{});
    EXPECT_EQ(published(second), r.expected);
    EXPECT_EQ(reasons(state), r.rejections);
  }
}

TEST(TrackNavigation, AnchorMovesOnlyWithAcceptedPositions) {
  TrackNavigationState state;
  TelemetrySample a = at(0.0);
  state.observe(a, decision(true, 3), IntegrityDistanceSummary{});
  TelemetrySample held = at(5.0);
  state.observe(held, decision(false, 3), IntegrityDistanceSummary{});
  TelemetrySample b = at(-0.1);  // measured from a, not from the held sample: southbound
  state.observe(b, decision(true, 3), IntegrityDistanceSummary{});
  EXPECT_EQ(published(b), "180.0 position_derived high 0.0");
  // No leg is measured across the change from segment 3 to 4, yet this position still becomes the
  // new anchor. Without that, the next sample would also be compared with segment 3 and rejected.
  TelemetrySample c = at(-0.2);
  state.observe(c, decision(true, 4), IntegrityDistanceSummary{});  // a segment change without rebase
  EXPECT_EQ(published(c), "- unknown unknown -");
  TelemetrySample d = at(-0.3);
  state.observe(d, decision(true, 4), IntegrityDistanceSummary{});  // re-anchored in segment 4
  EXPECT_EQ(published(d), "180.0 position_derived high 0.0");
}

TEST(TrackNavigation, SmoothingBlendsAndRebaseStartsOver) {
  struct Row {
    std::vector<std::optional<double>> tracks;  // absent: a sample without any track
    std::string expected;
  };
  // Turns of 20 and 30 degrees are blended with weight 0.4: 100 + 0.4 * 30 = 112. Turns of 45 and
  // 60 use 0.75: 100 + 0.75 * 45 = 133.75. From 350 to 10 the blend crosses north, 350 + 0.4 * 20
  // = 358. A sample without a track in between leaves the previous track in place, so the last row
  // matches the first.
  for (const Row& r : std::vector<Row>{{{100.0, 130.0}, "112.0"},
                                       {{100.0, 160.0}, "145.0"},
                                       {{100.0, 145.0}, "133.75"},
                                       {{350.0, 10.0}, "358.0"},
                                       {{100.0, std::nullopt, 130.0}, "112.0"}}) {
    TrackNavigationState state;
    TelemetrySample s = at(0.0);
    for (const auto& track : r.tracks) {
      // Replaces the sample each round, so after the loop s holds what observe wrote for the last
      // track.
      s = track ? direct(*track) : at(0.0);
      state.observe(s, decision(true), IntegrityDistanceSummary{});
    }
    EXPECT_EQ(shown(s.track_true_deg), r.expected);
  }
  TrackNavigationState state;
  TelemetrySample s = direct(100.0);
  state.observe(s, decision(true), IntegrityDistanceSummary{});
  s = direct(130.0);
  s.logical_ts = 42.5;
  // The rebase drops the previous track, so 130 is published as it is and not blended to 112. The
  // zero logical delta does not matter here because the track is direct.
  state.observe(s, decision(true, 2, 0.0, true, "position_teleport"), IntegrityDistanceSummary{});
  EXPECT_EQ(shown(s.track_true_deg), "130.0");
  EXPECT_EQ(pyjson::dumps(state.summary()["last_rebase"]),
            R"({"segment_id": 2, "reason": "position_teleport", "logical_ts": 42.5})");
}

TEST(TrackNavigation, HeadingsDifferenceAndDistancesWritten) {
  TrackNavigationState state;
  TelemetrySample s = direct(20.0);
  s.heading_true_deg = -10.0;
  s.heading_magnetic_deg = 725.0;
  s.track_magnetic_deg = -5.0;
  const IntegrityDistanceSummary distances{.segment_distance_nm = 1.5,
                                           .cumulative_valid_distance_nm = 3.25,
                                           .last_accepted_leg_distance_nm = std::nullopt,
                                           .distance_confidence = "medium"};
  // Angles are wrapped into 0 to 360 and the true heading is also copied to heading_deg. The
  // difference is taken after wrapping: 350 against a track of 20 is 30.
  state.observe(s, decision(true), distances);
  EXPECT_EQ(shown(s.heading_true_deg) + " " + shown(s.heading_deg) + " " + shown(s.heading_magnetic_deg) + " " +
                shown(s.track_magnetic_deg) + " " + shown(s.heading_track_difference_deg),
            "350.0 350.0 5.0 355.0 30.0");
  EXPECT_EQ(shown(s.track_segment_distance_nm) + " " + shown(s.track_total_valid_distance_nm) + " " +
                shown(s.track_last_leg_distance_nm) + " " + s.track_distance_confidence.value_or("?"),
            "1.5 3.25 - medium");

  // The mapping form: missing keys are absent, an empty confidence reads "unknown".
  TelemetrySample t = direct(20.0);
  t.heading_deg = 7.0;
  // Without a true heading, the heading_deg of 7 already in the sample stays.
  state.observe(t, decision(true), Json::object({{"segment_distance_nm", "2.5"}, {"distance_confidence", ""}}));
  EXPECT_EQ(shown(t.heading_deg) + " " + shown(t.track_segment_distance_nm) + " " +
                shown(t.track_total_valid_distance_nm) + " " + t.track_distance_confidence.value_or("?"),
            "7.0 2.5 - unknown");
}

TEST(TrackNavigation, SummaryKeysAndByteBound) {
  TrackNavigationState state;
  // Compared as whole text, so key order is part of the expectation. With no integrity data the
  // segment count is null, while the rejection counters start at 0.
  EXPECT_EQ(pyjson::dumps(state.summary()),
            R"({"schema": "flyvane_v2.track_navigation.v1", "current_track_true_deg": null, )"
            R"("selected_source": "unknown", "confidence": "unknown", "age_ms": null, )"
            R"("heading_track_difference_deg": null, "track_segment_id": null, "segment_distance_nm": null, )"
            R"("total_valid_distance_nm": null, "segment_count": null, "rejected_track_updates": 0, )"
            R"("rejected_distance_legs": 0, "last_accepted_leg_distance_nm": null, "distance_confidence": "unknown", )"
            R"("last_rebase": {}, "rejection_reasons": {}})");
  // Two members change name in the summary: cumulative_valid_distance_nm becomes
  // total_valid_distance_nm, and rejected_distance_leg_count becomes rejected_distance_legs. An
  // explicit null confidence is copied as null and does not turn into "unknown".
  const Json integrity = Json::object({{"track_segment_id", 2},
                                       {"segment_count", 2},
                                       {"segment_distance_nm", 1.0},
                                       {"cumulative_valid_distance_nm", 4.0},
                                       {"rejected_distance_leg_count", 3},
                                       {"last_accepted_leg_distance_nm", nullptr},
                                       {"distance_confidence", nullptr}});
  const std::string copied = pyjson::dumps(state.summary(&integrity));
  EXPECT_EQ(copied.substr(copied.find("\"track_segment_id\"")),
            R"("track_segment_id": 2, "segment_distance_nm": 1.0, "total_valid_distance_nm": 4.0, )"
            R"("segment_count": 2, "rejected_track_updates": 0, "rejected_distance_legs": 3, )"
            R"("last_accepted_leg_distance_nm": null, "distance_confidence": null, "last_rebase": {}, )"
            R"("rejection_reasons": {}})");

  // One rejection reason long enough to put the sorted text at exactly the bound, then one over.
  const auto with_reason = [](std::size_t length) {
    TrackNavigationState s;
    TelemetrySample sample = at(0.0);
    s.observe(sample, decision(false, 1, 1.0, false, std::string(length, 'r')), IntegrityDistanceSummary{});
    return s;
  };
  pyjson::DumpsOptions sorted;
  sorted.sort_keys = true;
  // Measured with one letter and reduced by one, because an empty reason would be stored as
  // "unknown" and add seven bytes. Each further 'r' adds exactly one byte, as it needs no escaping
  // and the counters stay at one digit, so base plus the length is the size of the text.
  const std::size_t base = pyjson::dumps(with_reason(1).summary(), sorted).size() - 1;
  const std::size_t exact = TrackNavigationState::MAX_SERIALIZED_BYTES - base;
  // The bound is inclusive: text of exactly MAX_SERIALIZED_BYTES keeps its reason, and one byte
  // more empties the rejection reasons.
  EXPECT_EQ(with_reason(exact).bounded_summary()["rejection_reasons"].size(), 1u);
  EXPECT_EQ(with_reason(exact + 1).bounded_summary()["rejection_reasons"], Json::object());
}

}  // namespace
}  // namespace flyvane_v2::core
