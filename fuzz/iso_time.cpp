// The ISO-8601 time reader (parse_iso8601), which reads stamps out of stored files and
// server answers. A time it accepts must write (isoformat_utc, iso_z) as text that reads
// back to the same instant, the date-only prefix of an accepted time must be accepted too,
// and seconds since the epoch must convert there and back within the clock's rounding.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"

namespace {

namespace iso = flyvane_v2::iso_time;

[[noreturn]] void fail(const char* what, std::string_view text, const std::string& detail = {}) {
  std::fprintf(stderr, "%s\n text: '%.*s'\n %s\n", what, static_cast<int>(text.size()), text.data(), detail.c_str());
  std::abort();
}

// The writer keeps microseconds; the clock holds nanoseconds.
std::int64_t micros_of(iso::SystemTime t) {
  return std::chrono::floor<std::chrono::microseconds>(t.time_since_epoch()).count();
}

void check_written_form(std::string_view text, const std::string& written, iso::SystemTime expected) {
  const std::optional<iso::SystemTime> again = iso::parse_iso8601(written);
  if (!again) fail("the written form does not read back", text, written);
  if (micros_of(*again) != micros_of(expected)) fail("the written form reads back to another time", text, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<iso::SystemTime> parsed = iso::parse_iso8601(text);
  if (!parsed) return 0;

  const std::string with_offset = iso::isoformat_utc(*parsed);
  const std::string with_z = iso::iso_z(*parsed);
  if (with_offset.size() < 25 || with_offset.compare(with_offset.size() - 6, 6, "+00:00") != 0) {
    fail("isoformat_utc does not end in +00:00", text, with_offset);
  }
  if (with_z.empty() || with_z.back() != 'Z') fail("iso_z does not end in Z", text, with_z);
  check_written_form(text, with_offset, *parsed);
  check_written_form(text, with_z, *parsed);

  // An accepted date lies inside its month.
  const int year = std::atoi(std::string(text.substr(0, 4)).c_str());
  const int month = std::atoi(std::string(text.substr(5, 2)).c_str());
  const int day = std::atoi(std::string(text.substr(8, 2)).c_str());
  if (month < 1 || month > 12 || day < 1 || day > iso::days_in_month(year, month)) {
    fail("an accepted date lies outside its month", text);
  }

  // The calendar date alone is always a time too (midnight UTC).
  if (size > 10 && !iso::parse_iso8601(text.substr(0, 10))) {
    // Unless only the offset brought an out-of-range date back into the clock's range.
    const std::string date(text.substr(0, 10));
    const bool near_clock_end = date.compare(0, 4, "1677") <= 0 || date.compare(0, 4, "2262") >= 0;
    if (!near_clock_end) fail("an accepted time's date is refused", text);
  }

  // Seconds since the epoch there and back: a double holds about 16 digits, so near the
  // clock's ends a microsecond or two is lost; the last two seconds at either end are
  // clamped on purpose (the conversion stays defined there).
  const auto margin = std::chrono::seconds{2};
  if (*parsed < iso::SystemTime::min() + margin || *parsed > iso::SystemTime::max() - margin) return 0;
  const iso::SystemTime back = iso::from_unix_seconds(iso::unix_seconds(*parsed));
  const std::int64_t drift = micros_of(back) - micros_of(*parsed);
  if (drift > 2 || drift < -2) fail("seconds since the epoch do not convert back", text, std::to_string(drift) + " us");
  return 0;
}
