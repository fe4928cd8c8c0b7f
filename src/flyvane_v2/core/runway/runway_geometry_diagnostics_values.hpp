// The value rules of the runway geometry collector: bounded texts, ICAO codes, the
// sanitisers of connector data and persisted trees, the reason token, the terminal status
// vocabulary, the snapshot and terminal documents and the upload acknowledgement rule.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

// The arrival context of one collection; built once and never changed.
struct Context {
  std::string session_id;
  std::optional<std::string> flight_id;
  std::string client_version;
  std::string simulator;
  std::string aircraft;
  std::string aircraft_profile;
  std::string profile_confidence;
  std::string arrival_icao;
  std::string connector_generation;
  std::string connector_instance_id;
  std::string aircraft_identity_generation;
  std::string profile_generation;
};

namespace values {

// The value's text form ("" for a false-like value), trimmed, cut to `limit` characters.
[[nodiscard]] std::string text(const Json& value, std::size_t limit);
[[nodiscard]] std::string text(std::string_view value, std::size_t limit);
[[nodiscard]] inline std::string text(const std::string& value, std::size_t limit) {
  return text(std::string_view(value), limit);
}
[[nodiscard]] inline std::string text(const char* value, std::size_t limit) { return text(std::string_view(value), limit); }
// 3 to 8 of A-Z and 0-9 after trimming, upper-casing and dropping everything else; "" for
// anything else and for the placeholders ZZZZ, XXXX and YYYY.
[[nodiscard]] std::string safe_icao(const Json& value);
[[nodiscard]] std::string safe_icao(std::string_view value);
[[nodiscard]] inline std::string safe_icao(const std::string& value) { return safe_icao(std::string_view(value)); }
[[nodiscard]] Json safe_lifecycle_scalar(const Json& value);
// Only the 30 connector lifecycle keys, nested mappings cut to 32 entries, bounded scalars.
[[nodiscard]] Json sanitize_lifecycle_mapping(const Json& value);
// Null past depth 8, texts redacted and cut to 256, containers to 128 members, keys to 96.
[[nodiscard]] Json sanitize_persisted_tree(const Json& value, int depth = 0);
[[nodiscard]] Json safe_touchdown(const Json& value);
[[nodiscard]] Json safe_final_attempt(const Json& value);
// A key-sorted copy, or the "oversized_source" stub past MAX_REQUEST_BYTES - 4096 encoded
// bytes; nullopt when the value holds a non-finite number (no strict encoding).
[[nodiscard]] std::optional<Json> sanitize_source_result(const Json& value);
// A copy with every non-finite number made null.
[[nodiscard]] Json nulled_non_finite(const Json& value);
// Canonical strict JSON: sorted keys, "," and ":", ASCII escapes; nullopt on NaN/infinity.
[[nodiscard]] std::optional<std::string> strict_sorted_json(const Json& value);

// Redacted, trimmed, lower case; "redacted_failure_detail" when a marker was written;
// runs outside [a-z0-9_.-] one "_", "_.-" off both ends, at most 128 characters.
[[nodiscard]] std::string safe_reason_token(const Json& value);
[[nodiscard]] std::string safe_reason_token(std::string_view value);
[[nodiscard]] inline std::string safe_reason_token(const std::string& value) {
  return safe_reason_token(std::string_view(value));
}
[[nodiscard]] inline std::string safe_reason_token(const char* value) {
  return safe_reason_token(std::string_view(value));
}

struct TerminalStatusReason {
  std::string status;
  std::string reason;
};
[[nodiscard]] TerminalStatusReason terminal_status_and_reason(const Json& source,
                                                              const std::optional<std::string>& explicit_status,
                                                              const std::optional<std::string>& explicit_reason);
[[nodiscard]] std::optional<std::string> terminal_status_for_local_state(std::string_view state,
                                                                         std::string_view cleanup_reason);
// The sanitised source with its "terminal_summary"; throws std::invalid_argument for a
// source it cannot build (an "available" source whose record count is no integer).
[[nodiscard]] Json terminal_source_snapshot(const Json& source, const Json& record, std::string_view terminal_status,
                                            std::string_view terminal_reason);
[[nodiscard]] bool is_msfs_terminal_upload(const Json& payload);

// The 22-key snapshot body; throws std::invalid_argument when "raw_record_count" is no
// integer.
[[nodiscard]] Json build_snapshot(const Context& context, std::string_view stage, std::string_view request_uuid,
                                  const Json& source, const Json& extras, iso_time::SystemTime captured_at);

// How one answer of the runway-geometry endpoint reads.
enum class AckRow : std::uint8_t { server_disabled, acknowledged, failed_retryable, rejected, malformed, unacknowledged };
struct AckReading {
  AckRow row = AckRow::unacknowledged;
  bool duplicate = false;
  std::optional<std::int64_t> accepted_count;
  bool retryable = false;
  std::optional<std::int64_t> http_status;
  std::string status_token;
};
[[nodiscard]] AckReading read_ack(const Json& result);

// The fixed sources built on this side.
[[nodiscard]] Json control_unavailable_source(std::string_view reason_token);
[[nodiscard]] Json xplane_unavailable_source();
[[nodiscard]] Json local_terminal_source(std::string_view status, std::string_view limitation, bool attempted);

// The source statuses that count as a successful acquisition.
[[nodiscard]] bool is_success_status(std::string_view status);

}  // namespace values
}  // namespace flyvane_v2::core::runway_geometry_diagnostics
