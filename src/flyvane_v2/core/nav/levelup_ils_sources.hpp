// LevelUp 737 approach sources, raw candidates of that add-on alone that grant no detent,
// FMA or source authority. The sample fields the X-Plane adapter copies from LevelUp's FMS and
// ILS datarefs, and the element-0 PFD mode datarefs of the approach observations. Raw
// numbers only: nothing here decodes a flap detent or an FMA mode.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"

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

// The FIELDS datarefs in their order, then PFD.
inline constexpr std::array<std::string_view, 12> SOURCES{
    FIELDS[0].dataref, FIELDS[1].dataref, FIELDS[2].dataref, FIELDS[3].dataref, FIELDS[4].dataref,
    FIELDS[5].dataref, FIELDS[6].dataref, PFD[0],            PFD[1],            PFD[2],
    PFD[3],            PFD[4]};

// Updates per second requested for these datarefs (the listener's ordinary rate is 20).
inline constexpr int HZ = 2;

// The raw approach observation snapshot of one payload: each PFD dataref the payload
// holds whose freshness entry says "fresh" exactly true, with its value unchanged and its
// age, normalised by the approach evidence contract. `freshness` (dataref -> entry) that
// is not a mapping, or a non-mapping entry of a PFD dataref the payload holds, is a
// "TypeError" (the caller's payload is malformed).
[[nodiscard]] Result<Json> observation_snapshot(const Json& payload, const Json& freshness,
                                                std::int64_t source_generation, std::int64_t identity_generation,
                                                std::int64_t profile_generation);

}  // namespace flyvane_v2::core::levelup_ils_sources
