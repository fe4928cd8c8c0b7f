// The connector identity block, the aircraft evidence of a packet and the value readers.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership_detail.hpp"

namespace flyvane_v2::core::msfs_connector_ownership_detail {

using adapters::overlay_blocks::find_entry;

// Every key is written whether or not it was given: a missing pid or port becomes null, while a
// missing text stays an empty string.
Json ConnectorIdentity::to_json() const {
  Json out = Json::object();
  out["schema"] = schema;
  out["connector_instance_id"] = connector_instance_id;
  out["pid"] = pid ? Json(*pid) : Json(nullptr);
  out["connector_version"] = connector_version;
  out["process_start_utc"] = process_start_utc;
  out["executable_basename"] = executable_basename;
  out["executable_path_fingerprint"] = executable_path_fingerprint;
  out["connector_build_fingerprint"] = connector_build_fingerprint;
  out["client_version"] = client_version;
  out["managed_launch_id"] = managed_launch_id;
  out["managed_by_launcher"] = managed_by_launcher;
  out["target_host"] = target_host;
  out["target_port"] = target_port ? Json(*target_port) : Json(nullptr);
  out["connector_started_utc"] = connector_started_utc;
  return out;
}

// Absent, null, false, zero, "" and an empty array or object all count as empty. The texts "0",
// "false" and " " do not, so a value made only of blanks passes here and becomes empty only once
// text() strips it.
bool is_empty_value(const Json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_boolean()) return !value->get<bool>();
  if (value->is_number_integer()) return value->is_number_unsigned() ? value->get<std::uint64_t>() == 0
                                                                      : value->get<std::int64_t>() == 0;
  if (value->is_number_float()) return value->get<double>() == 0.0;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  if (value->is_array() || value->is_object()) return value->empty();
  return false;
}

