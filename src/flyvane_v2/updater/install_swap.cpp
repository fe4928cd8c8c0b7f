#include "flyvane_v2/updater/install_swap.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/native_repair/inno_uninstaller.hpp"
#include "flyvane_v2/platform/file_system.hpp"
#include "flyvane_v2/updater/connector_shutdown.hpp"

namespace flyvane_v2::updater {
namespace {

std::optional<Error> log_event(const std::filesystem::path& config_dir, std::string_view event,
                               std::string_view message, const Json& extra) {
  auto written = core::append_update_log(config_dir, event, message, &extra);
  if (!written.ok()) return written.error();
  return std::nullopt;
}

bool taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_real_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string current_directory() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

// os.rename's error: the errno's text with both paths.
Error rename_error(int err, const std::filesystem::path& source, const std::filesystem::path& target) {
  Error error = os_error(err, source.string());
  const std::string to = os_error(err, target.string()).message;
  error.message += " -> " + to.substr(to.rfind(": ") + 2);
  return error;
}

std::optional<Error> transition(const std::filesystem::path& config_dir, core::UpdateState& state,
                                std::string_view status, const std::function<void(core::UpdateState&)>& changes) {
  return core::transition_update_state(config_dir, state, status, false, changes);
}

}  // namespace

Error connector_shutdown_error() {
  return Error{std::string(CONNECTOR_SHUTDOWN_ERROR_KIND),
               "Installation-owned Flyvane MSFS Connector could not be stopped safely."};
}

Result<InstalledDirs> install_update(const UpdaterArgs& args, core::UpdateState& state,
                                     const UpdaterEnvironment& environment, const std::filesystem::path& extracted_root,
                                     const std::filesystem::path& validated_restart) {
  const std::filesystem::path& install = args.install_dir;
  const std::string stamp = iso_time::format_utc(environment.current_time(), "%Y%m%d_%H%M%SZ");
  const std::string name = install.filename().string();
  const std::filesystem::path backup = install.parent_path() / (name + ".backup_" + stamp);
  const std::filesystem::path staged = install.parent_path() / (name + ".staged_" + stamp);
  if (taken(staged) || taken(backup)) {
    return Error{"RuntimeError", "UPDATER_SWAP_PATH_COLLISION: existing recovery directories were preserved."};
  }
  if (auto failed = copy_payload_tree(extracted_root, staged)) return *failed;
  if (!taken(staged / validated_restart.lexically_relative(extracted_root))) {
    return Error{"RuntimeError", "Staged update payload is incomplete after copy."};
  }
  if (auto failed = native_repair::stage_registered_inno_uninstaller(environment.registry_view(), install, staged)) {
    return *failed;
  }
  auto connectors_gone = shutdown_installation_owned_connectors(args, environment);
  if (!connectors_gone.ok()) return connectors_gone.error();
  if (!*connectors_gone) {
    if (auto failed = transition(args.config_dir, state, "install_started", [](core::UpdateState& record) {
          record.failure_stage = "connector_shutdown";
          record.recovery_message = std::string(CONNECTOR_RECOVERY_MESSAGE);
        })) {
      return *failed;
    }
    return connector_shutdown_error();
  }

  Json started = Json::object();
  started["install_dir"] = install.string();
  started["backup_target"] = backup.string();
  started["staged_dir"] = staged.string();
  if (auto failed = log_event(args.config_dir, "install_swap_started", "Starting install directory swap.", started)) {
    return *failed;
  }
  Json prepare = Json::object();
  prepare["updater_executable_path"] = environment.executable().string();
  prepare["current_working_directory"] = current_directory();
  prepare["install_dir"] = install.string();
  prepare["backup_target"] = backup.string();
  prepare["staged_dir"] = staged.string();
  if (auto failed = log_event(args.config_dir, "install_swap_prepare", "Preparing install directory backup/swap.", prepare)) {
    return *failed;
  }
  if (auto failed = rename_with_retry(environment, install, backup, args.config_dir, "backup_rename")) return *failed;
  if (auto failed = transition(args.config_dir, state, "backup_created", [&](core::UpdateState& record) {
        record.backup_path = backup.string();
        record.failure_stage.reset();
        record.recovery_message.reset();
      })) {
    return *failed;
  }
  Json created = Json::object();
  created["backup_path"] = backup.string();
  created["install_dir"] = install.string();
  if (auto failed = log_event(args.config_dir, "backup_created", "Backup directory created successfully.", created)) {
    return *failed;
  }
  if (auto activation = rename_with_retry(environment, staged, install, args.config_dir, "activate_staged_payload")) {
    Json failed_extra = Json::object();
    failed_extra["install_dir"] = install.string();
    failed_extra["backup_path"] = backup.string();
    failed_extra["staged_dir"] = staged.string();
    if (auto failed = log_event(args.config_dir, "install_swap_failed",
                                "Install directory swap failed during staged payload activation.", failed_extra)) {
      return *failed;
    }
    if (taken(backup) && !taken(install)) {
      if (auto restore = rename_with_retry(environment, backup, install, args.config_dir,
                                           "restore_backup_after_failed_activate")) {
        return *restore;
      }
    }
    return *activation;
  }
  Json completed = Json::object();
  completed["install_dir"] = install.string();
  completed["backup_path"] = backup.string();
  if (auto failed = log_event(args.config_dir, "install_swap_completed", "Install directory swap completed successfully.",
                              completed)) {
    return *failed;
  }
  return InstalledDirs{backup, install};
}

std::optional<Error> rename_with_retry(const UpdaterEnvironment& environment, const std::filesystem::path& source,
                                       const std::filesystem::path& target, const std::filesystem::path& config_dir,
                                       std::string_view operation, int attempts, double base_delay_sec) {
  const int tries = std::max(1, attempts);
  std::optional<Error> refused;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    const int err = environment.rename_no_replace(source, target);
    if (err == 0) return std::nullopt;
    if (err != EACCES && err != EPERM && err != EBUSY) return rename_error(err, source, target);
    refused = rename_error(err, source, target);
    if (attempt >= attempts) break;
    Json extra = Json::object();
    extra["operation"] = std::string(operation);
    extra["attempt"] = attempt;
    extra["max_attempts"] = attempts;
    extra["source"] = source.string();
    extra["target"] = target.string();
    extra["cwd"] = current_directory();
    extra["error"] = refused->describe();
    if (auto failed = log_event(config_dir, "install_swap_retry",
                                "Retrying install swap rename for " + std::string(operation) + ".", extra)) {
      return failed;
    }
    environment.pause(std::max(0.0, base_delay_sec) * attempt);
  }
  return refused;
}

