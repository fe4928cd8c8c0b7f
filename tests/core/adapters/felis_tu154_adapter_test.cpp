/*
 * Exercises the normaliser that turns a payload of named datarefs into fields, evidence records
 * and a capability report on a telemetry sample. Most tests build a small payload, pass it through
 * normalized() with a new normaliser and read the sample back. The last accepted radio altitude
 * and the identity generation live on between packets, so tests of these keep one normaliser and
 * feed it packets in order. A "_field_freshness" mapping in the payload can rule out single
 * values; without one the values count as fresh. The closing test hands payload and sample on to
 * the coverage tracker.
 */
#include "flyvane_v2/core/adapters/felis_tu154_adapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::adapters {
using namespace core;  // the sample and evidence types
namespace {

using Reals = std::vector<std::optional<double>>;
using Flags = std::vector<std::optional<bool>>;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

// A payload object from (dataref, value) pairs, in the given order.
Json P(std::initializer_list<std::pair<std::string, Json>> items) {
  // Starting from an object and not from a null value makes an empty list give {}. A name given
  // twice holds the value of the later pair.
  Json out = Json::object();
  for (const auto& [key, value] : items) out[key] = value;
  return out;
}

// Every dataref of the payload marked fresh, except the names listed as stale.
Json with_freshness(Json payload, const std::vector<std::string>& stale = {}) {
  // The map is built apart and put in after the loop. So it has no entry for itself, and the
  // payload does not grow while it is being walked.
  Json map = Json::object();
  for (const auto& [key, value] : payload.items()) {
    (void)value;
    // Names are compared exactly. With the lever listed as stale, its entry becomes fresh: false
    // and the others fresh: true; a listed name that is not in the payload has no effect.
    map[key] = Json{{"fresh", std::find(stale.begin(), stale.end(), key) == stale.end()}};
  }
  payload["_field_freshness"] = std::move(map);
  return payload;
}

// Each call makes a new normaliser, so no earlier radio altitude can refuse the one in this
// payload. on_ground is written to the sample before the normaliser runs, because the spoiler and
// radio altitude results depend on it; left unset, it stands for an unknown ground state.
TelemetrySample normalized(const Json& payload, double ts = 100.0, std::optional<bool> on_ground = std::nullopt) {
  FelisTu154TelemetryNormalizer normalizer;
  TelemetrySample sample("xplane", ts);
  sample.on_ground = on_ground;
  normalizer.normalize(sample, payload);
  return sample;
}

// No NaN or infinity anywhere in a sample's JSON form.
bool all_finite(const Json& value) {
  // Integers, text, booleans and null reach the end and count as finite. For an object the loop
  // visits the values, so nested lists and records are covered by the recursion.
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const Json& item : value) {
      if (!all_finite(item)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Frame

TEST(FelisTu154Frame, NullEmptyAndNonObjectPayloadsGiveTheUnavailableFormsAndFullCapabilities) {
  // The text is compared as a whole, so the order of the records and of the keys inside them is
  // fixed too. Without a single reading, four features still report "supported" (detection,
  // engine_start, reversers and anti_ice), because their status does not wait for values.
  // speedbrake_armed is the one "unsupported" record, and the rest are "degraded".
  const std::string expected_capabilities =
      R"({"profile":"felis_tu154",)"
      R"("detection":{"status":"supported","source":"xplane_identity_or_current_generation_signature","units":null,"freshness":"per_value_timestamp","confidence":"high","fallback":null,"limitation_reason":null},)"
      R"("engines":{"status":"degraded","source":"per_engine_xplane_and_felis_datarefs","units":"mixed_documented","freshness":"per_value_timestamp","confidence":"low","fallback":null,"limitation_reason":"expected_three_channels_not_complete","expected_count":3,"observed_count":0},)"
      R"("engine_start":{"status":"supported","source":"sim/custom/start/*","units":"mixed","freshness":"per_value_timestamp","confidence":"high","fallback":null,"limitation_reason":"diagnostics_only_not_engine_running_authority"},)"
      R"("reversers":{"status":"supported","source":"flightmodel2_deploy_ratio_0_2","units":"ratio","freshness":"per_value_timestamp","confidence":"low","fallback":null,"limitation_reason":null,"capability":[true,false,true]},)"
      R"("flaps":{"status":"degraded","source":"lever_and_actual_inner_middle_surfaces","units":"deg","freshness":"per_value_timestamp","confidence":"low","fallback":null,"limitation_reason":"transition_asymmetry_or_incomplete_surfaces","detents_deg":[0,15,28,36,45]},)"
      R"("slats":{"status":"degraded","source":"sim/flightmodel2/controls/slat1_deploy_ratio","units":"ratio","freshness":"per_value_timestamp","confidence":"none","fallback":null,"limitation_reason":null},)"
      R"("spoilers":{"status":"degraded","source":"actual_inner_middle_roll_surfaces","units":"deg","freshness":"per_value_timestamp","confidence":"high","fallback":null,"limitation_reason":null},)"
      R"("speedbrake":{"status":"degraded","source":"sim/custom/controlls/spoilers_lever","units":"ratio","freshness":"per_value_timestamp","confidence":"high","fallback":null,"limitation_reason":"armed_state_unsupported"},)"
      R"("speedbrake_armed":{"status":"unsupported","source":null,"units":null,"freshness":"per_value_timestamp","confidence":"none","fallback":null,"limitation_reason":"no_proven_dataref"},)"
      R"("radio_altitude":{"status":"degraded","source":null,"units":"ft","freshness":"per_value_timestamp","confidence":"none","fallback":"current_xplane_radio_altimeter_then_unavailable","limitation_reason":"rv5_missing_or_stale"},)"
      R"("geometric_agl":{"status":"degraded","source":null,"units":"ft","freshness":"per_value_timestamp","confidence":"none","fallback":null,"limitation_reason":null},)"
      R"("gear_wow":{"status":"degraded","source":"generic_xplane_multi_leg_consensus","units":"bool/ratio","freshness":"per_value_timestamp","confidence":"low","fallback":null,"limitation_reason":null},)"
      R"("lights":{"status":"degraded","source":"felis_controls_and_xplane_outputs","units":"bool/mode","freshness":"per_value_timestamp","confidence":"high","fallback":null,"limitation_reason":null},)"
      R"("cabin_signs":{"status":"degraded","source":"sim/custom/switchers/ovhd/sign_*","units":"bool","freshness":"per_value_timestamp","confidence":"high","fallback":null,"limitation_reason":null},)"
      R"("absu":{"status":"degraded","source":"sim/custom/absu/*","units":"mode","freshness":"per_value_timestamp","confidence":"high","fallback":null,"limitation_reason":"advanced_modes_diagnostics_only"},)"
      R"("loc_gs":{"status":"degraded","source":"absu_modes_plus_receiver_validity_flags","units":"mode/deviation","freshness":"per_value_timestamp","confidence":"high","fallback":null,"limitation_reason":"diagnostics_only_no_stable_approach_penalty"},)"
      R"("transponder":{"status":"degraded","source":null,"units":"raw_mode","freshness":"per_value_timestamp","confidence":"none","fallback":null,"limitation_reason":"mode_c_alt_semantics_not_invented"},)"
      R"("gross_weight":{"status":"degraded","source":null,"units":"kg","freshness":"per_value_timestamp","confidence":"none","fallback":null,"limitation_reason":"direct_gross_weight_unavailable_no_unproven_derivation"},)"
      R"("fuel":{"status":"degraded","source":"sim/flightmodel/weight/m_fuel[0..5]","units":"kg","freshness":"per_value_timestamp","confidence":"low","fallback":null,"limitation_reason":"six_tank_coverage_incomplete"},)"
      R"("anti_ice":{"status":"supported","source":"sim/custom/antiice_and_switchers","units":"mixed","freshness":"per_value_timestamp","confidence":"medium","fallback":null,"limitation_reason":"diagnostics_only_no_sop_penalty"}})";

  // A null, an array and a text have no datarefs to offer, and must give the same sample as an
  // empty object without throwing.
  for (const Json& payload : {Json(nullptr), Json::object(), Json::array({1, 2}), Json("text")}) {
    SCOPED_TRACE(payload.dump());
    const TelemetrySample s = normalized(payload);
    EXPECT_EQ(s.aircraft_profile, "felis_tu154");
    ASSERT_TRUE(s.aircraft_capabilities);
    EXPECT_EQ(s.aircraft_capabilities.to_json().dump(), expected_capabilities);

    EXPECT_EQ(s.engine_count, 3);
    // The lists are present with three unset entries. A reader can therefore index by engine even
    // when nothing is known, and must test the entry and not just the list.
    EXPECT_EQ(*s.engine_running, Flags(3));
    EXPECT_EQ(*s.engine_n1_pct, Reals(3));
    EXPECT_EQ(*s.throttle_position_by_engine, Reals(3));
    EXPECT_EQ(*s.engine_data_status, (std::vector<std::string>(3, "degraded")));
    EXPECT_EQ(s.engine_coverage_complete, false);
    // The operands are optionals, so this tests whether they hold a value and not what the value
    // is. A known false or a count of 0 would fail here as well.
    EXPECT_FALSE(s.any_engine_running || s.all_engines_running || s.all_engines_off || s.engines_running_count ||
                 s.engine_count_running);
    EXPECT_EQ(s.engine_state_evidence.to_json()["reliable"], nullptr);
    EXPECT_EQ(s.engine_state_evidence.to_json()["reliability_reason"], "partial_three_engine_data");
    EXPECT_EQ(s.engine_state_evidence.to_json()["expected_engine_count"], 3);
    EXPECT_EQ(s.engine_state_evidence.to_json()["coverage_complete"], false);
    // Missing start readings stay in the record as null, three places for each list by engine, so
    // its shape does not depend on the payload.
    EXPECT_EQ(s.engine_start_evidence->dump(),
              R"({"starter_pressure":null,"start_system_working":null,"apd_working":[null,null,null],)"
              R"("start_fuel_in":[null,null,null],"apu_n1_pct":null,"diagnostics_only":true})");
    EXPECT_EQ(*s.reverser_capability, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(s.reverser_deployed || s.any_reverser_deployed || s.reversers_symmetric || s.reverser_source);
    EXPECT_EQ(s.reverser_confidence, "low");
    EXPECT_EQ(s.speedbrake_armed_status, "unsupported");
    EXPECT_EQ(s.radio_altitude_limitation, "rv5_missing_or_stale");
    // Ten readings and the mark that is checked on the next line.
    EXPECT_EQ(s.anti_ice_diagnostics->size(), 11u);
    EXPECT_EQ((*s.anti_ice_diagnostics)["diagnostics_only_no_sop_penalty"], true);
  }
}

TEST(FelisTu154Frame, StepsOverwriteGenericValuesTheyOwn) {
  FelisTu154TelemetryNormalizer normalizer;
  TelemetrySample s("xplane", 1.0);
  // These values stand for what an earlier, generic step could have left in the sample. If the
  // normaliser wrote a field only when it had a reading, they would survive and pass for readings
  // of this aircraft.
  s.flap_ratio = 0.5;
  s.flap_index = 2;
  s.flap_source = "generic";
  s.spoilers_armed = true;
  s.strobe_on = true;
  s.transponder_mode = "ALT";
  s.radio_alt_ft = 1234.0;
  s.reverser_deployed = true;
  s.engine_diagnostics = Json{{"generic_key", 1}};
  // An empty object holds no reading, so a field that is still set afterwards can only be a seed.
  normalizer.normalize(s, Json::object());
  EXPECT_FALSE(s.flap_ratio || s.flap_index || s.flap_source || s.spoilers_armed || s.strobe_on || s.transponder_mode ||
               s.radio_alt_ft || s.reverser_deployed);
  // The engine step replaces the diagnostics; later steps only add their keys.
  EXPECT_FALSE(s.engine_diagnostics->contains("generic_key"));
}

// The accessors are observed through the speedbrake handle: the add-on lever first, then
// the simulator's speedbrake ratio.
TEST(FelisTu154Frame, LookupCaseFoldingAndFreshness) {
  const std::string lever = "sim/custom/controlls/spoilers_lever";
  const std::string sim_ratio = "sim/cockpit2/controls/speedbrake_ratio";
  struct Row {
    const char* name;
    Json payload;
    // Unset when neither source gives a usable value.
    std::optional<double> expected;
  };
  // An exact name is tried before a folded one, and a value that is null, stale or no number lets
  // the search go on to the second source. A value is fresh when its entry is a mapping whose
  // "fresh" is the boolean true; 1 and "true" do not do. Folding does not reach the freshness map:
  // the upper-case key gives 0.4 without a map, but nothing when the map lists just that
  // upper-case key, since the entry is sought under the requested name.
  const std::vector<Row> rows = {
      {"exact name", P({{lever, 0.2}}), 0.2},
      {"upper-case payload key found by folding", P({{"sim/custom/controlls/SPOILERS_lever", 0.4}}), 0.4},
      {"exact form wins over a folded one", P({{"sim/custom/controlls/SPOILERS_lever", 0.4}, {lever, 0.2}}), 0.2},
      {"of two folded forms the later wins",
       P({{"sim/custom/controlls/Spoilers_Lever", 0.1}, {"sim/custom/controlls/SPOILERS_LEVER", 0.3}}), 0.3},
      {"null value is skipped", P({{lever, nullptr}, {sim_ratio, 0.7}}), 0.7},
      {"non-number text moves on in a selection", P({{lever, "abc"}, {sim_ratio, 0.7}}), 0.7},
      {"numeric text with blanks", P({{lever, " 0.25 "}}), 0.25},
      {"freshness that is a list counts as none", P({{lever, 0.2}, {"_field_freshness", Json::array({1})}}), 0.2},
      {"missing freshness entry is stale",
       P({{lever, 0.2}, {sim_ratio, 0.7}, {"_field_freshness", {{sim_ratio, {{"fresh", true}}}}}}), 0.7},
      {"fresh given as 1 is stale", P({{lever, 0.2}, {"_field_freshness", {{lever, {{"fresh", 1}}}}}}), std::nullopt},
      {"fresh given as text is stale", P({{lever, 0.2}, {"_field_freshness", {{lever, {{"fresh", "true"}}}}}}),
       std::nullopt},
      {"freshness entry that is no mapping is stale", P({{lever, 0.2}, {"_field_freshness", {{lever, true}}}}),
       std::nullopt},
      {"freshness is looked up by the requested name only",
       P({{"sim/custom/controlls/SPOILERS_lever", 0.4},
          {"_field_freshness", {{"sim/custom/controlls/SPOILERS_lever", {{"fresh", true}}}}}}),
       std::nullopt},
      {"stale first source, fresh second", with_freshness(P({{lever, 0.2}, {sim_ratio, 0.7}}), {lever}), 0.7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // 0.2 or 0.25 shows that the lever was taken, 0.7 that the search moved on to the simulator's
    // ratio.
    EXPECT_EQ(normalized(row.payload).speedbrake_handle_ratio, row.expected);
  }
}

TEST(FelisTu154Frame, RawAccessorStopsAtTheFirstUsableValueWhileSelectionMovesOn) {
  // The engine-state evidence reads fuel flow through the raw accessor, the sample list
  // through the selection: a fresh non-number in the gauge ends the first, not the second.
  const TelemetrySample s = normalized(
      P({{"sim/custom/gauges/eng/fuel_flow_1", "abc"}, {"sim/cockpit2/engine/indicators/fuel_flow_kg_sec[0]", 0.25}}));
  // The second source is in kg/s and the sample in kg/h: 0.25 * 3600 = 900.
  EXPECT_EQ((*s.engine_fuel_flow)[0], 900.0);
  EXPECT_EQ(s.engine_state_evidence.to_json()["fuel_flow_by_engine"][0], nullptr);
  // The recorded source is the one the value came from, not the first one tried.
  EXPECT_EQ((*s.engine_diagnostics)["source_by_field"]["fuel_flow"][0],
            "sim/cockpit2/engine/indicators/fuel_flow_kg_sec[0]");
}

TEST(FelisTu154Frame, ValueRules) {
  struct Row {
    const char* name;
    Json value;
    // Takes finite numbers and text that reads as one. A boolean is no number here, although it is
    // a flag.
    std::optional<double> number;       // via N1
    // Needs a value without a fraction that fits the signed 64-bit field. So 3.0 gives 3, while
    // 1e300 and the largest unsigned integer give nothing although both are whole.
    std::optional<std::int64_t> whole;  // via the transponder code
    // Numbers from 0.5 up are true, so 0.5 is on and 0.4999 is off; a negative number is off.
    // Booleans pass through, and what is neither boolean nor readable as a finite number leaves
    // the flag unset.
    std::optional<bool> flag;           // via the nav light switch
    // Both ends of 0 to 1 belong to the range. A value outside is dropped and not clamped: 1.0001
    // gives nothing, not 1.0.
    std::optional<double> ratio;        // via the throttle
  };
  // The largest unsigned integer, 18446744073709551615, has no exact double. The nearest one is
  // 18446744073709551616, which is the number expected in its row.
  const std::vector<Row> rows = {
      {"zero", 0.0, 0.0, 0, false, 0.0},
      {"one", 1.0, 1.0, 1, true, 1.0},
      {"half", 0.5, 0.5, std::nullopt, true, 0.5},
      {"just below half", 0.4999, 0.4999, std::nullopt, false, 0.4999},
      {"integer three", 3, 3.0, 3, true, std::nullopt},
      {"three as float", 3.0, 3.0, 3, true, std::nullopt},
      {"fraction", 3.5, 3.5, std::nullopt, true, std::nullopt},
      {"above one", 1.0001, 1.0001, std::nullopt, true, std::nullopt},
      {"below zero", -0.01, -0.01, std::nullopt, false, std::nullopt},
      {"exponent text", "1e3", 1000.0, 1000, true, std::nullopt},
      {"integer text", "7", 7.0, 7, true, std::nullopt},
      {"text with underscores, as float() reads it", "1_0", 10.0, 10, true, std::nullopt},
      {"zero text", "0", 0.0, 0, false, 0.0},
      {"text nan", "nan", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"text inf", "inf", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"junk text", "12abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty text", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"NaN", kNaN, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"infinity", kInf, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"minus infinity", -kInf, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"true", true, std::nullopt, std::nullopt, true, std::nullopt},
      {"false", false, std::nullopt, std::nullopt, false, std::nullopt},
      {"list", Json::array({1}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"mapping", Json{{"a", 1}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"huge but finite", 1e300, 1e300, std::nullopt, true, std::nullopt},
      {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), 18446744073709551616.0, std::nullopt, true,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same value goes to four datarefs at once, so one row shows how the four readers differ
    // on equal input.
    const TelemetrySample s = normalized(P({{"sim/flightmodel/engine/ENGN_N1_[0]", row.value},
                                            {"sim/cockpit/radios/transponder_code", row.value},
                                            {"sim/custom/lights/nav_lights_set", row.value},
                                            {"sim/custom/controlls/throttle_1", row.value}}));
    EXPECT_EQ((*s.engine_n1_pct)[0], row.number);
    EXPECT_EQ(s.transponder_code, row.whole);
    EXPECT_EQ(s.nav_lights_on, row.flag);
    EXPECT_EQ((*s.throttle_position_by_engine)[0], row.ratio);
  }
}

// The radio-altitude memory shows through the jump test: after 100 ft accepted, 700 ft
// 0.2 s later is refused unless the memory was cleared.
TEST(FelisTu154Frame, IdentityGenerationChangeClearsRadioAltitudeMemory) {
  // The dataref holds metres, so the height in feet is divided by the factor that the normaliser
  // multiplies with. The other entries are what a reading needs to be accepted: flag down, switch
  // on, no failure and both buses live. With those in order, the jump test is left as the one
  // reason for a refusal.
  const auto rv5 = [](double feet, Json generation_entries) {
    Json payload = P({{"sim/custom/misc/rv5_alt_left", feet / felis_tu154::M_TO_FT},
                      {"sim/custom/gauges/alt/radioalt_flag_left", 0},
                      {"sim/custom/switchers/ovhd/rv5_1_on", 1},
                      {"sim/custom/failures/rv1_fail", 0},
                      {"sim/custom/elec/bus27_volt_left", 27.0},
                      {"sim/custom/elec/bus115_1_volt", 115.0}});
    // Copied entry by entry to the top level, so a row can supply the plain generation, the
    // identity record, both or neither.
    for (const auto& [key, value] : generation_entries.items()) payload[key] = value;
    return payload;
  };
  struct Row {
    const char* name;
    Json second_generation;  // payload entries of the second packet
    bool accepted;           // the jump is accepted only when the memory was cleared
    // What the normaliser holds after the second packet. A packet without a usable generation
    // leaves the 4 of the first one in place and does not clear it.
    std::optional<std::int64_t> held_after;
  };
  // Numbers are compared by value, so 4, 4.0 and "4" are one generation. An identity record that
  // is a mapping takes precedence even when it has no generation, which is why the 9 beside it
  // goes unnoticed; a record that is no mapping is passed over, and the top level counts.
  const std::vector<Row> rows = {
      {"same generation", Json{{"aircraft_identity_generation", 4}}, false, 4},
      {"same as float", Json{{"aircraft_identity_generation", 4.0}}, false, 4},
      {"same as text", Json{{"aircraft_identity_generation", "4"}}, false, 4},
      {"no generation", Json::object(), false, 4},
      {"boolean is no generation", Json{{"aircraft_identity_generation", true}}, false, 4},
      {"fraction is no generation", Json{{"aircraft_identity_generation", 5.5}}, false, 4},
      {"junk text is no generation", Json{{"aircraft_identity_generation", "five"}}, false, 4},
      {"NaN is no generation", Json{{"aircraft_identity_generation", kNaN}}, false, 4},
      {"identity record without generation hides the top level",
       Json{{"_aircraft_identity", {{"state", "stable"}}}, {"aircraft_identity_generation", 9}}, false, 4},
      {"identity record that is no mapping falls back to the top level",
       Json{{"_aircraft_identity", "x"}, {"aircraft_identity_generation", 5}}, true, 5},
      {"new generation", Json{{"aircraft_identity_generation", 5}}, true, 5},
      {"new generation in the identity record",
       Json{{"_aircraft_identity", {{"identity_generation", 6}}}, {"aircraft_identity_generation", 4}}, true, 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new normaliser for each row, but the same one for both packets of a row, since the memory
    // under test lies in it.
    FelisTu154TelemetryNormalizer normalizer;
    TelemetrySample first("xplane", 0.0);
    normalizer.normalize(first, rv5(100.0, Json{{"aircraft_identity_generation", 4}}));
    ASSERT_EQ(first.radio_altitude_status, "supported");
    EXPECT_EQ(normalizer.identity_generation(), 4);

    // From 100 ft to 700 ft in 0.2 s is a jump of 600 ft, which is too much while the first
    // reading is remembered.
    TelemetrySample second("xplane", 0.2);
    normalizer.normalize(second, rv5(700.0, row.second_generation));
    EXPECT_EQ(second.radio_altitude_status, row.accepted ? "supported" : "degraded");
    EXPECT_EQ(second.radio_altitude_limitation,
              row.accepted ? std::nullopt : std::optional<std::string>("rv5_impossible_jump"));
    EXPECT_EQ(normalizer.identity_generation(), row.held_after);
  }
}

TEST(FelisTu154Frame, ResetForgetsMemoryAndGeneration) {
  // 30 m is about 98 ft and the 300 m used below about 984 ft. A climb of some 886 ft in 0.1 s
  // would be refused if the first reading were still in memory.
  const Json high = P({{"sim/custom/misc/rv5_alt_left", 30.0},
                       {"sim/custom/gauges/alt/radioalt_flag_left", 0},
                       {"sim/custom/switchers/ovhd/rv5_1_on", 1},
                       {"sim/custom/failures/rv1_fail", 0},
                       {"sim/custom/elec/bus27_volt_left", 27.0},
                       {"sim/custom/elec/bus115_1_volt", 115.0},
                       {"aircraft_identity_generation", 2}});
  Json low = high;
  low["sim/custom/misc/rv5_alt_left"] = 300.0;
  low.erase("aircraft_identity_generation");  // only reset() can have cleared the memory
  FelisTu154TelemetryNormalizer normalizer;
  TelemetrySample a("xplane", 0.0);
  normalizer.normalize(a, high);
  normalizer.reset();
  // Checked before the next packet, which has no generation of its own and so could not replace
  // one that had been kept.
  EXPECT_EQ(normalizer.identity_generation(), std::nullopt);
  TelemetrySample b("xplane", 0.1);
  // Being accepted proves that the height was forgotten as well as the generation.
  normalizer.normalize(b, low);
  EXPECT_EQ(b.radio_altitude_status, "supported");
}

// ---------------------------------------------------------------------------------------
// Engines

TEST(FelisTu154Engines, RunningSummary) {
  struct Row {
    std::array<std::optional<double>, 3> burning;
    // Each of these is unset when the known engines do not settle it, so false means known to be
    // false.
    std::optional<bool> any, all, off;
    std::optional<std::int64_t> count;
  };
  // One running engine settles "any" and gives a count of those known to run, here 1 with two
  // unknown. Two stopped engines and an unknown one settle nothing, because the third may be
  // running; so the count is unset there and not 0.
  const std::vector<Row> rows = {
      {{1.0, 1.0, 1.0}, true, true, false, 3},
      {{1.0, 0.0, 1.0}, true, false, false, 2},
      {{0.0, 0.0, 0.0}, false, false, true, 0},
      {{1.0, std::nullopt, std::nullopt}, true, std::nullopt, std::nullopt, 1},
      {{0.0, 0.0, std::nullopt}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    Json payload = Json::object();
    for (int i = 0; i < 3; ++i) {
      // An unset entry leaves the dataref out. Writing 0 instead would say that the engine is
      // known to be off.
      if (row.burning[i]) {
        payload["sim/flightmodel2/engines/engine_is_burning_fuel[" + std::to_string(i) + "]"] = *row.burning[i];
      }
    }
    SCOPED_TRACE(payload.dump());
    const TelemetrySample s = normalized(payload);
    EXPECT_EQ(s.any_engine_running, row.any);
    EXPECT_EQ(s.all_engines_running, row.all);
    EXPECT_EQ(s.all_engines_off, row.off);
    EXPECT_EQ(s.engines_running_count, row.count);
    // The same count is kept in two fields of the sample, and they must not drift apart.
    EXPECT_EQ(s.engine_count_running, row.count);
  }
}

// A payload with the five readings that make each engine's data complete. The values differ by
// engine, 60, 61 and 62 for N1, so swapped channels would show. The indexed datarefs count engines
// from 0 and the gauges from 1, hence the two numbers.
Json full_engines() {
  Json payload = Json::object();
  for (int i = 0; i < 3; ++i) {
    const std::string idx = std::to_string(i);
    const std::string num = std::to_string(i + 1);
    payload["sim/flightmodel2/engines/engine_is_burning_fuel[" + idx + "]"] = 1;
    payload["sim/flightmodel/engine/ENGN_N1_[" + idx + "]"] = 60.0 + i;
    payload["sim/flightmodel/engine/ENGN_N2_[" + idx + "]"] = 70.0 + i;
    payload["sim/custom/gauges/eng/egt_" + num] = 500.0 + i;
    payload["sim/custom/gauges/eng/fuel_flow_" + num] = 1500.0 + i;
  }
  return payload;
}

TEST(FelisTu154Engines, FullChannelsGiveCompleteCoverageAndTheBuilderVerdict) {
  const TelemetrySample s = normalized(full_engines());
  EXPECT_EQ(*s.engine_running, (Flags{true, true, true}));
  EXPECT_EQ(*s.engine_n1_pct, (Reals{60.0, 61.0, 62.0}));
  EXPECT_EQ(*s.engine_egt_c, (Reals{500.0, 501.0, 502.0}));
  EXPECT_EQ(*s.engine_fuel_flow, (Reals{1500.0, 1501.0, 1502.0}));  // gauge value unchanged
  EXPECT_EQ(*s.engine_data_status, (std::vector<std::string>(3, "supported")));
  EXPECT_EQ(s.engine_coverage_complete, true);
  const Json evidence = s.engine_state_evidence.to_json();
  // The adapter's own name and the standing of fuel flow are part of the record, because readers
  // of the evidence see nothing else of where it came from.
  EXPECT_EQ(evidence["source"], "felis_tu154_xplane");
  EXPECT_EQ(evidence["fuel_flow_state_authority"], "diagnostic_only");
  EXPECT_EQ(evidence["reliable"], true);
  EXPECT_EQ(evidence["coverage_complete"], true);
  EXPECT_EQ(evidence["expected_engine_count"], 3);
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("engines")["status"], "supported");
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("engines")["limitation_reason"], nullptr);
  // Counts engines with complete data, so it agrees with the three "supported" entries above.
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("engines")["observed_count"], 3);

  const Json& diagnostics = *s.engine_diagnostics;
  std::vector<std::string> keys;
  for (const auto& [key, value] : diagnostics.items()) keys.push_back(key);
  // The order is checked along with the names. The reverser and weight entries stand last since
  // their steps add to the record that the engine step has made; run before it, they would be lost
  // when it replaces the record.
  EXPECT_EQ(keys, (std::vector<std::string>{"source_by_field", "custom_rpm_low_pct", "custom_rpm_high_pct",
                                            "fuel_pressure", "oil_pressure", "oil_temperature_raw",
                                            "oil_temperature_raw_unit", "vibration", "oil_quantity", "reverser_mode",
                                            "reverser_mode_confirmed", "reverser_lever", "gross_weight_source"}));
  // Each list runs by engine. The gauges supply EGT and fuel flow here, and their names end in 1
  // to 3 where the others have the indices 0 to 2.
  EXPECT_EQ(
      diagnostics["source_by_field"].dump(),
      R"({"running":["sim/flightmodel2/engines/engine_is_burning_fuel[0]",)"
      R"("sim/flightmodel2/engines/engine_is_burning_fuel[1]","sim/flightmodel2/engines/engine_is_burning_fuel[2]"],)"
      R"("n1":["sim/flightmodel/engine/ENGN_N1_[0]","sim/flightmodel/engine/ENGN_N1_[1]","sim/flightmodel/engine/ENGN_N1_[2]"],)"
      R"("n2":["sim/flightmodel/engine/ENGN_N2_[0]","sim/flightmodel/engine/ENGN_N2_[1]","sim/flightmodel/engine/ENGN_N2_[2]"],)"
      R"("egt":["sim/custom/gauges/eng/egt_1","sim/custom/gauges/eng/egt_2","sim/custom/gauges/eng/egt_3"],)"
      R"("fuel_flow":["sim/custom/gauges/eng/fuel_flow_1","sim/custom/gauges/eng/fuel_flow_2","sim/custom/gauges/eng/fuel_flow_3"]})");
  EXPECT_EQ(diagnostics["oil_temperature_raw_unit"], "unproven");
}

TEST(FelisTu154Engines, ChannelSourcesUnitsAndCoverage) {
  {
    SCOPED_TRACE("stale combustion flag gives way to the running flag");
    // The second engine has a combustion flag of 1 that is stale and a running flag of 0 that is
    // fresh. The result must be the fresh "off" and not the stale "on".
    Json payload = full_engines();
    payload["sim/flightmodel/engine/ENGN_running[1]"] = 0;
    const TelemetrySample s =
        normalized(with_freshness(payload, {"sim/flightmodel2/engines/engine_is_burning_fuel[1]"}));
    EXPECT_EQ((*s.engine_running)[1], false);
    EXPECT_EQ((*s.engine_diagnostics)["source_by_field"]["running"][1], "sim/flightmodel/engine/ENGN_running[1]");
  }
  {
    SCOPED_TRACE("X-Plane kg/s fuel flow is stored as kg/h, the gauge as read");
    // 0.25 kg/s becomes 900 kg/h, while 0.25 on the gauge stays 0.25. The third, 1e306 * 3600 =
    // 3.6e309, is past the largest double of about 1.8e308 and must not reach the sample as
    // infinity.
    const TelemetrySample s = normalized(P({{"sim/cockpit2/engine/indicators/fuel_flow_kg_sec[0]", 0.25},
                                            {"sim/custom/gauges/eng/fuel_flow_2", 0.25},
                                            {"sim/cockpit2/engine/indicators/fuel_flow_kg_sec[2]", 1e306}}));
    EXPECT_EQ(*s.engine_fuel_flow, (Reals{900.0, 0.25, std::nullopt}));  // an overflow is no reading
  }
  {
    SCOPED_TRACE("engine 3 without EGT: degraded, but its running state still counts");
    Json payload = full_engines();
    // Just the temperature is taken away. Data status and coverage look at all readings of an
    // engine, whereas the running summary looks at its running state alone, so the first two fall
    // while the count stays 3.
    payload.erase("sim/custom/gauges/eng/egt_3");
    const TelemetrySample s = normalized(payload);
    EXPECT_EQ(*s.engine_data_status, (std::vector<std::string>{"supported", "supported", "degraded"}));
    EXPECT_EQ(s.engine_coverage_complete, false);
    EXPECT_EQ(s.all_engines_running, true);
    EXPECT_EQ(s.engines_running_count, 3);
    // All three states known: the builder's verdict stands.
    EXPECT_NE(s.engine_state_evidence.to_json()["reliability_reason"], "partial_three_engine_data");
    EXPECT_EQ(s.engine_state_evidence.to_json()["coverage_complete"], false);
    EXPECT_EQ(s.aircraft_capabilities.to_json().at("engines")["status"], "degraded");
  }
  {
    SCOPED_TRACE("X-Plane EGT is the fallback");
    // Index 1 is the second engine, so the value belongs in the middle of the list.
    const TelemetrySample s = normalized(P({{"sim/cockpit2/engine/indicators/EGT_deg_C[1]", 420.0}}));
    EXPECT_EQ(*s.engine_egt_c, (Reals{std::nullopt, 420.0, std::nullopt}));
  }
  {
    SCOPED_TRACE("running flag 0.0 reads off; all off gives a count of 0");
    // With three known states "none is running" is certain, so the count is 0 and set. Two zeros
    // and an unknown would leave it unset.
    const TelemetrySample s = normalized(P({{"sim/flightmodel/engine/ENGN_running[0]", 0.0},
                                            {"sim/flightmodel/engine/ENGN_running[1]", 0.0},
                                            {"sim/flightmodel/engine/ENGN_running[2]", 0.0}}));
    EXPECT_EQ(s.all_engines_off, true);
    EXPECT_EQ(s.engines_running_count, 0);
  }
}

TEST(FelisTu154Engines, ThrottlesAndStartEvidence) {
  // The plain throttle dataref goes first and the _ENG one second. The first engine takes 0.4 and
  // not 0.9; the second has 1.5, which is no ratio, and moves on to 0.6; the third has just -0.1,
  // which is out of range, and stays unset.
  const TelemetrySample s = normalized(P({{"sim/custom/controlls/throttle_1", 0.4},
                                          {"sim/custom/controlls/throttle_1_ENG", 0.9},
                                          {"sim/custom/controlls/throttle_2", 1.5},
                                          {"sim/custom/controlls/throttle_2_ENG", 0.6},
                                          {"sim/custom/controlls/throttle_3_ENG", -0.1},
                                          {"sim/custom/start/starter_pressure", 2.5},
                                          {"sim/custom/start/start_sys_work", 1},
                                          {"sim/custom/start/apd_working_2", 1},
                                          {"sim/custom/start/fuel_in_3", 0},
                                          {"sim/custom/eng/apu_n1", "98.5"}}));
  EXPECT_EQ(*s.throttle_position_by_engine, (Reals{0.4, 0.6, std::nullopt}));
  // The readings for one engine each are put in their place in the list: apd_working_2 in the
  // middle and fuel_in_3 at the end. The text "98.5" comes out as a number.
  EXPECT_EQ(s.engine_start_evidence->dump(),
            R"({"starter_pressure":2.5,"start_system_working":true,"apd_working":[null,true,null],)"
            R"("start_fuel_in":[null,null,false],"apu_n1_pct":98.5,"diagnostics_only":true})");
  // Start readings never decide a running state.
  EXPECT_EQ(*s.engine_running, Flags(3));
}

// ---------------------------------------------------------------------------------------
// Reversers

TEST(FelisTu154Reversers, DeployRatios) {
  // Three indices are named but the sample is filled from the outer two. The middle one is there
  // to prove that a value in it changes nothing.
  const std::string left = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[0]";
  const std::string centre = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[1]";
  const std::string right = "sim/flightmodel2/engines/thrust_reverser_deploy_ratio[2]";
  struct Row {
    const char* name;
    Json payload;
    Reals ratios;
    Flags deployed_by_engine;
    // One deployed side is enough for true, whereas false needs both sides known and stowed.
    // Symmetry compares the two and is unset unless both are known.
    std::optional<bool> deployed, symmetric;
    std::optional<std::string> source;
    std::string confidence;
  };
  // When both sides gave a number the source names both, joined by a plus sign.
  const std::string both = left + "+" + right;
  // A side counts as deployed above 0.01, not at it. A difference of 0.05 still passes as
  // symmetric and one of 0.3 does not. The source is noted before the range test: 1.5 is a number
  // and so names its dataref although the ratio is dropped, while a boolean is no number and
  // leaves no source. Confidence is high when both ratios were usable.
  const std::vector<Row> rows = {
      {.name = "both stowed",
       .payload = P({{left, 0.0}, {right, 0.0}}),
       .ratios = {0.0, std::nullopt, 0.0},
       .deployed_by_engine = {false, std::nullopt, false},
       .deployed = false,
       .symmetric = true,
       .source = both,
       .confidence = "high"},
      {.name = "0.01 is not deployed, 0.011 is",
       .payload = P({{left, 0.01}, {right, 0.011}}),
       .ratios = {0.01, std::nullopt, 0.011},
       .deployed_by_engine = {false, std::nullopt, true},
       .deployed = true,
       .symmetric = true,
       .source = both,
       .confidence = "high"},
      {.name = "one deployed, other missing",
       .payload = P({{left, 0.6}}),
       .ratios = {0.6, std::nullopt, std::nullopt},
       .deployed_by_engine = {true, std::nullopt, std::nullopt},
       .deployed = true,
       .symmetric = std::nullopt,
       .source = left,
       .confidence = "low"},
      {.name = "one stowed, other missing",
       .payload = P({{left, 0.0}}),
       .ratios = {0.0, std::nullopt, std::nullopt},
       .deployed_by_engine = {false, std::nullopt, std::nullopt},
       .deployed = std::nullopt,
       .symmetric = std::nullopt,
       .source = left,
       .confidence = "low"},
      {.name = "0.2 and 0.25 are symmetric",
       .payload = P({{left, 0.2}, {right, 0.25}}),
       .ratios = {0.2, std::nullopt, 0.25},
       .deployed_by_engine = {true, std::nullopt, true},
       .deployed = true,
       .symmetric = true,
       .source = both,
       .confidence = "high"},
      {.name = "0.2 and 0.5 are not",
       .payload = P({{left, 0.2}, {right, 0.5}}),
       .ratios = {0.2, std::nullopt, 0.5},
       .deployed_by_engine = {true, std::nullopt, true},
       .deployed = true,
       .symmetric = false,
       .source = both,
       .confidence = "high"},
      {.name = "out of range ratio is dropped, its source still named",
       .payload = P({{left, 1.5}, {right, 0.0}}),
       .ratios = {std::nullopt, std::nullopt, 0.0},
       .deployed_by_engine = {std::nullopt, std::nullopt, false},
       .deployed = std::nullopt,
       .symmetric = std::nullopt,
       .source = both,
       .confidence = "low"},
      {.name = "stale ratio reads as missing",
       .payload = with_freshness(P({{left, 0.5}, {right, 0.5}}), {right}),
       .ratios = {0.5, std::nullopt, std::nullopt},
       .deployed_by_engine = {true, std::nullopt, std::nullopt},
       .deployed = true,
       .symmetric = std::nullopt,
       .source = left,
       .confidence = "low"},
      {.name = "centre index is never read",
       .payload = P({{centre, 1.0}}),
       .ratios = Reals(3),
       .deployed_by_engine = Flags(3),
       .deployed = std::nullopt,
       .symmetric = std::nullopt,
       .source = std::nullopt,
       .confidence = "low"},
      {.name = "boolean is no ratio",
       .payload = P({{left, true}, {right, false}}),
       .ratios = Reals(3),
       .deployed_by_engine = Flags(3),
       .deployed = std::nullopt,
       .symmetric = std::nullopt,
       .source = std::nullopt,
       .confidence = "low"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample s = normalized(row.payload);
    EXPECT_EQ(*s.reverser_deploy_ratio, row.ratios);
    // Two fields hold the same list, and readers of either must see the same ratios.
    EXPECT_EQ(*s.reverser_ratio_by_engine, row.ratios);
    EXPECT_EQ(*s.reverser_deployed_by_engine, row.deployed_by_engine);
    EXPECT_EQ(s.reverser_deployed, row.deployed);
    EXPECT_EQ(s.any_reverser_deployed, row.deployed);
    EXPECT_EQ(s.reversers_symmetric, row.symmetric);
    EXPECT_EQ(s.reverser_source, row.source);
    EXPECT_EQ(s.reverser_confidence, row.confidence);
    // The capability record repeats the confidence of this packet and not a fixed one.
    EXPECT_EQ(s.aircraft_capabilities.to_json().at("reversers")["confidence"], row.confidence);
  }
}

TEST(FelisTu154Reversers, ModesAndLeversAreDiagnosticsOnly) {
  // Modes must be whole, so 3.0 gives 3 and 2.5 gives null. The middle engine has mode 3 too, but
  // its place stays null as it does for the ratios.
  const TelemetrySample s = normalized(P({{"sim/flightmodel/engine/ENGN_propmode[0]", 3.0},
                                          {"sim/flightmodel/engine/ENGN_propmode[1]", 3},
                                          {"sim/flightmodel/engine/ENGN_propmode[2]", 2.5},
                                          {"sim/custom/controlls/revers_L", 0.75},
                                          {"sim/custom/controlls/revers_R", "x"}}));
  const Json& d = *s.engine_diagnostics;
  EXPECT_EQ(d["reverser_mode"].dump(), "[3,null,null]");
  // Mode 3 is what confirms. An unreadable mode gives null and not false.
  EXPECT_EQ(d["reverser_mode_confirmed"].dump(), "[true,null,null]");
  EXPECT_EQ(d["reverser_lever"].dump(), "[0.75,null,null]");
  // Neither a confirmed mode nor a lever at 0.75 can stand in for a deploy ratio.
  EXPECT_EQ(s.reverser_deployed, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Flaps and spoilers

Json flaps(std::optional<double> lever, std::optional<double> inner_left, std::optional<double> inner_right,
           std::optional<double> middle_left, std::optional<double> middle_right) {
  // Builds a payload from the lever and four surfaces, in degrees. The surfaces come as inner
  // left, inner right, middle left and middle right, and an unset argument leaves its dataref out,
  // which the normaliser must tell apart from a surface at 0.
  Json payload = Json::object();
  const auto put = [&payload](const char* name, std::optional<double> value) {
    if (value) payload[name] = *value;
  };
  put("sim/custom/controll/flaps_lever", lever);
  put("sim/flightmodel/controls/wing1l_fla1def", inner_left);
  put("sim/flightmodel/controls/wing1r_fla1def", inner_right);
  put("sim/flightmodel/controls/wing2l_fla2def", middle_left);
  put("sim/flightmodel/controls/wing2r_fla2def", middle_right);
  return payload;
}

TEST(FelisTu154Flaps, DetentConfirmation) {
  struct Row {
    const char* name;
    Json payload;
    std::optional<std::int64_t> detent, index;
    // Both are unset when a surface is missing. With all four known, asymmetry takes precedence:
    // the uneven inner pair gives transition false.
    std::optional<bool> asymmetry, transition;
  };
  // A detent counts when lever, inner and middle surfaces all fit it, and the middle pair has its
  // own angles: 13 goes with 15, and 40 with 45. The lever may be off by 0.75 degrees, that value
  // included, so 15.75 passes and 15.76 does not. The index is the place in 0, 15, 28, 36, 45, so
  // 15 is 1 and 45 is 4. Even surfaces without a confirmed detent read as a transition, also when
  // it is the lever that is missing.
  const std::vector<Row> rows = {
      {"detent 15 within tolerance", flaps(15.0, 15.2, 14.9, 13.3, 12.8), 15, 1, false, false},
      {"lever exactly 0.75 off counts", flaps(15.75, 15.0, 15.0, 13.0, 13.0), 15, 1, false, false},
      {"lever 0.76 off does not", flaps(15.76, 15.0, 15.0, 13.0, 13.0), std::nullopt, std::nullopt, false, true},
      {"lever moved ahead of the surfaces", flaps(28.0, 15.0, 15.0, 13.0, 13.0), std::nullopt, std::nullopt, false,
       true},
      {"inner asymmetry", flaps(28.0, 28.0, 29.0, 25.0, 25.0), std::nullopt, std::nullopt, true, false},
      {"one middle surface missing", flaps(36.0, 36.0, 36.0, 32.0, std::nullopt), std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"lever missing, surfaces up", flaps(std::nullopt, 0.0, 0.0, 0.0, 0.0), std::nullopt, std::nullopt, false, true},
      {"flaps up", flaps(0.0, 0.0, 0.0, 0.0, 0.0), 0, 0, false, false},
      {"full", flaps(45.0, 45.0, 45.0, 40.0, 40.0), 45, 4, false, false},
      {"middle section off its detent", flaps(36.0, 36.0, 36.0, 36.0, 36.0), std::nullopt, std::nullopt, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample s = normalized(row.payload);
    EXPECT_EQ(s.flap_detent_deg, row.detent);
    EXPECT_EQ(s.flap_index, row.index);
    EXPECT_EQ(s.flap_asymmetry, row.asymmetry);
    EXPECT_EQ(s.flap_transition, row.transition);
    // Status, confidence, ratio and the reported limitation all hang on the confirmed detent. One
    // flag for the four checks shows that they cannot disagree.
    const bool confirmed = row.detent.has_value();
    EXPECT_EQ(s.flap_status, confirmed ? "supported" : "degraded");
    EXPECT_EQ(s.flap_confidence, confirmed ? "high" : "low");
    // The ratio comes from the detent and not from the measured angle: 15 / 45 is a third, even
    // with a surface at 15.2.
    EXPECT_EQ(s.flap_ratio, confirmed ? std::optional<double>(static_cast<double>(*row.detent) / 45.0) : std::nullopt);
    EXPECT_EQ(s.aircraft_capabilities.to_json().at("flaps")["limitation_reason"],
              confirmed ? Json(nullptr) : Json("transition_asymmetry_or_incomplete_surfaces"));
  }
}

TEST(FelisTu154Flaps, LeverSourceHandleAndSlats) {
  Json payload = flaps(15.0, 15.0, 15.0, 13.0, 13.0);
  // A separate control ratio beside the lever. It is stored as 0.3 and must not replace the lever
  // as the source of the flap position.
  payload["sim/cockpit2/controls/flap_ratio"] = 0.3;
  payload["sim/flightmodel2/controls/slat1_deploy_ratio"] = 0.5;
  TelemetrySample s = normalized(payload);
  EXPECT_EQ(s.flap_source, "sim/custom/controll/flaps_lever");
  EXPECT_EQ(s.flap_lever_target_deg, 15.0);
  EXPECT_EQ(s.flap_control_ratio, 0.3);
  EXPECT_EQ(s.slat_ratio, 0.5);
  EXPECT_EQ(*s.flap_inner_deg, (Reals{15.0, 15.0}));
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("slats")["status"], "supported");

  // Both ratios now lie outside 0 to 1 and are dropped one by one. The detent does not depend on
  // them, so it stays at 15.
  payload["sim/cockpit2/controls/flap_ratio"] = 1.2;
  payload["sim/flightmodel2/controls/slat1_deploy_ratio"] = -0.1;
  s = normalized(payload);
  EXPECT_EQ(s.flap_control_ratio, std::nullopt);
  EXPECT_EQ(s.slat_ratio, std::nullopt);
  EXPECT_EQ(s.flap_detent_deg, 15);

  // Without a fresh lever the detent cannot be confirmed. The surfaces are still known and even,
  // so the state becomes a transition and not unknown.
  s = normalized(with_freshness(payload, {"sim/custom/controll/flaps_lever"}));
  EXPECT_EQ(s.flap_source, std::nullopt);
  EXPECT_EQ(s.flap_transition, true);
}

Json spoilers(std::optional<double> inner_left, std::optional<double> inner_right, std::optional<double> middle_left,
              std::optional<double> middle_right) {
  // The same scheme as flaps(): inner left, inner right, middle left and middle right, in degrees,
  // with unset arguments left out of the payload.
  Json payload = Json::object();
  const auto put = [&payload](const char* name, std::optional<double> value) {
    if (value) payload[name] = *value;
  };
  put("sim/flightmodel/controls/wing1l_spo1def", inner_left);
  put("sim/flightmodel/controls/wing1r_spo1def", inner_right);
  put("sim/flightmodel/controls/wing2l_spo2def", middle_left);
  put("sim/flightmodel/controls/wing2r_spo2def", middle_right);
  return payload;
}

TEST(FelisTu154Spoilers, DeploymentAsymmetryAndGroundSpoilers) {
  struct Row {
    const char* name;
    Json payload;
    std::optional<bool> on_ground;
    // ground is false when nothing is deployed, true when something is deployed on the ground, and
    // unset in the remaining cases, among them a deployment in the air.
    std::optional<bool> deployed, asymmetry, ground;
  };
  // The size of the angle counts and not its sign, so -3 is deployed while 0.5 is not. One surface
  // is enough for true, but false needs all four: three at 0.2 leave the answer open. A pair is
  // uneven when its sides are more than 2 degrees apart, so 10 and 12.5 are and 10 and 12 are not.
  const std::vector<Row> rows = {
      {"all stowed on ground", spoilers(0.0, 0.0, 0.0, 0.0), true, false, false, false},
      {"all stowed airborne", spoilers(0.0, 0.0, 0.0, 0.0), false, false, false, false},
      {"one known at -3 airborne", spoilers(-3.0, std::nullopt, std::nullopt, std::nullopt), false, true, std::nullopt,
       std::nullopt},
      {"one known at -3 on ground", spoilers(-3.0, std::nullopt, std::nullopt, std::nullopt), true, true, std::nullopt,
       true},
      {"inner asymmetry above 2 degrees", spoilers(10.0, 12.5, 10.0, 10.0), true, true, true, true},
      {"exactly 2 degrees apart is symmetric", spoilers(10.0, 12.0, 10.0, 10.0), std::nullopt, true, false,
       std::nullopt},
      {"three known at 0.2", spoilers(0.2, 0.2, 0.2, std::nullopt), true, std::nullopt, std::nullopt, std::nullopt},
      {"0.5 is not deployed", spoilers(0.5, 0.5, 0.5, 0.5), std::nullopt, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The ground state does not come from the payload but from the sample, where the adapter has
    // put it before.
    const TelemetrySample s = normalized(row.payload, 100.0, row.on_ground);
    EXPECT_EQ(s.spoilers_deployed, row.deployed);
    EXPECT_EQ(s.spoiler_asymmetry, row.asymmetry);
    EXPECT_EQ(s.ground_spoilers_deployed, row.ground);
    EXPECT_EQ(s.speedbrake_armed_status, "unsupported");
    EXPECT_EQ(s.spoilers_armed, std::nullopt);
  }
}

TEST(FelisTu154Spoilers, RollSpoilersTakeNoPartAndSurfacesAreReported) {
  Json payload = spoilers(0.0, 0.0, 0.0, 0.0);
  // These names differ from the middle surfaces in one digit, spo1 against spo2 on the same wing
  // part. At 20 degrees they would turn "deployed" to true if they were mixed up.
  payload["sim/flightmodel/controls/wing2l_spo1def"] = 20.0;
  payload["sim/flightmodel/controls/wing2r_spo1def"] = 20.0;
  payload["sim/custom/controlls/spoilers_lever"] = 1.7;  // no range check, no scaling
  const TelemetrySample s = normalized(payload);
  EXPECT_EQ(s.spoilers_deployed, false);
  EXPECT_EQ(*s.spoiler_roll_deg, (Reals{20.0, 20.0}));
  EXPECT_EQ(*s.spoiler_inner_deg, (Reals{0.0, 0.0}));
  EXPECT_EQ(s.speedbrake_handle_ratio, 1.7);
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("spoilers")["status"], "supported");
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("speedbrake")["status"], "supported");

  // Three of the four surfaces are known. That is not enough for "supported", whatever can be said
  // about deployment.
  const TelemetrySample partial = normalized(spoilers(2.0, std::nullopt, 0.0, 0.0));
  EXPECT_EQ(partial.aircraft_capabilities.to_json().at("spoilers")["status"], "degraded");
}

// ---------------------------------------------------------------------------------------
// Radio altitude

const std::string kRv5 = "sim/custom/misc/rv5_alt_left";
// The simulator's own height is in feet, so it goes to the sample without the conversion that the
// metres above need.
const std::string kGenericRa = "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot";
const std::string kGenericRaActuator = "sim/cockpit2/gauges/actuators/radio_altimeter_height_ft_pilot";

// A reading that passes every test, from which each case takes one thing away. The height is a
// Json value so that a case can pass in something other than a number. The test button is left
// out, since an unknown button refuses nothing.
Json healthy_rv5(Json metres) {
  return P({{kRv5, std::move(metres)},
            {"sim/custom/gauges/alt/radioalt_flag_left", 0},
            {"sim/custom/switchers/ovhd/rv5_1_on", 1},
            {"sim/custom/failures/rv1_fail", 0},
            {"sim/custom/elec/bus27_volt_left", 27.5},
            {"sim/custom/elec/bus115_1_volt", 115.0}});
}

TEST(FelisTu154RadioAltitude, AcceptanceRefusalAndFallback) {
  struct Row {
    const char* name;
    // Applied to a healthy payload, so a row states just what differs from it.
    std::function<void(Json&)> change;
    std::optional<bool> on_ground;
    std::optional<double> feet;
    // The limitation tells why the first source was refused. It stays set when the fallback
    // supplies a height, so a height and a limitation can stand side by side.
    std::optional<std::string> source, limitation;
    std::string status, confidence;
  };
  // A null value means that the dataref is removed from the payload, and is not written as null.
  // The key and value are moved into the closure because the rows run long after this call has
  // returned.
  const auto set = [](std::string key, Json value) {
    return [key = std::move(key), value = std::move(value)](Json& p) {
      if (value.is_null()) {
        p.erase(key);
      } else {
        p[key] = value;
      }
    };
  };
  // Runs two changes in the order given, for rows that need the first source refused and a
  // fallback present.
  const auto both = [](std::function<void(Json&)> a, std::function<void(Json&)> b) {
    return [a = std::move(a), b = std::move(b)](Json& p) {
      a(p);
      b(p);
    };
  };
  const std::optional<std::string> rv5 = kRv5;
  // Heights from 0 to 800 m are accepted, 800 included. The buses must be above 13 and 110 volts,
  // so exactly 13.0 or 110.0 counts as unpowered. What is unknown is judged by its kind: a missing
  // switch reads as unpowered and a missing failure entry as a possible failure, but a missing
  // test button is no objection. A zero height is refused in the air and accepted while the ground
  // state is unknown. A fallback height leaves the status at "degraded" with medium confidence.
  const std::vector<Row> rows = {
      {.name = "healthy",
       .change = [](Json&) {},
       .on_ground = std::nullopt,
       .feet = 100.0 * felis_tu154::M_TO_FT,
       .source = rv5,
       .limitation = std::nullopt,
       .status = "supported",
       .confidence = "high"},
      {.name = "800 m is in range",
       .change = set(kRv5, 800.0),
       .on_ground = std::nullopt,
       .feet = 800.0 * felis_tu154::M_TO_FT,
       .source = rv5,
       .limitation = std::nullopt,
       .status = "supported",
       .confidence = "high"},
      {.name = "800.5 m is out of range",
       .change = set(kRv5, 800.5),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_out_of_range",
       .status = "degraded",
       .confidence = "none"},
      {.name = "negative height",
       .change = set(kRv5, -0.1),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_out_of_range",
       .status = "degraded",
       .confidence = "none"},
      {.name = "missing",
       .change = set(kRv5, nullptr),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_missing_or_stale",
       .status = "degraded",
       .confidence = "none"},
      {.name = "boolean height",
       .change = set(kRv5, true),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_missing_or_stale",
       .status = "degraded",
       .confidence = "none"},
      {.name = "27 V bus at 13.0",
       .change = set("sim/custom/elec/bus27_volt_left", 13.0),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_unpowered",
       .status = "degraded",
       .confidence = "none"},
      {.name = "115 V bus at 110.0",
       .change = set("sim/custom/elec/bus115_1_volt", 110.0),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_unpowered",
       .status = "degraded",
       .confidence = "none"},
      {.name = "buses just above their limits",
       .change = both(set("sim/custom/elec/bus27_volt_left", 13.1), set("sim/custom/elec/bus115_1_volt", 110.1)),
       .on_ground = std::nullopt,
       .feet = 100.0 * felis_tu154::M_TO_FT,
       .source = rv5,
       .limitation = std::nullopt,
       .status = "supported",
       .confidence = "high"},
      {.name = "power switch unset",
       .change = set("sim/custom/switchers/ovhd/rv5_1_on", nullptr),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_unpowered",
       .status = "degraded",
       .confidence = "none"},
      {.name = "failure unset",
       .change = set("sim/custom/failures/rv1_fail", nullptr),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_failure_active_or_unknown",
       .status = "degraded",
       .confidence = "none"},
      {.name = "flag shown",
       .change = set("sim/custom/gauges/alt/radioalt_flag_left", 1),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_flag_displayed_startup_or_invalid",
       .status = "degraded",
       .confidence = "none"},
      {.name = "test pressed",
       .change = set("sim/custom/gauges/alt/radioalt_button_left", 1),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_test_active",
       .status = "degraded",
       .confidence = "none"},
      {.name = "test unset refuses nothing",
       .change = set("sim/custom/gauges/alt/radioalt_button_left", nullptr),
       .on_ground = std::nullopt,
       .feet = 100.0 * felis_tu154::M_TO_FT,
       .source = rv5,
       .limitation = std::nullopt,
       .status = "supported",
       .confidence = "high"},
      {.name = "zero with ground unknown",
       .change = set(kRv5, 0.0),
       .on_ground = std::nullopt,
       .feet = 0.0,
       .source = rv5,
       .limitation = std::nullopt,
       .status = "supported",
       .confidence = "high"},
      {.name = "zero airborne, generic zero discarded too",
       .change = both(set(kRv5, 0.0), set(kGenericRa, 0.0)),
       .on_ground = false,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_constant_zero_airborne",
       .status = "degraded",
       .confidence = "none"},
      {.name = "unpowered with generic fallback",
       .change = both(set("sim/custom/switchers/ovhd/rv5_1_on", 0), set(kGenericRa, 1200.0)),
       .on_ground = std::nullopt,
       .feet = 1200.0,
       .source = kGenericRa,
       .limitation = "rv5_unpowered",
       .status = "degraded",
       .confidence = "medium"},
      {.name = "generic actuator when the indicator is missing",
       .change = both(set(kRv5, nullptr), set(kGenericRaActuator, 55.0)),
       .on_ground = std::nullopt,
       .feet = 55.0,
       .source = kGenericRaActuator,
       .limitation = "rv5_missing_or_stale",
       .status = "degraded",
       .confidence = "medium"},
      {.name = "negative generic height discarded",
       .change = both(set(kRv5, nullptr), set(kGenericRa, -3.0)),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_missing_or_stale",
       .status = "degraded",
       .confidence = "none"},
      {.name = "NaN height",
       .change = set(kRv5, kNaN),
       .on_ground = std::nullopt,
       .feet = std::nullopt,
       .source = std::nullopt,
       .limitation = "rv5_missing_or_stale",
       .status = "degraded",
       .confidence = "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, because the change alters it in place.
    Json payload = healthy_rv5(100.0);
    row.change(payload);
    const TelemetrySample s = normalized(payload, 100.0, row.on_ground);
    if (row.feet) {
      ASSERT_TRUE(s.radio_alt_ft);
      // The height is the product of metres and a factor, so a few units in the last place are
      // allowed.
      EXPECT_DOUBLE_EQ(*s.radio_alt_ft, *row.feet);
    } else {
      EXPECT_EQ(s.radio_alt_ft, std::nullopt);
    }
    EXPECT_EQ(s.radio_altitude_source, row.source);
    EXPECT_EQ(s.radio_altitude_status, row.status);
    EXPECT_EQ(s.radio_altitude_confidence, row.confidence);
    EXPECT_EQ(s.radio_altitude_limitation, row.limitation);
    const Json record = s.aircraft_capabilities.to_json().at("radio_altitude");
    EXPECT_EQ(record["status"], row.status);
    // The capability record must give the same reason as the sample, and a JSON null where the
    // sample has none.
    EXPECT_EQ(record["limitation_reason"], row.limitation ? Json(*row.limitation) : Json(nullptr));
  }
}

TEST(FelisTu154RadioAltitude, JumpTestAgainstTheLastAcceptedReading) {
  // Turns feet into the metres of the payload, so the steps can be read in the unit the jump test
  // uses.
  const auto feet = [](double ft) { return healthy_rv5(ft / felis_tu154::M_TO_FT); };
  struct Step {
    double ts;
    Json payload;
    std::string status;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  // The same jump to 700 ft, now with a second height to fall back on.
  Json with_generic = feet(700.0);
  with_generic[kGenericRa] = 650.0;
  // A change of 600 ft is too much for 0.2 s but not for 0.5 s. Where time runs backwards 500 ft
  // is allowed: 100 to 599 is 499 and passes, then 599 to 1100 is 501 and does not. A refused
  // height is not remembered, or 150 ft would be measured against 700 and not 100. The same holds
  // for the height with the NaN time stamp, which is accepted but leaves 100 ft at 0.0 as the
  // reference.
  const std::vector<Row> rows = {
      {"700 ft 0.2 s after 100 ft is refused", {{0.0, feet(100.0), "supported"}, {0.2, feet(700.0), "degraded"}}},
      {"700 ft 0.5 s after 100 ft is accepted", {{0.0, feet(100.0), "supported"}, {0.5, feet(700.0), "supported"}}},
      {"anything after 2.5 s is accepted", {{0.0, feet(100.0), "supported"}, {2.6, feet(2500.0), "supported"}}},
      {"an earlier time stamp uses the 500 ft floor",
       {{10.0, feet(100.0), "supported"}, {5.0, feet(599.0), "supported"}, {4.0, feet(1100.0), "degraded"}}},
      {"a refusal keeps the old reference",
       {{0.0, feet(100.0), "supported"}, {0.2, feet(700.0), "degraded"}, {0.3, feet(150.0), "supported"}}},
      {"a non-finite time stamp skips the test and stores none",
       {{0.0, feet(100.0), "supported"}, {kNaN, feet(700.0), "supported"}, {0.1, feet(100.0), "supported"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One normaliser for all steps of a row, as each step is judged by what the ones before it
    // left.
    FelisTu154TelemetryNormalizer normalizer;
    for (const Step& step : row.steps) {
      TelemetrySample s("xplane", step.ts);
      normalizer.normalize(s, step.payload);
      EXPECT_EQ(s.radio_altitude_status, step.status) << "at ts " << step.ts;
      // Power, flag and range are in order in each step, so the jump has to be the reason for the
      // refusal.
      if (step.status == "degraded") {
        EXPECT_EQ(s.radio_altitude_limitation, "rv5_impossible_jump");
      }
    }
  }
  FelisTu154TelemetryNormalizer normalizer;
  TelemetrySample a("xplane", 0.0);
  normalizer.normalize(a, feet(100.0));
  TelemetrySample b("xplane", 0.2);
  normalizer.normalize(b, with_generic);
  // The fallback is stored as it came, in feet. The limitation still names the jump, which tells a
  // reader why the first source is not in use.
  EXPECT_EQ(b.radio_alt_ft, 650.0);
  EXPECT_EQ(b.radio_altitude_confidence, "medium");
  EXPECT_EQ(b.radio_altitude_limitation, "rv5_impossible_jump");
}

TEST(FelisTu154RadioAltitude, GeometricAglSourceFollowsTheAdapterValue) {
  FelisTu154TelemetryNormalizer normalizer;
  TelemetrySample s("xplane", 1.0);
  // This height is set by the caller, and the normaliser adds just the name of its source. The
  // payload is empty to show that the name is not taken from there.
  s.alt_agl_ft = 42.0;
  normalizer.normalize(s, Json::object());
  EXPECT_EQ(s.geometric_agl_source, "sim/flightmodel/position/y_agl");
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("geometric_agl")["status"], "supported");
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("geometric_agl")["source"], "sim/flightmodel/position/y_agl");
  // The same sample goes through again, with the source from the first pass still in it. The
  // second pass must clear that name, or it would vouch for a height that is gone.
  s.alt_agl_ft.reset();
  normalizer.normalize(s, Json::object());
  EXPECT_EQ(s.geometric_agl_source, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Lights, signs, ABSU, transponder

TEST(FelisTu154Lights, LandingAndTaxiModes) {
  struct Row {
    Json left, right, cutoff;
    // Both are unset as soon as one side is missing or has an unknown mode, even if the other side
    // is clearly on.
    std::optional<bool> taxi, landing;
  };
  // Mode 1 is landing, -1 is taxi and 0 is off; one side in a mode is enough to turn that light
  // on, so -1 with 1 gives both. Mode 2 is none of these and leaves both unset. A cutoff of 1
  // overrides the modes, so even the unknown 2 then gives a definite off, while a cutoff of 0
  // changes nothing.
  const std::vector<Row> rows = {
      {1, 0, nullptr, false, true},
      {-1, 1, nullptr, true, true},
      {0, 0, nullptr, false, false},
      {2, 0, nullptr, std::nullopt, std::nullopt},
      {nullptr, 1, nullptr, std::nullopt, std::nullopt},
      {1, 1, 1, false, false},
      {2, 0, 1, false, false},
      {1.0, -1.0, 0, true, true},
  };
  for (const Row& row : rows) {
    Json payload = Json::object();
    // A null stands for a missing dataref here, so it is not written at all.
    if (!row.left.is_null()) payload["sim/custom/lights/landing_mode_set_L"] = row.left;
    if (!row.right.is_null()) payload["sim/custom/lights/landing_mode_set_R"] = row.right;
    if (!row.cutoff.is_null()) payload["sim/custom/lights/landing_light_off"] = row.cutoff;
    SCOPED_TRACE(payload.dump());
    const TelemetrySample s = normalized(payload);
    EXPECT_EQ(s.taxi_lights_on, row.taxi);
    EXPECT_EQ(s.landing_lights_on, row.landing);
  }
}

TEST(FelisTu154Lights, SwitchesSignsAndEvidence) {
  // strobe_set drives the beacon field and not strobe_on, which stays unset. The switch and the
  // beacon output are both 0, so they agree. One wing light out of two is lit, which is enough for
  // true because the other is known.
  const TelemetrySample s = normalized(P({{"sim/custom/lights/nav_lights_set", 1},
                                          {"sim/custom/lights/strobe_set", 0},
                                          {"sim/cockpit2/switches/beacon_on", 0},
                                          {"sim/custom/lights/wing_light_left_set", 0},
                                          {"sim/custom/lights/wing_light_right_set", 1},
                                          {"sim/custom/lights/tail_light_set", 1},
                                          {"sim/custom/lights/landing_mode_set_L", 1},
                                          {"sim/custom/lights/landing_mode_set_R", 0},
                                          {"sim/custom/switchers/ovhd/sign_belts", 1},
                                          {"sim/custom/switchers/ovhd/sign_nosmoke", 0},
                                          {"sim/custom/switchers/ovhd/sign_exit", "1"}}));
  EXPECT_EQ(s.nav_lights_on, true);
  EXPECT_EQ(s.beacon_on, false);
  EXPECT_EQ(s.strobe_on, std::nullopt);
  EXPECT_EQ(s.wing_inspection_lights_on, true);
  EXPECT_EQ(s.logo_tail_light_on, true);
  EXPECT_EQ(s.seatbelt_on, true);
  EXPECT_EQ(s.no_smoking_on, false);
  EXPECT_EQ(s.exit_sign_on, true);
  // The nav output is absent, so it does not agree with the set switch.
  EXPECT_EQ(
      s.light_evidence->dump(),
      R"({"beacon_semantics":"sim/custom/lights/strobe_set_is_red_beacon","white_strobe":"unsupported",)"
      R"("landing_modes_raw":[1,0],"master_cutoff":null,"control_output_agreement":{"nav":false,"beacon":true}})");
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("lights")["status"], "supported");  // set, not true, counts
  EXPECT_EQ(s.aircraft_capabilities.to_json().at("cabin_signs")["status"], "supported");

  // One wing light is on and the other unknown. This leaves the pair unset, unlike the reversers,
  // where one deployed side settles the matter.
  const TelemetrySample wings = normalized(P({{"sim/custom/lights/wing_light_left_set", 1}}));
  EXPECT_EQ(wings.wing_inspection_lights_on, std::nullopt);
  // Agreement is null when the switch itself was not read, and false when it was read as on but
  // the output is missing.
  EXPECT_EQ((*wings.light_evidence)["control_output_agreement"].dump(), R"({"nav":null,"beacon":null})");
  EXPECT_EQ(wings.aircraft_capabilities.to_json().at("lights")["status"], "degraded");
}

TEST(FelisTu154Absu, ModesAndReceivers) {
  struct Row {
    const char* name;
    Json payload;
    // gs_mode and loc_mode need the receiver flag as well as the sub-mode. Without the flag they
    // are unset, whatever the sub-mode says.
    std::optional<bool> available, stabilisation, approach, loc_valid, loc_mode, gs_valid, gs_mode;
  };
  const std::string roll_ch = "sim/custom/switchers/console/absu_roll_ch_on";
  const std::string pitch_ch = "sim/custom/switchers/console/absu_pitch_ch_on";
  const std::string roll_main = "sim/custom/absu/roll_main_mode";
  const std::string pitch_main = "sim/custom/absu/pitch_main_mode";
  const std::string roll_sub = "sim/custom/absu/roll_sub_mode";
  const std::string pitch_sub = "sim/custom/absu/pitch_sub_mode";
  const std::string cs_flag = "sim/custom/radio/nav1_cs_flag";
  const std::string gs_flag = "sim/custom/radio/nav1_gs_flag";
  const auto none = std::nullopt;
  // available is unset with none of the four basics (two channel switches, two main modes), false
  // with some, and true in the row that has all of them. Stabilisation needs both main modes known
  // and one axis in mode 2 with its own channel on; so roll in mode 2 without its switch gives
  // false. Approach needs both sub-modes, and 10 in one of them arms it. The receiver flags are
  // reversed: 0 is valid, 1 is not. Localizer is roll sub-mode 6, glideslope pitch sub-mode 5.
  const std::vector<Row> rows = {
      {.name = "nothing readable",
       .payload = Json::object(),
       .available = none,
       .stabilisation = none,
       .approach = none,
       .loc_valid = none,
       .loc_mode = none,
       .gs_valid = none,
       .gs_mode = none},
      {.name = "roll stabilisation without the channel switch",
       .payload = P({{roll_main, 2}, {pitch_main, 0}}),
       .available = false,
       .stabilisation = false,
       .approach = none,
       .loc_valid = none,
       .loc_mode = none,
       .gs_valid = none,
       .gs_mode = none},
      {.name = "pitch stabilisation with its channel",
       .payload = P({{pitch_ch, 1}, {pitch_main, 2}, {roll_main, 0}}),
       .available = false,
       .stabilisation = true,
       .approach = none,
       .loc_valid = none,
       .loc_mode = none,
       .gs_valid = none,
       .gs_mode = none},
      {.name = "all four basics",
       .payload = P({{roll_ch, 1}, {pitch_ch, 1}, {roll_main, 2}, {pitch_main, 2}}),
       .available = true,
       .stabilisation = true,
       .approach = none,
       .loc_valid = none,
       .loc_mode = none,
       .gs_valid = none,
       .gs_mode = none},
      {.name = "roll main mode unknown",
       .payload = P({{pitch_ch, 1}, {pitch_main, 2}}),
       .available = false,
       .stabilisation = none,
       .approach = none,
       .loc_valid = none,
       .loc_mode = none,
       .gs_valid = none,
       .gs_mode = none},
      {.name = "approach with one sub-mode unknown",
       .payload = P({{roll_sub, 10}}),
       .available = none,
       .stabilisation = none,
       .approach = none,
       .loc_valid = none,
       .loc_mode = none,
       .gs_valid = none,
       .gs_mode = none},
      {.name = "approach armed",
       .payload = P({{roll_sub, 0}, {pitch_sub, 10}}),
       .available = none,
       .stabilisation = none,
       .approach = true,
       .loc_valid = none,
       .loc_mode = none,
       .gs_valid = none,
       .gs_mode = none},
      {.name = "localizer flag raised",
       .payload = P({{roll_sub, 6}, {pitch_sub, 0}, {cs_flag, 1}}),
       .available = none,
       .stabilisation = none,
       .approach = false,
       .loc_valid = false,
       .loc_mode = false,
       .gs_valid = none,
       .gs_mode = none},
      {.name = "localizer and glideslope captured",
       .payload = P({{roll_sub, 6}, {pitch_sub, 5}, {cs_flag, 0}, {gs_flag, 0}}),
       .available = none,
       .stabilisation = none,
       .approach = false,
       .loc_valid = true,
       .loc_mode = true,
       .gs_valid = true,
       .gs_mode = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample s = normalized(row.payload);
    EXPECT_EQ(s.autopilot_available, row.available);
    EXPECT_EQ(s.absu_stabilization_active, row.stabilisation);
    // The general autopilot field follows stabilisation and not availability. The row with just
    // the pitch axis shows it: engaged although not available.
    EXPECT_EQ(s.autopilot_engaged, row.stabilisation);
    EXPECT_EQ(s.absu_approach_armed, row.approach);
    EXPECT_EQ(s.localizer_receiver_valid, row.loc_valid);
    EXPECT_EQ(s.localizer_mode_active, row.loc_mode);
    EXPECT_EQ(s.glideslope_receiver_valid, row.gs_valid);
    EXPECT_EQ(s.glideslope_mode_active, row.gs_mode);
    // Comparing with true makes an unset value count as not available.
    EXPECT_EQ(s.aircraft_capabilities.to_json().at("absu")["status"], row.available == true ? "supported" : "degraded");
    EXPECT_EQ(s.aircraft_capabilities.to_json().at("loc_gs")["status"],
              row.loc_valid && row.gs_valid ? "supported" : "degraded");
  }
}

TEST(FelisTu154Absu, Diagnostics) {
  // 2.0 is whole and is written as 2. The deviation keeps its sign and gets no range test, the
  // unreadable text becomes null, and so do the entries that are missing from the payload.
  const TelemetrySample s = normalized(P({{"sim/custom/absu/roll_main_mode", 2.0},
                                          {"sim/custom/switchers/console/absu_nav_on", 1},
                                          {"sim/custom/switchers/ovhd/sau_stu_on", 0},
                                          {"sim/custom/absu/course_out", -0.5},
                                          {"sim/custom/absu/gs_out", "x"}}));
  EXPECT_EQ(s.absu_diagnostics->dump(),
            R"({"roll_main_mode":2,"pitch_main_mode":null,"roll_sub_mode":null,"pitch_sub_mode":null,)"
            R"("nav_switch":true,"landing_switch":null,"needles_switch":null,"sau_stu_power":false,)"
            R"("course_deviation":-0.5,"glideslope_deviation":null,)"
            R"("diagnostics_only_no_stable_approach_penalty":true})");
}

TEST(FelisTu154Transponder, ModeSwitchAndPower) {
  const std::string mode = "sim/custom/switchers/ovhd/transponder_mode";
  const std::string bus = "sim/custom/elec/bus27_volt_left";
  struct Row {
    const char* name;
    Json payload;
    // Both are set as soon as the mode switch is known, even without a bus voltage.
    std::optional<bool> powered, operational;
    std::string confidence;
  };
  // The bus must be above 13 volts, so exactly 13.0 is dead. Mode 1 on a live bus is powered but
  // not operational, and 2 is both. With the bus unknown the answer is false and not unset, and
  // the confidence "none" is what marks it as weak.
  const std::vector<Row> rows = {
      {"standby on a live bus", P({{mode, 1}, {bus, 27.5}}), true, false, "high"},
      {"on with the bus at exactly 13 V", P({{mode, 2}, {bus, 13.0}}), false, false, "high"},
      {"on with the bus unknown", P({{mode, 2}}), false, false, "none"},
      {"on a live bus", P({{mode, 2}, {bus, 27.5}}), true, true, "high"},
      {"off", P({{mode, 0}, {bus, 27.5}}), false, false, "high"},
      {"switch unknown", P({{bus, 27.5}}), std::nullopt, std::nullopt, "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample s = normalized(row.payload);
    EXPECT_EQ(s.transponder_powered, row.powered);
    EXPECT_EQ(s.transponder_operational, row.operational);
    EXPECT_EQ(s.transponder_confidence, row.confidence);
    // The raw switch position is not translated into a mode name, so this stays unset with the
    // switch known as well.
    EXPECT_EQ(s.transponder_mode, std::nullopt);
    const bool known = row.powered.has_value();
    // The source names the switch and not the bus, so a known voltage alone gives no source.
    EXPECT_EQ(s.transponder_source, known ? std::optional<std::string>(mode) : std::nullopt);
    EXPECT_EQ(s.aircraft_capabilities.to_json().at("transponder")["status"], known ? "supported" : "degraded");
    EXPECT_EQ(s.aircraft_capabilities.to_json().at("transponder")["confidence"], row.confidence);
  }
  // The code is read by itself and needs neither the mode switch nor power.
  EXPECT_EQ(normalized(P({{"sim/cockpit/radios/transponder_code", 7700}})).transponder_code, 7700);
}

// ---------------------------------------------------------------------------------------
// Weight, fuel, anti-ice

Json tanks(const std::vector<Json>& values) {
  Json payload = Json::object();
  // The position in the list is the tank's index, so a null leaves a gap and does not move the
  // later tanks forward.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].is_null()) payload["sim/flightmodel/weight/m_fuel[" + std::to_string(i) + "]"] = values[i];
  }
  return payload;
}

TEST(FelisTu154Weight, FuelTanksAndTotal) {
  struct Row {
    const char* name;
    Json payload;
    Reals per_tank;
    std::optional<double> total;
  };
  // The total needs six tanks, none of them negative: 100 + 200 + 0 + 0 + 50 + 50 = 400. One
  // missing tank leaves no total, since a partial sum would look like a lower fuel load. A
  // negative tank stays visible in the list. 1e308 + 1e308 exceeds the largest double, and the
  // infinite sum is dropped while its parts are kept.
  const std::vector<Row> rows = {
      {"six tanks", tanks({100.0, 200.0, 0.0, 0.0, 50.0, 50.0}), {100.0, 200.0, 0.0, 0.0, 50.0, 50.0}, 400.0},
      {"tank 3 absent",
       tanks({100.0, 200.0, 0.0, nullptr, 50.0, 50.0}),
       {100.0, 200.0, 0.0, std::nullopt, 50.0, 50.0},
       std::nullopt},
      {"negative tank kept but blocks the total",
       tanks({1.0, 1.0, 1.0, 1.0, 1.0, -1.0}),
       {1.0, 1.0, 1.0, 1.0, 1.0, -1.0},
       std::nullopt},
      {"overflowing sum is no total",
       tanks({1e308, 1e308, 0.0, 0.0, 0.0, 0.0}),
       {1e308, 1e308, 0.0, 0.0, 0.0, 0.0},
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample s = normalized(row.payload);
    EXPECT_EQ(*s.fuel_tank_kg, row.per_tank);
    EXPECT_EQ(s.total_fuel_kg, row.total);
    // The status follows the total and not the list, so five good tanks still read as degraded.
    EXPECT_EQ(s.aircraft_capabilities.to_json().at("fuel")["status"], row.total ? "supported" : "degraded");
  }
}

TEST(FelisTu154Weight, GrossWeightPayloadAndCg) {
  const std::string gross = "sim/flightmodel/weight/m_total";
  struct Row {
    const char* name;
    Json payload;
    std::optional<double> gross_kg, payload_kg;
    // Belongs to the gross weight alone. Neither a good nor a negative payload weight changes it.
    std::string status;
    Json source;
  };
  // Zero is accepted as a weight and -10 is not. A payload weight is not used to work out a gross
  // weight, so the last row stays degraded.
  const std::vector<Row> rows = {
      {"zero is a weight", P({{gross, 0.0}}), 0.0, std::nullopt, "supported", gross},
      {"absent", Json::object(), std::nullopt, std::nullopt, "degraded", nullptr},
      {"negative is dropped but its source named", P({{gross, -10.0}}), std::nullopt, std::nullopt, "degraded", gross},
      {"negative payload leaves the status alone", P({{gross, 80000.0}, {"sim/flightmodel/weight/m_fixed", -5.0}}),
       80000.0, std::nullopt, "supported", gross},
      {"payload", P({{"sim/flightmodel/weight/m_fixed", 12000.0}}), std::nullopt, 12000.0, "degraded", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TelemetrySample s = normalized(row.payload);
    EXPECT_EQ(s.gross_weight_kg, row.gross_kg);
    EXPECT_EQ(s.payload_weight_kg, row.payload_kg);
    EXPECT_EQ(s.gross_weight_status, row.status);
    // The diagnostics name the dataref that gave a number, even one that was then dropped as
    // negative.
    EXPECT_EQ((*s.engine_diagnostics)["gross_weight_source"], row.source);
    const Json record = s.aircraft_capabilities.to_json().at("gross_weight");
    EXPECT_EQ(record["status"], row.status);
    // The capability record is stricter than the diagnostics and names the source just when the
    // weight was accepted.
    EXPECT_EQ(record["source"], row.gross_kg ? Json(gross) : Json(nullptr));
  }
  // An offset may lie on either side of its reference, so a negative value is kept, unlike a
  // weight.
  EXPECT_EQ(normalized(P({{"sim/flightmodel/misc/cgz_ref_to_default", -0.35}})).cg_offset_m, -0.35);
}

TEST(FelisTu154AntiIce, SwitchesAndDiagnostics) {
  struct Row {
    Json pitot1, pitot2, pitot3;
    // Unset when one of the three switches is missing, even when the other two are off.
    std::optional<bool> probe_heat;
  };
  // A switch counts as on at 1 and at 2, and all three must be on. So 1, 2, 1 is true and 1, 0, 1
  // is false. The last two rows show that a gap leaves the answer open whether the known ones are
  // on or off.
  const std::vector<Row> rows = {
      {1, 2, 1, true}, {1, 0, 1, false}, {1, nullptr, 1, std::nullopt}, {0, nullptr, 0, std::nullopt}};
  for (const Row& row : rows) {
    // The second engine's switch is left out on purpose, so the list must show a gap in the middle
    // and not close up.
    Json payload = P({{"sim/custom/switchers/eng/antiice_eng_1", 1},
                      {"sim/custom/switchers/eng/antiice_eng_3", 1},
                      {"sim/custom/switchers/eng/antiice_wing", 0},
                      {"sim/custom/switchers/ovhd/window_heat_2", 2},
                      {"sim/custom/antiice/eng_heat_open_1", 1},
                      {"sim/custom/antiice/ice_detected", 0}});
    if (!row.pitot1.is_null()) payload["sim/custom/switchers/ovhd/pitot_heat_1"] = row.pitot1;
    if (!row.pitot2.is_null()) payload["sim/custom/switchers/ovhd/pitot_heat_2"] = row.pitot2;
    if (!row.pitot3.is_null()) payload["sim/custom/switchers/ovhd/pitot_heat_3"] = row.pitot3;
    SCOPED_TRACE(payload.dump());
    const TelemetrySample s = normalized(payload);
    EXPECT_EQ(s.probe_heat_on, row.probe_heat);
    EXPECT_EQ(*s.engine_anti_ice_by_engine, (Flags{true, std::nullopt, true}));
    EXPECT_EQ(s.wing_anti_ice_on, false);
    const Json& d = *s.anti_ice_diagnostics;
    EXPECT_EQ(d["engine_switches"].dump(), "[true,null,true]");
    // Modes are kept as numbers, so that 2 can still be told from 1; the flags derived from them
    // lose that difference.
    EXPECT_EQ(d["window_heat_modes"].dump(), "[null,2,null]");
    EXPECT_EQ(d["pitot_heat_modes"][0], row.pitot1);
    std::vector<std::string> keys;
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    // Names and order of the record are the same in each row, whether or not a pitot switch is
    // missing.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"slat_switch", "engine_switches", "wing_switch", "window_heat_modes",
                                        "pitot_heat_modes", "ice_detected", "ice_detector_ok", "wing_heating",
                                        "slat_heating", "engine_valves_open", "diagnostics_only_no_sop_penalty"}));
    EXPECT_EQ(d["engine_valves_open"].dump(), "[true,null,null]");
    EXPECT_EQ(d["ice_detected"], false);
  }
}

// ---------------------------------------------------------------------------------------
// Capabilities and bad input

TEST(FelisTu154Capabilities, FieldsTheAdapterWroteAndRepeatability) {
  FelisTu154TelemetryNormalizer normalizer;
  TelemetrySample s("xplane", 1.0);
  // A known false is a reading, so it must count as coverage just as true does.
  s.wow = false;
  Json payload = full_engines();
  // The second engine loses its running state and is no longer observed. The third is set to 0 on
  // the next line, which is a known state, so it still counts: two observed out of three.
  payload.erase("sim/flightmodel2/engines/engine_is_burning_fuel[1]");
  payload["sim/flightmodel2/engines/engine_is_burning_fuel[2]"] = 0;
  normalizer.normalize(s, payload);
  const Json first = s.aircraft_capabilities.to_json();
  EXPECT_EQ(first.at("gear_wow")["status"], "supported");
  EXPECT_EQ(first.at("gear_wow")["confidence"], "high");
  EXPECT_EQ(first.at("engines")["observed_count"], 2);
  EXPECT_EQ(first.at("engines")["expected_count"], 3);
  // The sample now holds the results of the first pass. The same payload must give the same report
  // again, so nothing may build up in the sample or in the normaliser.
  normalizer.normalize(s, payload);
  EXPECT_EQ(s.aircraft_capabilities.to_json(), first);
}

TEST(FelisTu154BadInput, WrongKindsEverywhereGiveUnsetAndNeverNonFiniteJson) {
  // Every dataref a step reads, taken from a fully populated payload, replaced by bad values.
  Json reference = full_engines();
  // Each part adds its datarefs to one large payload. What matters here is the names, since the
  // values are overwritten below.
  for (const auto& part : {healthy_rv5(100.0), flaps(15.0, 15.0, 15.0, 13.0, 13.0), spoilers(1.0, 1.0, 1.0, 1.0),
                           tanks({1.0, 1.0, 1.0, 1.0, 1.0, 1.0})}) {
    for (const auto& [key, value] : part.items()) reference[key] = value;
  }
  // "1e999" is well-formed text for a number too large for a double, so it must be caught after
  // reading as well as NaN and infinity given directly. true is in the list because it is a flag
  // but no number.
  for (const Json& bad : {Json(kNaN), Json(kInf), Json(-kInf), Json("nan"), Json("1e999"), Json(true),
                          Json::array({1.0}), Json{{"v", 1.0}}, Json("")}) {
    SCOPED_TRACE(bad.dump());
    Json payload = reference;
    // The loop changes the values and leaves the names, so each lookup finds its dataref and has
    // to deal with what is in it.
    for (auto& [key, value] : payload.items()) value = bad;
    payload["_field_freshness"] = bad;  // not a mapping: every value counts as fresh
    payload["aircraft_identity_generation"] = bad;
    payload["_aircraft_identity"] = bad;
    const TelemetrySample s = normalized(payload);
    // Looks through the whole sample, so a non-finite number would be found in a nested record
    // too. The checks below then pick single fields from different steps.
    EXPECT_TRUE(all_finite(s.to_dict()));
    EXPECT_EQ(*s.engine_n1_pct, Reals(3));
    EXPECT_EQ(s.radio_alt_ft, std::nullopt);
    EXPECT_EQ(s.flap_inner_deg->at(0), std::nullopt);
    EXPECT_EQ(s.total_fuel_kg, std::nullopt);
    EXPECT_EQ(s.flap_status, "degraded");
  }
}

// The coverage tracker reads what the normaliser wrote.
FelisTu154CoverageInputs coverage_inputs(const Json& payload, const TelemetrySample& sample) {
  // The inputs keep the addresses of payload and sample and no copies, so both must outlive the
  // returned value.
  FelisTu154CoverageInputs in;
  in.payload = &payload;
  in.sample = &sample;
  in.effective_profile = std::string("felis_tu154");
  in.observed_epoch = 1767225600.0;  // 2026-01-01T00:00:00Z
  return in;
}

TEST(FelisTu154Coverage, FedByTheNormaliser) {
  FelisTu154TelemetryNormalizer normalizer;
  TelemetrySample sample("xplane", 1.0);
  // The first height comes without switch, bus or flag readings and is refused. The simulator's 30
  // ft is then used, and the tracker has to report that fallback. The 10 m would have been about
  // 33 ft, so the two cannot be confused.
  const Json payload = Json{{"sim/custom/misc/rv5_alt_left", 10.0},
                            {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", 30.0},
                            {"aircraft_identity_generation", 1}};
  // Must run before the tracker, which reads the sample that is filled here along with the raw
  // payload.
  normalizer.normalize(sample, payload);
  FelisTu154SensorCoverageTracker tracker;
  const Json snapshot = tracker.record_packet(coverage_inputs(payload, sample));
  EXPECT_EQ(snapshot["values"]["radio_altitude_ft"], 30.0);
  EXPECT_EQ(snapshot["values"]["radio_altitude_status"], "degraded");
  // Follows from the two values above: a height is there, but it did not come from the first
  // source.
  EXPECT_EQ(snapshot["coverage_tracker"]["fallback_activation"]["radio_altitude"], true);
  EXPECT_EQ(snapshot["unsupported"].dump(), R"(["speedbrake_armed"])");
  // The profile name and twenty feature records, as in the full capability text of the first test.
  EXPECT_EQ(snapshot["capabilities"].size(), 21u);
  // A packet without engine data gives a count of 0 and not a missing one.
  EXPECT_EQ(snapshot["engine_model"]["observed_count"], 0);
}

}  // namespace
}  // namespace flyvane_v2::adapters
