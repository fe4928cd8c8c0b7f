// Writes one support bundle: a ZIP of fixed, bounded, redacted members (README, the
// diagnostics snapshot, the recent log, and whichever histories, inventories, per-aircraft
// artifacts, settings and pending finishes the caller has) that a supporter reads without
// further help. It neither validates, prunes nor uploads. No state; runs on the caller's
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/diagnostics/bounded_text_readers.hpp"

namespace flyvane_v2::core::diagnostics {

// The newest NAV/FMA evidence stored for `simulator` ("xplane" or "msfs") under the
// configuration folder; an empty mapping when none exists.
using PersistedProjectionReader = std::function<Json(const std::filesystem::path& config_dir, std::string_view simulator)>;

struct SupportBundleRequest {
  std::filesystem::path export_dir;  // created with its parents when missing; made owner-only (0700)
  Json snapshot = Json::object();    // the client diagnostics snapshot: a mapping; copied
  std::string current_log_text;      // the log when no readable log_path is given
  std::optional<std::filesystem::path> log_path;
  std::optional<std::filesystem::path> periodic_log_path;
  std::optional<std::filesystem::path> settings_path;  // its folder is the configuration folder
  std::optional<std::filesystem::path> pending_finish_path;
  Json pending_finish_payloads;  // the unsent finishes in memory (a list) or null
  Json diagnostic_artifacts;     // a mapping, else none
  std::int64_t max_log_bytes = DEFAULT_RECENT_LOG_MAX_BYTES;
  std::int64_t max_log_lines = DEFAULT_RECENT_LOG_MAX_LINES;
  std::optional<std::string> timestamp;  // the file-name stamp; the current UTC stamp when absent or ""
  // Fills an empty "xplane_passive_evidence" / "msfs_automatic_evidence" of the snapshot when
  // a settings path is given; without a reader an empty mapping stands for "none stored".
  PersistedProjectionReader read_persisted_projection;
};

struct SupportBundleResult {
  std::filesystem::path path;        // the bundle file in export_dir
  std::vector<std::string> entries;  // member names in writing order
};

// How many lifecycle-integrity events, detection-history rows, transitions and inventory
// entries at most reach a bundle.
inline constexpr std::size_t SUPPORT_BUNDLE_MAX_INTEGRITY_EVENTS = 512;
inline constexpr std::size_t SUPPORT_BUNDLE_MAX_DETECTION_HISTORY_ROWS = 512;
inline constexpr std::size_t SUPPORT_BUNDLE_MAX_PROFILE_TRANSITIONS = 2048;
inline constexpr std::size_t SUPPORT_BUNDLE_MAX_SENDER_INVENTORY = 64;
inline constexpr std::size_t SUPPORT_BUNDLE_MAX_PROCESS_INVENTORY = 32;

// The bundle "flyvane_v2_diagnostics_<stamp>.zip" (0600), or the error of the step that
// failed, with no bundle file left behind. The archive is made under a temporary name and
// moved into place without replacing anything: a name already taken gets "-2", "-3", ...
// after the stamp, so a bundle being written or sent is never overwritten.
[[nodiscard]] Result<SupportBundleResult> build_support_bundle(const SupportBundleRequest& request);

}  // namespace flyvane_v2::core::diagnostics
