/*
 * Pins the Fenix sensor table, its manifest document and the readings built from one packet. The
 * table supplies a definition for each sensor, and the tests feed a definition or a whole packet
 * (payload, sample, diagnostics, profiles) through range check, source choice and grading, then
 * compare the reading, the counters and the snapshot document. Many expectations are compact JSON
 * text, so key order and number kind count as well as values. The last test carries held candidate
 * values from packet to packet, so there the order of the packets is part of what is tested.
 */
#include "flyvane_v2/core/coverage/fenix_sensor_readings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

namespace fenix = fenix_sensor_coverage;
using test::compact_text;
using test::keys_of;
using test::parse_json;

// Hands out a reference to the table's own row, so the table must outlive the call; a test that
// wants a variant copies the row first. A misspelt name throws, which fails the test at once
// instead of checking some other sensor.
const FenixSensorDefinition& definition(std::string_view name) {
  for (const FenixSensorDefinition& row : fenix_sensor_definitions()) {
    if (row.name == name) return row;
  }
  throw std::out_of_range(std::string(name));
}

// The reference points into the caller's manifest, so pass a named document and keep it alive, not
// the temporary that fenix_sensor_manifest() would give inside the call.
const Json& manifest_entry(const Json& manifest, std::string_view name) {
  for (const Json& entry : manifest) {
    if (entry["canonical_name"] == name) return entry;
  }
  throw std::out_of_range(std::string(name));
}

// ---- the table and the manifest ----

TEST(FenixSensorTable, HoldsTheSeventyThreeSensorsInTableOrderAndGroups) {
  const Json manifest = fenix_sensor_manifest();
  // Must be fatal: the checks below form iterators three from the front and two from the back,
  // which would be invalid on a shorter list.
  ASSERT_EQ(manifest.size(), 73U);
  std::vector<std::string> names;
  for (const Json& entry : manifest) names.push_back(entry["canonical_name"].get<std::string>());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"latitude", "longitude", "pressure_altitude"}));
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"gs_deviation", "touchdown_rate"}));
  // Group sizes in the order the groups first appear.
  std::vector<std::pair<std::string, int>> groups;
  // Counts runs, not totals per name: a new pair starts whenever the group differs from the entry
  // before. A sensor placed outside its group's block would therefore split that group into two
  // pairs and fail the comparison, even with the totals unchanged. The expected runs add up to the
  // table size: 23 + 14 + 8 + 4 + 10 + 3 + 10 + 1 = 73.
  for (const Json& entry : manifest) {
    const std::string group = entry["group"].get<std::string>();
    if (groups.empty() || groups.back().first != group) groups.emplace_back(group, 0);
    groups.back().second += 1;
  }
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, int>>{{"Flight State", 23},
                                                             {"Aircraft Configuration", 14},
                                                             {"Engines", 8},
                                                             {"Anti-Ice", 4},
                                                             {"Lights", 10},
                                                             {"Cabin/SOP", 3},
                                                             {"Automation/Navigation", 10},
                                                             {"Landing/Touchdown", 1}}));
  for (const Json& entry : manifest) {
    EXPECT_EQ(entry["test_status"], "covered_by_manifest_tests");
    EXPECT_EQ(entry["real_flight_validation_status"], "pending_controlled_fenix_flight");
  }
}

