// The MSFS listener's readers of outside values (connector packets and its configuration):
// each gives a value of one known type or unset and never fails. Whole numbers read as the
// connector identity readers read them (booleans 1/0, reals truncated, int() text; nothing
// beyond 64 bits).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::msfs_udp_listener_values {

// The trimmed text; "0.0.0.0" when empty.
[[nodiscard]] std::string normalize_bind_host(const Json& value);
// 0..65535 under the whole-number reading; else 55001.
[[nodiscard]] std::int64_t normalize_port(const Json& value);
// The configured profile: text form trimmed and lower-cased; "default" when empty.
[[nodiscard]] std::string normalize_profile_name(const Json& value);
// Two decimals ("-0.00" keeps its sign); "n/a" when unset.
[[nodiscard]] std::string fmt(std::optional<double> value);
[[nodiscard]] std::optional<std::int64_t> payload_nonnegative_int(const Json& payload, std::string_view key);
// The top-level id, else the identity block's; trimmed, 1 to 96 characters.
[[nodiscard]] std::optional<std::string> payload_connector_instance_id(const Json& payload);
// The first member that reads as a finite number (booleans 1/0, float() text).
[[nodiscard]] std::optional<double> payload_float(const Json& payload, std::initializer_list<std::string_view> keys);
// The first member that decides: a boolean, a number (non-zero is true), or one of the
// words "active" "true" "1" "on" "yes" "paused" / "off" "0" "no" "false" "inactive" "running".
[[nodiscard]] std::optional<bool> payload_optional_bool(const Json& payload, std::initializer_list<std::string_view> keys);
// Whether a datagram from the connector's control port acknowledges the FSLabs profile
// confirmation sent with `nonce`: a JSON object of the acknowledgement schema carrying that
// nonce. Anything else is no acknowledgement; never fails.
[[nodiscard]] bool fslabs_ack_matches(std::string_view reply, std::string_view nonce);
// The connector's control port: the listener's port plus one; 65535 (and above) maps one below.
[[nodiscard]] constexpr std::uint16_t control_port(std::int64_t listener_port) noexcept {
  return static_cast<std::uint16_t>(listener_port >= 65535 ? listener_port - 1 : listener_port + 1);
}
// The text form of a value trimmed ("" for empty values), with no length bound.
[[nodiscard]] std::string text_form(const Json* value);
// 0..maximum under the whole-number reading, booleans refused; else unset.
[[nodiscard]] std::optional<std::int64_t> bounded_nonnegative_int(const Json* value, std::int64_t maximum);
// The text form lower-cased when it is 1 to 64 characters of a-z, 0-9 and "_"; else unset.
[[nodiscard]] std::optional<std::string> safe_evidence_token(const Json* value);
// The trimmed text unchanged when it is at most 40 characters and an ISO-8601 date and time
// (separated by "T" or a blank) with "Z" or an explicit offset; else unset.
[[nodiscard]] std::optional<std::string> safe_timestamp(const Json* value);

}  // namespace flyvane_v2::core::msfs_udp_listener_values
