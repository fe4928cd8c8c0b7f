/*
 * Pins down the conversions between SystemTime, ISO 8601 text and Unix seconds, and the two clock
 * readers. Most cases build a time with at() and compare text, or parse text and format it again
 * with isoformat_utc, so a fault in that formatter would show in the parsing tests too. Text is
 * always compared in UTC with microsecond resolution. The edges covered are times before 1970,
 * values beyond the clock's range and malformed input, which parses to an empty optional.
 */
#include "flyvane_v2/base/iso_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace flyvane_v2::iso_time {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The cast is needed because the system clock's tick may be coarser than a nanosecond, and such a
// conversion is not implicit. A negative extra gives a time before secs.
SystemTime at(std::int64_t secs, nanoseconds extra = nanoseconds{0}) {
  return SystemTime{std::chrono::duration_cast<SystemTime::duration>(seconds{secs} + extra)};
}

constexpr std::int64_t kSample = 1797639883;  // 2026-12-19T00:24:43Z

TEST(IsoTimeFormat, PythonIsoformatLayouts) {
  struct Row {
    const char* name;
    SystemTime t;
    std::string isoformat;
    std::string z;
    std::string z_seconds;
  };
  // Half a second before the epoch is second -1 plus 500000 microseconds, hence 23:59:59.500000.
  // Truncating toward zero would pick second 0 and leave a negative fraction.
  const std::vector<Row> rows = {
      {"epoch", at(0), "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {"whole second", at(kSample), "2026-12-19T00:24:43+00:00", "2026-12-19T00:24:43Z", "2026-12-19T00:24:43Z"},
      {"microseconds", at(kSample, microseconds{123456}), "2026-12-19T00:24:43.123456+00:00",
       "2026-12-19T00:24:43.123456Z", "2026-12-19T00:24:43Z"},
      {"leading zeros kept", at(kSample, microseconds{1}), "2026-12-19T00:24:43.000001+00:00",
       "2026-12-19T00:24:43.000001Z", "2026-12-19T00:24:43Z"},
      // Below a microsecond there is nothing to show, as in a datetime.
      {"nanoseconds dropped", at(kSample, nanoseconds{999}), "2026-12-19T00:24:43+00:00", "2026-12-19T00:24:43Z",
       "2026-12-19T00:24:43Z"},
      {"last instant of a leap day", at(1709251199, microseconds{999999}), "2024-02-29T23:59:59.999999+00:00",
       "2024-02-29T23:59:59.999999Z", "2024-02-29T23:59:59Z"},
      // Before the epoch the second is floored, not truncated toward zero.
      {"before the epoch", at(0, -std::chrono::milliseconds{500}), "1969-12-31T23:59:59.500000+00:00",
       "1969-12-31T23:59:59.500000Z", "1969-12-31T23:59:59Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isoformat_utc(row.t), row.isoformat);
    EXPECT_EQ(iso_z(row.t), row.z);
    // The fraction is cut, not rounded: 23:59:59.999999 stays 23:59:59 and does not move to the
    // next day.
    EXPECT_EQ(iso_z_seconds(row.t), row.z_seconds);
  }
}

TEST(IsoTimeFormat, StrftimeInUtc) {
  const SystemTime t = at(kSample, microseconds{750000});
  EXPECT_EQ(format_utc(t, "%H:%M:%SZ"), "00:24:43Z");
  // Day 353 is 334 days up to the end of November plus 19, as 2026 is not a leap year.
  EXPECT_EQ(format_utc(t, "%Y%m%d-%j %a %b"), "20261219-353 Sat Dec");
  EXPECT_EQ(format_utc(t, ""), "");
  // A null format gives the same empty result as an empty one.
  EXPECT_EQ(format_utc(t, nullptr), "");
  // Longer than the first buffer: the result must not be cut.
  const std::string long_format(300, 'x');
  // The result is 304 characters, and the year at its end shows that the tail survived.
  EXPECT_EQ(format_utc(t, (long_format + "%Y").c_str()), long_format + "2026");
}

TEST(IsoTimeUnix, SecondsRoundTripAtMicrosecondResolution) {
  EXPECT_DOUBLE_EQ(unix_seconds(at(kSample, std::chrono::milliseconds{250})), 1797639883.25);
  EXPECT_DOUBLE_EQ(unix_seconds(at(0, -std::chrono::milliseconds{1500})), -1.5);
  // 1797639883.123456 is not exact in binary; rounding to the microsecond recovers it
  // (truncation would give .123455).
  EXPECT_EQ(isoformat_utc(from_unix_seconds(1797639883.123456)), "2026-12-19T00:24:43.123456+00:00");
  // The negative half second has to floor to second -1 here too, just as in the formatter's own
  // table.
  EXPECT_EQ(isoformat_utc(from_unix_seconds(-0.5)), "1969-12-31T23:59:59.500000+00:00");
  // 1.9999999 lies a tenth of a microsecond below 2, so rounding must carry into the seconds.
  EXPECT_EQ(isoformat_utc(from_unix_seconds(1.9999999)), "1970-01-01T00:00:02+00:00");
}

TEST(IsoTimeUnix, NonFiniteAndHugeValuesStayDefined) {
  // NaN has no place on the time line and maps to the epoch; infinities and huge values go to the
  // nearest end of the range instead.
  EXPECT_EQ(from_unix_seconds(std::numeric_limits<double>::quiet_NaN()), SystemTime{});
  const SystemTime hi = from_unix_seconds(std::numeric_limits<double>::infinity());
  const SystemTime lo = from_unix_seconds(-1e300);
  EXPECT_GT(hi, at(kSample));
  EXPECT_LT(lo, at(0));
  // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, which gives
  // the years 2262 and 1677.
  EXPECT_EQ(isoformat_utc(hi).substr(0, 4), "2262");
  EXPECT_EQ(isoformat_utc(lo).substr(0, 4), "1677");
}

TEST(IsoTimeParse, AcceptedFormsNormaliseToUtc) {
  struct Row {
    std::string text;
    std::string utc;
  };
  // Text without an offset is read as UTC. An offset is subtracted: 19:54:43-04:30 becomes
  // 24:24:43, that is 00:24:43 on the next day. A seventh fraction digit is dropped, so .1234567
  // gives .123456 where rounding would give .123457.
  const std::vector<Row> rows = {
      {"2026-12-19", "2026-12-19T00:00:00+00:00"},
      {"2026-12-19T00:24", "2026-12-19T00:24:00+00:00"},
      {"2026-12-19T00:24:43", "2026-12-19T00:24:43+00:00"},
      {"2026-12-19 00:24:43", "2026-12-19T00:24:43+00:00"},
      {"2026-12-19T00:24:43.5", "2026-12-19T00:24:43.500000+00:00"},
      {"2026-12-19T00:24:43.123456Z", "2026-12-19T00:24:43.123456+00:00"},
      {"2026-12-19T00:24:43.1234567", "2026-12-19T00:24:43.123456+00:00"},
      {"2026-12-19T02:24:43+02:00", "2026-12-19T00:24:43+00:00"},
      {"2026-12-18T19:54:43-04:30", "2026-12-19T00:24:43+00:00"},
      {"2026-12-19T00:24:43+0530", "2026-12-18T18:54:43+00:00"},
      {"2026-12-19T00:24:43+05", "2026-12-18T19:24:43+00:00"},
      {"2026-12-19T00:24:43.1+05:30:15", "2026-12-18T18:54:28.100000+00:00"},
      {"2024-02-29T23:59:59.999999+00:00", "2024-02-29T23:59:59.999999+00:00"},
      {"2027-01-01T00:30:00+01:00", "2026-12-31T23:30:00+00:00"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto t = parse_iso8601(row.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(isoformat_utc(*t), row.utc);
  }
}

TEST(IsoTimeParse, MalformedOrOutOfRangeIsRefused) {
  // Fields need their full width, and neither hour 24 nor second 60 is accepted. The last row
  // passes its length, 17, so that the text after the embedded NUL is kept; a parser stopping at
  // the NUL would see a valid date.
  const std::vector<std::string> rows = {
      "",
      "2026",
      "2026-1-19",
      "2026-12-1",
      "２０２６-12-19",  // full-width digits
      "2026-13-01",
      "2026-00-10",
      "2025-02-29",
      "2026-04-31",
      "2026-12-19T",
      "2026-12-19T24:00",
      "2026-12-19T00:60",
      "2026-12-19T00:00:60",
      "2026-12-19T0:00",
      "2026-12-19T00:24:43.",
      "2026-12-19T00:24:43.12a",
      "2026-12-19T00:24:43Zx",
      "2026-12-19T00:24:43z",
      "2026-12-19T00:24:43+24:00",
      "2026-12-19T00:24:43+05:60",
      "2026-12-19T00:24:43+5",
      "2026-12-19T00:24:43 ",
      " 2026-12-19",
      "2026-12-19X00:24",
      "0000-01-01",
      "1500-01-01",  // before what the clock can hold
      "9999-12-31T23:59:59",
      std::string("2026-12-19\0T00:00", 17),
  };
  for (const auto& text : rows) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_iso8601(text).has_value());
  }
}

TEST(IsoTimeParse, RoundTripsItsOwnOutput) {
  // Each time is a whole number of microseconds, since anything finer would be lost in the text.
  // The last one falls in 1969, so the trip is also checked for a negative count with a small
  // fraction.
  for (const SystemTime t : {at(kSample), at(kSample, microseconds{42}), at(-86400 * 365, microseconds{7})}) {
    EXPECT_EQ(parse_iso8601(isoformat_utc(t)), t);
    EXPECT_EQ(parse_iso8601(iso_z(t)), t);
  }
}

// The thread CPU clock counts the calling thread only: a thread that has just started
// has used far less than one that has been busy (a process-wide clock would not).
TEST(IsoTimeClocks, ThreadCpuTimeIsPerThread) {
  const std::optional<double> start = thread_cpu_seconds();
  ASSERT_TRUE(start.has_value());
  // Volatile keeps the compiler from removing the summing loop, which exists only to use CPU time.
  volatile double sink = 0;
  std::optional<double> busy = start;
  // The loop ends on 50 ms of CPU time used by this thread, not on elapsed time, so a loaded
  // machine cannot end it early.
  while (*busy - *start < 0.05) {
    for (int i = 0; i < 100000; ++i) sink = sink + i;
    busy = thread_cpu_seconds();
  }
  std::optional<double> fresh;
  // Joining before the read makes the new thread's write to fresh visible here without a lock.
  std::thread([&] { fresh = thread_cpu_seconds(); }).join();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_LT(*fresh, *busy - *start);
  const double before = perf_counter_seconds();
  // Two readings in a row may be equal, so the clock is only required not to go backwards.
  EXPECT_GE(perf_counter_seconds(), before);
}

}  // namespace
}  // namespace flyvane_v2::iso_time
