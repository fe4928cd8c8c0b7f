// The sensor health view's row and section builders: sensor group rows, SOP dependency
// rows, the identity summary and the per-aircraft coverage sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/sensor_health_view_detail.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::sensor_health_detail {
namespace {

using test::compact_text;
using test::keys_of;
using test::parse_json;
using Texts = std::vector<std::string>;

// Searches the sensor table first and the SOP dependency table second, so a key held by both would
// give the sensor group. The loops bind by reference, which lets the function return the table's
// own entry instead of a copy. An unlisted key throws, so a misspelt key fails the test at once
// and cannot pass as some default group.
const SensorHealthGroup& health_group(std::string_view key) {
  for (const SensorHealthGroup& group : SENSOR_GROUPS) {
    if (group.key == key) return group;
  }
  for (const SensorHealthGroup& group : SOP_DEPENDENCY_GROUPS) {
    if (group.key == key) return group;
  }
  throw std::out_of_range(std::string(key));
}

// A made-up group with six plain keys. Six are enough to go past the limit of four weak entries
// and three runtime entries in the detail text, and expectations built on it do not depend on the
// contents of the real tables.
const SensorHealthGroup kSixSensors{"g", "Group", {"s1", "s2", "s3", "s4", "s5", "s6"}};

// Two inputs must give the same row: an empty matrix, and one that holds a sensor outside the
// group. The second shows that a foreign "supported" record does not leak into the group's status.
TEST(SensorGroupRow, AGroupWithNoListedSensorIsTheTenKeyUnknownRow) {
  for (const char* sensors : {"{}", R"({"other": {"status": "supported"}})"}) {
    SCOPED_TRACE(sensors);
    const Json row = sensor_group_row(health_group("position_gps"), parse_json(sensors));
    // Comparing the whole text pins key order as well as values. Runtime confidence falls back to
    // "none" while the other confidences fall back to "unknown", and there is no notes key at all
    // when no sensor supplies a note.
    EXPECT_EQ(compact_text(row),
              R"({"key":"position_gps","label":"Position / GPS","status":"unknown","declared_status":"unknown",)"
              R"("runtime_status":"unknown","confidence":"unknown","declared_confidence":"unknown",)"
              R"("runtime_confidence":"none","detail":"No capability metadata.","sensors":[]})");
  }
}

// Three of the group's sensors are given, each with different gaps, so that every folded field
// gets its value from a record that can be told apart from the others.
TEST(SensorGroupRow, FoldsThePresentSensorsIntoWorstStatusesAndOneDetail) {
  const Json sensors = parse_json(R"({
    "altitude_agl": {"status": "supported", "runtime_status": "available", "confidence": "high",
                     "runtime_confidence": "high", "selected_source": "sim_agl", "notes": [" n1 ", "n2"]},
    "radio_altitude": {"status": "supported", "declared_status": "partial", "runtime_status": "stale",
                       "confidence": "medium", "runtime_confidence": "low", "age_ms": 1250.0,
                       "notes": ["n1", "", null]},
    "altitude_msl": {"status": "SUPPORTED", "runtime_status": "missing", "confidence": "", "declared_confidence": "low",
                     "fallback_source": "gps", "age_ms": 0, "applicable_indices": [1, 2, 3, 4, 5, 6],
                     "expected_count": 4, "observed_count": 2, "coverage_complete": false,
                     "limitation_reason": "  no_signal  ", "source": "profile", "freshness": "stale:1200ms"}})");
  const Json row = sensor_group_row(health_group("altitude_agl"), sensors);
  // The notes key is the eleventh and comes last. It appears here because the records carry notes.
  EXPECT_EQ(keys_of(row), (Texts{"key", "label", "status", "declared_status", "runtime_status", "confidence",
                                 "declared_confidence", "runtime_confidence", "detail", "sensors", "notes"}));
  // All three records have a status of "supported" once case is folded. The "partial" comes from
  // the declared status of radio_altitude, so the group is judged by what is declared.
  EXPECT_EQ(row["status"], "partial");
  EXPECT_EQ(row["declared_status"], "partial");
  // The runtime statuses are available, stale and missing, and the fold picks "stale". Stale
  // therefore ranks as worse than missing.
  EXPECT_EQ(row["runtime_status"], "stale");
  // This is the declared confidence of altitude_msl. That record's own confidence is blank and
  // shows as "unknown" in its sensor row, but it does not decide the group's value.
  EXPECT_EQ(row["confidence"], "low");
  EXPECT_EQ(row["runtime_confidence"], "none");  // the msl record has no runtime confidence
  // Weak sensors come first as name=declared/runtime, then the sensors with runtime data.
  // altitude_agl is supported and available, so it appears only in the second part. An age of 0
  // still counts as data, 1250.0 keeps its decimal, and the six applicable indices are cut to
  // four.
  EXPECT_EQ(row["detail"],
            "radio_altitude=partial/stale; altitude_msl=supported/missing; altitude_agl(source=sim_agl); "
            "radio_altitude(age=1250.0ms); altitude_msl(fallback=gps, age=0ms, indices=1,2,3,4)");
  // Notes are trimmed before they are compared, so " n1 " and the later "n1" become one entry. The
  // empty and null notes are dropped.
  EXPECT_EQ(compact_text(row["notes"]), R"(["n1","n2"])");
  ASSERT_EQ(row["sensors"].size(), 3u);  // indicated_altitude is not in the matrix
  // One full sensor row with its clean-up rules: "SUPPORTED" is lower-cased, the missing declared
  // status takes the status, the limitation reason is trimmed, and the index list is cut to four.
  // An absent selected source is null, whereas an absent source kind is "unknown".
  EXPECT_EQ(compact_text(row["sensors"][2]),
            R"({"key":"altitude_msl","status":"supported","declared_status":"supported","runtime_status":"missing",)"
            R"("confidence":"unknown","declared_confidence":"low","runtime_confidence":"none","source":"profile",)"
            R"("selected_source":null,"source_kind":"unknown","fallback_source":"gps","freshness":"stale:1200ms",)"
            R"("age_ms":0,"applicable_indices":[1,2,3,4],"expected_count":4,"observed_count":2,)"
            R"("coverage_complete":false,"limitation_reason":"no_signal","notes":[]})");
  // The sensor row keeps both values apart, even though the group's status and the detail text use
  // the declared one.
  EXPECT_EQ(row["sensors"][1]["status"], "supported");
  EXPECT_EQ(row["sensors"][1]["declared_status"], "partial");
}

