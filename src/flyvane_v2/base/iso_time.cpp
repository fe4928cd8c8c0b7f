#include "flyvane_v2/base/iso_time.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

namespace flyvane_v2::iso_time {
namespace {

using std::chrono::days;
using std::chrono::microseconds;
using std::chrono::seconds;

struct Parts {
  int year;
  unsigned month;
  unsigned day;
  int hour;
  int minute;
  int second;
  std::int64_t micros;
};

// Floors, so times before the epoch still show the calendar second they fall in.
[[nodiscard]] Parts split(SystemTime t) {
  const auto us = std::chrono::floor<microseconds>(t.time_since_epoch());
  const auto d = std::chrono::floor<days>(us);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{d}};
  const auto in_day = us - d;
  const auto secs = std::chrono::floor<seconds>(in_day);
  const std::int64_t s = secs.count();
  return Parts{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
               static_cast<int>(s / 3600),   static_cast<int>((s / 60) % 60),     static_cast<int>(s % 60),
               (in_day - secs).count()};
}

// `width` decimal digits of `value` (0 <= value < 10^width) at `out`; returns the end.
char* put_digits(char* out, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// The listener and the evidence stamp several times a datagram, so the text is written
// digit by digit rather than through printf's format parser.
[[nodiscard]] std::string format_parts(const Parts& p, const char* suffix, bool with_micros) {
  char buf[64];
  char* end = buf;
  if (p.year >= 0 && p.year <= 9999) {
    end = put_digits(end, p.year, 4);
  } else {
    end += std::snprintf(buf, sizeof buf, "%04d", p.year);  // never within the clock's years
  }
  *end++ = '-';
  end = put_digits(end, p.month, 2);
  *end++ = '-';
  end = put_digits(end, p.day, 2);
  *end++ = 'T';
  end = put_digits(end, p.hour, 2);
  *end++ = ':';
  end = put_digits(end, p.minute, 2);
  *end++ = ':';
  end = put_digits(end, p.second, 2);
  if (with_micros && p.micros != 0) {
    *end++ = '.';
    end = put_digits(end, p.micros, 6);
  }
  // The suffix goes in the buffer too: the text is made in one allocation, not grown by it.
  const std::size_t suffix_size = std::strlen(suffix);
  std::memcpy(end, suffix, suffix_size);
  return std::string(buf, end + suffix_size);
}

// Reads exactly `width` ASCII digits at text[pos]; advances pos.
[[nodiscard]] bool read_digits(std::string_view text, std::size_t& pos, std::size_t width, int& value) {
  if (pos + width > text.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  pos += width;
  return true;
}

[[nodiscard]] bool at(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

// "±HH", "±HH:MM[:SS]" or "±HHMM"; returns the offset in seconds east of UTC.
[[nodiscard]] std::optional<std::int64_t> parse_offset(std::string_view text, std::size_t pos) {
  const int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  int hh = 0;
  int mm = 0;
  int ss = 0;
  if (!read_digits(text, pos, 2, hh)) return std::nullopt;
  if (pos == text.size()) return hh > 23 ? std::nullopt : std::optional<std::int64_t>(sign * hh * 3600);
  const bool colon = at(text, pos, ':');
  if (colon) ++pos;
  if (!read_digits(text, pos, 2, mm)) return std::nullopt;
  if (colon && at(text, pos, ':')) {
    ++pos;
    if (!read_digits(text, pos, 2, ss)) return std::nullopt;
  }
  if (pos != text.size() || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  return sign * (hh * 3600 + mm * 60 + ss);
}

}  // namespace

std::int64_t days_from_civil(int y, int m, int d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<int>(z - era * 146097);
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400) + (m <= 2 ? 1 : 0);
}

int days_in_month(int year, int month) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string isoformat_utc(SystemTime t) { return format_parts(split(t), "+00:00", true); }

std::string iso_z(SystemTime t) { return format_parts(split(t), "Z", true); }

std::string iso_z_seconds(SystemTime t) { return format_parts(split(t), "Z", false); }

std::string format_utc(SystemTime t, const char* strftime_format) {
  if (strftime_format == nullptr || *strftime_format == '\0') return {};
  const auto secs = std::chrono::floor<seconds>(t.time_since_epoch()).count();
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (gmtime_r(&tt, &tm) == nullptr) return {};
  // strftime returns 0 both for "too small" and for an empty result; grow a few times
  // and then accept the empty answer.
  std::string buf(64, '\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::size_t n = std::strftime(buf.data(), buf.size(), strftime_format, &tm);
    if (n != 0) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
  return {};
}

double unix_seconds(SystemTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

double now_unix_seconds() { return unix_seconds(now_utc()); }

SystemTime from_unix_seconds(double value) {
  // The clock counts nanoseconds in 64 bits (years 1678..2262); clamping keeps the
  // integer conversion defined for NaN, infinities and absurd values.
  const double kMin = static_cast<double>(std::chrono::floor<seconds>(SystemTime::min().time_since_epoch()).count() + 1);
  const double kMax = static_cast<double>(std::chrono::floor<seconds>(SystemTime::max().time_since_epoch()).count() - 1);
  if (std::isnan(value)) return SystemTime{};
  if (value < kMin) value = kMin;
  if (value > kMax) value = kMax;
  const double whole = std::floor(value);
  // Microsecond resolution, half-even, as datetime.fromtimestamp rounds.
  auto us = static_cast<std::int64_t>(std::nearbyint((value - whole) * 1e6));
  auto s = static_cast<std::int64_t>(whole);
  if (us >= 1000000) {
    s += 1;
    us -= 1000000;
  }
  return SystemTime{std::chrono::duration_cast<SystemTime::duration>(seconds{s} + microseconds{us})};
}

std::optional<SystemTime> parse_iso8601(std::string_view text) {
  std::size_t pos = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  if (!read_digits(text, pos, 4, year) || !at(text, pos++, '-') || !read_digits(text, pos, 2, month) ||
      !at(text, pos++, '-') || !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (year < 1) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;

  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t micros = 0;
  std::int64_t offset = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !at(text, pos++, ':') || !read_digits(text, pos, 2, minute)) {
      return std::nullopt;
    }
    if (at(text, pos, ':')) {
      ++pos;
      if (!read_digits(text, pos, 2, second)) return std::nullopt;
      if (at(text, pos, '.') || at(text, pos, ',')) {
        ++pos;
        std::size_t digits = 0;
        // Digits past the sixth are dropped (truncated), as fromisoformat does.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (++digits <= 6) micros = micros * 10 + (text[pos] - '0');
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (std::size_t i = digits; i < 6; ++i) micros *= 10;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (pos < text.size()) {
      if (text[pos] == 'Z') {
        if (pos + 1 != text.size()) return std::nullopt;
      } else if (text[pos] == '+' || text[pos] == '-') {
        const auto off = parse_offset(text, pos);
        if (!off) return std::nullopt;
        offset = *off;
      } else {
        return std::nullopt;
      }
    }
  }
  // Microseconds in 64 bits cover every year 1..9999 with room to spare; the clock itself
  // does not, so anything it cannot hold is out of range.
  const microseconds utc = std::chrono::duration_cast<microseconds>(std::chrono::sys_days{ymd}.time_since_epoch()) +
                           std::chrono::hours{hour} + std::chrono::minutes{minute} + seconds{second} +
                           microseconds{micros} - seconds{offset};
  const auto lo = std::chrono::ceil<microseconds>(SystemTime::min().time_since_epoch());
  const auto hi = std::chrono::floor<microseconds>(SystemTime::max().time_since_epoch());
  if (utc < lo || utc > hi) return std::nullopt;
  return SystemTime{std::chrono::duration_cast<SystemTime::duration>(utc)};
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SystemTime now_utc() { return std::chrono::system_clock::now(); }

// The steady clock has nanosecond resolution here, which is what Python's perf_counter
// reads on Linux too; the name stays apart because its uses (durations) differ.
double perf_counter_seconds() { return monotonic_seconds(); }

std::optional<double> thread_cpu_seconds() {
#ifdef CLOCK_THREAD_CPUTIME_ID
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) {
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
#endif
  return std::nullopt;
}

}  // namespace flyvane_v2::iso_time
