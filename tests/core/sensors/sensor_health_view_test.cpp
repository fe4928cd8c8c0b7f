// The whole sensor health view: every input absent, and a full case (a serialised
// capability matrix, an MSFS-reconciled identity, ownership and integrity snapshots and
// every per-aircraft coverage snapshot) against a golden document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"
#include "support/files.hpp"
#include "support/golden_text.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::compact_text;
using test::keys_of;
using test::parse_json;
using Texts = std::vector<std::string>;

// Reads and parses the file anew on each call, so a caller that needs several entries should keep
// the result, as health_full_inputs does.
Json health_fixture(std::string_view name) {
  return parse_json(test::read_file(std::string(FLYVANE_FIXTURES_DIR) + "/sensor_health/" + std::string(name)));
}

// Turns a lookup that may fail into an optional holding its own copy. A key missing from the
// fixture therefore leaves that input absent, and the result does not depend on the parsed
// document staying alive.
std::optional<Json> health_entry(const Json& inputs, std::string_view key) {
  const Json* value = find_entry(inputs, key);
  return value ? std::optional<Json>(*value) : std::nullopt;
}

// The full case: the capability matrix fixture (written in the shape the matrix serialises)
// with the other inputs of view_inputs.json.
SensorHealthViewInputs health_full_inputs() {
  const Json inputs = health_fixture("view_inputs.json");
  SensorHealthViewInputs out;
  out.aircraft_identity = health_entry(inputs, "aircraft_identity");
  // The matrix is a fixture file of its own, taken whole, not an entry of view_inputs.json.
  out.sensor_capabilities = health_fixture("capability_matrix.json");
  out.last_sample = health_entry(inputs, "last_sample");
  // Read directly as a string, so the fixture must hold this key as text; the entries read through
  // health_entry may be missing.
  out.configured_profile = inputs["configured_profile"].get<std::string>();
// Generates one assignment for each coverage in the shared list, with #name as the fixture key. A
// coverage added to that list is then read here without further edits, provided the fixture entry
// has the member's name.
#define FLYVANE_HEALTH_TEST_COVERAGE(name, schema, profile, title) out.name = health_entry(inputs, #name);
  FLYVANE_SENSOR_HEALTH_COVERAGES(FLYVANE_HEALTH_TEST_COVERAGE)
#undef FLYVANE_HEALTH_TEST_COVERAGE
  out.msfs_connector_ownership = health_entry(inputs, "msfs_connector_ownership");
  out.telemetry_lifecycle_integrity = health_entry(inputs, "telemetry_lifecycle_integrity");
  return out;
}

std::string health_document(const Json& view) {
  pyjson::DumpsOptions options;
  options.indent = 2;
  // JSON has no way to write NaN or infinity, and the full case contains both, so they are written
  // as null to keep the golden file valid JSON.
  options.non_finite_as_null = true;
  return pyjson::dumps(view, options);
}

// Compared as a vector, so the order of the keys counts as well as their presence. A key added to,
// removed from or moved within the view must be changed here too, or both tests that use the list
// fail.
const Texts kHealthViewKeys{"schema",
                            "connection",
                            "identity",
                            "msfs_connector_ownership",
                            "telemetry_lifecycle_integrity",
                            "active_profile_coverage",
                            "fbw_a32nx_sensor_coverage",
                            "fenix_sensor_coverage",
                            "fslabs_a321_sensor_coverage",
                            "pmdg737_sensor_coverage",
                            "pmdg777_sensor_coverage",
                            "inibuilds_a359_sensor_coverage",
                            "toliss_sensor_coverage",
                            "toliss_a339_sensor_coverage",
                            "c750_sensor_coverage",
                            "md82_sensor_coverage",
                            "md83_sensor_coverage",
                            "zibo_sensor_coverage",
                            "ff777_sensor_coverage",
                            "felis742_sensor_coverage",
                            "sensor_rows",
                            "sop_dependency_rows",
                            "warnings"};

