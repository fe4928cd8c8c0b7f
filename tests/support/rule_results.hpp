// A failed SOP rule result as the rule engine reports one, for tests of what the window
// does with failures.
#pragma once

#include <string>
#include <utility>

#include "flyvane_v2/core/rules/rules.hpp"

namespace flyvane_v2::test {

[[nodiscard]] inline core::RuleResult failed_rule(std::string name, std::string code, std::string phase) {
  core::RuleResult result;
  result.name = std::move(name);
  result.passed = false;
  result.severity = "warning";
  result.message = "failed";
  result.rule_code = std::move(code);
  result.phase = std::move(phase);
  return result;
}

}  // namespace flyvane_v2::test
