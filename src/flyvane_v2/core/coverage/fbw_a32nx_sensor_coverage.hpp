// Evidence-oriented FlyByWire A32NX sensor coverage for MSFS.
//
// Reads the canonical sensors from the generic SimConnect variables the connector already
// sends, names six A32NX cockpit selectors as unverified candidates, and leaves the rest
// unsupported. Coverage counts for the A32NX only on fresh identity of the current
// generation in an exact FlyByWire context; any other packet is recorded with its sources
// gated, so its identity verdicts stay visible. Diagnostics only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view FBW_A32NX_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.fbw_a32nx_sensor_coverage.v1";
inline constexpr std::string_view FBW_A32NX_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.fbw_a32nx_sensor_transitions.v1";
inline constexpr std::string_view FBW_A32NX_PROFILE = "fbw_a32nx";
inline constexpr std::string_view FBW_A32NX_UNKNOWN_VARIANT = "unknown_fbw_a32nx";
inline constexpr std::string_view FBW_A32NX_REAL_VALIDATION_STATUS = "pending_controlled_fbw_a32nx_flight";

// What the member reads of the aircraft detection of a packet (the MSFS detection, run with
// the simulator "msfs" and adapter hints allowed). The detection lives above this library,
// so its owner hands it in as a callable.
struct FbwAircraftDetection {
  std::optional<std::string> detected_profile{};
  bool is_exact = false;
  bool is_conflicted = false;
};
using FbwAircraftDetector = std::function<FbwAircraftDetection(const Json& payload)>;

// The 151 definitions, in the canonical inventory's order; 42 are sourced.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& fbw_a32nx_sensor_definitions();
// Profile "fbw_a32nx", variant detector detect_fbw_a32nx_variant. Built once, on first use.
[[nodiscard]] const ProfileCoverageConfig& fbw_a32nx_coverage_config();
// A new manifest: one entry per definition, status "pending_controlled_fbw_a32nx_flight".
[[nodiscard]] Json fbw_a32nx_sensor_manifest();

// "a32nx", "a20n" or "unknown_fbw_a32nx", from fresh identity only. Anything but a mapping
// reads as an empty one.
[[nodiscard]] std::string detect_fbw_a32nx_variant(const Json& payload);

// A packet copy without the radio height, and the sample without its zero radio altitude,
// when the aircraft is airborne and the packet's "RADIO HEIGHT" reads 0: a zero there in
// flight is no reading. The caller's packet and sample stay unchanged; `sample` is the
// caller's (or null) unless it had to be replaced.
struct FbwGuardedPacket {
  Json payload = Json::object();
  std::shared_ptr<const TelemetrySample> replaced_sample{};  // set only when the sample was replaced
  const TelemetrySample* sample = nullptr;                    // the sample to read
};
[[nodiscard]] FbwGuardedPacket fbw_safe_radio_altitude(const Json* payload, const TelemetrySample* sample);

// The stand-alone readings of one packet: the snapshot built from the guarded packet, its
// profile context with the member's four keys, and the packet's identity generation, which
// every row carries (null included).
struct FbwA32nxSensorReadings {
  ProfileCoverageSnapshot snapshot{};
  Json aircraft_detection = Json::object();
  std::optional<std::int64_t> identity_generation{};

  [[nodiscard]] Json to_dict() const;
};

// Allowed only for the effective profile "fbw_a32nx" in an exact FBW context (by `detector`;
// none: no detection); the arguments' override can only withdraw that.
[[nodiscard]] FbwA32nxSensorReadings build_fbw_a32nx_sensor_readings(const ProfileSensorReadingsArguments& arguments,
                                                                     const FbwAircraftDetector& detector = {});

// The FBW A32NX coverage tracker of the MSFS listener. On every recorded packet it decides
// the override itself (exact FBW context, and the caller's value not exactly false), takes
// the identity generation from the packet, adds the identity verdicts to the profile context
// and "real_validation_status" to the snapshot, and records the profile context.
class FbwA32nxSensorCoverageTracker final : public ProfileSensorCoverageTracker {
 public:
  explicit FbwA32nxSensorCoverageTracker(FbwAircraftDetector detector = {}, ProfileCoverageTrackerLimits limits = {},
                                         Clock clock = {});

 protected:
  [[nodiscard]] bool adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& scratch) const override;
  void annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded, const CoveragePacketArguments& arguments) override;

 private:
  FbwAircraftDetector detector_;
};

}  // namespace flyvane_v2::core
