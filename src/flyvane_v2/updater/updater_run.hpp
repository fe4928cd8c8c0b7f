// The updater program's entry and the run flow of one update attempt: the native Setup
// guard, the command line, the signed re-verification, the work folder, the wait for the
// client, download, checks and extraction, the swap under the signed update floor's lock,
// the relaunch, and on a failure its record, the rollback and the cleanup. One thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/updater/updater_environment.hpp"

namespace flyvane_v2::updater {

inline constexpr std::string_view INNO_OWNERSHIP_RECOVERY_MESSAGE =
    "Installation ownership needs repair. Use the verified versioned full Setup; do not delete registry or profile "
    "data.";

// Routes the arguments (without the program path): "--native-repair" first goes to the
// native repair with what follows, "--probe-update-trust" alone prints the trust identity
// line, anything else is an update run. The exit status, or the failure that escaped the
// run before it could be recorded (the program reports it and ends with status 1).
[[nodiscard]] Result<int> updater_main(const std::vector<std::string>& args, const std::string& prog,
                                       const UpdaterEnvironment& environment, std::FILE* out, std::FILE* err);

// 0 when the release was installed (a failed relaunch included), 1 when the native Setup
// runs or the failure was recorded, 2 for a rejected command line.
[[nodiscard]] Result<int> run_updater(const std::vector<std::string>& args, const std::string& prog,
                                      const UpdaterEnvironment& environment, std::FILE* out, std::FILE* err);

// Starts the relaunched client detached (a session of its own, the installation as its
// working folder, null standard streams, no inherited descriptor).
[[nodiscard]] std::optional<Error> launch_client(const UpdaterEnvironment& environment,
                                                 const std::filesystem::path& install_dir,
                                                 const std::filesystem::path& launch_target);

}  // namespace flyvane_v2::updater
