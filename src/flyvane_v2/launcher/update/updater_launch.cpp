/*
 * Works out where the running client, its bundle and the updater lie, and turns an update manifest
 * into the command line of a detached updater process. An UpdaterRuntime snapshot is passed
 * through all the path functions, so the lookup rests on given values and not on global state. The
 * probe walks the updater candidates and writes a JSON record, from which both the chosen path and
 * the logged details are read. Preparing the command and launching it are separate steps: the
 * caller prepares first, then launches with the returned arguments and a working folder. Expected
 * failures come back as Result errors.
 */
#include "flyvane_v2/launcher/update/updater_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"
#include "flyvane_v2/core/app/runtime_paths.hpp"
#include "flyvane_v2/core/update/update_release_files.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"

namespace flyvane_v2::launcher {

namespace fs = std::filesystem;

namespace {

// The common kind for refusals; a missing updater gets its own kind below, so a caller can tell
// the two apart.
Error runtime_error(std::string message) { return Error{"RuntimeError", std::move(message)}; }

// The strict check: absence is false, any other failure of the status query is an error.
Result<bool> strict_exists(const fs::path& path, fs::file_status* status_out = nullptr) {
  // fs::status follows symbolic links, so a dangling link reports ENOENT and counts as absent. A
  // folder that may not be searched gives EACCES, which is returned as an error instead of being
  // mistaken for a missing updater.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) {
    const int err = ec.value();
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG || err == EINVAL) return false;
    return os_error(err, path.string());
  }
  // Written just when the query succeeded; on the false return above the caller's status keeps its
  // initial value.
  if (status_out) *status_out = status;
  return fs::exists(status);
}

// A folder exists but is no regular file, so it gives false without an error. The status from the
// existence query is reused, which saves a second look at the disk.
Result<bool> strict_is_file(const fs::path& path) {
  fs::file_status status;
  auto exists = strict_exists(path, &status);
  if (!exists.ok()) return exists.error();
  return *exists && fs::is_regular_file(status);
}

// Unlike the strict check, a failed query counts as absent here.
bool lenient_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

struct PathChecks {
  bool exists = false, is_file = false, os_path_exists = false;
};

// Gathers both views of one path for the lookup record. For a folder the result is exists true,
// is_file false, os_path_exists true. A strict error ends the call before the lenient check runs.
Result<PathChecks> check_path(const fs::path& path) {
  auto exists = strict_exists(path);
  if (!exists.ok()) return exists.error();
  auto is_file = strict_is_file(path);
  if (!is_file.ok()) return is_file.error();
  return PathChecks{*exists, *is_file, lenient_exists(path)};
}

}  // namespace

// Takes the snapshot of the running process. The error code overloads keep a failed read from
// throwing: process_executable or cwd is then left empty.
UpdaterRuntime current_updater_runtime(const fs::path& config_dir) {
  UpdaterRuntime runtime;
  runtime.packaged = core::is_packaged_runtime();
  std::error_code ec;
  runtime.process_executable = fs::read_symlink("/proc/self/exe", ec);
  runtime.runtime_base_dir = core::runtime_base_dir();
  runtime.config_dir = config_dir;
  runtime.cwd = fs::current_path(ec);
  return runtime;
}

// Makes a path absolute and resolves its links without requiring that the file exists:
// weakly_canonical resolves the part that is there and normalizes the rest. With /opt/a present
// and no file x, "/opt/a/../a/x" becomes "/opt/a/x". If resolving fails, the path is tidied by its
// text alone.
fs::path resolve_updater_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : resolved;
}

fs::path runtime_process_executable_path(const UpdaterRuntime& runtime) {
  return resolve_updater_path(runtime.process_executable);
}

// A packaged client's bundle is the folder of its executable after links are resolved: started
// through /usr/bin/client, a link to /opt/fv/client, it gives /opt/fv. Other runs use the given
// base folder. The install folder, the restart path and the updater candidates all derive from
// this result.
fs::path runtime_bundle_dir(const UpdaterRuntime& runtime) {
  if (runtime.packaged) return runtime_process_executable_path(runtime).parent_path();
  return resolve_updater_path(runtime.runtime_base_dir);
}

// Becomes --restart-path in the updater's command. The path is composed, not checked for
// existence.
fs::path product_entrypoint_path(const UpdaterRuntime& runtime) {
  const std::string_view name =
      runtime.packaged ? std::string_view(app_meta::APP_PRODUCT_EXECUTABLE) : DEVELOPMENT_CLIENT_EXECUTABLE;
  return resolve_updater_path(runtime_bundle_dir(runtime) / name);
}

