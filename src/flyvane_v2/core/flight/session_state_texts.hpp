// The session state and start lines of the Flight page, as the start, the stop and the
// reset set them.
#pragma once

#include <string_view>

namespace flyvane_v2::core {

inline constexpr std::string_view SESSION_STARTING_TEXT = "Session: STARTING";
inline constexpr std::string_view SESSION_RUNNING_TEXT = "Session: RUNNING";
inline constexpr std::string_view SESSION_START_FAILED_TEXT = "Session: START FAILED";
inline constexpr std::string_view SESSION_STOPPED_TEXT = "Session: STOPPED";
inline constexpr std::string_view SESSION_IDENTITY_CONFLICT_TEXT = "Session: AIRCRAFT IDENTITY CONFLICT";
inline constexpr std::string_view STARTED_NONE_TEXT = "Started: -";

}  // namespace flyvane_v2::core