TEST(FenixSensorTable, ManifestEntriesArePinned) {
  const Json manifest = fenix_sensor_manifest();
  // An open upper bound is written as max null inside the range object, whereas a sensor with no
  // range at all, such as the strobe below, has valid_range itself null. The two are different
  // documents and must stay so.
  EXPECT_EQ(compact_text(manifest_entry(manifest, "fuel_quantity")),
            R"({"canonical_name":"fuel_quantity","group":"Flight State","operational_meaning":"Total fuel quantity.",)"
            R"("required":"analysis","source_candidates":["total_fuel_kg","FUEL TOTAL QUANTITY WEIGHT"],)"
            R"("selected_source_precedence":["total_fuel_kg","FUEL TOTAL QUANTITY WEIGHT"],"normalization":"number",)"
            R"("valid_range":{"min":0,"max":null},"freshness_class":"medium","freshness_threshold_ms":7500,)"
            R"("fallback_policy":"none","consumers":["fuel analysis","diagnostics"],)"
            R"("test_status":"covered_by_manifest_tests","real_flight_validation_status":"pending_controlled_fenix_flight",)"
            R"("notes":""})");
  EXPECT_EQ(compact_text(manifest_entry(manifest, "strobe")),
            R"({"canonical_name":"strobe","group":"Lights","operational_meaning":"Strobe effective bool; AUTO remains )"
            R"(safe/unknown unless effective state is known.","required":"sop",)"
            R"("source_candidates":["S_OH_EXT_LT_STROBE","L:FENIX_OVHD_EXTLT_STROBE"],)"
            R"("selected_source_precedence":["S_OH_EXT_LT_STROBE","L:FENIX_OVHD_EXTLT_STROBE"],"normalization":"bool",)"
            R"("valid_range":null,"freshness_class":"medium","freshness_threshold_ms":7500,"fallback_policy":"none",)"
            R"("consumers":["SOP","diagnostics"],"test_status":"covered_by_manifest_tests",)"
            R"("real_flight_validation_status":"pending_controlled_fenix_flight",)"
            R"("notes":"Fenix selector OFF/AUTO/ON is preserved in raw candidates."})");
  struct Case {
    const char* name;
    const char* range;
    std::int64_t threshold_ms;
    const char* fallback;
  };
  // The rows cover the three thresholds seen in the manifest (2500, 7500 and 90000 ms), ranges
  // with whole and fractional bounds, and four different fallback policies. The range is compared
  // as text, so 90 must not turn into 90.0.
  const std::vector<Case> cases = {
      {"latitude", R"({"min":-90,"max":90})", 2500, "none"},
      {"mach", R"({"min":0,"max":1.2})", 2500, "none"},
      {"sim_rate", R"({"min":0.01,"max":16})", 2500, "none"},
      {"on_ground", "null", 2500, "none"},
      {"gear_down", "null", 7500, "generic_simconnect_when_equivalent"},
      {"paused", "null", 90000, "none"},
      {"beacon", "null", 7500, "explicit_generic_on_only_when_exact_overlay_stale_conflict"},
      {"any_autopilot", "null", 7500, "derived_when_components_known"},
      {"touchdown_rate", "null", 90000, "none"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const Json& entry = manifest_entry(manifest, row.name);
    EXPECT_EQ(compact_text(entry["valid_range"]), row.range);
    EXPECT_EQ(entry["freshness_threshold_ms"], row.threshold_ms);
    EXPECT_EQ(entry["fallback_policy"], row.fallback);
  }
  // Works on a copy so that the shared table stays as it is for the other tests. A freshness class
  // the code does not know gets 7500 ms, the same as the medium class, rather than an error.
  FenixSensorDefinition odd = definition("latitude");
  odd.freshness_class = "glacial";
  EXPECT_EQ(odd.to_manifest()["freshness_threshold_ms"], 7500);
  // These two sensors read as unknown, not unavailable, when nothing supplies them. The counters
  // test further down depends on it: its unknown count of 2 is these two.
  EXPECT_EQ(definition("gear_in_transit").support_when_missing, "unknown");
  EXPECT_EQ(definition("touchdown_rate").support_when_missing, "unknown");
  // The key looked up in the diagnostics, and the field read from the sample, can differ from the
  // canonical name; renaming one must not drag the other along.
  EXPECT_EQ(definition("transponder_mode").diagnostic_key, "transponder_ta_ra");
  EXPECT_EQ(definition("flap_handle_detent").sample_attr, "flap_index");
}

// The table names sample fields by text, so the compiler cannot catch a wrong one. Looking up each
// name here does. Rows without a sample field are skipped, since having none is allowed.
TEST(FenixSensorTable, EverySampleFieldIsAFieldOfTheSample) {
  for (const FenixSensorDefinition& row : fenix_sensor_definitions()) {
    if (!row.sample_attr) continue;
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(telemetry_sample_field(*row.sample_attr).has_value());
  }
}

