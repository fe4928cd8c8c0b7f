/*
 * Turns loosely typed JSON members into values of one type, so that callers test an optional or
 * receive a default instead of inspecting JSON kinds. Members are looked up with find_entry, and
 * its null for an absent key is passed on to most readers as one more unreadable value. Text goes
 * through text_form or the ownership text reader and whole numbers through the ownership integer
 * reader, which keeps their rules the same across settings and packets. The functions share no
 * state, so they can be called in any order.
 */
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership_detail.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"

namespace flyvane_v2::core::msfs_udp_listener_values {

namespace ownership = msfs_connector_ownership_detail;
using adapters::overlay_blocks::find_entry;

bool fslabs_ack_matches(std::string_view reply, std::string_view nonce) {
  static constexpr std::string_view kAckSchema = "flyvane_v2.msfs_fslabs_profile_ack.v1";
  auto parsed = pyjson::parse(reply);
  // The parse result is read only after ok() holds. Valid JSON that is not an object, such as an
  // array, is refused before members are looked up.
  if (!parsed.ok() || !parsed.value().is_object()) return false;
  const Json& answer = parsed.value();
  const Json* schema = find_entry(answer, "schema_version");
  const Json* answered_nonce = find_entry(answer, "command_nonce");
  // The null and type tests must stay ahead of get_ref, which throws on a value of another type.
  // The nonce is compared exactly, case included.
  return schema != nullptr && schema->is_string() && schema->get_ref<const std::string&>() == kAckSchema &&
         answered_nonce != nullptr && answered_nonce->is_string() &&
         answered_nonce->get_ref<const std::string&>() == nonce;
}

std::string text_form(const Json* value) { return ownership::text(value, std::numeric_limits<std::size_t>::max()); }

std::string normalize_bind_host(const Json& value) {
  std::string host = text_form(&value);
  return host.empty() ? std::string(DEFAULT_MSFS_UDP_BIND_HOST) : host;
}

std::int64_t normalize_port(const Json& value) {
  const auto port = ownership::nonnegative_int(&value);
  // Port 0 and port 65535 are kept; 65536 or an unreadable value gives the default.
  return port && *port <= 65535 ? *port : DEFAULT_MSFS_UDP_PORT;
}

std::string normalize_profile_name(const Json& value) {
  std::string name = text::to_lower(text_form(&value));
  return name.empty() ? std::string("default") : name;
}

std::string fmt(std::optional<double> value) {
  if (!value) return "n/a";
  // Non-finite values are spelled out here because printf's wording for them differs between
  // platforms.
  if (std::isnan(*value)) return "nan";
  if (std::isinf(*value)) return *value > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", *value);
  return buf;
}

std::optional<std::int64_t> payload_nonnegative_int(const Json& payload, std::string_view key) {
  return ownership::nonnegative_int(find_entry(payload, key));
}

std::optional<std::string> payload_connector_instance_id(const Json& payload) {
  std::string top = ownership::text(find_entry(payload, "connector_instance_id"), ownership::MAX_ID_TEXT);
  // An empty top-level id counts as absent, so it does not hide one in the identity block.
  if (!top.empty()) return top;
  const Json* block = find_entry(payload, "connector_identity");
  if (block == nullptr || !block->is_object()) return std::nullopt;
  std::string nested = ownership::text(find_entry(*block, "connector_instance_id"), ownership::MAX_ID_TEXT);
  if (nested.empty()) return std::nullopt;
  return nested;
}

std::optional<double> payload_float(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    // The order of the keys is their priority, and an unreadable member does not end the search:
    // "abc" under the first key and 2.5 under the second give 2.5.
    if (auto value = json_readers::finite(find_entry(payload, key), json_readers::kNumbersBooleansOrPythonText)) {
      return value;
    }
  }
  return std::nullopt;
}