// Each case checks just the detail text. Most of them supply s1 alone; the five absent sensors add
// nothing and do not stop the "all supported" sentence.
TEST(SensorGroupRow, DetailCutsAndFallbacks) {
  struct Row {
    const char* name;
    const char* sensors;
    const char* detail;
  };
  // The cases separate look-alike inputs. An empty declared status counts as absent and yields to
  // status, but the word "unknown" is a real value and stays. In the six-sensor case all six are
  // weak and s1 to s4 are shown; five have an age and s1 to s3 are shown. Nothing in the text
  // marks the entries that were cut.
  const Row rows[] = {
      {"all supported, no runtime data", R"({"s1": {"status": "supported", "runtime_status": "available"}})",
       "All listed signals supported."},
      {"supported with a source keeps the period",
       R"({"s1": {"status": "supported", "runtime_status": "available", "selected_source": "a"}})",
       "All listed signals supported.; s1(source=a)"},
      {"not_applicable is weak", R"({"s1": {"status": "supported", "runtime_status": "not_applicable"}})",
       "s1=supported/not_applicable"},
      {"a record that is no mapping is weak and unknown", R"({"s1": "supported"})", "s1=unknown/unknown"},
      {"an empty declared status falls back to status",
       R"({"s1": {"declared_status": "", "status": "partial", "runtime_status": "available"}})", "s1=partial/available"},
      {"a present unknown declared status does not",
       R"({"s1": {"declared_status": "unknown", "status": "supported", "runtime_status": "available"}})",
       "s1=unknown/available"},
      {"six weak, four shown; five with runtime data, three shown",
       R"({"s1": {"age_ms": 1}, "s2": {"age_ms": 2}, "s3": {"age_ms": 3}, "s4": {"age_ms": 4}, "s5": {"age_ms": 5},
           "s6": {}})",
       "s1=unknown/unknown; s2=unknown/unknown; s3=unknown/unknown; s4=unknown/unknown; s1(age=1ms); s2(age=2ms); "
       "s3(age=3ms)"},
      {"a null age gives no piece", R"({"s1": {"status": "supported", "runtime_status": "available", "age_ms": null}})",
       "All listed signals supported."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sensor_group_row(kSixSensors, parse_json(row.sensors))["detail"], row.detail);
  }
}