TEST(SensorHealthView, AllInputsAbsentGiveTheCompleteEmptyView) {
  // The braces give default inputs with nothing filled in. The view must still carry every key, so
  // that readers of it need not test for missing sections.
  const Json view = build_sensor_health_view({});
  EXPECT_EQ(keys_of(view), kHealthViewKeys);
  EXPECT_EQ(view["schema"], "flyvane_v2.sensor_health_view.v1");
  EXPECT_EQ(compact_text(view["connection"]), R"({"has_live_telemetry":false,"summary":"No live telemetry yet."})");
  // The identity section keeps all its fields even when no identity is given.
  EXPECT_EQ(view["identity"].size(), 40u);
  EXPECT_EQ(view["identity"]["effective_profile"], "default");
  for (const char* key : {"msfs_connector_ownership", "telemetry_lifecycle_integrity", "active_profile_coverage",
                          "fenix_sensor_coverage", "felis742_sensor_coverage"}) {
    // An absent snapshot becomes an empty object, not null. The key is streamed so that a failure
    // names the section concerned.
    EXPECT_EQ(view[key], Json::object()) << key;
  }
  // The size is asserted first because the loop below would pass without checking anything if the
  // list were empty.
  ASSERT_EQ(view["sensor_rows"].size(), 18u);
  for (const Json& row : view["sensor_rows"]) {
    EXPECT_EQ(row["detail"], "No capability metadata.");
    EXPECT_EQ(row.size(), 10u);
  }
  // Stops the test on a wrong size, since rows 4 and 6 are read next.
  ASSERT_EQ(view["sop_dependency_rows"].size(), 7u);
  EXPECT_EQ(view["sop_dependency_rows"][4]["message"], "No dependency metadata.");
  EXPECT_EQ(compact_text(view["sop_dependency_rows"][6]),
            R"({"key":"aircraft_identity_profile","label":"Aircraft identity / profile confidence","status":"unknown",)"
            R"("message":"Aircraft/profile evidence is incomplete.","warnings":[],)"
            R"("missing_sensors":["active_simulator","profile_candidate"]})");
  // Seven dependency rows end in only three warnings, because a message that several rows share is
  // listed once.
  EXPECT_EQ(compact_text(view["warnings"]),
            R"(["No dependency metadata.","Fuel data capability unknown.","Aircraft/profile evidence is incomplete."])");
  // Inputs of the wrong kind count as absent.
  SensorHealthViewInputs wrong;
  // A list, text, a number, an empty list and a boolean stand where mappings are expected.
  wrong.aircraft_identity = Json::array({1});
  wrong.sensor_capabilities = Json("matrix");
  wrong.last_sample = Json(3);
  wrong.fenix_sensor_coverage = Json::array();
  wrong.msfs_connector_ownership = Json(true);
  // Comparing with the whole empty view proves that a wrong kind leaves no trace in any section,
  // including the warnings.
  EXPECT_EQ(build_sensor_health_view(wrong), view);
}

TEST(SensorHealthView, FullCaseMatchesTheGoldenDocument) {
  // The inputs run through the real builder, so this test covers the selection of the active
  // coverage, the sensor and dependency rows and the warnings together.
  const Json view = build_sensor_health_view(health_full_inputs());
  EXPECT_EQ(keys_of(view), kHealthViewKeys);
  // The title shows which coverage was chosen as active for the fixture's identity. The Fenix
  // section on the next line is filled as well, so several coverages can be present while one is
  // active.
  EXPECT_EQ(view["active_profile_coverage"]["title"], "FBW A32NX Sensor Coverage");
  EXPECT_EQ(view["fenix_sensor_coverage"]["schema"], "flyvane_v2.fenix_sensor_coverage.v1");
  // The NaN age of the nav lights record and the integrity snapshot's infinite gap are
  // taken over as they are and written as null.
  EXPECT_TRUE(view["telemetry_lifecycle_integrity"]["last_gap_sec"].is_number_float());
  // Compared as indented text, so a change in key order or number format shows up as well as a
  // changed value.
  test::expect_golden_text("sensor_health_view_full.json", health_document(view));
}

TEST(SensorHealthView, WeakVerticalSpeedShowsInBothOfItsGroups) {
  SensorHealthViewInputs inputs;
  // vertical_speed is supported by the profile but stale at runtime, while on_ground is in order
  // on both counts. This makes vertical_speed the only sensor worth naming in a group's detail.
  inputs.sensor_capabilities = parse_json(
      R"({"sensors": {"vertical_speed": {"status": "supported", "runtime_status": "stale"},
                      "on_ground": {"status": "supported", "runtime_status": "available"}}})");
  const Json view = build_sensor_health_view(inputs);
  // The detail is written as name=status/runtime_status. Rows 3 and 17 are the two groups that
  // contain the sensor, and on_ground is not mentioned in either.
  EXPECT_EQ(view["sensor_rows"][3]["detail"], "vertical_speed=supported/stale");
  EXPECT_EQ(view["sensor_rows"][17]["detail"], "vertical_speed=supported/stale");
  // The group reports the weaker runtime status, so one stale sensor is enough to mark it stale.
  EXPECT_EQ(view["sensor_rows"][17]["runtime_status"], "stale");
}