// Anything is_empty_value() accepts gives "", so the number 0 comes back as "" and not "0", while
// 7 gives "7". The strip comes before the cut, so leading blanks do not use up the limit, which
// counts code points and not bytes.
std::string text(const Json* value, std::size_t limit) {
  if (is_empty_value(value)) return {};
  std::string rendered;
  if (value->is_string()) {
    // The usual text is ASCII within the bound, which the cut in code points leaves whole:
    // no copy before the strip and no walk over its code points after it.
    std::string stripped = text::strip(value->get_ref<const std::string&>());
    if (stripped.size() <= limit &&
        std::all_of(stripped.begin(), stripped.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      return stripped;
    }
    return text::truncate_code_points(stripped, limit);
  }
  if (value->is_boolean()) {
    rendered = "True";  // false is empty
  } else if (value->is_number_unsigned()) {
    // is_number_integer() holds for unsigned values too, so this branch must come before the
    // signed one: a value above 2^63 - 1 read as int64 would come out negative.
    rendered = std::to_string(value->get<std::uint64_t>());
  } else if (value->is_number_integer()) {
    rendered = std::to_string(value->get<std::int64_t>());
  } else if (value->is_number_float()) {
    rendered = pyfloat::repr(value->get<double>());
  } else {
    rendered = value->dump();  // equal values render equally; never a valid schema or id
  }
  return text::truncate_code_points(text::strip(rendered), limit);
}

namespace {

// Booleans as 1/0, integers exact, reals truncated toward zero; text as int() reads it with
// single underscores between digits; anything beyond 64 bits is no whole number.
std::optional<std::int64_t> identity_number(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) {
    return pyfloat::parse_int_text(value->get_ref<const std::string&>(), {.allow_underscores = true});
  }
  return json_readers::integer(*value, json_readers::kTruncatedOrIntegerText);
}

// Empty input is false, so a missing octet or a fraction without digits is refused by the same
// test as a wrong character.
bool ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks nothing itself: the caller must already know that the n characters from pos exist and are
// digits. The callers here pass at most four, far from overflowing an int.
int number_at(std::string_view s, std::size_t pos, std::size_t n) {
  int out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) out = out * 10 + (s[i] - '0');
  return out;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// 0 = Monday ... 6 = Sunday, of 1 January of year y (Gregorian).
int weekday_of_january_first(int y) {
  // For 2024, z is 2023 and the sum is 738395 + 505 - 20 + 5 = 738885, which divides by 7 without
  // remainder: a Monday.
  const int z = y - 1;
  const int days = z * 365 + z / 4 - z / 100 + z / 400;  // days before 1 January, from 0001-01-01 (a Monday)
  return days % 7;
}

// An ISO week belongs to the year that holds its Thursday, so a year has a 53rd week when it
// begins or ends on a Thursday. 2020 began on a Wednesday and was a leap year, so it ended on a
// Thursday and has 53.
bool iso_year_has_53_weeks(int y) {
  const int jan1 = weekday_of_january_first(y);
  return jan1 == 3 || (jan1 == 2 && leap_year(y));  // a Thursday, or a Wednesday in a leap year
}

// The date part; `consumed` is its length.
bool parse_date(std::string_view s, std::size_t& consumed) {
  // Seven characters make s[4] and s[5] readable; each branch below tests the full length of its
  // own form before it reads further. `consumed` can be set even when the result is false, so use
  // it only after true.
  if (s.size() < 7 || !ascii_digits(s.substr(0, 4))) return false;
  const int year = number_at(s, 0, 4);
  // Year 0000 is refused, which also keeps weekday_of_january_first() from working with a negative
  // day count.
  if (year < 1) return false;
  if (s[4] == '-' && s.size() >= 8 && s[5] == 'W') {  // YYYY-Www-D
    if (s.size() < 10 || !ascii_digits(s.substr(6, 2)) || s[8] != '-' || !ascii_digits(s.substr(9, 1))) return false;
    const int week = number_at(s, 6, 2);
    const int day = number_at(s, 9, 1);
    consumed = 10;
    // Week 53 passes only in a year that has one: 2020-W53-5 is accepted, 2021-W53-1 is not, since
    // 2021 began on a Friday.
    return week >= 1 && (week <= 52 || (week == 53 && iso_year_has_53_weeks(year))) && day >= 1 && day <= 7;
  }
  if (s[4] == 'W') {  // YYYYWwwD
    if (s.size() < 8 || !ascii_digits(s.substr(5, 3))) return false;
    const int week = number_at(s, 5, 2);
    const int day = number_at(s, 7, 1);
    consumed = 8;
    return week >= 1 && (week <= 52 || (week == 53 && iso_year_has_53_weeks(year))) && day >= 1 && day <= 7;
  }
  int month = 0;
  int day = 0;
  if (s[4] == '-') {  // YYYY-MM-DD
    if (s.size() < 10 || !ascii_digits(s.substr(5, 2)) || s[7] != '-' || !ascii_digits(s.substr(8, 2))) return false;
    month = number_at(s, 5, 2);
    day = number_at(s, 8, 2);
    consumed = 10;
  } else {  // YYYYMMDD
    if (s.size() < 8 || !ascii_digits(s.substr(4, 4))) return false;
    month = number_at(s, 4, 2);
    day = number_at(s, 6, 2);
    consumed = 8;
  }
  // The month is tested first, so days_in_month() is asked only about months 1 to 12.
  return month >= 1 && month <= 12 && day >= 1 && day <= iso_time::days_in_month(year, month);
}

// HH[:MM[:SS[.f]]] or HH[MM[SS[.f]]]; the whole of `s`.
bool parse_clock(std::string_view s, int max_hour) {
  // The character after the hour settles the form for the rest: with a colon there, each later
  // part needs one too, and without it none may have one. Both "12:3045" and "1230:45" are
  // refused.
  if (s.size() < 2 || !ascii_digits(s.substr(0, 2)) || number_at(s, 0, 2) > max_hour) return false;
  std::size_t i = 2;
  const bool extended = i < s.size() && s[i] == ':';
  // Reads minutes, then seconds, and stops early at the end or at a decimal mark. In "14:05:09.25"
  // i goes from 2 to 5 to 8 and rests on the point.
  for (int part = 0; part < 2 && i < s.size(); ++part) {
    if (s[i] == '.' || s[i] == ',') break;
    if (extended) {
      if (s[i] != ':') return false;
      ++i;
    }
    // The limit of 59 holds for seconds too, so a leap second such as 23:59:60 is refused.
    if (i + 2 > s.size() || !ascii_digits(s.substr(i, 2)) || number_at(s, i, 2) > 59) return false;
    i += 2;
  }
  if (i < s.size()) {
    const std::size_t seconds_end = extended ? 8 : 6;  // a fraction needs seconds
    // "14:05.5" stops with i at 5, not 8, and is refused. Any other character left over after the
    // parts ends here as well.
    if ((s[i] != '.' && s[i] != ',') || i != seconds_end) return false;
    const std::string_view fraction = s.substr(i + 1);
    if (fraction.empty() || fraction.size() > 9 || !ascii_digits(fraction)) return false;
  }
  return true;
}

bool parse_time_and_offset(std::string_view s) {
  // The first sign splits the clock from the offset, and the offset goes through the same parser,
  // so a sign with nothing after it fails on the empty rest. A "Z" is not understood here;
  // valid_utc() rewrites it beforehand.
  const std::size_t sign = s.find_first_of("+-");
  if (sign == std::string_view::npos) return parse_clock(s, 23);
  return parse_clock(s.substr(0, sign), 23) && parse_clock(s.substr(sign + 1), 23);
}

bool ipv4_canonical(std::string_view s, std::string& out) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view octet = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!ascii_digits(octet) || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return false;
    if (number_at(octet, 0, octet.size()) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 4) return false;
  out = std::string(s);
  return true;
}