// The limit counts distinct notes, not raw ones. s1 yields a, b and c after trimming, removal of
// the repeat and dropping of the blank; s2 repeats c and then adds d, e and f to reach six, so g
// and h are lost. Cutting the raw lists at six would leave a, b and c.
TEST(SensorGroupRow, NotesAreDedupedAcrossSensorsAndCutAtSix) {
  const Json sensors = parse_json(R"({"s1": {"notes": ["a", " a ", "b", "  ", "c"]},
                                      "s2": {"notes": ["c", "d", "e", "f", "g", "h"]}})");
  EXPECT_EQ(compact_text(sensor_group_row(kSixSensors, sensors)["notes"]), R"(["a","b","c","d","e","f"])");
}

// Takes JSON text for the three inputs of a dependency row. Identity and sensors default to empty
// objects, so a test names just the inputs its group reads; a fuel test must still pass two
// placeholders to reach the sensors argument.
Json health_dependency(const char* group, const char* dependencies, const char* identity = "{}",
                       const char* sensors = "{}") {
  return dependency_group_row(health_group(group), parse_json(dependencies), parse_json(identity),
                              parse_json(sensors));
}

// The identity row is built from the identity record, not from dependency checks.
TEST(DependencyGroupRow, IdentityRowJudgesConfidenceMissingEvidenceAndWarnings) {
  struct Row {
    const char* identity;
    const char* status;
    const char* message;
  };
  // Missing evidence outranks confidence: "high" with one missing item is still "unknown". An
  // absent confidence gives the same result even when no evidence is listed as missing. Low
  // confidence uses the "has warnings" message although that record has no warnings. Case is
  // folded, so "HIGH" is usable.
  const Row rows[] = {
      {R"({"confidence": "HIGH", "missing_evidence": [], "warnings": []})", "supported",
       "Aircraft/profile confidence is usable."},
      {R"({"confidence": "medium", "warnings": ["w"]})", "partial", "Aircraft/profile confidence has warnings."},
      {R"({"confidence": "low"})", "partial", "Aircraft/profile confidence has warnings."},
      {R"({"confidence": "high", "missing_evidence": ["profile_candidate"]})", "unknown",
       "Aircraft/profile evidence is incomplete."},
      {"{}", "unknown", "Aircraft/profile evidence is incomplete."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.identity);
    // A blocked dependency is passed with each identity, and the expected statuses show that it
    // has no effect on this row.
    const Json got = health_dependency("aircraft_identity_profile",
                                       R"({"approach_stability": {"status": "blocked"}})", row.identity);
    EXPECT_EQ(keys_of(got), (Texts{"key", "label", "status", "message", "warnings", "missing_sensors"}));
    EXPECT_EQ(got["status"], row.status);
    EXPECT_EQ(got["message"], row.message);
  }
  // The identity's lists are whole, not cut at eight.
  const Json long_lists = health_dependency(
      "aircraft_identity_profile", "{}",
      R"({"warnings": ["1","2","3","4","5","6","7","8","9"], "missing_evidence": ["a","b","c","d","e","f","g","h","i"]})");
  EXPECT_EQ(long_lists["warnings"].size(), 9u);
  // The identity's missing_evidence comes out under the missing_sensors key, so readers of the row
  // find both kinds of gap in one place.
  EXPECT_EQ(long_lists["missing_sensors"].size(), 9u);
}