TEST(FenixSensorTable, RangeAndSourceKindChecks) {
  struct RangeCase {
    const char* sensor;
    Json value;
    bool valid;
    const char* reason;
  };
  // Bounds are inclusive: -90 and 90 pass for latitude, 90.5 does not. A missing upper bound lets
  // 2000000 through for fuel. Without any range even the text "anything" passes, but null is still
  // refused as missing, so the null check does not depend on a range being declared. Text for a
  // ranged sensor is an invalid number, which is a different reason from out of range.
  const std::vector<RangeCase> ranges = {
      {"latitude", -90, true, "ok"},           {"latitude", 90, true, "ok"},
      {"latitude", 90.5, false, "out_of_range"}, {"ias", "abc", false, "invalid_number"},
      {"fuel_quantity", 2000000, true, "ok"},  {"on_ground", "anything", true, "ok"},
      {"on_ground", nullptr, false, "missing"}, {"sim_rate", 0.005, false, "out_of_range"},
  };
  for (const RangeCase& row : ranges) {
    SCOPED_TRACE(std::string(row.sensor) + " " + compact_text(row.value));
    const fenix::RangeCheck check = fenix::validate_range(row.value, definition(row.sensor));
    EXPECT_EQ(check.valid, row.valid);
    EXPECT_EQ(check.reason, row.reason);
  }
  // The kind is judged from the source text alone, after trimming and without regard to case: "
  // Overlay " counts as fenix, and a text of blanks counts as no source, like an absent one. Plain
  // simulator names do not all fall together: LIGHT BEACON is generic while PLANE ALTITUDE is
  // diagnostic.
  const std::vector<std::pair<std::optional<std::string_view>, std::string_view>> kinds = {
      {"S_OH_EXT_LT_BEACON", "fenix"},   {"L:FENIX_OVHD_EXTLT_BEACON", "fenix"}, {" Overlay ", "fenix"},
      {"fenix.overlay", "fenix"},        {"LIGHT BEACON", "generic"},            {"msfs.generic", "generic"},
      {"sample.lat", "generic"},         {"PLANE ALTITUDE", "diagnostic"},       {"lat", "diagnostic"},
      {"derived.any", "derived"},        {std::nullopt, "none"},                 {"   ", "none"},
  };
  for (const auto& [source, kind] : kinds) {
    SCOPED_TRACE(std::string(source.value_or("<absent>")));
    EXPECT_EQ(fenix::selected_source_kind(source), kind);
  }
}

// ---- one packet's readings ----

struct ReadingsPacket {
  Json payload = Json::object();
  std::optional<TelemetrySample> sample = TelemetrySample("msfs", 1.0);
  Json diagnostics = Json::object();
  // The result points into this packet, so the packet must outlive it. Edits to the payload or
  // diagnostics made afterwards are still seen, but whether there is a sample is decided here:
  // call this again after resetting or adding one.
  FenixSensorReadingsArguments arguments() const {
    FenixSensorReadingsArguments out;
    out.payload = &payload;
    out.sample = sample ? &*sample : nullptr;
    out.diagnostics = &diagnostics;
    out.configured_profile = "fenix";
    // The half second makes the time text carry a fraction, which the snapshot document test
    // checks.
    out.observed_epoch = 1800000000.5;
    return out;
  }
};

// The reference lives inside the snapshot. Keep the snapshot in a variable, or copy the reading
// when the snapshot is a temporary.
const SensorReading& reading_of(const FenixCoverageSnapshot& snapshot, std::string_view name) {
  for (const FenixCoverageGroup& group : snapshot.groups) {
    for (const SensorReading& reading : group.readings) {
      if (reading.name == name) return reading;
    }
  }
  throw std::out_of_range(std::string(name));
}

TEST(FenixSensorReadings, ProfileGateClosedKeepsCandidatesButDropsEveryValue) {
  ReadingsPacket packet;
  packet.payload = parse_json(R"({"LATITUDE": 52.3, "S_OH_EXT_LT_BEACON": 1})");
  packet.sample->lat = 52.3;
  FenixSensorReadingsArguments arguments = packet.arguments();
  arguments.configured_profile = "default";
  arguments.effective_profile = "pmdg737";
  const FenixCoverageSnapshot snapshot = build_fenix_sensor_readings(arguments);
  // The unknown list also takes in unavailable readings, so with the gate closed it names the
  // whole table.
  EXPECT_EQ(snapshot.unknown.size(), 73U);
  const SensorReading& latitude = reading_of(snapshot, "latitude");
  EXPECT_EQ(latitude.support, "unavailable");
  EXPECT_EQ(latitude.confidence, "unknown");
  EXPECT_EQ(latitude.reason, "profile_mismatch_fenix_sources_gated");
  EXPECT_EQ(latitude.selected_source_kind, "none");
  EXPECT_TRUE(latitude.value.is_null());
  EXPECT_FALSE(latitude.age_ms.has_value());
  EXPECT_FALSE(latitude.is_valid);
  // The candidates are still looked up behind a closed gate, so a maintainer can see what the
  // packet held. None is selected, and a present candidate that was not selected is marked
  // lower_precedence, even the first one, which nothing outranks.
  EXPECT_TRUE(latitude.raw_candidates[0].present);
  EXPECT_EQ(latitude.raw_candidates[0].rejection_reason, "lower_precedence");
  EXPECT_EQ(snapshot.adapter_profile, "pmdg737");
}

