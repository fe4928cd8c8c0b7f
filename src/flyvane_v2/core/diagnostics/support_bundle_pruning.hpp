// Keeps the export folder of support bundles from growing without bound: bundle files past
// a count or an age limit are deleted, the bundle about to be sent never. Only regular
// files of the folder itself with bundle names are looked at; no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core::diagnostics {

inline constexpr std::int64_t SUPPORT_BUNDLE_KEEP_MAX_FILES = 20;
inline constexpr std::int64_t SUPPORT_BUNDLE_KEEP_MAX_AGE_DAYS = 30;

struct SupportBundleCleanup {
  std::optional<std::filesystem::path> preserve;  // compared in resolved form; takes one place
  std::int64_t max_files = SUPPORT_BUNDLE_KEEP_MAX_FILES;
  std::int64_t max_age_days = SUPPORT_BUNDLE_KEEP_MAX_AGE_DAYS;
  // Seconds since the epoch, read once before the folder is listed; the system clock when unset.
  std::function<double()> wall_clock;
};

// The deleted bundle paths, newest first. A missing folder, a link or a non-folder gives
// none; a bundle whose time cannot be read or that cannot be deleted is skipped. An error
// listing the folder or looking at an entry (other than its vanishing) is returned, and
// what was deleted by then stays deleted.
[[nodiscard]] Result<std::vector<std::filesystem::path>> cleanup_support_bundle_exports(
    const std::filesystem::path& export_dir, const SupportBundleCleanup& options = {});

}  // namespace flyvane_v2::core::diagnostics