// The fuel row reads a single sensor record and maps its status to the dependency vocabulary.
TEST(DependencyGroupRow, FuelRowFollowsTheFuelSensorsStatus) {
  struct Row {
    const char* sensors;
    const char* status;
    const char* message;
  };
  // Here status wins over declared status, the reverse of the sensor group rows: "supported" with
  // a declared "unsupported" is still supported. An unsupported sensor becomes "blocked", and
  // "unreliable" shares the status "partial" with a partial sensor but has its own message. A
  // record that is plain text is treated like an absent one.
  const Row rows[] = {
      {R"({"fuel": {"status": "supported", "declared_status": "unsupported"}})", "supported", "Fuel data available."},
      {R"({"fuel": {"status": "unreliable"}})", "partial", "Fuel data is unreliable."},
      {R"({"fuel": {"status": "partial"}})", "partial", "Fuel data is partial."},
      {R"({"fuel": {"status": "UNSUPPORTED"}})", "blocked", "Fuel data unsupported for this profile."},
      {"{}", "unknown", "Fuel data capability unknown."},
      {R"({"fuel": "supported"})", "unknown", "Fuel data capability unknown."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sensors);
    const Json got = health_dependency("fuel_data", "{}", "{}", row.sensors);
    // The fuel row has four keys and, unlike the identity row, carries no lists.
    EXPECT_EQ(keys_of(got), (Texts{"key", "label", "status", "message"}));
    EXPECT_EQ(got["status"], row.status);
    EXPECT_EQ(got["message"], row.message);
  }
}

// Covers groups that combine several dependency checks: first status and message case by case,
// then the merged lists in one full row.
TEST(DependencyGroupRow, CheckGroupsTakeTheWorstStatusAndMergeTheirLists) {
  struct Row {
    const char* name;
    const char* dependencies;
    const char* status;
    const char* message;
  };
  // "capable" maps to supported and "degraded" to partial; blocked beats capable, and so does
  // partial. A partial message names the unreliable sensors, then the missing ones if there are
  // none, then "unknown". A group with no record present gets a different message from one whose
  // record is not a mapping, though both are "unknown".
  const Row rows[] = {
      {"none present", R"({"approach_stability": {"status": "capable"}})", "unknown", "No dependency metadata."},
      {"capable alone", R"({"beacon_on_while_moving": {"status": "capable"}})", "supported",
       "Required data available."},
      {"capable and partial",
       R"({"beacon_on_while_moving": {"status": "capable"}, "strobe_takeoff_landing": {"status": "partial",
           "unreliable_sensors": ["strobe_lights"]}})",
       "partial", "Degraded by unreliable sensors: strobe_lights."},
      {"capable and blocked without sensors",
       R"({"beacon_on_while_moving": {"status": "capable"}, "taxi_lights_during_taxi": {"status": "blocked"}})",
       "blocked", "Blocked by missing sensors: unknown."},
      {"degraded without sensors", R"({"landing_lights_below_10000": {"status": "degraded"}})", "partial",
       "Degraded by unreliable sensors: unknown."},
      {"partial names the missing sensors when none is unreliable",
       R"({"landing_lights_below_10000": {"status": "partial", "missing_sensors": ["landing_lights"]}})", "partial",
       "Degraded by unreliable sensors: landing_lights."},
      {"unsupported", R"({"beacon_on_while_moving": {"status": "unsupported", "missing_sensors": ["beacon"]}})",
       "unsupported", "Required data unsupported: beacon."},
      {"a record that is no mapping", R"({"beacon_on_while_moving": "capable"})", "unknown",
       "Dependency status unknown."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Json got = health_dependency("lights_state", row.dependencies);
    EXPECT_EQ(got["status"], row.status);
    EXPECT_EQ(got["message"], row.message);
  }

  // The input is uneven on purpose: strobe is written before beacon, one warnings value is bare
  // text, one list is null, and the lists hold a blank, a padded name and repeats.
  const Json merged = health_dependency("lights_state", R"({
    "strobe_takeoff_landing": {"status": "blocked", "missing_sensors": ["e", "f", "g", "h", "i"], "warnings": "one"},
    "beacon_on_while_moving": {"status": "capable", "missing_sensors": ["a", "b", " c ", "d", "e", ""],
                               "unreliable_sensors": null, "warnings": ["w", "w"]}})");
  // Beacon's entries come first, so the result does not follow the input's order. Beacon gives a
  // to e, strobe repeats e and adds f, g and h to reach the limit of eight, and i is dropped. The
  // message names the first four, all from the capable check, since its missing sensors are merged
  // too. Bare text becomes a one-item list and null an empty one.
  EXPECT_EQ(compact_text(merged),
            R"({"key":"lights_state","label":"Lights state","status":"blocked",)"
            R"("message":"Blocked by missing sensors: a, b, c, d.",)"
            R"("dependency_keys":["beacon_on_while_moving","strobe_takeoff_landing"],)"
            R"("missing_sensors":["a","b","c","d","e","f","g","h"],"unreliable_sensors":[],"warnings":["w","one"]})");
}

