// The installer's uninstaller files carried through updates: copied into every staged
// release, and restored at client start-up from the backup an older updater kept when it
// left them behind. Both take the files only from the registration discovery.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/platform/registry_view.hpp"

namespace flyvane_v2::native_repair {

inline constexpr std::string_view INNO_REPAIR_WORK_PREFIX = ".inno_repair_";

// Copies the registered uninstall files of `install_dir` into `staged_dir`, verified by
// SHA-256 (the copy and the source again against the source's first digest). No
// registration: nothing to copy. RuntimeError "Update archive conflicts with registered
// Inno uninstall files." when the staged payload already holds one of the names (a
// dangling link included); "Registered Inno uninstall file changed during staging." when
// a digest differs. Copies made stay on failure: the staged folder is the caller's.
[[nodiscard]] std::optional<Error> stage_registered_inno_uninstaller(platform::RegistryView& registry,
                                                                     const std::filesystem::path& install_dir,
                                                                     const std::filesystem::path& staged_dir);

// Points where a test may change the files between the repair's own steps.
struct InnoRepairHooks {
  // After the source's first digest, before its copy.
  std::function<void(const std::filesystem::path& source)> after_first_hash;
  // Before each final hard link is made.
  std::function<void(const std::filesystem::path& target)> before_link;
};

// At client start-up: when the update state shows this client as the freshly installed
// target (pending verification or relaunch started, same version), both uninstall files
// are missing from its folder and the registration vouches for the copies in the
// updater's backup, links them into place through a work folder inside the installation.
// True when restored, false when there was nothing to do. Any failure leaves no created
// file and no work folder behind.
[[nodiscard]] Result<bool> repair_inno_uninstaller_after_legacy_update(platform::RegistryView& registry,
                                                                      const std::filesystem::path& config_dir,
                                                                      const std::filesystem::path& executable,
                                                                      std::string_view version,
                                                                      const InnoRepairHooks& hooks = {});

}  // namespace flyvane_v2::native_repair
