// Before the installation folder is swapped, no MSFS connector started from it may still
// run: a bounded wait for the exit the client asked for, then a forced stop of each one
// left, each re-identified through its own pinned process first, then a last check. Every
// step is one update-log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/updater/connector_processes.hpp"
#include "flyvane_v2/updater/updater_args.hpp"
#include "flyvane_v2/updater/updater_environment.hpp"
#include "flyvane_v2/updater/updater_limits.hpp"

namespace flyvane_v2::updater {

// True when no installation-owned connector remains. Only a log line that cannot be
// written is an error.
[[nodiscard]] Result<bool> shutdown_installation_owned_connectors(const UpdaterArgs& args,
                                                                  const UpdaterEnvironment& environment);

// True as soon as a scan (without exclusions) finds none; at most max(1, attempts) scans
// with `delay_sec` between them.
[[nodiscard]] Result<bool> wait_for_install_dir_connector_exit(const UpdaterEnvironment& environment,
                                                               const std::filesystem::path& config_dir,
                                                               const std::filesystem::path& install_dir,
                                                               int attempts = INSTALL_PATH_PROCESS_WAIT_ATTEMPTS,
                                                               double delay_sec = INSTALL_PATH_PROCESS_WAIT_DELAY_SEC);

// True when the blocker is known to be gone: stopped through its pinned process after it
// proved to be that connector, or no longer there at all.
[[nodiscard]] Result<bool> force_stop_installation_owned_connector(
    const UpdaterEnvironment& environment, const Blocker& blocker, const std::filesystem::path& config_dir,
    const std::filesystem::path& install_dir, const std::vector<std::optional<std::int64_t>>& excluded_pids,
    const std::vector<std::optional<std::filesystem::path>>& excluded_paths,
    double timeout_sec = CONNECTOR_FORCE_EXIT_TIMEOUT_SEC);

}  // namespace flyvane_v2::updater
