// The canonical sensor inventory: the one fixed, ordered list of 151 sensors, in eleven
// display groups, on which every per-aircraft coverage member reports. An entry says what a
// sensor means, how much it matters, its unit, value kind, plausible range, freshness class
// and what it feeds; where an aircraft reads it from is the member's business. The order is
// the order of every member's sensor definitions.
//
// Built at compile time and never changed, so any thread reads it without a lock, and a
// member's configuration built during static initialisation finds it complete.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace flyvane_v2::core {

inline constexpr std::size_t CANONICAL_SENSOR_COUNT = 151;
inline constexpr std::array<std::string_view, 2> DEFAULT_CANONICAL_CONSUMERS{"diagnostics", "evidence"};

// One canonical sensor. Every text is static.
struct CanonicalSensorSpec {
  std::string_view name;     // unique in the inventory; the key of the members' source tables
  std::string_view group;    // display group
  std::string_view meaning;  // one-sentence operational meaning
  std::string_view required = "analysis";  // requirement class
  std::optional<std::string_view> unit;    // unit label
  std::string_view value_kind = "number";  // applied by the framework's normalisation
  std::optional<double> min_value;         // plausible range
  std::optional<double> max_value;
  std::string_view freshness_class = "medium";  // a key of the framework's freshness limits
  std::span<const std::string_view> consumers = DEFAULT_CANONICAL_CONSUMERS;  // what the sensor feeds
};

// The inventory, in display order.
extern const std::array<CanonicalSensorSpec, CANONICAL_SENSOR_COUNT> CANONICAL_SENSOR_SPECS;

}  // namespace flyvane_v2::core
