// The X-Plane UDP listener's records that its neighbours read: the field policy of each
// RREF dataref group and the latest observation of one RREF index. The listener itself
// (transport, subscription, payload assembly) joins them in this module.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace flyvane_v2::core {

// One per dataref group ("CORE_MOTION", "ENGINE", ...).
struct XPlaneRrefFieldPolicy {
  std::string group;
  std::int64_t expected_subscription_hz = 0;
  double max_age_sec = 0.0;  // seconds
  std::string criticality;   // "critical", "lifecycle", "sop", "system", "approach", "diagnostic"

  [[nodiscard]] bool operator==(const XPlaneRrefFieldPolicy&) const = default;
};

// The listener's latest value of one RREF index.
struct XPlaneRrefFieldObservation {
  double value = 0.0;
  double observed_at_epoch = 0.0;   // wall-clock seconds
  double observed_monotonic = 0.0;  // monotonic seconds
  std::int64_t packet_sequence = 0;
  std::int64_t source_generation = 0;  // the subscription generation the value arrived in
  std::int64_t aircraft_identity_generation = 0;
  std::int64_t profile_generation = 0;
  bool profile_specific = false;  // the dataref belongs to the aircraft profile

  [[nodiscard]] bool operator==(const XPlaneRrefFieldObservation&) const = default;
};

// RREF index -> latest observation.
using XPlaneRrefFieldObservations = std::unordered_map<std::int64_t, XPlaneRrefFieldObservation>;

}  // namespace flyvane_v2::core
