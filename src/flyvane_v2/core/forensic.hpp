// Forensic capture: the names of the forensic fields. The field table with units and
// X-Plane sources, the value check, the batch contract, the recorder and the spool join
// this header with the capture module itself.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace flyvane_v2::core::forensic {

// The key set of the forensic field table, in table order.
inline constexpr std::array<std::string_view, 14> FIELD_NAMES{"ias_kts",           "vs_fpm",
                                                              "bank_deg",          "radio_alt_ft",
                                                              "flap_ratio",        "flap_indicator_deg",
                                                              "fms_vref_kts",      "fms_approach_flaps_set",
                                                              "nav1_horiz_signal", "nav1_vert_signal",
                                                              "loc_dev_dots",      "gs_dev_dots",
                                                              "gear_down",         "vertical_g"};

[[nodiscard]] constexpr bool is_forensic_field(std::string_view name) noexcept {
  return std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), name) != FIELD_NAMES.end();
}

}  // namespace flyvane_v2::core::forensic
