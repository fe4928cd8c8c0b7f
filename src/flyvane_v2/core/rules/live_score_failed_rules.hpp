// The failed-rule history of a flight session: at most 200 failed rule results, one per rule
// code and phase, each the latest failure of its rule except for the beacon rules, whose first
// failure stays; a shutdown final-state failure is withdrawn when its rule passes again
// unless its gate decision allowed the penalty. Also the results the finish and each
// telemetry point report, and the log lines of a changed set of failures.
//
// The history holds shared, immutable results: a rebuild per sample copies pointers, not the
// beacon evidence the results carry.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/rules/rules.hpp"

namespace flyvane_v2::core::live_score {

using RuleResultPtr = std::shared_ptr<const RuleResult>;

inline constexpr std::size_t FAILED_RULE_HISTORY_LIMIT = 200;
inline constexpr std::array<std::string_view, 2> FUELING_CODES{"SEATBELTS_ON_DURING_FUELING",
                                                               "NO_SMOKING_OFF_DURING_FUELING"};

// The history after merging one evaluation's results into `history`; an empty `results`
// gives `history` unchanged. Ordered by time, sequence and code text, oldest first; a time
// that is absent or not a number sorts as -1.0.
[[nodiscard]] std::vector<RuleResultPtr> remember_failed_rule_results(const std::vector<RuleResultPtr>& history,
                                                                      const std::vector<RuleResult>& results);

// The failures the finish and the flight evidence report: the history's, or, while it is
// empty, the latest evaluation's.
[[nodiscard]] std::vector<RuleResultPtr> finish_rule_results(const std::vector<RuleResultPtr>& history,
                                                             const std::vector<RuleResult>& latest);
// finish_rule_results without fueling failures, then the latest evaluation's fueling
// failures in the phase the runtime detects now.
[[nodiscard]] std::vector<RuleResultPtr> current_failed_rule_results(const std::vector<RuleResultPtr>& history,
                                                                     const std::vector<RuleResult>& latest,
                                                                     std::string_view detected_phase);

// Code, phase, reason, observed, expected: what makes a logged failure the same.
using FailedRuleLogSignature = std::array<std::string, 5>;
[[nodiscard]] FailedRuleLogSignature failed_rule_log_signature(const RuleResult& result);
// The "Local SOP rule failed: " lines of the evaluation's failures when their signatures
// differ from `last_signature`, which then takes the new ones; nothing for an evaluation
// without failures.
[[nodiscard]] std::vector<std::string> local_failed_rule_log_lines(
    const std::vector<RuleResult>& results, std::optional<std::vector<FailedRuleLogSignature>>& last_signature);

}  // namespace flyvane_v2::core::live_score
