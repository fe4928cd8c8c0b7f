// The two conversions the shell geometry uses: half-to-even rounding of a real to pixels
// (62.5 -> 62, 37.5 -> 38) and truncation toward zero.
#pragma once

#include <cmath>
#include <cstdint>

namespace flyvane_v2::core {

// Callers pass finite values only (their inputs are clamped or integral).
[[nodiscard]] inline std::int64_t shell_round(double value) noexcept {
  return static_cast<std::int64_t>(std::nearbyint(value));
}
[[nodiscard]] inline std::int64_t shell_trunc(double value) noexcept {
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace flyvane_v2::core
