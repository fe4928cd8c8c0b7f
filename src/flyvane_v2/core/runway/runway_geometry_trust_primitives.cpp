/*
 * Reads loosely typed JSON values into the bounded tokens, coordinates, headings, times and hashes
 * used by the runway geometry code. Most readers answer unusable input with an empty optional, a
 * null or a fixed fallback, whereas encode throws. Text meant for output is passed through the
 * diagnostic sanitiser before it is shortened or reduced to token characters. Times travel as
 * microseconds since 1970 in UTC, which parsing produces and formatting turns back into text.
 * Coordinates are read first and range-checked in a second step, so that callers can tell absent
 * values from invalid ones.
 */
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"
#include "flyvane_v2/core/runway/runway_canonical_json.hpp"

namespace flyvane_v2::core::trust {

namespace {

constexpr std::size_t kTokenMaxChars = 128;
constexpr int kTreeMaxDepth = 7;
constexpr std::size_t kTreeMaxItems = 128;
constexpr std::size_t kTreeMaxKeyChars = 96;
constexpr std::size_t kTreeMaxTextChars = 256;
constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Matches one letter case at a time: lower for text that has already been lowercased, upper for
// text that kept its case. A mixed form such as "[Path]" matches neither.
bool holds_marker(std::string_view text, bool lower) {
  if (lower) {
    return text.find("[path]") != std::string_view::npos || text.find("[secret]") != std::string_view::npos ||
           text.find("[email]") != std::string_view::npos;
  }
  return text.find("[PATH]") != std::string_view::npos || text.find("[SECRET]") != std::string_view::npos ||
         text.find("[EMAIL]") != std::string_view::npos;
}

// fmod keeps the sign of its first argument, so -90 stays -90 and needs 360 added to become 270.
double floored_mod_360(double x) {
  double r = std::fmod(x, 360.0);
  if (r < 0.0) r += 360.0;
  if (r == 0.0) r = 0.0;  // -0.0 -> +0.0
  return r;
}

// A small cursor over ASCII digits for the time reader.
struct TimeCursor {
  // This is a view, so the text it points to must outlive the cursor.
  std::string_view s;
  std::size_t i = 0;
  [[nodiscard]] bool at_end() const { return i >= s.size(); }
  // Returning a null character at the end lets callers compare the next character without a bounds
  // check.
  [[nodiscard]] char peek() const { return at_end() ? '\0' : s[i]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  // All or nothing: if fewer than n digits follow, the cursor does not move.
  std::optional<int> digits(std::size_t n) {
    if (i + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i += n;
    return v;
  }
};

// hh[[:]mm[[:]ss[(.|,)f+]]] as microseconds of the day; colons used throughout or not at all.
std::optional<std::int64_t> read_clock(TimeCursor& c, bool allow_fraction) {
  // Serves both the time of day and the UTC offset. It stops at a sign or at the first character
  // it cannot use, and the caller has to check what is left.
  const auto hh = c.digits(2);
  if (!hh || *hh > 23) return std::nullopt;
  std::int64_t micros = *hh * 3600 * kMicrosPerSecond;
  if (c.at_end() || c.peek() == '+' || c.peek() == '-') return micros;
  const bool colons = c.peek() == ':';
  if (colons) c.take(':');
  const auto mm = c.digits(2);
  if (!mm || *mm > 59) return std::nullopt;
  micros += *mm * 60 * kMicrosPerSecond;
  if (c.at_end() || c.peek() == '+' || c.peek() == '-') return micros;
  // The first separator decides the style, so "12:30:05" and "123005" are read but "12:3005" is
  // refused.
  if (colons && !c.take(':')) return std::nullopt;
  const auto ss = c.digits(2);
  if (!ss || *ss > 59) return std::nullopt;
  micros += *ss * kMicrosPerSecond;
  if (allow_fraction && (c.peek() == '.' || c.peek() == ',')) {
    ++c.i;
    std::size_t count = 0;
    std::int64_t fraction = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits after the sixth are consumed but ignored, so ".1234567" gives 123456 microseconds
      // with no rounding.
      if (count < 6) fraction = fraction * 10 + (c.peek() - '0');
      ++count;
      ++c.i;
    }
    if (count == 0) return std::nullopt;
    // Short fractions are scaled up to microseconds: ".5" becomes 500000.
    for (std::size_t k = count; k < 6; ++k) fraction *= 10;
    micros += fraction;
  }
  return micros;
}

// Reads a calendar date or a week date, each with or without hyphens, and returns days since
// 1970-01-01. The cursor is left after the date, so a time may follow.
std::optional<std::int64_t> read_date_days(TimeCursor& c) {
  const auto year = c.digits(4);
  if (!year || *year < 1) return std::nullopt;
  const bool hyphens = c.take('-');
  if (c.take('W')) {
    const auto week = c.digits(2);
    if (!week || *week < 1) return std::nullopt;
    // A week without a weekday means its Monday.
    int weekday = 1;
    if (hyphens ? c.take('-') : (c.peek() >= '1' && c.peek() <= '7')) {
      const auto d = c.digits(1);
      if (!d || *d < 1 || *d > 7) return std::nullopt;
      weekday = *d;
    }
    // Week 1 holds January 4th; 1970-01-01 was a Thursday.
    const std::int64_t jan4 = iso_time::days_from_civil(*year, 1, 4);
    // Adding 3 puts day 0, a Thursday, at index 3. The second modulo keeps the result non-negative
    // for dates before 1970.
    const std::int64_t jan4_weekday = ((jan4 + 3) % 7 + 7) % 7;  // Monday 0
    const std::int64_t week1_monday = jan4 - jan4_weekday;
    const std::int64_t next_jan4 = iso_time::days_from_civil(*year + 1, 1, 4);
    // The distance between the first Mondays of two successive week years gives 52 or 53 weeks.
    // For 2020 it runs from 2019-12-30 to 2021-01-04, which is 371 days or 53 weeks, so week 53 is
    // accepted.
    const std::int64_t weeks_in_year = (next_jan4 - (((next_jan4 + 3) % 7 + 7) % 7) - week1_monday) / 7;
    if (*week > weeks_in_year) return std::nullopt;
    return week1_monday + (*week - 1) * 7 + (weekday - 1);
  }
  const auto month = c.digits(2);
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  // The hyphen after the year requires one after the month too, so "2024-0301" is refused.
  if (hyphens && !c.take('-')) return std::nullopt;
  const auto day = c.digits(2);
  if (!day || *day < 1 || *day > iso_time::days_in_month(*year, *month)) return std::nullopt;
  return iso_time::days_from_civil(*year, *month, *day);
}

}  // namespace

std::string token(const Json& value) {
  const std::string lowered = text::to_lower(text::strip(diagnostics::sanitize_diagnostic_text(value)));
  // The marker test has to run before the character filter, which would strip the brackets and
  // turn "[path]" into plain "path". One marker anywhere replaces the whole token.
  if (holds_marker(lowered, true)) return "redacted";
  return token_characters(lowered);
}

bool holds_lower_marker(std::string_view lowered) { return holds_marker(lowered, true); }

// Expects lowercase input, since capitals are treated like any other unwanted character. Each run
// of unwanted bytes becomes one underscore: "runway 09 / l" gives "runway_09_l".
std::string token_characters(std::string_view lowered) {
  std::string out;
  bool in_run = false;
  for (const char c : lowered) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (kept) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  out = text::strip_chars(out, "_.-");
  // Only ASCII is left at this point, so cutting by bytes cannot split a character.
  if (out.size() > kTokenMaxChars) out.resize(kTokenMaxChars);
  return out;
}

// The limit counts code points, not bytes. Trimming happens before the cut, so a shortened text
// may still end in a space.
std::string bounded_text(const Json& value, std::size_t limit) {
  return text::truncate_code_points(text::strip(diagnostics::sanitize_diagnostic_text(value)), limit);
}

std::optional<double> finite(const Json& value) {
  return json_readers::finite(value, json_readers::kNumbersBooleansOrDecimalText);
}

// Characters other than letters and digits are dropped before the length is checked, so "ed-df" is
// accepted as "EDDF".
std::optional<std::string> icao(const Json& value) {
  std::string code;
  for (const char c : text::to_upper(text::strip(pyjson::text_form(value, pyjson::TextRule::or_empty)))) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) code += c;
  }
  if (code.size() < 3 || code.size() > 8 || code == "XXXX" || code == "YYYY" || code == "ZZZZ") return std::nullopt;
  return code;
}

