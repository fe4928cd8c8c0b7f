// The validated payload put in the installation folder's place without changing the
// installation in place: copied to a staged folder beside it, the installation renamed to
// a backup, the staged folder renamed into its place, a failed activation undone; the
// rollback of a later failure; and the housekeeping of the swap folders and of the
// attempt's work folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/updater/updater_args.hpp"
#include "flyvane_v2/updater/updater_environment.hpp"
#include "flyvane_v2/updater/updater_limits.hpp"

namespace flyvane_v2::updater {

inline constexpr std::string_view CONNECTOR_SHUTDOWN_ERROR_KIND = "ConnectorShutdownError";
inline constexpr std::string_view CONNECTOR_RECOVERY_MESSAGE =
    "Update was not installed. The current Flyvane version was preserved and install swap was not started. The "
    "blocking process is Flyvane MSFS Connector. Closing MSFS is usually not required; close another "
    "Flyvane/Connector instance and start Flyvane again.";
// The swap kinds in the order every scan takes them.
inline constexpr std::string_view SWAP_KINDS[] = {"backup", "staged", "failed"};

[[nodiscard]] Error connector_shutdown_error();

struct InstalledDirs {
  std::filesystem::path backup_dir;
  std::filesystem::path installed_dir;
};

// Stages, stops installation-owned connectors, swaps; writes "backup_created" itself.
[[nodiscard]] Result<InstalledDirs> install_update(const UpdaterArgs& args, core::UpdateState& state,
                                                   const UpdaterEnvironment& environment,
                                                   const std::filesystem::path& extracted_root,
                                                   const std::filesystem::path& validated_restart);

// A folder rename that never replaces: a refusal of access (EACCES, EPERM, EBUSY) is tried
// again up to `attempts` times with waits of base_delay_sec x n, each retry logged; any
// other failure at once.
[[nodiscard]] std::optional<Error> rename_with_retry(const UpdaterEnvironment& environment,
                                                     const std::filesystem::path& source,
                                                     const std::filesystem::path& target,
                                                     const std::filesystem::path& config_dir, std::string_view operation,
                                                     int attempts = INSTALL_RENAME_RETRY_ATTEMPTS,
                                                     double base_delay_sec = INSTALL_RENAME_RETRY_DELAY_SEC);

// Removes `target` when present, then copies the tree of `source` there.
[[nodiscard]] std::optional<Error> copy_payload_tree(const std::filesystem::path& source,
                                                     const std::filesystem::path& target);

// The installation moved aside to "<name>.failed_<epoch seconds>" when present, then the
// backup renamed into its place.
[[nodiscard]] std::optional<Error> rollback_install(const UpdaterEnvironment& environment,
                                                    const std::filesystem::path& install_dir,
                                                    const std::filesystem::path& backup_dir);

// Real folders (never links) beside the installation named "<name>.<kind>_*", by kind, in
// listing order.
[[nodiscard]] Result<std::vector<std::filesystem::path>> owned_updater_swap_dirs(const std::filesystem::path& install_dir);

// Keeps the newest `keep_per_prefix` of each kind; a folder that cannot be removed is
// logged and skipped. Removal never follows a link.
[[nodiscard]] std::optional<Error> cleanup_old_updater_swap_dirs(const std::filesystem::path& install_dir,
                                                                 const std::filesystem::path& config_dir,
                                                                 int keep_per_prefix = UPDATER_STAGING_RETENTION_COUNT);

// Removes the attempt's own work folder (a real folder named with the updater's prefix),
// stepping out of it first; a failure is logged, not returned, unless the log fails too.
[[nodiscard]] std::optional<Error> cleanup_current_attempt_temp_dir(const std::filesystem::path& work_dir,
                                                                    const std::filesystem::path& config_dir);

}  // namespace flyvane_v2::updater