std::optional<Error> copy_payload_tree(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (taken(target)) {
    if (auto failed = platform::remove_tree(target)) return failed;
  }
  return platform::copy_tree(source, target, [](const std::filesystem::path& link) { return os_error(ELOOP, link.string()); });
}

std::optional<Error> rollback_install(const UpdaterEnvironment& environment, const std::filesystem::path& install_dir,
                                      const std::filesystem::path& backup_dir) {
  const auto seconds = static_cast<long long>(iso_time::unix_seconds(environment.current_time()));
  const std::filesystem::path failed =
      install_dir.parent_path() / (install_dir.filename().string() + ".failed_" + std::to_string(seconds));
  if (taken(install_dir)) {
    if (const int err = environment.rename_no_replace(install_dir, failed); err != 0) {
      return rename_error(err, install_dir, failed);
    }
  }
  if (const int err = environment.rename_no_replace(backup_dir, install_dir); err != 0) {
    return rename_error(err, backup_dir, install_dir);
  }
  return std::nullopt;
}

Result<std::vector<std::filesystem::path>> owned_updater_swap_dirs(const std::filesystem::path& install_dir) {
  const std::filesystem::path parent = install_dir.parent_path();
  const std::string name = install_dir.filename().string();
  std::vector<std::string> listing;
  DIR* handle = ::opendir(parent.c_str());
  if (handle == nullptr) return os_error(errno, parent.string());
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) listing.emplace_back(entry->d_name);
  const int err = errno;
  ::closedir(handle);
  if (err != 0) return os_error(err, parent.string());
  std::vector<std::filesystem::path> found;
  for (const std::string_view kind : SWAP_KINDS) {
    const std::string prefix = name + "." + std::string(kind) + "_";
    for (const std::string& entry : listing) {
      // Only a real folder directly beside the installation counts: a link there could
      // lead the removal to a folder outside it.
      if (entry.starts_with(prefix) && is_real_directory(parent / entry)) found.push_back(parent / entry);
    }
  }
  return found;
}

