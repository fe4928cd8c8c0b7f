// Weight-and-balance evidence of every normalised sample: the simulator's generic gross
// weight, empty weight, payload, fuel and CG sources, with the only values written onto
// the sample being direct ones this same packet proves. The mass balance is diagnostic
// and a CG given against a reference chord is never turned into a metre offset.
//
// Pure, stateless; runs on the listener's receive thread on a sample no other thread sees.
#pragma once

#include <array>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view WEIGHT_BALANCE_EVIDENCE_SCHEMA = "flyvane_v2.weight_balance_sensor_evidence.v1";
inline constexpr int MAX_PAYLOAD_STATIONS = 15;
inline constexpr double LB_TO_KG = 0.45359237;  // kilograms per pound

inline constexpr std::string_view XPLANE_GROSS_WEIGHT_SOURCE = "sim/flightmodel/weight/m_total";  // kg
// kg; the sum of all stations when the aircraft has stations
inline constexpr std::string_view XPLANE_PAYLOAD_SOURCE = "sim/flightmodel/weight/m_fixed";
// kg, in order of preference
inline constexpr std::array<std::string_view, 2> XPLANE_FUEL_SOURCES{"sim/flightmodel/weight/m_fuel_total",
                                                                     "sim/cockpit2/fuel/fuel_total_kg"};
// metres, signed: zero-fuel longitudinal CG offset
inline constexpr std::string_view XPLANE_CG_OFFSET_SOURCE = "sim/flightmodel/misc/cgz_ref_to_default";

// Builds the MSFS record from the connector packet into `weight_balance_evidence` and
// writes gross_weight_kg, gross_weight_status and payload_weight_kg on every call (null
// when this packet does not prove them); cg_offset_m is never touched. Reads the sample's
// total_fuel_kg, which the adapter resolves first.
void apply_msfs_weight_balance(TelemetrySample& sample, const Json& raw, std::string_view profile,
                               double lb_to_kg = LB_TO_KG);

// Builds the X-Plane record from the listener payload (values with `_field_freshness`).
// With `materialize` (false for profiles whose normaliser owns the weight fields) it
// also writes gross_weight_kg, gross_weight_status, payload_weight_kg and cg_offset_m from
// fresh, current-generation values only, null otherwise.
void apply_xplane_weight_balance(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                 bool materialize = true);

// Ties the evidence to the packet the listener accepted and to its generations.
void bind_weight_balance_evidence(TelemetrySample& sample);

}  // namespace flyvane_v2::core
