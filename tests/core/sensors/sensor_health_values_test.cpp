// The sensor health view's value conversions and worst-of rankings, each over a table of
// loosely typed inputs as the matrix, identity and coverage mappings hand them over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/sensors/sensor_health_view_detail.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::sensor_health_detail {
namespace {

using test::parse_json;
using Texts = std::vector<std::string>;

// One table row for the tests whose result can be written as text. In the text_of table a null
// expected means that no value comes back; the telemetry table spells its booleans as "true" and
// "false".
struct HealthValueRow {
  const char* input;  // JSON text
  const char* expected;
};

TEST(SensorHealthValues, TextTrimsAndDropsFalseLikeValues) {
  // Zero, false, an empty list, null and blank text all give no value. What remains is written in
  // Python's style: true becomes True, 2.0 keeps its fraction and 1e16 gains a plus sign in the
  // exponent.
  const HealthValueRow rows[] = {
      {"0", nullptr},       {"false", nullptr},   {"[]", nullptr},    {R"("   ")", nullptr}, {"null", nullptr},
      {"true", "True"},     {"7", "7"},           {R"(" A ")", "A"}, {"2.0", "2.0"},        {"1e-05", "1e-05"},
      {"-3", "-3"},         {"1e16", "1e+16"},
  };
  for (const HealthValueRow& row : rows) {
    SCOPED_TRACE(row.input);
    const std::optional<std::string> got = text_of(parse_json(row.input));
    if (row.expected == nullptr) {
      // The streamed *got is evaluated only when the check fails, which is exactly when the
      // optional holds a value.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      // The placeholder turns an unexpected absence into a readable mismatch; dereferencing an
      // empty optional would be undefined behaviour.
      EXPECT_EQ(got.value_or("<absent>"), row.expected);
    }
  }
}

TEST(SensorHealthValues, NormalisersMapOntoTheirVocabularies) {
  struct Row {
    // The normalisers share this signature, which lets one table drive them all. The name beside
    // it goes into the trace, since the same input appears under several functions.
    std::string (*normalise)(const Json&);
    const char* name;
    const char* input;
    const char* expected;
  };
  // The same word can end differently by vocabulary: "blocked" survives as a dependency status but
  // is unknown as a plain status, and null confidence is "none" at runtime but "unknown"
  // otherwise. Case and outer blanks are ignored, and synonyms are folded, as with "Degraded" to
  // "partial".
  const Row rows[] = {
      {normalize_runtime_confidence, "runtime confidence", "null", "none"},
      {normalize_runtime_confidence, "runtime confidence", R"("HIGH")", "high"},
      {normalize_runtime_confidence, "runtime confidence", R"("sure")", "none"},
      {normalize_confidence, "confidence", "null", "unknown"},
      {normalize_confidence, "confidence", R"("HIGH")", "high"},
      {normalize_confidence, "confidence", R"("none")", "none"},
      {normalize_dependency_status, "dependency", R"("Degraded")", "partial"},
      {normalize_dependency_status, "dependency", R"(" CAPABLE ")", "supported"},
      {normalize_dependency_status, "dependency", R"("blocked")", "blocked"},
      {normalize_dependency_status, "dependency", "7", "unknown"},
      {normalize_status, "status", R"("blocked")", "unknown"},
      {normalize_status, "status", R"("  Partial ")", "partial"},
      {normalize_status, "status", R"("partially_supported")", "unknown"},
      {normalize_status, "status", "false", "unknown"},
      {normalize_runtime_status, "runtime", R"("not_applicable")", "not_applicable"},
      {normalize_runtime_status, "runtime", R"("Stale")", "stale"},
      {normalize_runtime_status, "runtime", R"("supported")", "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " of " + row.input);
    EXPECT_EQ(row.normalise(parse_json(row.input)), row.expected);
  }
}

TEST(SensorHealthValues, WorstOfKeepsTheEarliestOfTheHighestRank) {
  // With nothing to rank, the answer is "unknown" in all three rankings, not an empty string.
  EXPECT_EQ(worst_status({}), "unknown");
  EXPECT_EQ(worst_status({"supported", "blocked", "partial"}), "blocked");
  // "unknown" is not the worst status: "unsupported" outranks it even when it comes later in the
  // list.
  EXPECT_EQ(worst_status({"unknown", "unsupported"}), "unsupported");
  // A word off the table ranks as "unknown" and, coming first, wins the tie.
  EXPECT_EQ(worst_status({"odd", "unknown"}), "odd");
  EXPECT_EQ(worst_status({"partial", "supported"}), "partial");
  EXPECT_EQ(worst_runtime_status({}), "unknown");
  EXPECT_EQ(worst_runtime_status({"stale", "conflicted"}), "conflicted");
  // At runtime "unknown" ranks above "not_applicable" but below "missing", as the next check
  // shows.
  EXPECT_EQ(worst_runtime_status({"not_applicable", "unknown"}), "unknown");
  EXPECT_EQ(worst_runtime_status({"missing", "unknown", "available"}), "missing");
  EXPECT_EQ(worst_confidence({}), "unknown");
  // For confidence, "unknown" counts as worse than "none". That is why an off-table word, ranked
  // as unknown, also beats "none" in the last check.
  EXPECT_EQ(worst_confidence({"none", "unknown"}), "unknown");
  EXPECT_EQ(worst_confidence({"high", "low"}), "low");
  EXPECT_EQ(worst_confidence({"odd", "none"}), "odd");
}

TEST(SensorHealthValues, SafeIntReadsCountsAndRefusesTheRest) {
  struct Row {
    const char* input;
    std::optional<std::int64_t> expected;
  };
  // Text must be a whole integer, with outer blanks, a sign and single underscores between digits
  // allowed, so "1_000" is 1000 but "1__0" and "_1" are refused. Numbers are cut toward zero, 2.9
  // to 2 and -2.9 to -2, although the text "2.5" is refused. Booleans count as 1 and 0.
  const Row rows[] = {
      {R"("42")", 42},     {R"("  7 ")", 7},         {R"("")", std::nullopt},  {R"("2.5")", std::nullopt},
      {"2.9", 2},          {"-2.9", -2},             {"true", 1},              {"false", 0},
      {"[1]", std::nullopt}, {R"({"a": 1})", std::nullopt}, {"null", std::nullopt}, {R"("-12")", -12},
      {R"("+5")", 5},      {R"("1_000")", 1000},     {R"("1__0")", std::nullopt}, {R"("_1")", std::nullopt},
      {R"("abc")", std::nullopt}, {R"("0x10")", std::nullopt}, {R"("   ")", std::nullopt}, {"NaN", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Optionals are compared, so a result of 0, as for false, is not mistaken for no value.
    EXPECT_EQ(safe_int(parse_json(row.input)), row.expected);
  }
}

TEST(SensorHealthValues, StringListsAndDedupe) {
  struct Row {
    const char* input;
    Texts list;
    Texts deduped;
  };
  // Both functions trim items and skip blank ones, including a 0 inside a list. Dedupe then
  // compares the trimmed text with case kept, so " a ", "a" and "A" leave "a" and "A".
  const Row rows[] = {
      {"null", {}, {}},
      {R"(" a ")", {"a"}, {"a"}},
      {R"([" a ", null, "", 0, "b"])", {"a", "b"}, {"a", "b"}},
      {R"(["a", "a"])", {"a", "a"}, {"a"}},
      {R"([" a ", "a", "A", null, ""])", {"a", "a", "A"}, {"a", "A"}},
      // A single 0 or false is one entry of a list, but a blank item of a dedupe.
      {"0", {"0"}, {}},
      {"false", {"False"}, {}},
      {R"("  ")", {}, {}},
      {"[1, 2.0, true]", {"1", "2.0", "True"}, {"1", "2.0", "True"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(string_list(parse_json(row.input)), row.list);
    EXPECT_EQ(dedupe(parse_json(row.input)), row.deduped);
  }
}

TEST(SensorHealthValues, LiveTelemetryNeedsOneOfTheSevenKeysWithAValue) {
  // A key counts as soon as its value is not null, so 0 and empty text are enough. In the third
  // row the seven keys are all null, and heading_deg is not one of them, so its 90 does not make
  // the sample live.
  const HealthValueRow rows[] = {
      {"{}", "false"},
      {"null", "false"},
      {R"({"ts": null, "lat": null, "lon": null, "alt_ft": null, "gs_kts": null, "ias_kts": null, "sim": null,
           "heading_deg": 90})",
       "false"},
      {R"({"lat": 0})", "true"},
      {R"({"ts": 0})", "true"},
      {R"({"sim": ""})", "true"},
      {R"({"sim": "msfs"})", "true"},
  };
  for (const HealthValueRow& row : rows) {
    SCOPED_TRACE(row.input);
    // The std::string makes this a comparison of contents; two char pointers would be compared by
    // address.
    EXPECT_EQ(has_live_telemetry(parse_json(row.input)) ? "true" : "false", std::string(row.expected));
  }
}

TEST(SensorHealthValues, MappingCopyIsACopy) {
  // Anything that is not a mapping becomes an empty object, so callers can look up keys without
  // checking the kind first.
  EXPECT_EQ(mapping_copy(parse_json("[1]")), Json::object());
  EXPECT_EQ(mapping_copy(Json()), Json::object());
  const Json original = parse_json(R"({"a": 1})");
  Json copy = mapping_copy(original);
  // Writing to the copy must leave the source at 1, which would fail if the two shared storage.
  copy["a"] = 2;
  EXPECT_EQ(original["a"], 1);
}

}  // namespace
}  // namespace flyvane_v2::core::sensor_health_detail
