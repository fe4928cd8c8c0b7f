// Verified-generic C750 / Citation X sensor coverage for X-Plane: every fed sensor reads a
// generic source the listener's core transport delivers; no C750 add-on dataref is read.
// Readings count only for a strictly detected, current C750 whose overlay the listener has
// applied consistently.
// Diagnostics only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/coverage/xplane_gated_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view C750_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.c750_sensor_coverage.v1";
inline constexpr std::string_view C750_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.c750_sensor_transitions.v1";

// One definition per canonical sensor, in inventory order; built once.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& c750_sensor_definitions();
// The member; its detection is the C750 detection record's mapping form.
[[nodiscard]] const GatedMemberSpec& c750_member_spec();

// "c750" for an exact detection, else "unknown_c750".
[[nodiscard]] std::string detect_c750_variant(const CoverageDetection& detection, const Json& payload);
[[nodiscard]] Json c750_sensor_manifest();
// The application is checked when one is given; an override only narrows.
[[nodiscard]] GatedCoverageReadings build_c750_sensor_readings(const CoverageDetection& detection,
                                                               const GatedReadingsArguments& arguments);

class C750SensorCoverageTracker final : public GatedSensorCoverageTracker {
 public:
  explicit C750SensorCoverageTracker(CoverageDetection detection, ProfileCoverageTrackerLimits limits = {},
                                     Clock clock = {})
      : GatedSensorCoverageTracker(c750_member_spec(), std::move(detection), limits, std::move(clock)) {}
};

}  // namespace flyvane_v2::core
