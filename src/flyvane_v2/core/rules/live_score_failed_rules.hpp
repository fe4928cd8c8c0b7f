// The failed-rule history of a flight session: at most 200 failed rule results, one per rule
// code and phase, each the latest failure of its rule except for the beacon rules, whose first
// failure stays; a shutdown final-state failure is withdrawn when its rule passes again
// unless its gate decision allowed the penalty. Also the results the finish and each
// telemetry point report, and the log lines of a changed set of failures.
//
// The history holds shared, immutable results, each with what every telemetry point asks of
// it worked out once when it is stored: a rebuild per sample copies pointers, not the beacon
// evidence the results carry, and a point copies each result's mapping and row instead of
// building them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/rules/rules.hpp"

namespace flyvane_v2::core::live_score {

// What the visible list merges and orders a row by: its key ("code" and the code, or "row"
// and its texts) and its time, sequence (-1 for none or 0) and code.
struct VisibleRowFacts {
  std::string key;
  double ts = 0.0;
  std::int64_t seq = -1;
  std::string code;
};

// A rule result as the history and the point reports keep it. Made only by
// remember_rule_result and never changed after, so it can be shared between threads.
struct RememberedRuleResult : RuleResult {
  Json mapping;                      // rule_result_to_mapping(result)
  std::optional<Json> visible_row;   // rule_result_to_visible_sop_event(result)
  VisibleRowFacts visible_facts;     // of visible_row
  std::string history_key;           // code and phase, what one history entry stands for
  double order_ts = -1.0;            // the history's order: time (NaN or none: -1.0), sequence, code
  std::int64_t order_seq = -1;
  std::string order_code;
  bool fueling = false;              // a fueling failure, reported only in its phase
};
using RuleResultPtr = std::shared_ptr<const RememberedRuleResult>;

[[nodiscard]] RuleResultPtr remember_rule_result(const RuleResult& result);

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
