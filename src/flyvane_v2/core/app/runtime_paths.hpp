// Where the client runs from: its base directory and the window's images. Pure
// lookups: nothing is cached or written.
#pragma once

#include <filesystem>
#include <optional>

namespace flyvane_v2::core {

// True for a build made by the packaging step (it defines FLYVANE_PACKAGED_RUNTIME=1);
// false for a developer build run from its build tree.
[[nodiscard]] bool is_packaged_runtime();

// The folder that holds the running executable, symbolic links resolved (an executable
// started through a link answers with the folder of the link's target). The shipped
// data folder "flyvane_v2" lies inside it, in an installation and in a build tree alike.
// Resolved on the first call and kept for the run.
[[nodiscard]] std::filesystem::path runtime_base_dir();

// runtime_base_dir() / "flyvane_v2", symbolic links resolved where it exists.
[[nodiscard]] std::filesystem::path runtime_package_dir();

// The window logo: FLYVANE_V2_LOGO_PATH (stripped, tilde expanded) when it names a
// regular file, else the first of the built-in names that exists. Absent when none does.
[[nodiscard]] std::optional<std::filesystem::path> resolve_launcher_logo_path();
// The EFB backdrop: FLYVANE_V2_EFB_BACKGROUND_PATH, else the built-in names.
[[nodiscard]] std::optional<std::filesystem::path> resolve_launcher_background_path();

// The same lookups against explicit folders (the two above pass runtime_base_dir() and
// runtime_package_dir()); the environment override is read all the same.
[[nodiscard]] std::optional<std::filesystem::path> resolve_launcher_logo_path(const std::filesystem::path& base_dir,
                                                                              const std::filesystem::path& package_dir);
[[nodiscard]] std::optional<std::filesystem::path> resolve_launcher_background_path(
    const std::filesystem::path& base_dir, const std::filesystem::path& package_dir);

}  // namespace flyvane_v2::core