bool ipv6_canonical(std::string_view s, std::string& out) {
  // inet_pton() takes no zone, so the part after "%" is cut off here and put back at the end. It
  // must not be empty or hold a second "%".
  const std::size_t percent = s.find('%');
  const std::string address(s.substr(0, percent));
  std::string zone;
  if (percent != std::string_view::npos) {
    zone = std::string(s.substr(percent + 1));
    if (zone.empty() || zone.find('%') != std::string::npos) return false;
  }
  // An ordinary host name has no colon and leaves here before any parsing.
  if (address.find(':') == std::string::npos) return false;
  std::array<unsigned char, 16> bytes{};
  if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return false;
  std::array<unsigned, 8> groups{};
  // inet_pton() stores the high byte of each group first, so the bytes are joined in that order on
  // any machine.
  for (std::size_t g = 0; g < 8; ++g) groups[g] = (unsigned{bytes[2 * g]} << 8U) | bytes[2 * g + 1];
  // The leftmost longest run of two or more zero groups becomes "::".
  std::size_t best_start = 8;
  // Starting at 1 means a lone zero group never wins, and the strict comparison below keeps the
  // leftmost of equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1. With no winner
  // best_start stays 8, which no group index matches.
  std::size_t best_len = 1;
  for (std::size_t g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    std::size_t end = g;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - g > best_len) {
      best_start = g;
      best_len = end - g;
    }
    g = end;
  }
  out.clear();
  for (std::size_t g = 0; g < 8; ++g) {
    // "::" already brings the colon for the group after it, so the test on out.back() below adds
    // none. For seven zero groups and a 1, g moves from 0 to 6, the loop steps to 7, and the
    // result is "::1".
    if (g == best_start) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    // A group is at most ffff, so four hex digits and the terminator fit.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", groups[g]);
    out += buf;
  }
  if (!zone.empty()) out.append("%").append(zone);
  return true;
}

