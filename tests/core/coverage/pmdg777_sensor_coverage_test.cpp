/*
 * These tests check sensor coverage for the PMDG 777 from the static table up to the history of
 * changes. They pin the definition table and its manifest rows, then variant detection, then the
 * steps that turn one packet value into a normalised, range-checked reading. The last part feeds
 * recorded packets to the tracker, which builds a summary for each packet and keeps a trimmed list
 * of transitions. Evaluation time is fixed or driven by a clock the test supplies, so ages and
 * cutoffs come out as exact numbers.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"

namespace flyvane_v2::core {
namespace pmdg777_test {
namespace {

namespace p777 = pmdg777_sensor_coverage;
using test::compact_text;
using test::parse_json;

// Evaluation time in epoch seconds. Observation times are written as offsets from it, so an epoch
// of kP777Now - 2.5 must give an age of 2500 ms.
constexpr double kP777Now = 1800000000.0;

// Finds a row by scanning the table for an exact name, and throws on an unknown one so that a
// misspelled or renamed sensor fails the test at once. The result refers into the table, so the
// table must outlive the call that returned it.
const Pmdg777SensorDefinition& p777_definition(std::string_view name) {
  for (const Pmdg777SensorDefinition& d : pmdg777_sensor_definitions()) {
    if (d.name == name) return d;
  }
  throw std::runtime_error("no definition " + std::string(name));
}

TEST(Pmdg777Definitions, TheTableAndItsManifestRows) {
  const auto& definitions = pmdg777_sensor_definitions();
  ASSERT_EQ(definitions.size(), 82U);
  std::vector<std::pair<std::string, int>> groups;
  std::map<std::string, int> required;
  int sourced = 0;
  for (const Pmdg777SensorDefinition& d : definitions) {
    // A new entry starts whenever the group differs from the previous row's. A group split over
    // two places in the table would therefore give two entries, so the comparison below pins both
    // the group order and that each group's rows are adjacent.
    if (groups.empty() || groups.back().first != d.group) groups.emplace_back(d.group, 0);
    ++groups.back().second;
    ++required[d.required];
    // The bool adds 1 for a row with at least one candidate or a sample attribute. With 39 such
    // rows, the other 43 of the 82 have neither source.
    sourced += !d.candidates.empty() || d.sample_attr.has_value();
  }
  EXPECT_EQ(sourced, 39);
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, int>>{{"Flight State", 7}, {"Gear/Flaps", 11},
                                                               {"Spoilers/Brakes", 8}, {"Engines", 12},
                                                               {"Reversers", 6}, {"Lights", 13},
                                                               {"Signs/Transponder", 5}, {"Anti-Ice", 5},
                                                               {"Automation", 11}, {"Optional Systems", 4}}));
  // The map sorts its keys, so table order does not matter here. The counts must add up to the
  // whole table: 3 + 17 + 58 + 4 = 82.
  EXPECT_EQ(required, (std::map<std::string, int>{{"critical", 3}, {"sop", 17}, {"analysis", 58}, {"optional", 4}}));

  const Json manifest = pmdg777_sensor_manifest();
  ASSERT_EQ(manifest.size(), 82U);
  EXPECT_EQ(manifest[0]["canonical_name"], "on_ground");
  EXPECT_EQ(manifest[81]["canonical_name"], "cargo_doors");
  // Comparing the rows as text pins the order of the keys as well as their values, so moving a
  // field in the manifest fails here too.
  EXPECT_EQ(compact_text(manifest[4]),
            compact_text(parse_json(R"({"canonical_name": "radio_altitude",
      "operational_meaning": "Radio height; missing is never synthesized as zero.", "group": "Flight State",
      "required": "critical", "variant_scope": "common", "source_candidates": ["RADIO HEIGHT", "radio_alt_ft"],
      "selected_source_precedence": ["RADIO HEIGHT", "radio_alt_ft"], "exact_sources": [], "normalizer": "number",
      "valid_range": {"min": 0, "max": 10000}, "valid_values": [], "freshness_class": "fast",
      "freshness_threshold_ms": 2500, "fallback_policy": "verified_generic_simconnect", "confidence": "medium",
      "consumers": ["phase", "stable approach", "touchdown", "diagnostics"], "evidence": "repository_connector",
      "test_status": "covered_by_manifest_tests", "real_validation_status": "pending_controlled_pmdg777_flight",
      "notes": ""})")));
  const Json& wow = manifest[1];
  EXPECT_TRUE(wow["valid_range"].is_null());
  EXPECT_EQ(wow["normalizer"], "scalar");
  EXPECT_EQ(wow["freshness_threshold_ms"], 7500);
  EXPECT_EQ(wow["confidence"], "unknown");
  EXPECT_EQ(wow["evidence"], "no_connector_source");
  std::map<std::string, std::string> confidence;
  // Indexing the map below with a name the manifest lacks creates an empty entry, which then fails
  // its comparison, so a renamed sensor cannot pass unnoticed.
  for (const Json& row : manifest) confidence[row["canonical_name"]] = row["confidence"];
  EXPECT_EQ(confidence["flap_left_angle"], "high");
  EXPECT_EQ(confidence["seatbelt_mode"], "high");
  EXPECT_EQ(confidence["engine_1_n1"], "medium");
  EXPECT_EQ(confidence["all_gear_down"], "unknown");
  EXPECT_EQ(p777_definition("transponder_mode").diagnostic_key, "transponder_ta_ra");
  EXPECT_EQ(p777_definition("passenger_doors").support_when_missing, "unknown");
}

// When a packet names both types the 300ER wins: a 777-300ER title with an atc_type of 777-200
// still gives b77w. Key spelling matters, since "title" and "TITLE" are read but the same text
// under "Title" gives unknown. A 777F and a null packet also give unknown and must not throw.
TEST(Pmdg777Identity, TheVariantTests777300erBefore777200) {
  struct Row {
    const char* packet;
    const char* variant;
  } rows[] = {
      {R"({"title": "PMDG 777-300ER Air France"})", "b77w"}, {R"({"ATC MODEL": "B77W"})", "b77w"},
      {R"({"atc_model": "777-200LR"})", "b772"},             {R"({"title": "Boeing 777-300ER", "atc_type": "777-200"})", "b77w"},
      {R"({"title": "PMDG 777F"})", "unknown"},              {R"({"Title": "777-300ER"})", "unknown"},
      {R"({"title": "Boeing 777", "TITLE": "300ER"})", "b77w"}, {"null", "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    EXPECT_EQ(detect_pmdg777_variant(parse_json(row.packet)), row.variant);
  }
}

// Checks each kind against accepted and refused input. Kind "percent" divides by 100 here, so 150
// becomes 1.5, while "percent_ratio" leaves 0.5 and 1.0 alone and turns 50 into 0.5. The generic
// normaliser tested in profile_sensor_coverage_test.cpp differs: its "percent" leaves 85 as 85.0.
// Transponder text is trimmed and matched without regard to case, while a number between two known
// positions, such as 25, is refused and not rounded to the nearest.
TEST(Pmdg777Reading, EveryKindAndSelectorDecoder) {
  struct Row {
    // JSON text, so the quotes inside the raw string separate the text "1" from the number 1.
    const char* value;
    const char* kind;
    const char* expected;  // the normalised value, or the reason when it fails
    bool ok;
  } rows[] = {
      {"true", "bool", "true", true},          {"1.0", "bool", "true", true},
      {R"("1")", "bool", "true", true},        {"0", "bool", "false", true},
      {"2", "bool", "invalid_bool", false},    {R"("true")", "bool", "invalid_bool", false},
      {"-1", "positive_bool", "invalid_number", false}, {"0", "positive_bool", "false", true},
      {"0.5", "positive_bool", "true", true},  {"3.0", "int", "3", true},
      {R"("3")", "int", "3", true},            {"3.5", "int", "invalid_integer", false},
      {"50", "percent", "0.5", true},          {"150", "percent", "1.5", true},
      {"0.5", "percent_ratio", "0.5", true},   {"1.0", "percent_ratio", "1.0", true},
      {"50", "percent_ratio", "0.5", true},    {"2", "seatbelt_mode", R"("ON")", true},
      {"true", "seatbelt_mode", R"("AUTO")", true}, {"1.5", "seatbelt_mode", "invalid_selector", false},
      {"3", "seatbelt_mode", "invalid_selector", false}, {"1", "seatbelt_on", "true", true},
      {"50", "switch_29_mode", R"("AUTO")", true}, {"1", "switch_29_mode", "invalid_selector", false},
      {R"("  standby ")", "xpdr_mode", R"("STBY")", true}, {R"("XpNdR")", "xpdr_mode", R"("XPDR")", true},
      {"40", "xpdr_mode", R"("TA/RA")", true}, {R"("20")", "xpdr_mode", R"("XPDR")", true},
      {R"("auto")", "xpdr_mode", "invalid_selector", false}, {"25", "xpdr_mode", "invalid_selector", false},
      {"NaN", "number", "invalid_number", false}, {"NaN", "scalar", "invalid_type", false},
      {R"("A")", "scalar", R"("A")", true},    {"null", "number", "missing", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.value) + " as " + row.kind);
    const p777::Normalized normalized = p777::normalize(parse_json(row.value), row.kind);
    EXPECT_EQ(normalized.ok, row.ok);
    if (row.ok) {
      EXPECT_EQ(normalized.value, parse_json(row.expected));
    } else {
      EXPECT_EQ(normalized.reason, row.expected);
    }
  }

  const Pmdg777SensorDefinition& radio = p777_definition("radio_altitude");
  // Both bounds are inclusive: 0 and 10000 pass, while a step of 0.1 beyond either end fails.
  EXPECT_TRUE(p777::valid_range(0, radio).ok);
  EXPECT_TRUE(p777::valid_range(10000, radio).ok);
  EXPECT_EQ(p777::valid_range(-0.1, radio).reason, "out_of_range");
  EXPECT_EQ(p777::valid_range(10000.1, radio).reason, "out_of_range");
  const Pmdg777SensorDefinition& seatbelt = p777_definition("seatbelt_mode");
  EXPECT_TRUE(p777::valid_range("AUTO", seatbelt).ok);
  // Allowed values are compared exactly. The trailing space is enough to refuse "OFF ", because
  // trimming is not part of this check.
  EXPECT_EQ(p777::valid_range("OFF ", seatbelt).reason, "invalid_value");

  EXPECT_EQ(p777::connector_version(parse_json(R"({"connector_identity": {"connector_version": " 2.4 "}})")), "2.4");
  EXPECT_EQ(p777::connector_version(parse_json(R"({"connector_identity": {"connector_version": ""}})")), std::nullopt);
  EXPECT_EQ(p777::connector_version(parse_json(R"({"connector_identity": "x"})")), std::nullopt);
  Json long_version = Json::object();
  long_version["connector_identity"] = Json{{"connector_version", std::string(100, 'v')}};
  // The version is cut to 64 characters, so a connector sending 100 of them cannot make the stored
  // text grow.
  EXPECT_EQ(p777::connector_version(long_version)->size(), 64U);
}

// Reads one sensor with the profile gate open and no sample or epochs unless the test gives them.
// Callers may pass a temporary payload and go on using the reading after it is gone, so a reading
// must own what it holds.
SensorReading p777_read(std::string_view name, const Json& payload, bool allowed = true,
                        const TelemetrySample* sample = nullptr, const Json* epochs = nullptr) {
  return pmdg777_reading(p777_definition(name), {.payload = &payload,
                                                 .sample = sample,
                                                 .allowed = allowed,
                                                 .epoch = kP777Now,
                                                 .source_observed_epochs = epochs});
}

TEST(Pmdg777Reading, SelectionGateAggregateConflictAndStaleness) {
  const Json switches_on = parse_json(R"({"LTS_LandingLights_Sw_ON[0]": 0, "LTS_LandingLights_Sw_ON[1]": 1,
      "LTS_LandingLights_Sw_ON[2]": 0, "LTS_LandingLights_Sw_ON[3]": 0})");
  // The four switches are combined with a logical or, so one switch on is enough. The source is
  // then the name of the derived value and not of the switch that was on.
  SensorReading lights = p777_read("landing_lights_on", switches_on);
  EXPECT_EQ(lights.value, true);
  EXPECT_EQ(lights.selected_source, "derived.pmdg777_landing_lights");
  EXPECT_EQ(lights.selected_source_kind, "derived");
  EXPECT_EQ(lights.confidence, "high");

  Json three = switches_on;
  // Three of the four switches are left. The set must be complete: although switch 1 is on and the
  // generic light is on too, no value is given, and the partial exact set blocks the fallback.
  three.erase("LTS_LandingLights_Sw_ON[3]");
  three["LIGHT LANDING"] = 1;
  lights = p777_read("landing_lights_on", three);
  EXPECT_FALSE(lights.selected_source.has_value());
  EXPECT_TRUE(lights.value.is_null());
  EXPECT_EQ(lights.reason, "required_exact_components_missing");

  // With no exact switch in the packet at all, the generic variable may be used, and the reading
  // says that a fallback was taken.
  lights = p777_read("landing_lights_on", parse_json(R"({"LIGHT LANDING": 1})"));
  EXPECT_EQ(lights.selected_source_kind, "generic");
  EXPECT_TRUE(lights.fallback_used);
  EXPECT_EQ(lights.fallback_reason, "verified_generic_simconnect");

  // The switches say on and the generic variable says off. The exact result is kept and stays
  // valid, and the disagreement shows only in the support and the reason.
  Json disagree = switches_on;
  disagree["LIGHT LANDING"] = 0;
  lights = p777_read("landing_lights_on", disagree);
  EXPECT_EQ(lights.support, "conflicted");
  EXPECT_EQ(lights.reason, "exact_generic_conflict_exact_precedence");
  EXPECT_EQ(lights.value, true);
  EXPECT_TRUE(lights.is_valid);

  // Closed gate: a usable exact candidate is reported, never selected.
  const Json flaps = parse_json(R"({"l:pmdg777_flaps_handle_index": 5})");
  SensorReading gated = p777_read("flap_handle_index", flaps, false);
  EXPECT_EQ(gated.support, "unavailable");
  EXPECT_EQ(gated.reason, "profile_mismatch_pmdg777_sources_gated");
  EXPECT_EQ(gated.adapter_profile, "unknown");
  EXPECT_FALSE(gated.is_valid);
  EXPECT_EQ(gated.raw_candidates[0].rejection_reason, "lower_precedence");
  EXPECT_EQ(p777_read("flap_handle_index", flaps).selected_source_kind, "pmdg777");  // found caselessly

  // A key that is present but null is told apart from an absent key by the present flag, although
  // both end as "missing".
  const SensorReading present_null = p777_read("radio_altitude", parse_json(R"({"RADIO HEIGHT": null})"));
  EXPECT_TRUE(present_null.raw_candidates[0].present);
  EXPECT_EQ(present_null.raw_candidates[0].value_type, "NoneType");
  EXPECT_EQ(present_null.raw_candidates[0].rejection_reason, "missing");
  EXPECT_EQ(present_null.reason, "source_missing");

  // The sample holds gear positions as ratios.
  TelemetrySample sample("msfs", kP777Now);
  sample.gear_position_nose = 0.5;
  SensorReading gear = p777_read("nose_gear_position", Json::object(), true, &sample);
  EXPECT_EQ(gear.value, 0.5);
  EXPECT_EQ(gear.selected_source, "sample.gear_position_nose");
  // The out-of-range sample number still appears as the value while no source is selected. A
  // non-null value alone therefore does not show that a reading has a source.
  sample.gear_position_nose = 1.5;
  gear = p777_read("nose_gear_position", Json::object(), true, &sample);
  EXPECT_EQ(gear.value, 1.5);
  EXPECT_FALSE(gear.selected_source.has_value());
  EXPECT_EQ(gear.reason, "source_missing");

  const Json radio = parse_json(R"({"RADIO HEIGHT": 1200})");
  Json epochs = Json::object();
  // Exactly at the fast limit of 2500 ms the value still counts as fresh; staleness begins beyond
  // it.
  epochs["RADIO HEIGHT"] = kP777Now - 2.5;
  EXPECT_EQ(p777_read("radio_altitude", radio, true, nullptr, &epochs).age_ms, 2500);
  EXPECT_FALSE(p777_read("radio_altitude", radio, true, nullptr, &epochs).is_stale);
  // A double near 1.8e9 resolves about 2.4e-7 s, so this difference comes back as roughly
  // 2500.9999 ms. The age has to be rounded to give 2501; cutting off the fraction would give 2500
  // and hide the staleness.
  epochs["RADIO HEIGHT"] = kP777Now - 2.501;
  const SensorReading stale = p777_read("radio_altitude", radio, true, nullptr, &epochs);
  EXPECT_TRUE(stale.is_stale);
  EXPECT_EQ(stale.age_ms, 2501);
  EXPECT_TRUE(stale.value.is_null());
  EXPECT_EQ(stale.reason, "selected_source_stale");
  // A stale value is withdrawn, but its candidate stays marked as selected so that diagnostics can
  // still name the source.
  EXPECT_TRUE(stale.raw_candidates[0].selected);
  // An observation time 5 s ahead of the evaluation gives age 0 and not a negative age.
  epochs["RADIO HEIGHT"] = kP777Now + 5.0;
  EXPECT_EQ(p777_read("radio_altitude", radio, true, nullptr, &epochs).age_ms, 0);

  const SensorReading none = p777_read("wow_nose", Json::object());
  EXPECT_EQ(none.support, "unsupported");
  EXPECT_EQ(none.reason, "no_verified_pmdg777_source");
  EXPECT_TRUE(none.raw_candidates.empty());
  EXPECT_FALSE(none.age_ms.has_value());
}

// Stores the address of the packet, so the packet must stay alive until record_packet has
// returned.
CoveragePacketArguments p777_arguments(const Json& packet, std::string configured = "pmdg777") {
  CoveragePacketArguments arguments;
  arguments.payload = &packet;
  arguments.configured_profile = std::move(configured);
  return arguments;
}

TEST(Pmdg777Tracker, RecordedPacketsFillItAndAnotherProfileEmptiesIt) {
  const std::vector<Json> packets = test::recorded_coverage_packets("pmdg777");
  ASSERT_EQ(packets.size(), 3U);
  double now = kP777Now;
  // The clock captures now by reference, so the test moves time forward by changing that variable
  // while the tracker keeps its state.
  Pmdg777SensorCoverageTracker tracker({}, [&now] { return now; });
  EXPECT_EQ(tracker.summary(), Json::object());
  // Padding and capitals in the configured profile must not stop it from matching "pmdg777".
  const Json first = tracker.record_packet(p777_arguments(packets[0], "  PMDG777 "));
  EXPECT_EQ(first["schema"], "flyvane_v2.pmdg777_sensor_coverage.v1");
  EXPECT_EQ(first["variant"], "b77w");
  EXPECT_EQ(first["adapter_profile"], "pmdg777");
  EXPECT_EQ(first["manifest"].size(), 82U);
  EXPECT_EQ(first["coverage_summary"]["analysis_total"], 62);  // the optional rows count as analysis
  Json transitions = tracker.transitions();
  // The first packet has nothing to compare with, so each of the 82 rows gives one
  // first-observation event, in table order.
  ASSERT_EQ(transitions.size(), 82U);
  EXPECT_EQ(transitions[0]["sensor"], "on_ground");
  EXPECT_EQ(transitions[0]["event"], "sensor_first_observation");
  EXPECT_EQ(transitions[81]["sensor"], "cargo_doors");

  now += 1.0;
  (void)tracker.record_packet(p777_arguments(packets[0]));
  EXPECT_EQ(tracker.transitions().size(), 82U);  // nothing material changed
  // A repeated packet adds no event but still replaces the summary, as its new timestamp shows.
  EXPECT_NE(tracker.summary()["generated_at_utc"], first["generated_at_utc"]);
  now += 1.0;
  (void)tracker.record_packet(p777_arguments(packets[1]));
  transitions = tracker.transitions();
  EXPECT_GT(transitions.size(), 82U);
  EXPECT_EQ(transitions.back()["event"], "sensor_material_transition");

  // A packet for another profile returns an empty object and also clears the summary and the
  // transitions, so no 777 state is left behind for the next aircraft.
  CoveragePacketArguments other = p777_arguments(packets[1], "pmdg737");
  other.effective_profile = "default";
  EXPECT_EQ(tracker.record_packet(other), Json::object());
  EXPECT_EQ(tracker.summary(), Json::object());
  EXPECT_EQ(tracker.transitions(), Json::array());
}

TEST(Pmdg777Tracker, TheHistoryIsCutPerGroupInTotalAndByBytes) {
  // Limits that are too small are raised and not refused: 0 s becomes 1 s, 0 events becomes 1, and
  // 100 bytes becomes 4096.
  const Pmdg777SensorCoverageTracker floors({.retention_sec = 0, .max_events = 0, .max_bytes = 100});
  EXPECT_EQ(floors.retention_sec(), 1.0);
  EXPECT_EQ(floors.max_events(), 1);
  EXPECT_EQ(floors.max_bytes(), 4096);

  const Json packet = test::recorded_coverage_packets("pmdg777")[0];
  Pmdg777SensorCoverageTracker per_group({.max_events_per_group = 2}, [] { return kP777Now; });
  (void)per_group.record_packet(p777_arguments(packet));
  std::map<std::string, int> groups;
  for (const Json& event : per_group.transitions()) ++groups[event["group"]];
  EXPECT_EQ(groups.size(), 10U);
  for (const auto& [group, count] : groups) EXPECT_EQ(count, 2) << group;
  // Flight State has 7 rows and keeps its last 2, so the oldest event left is that of the group's
  // sixth row.
  EXPECT_EQ(per_group.transitions()[0]["sensor"], "agl_altitude");  // the group's two newest stay

  Pmdg777SensorCoverageTracker bytes({.max_bytes = 4096}, [] { return kP777Now; });
  (void)bytes.record_packet(p777_arguments(packet));
  const Json kept = bytes.transitions();
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(bytes.bytes(), 4096);
  // The tracker's byte count must equal the sum over the events still kept. Dropping an event
  // without subtracting its size would make the two drift apart.
  std::int64_t sum = 0;
  for (const Json& event : kept) sum += profile_coverage_event_size(event);
  EXPECT_EQ(sum, bytes.bytes());
  EXPECT_EQ(kept.back()["sensor"], "cargo_doors");  // the newest stay

  double now = kP777Now;
  Pmdg777SensorCoverageTracker aged({.retention_sec = 10}, [&now] { return now; });
  (void)aged.record_packet(p777_arguments(packet));
  now += 10.0;  // exactly at the cutoff: kept
  (void)aged.record_packet(p777_arguments(packet));
  EXPECT_EQ(aged.transitions().size(), 82U);
  // The events are now 10.5 s old and past the 10 s limit. The repeated packet changes nothing and
  // adds no event, so the history ends up empty.
  now += 0.5;
  (void)aged.record_packet(p777_arguments(packet));
  EXPECT_EQ(aged.transitions(), Json::array());
}

}  // namespace
}  // namespace pmdg777_test
}  // namespace flyvane_v2::core
