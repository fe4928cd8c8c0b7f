// The offline analysis of a reconnect store: totals from the instance summaries, the
// reconnect cadence from the connect attempts of each instance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "flyvane_v2/base/fsum.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/msfs_reconnect_diagnostics.hpp"

namespace flyvane_v2::core {

namespace {

// A count read as an integer: absent, null, false, 0 and "" give 0, true 1; text must be a
// decimal whole number (optional sign, white space around).
Result<std::int64_t> read_integer(const Json* value) {
  if (value == nullptr || !pyjson::truthy(*value)) return std::int64_t{0};
  // False has already left as 0 through the truthy test, so a boolean here can only be true.
  if (value->is_boolean()) return std::int64_t{1};
  // Beyond int64 (kept by the sanitizer as written) saturates like the sums.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // This must come before the signed read below: is_number_integer() also holds for unsigned
    // values, and get<std::int64_t>() would turn one this large into a negative count.
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double x = value->get<double>();
    // The bound lies just under 2^63 (about 9.223e18), so the cast is always defined. The fraction
    // is cut toward zero: 2.9 gives 2 and -2.9 gives -2. NaN, infinities and larger values fall
    // through to the error at the end.
    if (std::isfinite(x) && std::fabs(x) < 9.2e18) return static_cast<std::int64_t>(std::trunc(x));
  }
  if (value->is_string()) {
    const std::string text = text::strip(value->get_ref<const std::string&>());
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    const bool digits = i < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    // Eighteen digits always fit in 64 bits, so std::stoll cannot throw out_of_range. The limit
    // counts leading zeros too: nineteen digits are an error whatever their value. "+12" gives 12,
    // while "1.5" fails the digit test.
    if (digits && text.size() - i <= 18) return std::stoll(text);
  }
  return Error{"ValueError", "invalid literal for int() with base 10: " + pyfloat::py_repr(*value)};
}

// Reads exactly `count` decimal digits, with no sign or space allowed. `pos` and `out` change only
// on success, so a failed read leaves the caller's position where it was.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

// Stored counts have no bound (a store may hold INT64_MAX twice): totals saturate at the
// 64-bit range rather than wrap.
std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // An addition can overflow only when both operands have the same sign, so the sign of `b` alone
  // tells which end of the range was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// later - earlier, saturated the same way.
std::int64_t saturating_difference(std::int64_t later, std::int64_t earlier) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(later, earlier, &difference)) return difference;
  return later > earlier ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Adds one instance's counters into the running totals, by name. Every value written here is a
// 64-bit integer, which total_of() and the search for the dominant event rely on when they read
// without a type check. A count that is not an integer adds 0, but its name still appears in the
// result.
void add_totals(Json& totals, const Json* counts) {
  if (counts == nullptr || !counts->is_object()) return;
  for (const auto& [name, count] : counts->items()) {
    const std::int64_t value = count.is_number_integer() ? count.get<std::int64_t>() : 0;
    auto it = totals.find(name);
    if (it == totals.end()) {
      totals[name] = value;
    } else {
      *it = saturating_sum(it->get<std::int64_t>(), value);
    }
  }
}

std::int64_t total_of(const Json& totals, std::string_view name) {
  const Json* value = find_entry(totals, name);
  return value == nullptr ? 0 : value->get<std::int64_t>();
}

}  // namespace

// Accepts a date alone or a date with HH:MM, then optional seconds, fraction and ±HH:MM offset,
// and turns it into UTC microseconds plus the offset as written. A time without an offset is taken
// as UTC. Anything malformed or left over gives nullopt, which callers treat as no time at all.
std::optional<ReconnectInstant> parse_reconnect_time(const Json& value) {
  if (!pyjson::truthy(value)) return std::nullopt;
  std::string text = text::strip(value.is_string() ? value.get_ref<const std::string&>() : pyfloat::py_str(value));
  // The replacement holds no 'Z', so searching again from the same place cannot loop on its own
  // output. After this step only the numeric offset form has to be parsed.
  for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at)) text.replace(at, 1, "+00:00");
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micros = 0, offset = 0;
  if (!read_digits(text, pos, 4, y) || pos >= text.size() + 1) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-' || !read_digits(text, pos, 2, mo)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-' || !read_digits(text, pos, 2, d)) return std::nullopt;
  // The month range is tested before days_in_month() is called, so that function never sees a
  // month outside 1 to 12.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > iso_time::days_in_month(y, mo)) return std::nullopt;
  // With a bare date the time fields and the offset keep their zeros, which means midnight UTC.
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, h) || pos >= text.size() || text[pos++] != ':' || !read_digits(text, pos, 2, mi)) {
      return std::nullopt;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!read_digits(text, pos, 2, s)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          // Digits after the sixth are read but dropped, not rounded: ".1234567" gives 123456.
          // This also keeps a long fraction from overflowing the int.
          if (digits < 6) micros = micros * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Short fractions are scaled up to microseconds: ".5" is read as 5 and multiplied five
        // times to 500000.
        for (std::size_t i = digits; i < 6; ++i) micros *= 10;
      }
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    if (pos < text.size()) {
      const char sign = text[pos++];
      int oh = 0, om = 0;
      // The offset must have its colon and end the text, so "+0530" and trailing characters are
      // refused.
      if ((sign != '+' && sign != '-') || !read_digits(text, pos, 2, oh) || pos >= text.size() || text[pos++] != ':' ||
          !read_digits(text, pos, 2, om) || pos != text.size() || oh > 23 || om > 59) {
        return std::nullopt;
      }
      // The sign covers hours and minutes together: "-03:30" gives -210.
      offset = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    }
  }
  const std::int64_t local_seconds = iso_time::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  // Local time minus offset is UTC: 12:00 at +02:00 is stored as 10:00 with offset 120. Keeping
  // the offset lets format_reconnect_time() print the local time again.
  return ReconnectInstant{(local_seconds - static_cast<std::int64_t>(offset) * 60) * 1'000'000 + micros, offset};
}

