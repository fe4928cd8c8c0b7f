// LevelUp 737 approach sources, raw candidates of that add-on alone that grant no detent,
// FMA or source authority. The sample fields the X-Plane adapter copies from LevelUp's FMS and
// ILS datarefs, and the element-0 PFD mode datarefs of the approach observations. Raw
// numbers only: nothing here decodes a flap detent or an FMA mode.
#pragma once

#include <array>
#include <string_view>

namespace flyvane_v2::core::levelup_ils_sources {

struct FieldSource {
  std::string_view field;    // TelemetrySample field name
  std::string_view dataref;  // payload key, read exactly as written
};

inline constexpr std::array<FieldSource, 7> FIELDS{{
    {"fms_vref_kts", "laminar/B738/FMS/vref"},
    {"fms_approach_speed_kts", "laminar/B738/FMS/approach_speed"},
    {"fms_approach_wind_corr_kts", "laminar/B738/FMS/approach_wind_corr"},
    {"fms_approach_flaps_set", "laminar/B738/FMS/approach_flaps_set"},
    {"flap_indicator_deg", "laminar/B738/flap_indicator[0]"},
    {"nav1_horiz_signal", "sim/cockpit2/radios/indicators/nav1_display_horizontal"},
    {"nav1_vert_signal", "sim/cockpit2/radios/indicators/nav1_display_vertical"},
}};

// Only element 0 of each PFD row array is read.
inline constexpr std::array<std::string_view, 5> PFD{
    "laminar/B738/autopilot/pfd_hdg_mode[0]", "laminar/B738/autopilot/pfd_hdg_mode_arm[0]",
    "laminar/B738/autopilot/pfd_alt_mode[0]", "laminar/B738/autopilot/pfd_alt_mode_arm[0]",
    "laminar/B738/autopilot/pfd_spd_mode[0]"};

// Updates per second requested for these datarefs (the listener's ordinary rate is 20).
inline constexpr int HZ = 2;

}  // namespace flyvane_v2::core::levelup_ils_sources
