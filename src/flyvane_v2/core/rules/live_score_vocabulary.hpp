// The score-event vocabulary of the window: event codes with their default labels and
// reasons, rule names that stand for codes, the status codes that are no violations, the
// runtime phase that selects a rule phase, and the tolerant conversions every live-score
// step reads values with. These tables are the window's own and stay apart from the rule
// engine's: the two name codes for different readers.
//
// Nothing here keeps state or throws on a value's content.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/telemetry/phases.hpp"

namespace flyvane_v2::core::live_score {

struct ScoreEventDefault {
  std::string_view code;
  std::string_view label;
  std::string_view reason;
};
struct RuleNameCode {
  std::string_view rule_name;
  std::string_view code;
};
struct RuntimeRulePhase {
  std::string_view runtime_phase;
  FlightPhase rule_phase;
};

// The payload keys under which event lists travel, in search order.
inline constexpr std::array<std::string_view, 15> SCORE_EVENT_ARRAY_KEYS{
    "sop_violations", "sop_events",       "score_events", "live_score_events", "sop_penalties",
    "sop_rewards",    "penalty_events",   "reward_events", "rule_violations",  "violation_events",
    "events",         "violations",       "penalties",     "rule_results",     "results"};
extern const std::array<ScoreEventDefault, 13> SCORE_EVENT_DEFAULTS;
// "taxi_light_on" is resolved by phase and has no row.
extern const std::array<RuleNameCode, 12> RULE_NAME_TO_SCORE_EVENT_CODE;
inline constexpr std::array<std::string_view, 6> NON_VIOLATION_EVENT_CODES{
    "NORMAL", "SOP_STATUS", "SOP_REVIEW", "SOP_ELIGIBLE", "SOP_COMPLIANCE", "LIVE_SCORE"};
inline constexpr std::array<std::string_view, 1> SUPPRESSED_SOP_EVENT_CODES{"LDG_LIGHTS_OFF_BELOW_10000"};
inline constexpr std::array<std::string_view, 2> ZERO_POINT_VISIBLE_SOP_EVENT_CODES{
    "VERTICAL_SPEED_OVER_4000_CLIMB", "VERTICAL_SPEED_OVER_4000_DESCENT"};
inline constexpr std::array<std::string_view, 4> SHUTDOWN_FINAL_STATE_RULE_CODES{
    "SHUTDOWN_ENGINES_OFF", "SHUTDOWN_PARKING_BRAKE_SET", "SHUTDOWN_STROBE_OFF", "SHUTDOWN_BEACON_OFF"};
// Compared with trimmed, lower-cased labels and reasons; the empty text is one of them.
inline constexpr std::array<std::string_view, 8> GENERIC_VISIBLE_EVENT_LABELS{
    "", "event", "reward", "score event", "issue", "good action", "penalty", "violation"};
// "parked" evaluates the shutdown rules and "takeoff" the takeoff roll; nothing selects
// LIFTOFF or PARKED.
extern const std::array<RuntimeRulePhase, 15> RUNTIME_PHASE_TO_RULE_PHASE;

inline constexpr std::string_view BEACON_LIMITATION_CODE = "beacon_evidence_insufficient";
inline constexpr std::string_view BEACON_EVIDENCE_INSUFFICIENT_CODE = "BEACON_EVIDENCE_INSUFFICIENT";
inline constexpr std::array<std::string_view, 3> BEACON_VIOLATION_CODES{
    "SHUTDOWN_BEACON_OFF", "BEACON_OFF_ENGINE_START", "BEACON_OFF_MOVING_OR_AIR"};
// A magnitude below it is no score change.
inline constexpr double NEAR_ZERO = 0.0001;
// Texts a listener payload names an event with are cut to this many code points: they come
// from a UDP peer and are kept in the histories, copied into every point and shown.
inline constexpr std::size_t PAYLOAD_TEXT_MAX_CODE_POINTS = 256;

template <std::size_t N>
[[nodiscard]] constexpr bool listed(const std::array<std::string_view, N>& table, std::string_view value) {
  for (std::string_view entry : table) {
    if (entry == value) return true;
  }
  return false;
}

// The value written as text and trimmed; null, false, numeric zero and empty values have none.
[[nodiscard]] std::optional<std::string> text_of(const Json& value);
[[nodiscard]] std::optional<std::string> text_of(const std::optional<std::string>& value);
// text_of(value).has_value(), without the copy for a text that starts with ASCII.
[[nodiscard]] bool has_text(const Json& value);
// text_of, or the empty text.
[[nodiscard]] std::string text_or_empty(const Json& value);
// The default row of a code; nullptr when the table has none.
[[nodiscard]] const ScoreEventDefault* score_event_default(std::string_view code);

// An explicit code wins (upper-cased); else the rule name's code in the phase; else none.
[[nodiscard]] std::optional<std::string> coerce_score_event_code(const Json& explicit_code, const Json& rule_name,
                                                                 const Json& phase);
[[nodiscard]] std::optional<std::string> resolve_rule_name_score_event_code(const Json& rule_name, const Json& phase);
[[nodiscard]] bool is_generic_taxi_light_label(const Json& label);
// A decimal integer text with an optional sign; fractions (also 3.0), booleans and anything
// else give none.
[[nodiscard]] std::optional<std::int64_t> safe_int(const Json& value);
// A finite number: numbers, booleans as 1 and 0, decimal or exponent text.
[[nodiscard]] std::optional<double> safe_float(const Json& value);
[[nodiscard]] bool near_zero(std::optional<double> value) noexcept;

// The rule phase a runtime phase text is evaluated in (trimmed, lower-cased); none without a row.
[[nodiscard]] std::optional<FlightPhase> resolve_rule_phase(std::string_view runtime_phase);

// The one 15-key form in which a rule result leaves the window; its key order reaches the
// backend. The fallbacks fill only a sequence or time the result lacks.
[[nodiscard]] Json rule_result_to_mapping(const RuleResult& result, std::optional<std::int64_t> score_event_seq = {},
                                          std::optional<double> score_event_ts = {});

// Python's str.title(): the first letter of every run of letters upper case, the rest lower.
[[nodiscard]] std::string title_case(std::string_view text);
// A code as a label: underscores as blanks, trimmed and title-cased ("Taxi Speed Over 30").
[[nodiscard]] std::string code_as_label(std::string_view code);

// A text from a listener payload trimmed and cut on a code-point boundary; other values as they are.
[[nodiscard]] Json bounded_payload_text(const Json& value);
// The same in place; a text that is bounded already is left as it is.
void bound_payload_text(Json& value);

}  // namespace flyvane_v2::core::live_score
