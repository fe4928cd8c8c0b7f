// The MSFS connector's reconnect event store, read as untrusted input: the bounded one-line
// redaction of diagnostic text, the whitelisting reader of the store file and the offline
// analysis of a store. Pure functions apart from the file read; callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/diagnostics/redaction.hpp"

namespace flyvane_v2::core {

inline constexpr std::size_t RECONNECT_MAX_TEXT_CHARS = diagnostics::DIAGNOSTIC_TEXT_MAX_CHARS;
inline constexpr std::string_view RECONNECT_STORE_SCHEMA = "flyvane_v2.msfs_connector_reconnect_event_store.v1";
inline constexpr std::string_view RECONNECT_EVENT_SCHEMA = "flyvane_v2.msfs_connector_reconnect_event.v1";
inline constexpr std::string_view RECONNECT_ANALYSIS_SCHEMA = "flyvane_v2.msfs_connector_reconnect_analysis.v1";
inline constexpr std::int64_t RECONNECT_MAX_EVENTS = 2048;
inline constexpr std::int64_t RECONNECT_MAX_INSTANCES = 32;
inline constexpr std::int64_t RECONNECT_MAX_STORAGE_BYTES = 1048576;
inline constexpr std::int64_t RECONNECT_RETENTION_SECONDS = 604800;
// The largest support-bundle member read, whatever the archive declares.
inline constexpr std::int64_t RECONNECT_MAX_BUNDLE_MEMBER_BYTES = 16777216;
inline constexpr std::string_view RECONNECT_STORE_FILE_NAME = "msfs_connector_reconnect_diagnostics.json";

// The bounded one-line redaction lives with the shared redaction; kept here by name for
// the reconnect store's readers.
using diagnostics::sanitize_diagnostic_text;

// One untrusted JSON value bounded to null, a boolean, an integer or a text of at most 240
// characters (whole reals become integers; other reals, lists and mappings null).
[[nodiscard]] Json bounded_reconnect_scalar(const Json& value);
// One untrusted counter map: of the first 32 entries, those with a key (cut to 80
// characters) and a count readable as a whole number (raised to 0); a later equal key
// replaces the count in the first one's place. Anything but a mapping gives {}.
[[nodiscard]] Json bounded_reconnect_counts(const Json& value);

// The whitelisted, bounded store, or {} for a value that is not a store document. A
// retention number or events_dropped that is not a whole number is a "ValueError".
[[nodiscard]] Result<Json> sanitize_reconnect_store(const Json& value);
// The sanitized store read from `path`, or {} for a link, anything but a regular file, an
// empty or oversized file, a read error, invalid UTF-8 or JSON, or a conversion error.
[[nodiscard]] Json load_reconnect_store(const std::filesystem::path& path);

// The store copied into a support bundle: the snapshot member "diagnostics_snapshot.json"
// at the archive root, its "msfs_connector_reconnect_diagnostics" sanitized. {} for a link
// or non-regular file, anything but an intact ZIP, a missing, duplicated, linked,
// encrypted, unreadable or oversized member (declared or read), invalid UTF-8 or JSON, a
// snapshot that is not an object, and a conversion error.
[[nodiscard]] Json load_reconnect_store_from_support_bundle(const std::filesystem::path& path);

// A time read from the store: epoch microseconds of the instant and the offset it was
// written with (minutes east of UTC).
struct ReconnectInstant {
  std::int64_t epoch_micros = 0;
  int offset_minutes = 0;
};
// YYYY-MM-DD, optionally followed by "T" or a blank and HH:MM[:SS[.fraction]] and an offset
// ("Z" or +HH:MM / -HH:MM); no offset means UTC. Absent when the text does not parse.
[[nodiscard]] std::optional<ReconnectInstant> parse_reconnect_time(const Json& value);
// ISO 8601 with microseconds only when not zero and "Z" for a zero offset.
[[nodiscard]] std::string format_reconnect_time(const ReconnectInstant& instant);

// The analysis document of a store (any value; it is sanitized first). A summary or
// connect-attempt count that holds text which is not a whole number is a "ValueError".
[[nodiscard]] Result<Json> analyze_reconnect_store(const Json& value);

}  // namespace flyvane_v2::core
