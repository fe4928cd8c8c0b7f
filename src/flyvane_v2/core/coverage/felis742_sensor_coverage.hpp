// Sensor coverage scaffold of the Felis Boeing 747-200 in X-Plane: generic X-Plane sources, or
// empty candidate slots that stay unsupported until a capture confirms a Felis dataref. The
// four engines and reversers stay separate. Readings count only while the X-Plane decision
// trace selects "felis742", the effective profile is "felis742" and that overlay is applied,
// consistent, and active or locked.
// Diagnostics only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/coverage/xplane_gated_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view FELIS742_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.felis742_sensor_coverage.v1";
inline constexpr std::string_view FELIS742_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.felis742_sensor_transitions.v1";

// One definition per canonical sensor, in inventory order; built once.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& felis742_sensor_definitions();
// The member; its detection is the X-Plane decision trace.
[[nodiscard]] const GatedMemberSpec& felis742_member_spec();

// "b742" when the trace selects "felis742", else "unknown_felis742".
[[nodiscard]] std::string detect_felis742_variant(const CoverageDetection& detection, const Json& payload);
[[nodiscard]] Json felis742_sensor_manifest();
// An airborne zero radio altitude reads as missing; the application is required; the
// generation is converted; an override only narrows.
[[nodiscard]] GatedCoverageReadings build_felis742_sensor_readings(const CoverageDetection& detection,
                                                                   const GatedReadingsArguments& arguments);

class Felis742SensorCoverageTracker final : public GatedSensorCoverageTracker {
 public:
  explicit Felis742SensorCoverageTracker(CoverageDetection detection, ProfileCoverageTrackerLimits limits = {},
                                         Clock clock = {})
      : GatedSensorCoverageTracker(felis742_member_spec(), std::move(detection), limits, std::move(clock)) {}
};

}  // namespace flyvane_v2::core
