// Automatic NAV/FMA capture: the switch both UDP listeners read once when constructed.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace flyvane_v2::core::nav_fma_automatic {

// Name of the environment variable that switches automatic NAV/FMA capture.
inline constexpr std::string_view FEATURE_FLAG = "FLYVANE_V2_NAV_FMA_AUTO_CAPTURE_ENABLED";

// The Zibo 737 PFD mode datarefs that automatic capture reads.
inline constexpr std::array<std::string_view, 5> ZIBO_SOURCES{
    "laminar/B738/autopilot/pfd_hdg_mode", "laminar/B738/autopilot/pfd_hdg_mode_arm",
    "laminar/B738/autopilot/pfd_alt_mode", "laminar/B738/autopilot/pfd_alt_mode_arm",
    "laminar/B738/autopilot/pfd_spd_mode"};

// The switch for a variable's value: unset counts as "1"; the value trimmed and
// lower-cased must be "1", "true", "yes" or "on". Set but empty, or any other word, is off.
[[nodiscard]] bool automatic_capture_enabled(std::optional<std::string_view> value);
// The same for the process environment as it is now (a listener reads it once).
[[nodiscard]] bool automatic_capture_enabled_from_environment();

}  // namespace flyvane_v2::core::nav_fma_automatic