// Every accepted character is a single byte, so the size in bytes is also the length in
// characters.
bool valid_instance_id(std::string_view id) {
  if (id.size() < 8 || id.size() > MAX_ID_TEXT) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The top-level launch fact when it is present and not empty, else the block's.
const Json* launch_fact(const Json& payload, std::string_view top_key, const Json& block, std::string_view block_key) {
  const Json* top = find_entry(payload, top_key);
  return is_empty_value(top) ? find_entry(block, block_key) : top;
}

// Printable ASCII words one blank apart, within the bound: the usual title or type, which the
// trim, fold and re-spacing below leave as it is but for its capitals.
bool plain_ascii_words(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& s = value->get_ref<const std::string&>();
  if (s.empty() || s.size() > MAX_TEXT || s.front() == ' ' || s.back() == ' ') return false;
  char previous = 0;
  for (const char c : s) {
    // Bytes of 0x80 and above fail whether char is signed or not: they are either below the blank
    // or above "~". Tabs and other control characters fail too, and all of these take the slower
    // path in pick().
    if (c < ' ' || c > '~' || (c == ' ' && previous == ' ')) return false;
    previous = c;
  }
  return true;
}

// The first usable text of `keys`, folded, written over `out`.
void pick(std::string& out, const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* value = find_entry(payload, key);
    if (plain_ascii_words(value)) {
      out.assign(value->get_ref<const std::string&>());
      for (char& c : out) c = text::ascii_lower_char(c);
      return;
    }
    const std::string folded = text::casefold(text(value));
    if (!folded.empty()) {
      out = text::join(text::split_whitespace(folded), " ");
      return;
    }
  }
  // `out` may still hold the text of an earlier packet, so it must be cleared when no key gives
  // one.
  out.clear();
}

}  // namespace

// Zero, a negative number and an unreadable value all give nullopt, so a caller cannot tell them
// apart.
std::optional<std::int64_t> positive_int(const Json* value) {
  const auto n = identity_number(value);
  return n && *n > 0 ? n : std::nullopt;
}

// Unlike positive_int(), zero is kept as a real value.
std::optional<std::int64_t> nonnegative_int(const Json* value) {
  const auto n = identity_number(value);
  return n && *n >= 0 ? n : std::nullopt;
}

bool valid_iso8601(std::string_view s) {
  std::size_t date_len = 0;
  if (!parse_date(s, date_len)) return false;
  // A date without a time is complete.
  if (date_len == s.size()) return true;
  // One separator of any kind, then a time of day with an optional offset.
  const auto lead = static_cast<unsigned char>(s[date_len]);
  // The separator's lead byte tells how many bytes to skip, so one that is not ASCII is not cut in
  // half. In "2024-05-01T10:00" the date takes 10 bytes, the "T" one, and the time starts at 11.
  const std::size_t sep_len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;  // one code point
  // A separator with nothing after it is refused, which also keeps the substr() below within the
  // text.
  if (date_len + sep_len >= s.size()) return false;
  return parse_time_and_offset(s.substr(date_len + sep_len));
}

// The rewrite turns "2024-05-01T10:00:00Z" into a form with "+00:00", the only kind of offset the
// clock parser reads. Only the form is judged: a time with another offset or with none passes too.
bool valid_utc(const Json* value) {
  const std::string t = text(value, MAX_TEXT);
  if (t.empty()) return false;
  return valid_iso8601(text::replace_all(t, "Z", "+00:00"));
}

