// The client's side of the hand-over to the updater: where the updater of the running
// installation lies (and a record of that search for the update log), the updater's
// complete command line for a pending update, and its detached start. Plain functions over
// what they are given, so they run without a window.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/update/client_updates.hpp"
#include "flyvane_v2/core/update/update_trust.hpp"
#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::launcher {

// The packaged updater's second name, looked for when the first is missing.
inline constexpr std::string_view UPDATER_SECOND_EXECUTABLE = "Norvell-Flyvane-v2-Updater";
// The development build's client executable, the restart target of a run from the build tree.
inline constexpr std::string_view DEVELOPMENT_CLIENT_EXECUTABLE = "flyvane_v2_app";
inline constexpr std::string_view UPDATER_RUNTIME_FOLDER = "updater_runtime";

// The error kind of a missing updater: the hand-off reports it apart from every other
// preparation failure.
inline constexpr std::string_view UPDATER_NOT_FOUND_KIND = "FileNotFoundError";

// What the lookup reads of the running client.
struct UpdaterRuntime {
  bool packaged = false;
  std::filesystem::path process_executable;  // as the process reports it
  std::filesystem::path runtime_base_dir;    // the development kind's bundle folder
  std::filesystem::path config_dir;
  std::filesystem::path cwd;
};

// The running process: /proc/self/exe, the build's kind, its base folder and working folder.
[[nodiscard]] UpdaterRuntime current_updater_runtime(const std::filesystem::path& config_dir);

// Absolute and normalised, links followed as far as they exist; a missing path resolves all the same.
[[nodiscard]] std::filesystem::path resolve_updater_path(const std::filesystem::path& path);

[[nodiscard]] std::filesystem::path runtime_process_executable_path(const UpdaterRuntime& runtime);
[[nodiscard]] std::filesystem::path runtime_bundle_dir(const UpdaterRuntime& runtime);
[[nodiscard]] std::filesystem::path product_entrypoint_path(const UpdaterRuntime& runtime);
// <config>/updater_runtime, created with its parents when missing.
[[nodiscard]] Result<std::filesystem::path> updater_launch_cwd(const UpdaterRuntime& runtime);
// Packaged: the two names in the bundle folder; development: the built updater beside the client.
[[nodiscard]] std::vector<std::filesystem::path> updater_entrypoint_candidates(const UpdaterRuntime& runtime);

// The lookup record (fresh on every call: nothing is cached). Fails only when a status query
// fails for another reason than absence (a denied access).
[[nodiscard]] Result<Json> probe_updater_lookup(const UpdaterRuntime& runtime);
// The record with its selection replaced by `resolved_updater_path` when one is given.
[[nodiscard]] Result<Json> updater_lookup_details(const UpdaterRuntime& runtime,
                                                  const std::optional<std::filesystem::path>& resolved_updater_path =
                                                      std::nullopt);
[[nodiscard]] Result<std::optional<std::filesystem::path>> updater_entrypoint_path(const UpdaterRuntime& runtime);

struct UpdaterCommandInputs {
  std::string app_version;
  std::string server_url;
  pid_t wait_pid = 0;
  std::string enforcement_mode{core::ENFORCEMENT_MODE};
  // Receives the "updater_lookup" record, written whether or not an updater was found.
  std::function<void(const Json& lookup)> log_lookup;
};

// The updater's command line: the runtime copy of the updater, then the options, each
// option and its value as two elements. Fails with a RuntimeError of the failing check's
// text, UPDATER_NOT_FOUND_KIND for a missing updater, or the file-system error that stopped it.
[[nodiscard]] Result<std::vector<std::string>> prepare_updater_command(const UpdaterRuntime& runtime,
                                                                       const core::UpdateManifest& manifest,
                                                                       const UpdaterCommandInputs& inputs);

// Starts `command` detached in `cwd`: a session of its own, standard streams on /dev/null,
// no inherited descriptor, and the environment without the secrets a child never gets.
[[nodiscard]] Result<std::shared_ptr<platform::ChildProcess>> launch_detached_process(
    const std::vector<std::string>& command, const std::filesystem::path& cwd);

}  // namespace flyvane_v2::launcher
