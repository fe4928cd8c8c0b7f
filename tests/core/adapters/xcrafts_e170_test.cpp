/*
 * Drives the E170 normalization with hand-built X-Plane payloads and checks what it writes: fields
 * on the telemetry sample, evidence records and switch resolutions. A test fills an E170Payload,
 * with freshness entries where needed, and passes its JSON to run_e170, which applies an optional
 * preset, runs the normalizer and hands back a Result to inspect. Many tests walk a table of rows
 * whose expected columns are worked out by hand. Presets put earlier generic values on the sample,
 * because the normalizer must clear or replace those, not just fill empty fields. The recurring
 * rule is that a missing, stale or invalid reading empties its field, while its status and raw
 * value stay in the evidence record.
 */
#include "flyvane_v2/core/adapters/xcrafts_e170.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"
#include "support/numbers.hpp"

namespace flyvane_v2::adapters {
namespace {

using core::TelemetrySample;
using S = SwitchState;
using C = SwitchConfidence;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// Datarefs index engines from 0, whereas evidence keys, engine_index and missing_channel_indices
// count from 1. ENGN_running[0] therefore feeds e170_engine_running_1, and ENGN_running[1] feeds
// the record whose engine_index is 2.
constexpr const char* kRunning1 = "sim/flightmodel/engine/ENGN_running[0]";
constexpr const char* kRunning2 = "sim/flightmodel/engine/ENGN_running[1]";
constexpr const char* kN1_1 = "sim/flightmodel/engine/ENGN_N1_[0]";
constexpr const char* kN2_1 = "sim/flightmodel/engine/ENGN_N2_[0]";
constexpr const char* kFF1 = "sim/flightmodel/engine/ENGN_FF_[0]";
constexpr const char* kRev1 = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]";
constexpr const char* kRev2 = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[1]";
// The order is nose, right, left, and it has to match positions_of and the e170_gear_nose,
// e170_gear_right, e170_gear_left keys. Index 2 is thus the left leg, with gear_index 3 in its
// record.
const std::vector<std::string> kPrimary{"sim/flightmodel2/gear/deploy_ratio[0]",
                                        "sim/flightmodel2/gear/deploy_ratio[1]",
                                        "sim/flightmodel2/gear/deploy_ratio[2]"};
// Same leg order as kPrimary, since the two lists are compared index by index. These datarefs
// supply the positions only when no primary leg is readable; otherwise they serve to detect a
// disagreement.
const std::vector<std::string> kFallback{"sim/aircraft/parts/acf_gear_deploy[0]",
                                         "sim/aircraft/parts/acf_gear_deploy[1]",
                                         "sim/aircraft/parts/acf_gear_deploy[2]"};
// Weight on wheels uses the same nose, right, left order. It is recorded and copied to the wow
// fields but has no say in whether the gear counts as down.
const std::vector<std::string> kWow{"sim/flightmodel2/gear/on_ground[0]", "sim/flightmodel2/gear/on_ground[1]",
                                    "sim/flightmodel2/gear/on_ground[2]"};
constexpr const char* kGearUnsafe = "sim/cockpit2/annunciators/gear_unsafe";
constexpr const char* kGearHandle = "sim/cockpit2/controls/gear_handle_down";
// Both flap names contain "handle", yet the tests treat the deploy ratio as the actual position
// and the request ratio as the command. Swapping them would make flap_ratio follow the lever
// instead of the surface.
constexpr const char* kFlapActual = "sim/cockpit2/controls/flap_handle_deploy_ratio";
constexpr const char* kFlapRequest = "sim/cockpit2/controls/flap_handle_request_ratio";
constexpr const char* kAutobrake = "sim/cockpit2/switches/auto_brake_level";
constexpr const char* kXpdrMode = "sim/cockpit/radios/transponder_mode";
constexpr const char* kXpdrCode = "sim/cockpit/radios/transponder_code";
constexpr const char* kBeacon = "sim/cockpit2/switches/beacon_on";
constexpr const char* kNav = "sim/cockpit2/switches/navigation_lights_on";
constexpr const char* kStrobe = "sim/cockpit2/switches/strobe_lights_on";
constexpr const char* kParkingBrake = "sim/cockpit2/controls/parking_brake_ratio";
constexpr const char* kNoseLanding = "sim/cockpit2/switches/landing_lights_on";
constexpr const char* kSpeedbrake = "sim/cockpit2/controls/speedbrake_ratio";

// A payload as the X-Plane listener builds it: dataref keys plus "_field_freshness".
struct E170Payload {
  // Starts as an empty object, so an untouched payload is a mapping without keys, and the
  // freshness map exists only once a test adds an entry to it.
  Json raw = Json::object();

  // Overwrites an earlier value under the same key and returns the builder, so calls can be
  // chained on a temporary. A null value still creates the key, which differs from leaving it out:
  // the key-matching test depends on that difference.
  E170Payload& set(const std::string& key, Json value) {
    raw[key] = std::move(value);
    return *this;
  }
  // Creates the freshness map on first use, so it must not follow code that has replaced
  // "_field_freshness" with something other than a mapping. It does not touch the value; an entry
  // may stand for a dataref the payload lacks.
  E170Payload& freshness(const std::string& key, Json entry) {
    raw["_field_freshness"][key] = std::move(entry);
    return *this;
  }
  // Writes the value and an explicit "fresh": false together. The value matters too: a stale
  // reading has to be reported with what was last seen, which is not the same as a missing one.
  E170Payload& stale(const std::string& key, Json value, const char* reason = "expired") {
    set(key, std::move(value));
    return freshness(key, Json{{"fresh", false}, {"reason", reason}});
  }
};

struct Result {
  TelemetrySample sample{"xplane", 100.0};
  // Being a sorted map with one entry per signal, this shows the final resolution but not the
  // order of writes. The test of step order therefore passes its own callback instead of using
  // this type.
  std::map<std::string, SwitchResolution> diagnostics;

