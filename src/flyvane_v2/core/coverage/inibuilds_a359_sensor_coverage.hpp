// Evidence-oriented, diagnostic-only iniBuilds A350-900 sensor coverage.
//
// 129 sensors: 31 read from generic SimConnect variables (and the connector's simulation
// rate), seven iniBuilds cockpit selectors watched but never selected until their positions
// are proven, the rest unsupported. The A350-900 profile alone opens the sources, and never
// for an A350-1000 identity.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view INIBUILDS_A359_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.inibuilds_a359_sensor_coverage.v1";
inline constexpr std::string_view INIBUILDS_A359_SENSOR_TRANSITIONS_SCHEMA =
    "flyvane_v2.inibuilds_a359_sensor_transitions.v1";
inline constexpr std::string_view INIBUILDS_A359_PROFILE = "inibuilds_a359";

// The 129 definitions, in table order.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& inibuilds_a359_sensor_definitions();
[[nodiscard]] const ProfileCoverageConfig& inibuilds_a359_coverage_config();
// A new manifest: one entry per definition, status "pending_controlled_inibuilds_a359_flight".
[[nodiscard]] Json inibuilds_a359_sensor_manifest();

// "A359" or "unknown_inibuilds_a350"; an A350-1000 token anywhere in the identity wins.
[[nodiscard]] std::string detect_inibuilds_a359_variant(const Json& payload);
[[nodiscard]] bool inibuilds_a359_is_a35k(const Json& payload);

// Open when "inibuilds_a359" is one of the three profiles (trimmed, lower-cased) and the
// identity is no A350-1000.
[[nodiscard]] bool inibuilds_a359_profile_gate(const Json& payload, const std::optional<std::string>& configured_profile,
                                               const std::optional<std::string>& detected_profile,
                                               const std::optional<std::string>& effective_profile);

// One packet's snapshot, not recorded: an airborne radio height of exactly 0 (by the exact
// keys "SIM ON GROUND" and "RADIO HEIGHT", else the sample's) reads as missing; the member's
// gate replaces the arguments' override. The caller's packet and sample stay unchanged.
[[nodiscard]] ProfileCoverageSnapshot build_inibuilds_a359_sensor_readings(
    const ProfileSensorReadingsArguments& arguments);

// The iniBuilds A350-900 coverage tracker of the MSFS listener. It applies the gate, not the
// radio-altitude guard: the packet reaches the framework as it came.
class InibuildsA359SensorCoverageTracker final : public ProfileSensorCoverageTracker {
 public:
  explicit InibuildsA359SensorCoverageTracker(ProfileCoverageTrackerLimits limits = {}, Clock clock = {});

 protected:
  [[nodiscard]] bool adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& scratch) const override;
};

}  // namespace flyvane_v2::core
