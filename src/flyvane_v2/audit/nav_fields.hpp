// The passive NAV/FMA field inventory: the X-Plane data references the passive evidence
// recorders watch, and the catalog extension that adds one diagnostic row per field (and one
// candidate row per FSLabs FCU L-variable) to the sensor-audit catalog. Diagnostic only:
// add-on values are recorded raw and prove no enumeration.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "flyvane_v2/audit/catalog.hpp"

namespace flyvane_v2::audit::nav_fields {

inline constexpr std::string_view AP_STATE = "sim/cockpit/autopilot/autopilot_state";
inline constexpr std::string_view FD1 = "sim/cockpit2/autopilot/flight_director_mode";
inline constexpr std::string_view FD2 = "sim/cockpit2/autopilot/flight_director2_mode";
inline constexpr std::string_view HDEF = "sim/cockpit/radios/nav1_hdef_dot";
inline constexpr std::string_view VDEF = "sim/cockpit/radios/nav1_vdef_dot";
inline constexpr std::string_view AGL = "sim/flightmodel/position/y_agl";  // metres
inline constexpr std::string_view RADIO_ALT = "sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot";
inline constexpr std::string_view GROUND = "sim/flightmodel/failures/onground_any";
inline constexpr std::string_view NAV_REF = "sim/cockpit2/radios/indicators/nav_src_ref";
inline constexpr std::string_view HSI = "sim/cockpit2/radios/actuators/HSI_source_select_pilot";

// Optional names one 737 add-on publishes; their values stay of unknown meaning.
inline constexpr std::array<std::string_view, 6> ZIBO{
    "laminar/B738/autopilot/lnav_status",    "laminar/B738/autopilot/vnav_status1",
    "laminar/B738/autopilot/app_status",     "laminar/B738/autopilot/hdg_sel_status",
    "laminar/B738/autopilot/cmd_a_status",   "laminar/B738/autopilot/flight_direct_on"};

struct FieldSpec {
  std::string_view key;
  std::string_view unit;
  std::string_view semantics;
  bool mode;  // a discrete mode or state value (else continuous context)
};

// Inventory order matters: observation walks it and the catalog numbers its rows by it.
inline constexpr std::array<FieldSpec, 20> FIELDS{{
    {AP_STATE, "bitfield", "generic_mode_bits", true},
    {FD1, "enum", "fd_0_off_1_cues_2_servos", true},
    {FD2, "enum", "fd_0_off_1_cues_2_servos", true},
    {NAV_REF, "enum", "xplane12_nav_reference", true},
    {HSI, "enum", "raw_selector", true},
    {HDEF, "dots", "guidance_geometry_only", false},
    {VDEF, "dots", "guidance_geometry_only", false},
    {AGL, "m", "height_agl", false},
    {RADIO_ALT, "ft", "radio_altitude", false},
    {GROUND, "bool", "ground_contact", true},
    {"sim/flightmodel/position/magpsi", "deg", "magnetic_heading", false},
    {"sim/flightmodel/position/hpath", "deg", "true_track", false},
    {"sim/cockpit2/gauges/indicators/airspeed_kts_pilot", "kt", "ias", false},
    {"sim/flightmodel/position/vh_ind_fpm", "ft/min", "vertical_speed", false},
    {ZIBO[0], "unknown", "UNKNOWN", true},
    {ZIBO[1], "unknown", "UNKNOWN", true},
    {ZIBO[2], "unknown", "UNKNOWN", true},
    {ZIBO[3], "unknown", "UNKNOWN", true},
    {ZIBO[4], "unknown", "UNKNOWN", true},
    {ZIBO[5], "unknown", "UNKNOWN", true},
}};

// The inventory entry of `key`, or null.
[[nodiscard]] const FieldSpec* field(std::string_view key) noexcept;

// Extend only the diagnostic catalog; preserve the frozen base inventory.
// The base is CATALOG_PATH() when `include_base`, else an empty "fallback" catalog. One result
// per argument is kept for the process; a failed call keeps nothing (throws the CatalogError).
[[nodiscard]] std::shared_ptr<const SensorAuditCatalog> passive_catalog(bool include_base = true);

namespace detail {
// The extension of one base catalog, uncached.
[[nodiscard]] SensorAuditCatalog extend_catalog(const SensorAuditCatalog& base);
[[nodiscard]] SensorAuditCatalog fallback_base();
}  // namespace detail

}  // namespace flyvane_v2::audit::nav_fields
