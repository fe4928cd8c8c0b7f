// Privacy-safe, fail-open start-up provenance: the packaged release identity file, the
// expected per-user install folder, path redaction, runtime location classes and the
// start-up runtime identity. Nothing here writes a file or stops a start.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

inline constexpr const char* RELEASE_IDENTITY_FILE_NAME = "release_identity.json";
inline constexpr const char* RELEASE_IDENTITY_SCHEMA = "flyvane_v2.release_identity.v1";
inline constexpr const char* EXPECTED_INSTALL_DIR_NAME = "Norvell Flyvane v2 Desktop";
inline constexpr std::uintmax_t MAX_RELEASE_IDENTITY_BYTES = 16384;

using EnvMap = std::map<std::string, std::string>;

// The bounded text rule: empty values (null, false, 0, "", [], {}) and blank text are
// absent; otherwise the text form, trimmed, cut to max(1, limit) code points.
[[nodiscard]] std::optional<std::string> safe_string(const Json& value, int limit = 512);

struct ReleaseIdentityResult {
  std::string status;  // missing, oversized, unreadable, malformed, invalid_schema, invalid_fields,
                       // invalid_source_commit, valid
  std::filesystem::path path;
  std::optional<std::string> schema;
  std::optional<std::string> version;
  std::optional<std::string> channel;
  std::optional<std::string> platform;
  std::optional<std::string> source_commit;
};

// Reads runtime_dir/release_identity.json; every problem of the file is a status.
[[nodiscard]] ReleaseIdentityResult read_release_identity(const std::filesystem::path& runtime_dir);

// LOCALAPPDATA/Programs/Norvell Flyvane v2 Desktop, or absent without LOCALAPPDATA.
[[nodiscard]] std::optional<std::filesystem::path> expected_install_dir(const EnvMap& env);

// The path with the user's own folders replaced by %LOCALAPPDATA%, %USERPROFILE% or
// %TEMP%; null for a blank value.
[[nodiscard]] Json redact_provenance_path(const std::optional<std::string>& raw_value, const EnvMap& env);

// canonical_install, updater_runtime, backup_dir, staged_dir, temp_runtime,
// other_local_path or unknown.
[[nodiscard]] std::string classify_runtime_location(const std::optional<std::string>& runtime_dir,
                                                    const std::optional<std::string>& expected_dir, const EnvMap& env);

struct StartupIdentityInputs {
  std::optional<std::string> reported_client_version;
  std::optional<std::string> runtime_dir;
  std::optional<std::string> argv0;           // absent: the process was started without words
  std::optional<std::string> sys_executable;  // absent: the running executable
  std::optional<std::string> cwd;             // absent: the current directory
  std::optional<EnvMap> env;                  // absent: the process environment
  std::optional<bool> packaged_runtime;
  const Json* update_state = nullptr;  // an update state's mapping form, or none
};

// The 23-member start-up runtime identity, in its fixed order.
[[nodiscard]] Json build_startup_runtime_identity(const StartupIdentityInputs& inputs);

// The 8 recovery members of an identity, null where the payload lacks one.
[[nodiscard]] Json update_recovery_identity_fields(const Json& payload);

}  // namespace flyvane_v2::core
