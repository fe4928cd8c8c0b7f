/*
 * Checks the three outcomes of evidence_utc_epoch for a JSON value: text in the explicit UTC form
 * becomes epoch seconds, text that looks like a date-time but breaks the rules is an error, and
 * other values come back as they were. The function returns a Result, so each test looks at ok()
 * before it reads the value or the error.
 */
#include "flyvane_v2/core/diagnostics/evidence_timestamp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace flyvane_v2::core::evidence_timestamp {
namespace {

TEST(EvidenceTimestamp, ExplicitUtcTextBecomesEpochSeconds) {
  // Both Z and +00:00 count as explicit UTC. In the last row 20806 whole days make 1797638400
  // seconds, and 10:56:17 adds 39377, giving 1797677777 before the fraction.
  const std::pair<const char*, double> cases[] = {
      {"1970-01-01T00:00:00Z", 0.0},
      {"1970-01-01T00:00:00+00:00", 0.0},
      {"1970-01-01T00:00:01.5Z", 1.5},
      {"1970-01-02T00:00:00Z", 86400.0},
      {"2026-12-19T10:56:17.123456Z", 1797677777.123456},
  };
  for (const auto& [text, expected] : cases) {
    const Result<Json> out = evidence_utc_epoch(Json(text));
    ASSERT_TRUE(out.ok()) << text;
    EXPECT_TRUE(out->is_number_float()) << text;  // a real, also for whole seconds
    EXPECT_DOUBLE_EQ(out->get<double>(), expected) << text;
  }
}

TEST(EvidenceTimestamp, RefusesTextThatClaimsADateTimeWithoutExplicitUtc) {
  // The first row is the epoch instant itself, yet its +02:00 offset is refused rather than
  // converted. A lower-case z, a seventh fraction digit, missing seconds and surrounding white
  // space also break the form. "TEST" is refused too, unlike the date with a space in place of the
  // T in the next test. The last four rows have the right form but fail on range or calendar: one
  // microsecond before the epoch, 30 February, month 13 and minute 61.
  const std::pair<const char*, const char*> cases[] = {
      {"1970-01-01T02:00:00+02:00", "flight evidence timestamp must be explicit UTC"},
      {"1970-01-01T00:00:00", "flight evidence timestamp must be explicit UTC"},
      {"1970-01-01T00:00:00z", "flight evidence timestamp must be explicit UTC"},
      {"1970-01-01T00:00:00.1234567Z", "flight evidence timestamp must be explicit UTC"},
      {"1970-01-01T00:00Z", "flight evidence timestamp must be explicit UTC"},
      {" 1970-01-01T00:00:00Z", "flight evidence timestamp must be explicit UTC"},
      {"1970-01-01T00:00:00Z\n", "flight evidence timestamp must be explicit UTC"},
      {"TEST", "flight evidence timestamp must be explicit UTC"},
      {"1969-12-31T23:59:59.999999Z", "flight evidence timestamp precedes epoch"},
      {"2026-02-30T00:00:00Z", "flight evidence timestamp is not a valid date-time"},
      {"2026-13-01T00:00:00Z", "flight evidence timestamp is not a valid date-time"},
      {"2026-01-01T00:61:00Z", "flight evidence timestamp is not a valid date-time"},
  };
  for (const auto& [text, message] : cases) {
    const Result<Json> out = evidence_utc_epoch(Json(text));
    ASSERT_FALSE(out.ok()) << text;
    EXPECT_EQ(out.error().describe(), std::string("ValueError: ") + message) << text;
  }
}

TEST(EvidenceTimestamp, OtherValuesPassUnchanged) {
  for (const Json& value : {Json("1970-01-01 00:00:00Z"), Json(""), Json(86400.5), Json(3), Json(true), Json(nullptr),
                            Json::object({{"a", 1}})}) {
    const Result<Json> out = evidence_utc_epoch(value);
    ASSERT_TRUE(out.ok());
    // The dumps must match, so the integer 3 may not turn into 3.0 on its way through.
    EXPECT_EQ(out->dump(), value.dump());
  }
}

}  // namespace
}  // namespace flyvane_v2::core::evidence_timestamp