std::optional<bool> payload_optional_bool(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* value = find_entry(payload, key);
    if (value == nullptr || value->is_null()) continue;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) {
      const double number = value->get<double>();
      // NaN counts as true, which leaves zero of either sign as the only number that gives false.
      return std::isnan(number) || number != 0.0;
    }
    // A word in neither list leaves the member undecided and the loop goes on: "maybe" under the
    // first key and 0 under the second give false.
    const std::string word = text::to_lower(text_form(value));
    for (const char* yes : {"active", "true", "1", "on", "yes", "paused"}) {
      if (word == yes) return true;
    }
    for (const char* no : {"off", "0", "no", "false", "inactive", "running"}) {
      if (word == no) return false;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> bounded_nonnegative_int(const Json* value, std::int64_t maximum) {
  // Booleans are refused first because the whole-number reader would take true as 1.
  if (value == nullptr || value->is_boolean()) return std::nullopt;
  const auto n = ownership::nonnegative_int(value);
  return n && *n <= maximum ? n : std::nullopt;
}

namespace {

// A text whose first and last bytes are printable ASCII other than the blank: trimming
// leaves it as it is, so the readers below can take it without the general text form.
bool untrimmed_ascii_ends(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed or not: they are negative in the one case and
  // not below 0x7f in the other.
  const auto printable = [](char c) { return c > ' ' && c < 0x7f; };
  return !text.empty() && printable(text.front()) && printable(text.back());
}

// Upper-case letters are not accepted, so callers lower-case the text first.
bool token_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

std::optional<std::string> safe_evidence_token(const Json* value) {
  if (value != nullptr && value->is_string()) {
    // Plain ASCII needs no Unicode lower-casing; other text takes the general road (some
    // characters lower-case to ASCII letters).
    const std::string& raw = value->get_ref<const std::string&>();
    // Text that fails this test is not refused yet: " Beacon_1 " begins with a blank, takes the
    // general road and still gives "beacon_1".
    if (untrimmed_ascii_ends(raw) && raw.size() <= 64 &&
        std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      std::string token = text::ascii_lower(raw);
      if (!std::all_of(token.begin(), token.end(), token_char)) return std::nullopt;
      return token;
    }
  }
  std::string token = text::to_lower(text_form(value));
  if (token.empty() || token.size() > 64) return std::nullopt;
  if (!std::all_of(token.begin(), token.end(), token_char)) return std::nullopt;
  return token;
}

std::optional<std::string> safe_timestamp(const Json* value) {
  if (value == nullptr || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty())) {
    return std::nullopt;
  }
  // Forty bytes are at most forty characters; a longer text is counted exactly.
  std::string stamp = value->is_string() && untrimmed_ascii_ends(value->get_ref<const std::string&>()) &&
                              value->get_ref<const std::string&>().size() <= 40
                          ? value->get_ref<const std::string&>()
                          : text_form(value);
  if (stamp.empty() || (stamp.size() > 40 && text::code_point_count(stamp) > 40)) return std::nullopt;
  // Validation works on a copy with "Z" spelled as an offset, so the sign search below finds it;
  // the caller still gets the stamp with its "Z".
  const std::string offset_form =
      stamp.find('Z') == std::string::npos ? stamp : text::replace_all(stamp, "Z", "+00:00");
  // The date holds no "T" and no blank, so the first of either separates it from the time.
  const std::size_t separator = offset_form.find_first_of("T ");
  // Index 8 fits a date like 20240131 and index 10 one like 2024-01-31. npos equals neither, so
  // text without a separator also ends here.
  if (separator != 8 && separator != 10) return std::nullopt;  // a date alone, or no date
  // The search starts at the separator so that the hyphens of the date are not taken for an offset
  // sign.
  if (offset_form.find_first_of("+-", separator) == std::string::npos) return std::nullopt;  // naive
  if (!ownership::valid_iso8601(offset_form)) return std::nullopt;
  return stamp;
}

}  // namespace flyvane_v2::core::msfs_udp_listener_values
