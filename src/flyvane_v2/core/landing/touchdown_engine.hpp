// The first touchdown of a landing and one conservative bounce after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flyvane_v2::core {

struct TelemetrySample;

struct TouchdownReport {
  bool touchdown_detected = false;
  std::optional<double> touchdown_ts{};  // seconds
  std::shared_ptr<const TelemetrySample> touchdown_sample{};
  std::optional<double> touchdown_rate_fpm{};  // feet per minute
  std::optional<double> vertical_g{};          // g
  std::optional<double> touchdown_alt_ft{};
  std::optional<std::string> touchdown_altitude_source{};
  bool bounce_detected = false;
  std::optional<double> bounce_touchdown_ts{};  // seconds
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};
};

}  // namespace flyvane_v2::core
