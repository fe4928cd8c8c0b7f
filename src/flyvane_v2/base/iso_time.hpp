// UTC ISO-8601 text and clocks. Serialised times are UTC; ages use the monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::iso_time {

using SystemTime = std::chrono::system_clock::time_point;

// Days of `month` (1-12) in proleptic Gregorian `year`.
[[nodiscard]] int days_in_month(int year, int month) noexcept;
// Days from 1970-01-01 to a proleptic Gregorian date (negative before it), and back; any
// year, no range test.
[[nodiscard]] std::int64_t days_from_civil(int year, int month, int day) noexcept;
void civil_from_days(std::int64_t days, int& year, int& month, int& day) noexcept;

// datetime.isoformat() of an aware UTC time: "2026-12-19T00:24:43+00:00", with
// ".123456" only when the microseconds are non-zero.
[[nodiscard]] std::string isoformat_utc(SystemTime t);
// The same with "Z" in place of "+00:00".
[[nodiscard]] std::string iso_z(SystemTime t);
// "%Y-%m-%dT%H:%M:%SZ" (whole seconds, truncated).
[[nodiscard]] std::string iso_z_seconds(SystemTime t);
// strftime in UTC, e.g. "%H:%M:%SZ".
[[nodiscard]] std::string format_utc(SystemTime t, const char* strftime_format);
// Seconds since the epoch, as Python's time.time().
[[nodiscard]] double unix_seconds(SystemTime t);
// The wall clock's time.time(): the default clock of the trackers that stamp wall epochs.
[[nodiscard]] double now_unix_seconds();
[[nodiscard]] SystemTime from_unix_seconds(double seconds);
// datetime.fromisoformat()-style parse: "YYYY-MM-DD" or "YYYY-MM-DD(T| )HH:MM[:SS[.f+]]"
// with an optional "Z", "±HH", "±HHMM" or "±HH:MM[:SS]"; fractions past six digits are
// truncated. Naive times are taken as UTC. nullopt on malformed text, out-of-range fields
// and times the clock cannot hold (outside about 1678..2262).
[[nodiscard]] std::optional<SystemTime> parse_iso8601(std::string_view text);

// Injected clocks: decision classes take these so tests advance time by hand.
using MonotonicClock = std::function<double()>;  // seconds, steady
using WallClock = std::function<SystemTime()>;
[[nodiscard]] double monotonic_seconds();  // time.monotonic()
[[nodiscard]] SystemTime now_utc();

// High-resolution seconds for durations (time.perf_counter()); only differences mean
// anything. Code that times itself takes one of these so tests give it readings by hand.
using PerformanceCounter = std::function<double()>;
[[nodiscard]] double perf_counter_seconds();

// CPU seconds the calling thread has used (time.thread_time()); nullopt where the
// platform has no per-thread CPU clock, which callers report as unknown, never as 0.
using ThreadCpuClock = std::function<std::optional<double>()>;
[[nodiscard]] std::optional<double> thread_cpu_seconds();

}  // namespace flyvane_v2::iso_time