TEST(SensorHealthView, ActiveCoverageFollowsTheEffectiveProfileExactly) {
  // Every coverage under test gets this same content. Its own profile "x" matches no effective
  // profile in the table, which lets the checks tell whether a value came from the section or from
  // the identity.
  const Json filled = parse_json(R"({"effective_profile": "x", "variant": "v"})");
  struct Row {
    const char* effective;
    const char* input;
    const char* title;  // nullptr: no active coverage
  };
  // The match is exact: upper case fails, and md82 does not pick up an md83 coverage. The input
  // "none" names no member, so nothing is filled. The last three rows do have a coverage for their
  // own profile, yet fenix, pmdg737 and toliss get no active one.
  const Row rows[] = {
      {"fbw_a32nx", "fbw_a32nx_sensor_coverage", "FBW A32NX Sensor Coverage"},
      {"FBW_A32NX", "fbw_a32nx_sensor_coverage", nullptr},
      {"fbw_a32nx", "none", nullptr},
      {"md82", "md83_sensor_coverage", nullptr},
      {"md83", "md83_sensor_coverage", "McDonnell Douglas MD-83 Sensor Coverage"},
      {"md82", "md82_sensor_coverage", "McDonnell Douglas MD-82 Sensor Coverage"},
      {"toliss_a339", "toliss_a339_sensor_coverage", "ToLiss A330-900 Sensor Coverage"},
      {"c750", "c750_sensor_coverage", "C750 / Citation X Sensor Coverage"},
      {"zibo", "zibo_sensor_coverage", "Zibo 737 Sensor Coverage"},
      {"ff777", "ff777_sensor_coverage", "FlightFactor 777 Sensor Coverage"},
      {"felis742", "felis742_sensor_coverage", "Felis 747-200 Sensor Coverage"},
      {"fenix", "fenix_sensor_coverage", nullptr},
      {"pmdg737", "pmdg737_sensor_coverage", nullptr},
      {"toliss", "toliss_sensor_coverage", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.effective) + " with " + row.input);
    SensorHealthViewInputs inputs;
    // Only effective_profile is given, so the choice cannot depend on any other identity field.
    inputs.aircraft_identity = Json::object({{"effective_profile", row.effective}});
// Expands to one if for each coverage, so the member whose name equals row.input is filled and the
// others stay absent. This stands in for choosing a struct member by a name known only at run
// time.
#define FLYVANE_HEALTH_TEST_FILL(name, schema, profile, title) \
  if (std::string_view(row.input) == #name) inputs.name = filled;
    FLYVANE_SENSOR_HEALTH_COVERAGES(FLYVANE_HEALTH_TEST_FILL)
#undef FLYVANE_HEALTH_TEST_FILL
    const Json view = build_sensor_health_view(inputs);
    // No active coverage is shown as an empty object, and the remaining checks do not apply to it.
    if (row.title == nullptr) {
      EXPECT_EQ(view["active_profile_coverage"], Json::object());
      continue;
    }
    const Json& active = view["active_profile_coverage"];
    EXPECT_EQ(active["title"], row.title);
    // The order of the keys is fixed here as well, because the two lists are compared element by
    // element.
    EXPECT_EQ(keys_of(active),
              (Texts{"profile", "title", "schema", "variant", "connector_health", "session_profile_locked",
                     "adapter_profile", "profile_consistency", "profile_application", "aircraft_detection", "summary",
                     "groups"}));
    EXPECT_EQ(active["profile"], "x");  // the section's own profile
    // The schema must be that of the section the active coverage was taken from, which ties the
    // two parts of the view together.
    EXPECT_EQ(active["schema"], view[row.input]["schema"]);
  }
}

TEST(SensorHealthView, WarningsAreDedupedThenCutAtTwelve) {
  SensorHealthViewInputs inputs;
  // Ten identity warnings, with "shared" in third place. The confidence, candidate and simulator
  // are filled in so that the identity row has its evidence.
  inputs.aircraft_identity = parse_json(
      R"({"confidence": "high", "profile_candidate": "c750", "simulator": "msfs",
          "warnings": ["w1", "w2", "shared", "w3", "w4", "w5", "w6", "w7", "w8", "w9"]})");
  // Only m1 and m2 are new: " shared " equals an earlier entry once trimmed, and null and empty
  // text are skipped. That makes 10 + 2 = 12, so the message for the unsupported fuel sensor no
  // longer fits.
  inputs.sensor_capabilities = parse_json(R"({"warnings": [" shared ", "m1", "m2", null, ""],
                                               "sensors": {"fuel": {"status": "unsupported"}}})");
  const Json view = build_sensor_health_view(inputs);
  // Identity warnings come first, then those of the matrix. Were the list cut before duplicates
  // were removed, " shared " would take the eleventh place and m2 would be lost.
  EXPECT_EQ(compact_text(view["warnings"]),
            R"(["w1","w2","shared","w3","w4","w5","w6","w7","w8","w9","m1","m2"])");

  // Second case: the same identity without its warnings, so that messages from the dependency rows
  // can be seen.
  inputs.aircraft_identity = parse_json(R"({"confidence": "high", "profile_candidate": "c750", "simulator": "msfs"})");
  // The five listed dependencies are "capable", which counts as supported, and the identity is
  // complete. Fuel is therefore the only row left with something to report, and its message, cut
  // off in the first case, now appears alone.
  inputs.sensor_capabilities = parse_json(R"({"sensors": {"fuel": {"status": "unsupported"}},
      "sop_dependencies": {"approach_stability": {"status": "capable"}, "touchdown_evidence": {"status": "capable"},
        "engine_shutdown_beacon": {"status": "capable"}, "gear_down_approach": {"status": "capable"},
        "taxi_lights_during_taxi": {"status": "capable"}}})");
  EXPECT_EQ(compact_text(build_sensor_health_view(inputs)["warnings"]), R"(["Fuel data unsupported for this profile."])");
}

}  // namespace
}  // namespace flyvane_v2::core
