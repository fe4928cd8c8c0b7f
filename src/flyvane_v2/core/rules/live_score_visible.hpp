// The live score history of a flight and the visible SOP event rows built from it and from
// the failed rule results: the one mapping form in which the score panel, every telemetry
// point, the finish and the SOP dispatch log show a violation.
//
// A row has the keys code, rule_code, title, rule_label, details, explanation, phase,
// observed, expected, points (points lost: positive for a penalty), ts_sec and
// score_event_seq, in this order. Nothing here keeps state; the callers own the history.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"

namespace flyvane_v2::core::live_score {

inline constexpr std::size_t LIVE_SCORE_HISTORY_LIMIT = 12;
inline constexpr std::size_t VISIBLE_SOP_EVENTS_LIMIT = 24;
inline constexpr std::size_t RECENT_SCORE_EVENT_LINES = 5;

// ---- the live score history ----
[[nodiscard]] bool is_meaningful_live_score_event(const Json& event);
[[nodiscard]] bool is_meaningful_visible_sop_event(const Json& row);
// The seven raw values an update is recognised as a repeat by: sequence, time, code, label,
// reason, delta, total.
[[nodiscard]] Json live_score_event_signature(const Json& update);
// Records `update` in `history` (at most 12 events, oldest first): a repeat of the last
// signature, an event that says nothing and a status code without score change are passed
// over; an event of a held sequence number, or of a held code with the same sign, merges
// into that line in place.
void remember_live_score_event(std::vector<Json>& history, std::optional<Json>& last_signature, const Json& update);

// ---- rows ----
[[nodiscard]] std::optional<Json> score_event_to_visible_sop_event(const Json& event);
[[nodiscard]] std::optional<Json> coerce_visible_sop_event(const Json& event);
[[nodiscard]] std::optional<Json> rule_result_to_visible_sop_event(const RuleResult& result);
[[nodiscard]] std::optional<Json> rule_result_to_visible_sop_event(const Json& mapping);
// The key and order the visible list merges `row` by.
[[nodiscard]] VisibleRowFacts visible_row_facts(const Json& row);
// Score events as rows, one per code and sign, the 12 newest, oldest first.
[[nodiscard]] std::vector<Json> merge_visible_sop_event_items(std::span<const Json> items);
// Events or rows, one row per code, the 24 newest, oldest first.
[[nodiscard]] std::vector<Json> merge_materialized_visible_sop_items(std::span<const Json> items);
// The visible SOP violation list: the history's rows and the current failures' rows merged;
// empty under the GA landing-only policy.
[[nodiscard]] std::vector<Json> current_visible_sop_events(std::span<const Json> live_score_history,
                                                           const std::vector<RuleResultPtr>& current_failed,
                                                           bool ga_landing_only_policy);
// The same from the history's rows as merge_visible_sop_event_items made them: the window
// keeps them while its history stays as it is.
[[nodiscard]] std::vector<Json> current_visible_sop_events_of_rows(std::span<const Json> history_rows,
                                                                   const std::vector<RuleResultPtr>& current_failed,
                                                                   bool ga_landing_only_policy);
[[nodiscard]] std::string format_score_event_line(const Json& event);

// ---- the score panel ----
struct ScorePanelTexts {
  std::string total;
  std::string last_event;
  std::string recent;
  friend bool operator==(const ScorePanelTexts&, const ScorePanelTexts&) = default;
};
// `last_event` is the runtime's current score event (null when it has none).
[[nodiscard]] ScorePanelTexts score_panel_texts(std::optional<double> live_score_total, const Json& last_event,
                                                std::span<const Json> live_score_history);
// The same from the history's merged rows (merge_visible_sop_event_items).
[[nodiscard]] ScorePanelTexts score_panel_texts_of_rows(std::optional<double> live_score_total, const Json& last_event,
                                                        std::span<const Json> history_rows);

// ---- the SOP dispatch log ----
struct SopDispatchSignature {
  std::string stage;
  std::string phase;
  std::vector<std::string> visible_codes;
  std::vector<std::string> rule_codes;
  friend bool operator==(const SopDispatchSignature&, const SopDispatchSignature&) = default;
};
// The "SOP dispatch " line of what was sent, or none when `dedupe` finds the signature
// unchanged; `last_signature` takes every written line's. `rule_results` are rule result
// mappings.
[[nodiscard]] std::optional<std::string> sop_dispatch_line(std::string_view stage, const Json& visible_sop_events,
                                                           const Json& rule_results, std::string_view detected_phase,
                                                           bool dedupe,
                                                           std::optional<SopDispatchSignature>& last_signature);

}  // namespace flyvane_v2::core::live_score