// Makes spellings of one host compare equal. Folding comes first, then addresses get their
// canonical form, so "::0001" gives "::1"; what is no address is taken as a name and loses its
// trailing dots. A host made only of dots ends up empty.
std::string normalized_host(const Json* value) {
  std::string host = text::casefold(text(value, MAX_TEXT));
  if (host.empty()) return host;
  std::string canonical;
  if (ipv4_canonical(host, canonical) || ipv6_canonical(host, canonical)) return canonical;
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// There are three outcomes: legacy when the block is absent or null, a malformed reason without an
// identity when it is no object, and otherwise an identity that may carry a malformed reason as
// well.
PayloadIdentity payload_identity(const Json& payload) {
  PayloadIdentity out;
  const Json* block = find_entry(payload, "connector_identity");
  if (block == nullptr || block->is_null()) {
    out.legacy = true;
    return out;
  }
  if (!block->is_object()) {
    out.malformed_reason = "connector_identity_not_object";
    return out;
  }
  ConnectorIdentity id;
  id.schema = text(find_entry(*block, "schema"));
  id.connector_instance_id = text(find_entry(*block, "connector_instance_id"), MAX_ID_TEXT);
  id.pid = positive_int(find_entry(*block, "pid"));
  id.connector_version = text(find_entry(*block, "connector_version"));
  id.process_start_utc = text(find_entry(*block, "process_start_utc"));
  id.executable_basename = text(find_entry(*block, "executable_basename"));
  id.executable_path_fingerprint = text(find_entry(*block, "executable_path_fingerprint"));
  id.connector_build_fingerprint = text(find_entry(*block, "connector_build_fingerprint"));
  id.client_version = text(find_entry(*block, "client_version"));
  // The indexes tie each fact to its place in LAUNCH_FACT_KEYS. Reordering that array without
  // changing them would read one fact from another's key, and nothing would fail to compile.
  id.managed_launch_id = text(launch_fact(payload, LAUNCH_FACT_KEYS[0], *block, "managed_launch_id"), MAX_ID_TEXT);
  // Present and not empty, so a text "false" counts as true.
  id.managed_by_launcher = !is_empty_value(launch_fact(payload, LAUNCH_FACT_KEYS[1], *block, "managed_by_launcher"));
  id.target_host = normalized_host(launch_fact(payload, LAUNCH_FACT_KEYS[2], *block, "target_host"));
  id.target_port = positive_int(launch_fact(payload, LAUNCH_FACT_KEYS[3], *block, "target_port"));
  id.connector_started_utc = text(launch_fact(payload, LAUNCH_FACT_KEYS[4], *block, "connector_started_utc"));

  const Json process_start(id.process_start_utc);
  // The first failing check names the reason, so a block with both a wrong schema and a bad pid
  // reports only the schema.
  if (id.schema != CONNECTOR_IDENTITY_SCHEMA) {
    out.malformed_reason = "identity_schema_invalid";
  } else if (!valid_instance_id(id.connector_instance_id)) {
    out.malformed_reason = "connector_instance_id_invalid";
  } else if (!id.pid) {
    out.malformed_reason = "connector_pid_invalid";
  } else if (!valid_utc(&process_start)) {
    out.malformed_reason = "process_start_utc_invalid";
  } else if (id.connector_version.empty()) {
    out.malformed_reason = "connector_version_missing";
  } else if (id.connector_build_fingerprint.empty()) {
    out.malformed_reason = "connector_build_fingerprint_missing";
  }
  // The identity is handed over even when a reason was set, so callers must look at
  // malformed_reason before relying on it. The move has to follow the checks, which still read id.
  out.identity = std::move(id);
  return out;
}

const PayloadIdentity& PayloadIdentityMemo::of(const Json& payload) {
  const Json* block = find_entry(payload, "connector_identity");
  if (block == nullptr || !block->is_object()) {
    // No block, or none to read: nothing worth keeping.
    kept_.reset();
    // unkept_ is overwritten by the next call that comes this way, so the returned reference must
    // not be held across calls.
    unkept_ = payload_identity(payload);
    return unkept_;
  }
  // The inputs must cover everything payload_identity() reads: the block and the top-level launch
  // facts. If it starts to read another top-level key, that key belongs here too, or a kept
  // identity could be returned for a packet that differs.
  std::array<const Json*, 1 + LAUNCH_FACT_KEYS.size()> inputs{block};
  for (std::size_t i = 0; i < LAUNCH_FACT_KEYS.size(); ++i) inputs[1 + i] = find_entry(payload, LAUNCH_FACT_KEYS[i]);
  return kept_.get(inputs, [&payload] { return payload_identity(payload); });
}

AircraftEvidence aircraft_evidence(const Json& payload) {
  AircraftEvidence out;
  aircraft_evidence(out, payload);
  return out;
}

// Title, icao and profile are each rewritten or cleared, so `out` may be a used record whose
// strings are filled again. The order of the keys is their precedence, and each field is picked
// independently of the others.
void aircraft_evidence(AircraftEvidence& out, const Json& payload) {
  pick(out.title, payload, {"TITLE", "title", "aircraft_title", "aircraft_name", "sim_title"});
  pick(out.icao, payload, {"ATC TYPE", "atc_type", "aircraft_icao", "icao", "icao_type"});
  pick(out.profile, payload, {"connector_adapter_hint", "runtime_adapter_hint"});
}

}  // namespace flyvane_v2::core::msfs_connector_ownership_detail
