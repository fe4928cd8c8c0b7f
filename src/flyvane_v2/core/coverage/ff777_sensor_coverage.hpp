// Evidence-oriented FlightFactor 777 v2 sensor coverage for X-Plane: generic X-Plane sources,
// the FF777 v2 overlay's confirmed custom datarefs ahead of generic ones, two unproven custom
// datarefs as unverified candidates and one animation dataref as technical evidence. Readings
// count only while the X-Plane decision trace selects "ff777", the effective profile is
// "ff777" and that overlay is applied, consistent, and active or locked. Two engines.
// Diagnostics only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/coverage/xplane_gated_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view FF777_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.ff777_sensor_coverage.v1";
inline constexpr std::string_view FF777_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.ff777_sensor_transitions.v1";

// One definition per canonical sensor, in inventory order; built once.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& ff777_sensor_definitions();
// The member; its detection is the X-Plane decision trace.
[[nodiscard]] const GatedMemberSpec& ff777_member_spec();

// "ff777_v2" when the trace selects "ff777", else "unknown_ff777".
[[nodiscard]] std::string detect_ff777_variant(const CoverageDetection& detection, const Json& payload);
[[nodiscard]] Json ff777_sensor_manifest();
// The application is required; the generation is converted; an override only narrows.
[[nodiscard]] GatedCoverageReadings build_ff777_sensor_readings(const CoverageDetection& detection,
                                                                const GatedReadingsArguments& arguments);

class Ff777SensorCoverageTracker final : public GatedSensorCoverageTracker {
 public:
  explicit Ff777SensorCoverageTracker(CoverageDetection detection, ProfileCoverageTrackerLimits limits = {},
                                      Clock clock = {})
      : GatedSensorCoverageTracker(ff777_member_spec(), std::move(detection), limits, std::move(clock)) {}
};

}  // namespace flyvane_v2::core
