/*
 * Covers the choice of which aircraft profiles' artifacts go on into the diagnostics, and the text
 * form of their transition rows. profile_key turns a loose name into a known key, and
 * select_profile_diagnostic_artifacts uses a hint, a snapshot and the artifacts present to keep at
 * most two profiles' pairs, along with a record of why. bounded_redacted_ndjson then writes rows
 * as one JSON object per line, limited by row count and by bytes. The selection tests share one
 * set of artifacts and vary the hint and the snapshot.
 */
#include "flyvane_v2/core/diagnostics/profile_diagnostic_artifacts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::diagnostics {
namespace {

using test::compact_text;
using test::keys_of;
using test::parse_json;

TEST(ProfileKey, NamesAndAliases) {
  // Letter case and outer spaces do not matter, and a hyphen can stand for an underscore. Two
  // spellings may lead to one key, as with pmdg737. A name that merely begins with a known one,
  // such as fenix_a320, matches nothing, and neither does a value that is not text.
  const std::pair<Json, std::optional<std::string>> rows[] = {
      {"FBW", "fbw_a32nx"},      {" PMDG 737 ", "pmdg737"},     {"PMDG-NG3", "pmdg737"},
      {"Toliss-A339", "toliss_a339"}, {"fenix", "fenix"},     {"FELIS", "felis742"},
      {"fenix_a320", std::nullopt}, {"", std::nullopt},       {Json(nullptr), std::nullopt},
      {true, std::nullopt},      {"unknown", std::nullopt},
  };
  for (const auto& [value, expected] : rows) {
    EXPECT_EQ(profile_key(value), expected) << compact_text(value);
  }
}

// A value of the wrong type counts as empty: a filled record or a text is not a sequence. The
// contents are not looked into, so a list holding one empty record is non-empty.
TEST(ProfileKey, EmptinessOfMappingsAndSequences) {
  EXPECT_FALSE(nonempty_mapping(Json::object()));
  EXPECT_FALSE(nonempty_sequence(parse_json(R"({"a":1})")));
  EXPECT_FALSE(nonempty_sequence("text"));
  EXPECT_TRUE(nonempty_sequence(parse_json("[{}]")));
}

// Coverage for fenix, fbw_a32nx and zibo; transitions for all three; two other artifacts.
Json artifacts_with(std::string_view hint) {
  // The pmdg737 pair is lopsided on purpose: it has transitions but empty coverage, which keeps it
  // out of the observed profiles. The empty sender_inventory belongs to no profile and must pass
  // through.
  Json artifacts = parse_json(R"({
    "beacon_summary": {"current": {}},
    "fenix_sensor_coverage": {"c": 1}, "fenix_sensor_transitions": [{"t": 1}],
    "fbw_a32nx_sensor_coverage": {"c": 2}, "fbw_a32nx_sensor_transitions": [{"t": 2}],
    "zibo_sensor_coverage": {"c": 3}, "zibo_sensor_transitions": [{"t": 3}],
    "pmdg737_sensor_coverage": {}, "pmdg737_sensor_transitions": [{"t": 4}],
    "sender_inventory": []})");
  // An empty hint leaves the member out altogether, which is a different case from a hint with a
  // blank profile in it.
  if (!hint.empty()) artifacts["profile_artifact_selection"] = parse_json(hint);
  return artifacts;
}

TEST(SelectProfileArtifacts, ActivePlusPreviousAfterGenerationChange) {
  // "Zibo" and "fbw" are resolved to zibo and fbw_a32nx first. Both have coverage and transitions,
  // so both are selected and fenix, though observed, is omitted.
  const auto result = select_profile_diagnostic_artifacts(
      artifacts_with(R"({"active_profile":"Zibo","previous_profile":"fbw","generation_changed":true})"), nullptr);
  EXPECT_EQ(compact_text(result.selection),
            R"({"policy":"active_plus_one_previous_material_pair","active_profile":"zibo",)"
            R"("previous_profile":"fbw_a32nx","generation_changed":true,"selected_profiles":["zibo","fbw_a32nx"],)"
            R"("selection_reasons":{"zibo":"active_effective_profile",)"
            R"("fbw_a32nx":"previous_generation_material_transitions"},)"
            R"("observed_profiles":["fenix","fbw_a32nx","zibo"],"omitted_profiles":["fenix"],"max_profile_pairs":2})");
  // The artifacts that belong to no profile come first, then the pairs in the order of selection,
  // the active profile ahead of the previous one.
  EXPECT_EQ(keys_of(result.artifacts),
            (std::vector<std::string>{"beacon_summary", "sender_inventory", "zibo_sensor_coverage",
                                      "zibo_sensor_transitions", "fbw_a32nx_sensor_coverage",
                                      "fbw_a32nx_sensor_transitions"}));
}

