// The update state record shared through client_update_state.json by the client, the
// updater and the setup repair, its tolerant reading and the two file paths of the
// update machinery.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

inline constexpr const char* UPDATE_STATE_FILE_NAME = "client_update_state.json";
inline constexpr const char* UPDATE_LOG_FILE_NAME = "client_update.log";

// Returns the version as text, trimmed and without "flyvane_v2.desktop." (any letter
// case) at its start; absent gives "".
[[nodiscard]] std::string strip_client_version_prefix(std::optional<std::string_view> raw_value);

// The 25 fields in their file order; absent text is std::nullopt (null in the file).
struct UpdateState {
  std::string status = "idle";
  std::optional<std::string> failure_stage;
  std::optional<std::string> current_version;
  std::optional<std::string> target_version;
  std::optional<std::string> last_known_good_version;
  bool required = false;
  std::optional<std::string> download_url;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> install_dir;
  std::optional<std::string> archive_path;
  std::optional<std::string> install_started_at;
  std::optional<std::string> install_finished_at;
  std::optional<std::string> install_error;
  std::optional<std::string> recovery_message;
  std::optional<std::string> backup_path;
  bool pending_verification = false;
  bool rollback_attempted = false;
  bool rollback_succeeded = false;
  bool repair_required = false;
  bool relaunch_attempted = false;
  bool relaunch_succeeded = false;
  std::vector<std::string> notes;
  std::optional<std::string> install_error_code;
  std::optional<std::string> automatic_retry_blocked_version;
  std::optional<std::string> automatic_retry_blocked_sha256;

  // Never fails for an object; values of the wrong kind read as the field's default.
  // Anything but an object reads as the default record.
  [[nodiscard]] static UpdateState from_mapping(const Json& payload);
  // The 25 members in field order, absent as null.
  [[nodiscard]] Json to_dict() const;
};

[[nodiscard]] std::filesystem::path update_state_path(const std::filesystem::path& config_dir);
[[nodiscard]] std::filesystem::path update_log_path(const std::filesystem::path& config_dir);

// Reads the state file: missing gives the default record; unreadable or unparsable gives
// "corrupt_state" with "Could not read update state file."; a JSON value that is not an
// object gives "corrupt_state" with "Update state file is not a JSON object.". Never throws
// for these; writes nothing.
[[nodiscard]] UpdateState load_update_state(const std::filesystem::path& config_dir);

}  // namespace flyvane_v2::core
