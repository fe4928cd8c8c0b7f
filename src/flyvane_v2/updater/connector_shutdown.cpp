#include "flyvane_v2/updater/connector_shutdown.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/update/update_log.hpp"

namespace flyvane_v2::updater {
namespace {

std::optional<Error> log_event(const std::filesystem::path& config_dir, const char* event, const char* message,
                               const Json& extra) {
  auto written = core::append_update_log(config_dir, event, message, &extra);
  if (!written.ok()) return written.error();
  return std::nullopt;
}

Json completed_extra(std::int64_t forced) {
  Json extra = Json::object();
  extra["forced"] = forced;
  return extra;
}

}  // namespace

Result<bool> shutdown_installation_owned_connectors(const UpdaterArgs& args, const UpdaterEnvironment& environment) {
  const std::vector<std::optional<std::int64_t>> excluded_pids{static_cast<std::int64_t>(environment.pid())};
  const std::vector<std::optional<std::filesystem::path>> excluded_paths{environment.executable(), args.restart_path};
  const auto inventory = [&] {
    return list_running_install_dir_connector_processes(environment, args.install_dir, excluded_pids, excluded_paths);
  };
  const std::filesystem::path& config = args.config_dir;

  std::vector<Blocker> running = inventory();
  Json scan = Json::object();
  scan["install_dir"] = args.install_dir.string();
  scan["running"] = blockers_json(running);
  if (auto failed = log_event(config, "connector_shutdown_updater_scan",
                              "Scanned for installation-owned Flyvane MSFS Connector blockers.", scan)) {
    return *failed;
  }
  if (running.empty()) {
    if (auto failed = log_event(config, "connector_shutdown_completed",
                                "No installation-owned connector blockers remain before install swap.",
                                completed_extra(0))) {
      return *failed;
    }
    return true;
  }
  auto exited = wait_for_install_dir_connector_exit(environment, config, args.install_dir);
  if (!exited.ok()) return exited.error();
  if (*exited) {
    if (auto failed = log_event(config, "connector_shutdown_completed",
                                "Installation-owned connector exited during bounded graceful wait.",
                                completed_extra(0))) {
      return *failed;
    }
    return true;
  }
  std::int64_t forced = 0;
  for (const Blocker& blocker : inventory()) {
    auto stopped = force_stop_installation_owned_connector(environment, blocker, config, args.install_dir,
                                                           excluded_pids, excluded_paths);
    if (!stopped.ok()) return stopped.error();
    if (*stopped) ++forced;
  }
  running = inventory();
  if (running.empty()) {
    if (auto failed = log_event(config, "connector_shutdown_completed",
                                "All installation-owned connector blockers exited before install swap.",
                                completed_extra(forced))) {
      return *failed;
    }
    return true;
  }
  Json remaining = Json::object();
  remaining["install_dir"] = args.install_dir.string();
  remaining["running"] = blockers_json(running);
  if (auto failed = log_event(config, "connector_shutdown_failed",
                              "Installation-owned Flyvane MSFS Connector remains running; install swap was not started.",
                              remaining)) {
    return *failed;
  }
  return false;
}

Result<bool> wait_for_install_dir_connector_exit(const UpdaterEnvironment& environment,
                                                 const std::filesystem::path& config_dir,
                                                 const std::filesystem::path& install_dir, int attempts,
                                                 double delay_sec) {
  const int tries = std::max(1, attempts);
  std::optional<std::vector<std::pair<std::int64_t, std::string>>> previous;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    const std::vector<Blocker> running = list_running_install_dir_connector_processes(environment, install_dir);
    if (running.empty()) return true;
    std::vector<std::pair<std::int64_t, std::string>> signature;
    for (const Blocker& blocker : running) signature.emplace_back(blocker.pid, blocker.path);
    if (signature != previous || attempt == 1 || attempt == tries) {
      Json extra = Json::object();
      extra["install_dir"] = install_dir.string();
      extra["attempt"] = attempt;
      extra["max_attempts"] = tries;
      extra["running"] = blockers_json(running);
      if (auto failed = log_event(config_dir, "connector_shutdown_waiting",
                                  "Waiting for launcher-requested Flyvane MSFS Connector exit.", extra)) {
        return *failed;
      }
    }
    previous = std::move(signature);
    if (attempt < tries) environment.pause(std::max(0.0, delay_sec));
  }
  return false;
}

Result<bool> force_stop_installation_owned_connector(
    const UpdaterEnvironment& environment, const Blocker& blocker, const std::filesystem::path& config_dir,
    const std::filesystem::path& install_dir, const std::vector<std::optional<std::int64_t>>& excluded_pids,
    const std::vector<std::optional<std::filesystem::path>>& excluded_paths, double timeout_sec) {
  const std::int64_t pid = blocker.pid;
  const auto expected = resolved_path(std::filesystem::path(blocker.path));
  if (pid <= 0 || !expected) return false;
  const auto handle = open_connector_process_handle(pid);
  if (!handle) return !process_with_pid_is_still_visible(environment, pid);
  // Every test below runs on the pinned process, and the stop goes through the same pin:
  // a pid another program got meanwhile fails the image tests and is left alone.
  const auto image = query_connector_process_handle_path(*handle);
  if (!image || !same_resolved_path(image, expected) || !is_installation_owned_connector_path(image, install_dir)) {
    return false;
  }
  const bool excluded_pid = std::any_of(excluded_pids.begin(), excluded_pids.end(),
                                        [&](const auto& excluded) { return excluded && *excluded > 0 && *excluded == pid; });
  const bool excluded_image = std::any_of(excluded_paths.begin(), excluded_paths.end(),
                                          [&](const auto& path) { return same_resolved_path(image, path); });
  if (excluded_pid || excluded_image) return false;
  Json extra = Json::object();
  extra["pid"] = pid;
  extra["path"] = image->string();
  extra["timeout_sec"] = timeout_sec;
  if (auto failed = log_event(config_dir, "connector_shutdown_force_requested",
                              "Forcing installation-owned Flyvane MSFS Connector to exit before install swap.", extra)) {
    return *failed;
  }
  if (!terminate_connector_process_handle(*handle)) return false;
  return wait_for_connector_process_handle_exit(*handle, timeout_sec);
}

}  // namespace flyvane_v2::updater