  // Builds the JSON form anew on each call and returns a copy. Binding that copy to a const
  // reference keeps it alive, but a reference into it, such as the result of candidate_value on a
  // direct call, ends with the full expression.
  Json evidence(const std::string& key) const { return sample.common_sensor_evidence.to_json().at(key); }
  // Returns a reference into the sample, so the Result has to outlive it. It also needs
  // light_evidence to be set, which holds after a run because the light step writes its records
  // even for an empty payload.
  const Json& light(const std::string& key) const { return sample.light_evidence->at(key); }
  const SwitchResolution& signal(const std::string& name) const { return diagnostics.at(name); }
};

// Runs the setup before the normalizer, so whatever it stores plays the part of values left by an
// earlier generic step. The raw payload is passed as plain JSON, which lets tests hand in an
// array, a string or null as well.
Result run_e170(const Json& raw, const std::function<void(Result&)>& setup = {}) {
  Result result;
  if (setup) setup(result);
  TelemetrySample& returned = apply_xcrafts_e170_normalization(result.sample, raw, result.diagnostics);
  // The normalizer must hand back the very sample it was given. Comparing addresses catches a
  // returned copy, which would leave result.sample without the changes the tests look at.
  EXPECT_EQ(&returned, &result.sample);
  return result;
}

using ::flyvane_v2::test::keys_of;

// The record's verdict: support, confidence, freshness, reason.
void expect_record(const Json& record, const char* support, const char* freshness, const char* reason) {
  // Confidence and the selected source are derived from the support text: "supported" means "high"
  // with a source named, while "unavailable" and "conflicted" both mean "none" with a null source.
  // A record that breaks this pairing fails here in whichever test uses it.
  EXPECT_EQ(record.at("support"), support);
  // The conversion to std::string is needed for a comparison by content; comparing two const char
  // pointers with == would compare addresses.
  EXPECT_EQ(record.at("confidence"), std::string(support) == "supported" ? "high" : "none");
  EXPECT_EQ(record.at("freshness"), freshness);
  EXPECT_EQ(record.at("reason"), reason);
  EXPECT_EQ(record.at("selected_source").is_null(), std::string(support) != "supported");
}

// Works for records that have a source, since these list one candidate even when the value is
// missing. Derived records such as e170_gear_source_disagreement have an empty list, on which
// at(0) throws.
const Json& candidate_value(const Json& record) { return record.at("raw_candidates").at(0).at("value"); }

// The raw value a record keeps: NaN compares unequal to itself.
void expect_same_raw(const Json& kept, const Json& given) {
  // The type check comes first because get<double>() on text or a list would throw, and rows with
  // such values pass through here too. Infinity needs no special path: it equals itself and takes
  // the ordinary branch.
  if (given.is_number_float() && std::isnan(given.get<double>())) {
    // Stops the helper if the kept value is not a float, since the next line would otherwise try
    // to convert it.
    ASSERT_TRUE(kept.is_number_float());
    EXPECT_TRUE(std::isnan(kept.get<double>()));
  } else {
    EXPECT_EQ(kept, given);
    // Equality alone can accept an integer 1 in place of 1.0. The type comparison makes sure the
    // record keeps the value as the payload had it, so "1" stays text and true stays a boolean.
    EXPECT_EQ(kept.type(), given.type());
  }
}

// Support and confidence follow from the state: UNKNOWN pairs with "unknown" and NONE, ON and OFF
// with "supported" and HIGH. OFF is a full answer here, not a lack of one. The note stays empty
// and selected_source unset in either case; the origin is carried by the source text.
void expect_switch(const SwitchResolution& resolution, S state, const std::string& source, const std::string& reason) {
  EXPECT_EQ(resolution.state, state);
  EXPECT_EQ(resolution.source, source);
  EXPECT_EQ(resolution.reason, reason);
  EXPECT_EQ(resolution.note, "");
  EXPECT_FALSE(resolution.selected_source.has_value());
  if (state == S::UNKNOWN) {
    EXPECT_EQ(resolution.support, "unknown");
    EXPECT_EQ(resolution.confidence, C::NONE);
  } else {
    EXPECT_EQ(resolution.support, "supported");
    EXPECT_EQ(resolution.confidence, C::HIGH);
  }
}

// =====================================================================================
// Payload reading: coercion, freshness, key matching

TEST(E170Reader, BooleanReadTakesExactlyZeroOrOne) {
  struct Row {
    const char* name;
    Json value;
    // An empty optional means the field must end up unset, which is a different outcome from
    // false.
    std::optional<bool> expected;
    const char* status;
  };
  // Numbers, booleans and numeric text are accepted if they come to exactly 0 or 1, with blanks
  // around the text ignored. Nothing is rounded: 0.999 is invalid, not true. Text such as "nan" or
  // "1e400" has no finite value and is rejected like the word "on".
  const std::vector<Row> rows = {
      {"one", 1.0, true, "fresh"},
      {"zero", 0.0, false, "fresh"},
      {"integer one", 1, true, "fresh"},
      {"json true", true, true, "fresh"},
      {"json false", false, false, "fresh"},
      {"numeric text", "1", true, "fresh"},
      {"numeric text with blanks", " 0.0 ", false, "fresh"},
      {"half", 0.5, std::nullopt, "invalid"},
      {"almost one", 0.999, std::nullopt, "invalid"},
      {"two", 2.0, std::nullopt, "invalid"},
      {"minus one", -1.0, std::nullopt, "invalid"},
      {"NaN", kNaN, std::nullopt, "invalid"},
      {"infinity", kInf, std::nullopt, "invalid"},
      {"minus infinity", -kInf, std::nullopt, "invalid"},
      {"nan text", "nan", std::nullopt, "invalid"},
      {"overflowing text", "1e400", std::nullopt, "invalid"},
      {"huge number", 1e308, std::nullopt, "invalid"},
      {"word", "on", std::nullopt, "invalid"},
      {"empty text", "", std::nullopt, "invalid"},
      {"list", Json::array({1}), std::nullopt, "invalid"},
      {"mapping", Json{{"v", 1}}, std::nullopt, "invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The payload holds only the beacon, so the other signals read as missing in this run and
    // cannot affect what is checked.
    const Result r = run_e170(E170Payload{}.set(kBeacon, row.value).raw);
    EXPECT_EQ(r.sample.beacon_on, row.expected);
    const Json& record = r.light("beacon_on");
    EXPECT_EQ(record.at("freshness"), row.status);
    // The record must keep the input itself, not its decoded form, and this is checked for
    // rejected rows as well. For " 0.0 " the sample holds false while the candidate still holds
    // the text with its blanks.
    expect_same_raw(candidate_value(record), row.value);
    // The three-way choice keeps a decoded false apart from no value: true gives ON, false gives
    // OFF, and an empty optional gives UNKNOWN. Testing the optional alone would turn false into
    // ON.
    EXPECT_EQ(r.signal("beacon_on").state, row.expected ? (*row.expected ? S::ON : S::OFF) : S::UNKNOWN);
  }
}

// Exercises three kinds of numeric read through one real field each: a ratio through the flap
// position, a finite number with a lower bound through N1, and a whole number through the
// autobrake selector.
TEST(E170Reader, RatioFiniteAndIntegralReads) {
  struct RatioRow {
    const char* name;
    Json value;
    std::optional<double> expected;
  };
  // A ratio is accepted on the closed range 0 to 1 and dropped outside it, never clamped: 1.0001
  // gives no value rather than 1.0, and -0.01 gives none rather than 0.0. Numeric text and
  // booleans convert first, so true reads as 1.0.
  for (const RatioRow& row : std::vector<RatioRow>{{"zero", 0.0, 0.0},
                                                   {"one", 1.0, 1.0},
                                                   {"text", "0.25", 0.25},
                                                   {"boolean", true, 1.0},
                                                   {"just above one", 1.0001, std::nullopt},
                                                   {"just below zero", -0.01, std::nullopt},
                                                   {"huge", 1e300, std::nullopt},
                                                   {"NaN", kNaN, std::nullopt}}) {
    SCOPED_TRACE(std::string("ratio: ") + row.name);
    const Result r = run_e170(E170Payload{}.set(kFlapActual, row.value).raw);
    EXPECT_EQ(r.sample.flap_ratio, row.expected);
    EXPECT_EQ(r.evidence("e170_flap_actual").at("freshness"), row.expected ? "fresh" : "invalid");
  }

  // N1 is a finite read with minimum 0.0: the minimum itself is accepted.
  for (const RatioRow& row : std::vector<RatioRow>{{"zero", 0.0, 0.0},
                                                   {"percent", 85.2, 85.2},
                                                   {"text", "92.5", 92.5},
                                                   {"huge but finite", 1e300, 1e300},
                                                   {"negative", -0.5, std::nullopt},
                                                   {"NaN", kNaN, std::nullopt},
                                                   {"infinity", kInf, std::nullopt},
                                                   {"junk text", "85%", std::nullopt}}) {
    SCOPED_TRACE(std::string("finite: ") + row.name);
    const Result r = run_e170(E170Payload{}.set(kN1_1, row.value).raw);
    // The list itself must exist even when its reading is rejected, because a bad value empties
    // one slot and not the whole field. The assertion also guards the dereference that follows.
    ASSERT_TRUE(r.sample.engine_n1_pct.has_value());
    // Slot 0 belongs to engine 1. A value of 1e300 passes, since this read sets a floor of 0.0 and
    // needs a finite number but has no upper limit, while "85%" fails because the text is not
    // wholly numeric.
    EXPECT_EQ((*r.sample.engine_n1_pct)[0], row.expected);
  }

  struct IntegralRow {
    const char* name;
    Json value;
    std::optional<std::string> mode;
    const char* status;
  };
  // The number must be whole, whatever form it comes in: 3.0 becomes 3 and selects "LO", and the
  // text "0.0" becomes 0 and selects "RTO". A value of 2.5 is refused rather than rounded to 3,
  // and 1e300 is refused because it cannot fit a 64-bit integer.
  for (const IntegralRow& row : std::vector<IntegralRow>{{"whole float", 3.0, "LO", "fresh"},
                                                         {"integer", 4, "MED", "fresh"},
                                                         {"text", "5", "HI", "fresh"},
                                                         {"decimal text", "0.0", "RTO", "fresh"},
                                                         {"fraction", 2.5, std::nullopt, "invalid"},
                                                         {"beyond 64 bits", 1e300, std::nullopt, "invalid"},
                                                         {"NaN", kNaN, std::nullopt, "invalid"}}) {
    SCOPED_TRACE(std::string("integral: ") + row.name);
    const Result r = run_e170(E170Payload{}.set(kAutobrake, row.value).raw);
    EXPECT_EQ(r.sample.autobrake_mode, row.mode);
    EXPECT_EQ(r.evidence("e170_autobrake_selector").at("freshness"), row.status);
  }
}

// Pins the lookup rule for freshness entries. A reading is stale only if the entry found for its
// dataref is a mapping whose "fresh" is the JSON value false; the reason given in the entry does
// not change the outcome.
TEST(E170Reader, FreshnessEntryMarksStaleOnlyWithExplicitFalse) {
  struct Row {
    const char* name;
    // Edits the payload in place, so a row can add entries in a chosen order or replace the whole
    // freshness map, which a plain JSON value per row could not express as directly.
    std::function<void(E170Payload&)> freshness;
    const char* status;
  };
  // Values that merely look false, such as 0, the text "false" or null, leave the reading fresh,
  // as does an entry that is the bare value false instead of a mapping. Lookup tries the exact key
  // first and falls back to a match ignoring case when the exact entry is absent or not a mapping.
  const std::vector<Row> rows = {
      {"no freshness map", [](E170Payload&) {}, "fresh"},
      {"freshness map is not a mapping", [](E170Payload& p) { p.raw["_field_freshness"] = Json::array({kBeacon}); },
       "fresh"},
      {"entry fresh true",
       [](E170Payload& p) {
         p.freshness(kBeacon, {{"fresh", true}});
       },
       "fresh"},
      {"entry expired",
       [](E170Payload& p) {
         p.freshness(kBeacon, {{"fresh", false}, {"reason", "expired"}});
       },
       "stale"},
      {"other source generation",
       [](E170Payload& p) {
         p.freshness(kBeacon, {{"fresh", false}, {"reason", "source_generation_mismatch"}});
       },
       "stale"},
      {"aircraft identity changed",
       [](E170Payload& p) {
         p.freshness(kBeacon, {{"fresh", false}, {"reason", "identity_changed"}});
       },
       "stale"},
      {"other profile generation",
       [](E170Payload& p) {
         p.freshness(kBeacon, {{"fresh", false}, {"reason", "profile_generation_mismatch"}});
       },
       "stale"},
      {"fresh is zero",
       [](E170Payload& p) {
         p.freshness(kBeacon, {{"fresh", 0}});
       },
       "fresh"},
      {"fresh is the text false",
       [](E170Payload& p) {
         p.freshness(kBeacon, {{"fresh", "false"}});
       },
       "fresh"},
      {"fresh is null",
       [](E170Payload& p) {
         p.freshness(kBeacon, {{"fresh", nullptr}});
       },
       "fresh"},
      {"empty entry", [](E170Payload& p) { p.freshness(kBeacon, Json::object()); }, "fresh"},
      {"entry is not a mapping", [](E170Payload& p) { p.freshness(kBeacon, false); }, "fresh"},
      {"entry only for another dataref",
       [](E170Payload& p) {
         p.freshness(kNav, {{"fresh", false}});
       },
       "fresh"},
      {"entry under another case",
       [](E170Payload& p) {
         p.freshness("SIM/cockpit2/switches/BEACON_ON", {{"fresh", false}});
       },
       "stale"},
      {"exact entry not a mapping, case match decides",
       [](E170Payload& p) {
         // The exact key holds 5, which is not a mapping and so cannot answer. The search goes on
         // to the variant in another case, whose false makes the reading stale.
         p.freshness("Sim/Cockpit2/Switches/Beacon_On", {{"fresh", false}});
         p.freshness(kBeacon, 5);
       },
       "stale"},
      {"exact mapping entry wins over a case match",
       [](E170Payload& p) {
         // Here the exact entry is a usable mapping, so it decides and the contradicting variant
         // is not consulted. The variant is inserted first to show that position does not outweigh
         // an exact match.
         p.freshness("SIM/COCKPIT2/SWITCHES/BEACON_ON", {{"fresh", false}});
         p.freshness(kBeacon, {{"fresh", true}});
       },
       "fresh"},
      {"first case match in map order wins",
       [](E170Payload& p) {
         // With no exact key, the first variant found decides, and the later false has no effect.
         // This is the reverse of payload values, where the later of two case variants wins.
         p.freshness("SIM/COCKPIT2/SWITCHES/BEACON_ON", {{"fresh", true}});
         p.freshness("Sim/Cockpit2/Switches/Beacon_On", {{"fresh", false}});
       },
       "fresh"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    payload.set(kBeacon, 1.0);
    // The value is the same 1.0 in each row, so a difference in the result can only come from the
    // freshness data.
    row.freshness(payload);
    const Result r = run_e170(payload.raw);
    const bool fresh = std::string(row.status) == "fresh";
    // A stale value is withheld from the sample even though 1.0 is a valid reading. Staleness
    // yields an empty field, not false.
    EXPECT_EQ(r.sample.beacon_on, fresh ? std::optional<bool>(true) : std::nullopt);
    const Json& record = r.light("beacon_on");
    EXPECT_EQ(record.at("freshness"), row.status);
    EXPECT_EQ(candidate_value(record), 1.0);  // a stale value is still reported as seen
    // The switch reason names the status, so "stale" can be told from "missing" or "invalid"
    // without opening the evidence record.
    EXPECT_EQ(r.signal("beacon_on").reason, fresh ? "confirmed_e170_state_switch" : "e170_stale_state_switch");
  }
}

// Covers the lookup of the values themselves, whose handling of duplicates differs from that of
// the freshness entries.
TEST(E170Reader, PayloadKeysMatchIgnoringCase) {
  struct Row {
    const char* name;
    Json payload;
    std::optional<bool> beacon;
    const char* status;
  };
  // Of two case variants the one inserted later wins, so 0.0 followed by 1.0 reads as true. An
  // exact key holding null counts as missing and does not hand over to a variant that has a value.
  // The Kelvin sign lowers to an ordinary k, which makes that key equal to the cockpit2 path. The
  // last row is a mere prefix of the name and does not match.
  const std::vector<Row> rows = {
      {"upper-case key", E170Payload{}.set("SIM/COCKPIT2/SWITCHES/BEACON_ON", 1.0).raw, true, "fresh"},
      {"later of two case variants wins",
       E170Payload{}.set("Sim/Cockpit2/Switches/Beacon_On", 0.0).set("SIM/COCKPIT2/SWITCHES/BEACON_ON", 1.0).raw, true,
       "fresh"},
      {"Kelvin sign lowers to k", E170Payload{}.set("sim/coc\u212Apit2/switches/beacon_on", 1.0).raw, true, "fresh"},
      {"exact key holding null is missing, not a case variant",
       E170Payload{}.set("SIM/COCKPIT2/SWITCHES/BEACON_ON", 1.0).set(kBeacon, nullptr).raw, std::nullopt, "missing"},
      {"absent", E170Payload{}.set("sim/cockpit2/switches/beacon", 1.0).raw, std::nullopt, "missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result r = run_e170(row.payload);
    EXPECT_EQ(r.sample.beacon_on, row.beacon);
    EXPECT_EQ(r.light("beacon_on").at("freshness"), row.status);
  }
}

// A key holding null is treated like an absent key: the status is "missing" and the listed
// candidate has a null value. The record keeps its fixed reason, while the switch reason is built
// from the status.
TEST(E170Reader, MissingValueHasNoRawValue) {
  const Result r = run_e170(E170Payload{}.set(kBeacon, nullptr).raw);
  const Json& record = r.light("beacon_on");
  expect_record(record, "unavailable", "missing", "confirmed_e170_state_switch");
  EXPECT_TRUE(candidate_value(record).is_null());
  expect_switch(r.signal("beacon_on"), S::UNKNOWN, "unknown", "e170_missing_state_switch");
}

// =====================================================================================
// Evidence records and the evidence map

TEST(E170Evidence, RecordHasTheTwelveKeysInOrder) {
  // The serialized text is compared as a whole, so the order of the keys and the form 1.0 instead
  // of 1 are part of the check.
  const Result r = run_e170(E170Payload{}.set(kBeacon, 1.0).raw);
  EXPECT_EQ(r.light("beacon_on").dump(),
            R"({"selected_source":"sim/cockpit2/switches/beacon_on","source_kind":"cockpit_state_switch",)"
            R"("support":"supported","confidence":"high","freshness":"fresh","reason":"confirmed_e170_state_switch",)"
            R"("fallback":null,"conflict":false,"raw_candidates":[{"source":"sim/cockpit2/switches/beacon_on",)"
            R"("value":1.0}],"profile":"xcrafts_e170","engine_index":null,"gear_index":null})");
  // The payload lacks this dataref, yet the record still names it as a candidate with a null
  // value, so a reader can see which source was tried. The dataref index [1] goes with
  // engine_index 2.
  EXPECT_EQ(r.evidence("e170_engine_running_2").dump(),
            R"({"selected_source":null,"source_kind":"xplane_actual_state","support":"unavailable",)"
            R"("confidence":"none","freshness":"missing","reason":"explicit_engn_running_primary","fallback":null,)"
            R"("conflict":false,"raw_candidates":[{"source":"sim/flightmodel/engine/ENGN_running[1]","value":null}],)"
            R"("profile":"xcrafts_e170","engine_index":2,"gear_index":null})");
}

// Walks the combinations that decide the support text. A conflict outranks a fresh reading, and a
// reading that is not fresh or a record without a source ends as "unavailable".
TEST(E170Evidence, SupportFollowsSourceStatusAndConflict) {
  // Source, stale: unavailable with the raw value kept.
  {
    const Result r = run_e170(E170Payload{}.stale(kBeacon, 1.0).raw);
    expect_record(r.light("beacon_on"), "unavailable", "stale", "confirmed_e170_state_switch");
    EXPECT_EQ(candidate_value(r.light("beacon_on")), 1.0);
  }
  E170Payload disagreeing;
  // Only the left leg differs: 1.0 against 0.9375 is a gap of 0.0625, above the tolerance of 0.05.
  // The other two legs match exactly.
  for (int leg = 0; leg < 3; ++leg) disagreeing.set(kPrimary[leg], 1.0).set(kFallback[leg], leg == 2 ? 0.9375 : 1.0);
  const Result r = run_e170(disagreeing.raw);
  // Source, fresh, conflict: conflicted, no selected source, candidate still listed.
  const Json& nose = r.evidence("e170_gear_nose");
  // The nose leg itself agrees, but a disagreement on one leg marks the records of all three. Its
  // own reading stays "fresh", since conflict and freshness are reported separately.
  expect_record(nose, "conflicted", "fresh", "primary_fallback_conflict");
  EXPECT_EQ(nose.at("conflict"), true);
  EXPECT_EQ(nose.at("raw_candidates").size(), 1u);
  // No source, conflict: conflicted with no candidates.
  const Json& derived = r.evidence("e170_gear_source_disagreement");
  // This record is derived from a comparison and has no dataref of its own, hence the "mixed"
  // freshness and the empty candidate list.
  expect_record(derived, "conflicted", "mixed", "primary_fallback_conflict");
  EXPECT_TRUE(derived.at("raw_candidates").empty());
  // No source, fresh, no conflict: unavailable, no candidates.
  const Result agreed = run_e170(Json::object());
  const Json& quiet = agreed.evidence("e170_gear_source_disagreement");
  // "Fresh" together with "unavailable" looks odd but follows from the rule: without a source
  // there is nothing to support, and the absence of a conflict does not change that.
  expect_record(quiet, "unavailable", "fresh", "no_observed_primary_fallback_conflict");
  EXPECT_EQ(quiet.at("conflict"), false);
  EXPECT_TRUE(quiet.at("raw_candidates").empty());
}

// Listed in the order in which the normalizer adds the records, and compared in that order. A new
// record must be inserted here at the place where its step writes it; the size is also used to
// work out the expected count when generic records are present.
const std::vector<std::string> kE170EvidenceKeys{"e170_engine_running_1",
                                                 "e170_engine_running_2",
                                                 "reverser_ratio_engine_1",
                                                 "reverser_ratio_engine_2",
                                                 "e170_gear_nose",
                                                 "e170_gear_right",
                                                 "e170_gear_left",
                                                 "e170_gear_unsafe",
                                                 "e170_gear_source_disagreement",
                                                 "e170_gear_handle_command",
                                                 "e170_wow_nose",
                                                 "e170_wow_right",
                                                 "e170_wow_left",
                                                 "e170_flap_actual",
                                                 "e170_flap_request_command",
                                                 "e170_autobrake_selector",
                                                 "e170_transponder_mode",
                                                 "e170_transponder_code",
                                                 "e170_parking_brake_command_ratio",
                                                 "e170_speedbrake_handle_command"};

TEST(E170Evidence, UnsetEvidenceEndsWithOnlyTheProfileRecords) {
  const Result r = run_e170(Json::object());
  // The evidence must be created even if the sample had none and the payload is empty. Without the
  // assertion the conversion below would run on an unset value.
  ASSERT_TRUE(r.sample.common_sensor_evidence.has_value());
  // Held in a local because the loop walks references into it; iterating over items() of a
  // temporary would outlive the object.
  const Json evidence_form = r.sample.common_sensor_evidence.to_json();
  EXPECT_EQ(keys_of(evidence_form), kE170EvidenceKeys);
  for (const auto& [key, record] : evidence_form.items()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(record.at("profile"), "xcrafts_e170");
    EXPECT_EQ(keys_of(record).size(), 12u);
  }
}

// Two generic records are preset: one under a key the profile does not use and one under a key it
// does. The first has to survive untouched, and the second has to be replaced without moving.
TEST(E170Evidence, GenericRecordsStayBesideProfileRecords) {
  const Json generic = {{"source", "generic"}};
  const Result r = run_e170(E170Payload{}.set(kRev1, 0.0).raw, [&](Result& pre) {
    pre.sample.common_sensor_evidence = Json{{"gear_position_nose", generic}, {"reverser_ratio_engine_1", generic}};
  });
  const Json evidence = r.sample.common_sensor_evidence.to_json();
  const std::vector<std::string> keys = keys_of(evidence);
  // The twenty profile keys already include reverser_ratio_engine_1, so just gear_position_nose
  // adds to them, giving 21.
  ASSERT_EQ(keys.size(), kE170EvidenceKeys.size() + 1);
  EXPECT_EQ(keys[0], "gear_position_nose");
  EXPECT_EQ(keys[1], "reverser_ratio_engine_1");  // replaced where it stood
  EXPECT_EQ(evidence.at("gear_position_nose"), generic);
  // The ratio 0.0 in the payload is a stowed reverser, so this reason proves that the preset
  // content was replaced and not merely kept under the same key.
  EXPECT_EQ(evidence.at("reverser_ratio_engine_1").at("reason"), "e170_reverser_stowed");
}

// Null, an array and a string must give the same result as an empty object, without an exception.
// The profile name is still set, and the full set of records is still written.
TEST(E170Evidence, PayloadThatIsNotAMappingReadsAsEmpty) {
  for (const Json& raw : {Json(), Json::array({1, 2}), Json("payload"), Json::object()}) {
    SCOPED_TRACE(raw.dump());
    const Result r = run_e170(raw);
    EXPECT_EQ(r.sample.aircraft_profile, "xcrafts_e170");
    const Json evidence_form = r.sample.common_sensor_evidence.to_json();
    EXPECT_EQ(keys_of(evidence_form), kE170EvidenceKeys);
    for (const auto& [key, record] : evidence_form.items()) {
      SCOPED_TRACE(key);
      // With nothing to read, a record may be unavailable but must not claim support; this loop
      // covers each record without naming it.
      EXPECT_NE(record.at("support"), "supported");
    }
    // The list keeps two empty slots, one per engine, instead of being unset or empty, so code
    // that indexes by engine still finds its slot.
    EXPECT_EQ(r.sample.engine_running, (std::vector<std::optional<bool>>{std::nullopt, std::nullopt}));
    EXPECT_FALSE(r.sample.gear_down.has_value());
    // The disagreement flag is false rather than unknown: no conflict was observed, and that holds
    // when there was nothing to compare.
    EXPECT_EQ(r.sample.gear_disagreement, false);
  }
}

// The payload combines a key in another case, a stale entry and a plain value, so the key matching
// and the freshness lookup both run on it before the comparison.
TEST(E170Evidence, CallerPayloadIsNotChanged) {
  E170Payload payload;
  payload.set("SIM/COCKPIT2/SWITCHES/BEACON_ON", 1.0).stale(kRunning1, 1.0).set(kPrimary[0], 1.0);
  // A copy is taken before the run. Comparing the serialized forms afterwards also reveals added
  // keys and a changed order.
  const Json before = payload.raw;
  (void)run_e170(payload.raw);
  EXPECT_EQ(payload.raw.dump(), before.dump());
}

// =====================================================================================
// Switch diagnostics

TEST(E170Diagnostics, StepsReplaceTheirSignalsInStepOrderAndLeaveOthers) {
  std::vector<std::string> order;
  TelemetrySample sample{"xplane", 1.0};
  // The sink here is a callable that receives each signal with its resolution. Recording names in
  // a vector keeps the order and would show a signal written twice, both of which the sorted map
  // in Result hides.
  apply_xcrafts_e170_normalization(sample, Json::object(), [&](std::string_view signal, SwitchResolution&& resolution) {
    EXPECT_EQ(resolution.signal, signal);
    // Builds a string of its own from the view, so the recorded name does not depend on storage
    // that belongs to the call.
    order.emplace_back(signal);
  });
  // The sequence mirrors the steps: reversers, gear, flaps, transponder, state switches, parking
  // brake, landing lights and spoilers. Reordering the steps changes this list, so the two have to
  // be updated together.
  EXPECT_EQ(order,
            (std::vector<std::string>{"reverser_deployed", "gear_down", "flaps_set", "transponder_ta_ra",
                                      "nav_lights_on", "beacon_on", "strobe_on", "taxi_lights_on", "seatbelt_on",
                                      "no_smoking_on", "parking_brake_set", "landing_lights_on", "spoilers_deployed"}));

  // The preset beacon resolution says OFF and has to be overwritten by the reading of 1.0. The
  // autopilot signal is not among those reported by the steps, so its generic resolution must
  // remain.
  const Result r = run_e170(E170Payload{}.set(kBeacon, 1.0).raw, [](Result& pre) {
    pre.diagnostics["autopilot_engaged"] = SwitchResolution("autopilot_engaged", S::ON, "generic");
    pre.diagnostics["beacon_on"] = SwitchResolution("beacon_on", S::OFF, "generic");
  });
  expect_switch(r.signal("beacon_on"), S::ON, kBeacon, "confirmed_e170_state_switch");
  EXPECT_EQ(r.signal("autopilot_engaged").source, "generic");

  // A map written through set(), as the adapters' own diagnostics maps are.
  struct SetMap {
    // A vector of pairs rather than a map, so a duplicate write would raise the count compared
    // below instead of vanishing into an existing entry.
    std::vector<std::pair<std::string, SwitchResolution>> entries;
    // The second accepted shape of sink: an object with a set method in place of a callable. The
    // resolution is taken by value and moved into the list.
    void set(std::string_view signal, SwitchResolution resolution) {
      entries.emplace_back(std::string(signal), std::move(resolution));
    }
  } set_map;
  // Reuses the sample that was already normalized above, so this second run also starts from the
  // profile's own output.
  apply_xcrafts_e170_normalization(sample, Json::object(), set_map);
  ASSERT_EQ(set_map.entries.size(), order.size());
  EXPECT_EQ(set_map.entries.front().first, "reverser_deployed");
}

// =====================================================================================
// Systems the profile cannot observe

TEST(E170Unobservable, SpeedbrakeHandleIsEvidenceOnlyAndSpoilersAutopilotAreCleared) {
  // Fills the fields beforehand so that a later empty field proves clearing. Some presets are
  // false on purpose, such as spoiler_asymmetry and autopilot_2_engaged: a leftover false must
  // count as a failure just like a leftover true.
  const auto preset = [](Result& pre) {
    TelemetrySample& s = pre.sample;
    s.spoilers_armed = true;
    s.spoilers_deployed = true;
    s.spoilers_deployed_ratio = 0.8;
    s.ground_spoilers_deployed = true;
    s.spoiler_inner_deg = std::vector<std::optional<double>>{10.0, 10.0};
    s.spoiler_middle_deg = std::vector<std::optional<double>>{10.0, 10.0};
    s.spoiler_roll_deg = std::vector<std::optional<double>>{1.0, 1.0};
    s.spoiler_asymmetry = false;
    s.autopilot_available = true;
    s.autopilot_engaged = true;
    s.autopilot_1_engaged = true;
    s.autopilot_2_engaged = false;
    s.flight_director_left_on = true;
    s.flight_director_right_on = true;
    s.autothrottle_engaged = true;
    s.engine_anti_ice_by_engine = std::vector<std::optional<bool>>{true, true};
    s.wing_anti_ice_on = true;
  };
  struct Row {
    const char* name;
    Json ratio;
    std::optional<double> handle;
    const char* support;
    const char* status;
  };
  // The second handle value, 1.2, is outside the ratio range. It empties speedbrake_handle_ratio
  // and marks the record invalid, yet the spoiler and autopilot results are the same as with a
  // valid handle.
  for (const Row& row : std::vector<Row>{{"fresh handle", 0.4, 0.4, "supported", "fresh"},
                                         {"handle beyond full", 1.2, std::nullopt, "unavailable", "invalid"}}) {
    SCOPED_TRACE(row.name);
    const Result r = run_e170(E170Payload{}.set(kSpeedbrake, row.ratio).raw, preset);
    const TelemetrySample& s = r.sample;
    EXPECT_EQ(s.speedbrake_handle_ratio, row.handle);
    const Json& record = r.evidence("e170_speedbrake_handle_command");
    // The handle record can be fully supported while the spoiler state stays unknown, because the
    // lever is a command and says nothing about where the panels are.
    expect_record(record, row.support, row.status, "diagnostics_only_command_not_operational_spoiler_state");
    EXPECT_EQ(record.at("source_kind"), "cockpit_command");
    EXPECT_EQ(candidate_value(record), row.ratio);
    // Each operand is an optional and converts to whether it holds a value, not to the value
    // inside. An optional containing false therefore makes the whole expression true and fails the
    // check.
    EXPECT_FALSE(s.spoilers_armed || s.spoilers_deployed || s.spoilers_deployed_ratio || s.ground_spoilers_deployed ||
                 s.spoiler_inner_deg || s.spoiler_middle_deg || s.spoiler_roll_deg || s.spoiler_asymmetry);
    EXPECT_EQ(s.speedbrake_armed_status, "unsupported");
    expect_switch(r.signal("spoilers_deployed"), S::UNKNOWN, "unknown", "e170_operational_spoilers_unobservable");
    // This one is set to a definite false instead of being cleared, unlike the engagement fields
    // checked next.
    EXPECT_EQ(s.autopilot_available, false);
    EXPECT_FALSE(s.autopilot_engaged || s.autopilot_1_engaged || s.autopilot_2_engaged || s.flight_director_left_on ||
                 s.flight_director_right_on || s.autothrottle_engaged || s.engine_anti_ice_by_engine ||
                 s.wing_anti_ice_on);
  }
}

// =====================================================================================
// Engines

using OptBools = std::vector<std::optional<bool>>;

// The combined engine fields follow three-valued logic: an unknown engine leaves a result unknown
// unless the other engine already settles it.
TEST(E170Engines, RunningStateComesFromEngnRunningAlone) {
  struct Row {
    const char* name;
    std::optional<Json> running1;
    std::optional<Json> running2;
    OptBools running;
    // One running engine is enough for true. False needs both engines known to be off.
    std::optional<bool> any;
    // The mirror image of the previous field: one engine known to be off settles it as false, and
    // true needs both running.
    std::optional<bool> all;
    std::optional<bool> off;
    // Known only when both states are known. With one engine running and the other missing the
    // count could be 1 or 2, so it stays empty.
    std::optional<std::int64_t> count;
    bool complete;
    // Engine numbers counted from 1, in rising order. An invalid reading counts as missing too:
    // 0.5 on engine 1 gives {1}.
    std::vector<std::int64_t> missing;
  };
  const auto none = std::nullopt;
  // Take "running and missing": any is true because engine 1 runs, off is false for the same
  // reason, and all stays unknown because engine 2 could go either way. In "off and missing" it
  // turns round: all is false, while any and off stay unknown.
  const std::vector<Row> rows = {
      {.name = "both running",
       .running1 = 1.0,
       .running2 = 1.0,
       .running = {true, true},
       .any = true,
       .all = true,
       .off = false,
       .count = 2,
       .complete = true,
       .missing = {}},
      {.name = "one running",
       .running1 = 1.0,
       .running2 = 0.0,
       .running = {true, false},
       .any = true,
       .all = false,
       .off = false,
       .count = 1,
       .complete = true,
       .missing = {}},
      {.name = "both off",
       .running1 = 0.0,
       .running2 = 0.0,
       .running = {false, false},
       .any = false,
       .all = false,
       .off = true,
       .count = 0,
       .complete = true,
       .missing = {}},
      {.name = "running and missing",
       .running1 = 1.0,
       .running2 = none,
       .running = {true, none},
       .any = true,
       .all = none,
       .off = false,
       .count = none,
       .complete = false,
       .missing = {2}},
      {.name = "off and missing",
       .running1 = 0.0,
       .running2 = none,
       .running = {false, none},
       .any = none,
       .all = false,
       .off = none,
       .count = none,
       .complete = false,
       .missing = {2}},
      {.name = "missing and running",
       .running1 = none,
       .running2 = 1.0,
       .running = {none, true},
       .any = true,
       .all = none,
       .off = false,
       .count = none,
       .complete = false,
       .missing = {1}},
      {.name = "both missing",
       .running1 = none,
       .running2 = none,
       .running = {none, none},
       .any = none,
       .all = none,
       .off = none,
       .count = none,
       .complete = false,
       .missing = {1, 2}},
      {.name = "half-way value",
       .running1 = 0.5,
       .running2 = 1.0,
       .running = {none, true},
       .any = true,
       .all = none,
       .off = false,
       .count = none,
       .complete = false,
       .missing = {1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    // Spooling readings never stand in for a missing running state.
    payload.set(kN1_1, 50.0).set(kN2_1, 60.0).set(kFF1, 0.3);
    if (row.running1) payload.set(kRunning1, *row.running1);
    if (row.running2) payload.set(kRunning2, *row.running2);
    // The preset describes four running engines. The profile has two, so the count, the list and
    // the running total must all be replaced, not merged with the old four slots.
    const Result r = run_e170(payload.raw, [](Result& pre) {
      pre.sample.engine_count = 4;
      pre.sample.engine_running = OptBools{true, true, true, true};
      pre.sample.engines_running_count = 4;
    });
    const TelemetrySample& s = r.sample;
    EXPECT_EQ(s.engine_count, 2);
    EXPECT_EQ(s.engine_running, row.running);
    EXPECT_EQ(s.any_engine_running, row.any);
    EXPECT_EQ(s.all_engines_running, row.all);
    EXPECT_EQ(s.all_engines_off, row.off);
    // The same total is published in two fields, and both are checked so that they cannot drift
    // apart.
    EXPECT_EQ(s.engines_running_count, row.count);
    EXPECT_EQ(s.engine_count_running, row.count);
    EXPECT_EQ(s.engine_coverage_complete, row.complete);
    EXPECT_EQ(s.engine_diagnostics->at("missing_channel_indices"), Json(row.missing));
    std::vector<std::string> status;
    // The status depends on whether the state is known, not on what it is: an engine that is off
    // is "supported", one with no usable reading is "degraded".
    for (const auto& value : row.running) status.emplace_back(value ? "supported" : "degraded");
    EXPECT_EQ(s.engine_data_status, status);
    EXPECT_EQ(s.engine_state_evidence.to_json().at("running_count"), row.count ? Json(*row.count) : Json());
  }
}

// Separates two ways for a running state to be unusable: engine 1 has a fresh value that is
// neither 0 nor 1, and engine 2 has a valid value that is stale. Both end as "unavailable" but
// keep their own status.
TEST(E170Engines, RunningRecordKeepsStatusAndRawValue) {
  const Result r = run_e170(E170Payload{}.set(kRunning1, 0.5).stale(kRunning2, 1.0).raw);
  const Json& first = r.evidence("e170_engine_running_1");
  expect_record(first, "unavailable", "invalid", "explicit_engn_running_primary");
  EXPECT_EQ(first.at("source_kind"), "xplane_actual_state");
  EXPECT_EQ(first.at("engine_index"), 1);
  EXPECT_EQ(candidate_value(first), 0.5);
  const Json& second = r.evidence("e170_engine_running_2");
  expect_record(second, "unavailable", "stale", "explicit_engn_running_primary");
  EXPECT_EQ(second.at("engine_index"), 2);
  EXPECT_EQ(r.sample.engine_diagnostics->at("running_source_status_by_engine"), Json({"invalid", "stale"}));
  // The raw list repeats what was received, including the rejected 0.5 and the stale 1.0, and so
  // differs from the decoded running list.
  EXPECT_EQ(r.sample.engine_diagnostics->at("running_raw_by_engine"), Json({0.5, 1.0}));

  const Result ok = run_e170(E170Payload{}.set(kRunning1, 1.0).set(kRunning2, 0.0).raw);
  expect_record(ok.evidence("e170_engine_running_1"), "supported", "fresh", "explicit_engn_running_primary");
  // A reading of 0.0 is a supported observation: the record vouches for the reading, not for the
  // engine running.
  expect_record(ok.evidence("e170_engine_running_2"), "supported", "fresh", "explicit_engn_running_primary");
}

// The flag compares the running state with N1, N2 and fuel flow. It is a diagnostic and must not
// alter the running state or mark the engine's evidence record as conflicted.
TEST(E170Engines, ContradictionIsFlaggedButNeverActedOn) {
  struct Row {
    const char* name;
    std::optional<Json> running;
    std::optional<Json> n1;
    std::optional<Json> n2;
    std::optional<Json> fuel_flow;
    // Marks N2 stale while its value stays in the payload, to show that a stale zero does not
    // count as evidence of an idle engine.
    bool n2_stale;
    std::optional<bool> flag;
  };
  const auto none = std::nullopt;
  // For a running engine the flag needs fresh zeros from all three readings; two zeros with N2
  // missing or stale give false. For an engine that is off, one positive reading is enough, even a
  // fuel flow of 0.01. With no usable reading, or with no running state, there is nothing to
  // compare and the flag is null. A negative N1 is rejected when read, so it counts as no reading.
  const std::vector<Row> rows = {
      {.name = "running with activity",
       .running = 1.0,
       .n1 = 80.0,
       .n2 = 90.0,
       .fuel_flow = 0.5,
       .n2_stale = false,
       .flag = false},
      {.name = "running with all three zero",
       .running = 1.0,
       .n1 = 0.0,
       .n2 = 0.0,
       .fuel_flow = 0.0,
       .n2_stale = false,
       .flag = true},
      {.name = "running, zero but N2 stale",
       .running = 1.0,
       .n1 = 0.0,
       .n2 = 0.0,
       .fuel_flow = 0.0,
       .n2_stale = true,
       .flag = false},
      {.name = "running, two zero readings",
       .running = 1.0,
       .n1 = 0.0,
       .n2 = none,
       .fuel_flow = 0.0,
       .n2_stale = false,
       .flag = false},
      {.name = "off with a little fuel flow",
       .running = 0.0,
       .n1 = none,
       .n2 = none,
       .fuel_flow = 0.01,
       .n2_stale = false,
       .flag = true},
      {.name = "off and all zero",
       .running = 0.0,
       .n1 = 0.0,
       .n2 = 0.0,
       .fuel_flow = 0.0,
       .n2_stale = false,
       .flag = false},
      {.name = "off with no readings",
       .running = 0.0,
       .n1 = none,
       .n2 = none,
       .fuel_flow = none,
       .n2_stale = false,
       .flag = none},
      {.name = "running unknown",
       .running = none,
       .n1 = 80.0,
       .n2 = 90.0,
       .fuel_flow = 0.5,
       .n2_stale = false,
       .flag = none},
      {.name = "negative N1 is no reading",
       .running = 0.0,
       .n1 = -1.0,
       .n2 = none,
       .fuel_flow = none,
       .n2_stale = false,
       .flag = none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    if (row.running) payload.set(kRunning1, *row.running);
    if (row.n1) payload.set(kN1_1, *row.n1);
    if (row.n2) payload.set(kN2_1, *row.n2);
    if (row.n2_stale) payload.freshness(kN2_1, {{"fresh", false}});
    if (row.fuel_flow) payload.set(kFF1, *row.fuel_flow);
    const Result r = run_e170(payload.raw);
    const Json flags = r.sample.engine_diagnostics->at("contradiction_by_engine");
    EXPECT_EQ(flags.at(0), row.flag ? Json(*row.flag) : Json());
    // None of the rows supplies a running state for engine 2, so its flag must stay null whatever
    // is found for engine 1.
    EXPECT_TRUE(flags.at(1).is_null());
    // The list appears in both the state evidence and the diagnostics, and the two copies must
    // match.
    EXPECT_EQ(r.sample.engine_state_evidence.to_json().at("contradiction_by_engine"), flags);
    // Derives the expected state from the running input alone, without looking at the other
    // readings. In the row with all three zero this is still true although the flag is raised.
    const std::optional<bool> running =
        row.running ? std::optional<bool>(row.running->get<double>() == 1.0) : std::nullopt;
    EXPECT_EQ((*r.sample.engine_running)[0], running);
    // The contradiction does not reach the evidence record, so support and selected source stay as
    // the running dataref alone determines them.
    EXPECT_EQ(r.evidence("e170_engine_running_1").at("conflict"), false);
  }
  // The readings reach the sample unscaled.
  const Result r = run_e170(E170Payload{}.set(kN1_1, 80.5).set(kN2_1, -2.0).set(kFF1, 0.25).raw);
  // The payload has no readings for engine 2, hence the empty second slot. N2 shows the lower
  // bound again: -2.0 leaves engine 1 empty too.
  EXPECT_EQ(r.sample.engine_n1_pct, (std::vector<std::optional<double>>{80.5, std::nullopt}));
  EXPECT_EQ(r.sample.engine_n2_pct, (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(r.sample.engine_fuel_flow, (std::vector<std::optional<double>>{0.25, std::nullopt}));
}

// The generic X-Plane diagnostics arrive as a record: extended through its mapping form.
TEST(E170Engines, ExtendsTheGenericDiagnosticsRecordThroughItsMapping) {
  // Filled with values that differ from what the profile writes or that the profile does not write
  // at all, so the checks below can tell kept entries from replaced ones.
  flyvane_v2::core::XPlaneEngineDiagnostics generic;
  generic.reported_engine_count = 2.0;
  generic.applicable_engine_count = 2;
  generic.engine_count_source = "sim/aircraft/engine/acf_num_engines";
  generic.observed_channel_count = 2;
  generic.coverage_complete = true;
  const Result r = run_e170(E170Payload{}.set(kRunning1, 1.0).set(kRunning2, 1.0).raw,
                            [&](Result& pre) { pre.sample.engine_diagnostics = flyvane_v2::core::Evidence::of(generic); });
  const Json diagnostics = r.sample.engine_diagnostics.to_json();
  // The first nine names come from the generic record and keep their places even where the profile
  // writes a new value. The last four are the profile's own and are appended after them.
  EXPECT_EQ(keys_of(diagnostics),
            (std::vector<std::string>{"reported_engine_count", "applicable_engine_count", "engine_count_source",
                                      "observed_channel_count", "missing_channel_indices", "ignored_extra_indices",
                                      "source_by_field", "running_source_freshness_by_engine", "coverage_complete",
                                      "running_source_status_by_engine", "running_raw_by_engine",
                                      "contradiction_by_engine", "corroboration_diagnostics_only"}));
  EXPECT_EQ(diagnostics.at("reported_engine_count"), 2.0);
  // Replaced in place: the generic source text is gone, while reported_engine_count, which the
  // profile does not write, keeps its 2.0.
  EXPECT_EQ(diagnostics.at("engine_count_source"), "xcrafts_e170_profile");
}

// Here the earlier data is a plain mapping instead of a typed record. Unknown keys must be kept,
// and shared keys must take the profile's value at their old position.
TEST(E170Engines, MergesIntoPriorEngineMappings) {
  const Result r = run_e170(E170Payload{}.set(kRunning1, 1.0).set(kRunning2, 1.0).raw, [](Result& pre) {
    pre.sample.engine_state_evidence = Json{{"generic_key", 1}, {"running_count", 4}};
    pre.sample.engine_diagnostics = Json{{"applicable_engine_count", 4}, {"generic_note", "x"}};
  });
  // The preset running_count of 4 becomes 2 but stays second, ahead of the keys the profile adds.
  // The contradiction list is null for both engines although they run, because the payload has no
  // N1, N2 or fuel flow to compare with.
  EXPECT_EQ(r.sample.engine_state_evidence.to_json().dump(),
            R"({"generic_key":1,"running_count":2,"running_by_engine":[true,true],"coverage_complete":true,)"
            R"("selected_source_by_engine":["sim/flightmodel/engine/ENGN_running[0]",)"
            R"("sim/flightmodel/engine/ENGN_running[1]"],"contradiction_by_engine":[null,null],)"
            R"("corroboration_diagnostics_only":true})");
  EXPECT_EQ(r.sample.engine_diagnostics->dump(),
            R"({"applicable_engine_count":2,"generic_note":"x","engine_count_source":"xcrafts_e170_profile",)"
            R"("missing_channel_indices":[],"source_by_field":{"running":["sim/flightmodel/engine/ENGN_running[0]",)"
            R"("sim/flightmodel/engine/ENGN_running[1]"],"n1":["sim/flightmodel/engine/ENGN_N1_[0]",)"
            R"("sim/flightmodel/engine/ENGN_N1_[1]"],"n2":["sim/flightmodel/engine/ENGN_N2_[0]",)"
            R"("sim/flightmodel/engine/ENGN_N2_[1]"],"fuel_flow":["sim/flightmodel/engine/ENGN_FF_[0]",)"
            R"("sim/flightmodel/engine/ENGN_FF_[1]"]},"running_source_status_by_engine":["fresh","fresh"],)"
            R"("running_raw_by_engine":[1.0,1.0],"contradiction_by_engine":[null,null],)"
            R"("corroboration_diagnostics_only":true})");
}

// =====================================================================================
// Thrust reversers

TEST(E170Reversers, ConservativePerEngineState) {
  using OptReals = std::vector<std::optional<double>>;
  // One row describes both engines; the columns before aggregate are per engine, and the rest
  // combine the two.
  struct Row {
    const char* name;
    std::optional<Json> ratio1;
    std::optional<Json> ratio2;
    // Adds a stale entry for engine 2 only, so a full deployment can be present in the payload and
    // still not count.
    bool stale2;
    OptReals ratios;
    OptBools deployed;
    OptBools transit;
    // True at 0.99 or more, false at 0.05 or less, and empty in between or when the ratio is
    // unusable.
    std::optional<bool> aggregate;
    // True only for a usable ratio strictly between the two limits. A missing ratio gives an empty
    // value, since nothing shows that the reverser is moving.
    std::optional<bool> symmetric;
    // One deployed reverser settles it as true, whereas false needs both to be stowed. A stowed
    // engine beside an unknown or moving one leaves it empty.
    bool has_source;
    // Comes out for any usable ratio on either engine, even one in transit; it does not need a
    // decided state.
    const char* confidence;
    // "high" needs a decided state on both engines. With one deployed and the other missing the
    // aggregate is true, yet this stays "none".
    std::vector<const char*> reasons;
  };
  const auto none = std::nullopt;
  // In "limits are inclusive", 0.05 still counts as stowed and 0.99 already as deployed, so
  // neither engine is in transit, the aggregate is true, and symmetry is false because the two
  // states differ. In "one stowed, other moving", 0.5 is in transit, which leaves the aggregate
  // and the symmetry unknown.
  const std::vector<Row> rows = {
      {.name = "both stowed",
       .ratio1 = 0.0,
       .ratio2 = 0.0,
       .stale2 = false,
       .ratios = {0.0, 0.0},
       .deployed = {false, false},
       .transit = {false, false},
       .aggregate = false,
       .symmetric = true,
       .has_source = true,
       .confidence = "high",
       .reasons = {"e170_reverser_stowed", "e170_reverser_stowed"}},
      {.name = "limits are inclusive",
       .ratio1 = 0.05,
       .ratio2 = 0.99,
       .stale2 = false,
       .ratios = {0.05, 0.99},
       .deployed = {false, true},
       .transit = {false, false},
       .aggregate = true,
       .symmetric = false,
       .has_source = true,
       .confidence = "high",
       .reasons = {"e170_reverser_stowed", "e170_reverser_full_deployed"}},
      {.name = "one deployed, other missing",
       .ratio1 = 1.0,
       .ratio2 = none,
       .stale2 = false,
       .ratios = {1.0, none},
       .deployed = {true, none},
       .transit = {false, none},
       .aggregate = true,
       .symmetric = none,
       .has_source = true,
       .confidence = "none",
       .reasons = {"e170_reverser_full_deployed", "e170_reverser_transit_or_unknown"}},
      {.name = "one stowed, other moving",
       .ratio1 = 0.0,
       .ratio2 = 0.5,
       .stale2 = false,
       .ratios = {0.0, 0.5},
       .deployed = {false, none},
       .transit = {false, true},
       .aggregate = none,
       .symmetric = none,
       .has_source = true,
       .confidence = "none",
       .reasons = {"e170_reverser_stowed", "e170_reverser_transit_or_unknown"}},
      {.name = "both missing",
       .ratio1 = none,
       .ratio2 = none,
       .stale2 = false,
       .ratios = {none, none},
       .deployed = {none, none},
       .transit = {none, none},
       .aggregate = none,
       .symmetric = none,
       .has_source = false,
       .confidence = "none",
       .reasons = {"e170_reverser_transit_or_unknown", "e170_reverser_transit_or_unknown"}},
      {.name = "beyond full and junk text",
       .ratio1 = 1.2,
       .ratio2 = "open",
       .stale2 = false,
       .ratios = {none, none},
       .deployed = {none, none},
       .transit = {none, none},
       .aggregate = none,
       .symmetric = none,
       .has_source = false,
       .confidence = "none",
       .reasons = {"e170_reverser_transit_or_unknown", "e170_reverser_transit_or_unknown"}},
      {.name = "stale full deploy",
       .ratio1 = 0.0,
       .ratio2 = 1.0,
       .stale2 = true,
       .ratios = {0.0, none},
       .deployed = {false, none},
       .transit = {false, none},
       .aggregate = none,
       .symmetric = none,
       .has_source = true,
       .confidence = "none",
       .reasons = {"e170_reverser_stowed", "e170_reverser_transit_or_unknown"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    if (row.ratio1) payload.set(kRev1, *row.ratio1);
    if (row.ratio2) payload.set(kRev2, *row.ratio2);
    if (row.stale2) payload.freshness(kRev2, {{"fresh", false}});
    const Result r = run_e170(payload.raw);
    const TelemetrySample& s = r.sample;
    // Both engines are marked as having a reverser in each row, including those with no readable
    // ratio: the capability does not depend on the payload.
    EXPECT_EQ(s.reverser_capability, (std::vector<bool>{true, true}));
    EXPECT_EQ(s.reverser_ratio_by_engine, row.ratios);
    // The same ratios go to two fields, and a rejected value has to be empty in both.
    EXPECT_EQ(s.reverser_deploy_ratio, row.ratios);
    EXPECT_EQ(s.reverser_deployed_by_engine, row.deployed);
    EXPECT_EQ(s.reverser_in_transit_by_engine, row.transit);
    EXPECT_EQ(s.reverser_deployed, row.aggregate);
    EXPECT_EQ(s.any_reverser_deployed, row.aggregate);
    EXPECT_EQ(s.reversers_symmetric, row.symmetric);
    EXPECT_EQ(s.reverser_source, row.has_source ? std::optional<std::string>("xcrafts_e170_actual_ratio") : none);
    EXPECT_EQ(s.reverser_confidence, row.confidence);
    // The switch follows the aggregate alone. A single deployed reverser gives ON with the
    // switch's own high confidence, even where reverser_confidence is "none" because the other
    // engine is unknown.
    if (row.aggregate) {
      expect_switch(r.signal("reverser_deployed"), *row.aggregate ? S::ON : S::OFF, "xcrafts_e170_actual_ratio",
                    "conservative_per_engine_actual_ratio");
    } else {
      expect_switch(r.signal("reverser_deployed"), S::UNKNOWN, "unknown", "e170_reverser_transit_or_unknown");
    }
    for (int engine = 1; engine <= 2; ++engine) {
      const Json& record = r.evidence("reverser_ratio_engine_" + std::to_string(engine));
      // The record's reason is chosen per engine from its own state. Transit and unusable readings
      // share one text, so the freshness field is needed to tell them apart.
      EXPECT_EQ(record.at("reason"), row.reasons[static_cast<std::size_t>(engine - 1)]);
      EXPECT_EQ(record.at("engine_index"), engine);
      EXPECT_EQ(record.at("source_kind"), "xplane_actual_ratio");
    }
  }
}

// The reason is identical in the three cases below; only the freshness separates an out-of-range
// ratio, a stale one and a missing one.
TEST(E170Reversers, RecordsCarryTheReadStatus) {
  const Result r = run_e170(E170Payload{}.set(kRev1, 1.2).stale(kRev2, 1.0).raw);
  expect_record(r.evidence("reverser_ratio_engine_1"), "unavailable", "invalid", "e170_reverser_transit_or_unknown");
  EXPECT_EQ(candidate_value(r.evidence("reverser_ratio_engine_1")), 1.2);
  expect_record(r.evidence("reverser_ratio_engine_2"), "unavailable", "stale", "e170_reverser_transit_or_unknown");
  const Result missing = run_e170(Json::object());
  expect_record(missing.evidence("reverser_ratio_engine_1"), "unavailable", "missing",
                "e170_reverser_transit_or_unknown");
}

// =====================================================================================
// Landing gear

using Legs = std::vector<std::optional<Json>>;
using Positions = std::vector<std::optional<double>>;

// Builds a payload from up to three ratios per source, in the order nose, right, left. A short
// list or an empty optional leaves the dataref out altogether, so {} means that a source is
// entirely absent and the status becomes "missing", not "invalid".
E170Payload gear_payload(const Legs& primary, const Legs& fallback) {
  E170Payload payload;
  for (std::size_t leg = 0; leg < 3; ++leg) {
    if (leg < primary.size() && primary[leg]) payload.set(kPrimary[leg], *primary[leg]);
    if (leg < fallback.size() && fallback[leg]) payload.set(kFallback[leg], *fallback[leg]);
  }
  return payload;
}

// Collects the three fields in the order used by kPrimary, so a row's expected positions can be
// written in the same order as its inputs. Listing left before right would swap the mains without
// a compile error.
Positions positions_of(const TelemetrySample& s) {
  return {s.gear_position_nose, s.gear_position_right, s.gear_position_left};
}

// Covers the choice of source, the thresholds for down and up, the comparison between sources and
// the unsafe light, in one table because these steps influence one another.
TEST(E170Gear, DownUpOrTransitFromOneAgreeingSource) {
  struct Row {
    const char* name;
    Legs primary;
    Legs fallback;
    std::optional<Json> unsafe;
    // These are the positions of the selected source alone. Gaps in the primary are not filled
    // from the fallback, even if the fallback has a value for that leg.
    Positions positions;
    // Empty covers movement, missing legs, a disagreement and a lit unsafe light. A definite
    // answer needs all three legs at the same end and nothing speaking against it.
    std::optional<bool> gear_down;
    // Empty when a leg is missing, as movement cannot be judged then. A disagreement or a lit
    // unsafe light sets it to true, the light even with a leg missing.
    std::optional<bool> in_transit;
    bool disagreement;
    // One kind applies to the whole set of legs: primary or fallback when all three are readable,
    // and the incomplete kind as soon as one is missing, whichever source was selected.
    const char* kind;
  };
  const auto none = std::nullopt;
  const char* primary_kind = "xplane_actual_ratio_primary";
  const char* incomplete = "xplane_incomplete_actual_ratio";
  // Down needs each leg at 0.99 or more, up needs each at 0.01 or less. So 0.98 on one leg makes
  // the gear in transit, as does 0.02, and nose up with the mains down is transit too. An unsafe
  // light of 1.0 overrides three legs that are down, but 0.5 is not a valid reading and changes
  // nothing.
  const std::vector<Row> rows = {
      {.name = "all down",
       .primary = {1.0, 1.0, 1.0},
       .fallback = {},
       .unsafe = none,
       .positions = {1.0, 1.0, 1.0},
       .gear_down = true,
       .in_transit = false,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "down threshold inclusive",
       .primary = {0.99, 0.99, 0.99},
       .fallback = {},
       .unsafe = none,
       .positions = {0.99, 0.99, 0.99},
       .gear_down = true,
       .in_transit = false,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "one leg short of down",
       .primary = {1.0, 0.98, 1.0},
       .fallback = {},
       .unsafe = none,
       .positions = {1.0, 0.98, 1.0},
       .gear_down = none,
       .in_transit = true,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "up epsilon inclusive",
       .primary = {0.01, 0.01, 0.01},
       .fallback = {},
       .unsafe = none,
       .positions = {0.01, 0.01, 0.01},
       .gear_down = false,
       .in_transit = false,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "one leg off the up stop",
       .primary = {0.0, 0.02, 0.0},
       .fallback = {},
       .unsafe = none,
       .positions = {0.0, 0.02, 0.0},
       .gear_down = none,
       .in_transit = true,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "mains down, nose up",
       .primary = {0.0, 1.0, 1.0},
       .fallback = {},
       .unsafe = none,
       .positions = {0.0, 1.0, 1.0},
       .gear_down = none,
       .in_transit = true,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "fallback disagrees on one leg",
       .primary = {1.0, 1.0, 1.0},
       .fallback = {1.0, 1.0, 0.9375},
       .unsafe = none,
       .positions = {1.0, 1.0, 1.0},
       .gear_down = none,
       .in_transit = true,
       .disagreement = true,
       .kind = primary_kind},
      {.name = "fallback within tolerance",
       .primary = {1.0, 1.0, 1.0},
       .fallback = {0.953125, 0.953125, 0.953125},
       .unsafe = none,
       .positions = {1.0, 1.0, 1.0},
       .gear_down = true,
       .in_transit = false,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "difference of exactly the tolerance agrees",
       .primary = {0.05, 0.05, 0.05},
       .fallback = {0.0, 0.0, 0.0},
       .unsafe = none,
       .positions = {0.05, 0.05, 0.05},
       .gear_down = none,
       .in_transit = true,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "difference of 1.0 - 0.95 exceeds the tolerance",
       .primary = {1.0, 1.0, 1.0},
       .fallback = {0.95, none, none},
       .unsafe = none,
       .positions = {1.0, 1.0, 1.0},
       .gear_down = none,
       .in_transit = true,
       .disagreement = true,
       .kind = primary_kind},
      {.name = "partial primary is used with its gap",
       .primary = {1.0, 1.0, none},
       .fallback = {1.0, 1.0, 1.0},
       .unsafe = none,
       .positions = {1.0, 1.0, none},
       .gear_down = none,
       .in_transit = none,
       .disagreement = false,
       .kind = incomplete},
      {.name = "fallback only when no primary",
       .primary = {},
       .fallback = {1.0, 1.0, 1.0},
       .unsafe = none,
       .positions = {1.0, 1.0, 1.0},
       .gear_down = true,
       .in_transit = false,
       .disagreement = false,
       .kind = "xplane_aircraft_definition_fallback"},
      {.name = "partial fallback",
       .primary = {},
       .fallback = {1.0, none, 1.0},
       .unsafe = none,
       .positions = {1.0, none, 1.0},
       .gear_down = none,
       .in_transit = none,
       .disagreement = false,
       .kind = incomplete},
      {.name = "nothing readable",
       .primary = {},
       .fallback = {},
       .unsafe = none,
       .positions = {none, none, none},
       .gear_down = none,
       .in_transit = none,
       .disagreement = false,
       .kind = incomplete},
      {.name = "invalid primary is no value",
       .primary = {1.2, 1.0, 1.0},
       .fallback = {},
       .unsafe = none,
       .positions = {none, 1.0, 1.0},
       .gear_down = none,
       .in_transit = none,
       .disagreement = false,
       .kind = incomplete},
      {.name = "NaN primary is no value",
       .primary = {kNaN, 1.0, 1.0},
       .fallback = {},
       .unsafe = none,
       .positions = {none, 1.0, 1.0},
       .gear_down = none,
       .in_transit = none,
       .disagreement = false,
       .kind = incomplete},
      {.name = "unsafe light overrides down",
       .primary = {1.0, 1.0, 1.0},
       .fallback = {},
       .unsafe = 1.0,
       .positions = {1.0, 1.0, 1.0},
       .gear_down = none,
       .in_transit = true,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "unsafe light overrides incomplete",
       .primary = {1.0, 1.0, none},
       .fallback = {},
       .unsafe = 1.0,
       .positions = {1.0, 1.0, none},
       .gear_down = none,
       .in_transit = true,
       .disagreement = false,
       .kind = incomplete},
      {.name = "unsafe light off",
       .primary = {0.0, 0.0, 0.0},
       .fallback = {},
       .unsafe = 0.0,
       .positions = {0.0, 0.0, 0.0},
       .gear_down = false,
       .in_transit = false,
       .disagreement = false,
       .kind = primary_kind},
      {.name = "unsafe half-lit changes nothing",
       .primary = {1.0, 1.0, 1.0},
       .fallback = {},
       .unsafe = 0.5,
       .positions = {1.0, 1.0, 1.0},
       .gear_down = true,
       .in_transit = false,
       .disagreement = false,
       .kind = primary_kind},
  };
  // On the tolerance of 0.05: 0.953125 differs from 1.0 by 0.046875 and agrees, while 0.9375
  // differs by 0.0625 and does not. A gap of exactly 0.05 agrees, but 1.0 - 0.95 comes out
  // slightly above 0.05 in floating point and counts as a disagreement. The first two values are
  // exact in binary, so they are not subject to that rounding.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload = gear_payload(row.primary, row.fallback);
    if (row.unsafe) payload.set(kGearUnsafe, *row.unsafe);
    // Presets a gear that is down with the left leg at 1.0. Rows that expect empty values then
    // fail if the normalizer skips the field instead of clearing it.
    const Result r = run_e170(payload.raw, [](Result& pre) {
      pre.sample.gear_down = true;
      pre.sample.gear_position_left = 1.0;
    });
    EXPECT_EQ(positions_of(r.sample), row.positions);
    EXPECT_EQ(r.sample.gear_down, row.gear_down);
    EXPECT_EQ(r.sample.gear_in_transit, row.in_transit);
    EXPECT_EQ(r.sample.gear_disagreement, row.disagreement);
    EXPECT_EQ(r.evidence("e170_gear_nose").at("source_kind"), row.kind);
    if (row.gear_down) {
      expect_switch(r.signal("gear_down"), *row.gear_down ? S::ON : S::OFF, row.kind, "e170_actual_gear_ratios");
    } else {
      expect_switch(r.signal("gear_down"), S::UNKNOWN, "unknown", "e170_gear_unsafe_conflict_transition_or_incomplete");
    }
    // One disagreeing leg changes the reason and the conflict flag on all three records, so the
    // loop expects the same text for each.
    const char* reason = row.disagreement ? "primary_fallback_conflict" : "e170_actual_gear_ratio";
    for (const char* key : {"e170_gear_nose", "e170_gear_right", "e170_gear_left"}) {
      EXPECT_EQ(r.evidence(key).at("reason"), reason);
      EXPECT_EQ(r.evidence(key).at("conflict"), row.disagreement);
    }
    const Json& disagreement = r.evidence("e170_gear_source_disagreement");
    // The derived record is "mixed" only during a disagreement. It says "fresh" even in the row
    // where nothing is readable, because its freshness does not come from a dataref.
    EXPECT_EQ(disagreement.at("freshness"), row.disagreement ? "mixed" : "fresh");
    EXPECT_EQ(disagreement.at("reason"),
              row.disagreement ? "primary_fallback_conflict" : "no_observed_primary_fallback_conflict");
  }
}

// Follows the source named in each leg's record through three cases: a complete primary, a primary
// with gaps and a fallback.
TEST(E170Gear, PositionRecordsNameTheSelectedSource) {
  const std::vector<std::string> keys{"e170_gear_nose", "e170_gear_right", "e170_gear_left"};
  {
    const Result r = run_e170(gear_payload({1.0, 1.0, 1.0}, {}).raw);
    for (std::size_t leg = 0; leg < 3; ++leg) {
      SCOPED_TRACE(keys[leg]);
      const Json& record = r.evidence(keys[leg]);
      expect_record(record, "supported", "fresh", "e170_actual_gear_ratio");
      EXPECT_EQ(record.at("selected_source"), kPrimary[leg]);
      // The fallback field names the dataref that could have been used instead, and it is present
      // even though this payload has no fallback values.
      EXPECT_EQ(record.at("fallback"), kFallback[leg]);
      // Counts from 1 in the order nose, right, left, while the lists count from 0.
      EXPECT_EQ(record.at("gear_index"), static_cast<int>(leg + 1));
      EXPECT_TRUE(record.at("engine_index").is_null());
      EXPECT_EQ(candidate_value(record), 1.0);
    }
  }
  {
    // The gap of a partial primary carries the primary reading's status, not the fallback's.
    E170Payload payload = gear_payload({1.0, 1.0, std::nullopt}, {1.0, 1.0, 1.0});
    // Leaves the nose as the one usable primary leg. That is still enough to keep the primary
    // selected, although the fallback has all three legs.
    payload.stale(kPrimary[1], 1.0);
    const Result r = run_e170(payload.raw);
    expect_record(r.evidence("e170_gear_right"), "unavailable", "stale", "e170_actual_gear_ratio");
    expect_record(r.evidence("e170_gear_left"), "unavailable", "missing", "e170_actual_gear_ratio");
    // The missing left leg still names the primary dataref as its candidate, which shows that the
    // complete fallback was not used to fill the gap.
    EXPECT_EQ(r.evidence("e170_gear_left").at("raw_candidates").at(0).at("source"), kPrimary[2]);
    EXPECT_TRUE(candidate_value(r.evidence("e170_gear_left")).is_null());
  }
  {
    // Fallback selected: its datarefs are the sources and there is no further fallback.
    E170Payload payload = gear_payload({}, {1.0, "x", std::nullopt});
    const Result r = run_e170(payload.raw);
    // One status per leg for the fallback inputs 1.0, "x" and absent. A single readable fallback
    // leg is enough to select that source when the primary has none.
    const std::vector<const char*> status{"fresh", "invalid", "missing"};
    for (std::size_t leg = 0; leg < 3; ++leg) {
      SCOPED_TRACE(keys[leg]);
      const Json& record = r.evidence(keys[leg]);
      EXPECT_EQ(record.at("raw_candidates").at(0).at("source"), kFallback[leg]);
      EXPECT_TRUE(record.at("fallback").is_null());
      EXPECT_EQ(record.at("freshness"), status[leg]);
    }
  }
}

// First an up gear with signals that speak for down, then a down gear with the unsafe light lit,
// to show which of these signals may change the operational state.
TEST(E170Gear, AnnunciatorHandleAndWeightOnWheelsAreRecorded) {
  E170Payload payload = gear_payload({0.0, 0.0, 0.0}, {});
  // The unsafe value 0.5 is neither 0 nor 1, so it is recorded as invalid and cannot raise the
  // alarm. The handle at 1.0 commands down while the legs are up.
  payload.set(kGearUnsafe, 0.5).set(kGearHandle, 1.0);
  payload.set(kWow[0], 1.0).set(kWow[1], 0.0);
  const Result r = run_e170(payload.raw);
  // Handle down and weight on wheels never override up ratios.
  EXPECT_EQ(r.sample.gear_down, false);
  EXPECT_EQ(r.sample.gear_in_transit, false);
  EXPECT_EQ(r.sample.wow_nose, true);
  EXPECT_EQ(r.sample.wow_right, false);
  EXPECT_FALSE(r.sample.wow_left.has_value());

  const Json& unsafe = r.evidence("e170_gear_unsafe");
  // The reason depends on the light being lit: an unlit or unreadable light is a mere observation,
  // while a valid 1.0 states that it forces the unknown result, as the second payload shows.
  expect_record(unsafe, "unavailable", "invalid", "gear_unsafe_observation");
  EXPECT_EQ(unsafe.at("source_kind"), "xplane_actual_annunciator");
  EXPECT_EQ(candidate_value(unsafe), 0.5);
  const Json& handle = r.evidence("e170_gear_handle_command");
  expect_record(handle, "supported", "fresh", "diagnostics_only_command_not_actual_position");
  EXPECT_EQ(candidate_value(handle), true);  // the decoded boolean when there is one
  const std::vector<const char*> wow_keys{"e170_wow_nose", "e170_wow_right", "e170_wow_left"};
  // The raw values as sent, with null for the left leg that the payload omits. Unlike the handle
  // record, which lists the decoded boolean, these records keep 1.0 and 0.0 as numbers.
  const std::vector<Json> wow_raw{1.0, 0.0, nullptr};
  for (std::size_t leg = 0; leg < 3; ++leg) {
    SCOPED_TRACE(wow_keys[leg]);
    const Json& record = r.evidence(wow_keys[leg]);
    EXPECT_EQ(record.at("freshness"), leg == 2 ? "missing" : "fresh");
    EXPECT_EQ(record.at("reason"), "diagnostics_only_not_gear_deployment");
    EXPECT_EQ(record.at("source_kind"), "weight_on_wheels_actual");
    EXPECT_EQ(record.at("gear_index"), static_cast<int>(leg + 1));
    expect_same_raw(candidate_value(record), wow_raw[leg]);
  }

  // All legs are down, but the light is lit; the handle at 0.7 is no valid boolean, so its record
  // has to show the raw number.
  E170Payload lit = gear_payload({1.0, 1.0, 1.0}, {});
  lit.set(kGearUnsafe, 1.0).set(kGearHandle, 0.7);
  for (const std::string& key : kWow) lit.set(key, 1.0);
  const Result l = run_e170(lit.raw);
  expect_record(l.evidence("e170_gear_unsafe"), "supported", "fresh", "gear_unsafe_forces_operational_unknown");
  // The light affects the combined gear state only. The position record stays supported, because
  // the leg's own ratio is still a good reading.
  expect_record(l.evidence("e170_gear_nose"), "supported", "fresh", "e170_actual_gear_ratio");
  EXPECT_EQ(candidate_value(l.evidence("e170_gear_handle_command")), 0.7);  // raw when no boolean
  EXPECT_EQ(l.evidence("e170_gear_handle_command").at("freshness"), "invalid");
}

// =====================================================================================
// Flaps, autobrake, transponder

TEST(E170Flaps, ActualRatioIsThePositionRequestOnlyShowsMovement) {
  struct Row {
    const char* name;
    std::optional<Json> actual;
    std::optional<Json> request;
    bool request_stale;
    // Needs both ratios: true when they differ by more than the tolerance, empty when either one
    // is unusable.
    std::optional<bool> transition;
    // Depends on the actual ratio alone, so a missing or stale request leaves it intact.
    S flaps_set;
    // Filled only for UNKNOWN rows and null elsewhere. It must not be turned into a string in the
    // other rows, which is why it is read only in the branch for unknown flaps.
    const char* unknown_reason;
  };
  const auto none = std::nullopt;
  // An actual ratio of 0.30 against a request of 0.32 differs by 0.02 and counts as movement,
  // while 0.0 against 0.005 does not. The flaps count as set strictly above 0.05: exactly 0.05 is
  // OFF and 0.0501 is ON. A request of 0.5 without an actual ratio does not make the flaps set.
  const std::vector<Row> rows = {
      {.name = "settled",
       .actual = 0.3,
       .request = 0.3,
       .request_stale = false,
       .transition = false,
       .flaps_set = S::ON,
       .unknown_reason = nullptr},
      {.name = "moving",
       .actual = 0.30,
       .request = 0.32,
       .request_stale = false,
       .transition = true,
       .flaps_set = S::ON,
       .unknown_reason = nullptr},
      {.name = "within tolerance",
       .actual = 0.0,
       .request = 0.005,
       .request_stale = false,
       .transition = false,
       .flaps_set = S::OFF,
       .unknown_reason = nullptr},
      {.name = "set threshold is exclusive",
       .actual = 0.05,
       .request = 0.05,
       .request_stale = false,
       .transition = false,
       .flaps_set = S::OFF,
       .unknown_reason = nullptr},
      {.name = "just above set threshold",
       .actual = 0.0501,
       .request = 0.0501,
       .request_stale = false,
       .transition = false,
       .flaps_set = S::ON,
       .unknown_reason = nullptr},
      {.name = "actual missing",
       .actual = none,
       .request = 0.5,
       .request_stale = false,
       .transition = none,
       .flaps_set = S::UNKNOWN,
       .unknown_reason = "e170_flap_actual_missing"},
      {.name = "actual out of range",
       .actual = 1.5,
       .request = 0.5,
       .request_stale = false,
       .transition = none,
       .flaps_set = S::UNKNOWN,
       .unknown_reason = "e170_flap_actual_invalid"},
      {.name = "request stale",
       .actual = 0.3,
       .request = 0.5,
       .request_stale = true,
       .transition = none,
       .flaps_set = S::ON,
       .unknown_reason = nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    if (row.actual) payload.set(kFlapActual, *row.actual);
    if (row.request) payload.set(kFlapRequest, *row.request);
    if (row.request_stale) payload.freshness(kFlapRequest, {{"fresh", false}});
    // The preset index has to be cleared in each row, including those with a good ratio, so that
    // an index from an earlier step cannot sit beside a ratio it does not belong to.
    const Result r = run_e170(payload.raw, [](Result& pre) { pre.sample.flap_index = 2; });
    const TelemetrySample& s = r.sample;
    const bool known = row.flaps_set != S::UNKNOWN;
    EXPECT_EQ(s.flap_ratio.has_value(), known);
    if (known) {
      // The dereference relies on known: a row with a known state must supply an actual ratio.
      EXPECT_EQ(s.flap_ratio, row.actual->get<double>());
    }
    EXPECT_FALSE(s.flap_index.has_value());
    // The request has a field of its own and is copied there when fresh, even if the actual ratio
    // is missing. It is not used as a substitute position.
    EXPECT_EQ(s.flap_control_ratio,
              row.request && !row.request_stale ? std::optional<double>(row.request->get<double>()) : none);
    EXPECT_EQ(s.flap_transition, row.transition);
    EXPECT_EQ(s.flap_status, known ? "supported" : "unknown");
    EXPECT_EQ(s.flap_source, known ? std::optional<std::string>(kFlapActual) : none);
    EXPECT_EQ(s.flap_confidence, known ? "high" : "none");
    if (known) {
      expect_switch(r.signal("flaps_set"), row.flaps_set, kFlapActual, "e170_actual_flap_ratio");
    } else {
      expect_switch(r.signal("flaps_set"), S::UNKNOWN, "unknown", row.unknown_reason);
    }
    EXPECT_EQ(r.evidence("e170_flap_request_command").at("freshness"),
              !row.request ? "missing" : (row.request_stale ? "stale" : "fresh"));
  }
  // Both ratios are valid and far apart, 0.3 against 0.5, yet both records are supported: a
  // difference between command and position is movement, not a conflict.
  const Result r = run_e170(E170Payload{}.set(kFlapActual, 0.3).set(kFlapRequest, 0.5).raw);
  expect_record(r.evidence("e170_flap_actual"), "supported", "fresh", "actual_flap_ratio_primary");
  EXPECT_EQ(r.evidence("e170_flap_actual").at("source_kind"), "xplane_actual_ratio");
  expect_record(r.evidence("e170_flap_request_command"), "supported", "fresh",
                "diagnostics_only_command_not_actual_position");
  EXPECT_EQ(r.evidence("e170_flap_request_command").at("source_kind"), "cockpit_command");
}

// A selector position counts only if the table has an entry for it, so a whole number can still be
// an invalid reading.
TEST(E170Autobrake, SelectorMapsThroughTheTable) {
  struct Row {
    const char* name;
    std::optional<Json> selector;
    bool stale;
    std::optional<std::string> mode;
    const char* status;
  };
  const auto none = std::nullopt;
  // Position 2 lies between valid entries but has none of its own, so it is invalid just like 6
  // and -1 beyond the ends. A stale 3 would map to "LO" but yields no mode and keeps the status
  // "stale" rather than "invalid".
  const std::vector<Row> rows = {
      {"0", 0, false, "RTO", "fresh"},
      {"1", 1.0, false, "OFF", "fresh"},
      {"2 has no entry", 2, false, none, "invalid"},
      {"3", 3, false, "LO", "fresh"},
      {"4", 4, false, "MED", "fresh"},
      {"5", 5, false, "HI", "fresh"},
      {"6", 6, false, none, "invalid"},
      {"-1", -1, false, none, "invalid"},
      {"2.5", 2.5, false, none, "invalid"},
      {"missing", none, false, none, "missing"},
      {"stale", 3, true, none, "stale"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    if (row.selector) payload.set(kAutobrake, *row.selector);
    if (row.stale) payload.freshness(kAutobrake, {{"fresh", false}});
    // The preset "max" is not a text the table yields, so a leftover value cannot pass for a
    // mapped one.
    const Result r = run_e170(payload.raw, [](Result& pre) { pre.sample.autobrake_mode = "max"; });
    EXPECT_EQ(r.sample.autobrake_mode, row.mode);
    const Json& record = r.evidence("e170_autobrake_selector");
    EXPECT_EQ(record.at("freshness"), row.status);
    // One reason covers unmapped, invalid, missing and stale selectors; the freshness field says
    // which of them it was.
    EXPECT_EQ(record.at("reason"), row.mode ? "e170_autobrake_selector_table" : "unmapped_or_invalid_selector");
    EXPECT_EQ(record.at("source_kind"), "cockpit_selector");
    EXPECT_EQ(record.at("support"), row.mode ? "supported" : "unavailable");
  }
}

// The mode text, the raw mode and the TA/RA switch are all derived from the same reading, so they
// become known or unknown together.
TEST(E170Transponder, ModeTableAndTaRaSwitch) {
  struct Row {
    const char* name;
    std::optional<Json> mode;
    bool stale;
    std::optional<std::string> text;
    // Holds the number only if the table knows it: 8 leaves this empty, though the record still
    // shows 8 as its raw candidate.
    std::optional<std::int64_t> raw;
    // Only mode 7 is ON. The other table entries give a definite OFF, including 6, since traffic
    // advisories alone are not resolution advisories. UNKNOWN is kept for modes that cannot be
    // used.
    S ta_ra;
    const char* status;
  };
  const auto none = std::nullopt;
  const std::vector<Row> rows = {
      {.name = "0", .mode = 0, .stale = false, .text = "OFF", .raw = 0, .ta_ra = S::OFF, .status = "fresh"},
      {.name = "1", .mode = 1, .stale = false, .text = "STANDBY", .raw = 1, .ta_ra = S::OFF, .status = "fresh"},
      {.name = "2", .mode = 2, .stale = false, .text = "ON", .raw = 2, .ta_ra = S::OFF, .status = "fresh"},
      {.name = "3", .mode = 3.0, .stale = false, .text = "ALT", .raw = 3, .ta_ra = S::OFF, .status = "fresh"},
      {.name = "4", .mode = 4, .stale = false, .text = "TEST", .raw = 4, .ta_ra = S::OFF, .status = "fresh"},
      {.name = "5", .mode = 5, .stale = false, .text = "GND", .raw = 5, .ta_ra = S::OFF, .status = "fresh"},
      {.name = "6 TA only is not TA/RA",
       .mode = 6,
       .stale = false,
       .text = "TA_ONLY",
       .raw = 6,
       .ta_ra = S::OFF,
       .status = "fresh"},
      {.name = "7", .mode = 7, .stale = false, .text = "TA_RA", .raw = 7, .ta_ra = S::ON, .status = "fresh"},
      {.name = "8 has no entry",
       .mode = 8,
       .stale = false,
       .text = none,
       .raw = none,
       .ta_ra = S::UNKNOWN,
       .status = "invalid"},
      {.name = "-1 has no entry",
       .mode = -1,
       .stale = false,
       .text = none,
       .raw = none,
       .ta_ra = S::UNKNOWN,
       .status = "invalid"},
      {.name = "fraction",
       .mode = 3.5,
       .stale = false,
       .text = none,
       .raw = none,
       .ta_ra = S::UNKNOWN,
       .status = "invalid"},
      {.name = "NaN",
       .mode = kNaN,
       .stale = false,
       .text = none,
       .raw = none,
       .ta_ra = S::UNKNOWN,
       .status = "invalid"},
      {.name = "missing",
       .mode = none,
       .stale = false,
       .text = none,
       .raw = none,
       .ta_ra = S::UNKNOWN,
       .status = "missing"},
      {.name = "stale TA/RA",
       .mode = 7,
       .stale = true,
       .text = none,
       .raw = none,
       .ta_ra = S::UNKNOWN,
       .status = "stale"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    // A valid code accompanies each mode, so the check further down can show that a bad mode does
    // not take the code with it.
    payload.set(kXpdrCode, 2000);
    if (row.mode) payload.set(kXpdrMode, *row.mode);
    if (row.stale) payload.freshness(kXpdrMode, {{"fresh", false}});
    // The presets amount to a valid mode 3. If an unusable reading left them alone, the sample
    // would go on reporting "ALT".
    const Result r = run_e170(payload.raw, [](Result& pre) {
      pre.sample.transponder_mode = "ALT";
      pre.sample.transponder_mode_raw = 3;
    });
    const TelemetrySample& s = r.sample;
    const bool available = row.text.has_value();
    EXPECT_EQ(s.transponder_mode, row.text);
    EXPECT_EQ(s.transponder_mode_raw, row.raw);
    EXPECT_EQ(s.transponder_source, available ? std::optional<std::string>(kXpdrMode) : none);
    EXPECT_EQ(s.transponder_confidence, available ? "high" : "none");
    EXPECT_EQ(s.transponder_code, 2000);  // an unusable mode leaves the code alone
    if (available) {
      expect_switch(r.signal("transponder_ta_ra"), row.ta_ra, kXpdrMode, "documented_xplane_mode_enum");
    } else {
      // The reason ends in the read status, so a stale mode gives e170_transponder_mode_stale and
      // an unmapped one e170_transponder_mode_invalid.
      expect_switch(r.signal("transponder_ta_ra"), S::UNKNOWN, "unknown",
                    std::string("e170_transponder_mode_") + row.status);
    }
    const Json& record = r.evidence("e170_transponder_mode");
    EXPECT_EQ(record.at("freshness"), row.status);
    EXPECT_EQ(record.at("reason"), available ? "documented_xplane_mode_enum" : "invalid_or_unavailable_mode");
    EXPECT_EQ(record.at("source_kind"), "xplane_numeric_enum");
    if (row.mode) expect_same_raw(candidate_value(record), *row.mode);
  }
}

// The code is held as a decimal number whose digits must each lie between 0 and 7. It is not
// converted from octal, so 7700 stays 7700.
TEST(E170Transponder, CodeIsFourOctalDigitsAndKeptApartFromTheMode) {
  struct Row {
    const char* name;
    std::optional<Json> code;
    std::optional<std::int64_t> expected;
    const char* status;
  };
  const auto none = std::nullopt;
  // Leading zeros are lost in the number, so 0007 is 7 and a display has to pad it back to four
  // digits. The value 1289 is below 7777 but is refused for its digits 8 and 9, and 1e19 is
  // refused as too large for a 64-bit integer. Zero is a valid code, not a missing one.
  const std::vector<Row> rows = {
      {"emergency", 7700, 7700, "fresh"},
      {"highest", 7777, 7777, "fresh"},
      {"zero", 0, 0, "fresh"},
      {"0007 is the number 7", 7.0, 7, "fresh"},
      {"0040 is the number 40", 40, 40, "fresh"},
      {"text", "1200", 1200, "fresh"},
      {"digits 8 and 9", 1289, none, "invalid"},
      {"above 7777", 8000, none, "invalid"},
      {"negative", -1, none, "invalid"},
      {"fraction", 7.5, none, "invalid"},
      {"huge", 1e19, none, "invalid"},
      {"missing", none, none, "missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    // The mirror image of the mode test: the mode stays a valid 3 in each row, and a bad code must
    // not disturb it.
    payload.set(kXpdrMode, 3);
    if (row.code) payload.set(kXpdrCode, *row.code);
    // The preset 1234 is itself a valid code, so it would go unnoticed as a plausible value if a
    // rejected reading failed to clear it.
    const Result r = run_e170(payload.raw, [](Result& pre) { pre.sample.transponder_code = 1234; });
    EXPECT_EQ(r.sample.transponder_code, row.expected);
    EXPECT_EQ(r.sample.transponder_mode, "ALT");
    EXPECT_EQ(r.sample.transponder_confidence, "high");
    const Json& record = r.evidence("e170_transponder_code");
    EXPECT_EQ(record.at("freshness"), row.status);
    EXPECT_EQ(record.at("reason"), "code_kept_separate_from_mode");
    EXPECT_EQ(record.at("source_kind"), "xplane_code");
    if (row.code) {
      // Rejected codes must appear in the record as received, for instance 8000 or 7.5, although
      // the sample field is empty.
      EXPECT_EQ(candidate_value(record), *row.code);
    }
  }
}

// =====================================================================================
// Exterior lights and parking brake

TEST(E170Lights, StateSwitchesNeedAConfirmedZeroOrOne) {
  struct Switch {
    const char* field;
    const char* dataref;
    // Pointing at the member lets one loop check each switch's sample field together with its
    // dataref and signal name. A wrong pairing in the normalizer would show up as a field that
    // stays empty or a source that differs.
    std::optional<bool> TelemetrySample::*member;
  };
  const std::vector<Switch> switches = {
      {"nav_lights_on", kNav, &TelemetrySample::nav_lights_on},
      {"beacon_on", kBeacon, &TelemetrySample::beacon_on},
      {"strobe_on", kStrobe, &TelemetrySample::strobe_on},
      {"taxi_lights_on", "sim/cockpit2/switches/taxi_light_on", &TelemetrySample::taxi_lights_on},
      {"seatbelt_on", "sim/cockpit2/switches/fasten_seat_belts", &TelemetrySample::seatbelt_on},
      {"no_smoking_on", "sim/cockpit/switches/no_smoking", &TelemetrySample::no_smoking_on},
  };
  // Both values are run because an unset field and a field set to false must stay distinguishable.
  for (const double value : {1.0, 0.0}) {
    E170Payload payload;
    for (const Switch& sw : switches) payload.set(sw.dataref, value);
    const Result r = run_e170(payload.raw);
    for (const Switch& sw : switches) {
      SCOPED_TRACE(std::string(sw.field) + " = " + std::to_string(value));
      // An empty optional does not equal false, so for the value 0.0 this fails if the field was
      // left unset.
      EXPECT_EQ(r.sample.*sw.member, value == 1.0);
      expect_switch(r.signal(sw.field), value == 1.0 ? S::ON : S::OFF, sw.dataref, "confirmed_e170_state_switch");
      const Json& record = r.light(sw.field);
      expect_record(record, "supported", "fresh", "confirmed_e170_state_switch");
      EXPECT_EQ(record.at("source_kind"), "cockpit_state_switch");
    }
  }

  E170Payload bad;
  // Nav is out of the permitted values, strobe is valid but stale, and beacon is left out
  // entirely, which gives one switch for each of the three failing statuses.
  bad.set(kNav, 0.5).stale(kStrobe, 1.0);
  // All three fields start as true, so the checks prove that each status clears the old value
  // instead of letting the last known state stand.
  const Result r = run_e170(bad.raw, [](Result& pre) {
    pre.sample.nav_lights_on = true;
    pre.sample.strobe_on = true;
    pre.sample.beacon_on = true;
  });
  EXPECT_FALSE(r.sample.nav_lights_on.has_value());
  expect_switch(r.signal("nav_lights_on"), S::UNKNOWN, "unknown", "e170_invalid_state_switch");
  expect_record(r.light("nav_lights_on"), "unavailable", "invalid", "confirmed_e170_state_switch");
  EXPECT_EQ(candidate_value(r.light("nav_lights_on")), 0.5);
  EXPECT_FALSE(r.sample.strobe_on.has_value());
  expect_switch(r.signal("strobe_on"), S::UNKNOWN, "unknown", "e170_stale_state_switch");
  EXPECT_FALSE(r.sample.beacon_on.has_value());
  expect_switch(r.signal("beacon_on"), S::UNKNOWN, "unknown", "e170_missing_state_switch");
}

// The light records are merged by key: an entry with an unknown key is kept, and an entry the
// profile owns is replaced as a whole.
TEST(E170Lights, LightEvidenceKeepsUnrelatedEntries) {
  const Result r = run_e170(E170Payload{}.set("sim/cockpit2/switches/taxi_light_on", 1.0).raw, [](Result& pre) {
    pre.sample.light_evidence = Json{{"logo_light", {{"source", "generic"}}}, {"taxi_lights_on", {{"old", true}}}};
  });
  const Json& lights = *r.sample.light_evidence;
  // Taxi keeps second place, where the preset had it, and the remaining switches follow in step
  // order with the nose landing record last.
  EXPECT_EQ(keys_of(lights),
            (std::vector<std::string>{"logo_light", "taxi_lights_on", "nav_lights_on", "beacon_on", "strobe_on",
                                      "seatbelt_on", "no_smoking_on", "nose_landing_switch"}));
  EXPECT_EQ(lights.at("logo_light"), Json({{"source", "generic"}}));
  EXPECT_EQ(lights.at("taxi_lights_on").at("freshness"), "fresh");
  // The old field must be gone, which shows that the record was replaced and not merged field by
  // field.
  EXPECT_FALSE(lights.at("taxi_lights_on").contains("old"));
}

// Turns a ratio into a yes or no with a small threshold, while the record's reason makes clear
// that the ratio is what was requested and not the force on the wheels.
TEST(E170Lights, ParkingBrakeFromTheRequestedRatio) {
  struct Row {
    const char* name;
    std::optional<Json> ratio;
    std::optional<bool> set;
    const char* status;
  };
  const auto none = std::nullopt;
  // The brake counts as set strictly above 0.01, so 0.01 itself is released and 0.02 is set. A
  // ratio of 1.5 is out of range and gives no answer instead of "set".
  const std::vector<Row> rows = {
      {"released", 0.0, false, "fresh"},           {"epsilon is not set", 0.01, false, "fresh"},
      {"just above epsilon", 0.02, true, "fresh"}, {"full", 1.0, true, "fresh"},
      {"beyond full", 1.5, none, "invalid"},       {"missing", none, none, "missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    if (row.ratio) payload.set(kParkingBrake, *row.ratio);
    // Starts as set, so a released, invalid or missing ratio has to change the field for the row
    // to pass.
    const Result r = run_e170(payload.raw, [](Result& pre) { pre.sample.parking_brake_set = true; });
    EXPECT_EQ(r.sample.parking_brake_set, row.set);
    if (row.set) {
      expect_switch(r.signal("parking_brake_set"), *row.set ? S::ON : S::OFF, kParkingBrake, "requested_brake_ratio");
    } else {
      expect_switch(r.signal("parking_brake_set"), S::UNKNOWN, "unknown",
                    std::string("e170_parking_brake_") + row.status);
    }
    const Json& record = r.evidence("e170_parking_brake_command_ratio");
    EXPECT_EQ(record.at("freshness"), row.status);
    EXPECT_EQ(record.at("reason"), "requested_brake_ratio_not_hydraulic_force");
    EXPECT_EQ(record.at("source_kind"), "cockpit_command_ratio");
  }
}

// The nose light switch is read and recorded, but landing_lights_on and its signal stay unknown
// even when the switch is on, since one lamp does not speak for all landing lights.
TEST(E170Lights, NoseLandingSwitchIsEvidenceOnly) {
  struct Row {
    const char* name;
    std::optional<Json> value;
    // The decoded boolean as JSON, with null for a missing switch, so that off and unknown stay
    // apart in the record.
    Json decoded;
    const char* status;
  };
  for (const Row& row : std::vector<Row>{
           {"on", 1.0, true, "fresh"}, {"off", 0.0, false, "fresh"}, {"missing", std::nullopt, nullptr, "missing"}}) {
    SCOPED_TRACE(row.name);
    E170Payload payload;
    if (row.value) payload.set(kNoseLanding, *row.value);
    // The preset true must be cleared in each row, including the one where the switch reads 1.0;
    // the value does not carry over into the general field.
    const Result r = run_e170(payload.raw, [](Result& pre) { pre.sample.landing_lights_on = true; });
    EXPECT_FALSE(r.sample.landing_lights_on.has_value());
    expect_switch(r.signal("landing_lights_on"), S::UNKNOWN, "unknown",
                  "e170_nose_landing_switch_not_global_landing_lights");
    const Json& record = r.light("nose_landing_switch");
    std::vector<std::string> keys = keys_of(record);
    // The twelve common keys are followed by two extra ones, so the additions sit at index 12 and
    // 13. The assertion also guards that indexing.
    ASSERT_EQ(keys.size(), 14u);
    EXPECT_EQ(keys[12], "value");
    EXPECT_EQ(keys[13], "operational");
    EXPECT_EQ(record.at("value"), row.decoded);
    // False in each row, whatever the switch says, which marks the record as diagnostic for anyone
    // reading it apart from the signal.
    EXPECT_EQ(record.at("operational"), false);
    EXPECT_EQ(record.at("freshness"), row.status);
    EXPECT_EQ(record.at("reason"), "diagnostics_only_nose_landing_light");
  }
}

}  // namespace
}  // namespace flyvane_v2::adapters