// Accepts 16 to 64 hexadecimal digits and returns them in lower case. A longer text is refused
// instead of being cut.
std::optional<std::string> safe_fingerprint(const Json& value) {
  const std::string text = text::to_lower(text::strip(pyjson::text_form(value, pyjson::TextRule::or_empty)));
  if (text.size() < 16 || text.size() > 64) return std::nullopt;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return text;
}

std::optional<std::string> safe_identifier(const Json& value, std::size_t limit) {
  std::string text = bounded_text(value, limit);
  if (text.empty() || holds_marker(text, false)) return std::nullopt;
  return text;
}

// Checks only that both numbers can be read. A latitude of 91 passes here and is refused by
// valid_coordinate.
std::optional<Coordinate> coordinate(const Json& lat, const Json& lon) {
  const auto a = finite(lat);
  const auto b = finite(lon);
  if (!a || !b) return std::nullopt;
  return Coordinate{*a, *b};
}

std::optional<Coordinate> valid_coordinate(const std::optional<Coordinate>& value) {
  if (!value || !std::isfinite(value->lat) || !std::isfinite(value->lon)) return std::nullopt;
  if (value->lat < -90.0 || value->lat > 90.0 || value->lon < -180.0 || value->lon > 180.0) return std::nullopt;
  return Coordinate{value->lat, value->lon};
}

