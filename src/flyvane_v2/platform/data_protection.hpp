// Per-user protection of small secrets (the pilot API key) at rest, in place of the
// Windows data-protection call. AES-256-GCM with a random 32-byte key kept in a
// per-user key file outside the configuration directory; every blob is bound to the
// user id and the machine id, so a settings file copied to another account or machine
// does not open there. Results, never exceptions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::platform {

// What a blob is bound to. Opening needs the same key file content, uid and machine id.
struct ProtectionScope {
  std::filesystem::path key_file;
  std::uint32_t uid = 0;
  std::string machine_id;
};

// <XDG_DATA_HOME or ~/.local/share>/Norvell/flyvane_v2/keys/api_key_protection.key,
// read through platform::Env; a relative XDG_DATA_HOME is ignored as the XDG rules say.
[[nodiscard]] std::optional<std::filesystem::path> default_protection_key_path();

// /etc/machine-id, else /var/lib/dbus/machine-id, else the host name.
[[nodiscard]] std::string current_machine_id();

// The running user's scope: default key path, effective uid, machine id; an OSError when
// there is no home folder to hold the key.
[[nodiscard]] Result<ProtectionScope> current_user_protection_scope();

// Why a blob did not open. The failed Result's Error carries the member's name as its
// kind_name and a clear text for logs, which never holds secret material, as its message.
enum class UnprotectFailure {
  malformed,              // too short or not a blob of ours
  unsupported_version,    // a blob layout this build does not know
  key_unavailable,        // no key file, or one that is refused (link, wrong size, ...)
  authentication_failed,  // tampered, or made under another key, user or machine
  crypto_error,           // the cipher itself failed
};
inline constexpr std::array<std::string_view, 5> UNPROTECT_FAILURE_NAMES = {
    "malformed", "unsupported_version", "key_unavailable", "authentication_failed", "crypto_error"};
constexpr const auto& enum_names(UnprotectFailure) noexcept { return UNPROTECT_FAILURE_NAMES; }

// The failure an unprotect error names; nullopt for an error of another origin.
[[nodiscard]] std::optional<UnprotectFailure> unprotect_failure(const Error& error);

// The blob (binary; callers encode it for storage). Creates the key file (0600, folder
// 0700) the first time it is needed. A key file that can never serve (a link, not a
// regular file, the wrong size, another user's) is moved aside and replaced; `key_notice`,
// when given, then receives a text for the log that says so.
[[nodiscard]] Result<std::string> protect_data(std::string_view plaintext, const ProtectionScope& scope,
                                               std::string* key_notice = nullptr);
// The plain data. Never creates the key file; a missing one is key_unavailable. The blob
// is only read.
[[nodiscard]] Result<std::string> unprotect_data(std::string_view blob, const ProtectionScope& scope);

[[nodiscard]] Result<std::string> protect_for_current_user(std::string_view plaintext,
                                                           std::string* key_notice = nullptr);
[[nodiscard]] Result<std::string> unprotect_for_current_user(std::string_view blob);

}  // namespace flyvane_v2::platform
