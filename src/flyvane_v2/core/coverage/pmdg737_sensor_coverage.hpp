// Evidence-oriented, diagnostic-only PMDG 737 sensor coverage.
//
// A table of 118 sensors read from generic SimConnect variables, the connector's normalised
// keys and PMDG 737 local variables and cockpit controls; a variant detector for the 737-600
// to -900; and a gate that keeps a 737 MAX out of the coverage. Readings, history and bounds
// are the framework's; this member only decides whether the PMDG sources may be applied.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/kept_for_json.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view PMDG737_SENSOR_COVERAGE_SCHEMA = "flyvane_v2.pmdg737_sensor_coverage.v1";
inline constexpr std::string_view PMDG737_SENSOR_TRANSITIONS_SCHEMA = "flyvane_v2.pmdg737_sensor_transitions.v1";
inline constexpr std::string_view PMDG737_PROFILE = "pmdg737";
// The payload keys the identity text is made of.
inline constexpr std::size_t PMDG737_IDENTITY_KEY_COUNT = 8;
// What the gate reads of those values: whether the aircraft is no MAX, and its variant.
struct Pmdg737IdentityReading {
  bool allowed = false;
  std::string variant;
};

// The 118 definitions, in table order.
[[nodiscard]] const std::vector<ProfileSensorDefinition>& pmdg737_sensor_definitions();
[[nodiscard]] const ProfileCoverageConfig& pmdg737_coverage_config();
// A new manifest: one entry per definition, status "pending_controlled_pmdg737_flight".
[[nodiscard]] Json pmdg737_sensor_manifest();

// "b736", "b737", "b738", "b739" or "unknown_pmdg737", from the identity text; anything but
// a mapping has none.
[[nodiscard]] std::string detect_pmdg737_variant(const Json& payload);
// Whether the identity text names a 737 MAX.
[[nodiscard]] bool pmdg737_is_max(const Json& payload);

// Open when "pmdg737" is one of the three profiles (trimmed, lower-cased) and the identity is
// no MAX.
[[nodiscard]] bool pmdg737_profile_gate(const Json& payload, const std::optional<std::string>& configured_profile,
                                        const std::optional<std::string>& detected_profile,
                                        const std::optional<std::string>& effective_profile);

// One packet's snapshot, not recorded; the member's gate replaces the arguments' override.
[[nodiscard]] ProfileCoverageSnapshot build_pmdg737_sensor_readings(const ProfileSensorReadingsArguments& arguments);

// The PMDG 737 coverage tracker of the MSFS listener: the caller's override is replaced by the
// member's gate; everything else is the framework's.
class Pmdg737SensorCoverageTracker final : public ProfileSensorCoverageTracker {
 public:
  explicit Pmdg737SensorCoverageTracker(ProfileCoverageTrackerLimits limits = {}, Clock clock = {});

 protected:
  [[nodiscard]] bool adjust_arguments_(CoveragePacketArguments& arguments, PacketScratch& scratch) const override;

 private:
  // The gate and variant read from the identity values, kept for those values (guarded by
  // lock_): reading the text is the costly part of a packet's gate, and a flight sends the
  // same values in every packet.
  mutable KeptForJson<Pmdg737IdentityReading, PMDG737_IDENTITY_KEY_COUNT> identity_reading_;
};

}  // namespace flyvane_v2::core