// The folder lies under the config directory, outside the derived bundle path, and is made with
// mode 0700, for the owner alone. A folder that cannot be ensured is returned as an error.
Result<fs::path> updater_launch_cwd(const UpdaterRuntime& runtime) {
  const fs::path folder = resolve_updater_path(runtime.config_dir / UPDATER_RUNTIME_FOLDER);
  if (auto err = atomic_file::ensure_directory(folder, 0700)) return *err;
  return folder;
}

// Order is priority: the probe stops at the first candidate that is a regular file, so the second
// packaged name counts just when the first is no such file.
std::vector<fs::path> updater_entrypoint_candidates(const UpdaterRuntime& runtime) {
  const fs::path bundle = runtime_bundle_dir(runtime);
  // Both kinds start the updater executable itself: a development run's is the one built
  // beside the client in the build tree.
  if (runtime.packaged) return {bundle / app_meta::APP_UPDATER_EXECUTABLE, bundle / UPDATER_SECOND_EXECUTABLE};
  return {bundle / app_meta::APP_UPDATER_EXECUTABLE};
}

// Tries the candidates in order and records each one it looked at. If the first is a folder and
// the second a file, there are two rows and the second is selected; if the first is a file, the
// loop stops with one row. Finding nothing is a normal record with a missing_reason, while a query
// that fails outright is an error.
Result<Json> probe_updater_lookup(const UpdaterRuntime& runtime) {
  const fs::path bundle = runtime_bundle_dir(runtime);
  const std::vector<fs::path> candidates = updater_entrypoint_candidates(runtime);
  Json rows = Json::array();
  std::optional<fs::path> selected;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const fs::path& candidate = candidates[index];
    auto checks = check_path(candidate);
    if (!checks.ok()) return checks.error();
    rows.push_back(Json{{"index", index},
                        {"raw", candidate.string()},
                        {"resolved", resolve_updater_path(candidate).string()},
                        {"exists", checks->exists},
                        {"is_file", checks->is_file},
                        {"os_path_exists", checks->os_path_exists}});
    if (checks->exists && checks->is_file) {
      selected = resolve_updater_path(candidate);
      break;
    }
  }
  std::string missing_reason;
  if (!selected) {
    bool folder_like = false;
    // One candidate that exists without being a regular file is enough to change the reason, which
    // tells a misplaced folder from a plain absence.
    for (const Json& row : rows) folder_like = folder_like || (row["exists"].get<bool>() && !row["is_file"].get<bool>());
    missing_reason = folder_like ? "candidate_exists_but_not_file" : "no_existing_file_candidate";
  }
  // Stays all false when nothing was selected. Otherwise the resolved path is checked afresh, as
  // it can differ from the candidate's own spelling.
  PathChecks selected_checks;
  if (selected) {
    auto checks = check_path(*selected);
    if (!checks.ok()) return checks.error();
    selected_checks = *checks;
  }
  const std::string executable = runtime_process_executable_path(runtime).string();
  return Json{{"sys_executable", runtime.process_executable.string()},
              {"sys_executable_resolved", executable},
              {"process_executable_path", runtime_process_executable_path(runtime).string()},
              {"cwd", runtime.cwd.string()},
              {"runtime_base_dir_raw", bundle.string()},
              {"runtime_base_dir_resolved", resolve_updater_path(bundle).string()},
              {"runtime_kind", runtime.packaged ? "packaged" : "source"},
              {"packaged_runtime", runtime.packaged},
              {"selected_updater_path_raw", candidates.empty() ? std::string() : candidates.front().string()},
              {"selected_updater_path_resolved", selected ? Json(selected->string()) : Json(nullptr)},
              {"selected_updater_exists", selected_checks.exists},
              {"selected_updater_is_file", selected_checks.is_file},
              {"selected_updater_os_path_exists", selected_checks.os_path_exists},
              {"candidates", std::move(rows)},
              {"missing_reason", missing_reason}};
}

// Probes again and, when a path is given, overwrites the selected_* fields with that path's own
// checks and clears the reason. The candidate rows stay as probed. Without a path the probe's
// record is returned unchanged, including why nothing was found.
Result<Json> updater_lookup_details(const UpdaterRuntime& runtime, const std::optional<fs::path>& resolved_updater_path) {
  auto record = probe_updater_lookup(runtime);
  if (!record.ok() || !resolved_updater_path) return record;
  auto checks = check_path(*resolved_updater_path);
  if (!checks.ok()) return checks.error();
  Json& details = *record;
  details["selected_updater_path_raw"] = resolved_updater_path->string();
  details["selected_updater_path_resolved"] = resolve_updater_path(*resolved_updater_path).string();
  details["selected_updater_exists"] = checks->exists;
  details["selected_updater_is_file"] = checks->is_file;
  details["selected_updater_os_path_exists"] = checks->os_path_exists;
  details["missing_reason"] = "";
  return record;
}

