// Evidence-oriented, diagnostic-only FSLabs A321 sensor coverage.
//
// 136 sensors: 32 read from generic SimConnect variables, 11 FSLabs cockpit selectors whose
// raw values are watched but never selected, the rest unsupported. The FSLabs sources count
// only under the effective profile "fslabs_a321" with a fresh identity of the adapter hint's
// generation; every snapshot carries the profile provenance, whose changes are recorded as
// context events. An airborne radio height of exactly zero is a missing reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view FSLABS_A321_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.fslabs_a321_sensor_coverage.v1";
inline constexpr std::string_view FSLABS_A321_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.fslabs_a321_sensor_transitions.v1";
inline constexpr std::string_view FSLABS_A321_PROFILE = "fslabs_a321";

// The 136 definitions, in table order.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& fslabs_a321_sensor_definitions();
[[nodiscard]] const ProfileCoverageConfig& fslabs_a321_coverage_config();
// A new manifest: one entry per definition, status "pending_controlled_fslabs_a321_flight".
[[nodiscard]] Json fslabs_a321_sensor_manifest();

// "a21n", "a321" or "unknown_fslabs_a321", from fresh current-generation identity only.
[[nodiscard]] std::string detect_fslabs_a321_variant(const Json& payload);

// A packet copy whose "RADIO HEIGHT" is null, and the sample without its radio altitude, when
// the ground state (the packet's exact "SIM ON GROUND", else the sample's) and the radio
// height (the packet's exact "RADIO HEIGHT", else the sample's) both read exactly 0.
struct FslabsGuardedPacket {
  Json payload = Json::object();
  std::shared_ptr<const TelemetrySample> replaced_sample{};  // set only when the sample was replaced
  const TelemetrySample* sample = nullptr;                    // the sample to read
};
[[nodiscard]] FslabsGuardedPacket fslabs_safe_radio_altitude(const Json* payload, const TelemetrySample* sample);

// One packet's snapshot, not recorded, its profile context with the provenance keys. Allowed
// only under the effective profile "fslabs_a321" with a consistent identity generation.
[[nodiscard]] ProfileCoverageRecordedSnapshot build_fslabs_a321_sensor_readings(
    const ProfileSensorReadingsArguments& arguments);

// The FSLabs A321 coverage tracker of the MSFS listener. A packet of another effective profile
// empties it; the others are recorded from the guarded packet, with the identity check as the
// override and the provenance in the profile context.
class FslabsA321SensorCoverageTracker final : public ProfileSensorCoverageTracker {
 public:
  explicit FslabsA321SensorCoverageTracker(ProfileCoverageTrackerLimits limits = {}, Clock clock = {});

 protected:
  [[nodiscard]] bool adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& scratch) const override;
  void annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded, const CoveragePacketArguments& arguments) override;
};

}  // namespace flyvane_v2::core
