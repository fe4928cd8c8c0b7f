// Forensic capture: the names of the forensic fields and the field table with units and
// X-Plane sources. The value check, the batch contract, the recorder and the spool join
// this header with the capture module itself.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace flyvane_v2::core::forensic {

// One row of the forensic field table: the unit and the X-Plane datarefs accepted as the
// field's raw source. Every row names one dataref today; consumers accept any number.
struct FieldSources {
  std::string_view field;
  std::string_view unit;
  std::array<std::string_view, 1> sources;
};

// The forensic field table in row order (the order of the field entries in every forensic
// row); the three gear deploy ratios come last, nose, left, right.
inline constexpr std::array<FieldSources, 17> FIELDS{{
    {"ias_kts", "kt", {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot"}},
    {"vs_fpm", "ft/min", {"sim/flightmodel/position/vh_ind_fpm"}},
    {"bank_deg", "deg", {"sim/flightmodel/position/phi"}},
    {"radio_alt_ft", "ft", {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot"}},
    {"flap_ratio", "ratio", {"sim/cockpit2/controls/flap_ratio"}},
    {"flap_indicator_deg", "deg", {"laminar/B738/flap_indicator[0]"}},
    {"fms_vref_kts", "kt", {"laminar/B738/FMS/vref"}},
    {"fms_approach_flaps_set", "flag", {"laminar/B738/FMS/approach_flaps_set"}},
    {"nav1_horiz_signal", "flag", {"sim/cockpit2/radios/indicators/nav1_display_horizontal"}},
    {"nav1_vert_signal", "flag", {"sim/cockpit2/radios/indicators/nav1_display_vertical"}},
    {"loc_dev_dots", "dot", {"sim/cockpit/radios/nav1_hdef_dot"}},
    {"gs_dev_dots", "dot", {"sim/cockpit/radios/nav1_vdef_dot"}},
    {"gear_down", "bool", {"sim/cockpit2/controls/gear_handle_down"}},
    {"vertical_g", "G", {"sim/flightmodel2/misc/gforce_normal"}},
    {"gear_position_nose", "ratio", {"sim/flightmodel2/gear/deploy_ratio[0]"}},
    {"gear_position_left", "ratio", {"sim/flightmodel2/gear/deploy_ratio[1]"}},
    {"gear_position_right", "ratio", {"sim/flightmodel2/gear/deploy_ratio[2]"}},
}};

// Whether a name is one of the forensic fields (the key set of FIELDS).
[[nodiscard]] constexpr bool is_forensic_field(std::string_view name) noexcept {
  return std::any_of(FIELDS.begin(), FIELDS.end(), [name](const FieldSources& row) { return row.field == name; });
}

// A dataref that some forensic field accepts as its source: the X-Plane freshness entry of
// such a dataref carries the received value as "raw_value".
[[nodiscard]] constexpr bool is_forensic_xplane_source(std::string_view dataref) noexcept {
  for (const FieldSources& row : FIELDS) {
    for (const std::string_view source : row.sources) {
      if (source == dataref) return true;
    }
  }
  return false;
}

}  // namespace flyvane_v2::core::forensic