// An empty optional inside a successful result means no updater was found; an error means the
// lookup itself failed. The probe writes null for no selection, hence the is_string test before
// the text is read.
Result<std::optional<fs::path>> updater_entrypoint_path(const UpdaterRuntime& runtime) {
  auto record = probe_updater_lookup(runtime);
  if (!record.ok()) return record.error();
  const Json& selected = (*record)["selected_updater_path_resolved"];
  if (selected.is_string() && !text::strip(selected.get<std::string>()).empty()) {
    return std::optional<fs::path>(fs::path(selected.get<std::string>()));
  }
  return std::optional<fs::path>();
}

// Checks the manifest, finds the updater and builds its argument list without starting anything.
Result<std::vector<std::string>> prepare_updater_command(const UpdaterRuntime& runtime,
                                                         const core::UpdateManifest& manifest,
                                                         const UpdaterCommandInputs& inputs) {
  // The minimum version is compared here just for a manifest with a signed statement. With a
  // minimum of 2.0.0, client 1.9.0 is refused and 2.0.0 itself passes.
  const bool has_statement = manifest.signed_statement && !manifest.signed_statement->empty();
  if (has_statement && core::compare_versions(inputs.app_version, manifest.minimum_supported_version) < 0) {
    return runtime_error("This client requires the authenticated Setup path.");
  }
  auto updater = updater_entrypoint_path(runtime);
  if (!updater.ok()) return updater.error();
  // The details are logged before the missing updater is refused, so the log shows which
  // candidates were tried in that case too.
  auto lookup = updater_lookup_details(runtime, *updater);
  if (!lookup.ok()) return lookup.error();
  if (inputs.log_lookup) inputs.log_lookup(*lookup);
  if (!*updater) return Error{std::string(UPDATER_NOT_FOUND_KIND), "Updater component was not found in the runtime bundle."};

  auto download_url = core::resolve_download_url(inputs.server_url, manifest.download_url);
  if (!download_url.ok()) return download_url.error();
  if (download_url->empty()) return runtime_error("Update manifest does not contain a valid download URL.");
  if (text::strip(manifest.sha256).empty()) return runtime_error("Update manifest does not contain a SHA256 checksum.");

  // The command starts this copy, so the updater in the install folder is not the file being
  // executed. The copy's path must stay first in the list, as it is the program to run.
  auto copy = core::create_temp_updater_copy(**updater, runtime.config_dir);
  if (!copy.ok()) return copy.error();
  std::vector<std::string> command{copy->string()};
  // Name and value go in as two separate arguments, so a folder such as "/home/a b" stays one
  // value and needs no quoting.
  const auto option = [&command](std::string_view name, std::string value) {
    command.emplace_back(name);
    command.push_back(std::move(value));
  };
  option("--install-dir", runtime_bundle_dir(runtime).string());
  option("--download-url", *download_url);
  option("--expected-sha256", manifest.sha256);
  option("--target-version", manifest.latest_version);
  option("--wait-pid", std::to_string(inputs.wait_pid));
  option("--restart-path", product_entrypoint_path(runtime).string());
  option("--config-dir", runtime.config_dir.string());
  // Tests for presence, not for zero: a size of 0 is still passed as "0". The two version options
  // below are left out when absent or empty.
  if (manifest.file_size) option("--file-size", std::to_string(*manifest.file_size));
  if (manifest.protocol_version && !manifest.protocol_version->empty()) {
    option("--protocol-version", *manifest.protocol_version);
  }
  if (manifest.connector_bundle_version && !manifest.connector_bundle_version->empty()) {
    option("--connector-bundle-version", *manifest.connector_bundle_version);
  }
  if (inputs.enforcement_mode != "legacy" && inputs.enforcement_mode != "required") {
    return runtime_error("Invalid packaged update trust mode.");
  }
  // "required" passes the statement together with its signature, and either one missing ends the
  // preparation. In "legacy" mode neither is passed, even if the manifest has them.
  if (inputs.enforcement_mode == "required") {
    const std::string statement = manifest.signed_statement.value_or("");
    const std::string signature = manifest.signed_statement_signature.value_or("");
    if (statement.empty() || signature.empty()) return runtime_error("Signed release evidence is missing.");
    option("--signed-statement", statement);
    option("--signed-statement-signature", signature);
  }
  return command;
}

// Starts the prepared command as it stands. The folder is not created here; updater_launch_cwd is
// the function that ensures one.
Result<std::shared_ptr<platform::ChildProcess>> launch_detached_process(const std::vector<std::string>& command,
                                                                        const fs::path& cwd) {
  platform::DetachedLaunchSettings settings;
  settings.argv = command;
  settings.working_directory = cwd;
  // One list for every child the client starts: the pilot key never reaches the updater.
  settings.environment =
      platform::child_environment({std::begin(CHILD_WITHHELD_ENV), std::end(CHILD_WITHHELD_ENV)});
  return platform::spawn_detached(settings);
}

}  // namespace flyvane_v2::launcher