Json coordinate_dict(const std::optional<Coordinate>& value) {
  const auto valid = valid_coordinate(value);
  return valid ? valid->to_dict() : Json();
}

// The tests run from absent to invalid to too close, because the distance is only meaningful for
// two valid points. Ends 1 m apart or less count as degenerate.
std::string_view valid_pair(const std::optional<Coordinate>& first, const std::optional<Coordinate>& second) {
  if (!first && !second) return "missing";
  if (!first || !second) return "partial";
  const auto a = valid_coordinate(first);
  const auto b = valid_coordinate(second);
  if (!a || !b) return "coordinate_invalid";
  if (distance_m(geo(*a), geo(*b)) <= 1.0) return "endpoint_degenerate";
  return "valid";
}

GeoPoint geo(const Coordinate& value) { return GeoPoint{value.lat, value.lon}; }

// Goes half the distance along the initial bearing instead of averaging the numbers, since
// longitudes 179 and -179 would average to 0, on the far side of the globe.
Coordinate midpoint(const Coordinate& first, const Coordinate& second) {
  const GeoPoint a = geo(first);
  const GeoPoint b = geo(second);
  const GeoPoint p = destination_point(a, initial_bearing_deg(a, b), distance_m(a, b) / 2.0);
  return Coordinate{p.lat_deg, p.lon_deg};
}

// Gives the smaller angle, from 0 to 180. For 350 and 10 the shifted difference 520 wraps to 160,
// and 160 - 180 leaves 20.
double heading_difference(double first, double second) {
  return std::fabs(floored_mod_360(first - second + 180.0) - 180.0);
}

// Treats opposite directions as the same axis, so the result is at most 90. Headings 90 and 265
// differ by 175, which gives 5.
double axis_heading_difference(double first, double second) {
  const double d = heading_difference(first, second);
  return std::min(d, 180.0 - d);
}

