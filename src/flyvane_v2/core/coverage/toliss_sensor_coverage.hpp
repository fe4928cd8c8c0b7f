// Diagnostic ToLiss A32x sensor coverage with strict profile gating: the 80 sensors the
// client expects of the ToLiss A319, A320 and A321 (ceo and neo) in X-Plane, admitted only
// while the strict ToLiss A32x detection is exact, the effective profile is "toliss" and
// the "toliss" overlay is applied, consistent, and active or locked. Diagnostics only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/coverage/xplane_gated_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view TOLISS_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.toliss_sensor_coverage.v1";
inline constexpr std::string_view TOLISS_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.toliss_sensor_transitions.v1";

// The 80 definitions in table order: 14 generic core-transport rows, 26 rows of the earlier
// ToLiss dataref mapping (the add-on's own "ckpt/" and "AirbusFBW/" datarefs exact, ranked
// first), 40 rows without a verified ToLiss source.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& toliss_sensor_definitions();
// The member: the detection is the ToLiss A32x record's mapping form. The application gate
// checks only the applied overlay, consistency and state; the tracker keeps the caller's
// profile generation and records no context.
[[nodiscard]] const GatedMemberSpec& toliss_member_spec();

// The detection's "variant" ("unknown_toliss_a32x" when it gives none).
[[nodiscard]] std::string detect_toliss_variant(const CoverageDetection& detection, const Json& payload);
[[nodiscard]] Json toliss_sensor_manifest();
// Admitted for an exact detection and an effective profile "toliss" once trimmed and folded;
// the application is not consulted; an override only narrows.
[[nodiscard]] GatedCoverageReadings build_toliss_sensor_readings(const CoverageDetection& detection,
                                                                 const GatedReadingsArguments& arguments);

class TolissSensorCoverageTracker final : public GatedSensorCoverageTracker {
 public:
  explicit TolissSensorCoverageTracker(CoverageDetection detection, ProfileCoverageTrackerLimits limits = {},
                                       Clock clock = {})
      : GatedSensorCoverageTracker(toliss_member_spec(), std::move(detection), limits, std::move(clock)) {}
};

}  // namespace flyvane_v2::core
