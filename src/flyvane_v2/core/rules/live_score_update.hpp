// The live-score update of one sample: score-event fields read from a listener payload in
// any of their shapes and aliases, the event picked from the payload's event lists, the
// completion from the sample's local rule results, and the gate that lets a beacon penalty
// through only when the rule engine confirmed it.
//
// An update is a JSON object from the score-event keys to values; a missing key and a null
// value mean the same. Every operation returns a new object and never changes its inputs.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/rules/rules.hpp"

namespace flyvane_v2::core::live_score {

// The twelve score-event keys, in the order an extraction writes them.
inline constexpr std::array<std::string_view, 12> SCORE_EVENT_KEYS{
    "score_total",          "score_delta",          "score_event_code",     "score_event_rule_name",
    "score_event_label",    "score_event_reason",   "score_event_phase",    "score_event_observed",
    "score_event_expected", "score_event_value",    "score_event_ts",       "score_event_seq"};

// The twelve fields read by alias from `mappings`, each the first non-null value: the mapping
// order decides before the alias order, and keys match case-insensitively (exact key first).
[[nodiscard]] Json extract_score_event_from_mappings(std::span<const Json* const> mappings);
// The event mappings under the event-list keys of each mapping, in search order; the very
// objects found, not copies.
[[nodiscard]] std::vector<const Json*> collect_score_event_candidates(std::span<const Json* const> mappings);
// The candidate that best matches `update`, or nullptr; equal ranks keep the earliest.
[[nodiscard]] const Json* select_score_event_candidate(const Json& update, std::span<const Json* const> candidates);

// The update a listener payload carries (empty for anything but a mapping); texts named by
// the payload are trimmed and bounded.
[[nodiscard]] Json extract_live_score_update_from_payload(const Json* payload);
// The update completed or corrected from the best-matching local rule result; total, delta
// and rule name stay.
[[nodiscard]] Json enrich_score_update_with_local_rules(const Json& update,
                                                       const std::vector<RuleResult>* local_rule_results);

struct RememberedRuleResult;
// The remembered failures the gate also consults, oldest first.
using FailedRuleView = std::span<const std::shared_ptr<const RememberedRuleResult>>;
// A copy of `update`, or an empty object when a beacon-coded update has no failure whose gate
// decision allows the penalty, or an insufficient-evidence penalty meets a local limitation.
[[nodiscard]] Json gate_beacon_live_score_update(const Json& update, const std::vector<RuleResult>* local_rule_results,
                                                 FailedRuleView failed_rule_history,
                                                 std::optional<double> current_total);

// True exactly when the result's trigger evidence holds a gate decision whose
// "penalty_allowed" is the boolean true (a truthy number or text does not count).
[[nodiscard]] bool penalty_allowed(const RuleResult& result);

}  // namespace flyvane_v2::core::live_score