std::optional<double> runway_number_heading(const Json& designator) {
  const auto normalized = normalize_runway_ident(designator);
  if (!normalized) return std::nullopt;
  // Relies on the normalised designator starting with two digits. Subtracting '0' eleven times
  // removes the character offset of both at once, so "27" yields 27 and then 270 degrees.
  const int number = (*normalized)[0] * 10 + (*normalized)[1] - '0' * 11;
  return number == 36 ? 0.0 : number * 10.0;
}

Json mapping_hypothesis_direction_deltas(const std::optional<double>& heading,
                                         const std::optional<double>& primary_nominal,
                                         const std::optional<double>& secondary_nominal,
                                         bool primary_direction_is_plus) {
  Json out = Json::object();
  out["primary_runway_number_direction_delta_deg"] = nullptr;
  out["secondary_runway_number_direction_delta_deg"] = nullptr;
  if (!heading) return out;
  const double primary = primary_direction_is_plus ? *heading : floored_mod_360(*heading + 180.0);
  // The secondary direction is always opposite to the primary. With heading 87 as the primary
  // direction and runway 09/27, the secondary is 267 and both deltas are 3.
  const double secondary = floored_mod_360(primary + 180.0);
  if (primary_nominal) {
    out["primary_runway_number_direction_delta_deg"] = pyfloat::round_to(heading_difference(primary, *primary_nominal), 3);
  }
  if (secondary_nominal) {
    out["secondary_runway_number_direction_delta_deg"] =
        pyfloat::round_to(heading_difference(secondary, *secondary_nominal), 3);
  }
  return out;
}

Json rounded(const Json& value, int digits) {
  const auto number = finite(value);
  return number ? Json(pyfloat::round_to(*number, digits)) : Json();
}

SourceKind source_kind(const Json& value) {
  return base::enum_from_name<SourceKind>(token(value)).value_or(SourceKind::unsupported);
}

std::optional<std::int64_t> parse_trust_time_micros(std::string_view raw) {
  // The suffix becomes a numeric offset so that one path reads both. For "2024-01-01Z" the plus
  // sign is then taken as the separator and 00:00 as the clock, which still gives midnight.
  const std::string text = text::replace_all(raw, "Z", "+00:00");
  TimeCursor c{text};
  const auto days = read_date_days(c);
  if (!days) return std::nullopt;
  std::int64_t micros = *days * kMicrosPerDay;
  if (c.at_end()) return micros;
  // One separator character of any kind (a whole UTF-8 sequence counts as one).
  const auto lead = static_cast<unsigned char>(c.s[c.i]);
  // A cut-off sequence can push the index past the end. Both at_end and digits allow for that.
  c.i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  const auto clock = read_clock(c, true);
  if (!clock) return std::nullopt;
  micros += *clock;
  // A time without an offset is taken as UTC.
  if (c.at_end()) return micros;
  const bool negative = c.peek() == '-';
  if (!c.take('+') && !c.take('-')) return std::nullopt;
  const auto offset = read_clock(c, true);
  if (!offset || !c.at_end()) return std::nullopt;
  // The offset is removed to reach UTC: 12:00+02:00 becomes 10:00.
  return negative ? micros + *offset : micros - *offset;
}

std::optional<std::string> format_trust_time(std::int64_t epoch_micros) {
  std::int64_t days = epoch_micros / kMicrosPerDay;
  std::int64_t rest = epoch_micros % kMicrosPerDay;
  // Division truncates towards zero, so instants before 1970 need this step. For -1 microsecond it
  // gives day -1 and 23:59:59.999999.
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  int year = 0;
  int month = 0;
  int day = 0;
  iso_time::civil_from_days(days, year, month, day);
  // An offset can push a readable date outside these years, as 0001-01-01T00:00+01:00 does, so a
  // parsed time may still fail to format.
  if (year < 1 || year > 9999) return std::nullopt;
  const std::int64_t seconds = rest / kMicrosPerSecond;
  const std::int64_t micros = rest % kMicrosPerSecond;
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02lld:%02lld:%02lld", year, month, day, static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                        static_cast<long long>(seconds % 60));
  std::string out(buffer, static_cast<std::size_t>(n));
  if (micros != 0) {
    n = std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(micros));
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out + "+00:00";
}

