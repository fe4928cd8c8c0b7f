/*
 * Pins down the value and record helpers behind the Fenix sensor coverage report. The value tests
 * follow a raw JSON payload through key lookup, scalar and number cleaning, and normalisation by
 * kind, where a failed conversion yields a null value and a reason string instead of an exception.
 * The record tests then check the documents that to_dict builds, including key order and defaults.
 * Results are mostly compared as compact JSON text, so a changed number format or field order
 * fails a test even when the value is equal. The tests share no state and can run in any order.
 */
#include "flyvane_v2/core/coverage/fenix_sensor_coverage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"

#include "support/json.hpp"
#include "support/numbers.hpp"

namespace flyvane_v2::core {
namespace {

namespace fenix = fenix_sensor_coverage;
using test::compact_text;
using test::keys_of;
using test::parse_json;

// The result is a pointer, which lets callers tell an absent key (nullptr) from a key that holds
// JSON null. Both are exercised here, by "heading" and "lon".
TEST(FenixSensorCoverageValues, LookupTakesTheExactKeyThenTheFirstLowerCasedMatch) {
  const Json payload = parse_json(R"({"LAT": 1, "Lat": 2, "lon": null, "Alt": 3, "STRASSE": 4})");
  struct Case {
    const char* alias;
    const char* expected;  // JSON text of the value found; nullptr: not present
  };
  const std::vector<Case> cases = {
      {"lat", "1"},     // no exact key: the first key that lower-cases alike
      {"Lat", "2"},     // the exact key wins over an earlier caseless one
      {"lon", "null"},  // present, holding null
      {"ALT", "3"},        {"heading", nullptr},
      {"straße", nullptr},  // lower-casing keeps ß: only case folding would find STRASSE
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.alias);
    const Json* found = fenix::lookup(payload, row.alias);
    if (row.expected == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the pointer. A failure
      // leaves the whole test, so later rows do not run.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(compact_text(*found), row.expected);
    }
  }
  // A payload that is not an object has no keys to search, so the answer is "not found" and not an
  // error.
  EXPECT_EQ(fenix::lookup(parse_json("[1]"), "lat"), nullptr);
  // A null found is "missing" once normalised.
  EXPECT_EQ(fenix::normalize_from_kind(fenix::lookup(payload, "lon"), "number").reason, "missing");
}

// The two helpers differ on purpose for the same input. The scalar is rounded to six decimals for
// display while the number keeps full precision, and text such as "inf" survives as a scalar but
// is no number, since only finite results count. Containers and null give nothing in either form.
TEST(FenixSensorCoverageValues, SafeScalarAndSafeNumber) {
  const std::string long_text(200, 'x');
  struct Case {
    Json value;
    const char* scalar;  // JSON text of safe_scalar
    std::optional<double> number;
  };
  const std::vector<Case> cases = {
      {1.23456789, "1.234568", 1.23456789},
      {test::kNaN, "null", std::nullopt},
      {test::kInf, "null", std::nullopt},
      {"  abc  ", "\"abc\"", std::nullopt},
      {" 12.5 ", "\"12.5\"", 12.5},
      {"inf", "\"inf\"", std::nullopt},
      {true, "true", 1.0},
      {7, "7", 7.0},
      {parse_json("[1]"), "null", std::nullopt},
      {parse_json("{}"), "null", std::nullopt},
      {nullptr, "null", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(compact_text(row.value));
    EXPECT_EQ(compact_text(fenix::safe_scalar(row.value)), row.scalar);
    EXPECT_EQ(fenix::safe_number(row.value), row.number);
  }
  // Trimming has to come before the cut to 160 characters. Cutting first would keep the leading
  // space and 159 x's, and trimming would then leave 159 instead of 160.
  EXPECT_EQ(fenix::safe_scalar(" " + long_text + " "), Json(std::string(160, 'x')));
}

TEST(FenixSensorCoverageValues, NormalizeFromKind) {
  struct Case {
    const char* value;  // JSON text; nullptr: absent
    const char* kind;
    const char* expected;  // JSON text of the value
    bool ok;
    const char* reason;
  };
  // Integers round halves to the even neighbour, so "2.5" gives 2 and 3.5 gives 4, and a finite
  // number too large for the integer type, such as 1e30, is refused. For modes, the falsy values 0
  // and false count as missing, yet the text "0" is a real mode. Accepted modes come out as
  // trimmed, lower-cased text, with 2.0 keeping its decimal part.
  const std::vector<Case> cases = {
      {R"(" YES ")", "bool", "true", true, "ok"},
      {"1.0", "bool", "true", true, "ok"},
      {"0", "bool", "false", true, "ok"},
      {R"("off")", "bool", "false", true, "ok"},
      {"2", "bool", "null", false, "invalid_type"},
      {R"("maybe")", "bool", "null", false, "invalid_type"},
      {"[true]", "bool", "null", false, "invalid_type"},
      {R"("abc")", "number", "null", false, "invalid_number"},
      {"5", "number", "5.0", true, "ok"},
      {"true", "number", "1.0", true, "ok"},
      {R"("2.5")", "int", "2", true, "ok"},
      {"3.5", "int", "4", true, "ok"},
      {"1e30", "int", "null", false, "invalid_integer"},
      {"0", "mode", "null", false, "missing"},
      {"false", "mode", "null", false, "missing"},
      {R"("   ")", "mode", "null", false, "missing"},
      {R"(" AUTO ")", "mode", R"("auto")", true, "ok"},
      {R"("0")", "mode", R"("0")", true, "ok"},
      {"2.0", "mode", R"("2.0")", true, "ok"},
      {"1e16", "mode", R"("1e+16")", true, "ok"},
      {"true", "mode", R"("true")", true, "ok"},
      {"12", "mode", R"("12")", true, "ok"},
      {"[1]", "scalar", "null", false, "invalid_type"},
      {"1.23456789", "scalar", "1.234568", true, "ok"},
      {"null", "mode", "null", false, "missing"},
      {nullptr, "number", "null", false, "missing"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.value == nullptr ? "absent" : row.value) + " as " + row.kind);
    // The optional keeps an absent value apart from one holding JSON null, and it also owns the
    // parsed value so that the pointer passed below stays valid for the call.
    const std::optional<Json> value = row.value == nullptr ? std::nullopt : std::optional<Json>(parse_json(row.value));
    const fenix::Normalized result = fenix::normalize_from_kind(value ? &*value : nullptr, row.kind);
    EXPECT_EQ(compact_text(result.value), row.expected);
    EXPECT_EQ(result.ok, row.ok);
    EXPECT_EQ(result.reason, row.reason);
  }
  // No mode is made of NaN or an infinity, not even as text.
  const Json nan = test::kNaN;
  // Built directly as a Json value because JSON text has no way to write NaN.
  EXPECT_EQ(fenix::normalize_from_kind(&nan, "mode").reason, "invalid_number");
}

TEST(FenixSensorCoverageValues, DiagValueReadsOnlyMappingEntries) {
  // One entry is an object with fields, the other a bare string. Asking the bare one for "state"
  // must yield nullptr, not the string itself.
  const Json diagnostics = parse_json(R"({"beacon_on": {"state": "on", "source": "overlay"}, "strobe_on": "on"})");
  ASSERT_NE(fenix::diag_value(&diagnostics, "beacon_on", "state"), nullptr);
  EXPECT_EQ(*fenix::diag_value(&diagnostics, "beacon_on", "state"), "on");
  EXPECT_EQ(fenix::diag_value(&diagnostics, "beacon_on", "reason"), nullptr);
  EXPECT_EQ(fenix::diag_value(&diagnostics, "", "state"), nullptr);
  EXPECT_EQ(fenix::diag_value(nullptr, "beacon_on", "state"), nullptr);
  EXPECT_EQ(fenix::diag_value(&diagnostics, "strobe_on", "state"), nullptr);
  EXPECT_EQ(fenix::diag_value(&diagnostics, "gear_down", "state"), nullptr);
  const Json not_a_mapping = parse_json("[1]");
  EXPECT_EQ(fenix::diag_value(&not_a_mapping, "beacon_on", "state"), nullptr);
}

TEST(FenixSensorCoverageValues, UtcIsoShowsMicrosecondsOnlyWhenSet) {
  EXPECT_EQ(fenix::utc_iso(0.0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(fenix::utc_iso(0.5), "1970-01-01T00:00:00.500000Z");
  // A double near 1.77e9 moves in steps of about 0.24 microseconds, so this literal is stored as
  // roughly 0.48 microseconds past the second. That is below half a microsecond, rounds to zero,
  // and the fraction is dropped.
  EXPECT_EQ(fenix::utc_iso(1767225600.0000004), "2026-01-01T00:00:00Z");  // rounded to the microsecond
  EXPECT_TRUE(fenix::utc_iso().ends_with("Z"));                           // the wall clock
  EXPECT_THROW((void)fenix::utc_iso(test::kNaN), std::out_of_range);
  // Finite, but far beyond any calendar date, so it must be rejected like NaN.
  EXPECT_THROW((void)fenix::utc_iso(1e300), std::out_of_range);
}

TEST(FenixSensorCoverageRecords, DocumentsKeepFieldOrderAndDefaults) {
  // Only two fields are set; the expected text therefore fixes the defaults of the rest, including
  // "missing" as the initial rejection reason.
  RawCandidateObservation missing{.source = "L:FENIX_OVHD_EXTLT_BEACON", .present = false};
  EXPECT_EQ(compact_text(missing.to_dict()),
            R"({"source":"L:FENIX_OVHD_EXTLT_BEACON","present":false,"value_type":null,"normalized_value":null,)"
            R"("selected":false,"rejection_reason":"missing"})");

  // Designated initialisers must follow declaration order, so reordering the struct's fields means
  // reordering them here too.
  SensorReading reading{.name = "radio_altitude",
                        .value = 12.5,
                        .normalized_value = 12.5,
                        .unit = "ft",
                        .support = "supported",
                        .confidence = "high",
                        .selected_source = "PLANE ALT ABOVE GROUND",
                        .selected_source_kind = "generic",
                        .reason = "selected_source_available",
                        .observed_at = "1970-01-01T00:00:00Z",
                        .age_ms = 0,
                        .is_stale = false,
                        .is_valid = true,
                        .raw_candidates = {},
                        .adapter_profile = "fenix_a320",
                        .fallback_used = false,
                        .fallback_reason = "",
                        .last_transition_at = std::nullopt,
                        .group = "Flight State",
                        .consumers = {"phase", "SOP"}};
  Json document = reading.to_dict();
  // The vector comparison checks order as well as presence, so a new, renamed or moved key fails
  // here.
  EXPECT_EQ(keys_of(document), (std::vector<std::string>{"name",
                                                         "value",
                                                         "normalized_value",
                                                         "unit",
                                                         "support",
                                                         "confidence",
                                                         "selected_source",
                                                         "selected_source_kind",
                                                         "reason",
                                                         "observed_at",
                                                         "age_ms",
                                                         "is_stale",
                                                         "is_valid",
                                                         "raw_candidates",
                                                         "adapter_profile",
                                                         "fallback_used",
                                                         "fallback_reason",
                                                         "last_transition_at",
                                                         "group",
                                                         "consumers"}));
  // Empty or unset fields stay in the document: an empty list is written as [] and an unset
  // transition time as null, so the set of keys does not vary.
  EXPECT_EQ(compact_text(document["raw_candidates"]), "[]");
  EXPECT_TRUE(document["last_transition_at"].is_null());
  EXPECT_EQ(compact_text(document["consumers"]), R"(["phase","SOP"])");

  reading.raw_candidates.push_back(RawCandidateObservation{.source = "a",
                                                           .present = true,
                                                           .value_type = "float",
                                                           .normalized_value = 12.5,
                                                           .selected = true,
                                                           .rejection_reason = "selected"});
  document = reading.to_dict();
  EXPECT_EQ(compact_text(document["raw_candidates"]),
            R"([{"source":"a","present":true,"value_type":"float","normalized_value":12.5,"selected":true,)"
            R"("rejection_reason":"selected"}])");
  // The document must own its data. Appending to its consumers leaves the reading with its
  // original two.
  document["consumers"].push_back("changed");
  EXPECT_EQ(reading.consumers.size(), 2U);
}

TEST(FenixSensorCoverageRecords, RawValueTypeNames) {
  // The names are those of Python's types. 18446744073709551615 is the largest unsigned 64-bit
  // value, too big for a signed one, and must still be reported as "int".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"true", "bool"}, {"3", "int"},         {"18446744073709551615", "int"},
      {"3.5", "float"}, {"\"x\"", "str"},     {"[1]", "list"},
      {"{}", "dict"},   {"null", "NoneType"},
  };
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(raw_value_type_name(parse_json(value)), name);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