std::optional<Error> cleanup_old_updater_swap_dirs(const std::filesystem::path& install_dir,
                                                   const std::filesystem::path& config_dir, int keep_per_prefix) {
  const int keep = std::max(0, keep_per_prefix);
  auto all = owned_updater_swap_dirs(install_dir);
  if (!all.ok()) return all.error();
  const std::string name = install_dir.filename().string();
  for (const std::string_view kind : SWAP_KINDS) {
    const std::string prefix = name + "." + std::string(kind) + "_";
    struct Candidate {
      std::filesystem::path path;
      double mtime = 0.0;
      std::string lower;
    };
    std::vector<Candidate> candidates;
    for (const auto& path : *all) {
      if (!path.filename().string().starts_with(prefix)) continue;
      struct stat info {};
      const double mtime = ::stat(path.c_str(), &info) == 0
                               ? static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) * 1e-9
                               : 0.0;
      candidates.push_back(Candidate{path, mtime, text::to_lower(path.string())});
    }
    if (candidates.size() <= static_cast<std::size_t>(keep)) continue;
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.mtime != b.mtime ? a.mtime > b.mtime : a.lower > b.lower;
    });
    for (std::size_t i = static_cast<std::size_t>(keep); i < candidates.size(); ++i) {
      Json extra = Json::object();
      extra["path"] = candidates[i].path.string();
      extra["kind"] = std::string(kind);
      extra["keep_count"] = keep;
      std::optional<Error> failure = platform::remove_tree(candidates[i].path);
      if (!failure) failure = log_event(config_dir, "update_swap_cleanup_removed", "Removed stale updater swap directory.", extra);
      if (failure) {
        if (auto failed = log_event(config_dir, "update_swap_cleanup_failed", failure->describe(), extra)) return failed;
      }
    }
  }
  return std::nullopt;
}

std::optional<Error> cleanup_current_attempt_temp_dir(const std::filesystem::path& work_dir,
                                                      const std::filesystem::path& config_dir) {
  const auto attempt = [&]() -> std::optional<Error> {
    const std::filesystem::path resolved = resolve_path(work_dir);
    if (!resolved.filename().string().starts_with(UPDATER_TEMP_DIR_PREFIX) || !is_real_directory(work_dir) ||
        !is_real_directory(resolved)) {
      return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::weakly_canonical(std::filesystem::current_path(error), error);
    if (!error) {
      const auto relative = cwd.lexically_relative(resolved);
      if (!relative.empty() && *relative.begin() != "..") {
        if (::chdir(resolved.parent_path().c_str()) != 0) return os_error(errno, resolved.parent_path().string());
      }
    }
    if (auto failed = platform::remove_tree(resolved)) return failed;
    Json extra = Json::object();
    extra["path"] = resolved.string();
    return log_event(config_dir, "update_temp_cleanup_removed", "Removed current updater temporary directory.", extra);
  };
  if (auto failure = attempt()) {
    Json extra = Json::object();
    extra["path"] = work_dir.string();
    return log_event(config_dir, "update_temp_cleanup_failed", failure->describe(), extra);
  }
  return std::nullopt;
}

}  // namespace flyvane_v2::updater
