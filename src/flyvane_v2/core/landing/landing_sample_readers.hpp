// Sample readers the touchdown and rollout engines share; not part of the engines' surface.
#pragma once

#include <optional>
#include <utility>

#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core::landing_detail {

// on_ground when set (even false), else wow, else unknown.
[[nodiscard]] inline std::optional<bool> ground_state(const TelemetrySample& sample) {
  if (sample.on_ground) return sample.on_ground;
  return sample.wow;
}

// Height above ground: radio altitude, else the height above ground level, never below 0.0
// (0.0 first, so NaN reads 0.0), with the field's name; (unset, "unknown") without either.
[[nodiscard]] inline std::pair<std::optional<double>, const char*> height_above_ground(const TelemetrySample& sample) {
  const auto floor_zero = [](double v) { return v > 0.0 ? v : 0.0; };
  if (sample.radio_alt_ft) return {floor_zero(*sample.radio_alt_ft), "radio_alt_ft"};
  if (sample.alt_agl_ft) return {floor_zero(*sample.alt_agl_ft), "alt_agl_ft"};
  return {std::nullopt, "unknown"};
}

}  // namespace flyvane_v2::core::landing_detail