TEST(SelectProfileArtifacts, HintCases) {
  struct Row {
    const char* name;
    const char* hint;
    const char* snapshot;
    const char* selected;
    const char* reasons;
    const char* previous;
  };
  // The number 1 is not accepted as true, so the previous profile is not even reported. In the
  // next two rows it is reported but not selected: once because it equals the active one, once
  // because pmdg737 has empty coverage. A named active profile that cannot be used stops the
  // fallback, which would otherwise take fenix and fbw_a32nx, the first two observed. A blank hint
  // still hides the identity in the snapshot, so zibo is not chosen there.
  const Row rows[] = {
      {"generation_changed as a number", R"({"active_profile":"zibo","previous_profile":"fbw","generation_changed":1})",
       "null", R"(["zibo"])", R"({"zibo":"active_effective_profile"})", "null"},
      {"previous equals active", R"({"active_profile":"zibo","previous_profile":"zibo","generation_changed":true})",
       "null", R"(["zibo"])", R"({"zibo":"active_effective_profile"})", R"("zibo")"},
      {"previous without transitions material",
       R"({"active_profile":"zibo","previous_profile":"pmdg737","generation_changed":true})", "null", R"(["zibo"])",
       R"({"zibo":"active_effective_profile"})", R"("pmdg737")"},
      {"active without coverage: no fallback", R"({"active_profile":"pmdg737"})", "null", "[]",
       R"({"pmdg737":"active_profile_has_no_current_run_coverage"})", "null"},
      {"unknown active suppresses the fallback", R"({"active_profile":"concorde"})", "null", "[]", "{}", "null"},
      {"no hint anywhere: first two observed", "", "null", R"(["fenix","fbw_a32nx"])",
       R"({"fenix":"standalone_nonempty_artifact","fbw_a32nx":"standalone_nonempty_artifact"})", "null"},
      {"white-space hint hides the identity, fallback runs", R"({"active_profile":"  "})",
       R"({"aircraft_identity":{"effective_profile":"zibo"}})", R"(["fenix","fbw_a32nx"])",
       R"({"fenix":"standalone_nonempty_artifact","fbw_a32nx":"standalone_nonempty_artifact"})", "null"},
      {"identity names the active profile", "", R"({"aircraft_identity":{"effective_profile":"ZIBO"}})",
       R"(["zibo"])", R"({"zibo":"active_effective_profile"})", "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = select_profile_diagnostic_artifacts(artifacts_with(row.hint), parse_json(row.snapshot));
    EXPECT_EQ(compact_text(result.selection["selected_profiles"]), row.selected);
    EXPECT_EQ(compact_text(result.selection["selection_reasons"]), row.reasons);
    EXPECT_EQ(compact_text(result.selection["previous_profile"]), row.previous);
    // The hint steers the selection and must not be passed on as an artifact.
    EXPECT_FALSE(result.artifacts.contains("profile_artifact_selection"));
    // Only selected profiles' artifacts remain, never an unselected active profile's transitions.
    std::size_t profile_members = 0;
    for (const auto& key : keys_of(result.artifacts)) profile_members += key.find("_sensor_") != std::string::npos;
    // Each selected profile brings its coverage and its transitions: one profile means 2 members,
    // and none means 0, even though pmdg737 has transitions in the input.
    EXPECT_EQ(profile_members, 2 * result.selection["selected_profiles"].size());
  }
}

TEST(SelectProfileArtifacts, NothingUsable) {
  // With no input at all the selection record still has its full set of members, so readers need
  // not test whether one is there.
  const auto result = select_profile_diagnostic_artifacts(nullptr, nullptr);
  EXPECT_EQ(compact_text(result.artifacts), "{}");
  EXPECT_EQ(compact_text(result.selection),
            R"({"policy":"active_plus_one_previous_material_pair","active_profile":null,"previous_profile":null,)"
            R"("generation_changed":false,"selected_profiles":[],"selection_reasons":{},"observed_profiles":[],)"
            R"("omitted_profiles":[],"max_profile_pairs":2})");
}

TEST(BoundedRedactedNdjson, WindowBytesAndLineForm) {
  EXPECT_EQ(bounded_redacted_ndjson(Json::array()), "");
  EXPECT_EQ(bounded_redacted_ndjson(parse_json(R"([{"b":1,"a":{"z":2,"y":"x\ny"}},{"token":"s","\u00e9":"\u00fc"}])")),
            "{\"a\":{\"y\":\"x\\ny\",\"z\":2},\"b\":1}\n{\"token\":\"***REDACTED***\",\"\\u00e9\":\"\\u00fc\"}");
  // A row limit of 0 behaves like 1 and keeps the newest row.
  EXPECT_EQ(bounded_redacted_ndjson(parse_json(R"([{"a":1},{"a":2}])"), 0), R"({"a":2})");
  // The window is cut before non-records are dropped: the last two rows are "x" and {"a":3}, so a
  // single line remains and {"a":1} is not brought back to fill the gap.
  EXPECT_EQ(bounded_redacted_ndjson(parse_json(R"([{"a":1},"x",{"a":3}])"), 2), R"({"a":3})");
  EXPECT_EQ(bounded_redacted_ndjson(parse_json(R"([{"a":1},{"a":2}])"), 5, 7), "")
      << "a line of 7 bytes plus its line feed exceeds 7";
  // Lines of 8 bytes each, line feeds included: 16 fits 16, 15 keeps only the newest.
  EXPECT_EQ(bounded_redacted_ndjson(parse_json(R"([{"a":1},{"a":2}])"), 5, 16), "{\"a\":1}\n{\"a\":2}");
  EXPECT_EQ(bounded_redacted_ndjson(parse_json(R"([{"a":1},{"a":2}])"), 5, 15), R"({"a":2})");
  // The value is built in code to put a real NaN in the row; it has to come out as null, since
  // JSON has no NaN.
  Json with_nan = Json::array();
  with_nan.push_back(Json::object({{"v", std::numeric_limits<double>::quiet_NaN()}}));
  EXPECT_EQ(bounded_redacted_ndjson(with_nan), R"({"v":null})");
}

}  // namespace
}  // namespace flyvane_v2::core::diagnostics
