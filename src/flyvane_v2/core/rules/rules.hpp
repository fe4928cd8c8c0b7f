// One SOP rule finding, as the rule engine appends it to the list of a sample. The field
// names, their order and meanings are read by name downstream (live score, visible SOP list,
// finish and evidence payloads): a contract. severity is "info" or "warning"; passed is also
// true for skipped, missing-data and non-penalizing findings; score_delta and seq are never
// set by the engine; ts_sec is the sample time, filled after the checks ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The evidence mapping is held by value.
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

struct RuleResult {
  std::string name{};
  bool passed = false;
  std::string severity{};
  std::string message{};
  std::optional<std::string> rule_code{};
  std::optional<std::string> rule_label{};
  std::optional<std::string> reason{};
  std::optional<std::string> phase{};
  std::optional<std::string> observed{};
  std::optional<std::string> expected{};
  std::optional<double> score_delta{};
  std::optional<std::int64_t> seq{};
  std::optional<double> ts_sec{};  // seconds
  std::optional<std::string> limitation_code{};
  std::optional<Json> trigger_evidence{};  // a mapping of text keys

  bool operator==(const RuleResult&) const = default;
};

}  // namespace flyvane_v2::core
