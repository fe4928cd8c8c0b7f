// The transparent score report built from the landing report and the rule findings.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace flyvane_v2::core {

struct ScoringReport {
  double overall_score = 0.0;
  double approach_score = 0.0;
  double landing_score = 0.0;
  double sop_score = 0.0;
  std::optional<double> lateral_score{};
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};
};

}  // namespace flyvane_v2::core
