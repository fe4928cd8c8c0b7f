// Evidence-oriented Zibo 737-800 sensor coverage for X-Plane: values come from X-Plane's own
// datarefs and the listener's fields; the Zibo's laminar/B738 datarefs are listed ahead of
// them as candidate evidence only (observed, never selected). Readings count only while the
// X-Plane decision trace selects "zibo", the effective profile is "zibo" and that overlay is
// applied, consistent, and active or locked. The variant never promotes an aircraft.
// Diagnostics only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/coverage/xplane_gated_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view ZIBO_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.zibo_sensor_coverage.v1";
inline constexpr std::string_view ZIBO_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.zibo_sensor_transitions.v1";

// One definition per canonical sensor, in inventory order; built once.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& zibo_sensor_definitions();
// The member; its detection is the X-Plane decision trace.
[[nodiscard]] const GatedMemberSpec& zibo_member_spec();

// "b738x" or "b738" when the trace selects "zibo" (by the identity texts), else
// "unknown_zibo_737".
[[nodiscard]] std::string detect_zibo_variant(const CoverageDetection& detection, const Json& payload);
[[nodiscard]] Json zibo_sensor_manifest();
// The application is required; the generation is converted; an override only narrows.
[[nodiscard]] GatedCoverageReadings build_zibo_sensor_readings(const CoverageDetection& detection,
                                                               const GatedReadingsArguments& arguments);

class ZiboSensorCoverageTracker final : public GatedSensorCoverageTracker {
 public:
  explicit ZiboSensorCoverageTracker(CoverageDetection detection, ProfileCoverageTrackerLimits limits = {},
                                     Clock clock = {})
      : GatedSensorCoverageTracker(zibo_member_spec(), std::move(detection), limits, std::move(clock)) {}
};

}  // namespace flyvane_v2::core
