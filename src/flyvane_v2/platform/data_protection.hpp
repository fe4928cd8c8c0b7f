// Per-user protection of small secrets (the pilot API key) at rest, in place of the
// Windows data-protection call. AES-256-GCM with a random 32-byte key kept in a
// per-user key file outside the configuration directory; every blob is bound to the
// user id and the machine id, so a settings file copied to another account or machine
// does not open there. Results, never exceptions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"

namespace flyvane_v2::platform {

// What a blob is bound to. Opening needs the same key file content, uid and machine id.
struct ProtectionScope {
  std::filesystem::path key_file;
  std::uint32_t uid = 0;
  std::string machine_id;
};

struct ProtectionScopeResult {
  std::optional<ProtectionScope> scope;
  std::optional<Error> error;  // set when scope is not (no home folder to hold the key)
  [[nodiscard]] bool ok() const { return scope.has_value(); }
};

// <XDG_DATA_HOME or ~/.local/share>/Norvell/flyvane_v2/keys/api_key_protection.key,
// read through platform::Env; a relative XDG_DATA_HOME is ignored as the XDG rules say.
[[nodiscard]] std::optional<std::filesystem::path> default_protection_key_path();

// /etc/machine-id, else /var/lib/dbus/machine-id, else the host name.
[[nodiscard]] std::string current_machine_id();

// The running user's scope: default key path, effective uid, machine id.
[[nodiscard]] ProtectionScopeResult current_user_protection_scope();

struct ProtectResult {
  std::optional<std::string> blob;  // binary; callers encode it for storage
  std::optional<Error> error;       // set when blob is not
  [[nodiscard]] bool ok() const { return blob.has_value(); }
};

enum class UnprotectFailure {
  none,
  malformed,              // too short or not a blob of ours
  unsupported_version,    // a blob layout this build does not know
  key_unavailable,        // no key file, or one that is refused (link, wrong size, ...)
  authentication_failed,  // tampered, or made under another key, user or machine
  crypto_error,           // the cipher itself failed
};

struct UnprotectResult {
  std::optional<std::string> data;
  UnprotectFailure failure = UnprotectFailure::none;
  std::string reason;  // clear text for logs; never holds secret material
  [[nodiscard]] bool ok() const { return data.has_value(); }
};

// Creates the key file (0600, folder 0700) the first time it is needed.
[[nodiscard]] ProtectResult protect_data(std::string_view plaintext, const ProtectionScope& scope);
// Never creates the key file; a missing one is key_unavailable. The blob is only read.
[[nodiscard]] UnprotectResult unprotect_data(std::string_view blob, const ProtectionScope& scope);

[[nodiscard]] ProtectResult protect_for_current_user(std::string_view plaintext);
[[nodiscard]] UnprotectResult unprotect_for_current_user(std::string_view blob);

}  // namespace flyvane_v2::platform
