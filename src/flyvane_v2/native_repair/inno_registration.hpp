// Which uninstaller files belong to an installation: the installer's uninstall
// registration, read from both hives and both views of the registry, must describe this
// very installation (publisher, version vocabulary, display name, paths, no links) before
// its two files are trusted. Only reads: nothing here writes the registry or a file.
//
// This platform has no registry (platform::system_registry_view() is empty), so the
// discovery finds no registration here; the checks run against a file-backed view in tests.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/platform/registry_view.hpp"

namespace flyvane_v2::native_repair {

// The installer's AppId, a GUID of our own in braces.
inline constexpr std::string_view INNO_APP_ID = "{6A3F2B71-5C0E-4D8A-9B14-7E2F0C9D5A31}";
inline constexpr std::string_view INNO_UNINSTALL_KEY_PREFIX = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// INNO_UNINSTALL_KEY_PREFIX, the AppId and "_is1".
[[nodiscard]] std::string inno_uninstall_key();
// The uninstaller program, then its data file.
inline constexpr std::array<std::string_view, 2> INNO_UNINSTALL_NAMES{"unins000.exe", "unins000.dat"};

inline constexpr std::string_view INNO_REGISTRATION_ERROR_KIND = "InnoRegistrationError";
inline constexpr std::size_t INNO_MAX_VALUE_CHARS = 4096;
inline constexpr std::uint64_t INNO_MAX_UNINSTALL_FILE_BYTES = 67108864;

// A refusal of the registration checks: kind "InnoRegistrationError", the message
// "<code>: Inno uninstall registration does not match this Flyvane installation." with
// " Field=<field>." when a field is named.
[[nodiscard]] Error inno_registration_error(std::string_view code, std::optional<std::string_view> field = std::nullopt);

struct InnoRefusal {
  std::string code;
  std::string field;  // empty when none was named
};
// The code and field of an InnoRegistrationError; absent for any other error.
[[nodiscard]] std::optional<InnoRefusal> inno_refusal_of(const Error& error);

// False when `path` or one of its parents is a symbolic link; an entry that is missing or
// whose name cannot be resolved counts as no link. INNO_PATH_UNREADABLE (no field) when an
// entry cannot be inspected otherwise.
[[nodiscard]] Result<bool> safe_inno_path(const std::filesystem::path& path);

// The eight display names an owned registration of Setup `version` may carry in its hive.
[[nodiscard]] std::set<std::string> owned_inno_display_names(std::string_view version, bool current_user);

// Empty when no registration exists anywhere; otherwise exactly the two uninstall files in
// the order of INNO_UNINSTALL_NAMES, below `source_dir` when given, else below
// `install_dir`. Any mismatch refuses with its InnoRegistrationError; other platform
// failures pass through as they are.
[[nodiscard]] Result<std::vector<std::filesystem::path>> registered_inno_uninstall_files(
    platform::RegistryView& registry, const std::filesystem::path& install_dir,
    const std::optional<std::filesystem::path>& source_dir = std::nullopt,
    const std::optional<std::string>& native_setup_version = std::nullopt);

}  // namespace flyvane_v2::native_repair
