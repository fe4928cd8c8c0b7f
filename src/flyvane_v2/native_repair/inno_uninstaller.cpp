/*
 * Carries the registered uninstaller files across an update, in one of two ways. Staging copies
 * them from the installed folder into the folder of the coming update; repair puts them back from
 * the updater's backup when the installed folder has lost both. Both take their file list from
 * registered_inno_uninstall_files, where an empty list means nothing to do, and both copy through
 * copy_verified against a hash taken beforehand. Repair prepares its copies in a work folder and
 * then links them into place, undoing its links if a step fails.
 */
#include "flyvane_v2/native_repair/inno_uninstaller.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/native_repair/inno_registration.hpp"
#include "flyvane_v2/platform/file_system.hpp"

namespace flyvane_v2::native_repair {
namespace {

// lstat also sees a link whose target is missing, so such a link counts as occupying the name.
bool stands_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_regular(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// This kind differs from InnoRegistrationError, so inno_refusal_of finds no refusal code in these
// errors.
Error runtime_error(std::string message) { return Error{"RuntimeError", std::move(message)}; }

// Copies `source` to `target` and proves both still hold `expected`.
std::optional<Error> copy_verified(const std::filesystem::path& source, const std::filesystem::path& target,
                                   const std::string& expected, std::string_view changed_message) {
  if (auto failed = platform::copy_file_with_metadata(source, target)) return failed;
  auto copied = core::compute_sha256(target.string());
  if (!copied.ok()) return copied.error();
  // The copy's hash shows a source that changed before or during copying; hashing the source again
  // shows a change made afterwards.
  auto again = core::compute_sha256(source.string());
  if (!again.ok()) return again.error();
  if (*copied != expected || *again != expected) return runtime_error(std::string(changed_message));
  return std::nullopt;
}

std::filesystem::path normal_absolute(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).lexically_normal();
}

}  // namespace

std::optional<Error> stage_registered_inno_uninstaller(platform::RegistryView& registry,
                                                       const std::filesystem::path& install_dir,
                                                       const std::filesystem::path& staged_dir) {
  auto files = registered_inno_uninstall_files(registry, install_dir);
  if (!files.ok()) return files.error();
  for (const std::filesystem::path& source : *files) {
    const std::filesystem::path target = staged_dir / source.filename();
    // A file already staged under this name is not overwritten, whatever its content.
    if (stands_at(target)) return runtime_error("Update archive conflicts with registered Inno uninstall files.");
    auto expected = core::compute_sha256(source.string());
    if (!expected.ok()) return expected.error();
    if (auto failed = copy_verified(source, target, *expected, "Registered Inno uninstall file changed during staging.")) {
      return failed;
    }
  }
  return std::nullopt;
}

Result<bool> repair_inno_uninstaller_after_legacy_update(platform::RegistryView& registry,
                                                        const std::filesystem::path& config_dir,
                                                        const std::filesystem::path& executable,
                                                        std::string_view version, const InnoRepairHooks& hooks) {
  const core::UpdateState state = core::load_update_state(config_dir);
  // Repair applies only while an update to exactly this version is awaiting verification or has
  // been relaunched. A state without a target version does not match.
  if ((state.status != "installed_pending_verification" && state.status != "relaunch_started") ||
      state.target_version != std::optional<std::string>(std::string(version))) {
    return false;
  }
  std::error_code error;
  // Links are resolved so that the parent is the real folder of the running program.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(executable), error);
  if (error) return os_error(error.value(), executable.string());
  const std::filesystem::path install = resolved.parent_path();
  const std::string backup_text = state.backup_path.value_or("");
  if (!state.install_dir || state.install_dir->empty() || backup_text.empty()) return false;
  if (normal_absolute(*state.install_dir) != normal_absolute(install)) {
    return runtime_error("Updater state installation path does not match the running client.");
  }
  const std::filesystem::path backup = normal_absolute(backup_text);
  struct stat backup_info {};
  // The backup must be a sibling of the install folder that carries its name, such as
  // "/opt/app.backup_1" for "/opt/app". A missing backup passes this test, but its files cannot
  // pass the checks in registered_inno_uninstall_files.
  if (backup.parent_path() != install.parent_path() ||
      !backup.filename().string().starts_with(install.filename().string() + ".backup_") ||
      (::lstat(backup.c_str(), &backup_info) == 0 && S_ISLNK(backup_info.st_mode))) {
    return runtime_error("Updater backup path is not an owned installation backup.");
  }

  std::vector<std::filesystem::path> active;
  for (const std::string_view name : INNO_UNINSTALL_NAMES) active.push_back(install / std::string(name));
  bool all_regular = true;
  bool any_present = false;
  for (const auto& path : active) {
    all_regular = all_regular && is_regular(path);
    any_present = any_present || stands_at(path);
  }
  // Three outcomes: both files regular needs no repair, neither present goes on, and anything
  // between, such as the program without its data file, is refused.
  if (all_regular) return false;
  if (any_present) return runtime_error("Active Inno uninstall files are incomplete; run full Setup to repair.");

  auto files = registered_inno_uninstall_files(registry, install, backup);
  if (!files.ok()) return files.error();
  if (files->empty()) return false;

  // The work folder lies inside the install folder because a hard link cannot cross file systems.
  // mkdtemp writes the final name over the X characters in this same string.
  std::string pattern = (install / (std::string(INNO_REPAIR_WORK_PREFIX) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return os_error(errno, pattern);
  const std::filesystem::path work(pattern);

  // Kept outside the lambda so that the undo step knows which links were made before a failure.
  std::vector<std::filesystem::path> created;
  const auto restore = [&]() -> std::optional<Error> {
    std::vector<std::filesystem::path> staged;
    // Both copies are verified before the first link is made, so a bad second file leaves no
    // uninstaller file in the install folder.
    for (const std::filesystem::path& source : *files) {
      const std::filesystem::path copy = work / source.filename();
      auto expected = core::compute_sha256(source.string());
      if (!expected.ok()) return expected.error();
      if (hooks.after_first_hash) hooks.after_first_hash(source);
      if (auto failed = copy_verified(source, copy, *expected, "Inno backup changed while preparing repair.")) {
        return failed;
      }
      staged.push_back(copy);
    }
    for (const std::filesystem::path& copy : staged) {
      const std::filesystem::path target = install / copy.filename();
      if (hooks.before_link) hooks.before_link(target);
      // Linking a finished copy makes the whole file appear at once, never half written.
      if (const int err = platform::hard_link(copy, target); err != 0) return os_error(err, target.string());
      // Recorded only after the link succeeded, so undoing does not remove a file that something
      // else put there.
      created.push_back(target);
    }
    // The log entry is part of the repair: if it cannot be written, the links are undone as well.
    auto logged = core::append_update_log(config_dir, "inno_uninstaller_restored",
                                          "Registered Inno uninstall files restored from verified updater backup.");
    if (!logged.ok()) return logged.error();
    return std::nullopt;
  };
  std::optional<Error> failure = restore();
  if (failure) {
    // Results are dropped here so that the first failure stays the one reported.
    for (const auto& path : created) (void)platform::remove_file(path);
  }
  // Runs after success and failure alike. Restored files survive it, since a hard link keeps the
  // content when the other name goes. An error from the repair is reported ahead of one from this
  // removal.
  std::optional<Error> removal = platform::remove_tree(work);
  if (failure) return *failure;
  if (removal) return *removal;
  return true;
}

}  // namespace flyvane_v2::native_repair