// Pins the full set of keys, their order and their defaults when neither an identity nor a
// configured profile is given.
TEST(IdentitySummary, EmptyIdentityGivesEveryDefault) {
  // Current, configured and effective profile fall back to "default", but the detected profile
  // stays null because nothing was detected. start_allowed is the one flag that defaults to true.
  // The two missing_evidence codes are worked out from the unknown simulator and the absent
  // candidate, not copied from the input.
  EXPECT_EQ(
      compact_text(identity_summary(Json::object(), std::nullopt)),
      R"({"simulator":"unknown","simulator_version_hint":null,"aircraft_title":null,"aircraft_family":"unknown",)"
      R"("aircraft_icao":null,"current_profile":"default","configured_profile":"default","detected_profile":null,)"
      R"("effective_profile":"default","reason":null,"support":null,"session_locked":false,)"
      R"("lock_timestamp_utc":null,"mismatch":false,"identity_changed_during_session":false,)"
      R"("duplicate_connector":false,"duplicate_connector_conflict":false,"identity_profile":null,)"
      R"("runtime_hint_profile":null,"runtime_hint_confidence":"unknown","reconciled_profile":null,)"
      R"("identity_generation":null,"aircraft_loaded_event_seq":null,"identity_fresh":false,"identity_age_ms":null,)"
      R"("identity_refresh_state":null,"identity_refresh_reason":null,"status":"unresolved","conflict":false,)"
      R"("conflict_profiles":[],"refresh_required":false,"start_allowed":true,"profile_candidate":null,)"
      R"("profile_source":"unknown","confidence":"unknown","confidence_score":null,"matched_by":[],"reasons":[],)"
      R"("warnings":[],"missing_evidence":["active_simulator","profile_candidate"]})");
}

