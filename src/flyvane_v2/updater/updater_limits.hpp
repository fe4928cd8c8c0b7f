// The updater's named limits and constants, each applied by one step of an install.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::updater {

inline constexpr std::int64_t MAX_RELEASE_ARCHIVE_BYTES = 536870912;     // 512 MiB, downloaded or local
inline constexpr std::size_t MAX_RELEASE_ARCHIVE_MEMBERS = 20000;
inline constexpr std::uint64_t MAX_RELEASE_EXPANDED_BYTES = 2147483648;  // 2 GiB, declared and written
inline constexpr std::uint64_t MAX_RELEASE_MEMBER_BYTES = 536870912;     // 512 MiB, one entry
inline constexpr std::string_view UPDATER_TEMP_DIR_PREFIX = "flyvane_v2_update_";
inline constexpr int INSTALL_RENAME_RETRY_ATTEMPTS = 5;
inline constexpr double INSTALL_RENAME_RETRY_DELAY_SEC = 0.25;
inline constexpr int UPDATER_STAGING_RETENTION_COUNT = 3;
// Connector executables by file name; this platform's names carry no ".exe".
inline constexpr std::array<std::string_view, 1> BUNDLED_CONNECTOR_EXECUTABLE_NAMES{
    platform::MSFS_CONNECTOR_EXECUTABLE_NAME};
inline constexpr int INSTALL_PATH_PROCESS_WAIT_ATTEMPTS = 6;
inline constexpr double INSTALL_PATH_PROCESS_WAIT_DELAY_SEC = 0.5;
inline constexpr double CONNECTOR_FORCE_EXIT_TIMEOUT_SEC = 5.0;
inline constexpr double CLIENT_EXIT_TIMEOUT_SEC = 120.0;

inline constexpr std::string_view NATIVE_SETUP_MUTEX_NAME = "Local\\Norvell_Flyvane_v2_Native_Setup";
inline constexpr std::string_view NATIVE_SETUP_ACTIVE_CODE = "NATIVE_SETUP_ACTIVE_CLOSE_SETUP_BEFORE_UPDATING";
inline constexpr std::string_view UPDATE_ARCHIVE_FILE_NAME = "flyvane_v2_update.zip";
inline constexpr std::string_view UPDATER_USER_AGENT = "Norvell-Flyvane-v2-Updater/1.0";

}  // namespace flyvane_v2::updater