std::string format_reconnect_time(const ReconnectInstant& instant) {
  const std::int64_t local = instant.epoch_micros + static_cast<std::int64_t>(instant.offset_minutes) * 60'000'000;
  // In C++ the remainder takes the sign of the dividend, so times before 1970 need this shift into
  // 0..999999. For local = -1 it gives micros 999999, seconds -1, second of day 86399 and day -1,
  // which is 1969-12-31T23:59:59.999999.
  const std::int64_t micros = ((local % 1'000'000) + 1'000'000) % 1'000'000;
  const std::int64_t seconds = (local - micros) / 1'000'000;
  const std::int64_t second_of_day = ((seconds % 86400) + 86400) % 86400;
  int y = 0, m = 0, d = 0;
  iso_time::civil_from_days((seconds - second_of_day) / 86400, y, m, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, static_cast<int>(second_of_day / 3600),
                        static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (micros != 0) {
    n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (instant.offset_minutes == 0) return out + "Z";
  // The sign is printed separately, so the division works on the absolute value: -210 becomes
  // "-03:30".
  const int offset = std::abs(instant.offset_minutes);
  n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", instant.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return out.append(buf, static_cast<std::size_t>(n));
}

Result<Json> analyze_reconnect_store(const Json& value) {
  auto sanitized = sanitize_reconnect_store(value);
  if (!sanitized.ok()) return sanitized.error();
  const Json& store = *sanitized;
  // These pointers reach into the sanitized store, which must stay alive and unchanged until the
  // result is built. Items that are not objects are left out and so are not counted either.
  std::vector<const Json*> instances;
  std::vector<const Json*> events;
  if (const Json* list = find_entry(store, "instances"); list != nullptr && list->is_array()) {
    for (const auto& item : *list) {
      if (item.is_object()) instances.push_back(&item);
    }
  }
  if (const Json* list = find_entry(store, "events"); list != nullptr && list->is_array()) {
    for (const auto& item : *list) {
      if (item.is_object()) events.push_back(&item);
    }
  }

  // The order here is fixed by the code below, which reads the totals by index, for example
  // totals[1] for the initiating events.
  static constexpr std::string_view kCounterFields[] = {
      "event_type_counts",                 "initiating_event_counts",      "exception_fingerprint_counts",
      "simconnect_exception_value_counts", "identity_reset_reason_counts", "raw_identity_state_counts"};
  Json totals[6];
  for (std::size_t f = 0; f < 6; ++f) {
    totals[f] = Json::object();
    for (const Json* summary : instances) add_totals(totals[f], find_entry(*summary, kCounterFields[f]));
  }

  std::vector<ReconnectInstant> observed;
  for (const Json* summary : instances) {
    for (const auto field : {"first_observed_at_utc", "last_observed_at_utc"}) {
      if (const Json* raw = find_entry(*summary, field)) {
        if (auto instant = parse_reconnect_time(*raw)) observed.push_back(*instant);
      }
    }
  }
  Json first_observed = nullptr;
  Json last_observed = nullptr;
  if (!observed.empty()) {
    const ReconnectInstant* earliest = &observed.front();
    const ReconnectInstant* latest = &observed.front();
    for (const auto& instant : observed) {
      // The comparison uses UTC, not the written text: 12:00+02:00 comes before 11:00Z. On a tie
      // the first one found stays, and its own offset is the one printed.
      if (instant.epoch_micros < earliest->epoch_micros) earliest = &instant;
      if (instant.epoch_micros > latest->epoch_micros) latest = &instant;
    }
    first_observed = format_reconnect_time(*earliest);
    last_observed = format_reconnect_time(*latest);
  }

  // Connect attempts per instance, instances in order of first appearance.
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> attempts;
  for (const Json* event : events) {
    const Json* type = find_entry(*event, "event_type");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "connect_attempt") continue;
    auto cycle = read_integer(find_entry(*event, "reconnect_cycle_id"));
    // An unreadable cycle id fails the whole analysis, whereas an attempt with an unusable time is
    // only skipped. An absent id reads as 0 and is dropped by the next test.
    if (!cycle.ok()) return cycle.error();
    if (*cycle <= 0) continue;
    const Json* observed_at = find_entry(*event, "observed_at_utc");
    const auto instant = observed_at == nullptr ? std::nullopt : parse_reconnect_time(*observed_at);
    if (!instant) continue;
    const Json* id = find_entry(*event, "connector_instance_id");
    const std::string key = id == nullptr || !pyjson::truthy(*id) ? std::string()
                            : id->is_string()                    ? id->get<std::string>()
                                                                 : pyfloat::py_str(*id);
    auto it = std::find_if(attempts.begin(), attempts.end(), [&](const auto& entry) { return entry.first == key; });
    // The insertion may move the vector's storage, so `it` is taken anew from its result before
    // the time is added.
    if (it == attempts.end()) it = attempts.insert(attempts.end(), {key, {}});
    it->second.push_back(instant->epoch_micros);
  }
  std::vector<double> intervals;
  for (auto& [key, times] : attempts) {
    // Sorting makes every gap zero or more even if events were stored out of order. Gaps are taken
    // within one instance only: attempts at 10, 4 and 25 seconds give 6 and 15.
    std::sort(times.begin(), times.end());
    for (std::size_t i = 1; i < times.size(); ++i) {
      intervals.push_back(static_cast<double>(times[i] - times[i - 1]) / 1'000'000.0);
    }
  }
  Json cadence = Json::object();
  cadence["count"] = intervals.size();
  if (intervals.empty()) {
    for (const auto key : {"min", "median", "mean", "max"}) cadence[key] = nullptr;
  } else {
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    cadence["min"] = sorted.front();
    // An even count averages the two middle values: 2, 4, 6 and 10 give 5.
    cadence["median"] = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    cadence["mean"] = fsum::correctly_rounded(intervals) / static_cast<double>(n);
    cadence["max"] = sorted.back();
  }

  std::int64_t sums[6] = {};
  static constexpr std::string_view kSumFields[] = {"max_reconnect_cycle_id",  "connect_attempt_count",
                                                    "connect_success_count",   "reconnect_attempt_count",
                                                    "reconnect_success_count", "material_identity_change_count"};
  std::int64_t aircraft_span = 0;
  for (const Json* summary : instances) {
    for (std::size_t f = 0; f < 6; ++f) {
      auto number = read_integer(find_entry(*summary, kSumFields[f]));
      if (!number.ok()) return number.error();
      // The first field is a maximum per instance, so its sum counts cycles over all instances:
      // highest ids 3 and 2 give 5.
      sums[f] = saturating_sum(sums[f], *number);
    }
    auto first = read_integer(find_entry(*summary, "first_aircraft_loaded_event_seq"));
    if (!first.ok()) return first.error();
    auto last = read_integer(find_entry(*summary, "last_aircraft_loaded_event_seq"));
    if (!last.ok()) return last.error();
    // An instance whose last number is below its first adds 0 instead of reducing the total; first
    // 4 and last 9 add 5.
    aircraft_span = saturating_sum(aircraft_span, std::max<std::int64_t>(saturating_difference(*last, *first), 0));
  }

  Json dominant = nullptr;
  std::int64_t best = 0;
  for (const auto& [name, count] : totals[1].items()) {
    // The null test lets the first name win even with a count of 0. The strict comparison then
    // keeps the earlier name on a tie, and with no names the result stays null.
    if (dominant.is_null() || count.get<std::int64_t>() > best) {
      dominant = name;
      best = count.get<std::int64_t>();
    }
  }
  auto dropped = read_integer(find_entry(store, "events_dropped"));
  if (!dropped.ok()) return dropped.error();

  Json out = Json::object();
  out["schema"] = std::string(RECONNECT_ANALYSIS_SCHEMA);
  out["connector_instance_count"] = instances.size();
  out["reconnect_cycle_count"] = sums[0];
  out["connect_attempt_count"] = sums[1];
  out["connect_success_count"] = sums[2];
  out["reconnect_attempt_count"] = sums[3];
  out["reconnect_success_count"] = sums[4];
  out["first_observed_at_utc"] = std::move(first_observed);
  out["last_observed_at_utc"] = std::move(last_observed);
  out["retained_event_count"] = events.size();
  out["events_dropped"] = *dropped;
  out["reconnect_interval_seconds"] = std::move(cadence);
  out["dominant_initiating_event"] = std::move(dominant);
  out["initiating_event_counts"] = totals[1];
  out["event_type_counts"] = totals[0];
  out["exception_fingerprint_counts"] = totals[2];
  // These three counts come from the instance summaries, not from the retained events, so they
  // need not agree with the event list. A type that no summary names gives 0.
  out["open_failure_count"] = total_of(totals[0], "connect_open_failure");
  out["receive_failure_count"] = total_of(totals[0], "receive_failure");
  out["quit_count"] = total_of(totals[0], "quit_received");
  out["simconnect_exception_value_counts"] = totals[3];
  out["aircraft_loaded_sequence_delta"] = aircraft_span;
  out["identity_reset_reason_counts"] = totals[4];
  out["raw_identity_transition_summary"] = totals[5];
  out["material_identity_change_count"] = sums[5];
  return out;
}

}  // namespace flyvane_v2::core
