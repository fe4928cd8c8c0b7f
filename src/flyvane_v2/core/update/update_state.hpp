// The update state record shared through client_update_state.json by the client, the
// updater and the setup repair, its tolerant reading and the two file paths of the
// update machinery.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::core {

inline constexpr const char* UPDATE_STATE_FILE_NAME = "client_update_state.json";
inline constexpr const char* UPDATE_LOG_FILE_NAME = "client_update.log";

// Every status an update state record may hold; any may follow any other.
inline constexpr std::array<std::string_view, 20> UPDATE_STATE_STATUSES{
    "idle",           "check_started",        "update_found",          "download_started",
    "download_completed", "payload_validated", "backup_created",       "install_started",
    "install_completed",  "relaunch_started",  "installed_pending_verification", "install_failed",
    "rollback_started",   "rollback_completed", "rollback_failed",     "repair_required",
    "ready_to_install",   "verified",          "verification_failed", "corrupt_state"};
// The statuses that need recovery attention at start-up.
inline constexpr std::array<std::string_view, 14> RECOVERY_RELEVANT_UPDATE_STATES{
    "download_started",  "download_completed", "payload_validated", "backup_created",
    "install_started",   "install_completed",  "relaunch_started",  "installed_pending_verification",
    "install_failed",    "rollback_started",   "rollback_completed", "rollback_failed",
    "repair_required",   "verification_failed"};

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

// Writes the record's mapping with sorted keys, two-space indentation, ASCII only and no
// final newline, creating the folder when missing; answers the file's path. The file is
// replaced whole (a new file renamed over the old), so a reader in another process never
// sees half a record.
[[nodiscard]] Result<std::filesystem::path> save_update_state(const std::filesystem::path& config_dir,
                                                               const UpdateState& state);

// Moves `state` to `status` (trimmed; blank is "idle") and saves it. "verified" also
// lifts the install error code and the automatic-retry block; `clear_error` drops the
// install error. `changes` runs last, so what it sets is what the record keeps. A status
// outside UPDATE_STATE_STATUSES fails with ValueError "Unsupported update state: <status>"
// and changes nothing; a failed save leaves the record changed in memory only.
[[nodiscard]] std::optional<Error> transition_update_state(
    const std::filesystem::path& config_dir, UpdateState& state, std::optional<std::string_view> status,
    bool clear_error = false, const std::function<void(UpdateState&)>& changes = {});

// A status of RECOVERY_RELEVANT_UPDATE_STATES, a pending verification or a needed repair.
[[nodiscard]] bool is_recovery_relevant_update_state(const UpdateState& state);

}  // namespace flyvane_v2::core
