// The bounds and the member names of a support bundle, shared by the bundle builder, its
// validation, the pruning of the export folder and the upload.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace flyvane_v2::core::diagnostics {

// The largest support-bundle zip that may be validated or uploaded; a bundle of 0 bytes or
// more than this is refused with "support_bundle_invalid_size".
inline constexpr std::int64_t SUPPORT_BUNDLE_MAX_BYTES = 8388608;
// The most the members may declare uncompressed, all together.
inline constexpr std::int64_t SUPPORT_BUNDLE_MAX_UNCOMPRESSED_BYTES = 16777216;
inline constexpr std::int64_t SUPPORT_BUNDLE_MAX_ENTRIES = 32;
// Declared uncompressed total over declared compressed total (at least 1), inclusive.
inline constexpr double SUPPORT_BUNDLE_MAX_COMPRESSION_RATIO = 200.0;

// Every member a bundle may hold, in the builder's writing order.
inline constexpr std::array<std::string_view, 43> SUPPORT_BUNDLE_ALLOWED_ENTRIES = {
    "README.txt",
    "diagnostics_snapshot.json",
    "recent_client_log.txt",
    "telemetry_lifecycle_integrity.json",
    "aircraft_detection_summary.json",
    "aircraft_detection_history.ndjson",
    "fenix_sensor_coverage.json",
    "fenix_sensor_transitions.json",
    "fbw_a32nx_sensor_coverage.json",
    "fbw_a32nx_sensor_transitions.json",
    "fslabs_a321_sensor_coverage.json",
    "fslabs_a321_sensor_transitions.json",
    "pmdg777_sensor_coverage.json",
    "pmdg777_sensor_transitions.json",
    "pmdg737_sensor_coverage.json",
    "pmdg737_sensor_transitions.json",
    "inibuilds_a359_sensor_coverage.json",
    "inibuilds_a359_sensor_transitions.json",
    "toliss_sensor_coverage.json",
    "toliss_sensor_transitions.json",
    "toliss_a339_sensor_coverage.json",
    "toliss_a339_sensor_transitions.json",
    "c750_sensor_coverage.json",
    "c750_sensor_transitions.json",
    "md82_sensor_coverage.json",
    "md82_sensor_transitions.json",
    "md83_sensor_coverage.json",
    "md83_sensor_transitions.json",
    "zibo_sensor_coverage.json",
    "zibo_sensor_transitions.json",
    "ff777_sensor_coverage.json",
    "ff777_sensor_transitions.json",
    "felis742_sensor_coverage.json",
    "felis742_sensor_transitions.json",
    "fenix_beacon_diagnostics.ndjson",
    "fenix_beacon_current.json",
    "beacon_sensor_health_history.ndjson",
    "profile_detection_history.ndjson",
    "msfs_sender_inventory.json",
    "connector_process_inventory.json",
    "recent_periodic_tasks.log",
    "launcher_settings_redacted.json",
    "pending_finish_summary.json",
};
inline constexpr std::array<std::string_view, 3> SUPPORT_BUNDLE_REQUIRED_ENTRIES = {
    "README.txt", "diagnostics_snapshot.json", "recent_client_log.txt"};

inline constexpr std::string_view SUPPORT_BUNDLE_NAME_PREFIX = "flyvane_v2_diagnostics_";
inline constexpr std::string_view SUPPORT_BUNDLE_NAME_SUFFIX = ".zip";

// The whole of `name` is "flyvane_v2_diagnostics_" + [A-Za-z0-9_-]+ + ".zip" (exact case).
[[nodiscard]] constexpr bool is_support_bundle_name(std::string_view name) noexcept {
  if (name.size() <= SUPPORT_BUNDLE_NAME_PREFIX.size() + SUPPORT_BUNDLE_NAME_SUFFIX.size()) return false;
  if (!name.starts_with(SUPPORT_BUNDLE_NAME_PREFIX) || !name.ends_with(SUPPORT_BUNDLE_NAME_SUFFIX)) return false;
  const std::string_view stamp =
      name.substr(SUPPORT_BUNDLE_NAME_PREFIX.size(),
                  name.size() - SUPPORT_BUNDLE_NAME_PREFIX.size() - SUPPORT_BUNDLE_NAME_SUFFIX.size());
  for (const char c : stamp) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace flyvane_v2::core::diagnostics
