// Rollout start and completion after a touchdown, and the runway exit after them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flyvane_v2::core {

struct TelemetrySample;

struct RolloutReport {
  bool rollout_started = false;
  std::optional<double> rollout_start_ts{};  // seconds
  std::shared_ptr<const TelemetrySample> rollout_start_sample{};
  std::optional<double> initial_rollout_speed_kts{};  // knots
  std::optional<double> current_rollout_speed_kts{};
  std::optional<double> final_rollout_speed_kts{};
  bool rollout_active = false;
  bool rollout_completed = false;
  std::optional<double> rollout_completion_ts{};
  std::shared_ptr<const TelemetrySample> rollout_completion_sample{};
  bool runway_exit_detected = false;
  std::optional<double> runway_exit_ts{};
  std::shared_ptr<const TelemetrySample> runway_exit_sample{};
  std::optional<double> runway_occupancy_time_s{};  // seconds
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};
};

}  // namespace flyvane_v2::core