// Each case builds the whole summary and compares a single key, so a failure points at one rule.
TEST(IdentitySummary, ProfilesFlagsAndMissingEvidence) {
  struct Row {
    const char* name;
    const char* identity;
    std::optional<std::string> configured;
    const char* key;
    const char* expected;  // compact JSON
  };
  // For the configured profile the identity wins over the argument, and blank text counts as
  // absent. The simulator is trimmed but its case is kept, so " unknown " is missing evidence and
  // "Unknown" is not. Worked-out codes are appended after listed ones without repeats.
  // start_allowed turns false on a literal false alone, so 0 and "false" leave it true, while
  // session_locked follows truthiness: "yes" is true and 0 is false.
  const Row rows[] = {
      {"configured argument", "{}", "fenix", "effective_profile", R"("fenix")"},
      {"configured argument, detected stays null", "{}", "fenix", "detected_profile", "null"},
      {"identity's configured wins", R"({"configured_profile": "pmdg737"})", "fenix", "configured_profile",
       R"("pmdg737")"},
      {"blank configured argument", "{}", "  ", "configured_profile", R"("default")"},
      {"candidate detects", R"({"profile_candidate": "c750"})", std::nullopt, "effective_profile", R"("c750")"},
      {"candidate is not missing", R"({"profile_candidate": "c750"})", std::nullopt, "missing_evidence",
       R"(["active_simulator"])"},
      {"selected profile over blank effective", R"({"effective_profile": "  ", "selected_profile": "zibo"})",
       std::nullopt, "current_profile", R"("zibo")"},
      {"trimmed unknown simulator", R"({"simulator": " unknown ", "profile_candidate": "x"})", std::nullopt,
       "missing_evidence", R"(["active_simulator"])"},
      {"Unknown is a simulator", R"({"simulator": "Unknown", "profile_candidate": "x"})", std::nullopt,
       "missing_evidence", "[]"},
      {"listed codes keep their place",
       R"({"missing_evidence": ["profile_candidate", "identity_resolution"]})", std::nullopt, "missing_evidence",
       R"(["profile_candidate","identity_resolution","active_simulator"])"},
      {"start false", R"({"start_allowed": false})", std::nullopt, "start_allowed", "false"},
      {"start null", R"({"start_allowed": null})", std::nullopt, "start_allowed", "true"},
      {"start 0", R"({"start_allowed": 0})", std::nullopt, "start_allowed", "true"},
      {"start text", R"({"start_allowed": "false"})", std::nullopt, "start_allowed", "true"},
      {"locked yes", R"({"session_locked": "yes"})", std::nullopt, "session_locked", "true"},
      {"locked 0", R"({"session_locked": 0})", std::nullopt, "session_locked", "false"},
      {"generation text", R"({"identity_generation": "12"})", std::nullopt, "identity_generation", "12"},
      {"generation junk", R"({"identity_generation": "n/a"})", std::nullopt, "identity_generation", "null"},
      {"warnings deduped", R"({"warnings": ["w", " w", "v"]})", std::nullopt, "warnings", R"(["w","v"])"},
      {"single reason text", R"({"reasons": " r "})", std::nullopt, "reasons", R"(["r"])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(compact_text(identity_summary(parse_json(row.identity), row.configured)[row.key]), row.expected);
  }
}

// A non-empty list and plain text are treated like null and the empty object, so a caller gets an
// empty object for each of them and no error.
TEST(CoverageSection, EmptyInputsGiveAnEmptySection) {
  for (const char* coverage : {"null", "{}", "[1]", R"("text")"}) {
    SCOPED_TRACE(coverage);
    EXPECT_EQ(profile_coverage_section(parse_json(coverage), "s"), Json::object());
  }
}

// One key is enough to make the section appear, even when its value is false. The test for
// emptiness looks at the keys, not at whether the values say anything.
TEST(CoverageSection, ASnapshotWithOnlyTheLockFlagIsTheFullDefaultSection) {
  // With no schema in the snapshot, the second argument is used.
  EXPECT_EQ(compact_text(profile_coverage_section(parse_json(R"({"session_profile_locked": false})"), "d.v1")),
            R"({"schema":"d.v1","profile":"unknown","variant":"unknown","connector_health":"unknown",)"
            R"("session_profile_locked":false,"adapter_profile":"unknown","profile_consistency":null,)"
            R"("profile_application":{},"aircraft_detection":{},"summary":{"critical_supported":0,"critical_total":0,)"
            R"("sop_supported":0,"sop_total":0,"analysis_supported":0,"analysis_total":0,"unavailable":0,"stale":0,)"
            R"("conflicted":0},"groups":[]})");
  // A blank variant is still a key, so the section is built. The Fenix wrapper supplies its own
  // schema name.
  EXPECT_EQ(fenix_coverage_section(parse_json(R"({"variant": ""})"))["schema"], "flyvane_v2.fenix_sensor_coverage.v1");
}

TEST(CoverageSection, ProfilesCountsGroupsAndRows) {
  struct Row {
    const char* coverage;
    const char* key;
    const char* expected;
  };
  // The adapter profile can fill in the profile, but the effective profile does not fill in the
  // adapter profile. A schema in the snapshot is trimmed and beats the argument. Counts accept
  // numeric text, cut fractions and turn null into 0, so "12" gives 12 and 2.7 gives 2. A group
  // whose value is not a list is kept with zero counts and no rows.
  const Row rows[] = {
      {R"({"adapter_profile": "fenix"})", "profile", R"("fenix")"},
      {R"({"adapter_profile": "fenix"})", "adapter_profile", R"("fenix")"},
      {R"({"effective_profile": "fenix"})", "adapter_profile", R"("unknown")"},
      {R"({"schema": " other.v1 "})", "schema", R"("other.v1")"},
      {R"({"coverage_summary": {"critical_total": "12", "critical_supported": null, "stale": 2.7}})", "summary",
       R"({"critical_supported":0,"critical_total":12,"sop_supported":0,"sop_total":0,"analysis_supported":0,)"
       R"("analysis_total":0,"unavailable":0,"stale":2,"conflicted":0})"},
      {R"({"coverage_summary": [1, 2]})", "summary",
       R"({"critical_supported":0,"critical_total":0,"sop_supported":0,"sop_total":0,"analysis_supported":0,)"
       R"("analysis_total":0,"unavailable":0,"stale":0,"conflicted":0})"},
      {R"({"profile_application": "x", "aircraft_detection": {"identity_generation": 3}})", "aircraft_detection",
       R"({"identity_generation":3})"},
      {R"({"groups": {"g": "text", "h": {"name": "x"}, "i": null}})", "groups",
       R"([{"group":"g","total":0,"supported":0,"unavailable":0,"stale":0,"rows":[]},)"
       R"({"group":"h","total":0,"supported":0,"unavailable":0,"stale":0,"rows":[]},)"
       R"({"group":"i","total":0,"supported":0,"unavailable":0,"stale":0,"rows":[]}])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.coverage);
    EXPECT_EQ(compact_text(profile_coverage_section(parse_json(row.coverage), "d")[row.key]), row.expected);
  }

  // Six entries, one of them plain text. They mix exact, padded and partial support values, true
  // and falsy stale flags, and values of 0 and false that must not be mistaken for absent ones.
  const Json section = profile_coverage_section(parse_json(R"({"groups": {"lights": [
      {"name": "beacon", "value": 0, "support": "supported", "selected_source": "L:BEACON", "confidence": "high",
       "age_ms": 120.9, "reason": "  ", "is_stale": true, "raw_candidates": [1]},
      {"value": false, "support": "partially_supported", "is_stale": true},
      "not a row",
      {"support": "unavailable", "selected_source": ""},
      {"support": " supported ", "age_ms": "n/a"},
      {"support": "conflicted", "is_stale": 0}]}})"),
                                                    "d");
  // Stops the test here if the group is absent, because the next line indexes into the list.
  ASSERT_EQ(section["groups"].size(), 1u);
  const Json& group = section["groups"][0];
  // The text entry is dropped before counting, which leaves five of the six.
  EXPECT_EQ(group["total"], 5);
  // The two are "supported" and "partially_supported".
  EXPECT_EQ(group["supported"], 2);  // " supported " shows trimmed but is not counted
  EXPECT_EQ(group["unavailable"], 1);
  // Staleness is counted from the flag, whatever the support value is: the first two entries are
  // stale, and the 0 on the last one counts as false.
  EXPECT_EQ(group["stale"], 2);
  // name and selected_source come out as sensor and source. The value 0 survives, the age 120.9 is
  // cut to 120, and the blank reason becomes null. The stale flag and raw candidates are not
  // passed on to the row.
  EXPECT_EQ(compact_text(group["rows"][0]),
            R"({"sensor":"beacon","value":0,"support":"supported","source":"L:BEACON","confidence":"high",)"
            R"("age_ms":120,"reason":null})");
  // A value of false is kept as it is. The missing name and confidence read "unknown", while the
  // missing source, age and reason are null.
  EXPECT_EQ(compact_text(group["rows"][1]),
            R"({"sensor":"unknown","value":false,"support":"partially_supported","source":null,)"
            R"("confidence":"unknown","age_ms":null,"reason":null})");
  // Index 3 is the fifth input entry, since dropping the text entry moves the later rows up by
  // one.
  EXPECT_EQ(group["rows"][3]["support"], "supported");
}

}  // namespace
}  // namespace flyvane_v2::core::sensor_health_detail
