// Shared verified-generic MSFS sensor coverage for MD-82 and MD-83.
//
// One table for both profiles: 35 canonical sensors read from generic SimConnect variables,
// every other one unsupported until vendor-specific variables are confirmed. Readings count
// only when the MD-80 detection selects exactly this profile and the effective profile is
// it. Diagnostics only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view MD82_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.md82_sensor_coverage.v1";
inline constexpr std::string_view MD82_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.md82_sensor_transitions.v1";
inline constexpr std::string_view MD83_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.md83_sensor_coverage.v1";
inline constexpr std::string_view MD83_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.md83_sensor_transitions.v1";

// What the member reads of the MD-80 detection of a packet. The detection lives above this
// library, so its owner hands it in as a callable.
struct Md80CoverageDetection {
  std::optional<std::string> selected_profile{};  // set only for an exact, current, uncontradicted variant
  std::string reason{};
  Json document = Json::object();  // the detection's own document
};
using Md80CoverageDetector = std::function<Md80CoverageDetection(const Json& payload)>;

// The 151 definitions both profiles share, in the canonical inventory's order.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& md80_sensor_definitions();

// The configuration of "md82" or "md83", its variant detector bound to that key (no detector:
// every packet is "unknown_md80"). Any other key throws std::invalid_argument
// "unsupported_md80_profile:<key>".
[[nodiscard]] ProfileCoverageConfig md80_coverage_config(std::string_view profile, Md80CoverageDetector detector);

// A new manifest of the profile, status "pending_controlled_<profile>_flight"; the key as given.
[[nodiscard]] Json md80_sensor_manifest(std::string_view profile);

// Whether a profile application shows `profile` applied: the overlay, listener and effective
// profiles equal to it exactly, consistency "consistent", state "active" or "locked".
[[nodiscard]] bool md80_application_valid(const Json* application, std::string_view profile);

// A stand-alone reading's arguments: the framework's (an override can only close the gate)
// and a profile application, which must show the profile applied when given.
struct Md80ReadingsArguments {
  ProfileSensorReadingsArguments readings{};
  const Json* profile_application = nullptr;
};

// The stand-alone readings of one packet (the effective profile compared case-folded), with
// the member's four keys in the profile context.
struct Md80SensorReadings {
  ProfileCoverageSnapshot snapshot{};
  Json aircraft_detection = Json::object();

  [[nodiscard]] Json to_dict() const;
};
[[nodiscard]] Md80SensorReadings build_md80_sensor_readings(std::string_view profile,
                                                            const Md80ReadingsArguments& arguments,
                                                            const Md80CoverageDetector& detector);

// One MD-80 profile's coverage tracker in the MSFS listener (one for "md82", one for "md83").
// The gate: the detection selects this profile, the effective profile is it exactly and a
// given profile application shows it applied. Each stored snapshot carries the detection,
// the application and the member's status keys.
class Md80SensorCoverageTracker final : public ProfileSensorCoverageTracker {
 public:
  // Throws std::invalid_argument for a key other than "md82" and "md83".
  Md80SensorCoverageTracker(std::string profile, Md80CoverageDetector detector,
                            ProfileCoverageTrackerLimits limits = {}, Clock clock = {});

  [[nodiscard]] const std::string& profile() const noexcept { return profile_; }

 protected:
  [[nodiscard]] bool adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& scratch) const override;
  void annotate_snapshot_(ProfileCoverageRecordedSnapshot& recorded, const CoveragePacketArguments& arguments) override;

 private:
  const std::string profile_;
  const Md80CoverageDetector detector_;
};

}  // namespace flyvane_v2::core