TEST(FenixSensorReadings, ProfileGateAndSnapshotProfiles) {
  struct Case {
    const char* name;
    std::optional<std::string> configured, detected, effective;
    bool allowed;
    const char* adapter_profile;
    const char* configured_out;
    std::optional<std::string> detected_out;
  };
  // Profile names are trimmed and lowercased before they are compared or reported. The gate and
  // the reported profile are separate matters: in the second row the detected FENIX opens the gate
  // although the effective profile stays default. With no effective profile the configured one is
  // reported, as in the first row. An empty configured name becomes default, while an empty
  // detected name becomes absent.
  const std::vector<Case> cases = {
      {"configured with blanks and capitals", " Fenix ", std::nullopt, std::nullopt, true, "fenix", "fenix", std::nullopt},
      {"detected opens it, effective default", "", "FENIX", "default", true, "default", "default", "fenix"},
      {"all empty", "", "", "", false, "default", "default", std::nullopt},
      {"configured absent", std::nullopt, std::nullopt, std::nullopt, false, "default", "default", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ReadingsPacket packet;
    packet.sample->lat = 10.0;
    FenixSensorReadingsArguments arguments = packet.arguments();
    arguments.configured_profile = row.configured;
    arguments.detected_profile = row.detected;
    arguments.effective_profile = row.effective;
    const FenixCoverageSnapshot snapshot = build_fenix_sensor_readings(arguments);
    // Latitude 10.0 lies well within its range, so the reading's validity shows the state of the
    // gate and nothing else.
    EXPECT_EQ(reading_of(snapshot, "latitude").is_valid, row.allowed);
    EXPECT_EQ(snapshot.adapter_profile, row.adapter_profile);
    EXPECT_EQ(snapshot.effective_profile, row.adapter_profile);
    EXPECT_EQ(snapshot.configured_profile, row.configured_out);
    EXPECT_EQ(snapshot.detected_profile, row.detected_out);
  }
}

TEST(FenixSensorReadings, ValueSourceAndReasonByCase) {
  struct Case {
    const char* name;
    const char* sensor;
    const char* payload;
    const char* diagnostics;  // JSON text of the diagnostics map
    bool with_sample;
    const char* value;  // JSON text of the reading's value
    const char* support;
    const char* confidence;
    std::optional<std::string> selected;
    const char* kind;
    const char* reason;
    bool fallback;
  };
  // The value comes from the sample, or from the diagnostics state when there is no sample;
  // payload candidates merely name the source. In the first row the payload holds lat 1 and
  // LATITUDE 2, yet the reading is the sample's 52.5, with LATITUDE as its source because the
  // table lists it before lat. For the same reason mach stays null although its candidate is
  // present with 0.78: it has neither a sample field nor a diagnostics key to take a value from.
  const std::vector<Case> cases = {
      {"first present candidate in table order", "latitude", R"({"lat": 1, "LATITUDE": 2})", "{}", true, "52.5",
       "supported", "medium", "LATITUDE", "diagnostic", "selected_source_available", false},
      {"no candidate: the sample field", "latitude", "{}", "{}", true, "52.5", "supported", "medium", "sample.lat",
       "generic", "selected_source_available", false},
      {"no sample field nor diagnostics key", "mach", R"({"AIRSPEED MACH": 0.78})", "{}", true, "null", "unavailable",
       "unknown", std::nullopt, "none", "source_missing", false},
      {"sample out of range", "radio_altitude", "{}", "{}", true, "null", "unavailable", "unknown", std::nullopt, "none",
       "out_of_range", false},
      {"overlay with no Fenix key", "beacon", R"({"LIGHT BEACON": 1})",
       R"({"beacon_on": {"state": "on", "source": "overlay", "support": "supported", "reason": ""}})", false, "true",
       "supported", "high", "fenix.overlay", "fenix", "selected_source_available", false},
      {"overlay narrowed to the Fenix key", "beacon", R"({"LIGHT BEACON": 1, "l:fenix_ovhd_extlt_beacon": 1})",
       R"({"beacon_on": {"state": "on", "source": "overlay"}})", false, "true", "supported", "high",
       "L:FENIX_OVHD_EXTLT_BEACON", "fenix", "selected_source_available", false},
      {"generic fallback", "beacon", R"({"LIGHT BEACON": 1})",
       R"({"beacon_on": {"state": "on", "source": "generic", "reason": "overlay_stale"}})", false, "true", "supported",
       "medium", "LIGHT BEACON", "generic", "overlay_stale", true},
      {"generic fallback with a blank reason", "beacon", "{}",
       R"({"beacon_on": {"state": "on", "source": "generic", "reason": "   "}})", false, "true", "supported", "medium",
       "msfs.generic", "generic", "generic_fallback_selected", true},
      {"blank reason on another source", "strobe", "{}",
       R"({"strobe_on": {"state": "off", "source": "overlay", "reason": "  "}})", false, "false", "supported", "high",
       "fenix.overlay", "fenix", "", false},
      {"capitalised overlay is its own source", "beacon", "{}",
       R"({"beacon_on": {"state": "on", "source": " Overlay "}})", false, "true", "supported", "high", "Overlay",
       "fenix", "selected_source_available", false},
      {"unreliable support, none confidence", "beacon", "{}",
       R"({"beacon_on": {"state": "on", "source": "overlay", "support": "UNRELIABLE", "confidence": "none"}})", false,
       "true", "partially_supported", "unknown", "fenix.overlay", "fenix", "selected_source_available", false},
      {"unknown confidence word: the kind's default", "beacon", "{}",
       R"({"beacon_on": {"state": "on", "source": "overlay", "confidence": "certain"}})", false, "true", "supported",
       "high", "fenix.overlay", "fenix", "selected_source_available", false},
      // A sample source is generic, and the beacon declares a generic fallback.
      {"no sample, no source: the sample field name", "beacon", "{}", R"({"beacon_on": {"state": "on"}})", false,
       "true", "supported", "medium", "sample.beacon_on", "generic", "selected_source_available", true},
      {"diagnostics state unknown", "beacon", "{}", R"({"beacon_on": {"state": "unknown", "source": "overlay"}})",
       false, "null", "unavailable", "unknown", std::nullopt, "none", "source_missing", false},
      {"diagnostics state no boolean word", "beacon", "{}", R"({"beacon_on": {"state": "maybe"}})", false, "null",
       "unavailable", "unknown", std::nullopt, "none", "source_missing", false},
      {"sample present without the field: the state is not read", "beacon", "{}",
       R"({"beacon_on": {"state": "on", "source": "overlay"}})", true, "null", "unavailable", "unknown", std::nullopt,
       "none", "source_missing", false},
      {"entry that is no mapping", "beacon", "{}", R"({"beacon_on": "on"})", false, "null", "unavailable", "unknown",
       std::nullopt, "none", "source_missing", false},
      {"missing gear in transit is unknown", "gear_in_transit", "{}", "{}", true, "null", "unknown", "unknown",
       std::nullopt, "none", "source_missing", false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ReadingsPacket packet;
    packet.payload = parse_json(row.payload);
    packet.diagnostics = parse_json(row.diagnostics);
    // Rows without a sample must pass none at all, because a sample that merely lacks the field
    // already keeps the diagnostics state from being read. The radio altitude of 12000 serves the
    // out of range row; the other rows build a different sensor and do not see it.
    if (row.with_sample) {
      packet.sample->lat = 52.5;
      packet.sample->radio_alt_ft = 12000.0;
    } else {
      packet.sample.reset();
    }
    // Builds a single reading directly, with the gate given as open, so these rows depend on the
    // sensor's own rules and not on how profiles are resolved.
    const SensorReading reading = fenix::build_reading(
        definition(row.sensor), {.payload = &packet.payload,
                                 .sample = packet.sample ? &*packet.sample : nullptr,
                                 .diagnostics = &packet.diagnostics,
                                 .profile_allowed = true,
                                 .adapter_profile = "fenix",
                                 .observed_at = "2027-01-15T08:00:00Z"});
    EXPECT_EQ(compact_text(reading.value), row.value);
    EXPECT_EQ(reading.value, reading.normalized_value);
    // A support word from the diagnostics is read without regard to case, and UNRELIABLE becomes
    // partially_supported. With no word given, a reading that has a value is supported, and one
    // without takes its definition's support_when_missing.
    EXPECT_EQ(reading.support, row.support);
    // Without a usable word the confidence follows the kind of source: high for fenix, medium for
    // generic and diagnostic. The word none is usable and means unknown, but "certain" is not
    // recognised and falls back to the kind's default.
    EXPECT_EQ(reading.confidence, row.confidence);
    // The source overlay is replaced by the sensor's Fenix key if the payload has one in any case,
    // spelt as in the table, and otherwise by fenix.overlay. Likewise generic becomes LIGHT BEACON
    // when that key is present and msfs.generic when it is not. The replacement wants the exact
    // word: " Overlay " is trimmed but kept as Overlay.
    EXPECT_EQ(reading.selected_source, row.selected);
    EXPECT_EQ(reading.selected_source_kind, row.kind);
    // A blank reason is not the same as an empty or absent one. Absent or empty gives
    // selected_source_available; blanks give an empty reason, or generic_fallback_selected when
    // the source is a generic fallback.
    EXPECT_EQ(reading.reason, row.reason);
    // A generic source counts as a fallback just where the definition declares one. The beacon
    // does, so sample.beacon_on is a fallback; latitude has the policy none, so sample.lat is not,
    // though both are generic.
    EXPECT_EQ(reading.fallback_used, row.fallback);
    EXPECT_EQ(reading.fallback_reason, row.fallback ? row.reason : "");
    EXPECT_EQ(reading.is_valid, !reading.value.is_null());
    // Age is 0 for a reading with a value and absent without one, so a missing sensor cannot be
    // taken for a fresh one.
    EXPECT_EQ(reading.age_ms, reading.is_valid ? std::optional<std::int64_t>(0) : std::nullopt);
    EXPECT_FALSE(reading.is_stale);
  }
}

TEST(FenixSensorReadings, CandidatesShowPresenceTypeAndWhyTheyWereNotSelected) {
  ReadingsPacket packet;
  packet.payload = parse_json(R"({"lat": 52.1234567, "LATITUDE": 52.5, "SIM ON GROUND": "maybe"})");
  packet.sample->lat = 52.5;
  packet.sample->on_ground = true;
  const FenixCoverageSnapshot snapshot = build_fenix_sensor_readings(packet.arguments());
  // Selection follows the table's order, not the packet's: lat comes first in the payload, but
  // LATITUDE is selected. Candidate values are rounded to six decimals, so 52.1234567 is shown as
  // 52.123457.
  EXPECT_EQ(compact_text(reading_of(snapshot, "latitude").to_dict()["raw_candidates"]),
            R"([{"source":"LATITUDE","present":true,"value_type":"float","normalized_value":52.5,"selected":true,)"
            R"("rejection_reason":"selected"},{"source":"lat","present":true,"value_type":"float",)"
            R"("normalized_value":52.123457,"selected":false,"rejection_reason":"lower_precedence"}])");
  const SensorReading& on_ground = reading_of(snapshot, "on_ground");
  EXPECT_EQ(on_ground.selected_source, "SIM ON GROUND");  // first present, whatever its value
  EXPECT_EQ(compact_text(on_ground.to_dict()["raw_candidates"]),
            R"([{"source":"on_ground","present":false,"value_type":null,"normalized_value":null,"selected":false,)"
            R"("rejection_reason":"missing"},{"source":"SIM ON GROUND","present":true,"value_type":"str",)"
            R"("normalized_value":null,"selected":true,"rejection_reason":"selected"}])");

  // Keys that differ in case only: the first of them in packet order, as the scan finds it.
  packet.payload = parse_json(R"({"latitude": 1.5, "Latitude": 2.5})");
  // Copied, not bound by reference: the snapshot is a temporary that is gone at the end of this
  // statement. The selected source is the table's spelling, although neither key in the packet is
  // written that way.
  const SensorReading caseless = reading_of(build_fenix_sensor_readings(packet.arguments()), "latitude");
  EXPECT_EQ(caseless.selected_source, "LATITUDE");
  EXPECT_EQ(caseless.raw_candidates[0].normalized_value, 1.5);
  EXPECT_EQ(*fenix::lookup(packet.payload, "LATITUDE"), 1.5);

  // Twenty candidates on a copied row show the cap: a reading lists at most 16, which bounds the
  // size of its document.
  FenixSensorDefinition wide = definition("mach");
  wide.candidates.clear();
  for (int i = 0; i < 20; ++i) wide.candidates.push_back("K" + std::to_string(i));
  EXPECT_EQ(fenix::raw_candidates(wide, packet.payload, std::nullopt).size(), 16U);
}

TEST(FenixSensorReadings, CountersAndNameLists) {
  ReadingsPacket packet;
  packet.sample->lat = 52.5;
  packet.sample->lon = 4.7;
  packet.sample->beacon_on = true;
  packet.diagnostics = parse_json(R"({"beacon_on": {"state": "on", "source": "overlay", "support": "conflicted"}})");
  const FenixCoverageSnapshot snapshot = build_fenix_sensor_readings(packet.arguments());
  EXPECT_EQ(reading_of(snapshot, "beacon").support, "conflicted");
  const Json summary = snapshot.coverage_summary.to_dict();
  // The class totals add up to the table, 16 + 19 + 38 = 73, and so do the grades: 2 supported, 68
  // unavailable, 1 conflicted and 2 unknown. The two supported are latitude and longitude, both
  // critical. The unknown list holds the unavailable and the unknown together, 68 + 2 = 70.
  EXPECT_EQ(compact_text(summary),
            R"({"critical_total":16,"critical_supported":2,"sop_total":19,"sop_supported":0,"analysis_total":38,)"
            R"("analysis_supported":0,"supported":2,"partially_supported":0,"unsupported":0,"unavailable":68,"stale":0,)"
            R"("conflicted":1,"unknown":2})");
  // Every sensor but the two supported ones and the conflicted one; conflicted is not supported.
  EXPECT_EQ(snapshot.unknown.size(), 70U);
  EXPECT_TRUE(snapshot.unsupported.empty());
  EXPECT_EQ(std::count(snapshot.unknown.begin(), snapshot.unknown.end(), "beacon"), 0);
  EXPECT_EQ(std::count(snapshot.unknown.begin(), snapshot.unknown.end(), "touchdown_rate"), 1);

  // With no candidates, sample field or diagnostics key there is nowhere a value could come from.
  // That is graded unsupported, unlike a sensor that has sources which this packet did not fill,
  // which is unavailable.
  FenixSensorDefinition bare{.name = "bare", .group = "G", .meaning = "m", .required = "other"};
  const SensorReading unsupported = fenix::build_reading(
      bare, {.payload = &packet.payload, .profile_allowed = true, .adapter_profile = "fenix", .observed_at = "t"});
  EXPECT_EQ(unsupported.support, "unsupported");
  EXPECT_EQ(unsupported.reason, "no_verified_fenix_source");
  ProfileCoverageSummary counts;
  fenix::update_counts(counts, bare, unsupported);
  EXPECT_EQ(counts.analysis_total, 1);  // an unknown class counts as analysis
  EXPECT_EQ(counts.unsupported, 1);
}

TEST(FenixSensorReadings, SnapshotDocumentInFieldOrderAndIndependent) {
  ReadingsPacket packet;
  packet.sample->lat = 52.5;
  FenixSensorReadingsArguments arguments = packet.arguments();
  arguments.session_profile_locked = true;
  const FenixCoverageSnapshot snapshot = build_fenix_sensor_readings(arguments);
  Json document = snapshot.to_dict();
  EXPECT_EQ(keys_of(document),
            (std::vector<std::string>{"schema", "generated_at_utc", "adapter_profile", "configured_profile",
                                      "detected_profile", "effective_profile", "session_profile_locked",
                                      "coverage_summary", "groups", "manifest", "unsupported", "unknown"}));
  EXPECT_EQ(document["schema"], "flyvane_v2.fenix_sensor_coverage.v1");
  // A fraction of a second is written with six digits. The readings carry the same time text as
  // the snapshot, as checked below.
  EXPECT_EQ(document["generated_at_utc"], "2027-01-15T08:00:00.500000Z");
  EXPECT_EQ(document["session_profile_locked"], true);
  EXPECT_EQ(document["groups"]["Flight State"][0]["observed_at"], "2027-01-15T08:00:00.500000Z");
  EXPECT_EQ(document["groups"].size(), 8U);
  EXPECT_EQ(document["manifest"], fenix_sensor_manifest());
  // Edits the returned document and then asks the snapshot and the manifest again. Each document
  // must own its content: if it shared the manifest or the readings, a caller's change would show
  // up in later snapshots.
  document["manifest"].clear();
  document["groups"]["Flight State"][0]["name"] = "changed";
  EXPECT_EQ(snapshot.to_dict()["manifest"].size(), 73U);
  EXPECT_EQ(snapshot.to_dict()["groups"]["Flight State"][0]["name"], "latitude");
  EXPECT_EQ(fenix_sensor_manifest().size(), 73U);
}

// ---- the held candidate values of gated packets ----

// Under a listener's shared packet index the held values are refreshed through the places
// kept for each key layout; whichever layouts come, and in whatever order, what is held is
// exactly the packet's candidate values: the same keys in the same order, each value of its
// own kind.
TEST(FenixSensorReadings, HeldCandidateValuesFollowEveryLayoutUnderASharedIndex) {
  CaselessLayoutCache layouts(CaselessFold::casefold, CaselessWins::first, 2);
  FenixCandidatePlaces places;
  // Both live outside the loop on purpose. What one packet leaves in them is the starting point
  // for the next, so a value or key left over from an earlier layout would show up as a
  // difference.
  FenixHeldCandidates held;
  const char* const a = R"({"LATITUDE": %s, "X": 1, "S_OH_EXT_LT_BEACON": 1, "LONGITUDE": 4.5})";
  // Puts JSON text in place of the marker, so the argument decides the kind as well as the value:
  // 1, 1.0, "1" in quotes and null are four different latitudes under the same keys in the same
  // order.
  const auto layout_a = [a](const char* latitude) {
    std::string text(a);
    text.replace(text.find("%s"), 2, latitude);
    return text;
  };
  // The order matters. The first five packets keep one layout while the latitude changes value or
  // kind; later ones leave that layout and come back to it, so its kept places are used again
  // after others. The end covers a packet with no candidates, a return from it, and a payload that
  // is no object.
  const std::vector<std::string> packets = {
      layout_a("52.1"), layout_a("52.2"), layout_a("1"), layout_a("1.0"), layout_a(R"("1")"),
      // As many candidates, but another in the beacon's place, and the latitude under another case.
      R"({"latitude": 52.3, "X": 1, "LONGITUDE": 4.5, "PLANE ALTITUDE": 0})", layout_a("52.4"),
      R"({"latitude": 52.5, "X": 1, "LONGITUDE": 4.5, "PLANE ALTITUDE": 0})",
      R"({"latitude": 52.6, "X": 1, "LONGITUDE": 4.5, "PLANE ALTITUDE": 0})",
      R"({"latitude": null, "X": 1, "LONGITUDE": 4.6, "PLANE ALTITUDE": 0})", layout_a("52.7"), layout_a("null"),
      // Both spellings: the exact key wins.
      R"({"latitude": 1, "LATITUDE": 2, "X": 1, "LONGITUDE": 4.5})",
      R"({"latitude": 3, "LATITUDE": 4, "X": 1, "LONGITUDE": 4.5})",
      R"({"latitude": 5, "LATITUDE": 6, "X": 1, "LONGITUDE": 4.5})", R"({"X": 1})", layout_a("52.8"), "[]"};
  for (const std::string& text : packets) {
    SCOPED_TRACE(text);
    const Json payload = parse_json(text);
    // Must be in force while the values are refreshed, and is made anew for each packet. Being
    // declared after the payload, it is released before the payload goes.
    const CaselessIndex::Share share(layouts.index_for(payload));
    fenix_refresh_candidate_values(&payload, held, places);
    // The expected side is gathered from this packet alone, with nothing held. Comparing text
    // catches a wrong key order, and an integer kept where the packet has a real, which comparing
    // values could let pass.
    EXPECT_EQ(compact_text(held.values), compact_text(fenix_candidate_values(&payload)));
  }
}

}  // namespace
}  // namespace flyvane_v2::core
