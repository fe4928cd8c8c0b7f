// Landing-flow orchestration over approach, touchdown, and rollout blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/landing/approach_engine.hpp"
#include "flyvane_v2/core/landing/rollout_engine.hpp"
#include "flyvane_v2/core/landing/touchdown_engine.hpp"

namespace flyvane_v2::core {

struct LandingReport {
  std::optional<ApproachReport> approach{};
  std::optional<TouchdownReport> touchdown{};
  std::optional<RolloutReport> rollout{};
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};
};

}  // namespace flyvane_v2::core
