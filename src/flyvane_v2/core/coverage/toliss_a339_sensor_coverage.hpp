// Diagnostics-only sensor coverage of the ToLiss A330-900 in X-Plane: X-Plane's own generic
// datarefs and the listener's fields only, each a verified generic source; every other
// canonical sensor is unsupported until the add-on's datarefs are confirmed. Readings count
// only while the strict A330-900 detection is exact, the effective profile is "toliss_a339"
// and that overlay is applied, consistent, and active or locked.
// Diagnostics only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/coverage/xplane_gated_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view TOLISS_A339_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.toliss_a339_sensor_coverage.v1";
inline constexpr std::string_view TOLISS_A339_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.toliss_a339_sensor_transitions.v1";

// One definition per canonical sensor, in inventory order; built once.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& toliss_a339_sensor_definitions();
// The member; its detection is the A330-900 detection record's mapping form.
[[nodiscard]] const GatedMemberSpec& toliss_a339_member_spec();

// "a339" for an exact detection, else "unknown_toliss_a339".
[[nodiscard]] std::string detect_toliss_a339_variant(const CoverageDetection& detection, const Json& payload);
[[nodiscard]] Json toliss_a339_sensor_manifest();
// An airborne zero radio altitude reads as missing; the application is checked when one is
// given; an override only narrows.
[[nodiscard]] GatedCoverageReadings build_toliss_a339_sensor_readings(const CoverageDetection& detection,
                                                                      const GatedReadingsArguments& arguments);

class TolissA339SensorCoverageTracker final : public GatedSensorCoverageTracker {
 public:
  explicit TolissA339SensorCoverageTracker(CoverageDetection detection, ProfileCoverageTrackerLimits limits = {},
                                           Clock clock = {})
      : GatedSensorCoverageTracker(toliss_a339_member_spec(), std::move(detection), limits, std::move(clock)) {}
};

}  // namespace flyvane_v2::core
