// Spoiler evidence of every normalised sample, keeping three things apart: the armed
// switch, the command (cockpit speed-brake handle) and the actual panel deployment the
// flight model reports. The handle never stands in for the actual position, armed is
// never inferred from the handle, and neither a command/actual difference nor a
// left/right spread is reported as a fault.
//
// Pure, stateless; runs on the listener's receive thread on a sample no other thread sees.
#pragma once

#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view SPOILER_SENSOR_EVIDENCE_SCHEMA = "flyvane_v2.spoiler_sensor_evidence.v1";
// A deployment ratio strictly above this counts as deployed.
inline constexpr double SPOILER_DEPLOYED_BOOLEAN_THRESHOLD = 0.01;
inline constexpr std::string_view SPOILERS_DEPLOYED_RATIO_AGGREGATE_POLICY = "maximum_valid_actual_component_ratio";
// Command ratio; -0.5 is the armed detent.
inline constexpr std::string_view XPLANE_HANDLE_SOURCE = "sim/cockpit2/controls/speedbrake_ratio";
inline constexpr std::string_view XPLANE_ACTUAL_SOURCE = "sim/flightmodel2/controls/speedbrake_ratio";  // ratio

// Builds the MSFS record from the connector packet into `spoiler_sensor_evidence` and
// writes spoilers_armed (the packet's, else the adapter's value), speedbrake_handle_ratio,
// spoilers_deployed_ratio and spoilers_deployed on every call, null included. Returns the
// stored record.
const Json& apply_msfs_spoiler_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile);

// Builds the X-Plane record from the listener payload. For generic profiles it writes
// speedbrake_handle_ratio, spoilers_deployed_ratio and spoilers_deployed from the generic
// datarefs; for "felis_tu154" and "xcrafts_e170" it reads what their normalisers left on
// the sample (and nulls spoilers_deployed_ratio for the Tu-154, whose panels are in
// degrees). Never writes spoilers_armed. Returns the stored record.
const Json& apply_xplane_spoiler_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile);

// Ties the evidence to the packet the listener accepted and to its generations.
void bind_spoiler_sensor_evidence(TelemetrySample& sample);

}  // namespace flyvane_v2::core