std::string utc_now() { return iso_time::isoformat_utc(iso_time::now_utc()); }

// Unreadable or unformattable input yields the current time, so the result for such input changes
// from call to call.
std::string safe_utc(const Json& value) {
  if (const auto micros = parse_trust_time_micros(pyjson::text_form(value, pyjson::TextRule::or_empty))) {
    if (auto text = format_trust_time(*micros)) return *text;
  }
  return utc_now();
}

// Only blank text gives an empty result. Text that is present but unreadable still becomes the
// current time through safe_utc.
std::optional<std::string> safe_optional_utc(const Json& value) {
  if (text::strip(pyjson::text_form(value, pyjson::TextRule::or_empty)).empty()) return std::nullopt;
  return safe_utc(value);
}

double utc_timestamp(const Json& value) {
  const auto micros = parse_trust_time_micros(pyjson::text_form(value, pyjson::TextRule::or_empty));
  // Unreadable input gives the same number as the 1970 epoch itself, so callers cannot tell the
  // two apart.
  if (!micros) return 0.0;
  return static_cast<double>(*micros / kMicrosPerSecond) + static_cast<double>(*micros % kMicrosPerSecond) / 1e6;
}

// Copies the tree with limits on depth, item count, key length and text length. What exceeds a
// limit is cut, dropped or turned into null without any mark in the output.
Json sanitize_tree(const Json& value, int depth) {
  if (depth > kTreeMaxDepth) return nullptr;
  if (value.is_null() || value.is_boolean() || value.is_number_integer()) return value;
  if (value.is_number_float()) return std::isfinite(value.get<double>()) ? value : Json();
  if (value.is_string()) {
    return text::truncate_code_points(diagnostics::sanitize_diagnostic_text(value), kTreeMaxTextChars);
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (std::size_t i = 0; i < value.size() && i < kTreeMaxItems; ++i) out.push_back(sanitize_tree(value[i], depth + 1));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    std::size_t seen = 0;
    for (const auto& [key, item] : value.items()) {
      // Keys are counted before the empty check, so a skipped key still uses up one of the 128
      // places.
      if (seen++ >= kTreeMaxItems) break;
      const std::string bounded_key = bounded_text(Json(key), kTreeMaxKeyChars);
      if (bounded_key.empty()) continue;
      // Keys that become equal after cleaning share one entry, and the later one overwrites the
      // earlier.
      out[bounded_key] = sanitize_tree(item, depth + 1);
    }
    return out;
  }
  return nullptr;
}

// An empty result from the canonical writer becomes an exception, so a hash is never taken over a
// missing encoding.
std::string encode(const Json& value) {
  auto text = runway_canonical_json(value);
  if (!text) throw std::domain_error("Out of range float values are not JSON compliant");
  return std::move(*text);
}

// Hashes only the listed fields, so other changes in the item leave the signature alone. An absent
// field is written as null and signs the same as an explicit null. Adding or removing a key here
// changes the signature of every item.
std::string decision_signature(const Json& item) {
  Json fields = Json::object();
  for (const char* key : {"simulator", "source_kind", "airport_icao", "runway_ident", "reciprocal_runway_ident", "decision",
                          "decision_reason", "geometry_fingerprint", "source_request_uuid", "session_id", "generation"}) {
    fields[key] = member_or_null(item, key);
  }
  return sha256_hex(encode(fields));
}

}  // namespace flyvane_v2::core::trust
