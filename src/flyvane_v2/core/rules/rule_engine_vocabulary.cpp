// The rule vocabulary (names, labels, event codes, policy-disabled checks, beacon context
// dependencies) and the emission of findings.
#include <algorithm>
#include <string>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"

namespace flyvane_v2::core {

// Fixed tables give findings their labels and event codes, and a few helpers settle the verdict.
// Checks hand a measured value to expect_bool(), expect_engine_count() or
// append_numeric_limit_result(), which deal with missing signals and non-penalizing checks and
// then pass the outcome to append_rule_result(), where the finding is built and its code and label
// are looked up. None of these methods keeps state between samples. The rule name links the
// tables, so renaming a rule means changing each table that holds it and the checks that report
// it.
const std::array<std::pair<std::string_view, std::string_view>, 35> RuleEngine::RULE_NAME_TO_LABEL{{
    {"preflight_engines_off", "Engines OFF before departure"},
    {"engine_start_beacon_on", "Beacon after engine start"},
    {"fueling_seatbelt_off", "Seatbelt sign during fueling"},
    {"fueling_no_smoking_on", "No-smoking sign during fueling"},
    {"fueling_ped_on", "PED during fueling"},
    {"taxi_light_on", "Taxi light during taxi"},
    {"taxi_beacon_on", "Beacon during taxi fallback"},
    {"taxi_speed_limit", "Taxi speed limit"},
    {"taxi_flight_controls_check", "Flight controls check"},
    {"takeoff_strobe_on", "Strobe after departure"},
    {"takeoff_landing_lights_on", "Landing lights for takeoff"},
    {"takeoff_flap_config", "Takeoff flap configuration"},
    {"pitch_angle_limit", "Pitch angle limit"},
    {"bank_angle_limit", "Bank angle limit"},
    {"engine_warmup_too_short_before_takeoff", "Engine warm-up before takeoff"},
    {"engine_warmup_high_thrust", "Engine warm-up thrust limit"},
    {"engine_shutdown_before_cooldown", "Engine cooldown before shutdown"},
    {"approach_bank_attention", "Bank angle attention below 1000 ft"},
    {"departure_transponder_ta_ra", "Transponder TA/RA after departure"},
    {"climb_ias_below_10000", "IAS below 10,000 ft in climb"},
    {"climb_vs_max", "Climb vertical speed"},
    {"cruise_vs_stable", "Cruise vertical speed stability"},
    {"descent_ias_below_10000", "IAS below 10,000 ft in descent"},
    {"descent_vs_min", "Descent vertical speed"},
    {"descent_landing_lights_on_below_10000", "Landing lights below 10,000 ft"},
    {"descent_seatbelt_on_below_10000", "Seatbelt sign below 10,000 ft"},
    {"descent_landing_flaps_required", "Landing flaps on approach"},
    {"approach_gear_down", "Landing gear on approach"},
    {"flare_gear_down", "Landing gear in flare"},
    {"touchdown_gear_down", "Landing gear at touchdown"},
    {"rollout_gear_down", "Landing gear during rollout"},
    {"shutdown_engines_off", "Engines OFF at shutdown"},
    {"shutdown_parking_brake_set", "Parking brake at shutdown"},
    {"shutdown_strobe_off", "Strobe OFF at shutdown"},
    {"shutdown_beacon_off", "Beacon OFF at shutdown"},
}};

// Two rules may share a code, as the climb and descent speed rules below 10,000 ft do. A name
// without a row, such as taxi_flight_controls_check, gets no code. The array size must follow the
// rows: with too many it does not compile, and with too few the tail is filled with empty pairs,
// which an empty name would match.
const std::array<std::pair<std::string_view, std::string_view>, 23> RuleEngine::RULE_NAME_TO_EVENT_CODE{{
    {"engine_start_beacon_on", "BEACON_OFF_ENGINE_START"},
    {"fueling_seatbelt_off", "SEATBELTS_ON_DURING_FUELING"},
    {"fueling_no_smoking_on", "NO_SMOKING_OFF_DURING_FUELING"},
    {"taxi_beacon_on", "BEACON_OFF_MOVING_OR_AIR"},
    {"taxi_speed_limit", "TAXI_SPEED_OVER_30"},
    {"takeoff_strobe_on", "STROBE_OFF_AIRBORNE"},
    {"takeoff_flap_config", "FLAPS_NOT_SET_BEFORE_TAKEOFF"},
    {"pitch_angle_limit", "PITCH_ANGLE_EXCESSIVE"},
    {"bank_angle_limit", "BANK_ANGLE_EXCESSIVE"},
    {"engine_warmup_too_short_before_takeoff", "ENGINE_WARMUP_TOO_SHORT_BEFORE_TAKEOFF"},
    {"engine_warmup_high_thrust", "ENGINE_WARMUP_HIGH_THRUST"},
    {"engine_shutdown_before_cooldown", "ENGINE_SHUTDOWN_BEFORE_COOLDOWN"},
    {"departure_transponder_ta_ra", "TRANSPONDER_NOT_TARA_AFTER_DEPARTURE"},
    {"climb_ias_below_10000", "AIRSPEED_OVER_250_BELOW_10000"},
    {"climb_vs_max", "EXTREME_VERTICAL_SPEED_CLIMB"},
    {"descent_ias_below_10000", "AIRSPEED_OVER_250_BELOW_10000"},
    {"descent_vs_min", "EXTREME_VERTICAL_SPEED_DESCENT"},
    {"descent_landing_lights_on_below_10000", "LDG_LIGHTS_OFF_BELOW_10000"},
    {"descent_seatbelt_on_below_10000", "SEATBELTS_OFF_BELOW_10000"},
    {"shutdown_engines_off", "SHUTDOWN_ENGINES_OFF"},
    {"shutdown_parking_brake_set", "SHUTDOWN_PARKING_BRAKE_SET"},
    {"shutdown_strobe_off", "SHUTDOWN_STROBE_OFF"},
    {"shutdown_beacon_off", "SHUTDOWN_BEACON_OFF"},
}};

// For rules whose code depends on the phase. taxi_light_on has no row in the table above, so in a
// phase other than these two it gets no code.
const std::array<RuleEngine::PhasedCode, 2> RuleEngine::PHASED_RULE_EVENT_CODES{{
    {"taxi_light_on", "taxi_out", "TAXI_LIGHT_OFF_TAXI_OUT"},
    {"taxi_light_on", "taxi_in", "TAXI_LIGHT_OFF_TAXI_IN"},
}};

// These are check ids, not rule names. evaluate() adds them to the disabled set for each sample
// after the profile and the hints, so a profile cannot turn them back on.
const std::array<std::string_view, 2> RuleEngine::POLICY_DISABLED_CHECKS{"takeoff_landing_lights_required",
                                                                         "landing_lights_below_10000"};

namespace {
// Arrays at namespace scope live as long as the program, so a table row that merely points at them
// stays valid.
constexpr std::array<std::string_view, 1> kEngineContext{"engine"};
constexpr std::array<std::string_view, 3> kMovingContext{"engine", "movement", "ground"};
constexpr std::array<std::string_view, 2> kShutdownContext{"engine", "ground"};
}  // namespace

// The first column holds beacon rule ids. evaluate_taxi() passes beacon_on_while_moving to its
// evidence gate, and the row for that id lists engine, movement and ground.
const std::array<RuleEngine::BeaconDependency, 3> RuleEngine::BEACON_DEPENDENCY_CONTEXT{{
    {"beacon_before_engine_start", kEngineContext},
    {"beacon_on_while_moving", kMovingContext},
    {"engine_shutdown_beacon", kShutdownContext},
}};

// Name and phase are stripped and lower-cased before the lookup, so " Taxi_Light_On " with
// "TAXI_OUT" finds TAXI_LIGHT_OFF_TAXI_OUT. The phased rows are tried first and need both parts to
// match; a missing phase becomes an empty string and matches none of them.
std::optional<std::string> RuleEngine::resolve_rule_event_code(std::string_view name,
                                                               std::optional<std::string_view> phase) {
  const std::string key = text::to_lower(text::strip(name));
  const std::string phase_key = text::to_lower(text::strip(phase.value_or("")));
  for (const PhasedCode& row : PHASED_RULE_EVENT_CODES) {
    if (row.name == key && row.phase == phase_key) return std::string(row.code);
  }
  for (const auto& [rule, code] : RULE_NAME_TO_EVENT_CODE) {
    if (rule == key) return std::string(code);
  }
  return std::nullopt;
}

// Matches the name exactly, without the trimming and lower-casing used for codes, so a name in
// other letter case can have a code but no label.
std::optional<std::string_view> RuleEngine::rule_label(std::string_view name) {
  for (const auto& [rule, label] : RULE_NAME_TO_LABEL) {
    if (rule == name) return label;
  }
  return std::nullopt;
}

// An empty rule code or reason in the extras counts as not given: the code is then looked up from
// name and phase, and the reason repeats the message. The time is not set here; evaluate() fills
// it in at the end for findings that have none.
void RuleEngine::append_rule_result(std::vector<RuleResult>& results, std::string_view name, bool passed,
                                    std::string_view severity, std::string_view message,
                                    std::optional<std::string_view> phase, FindingExtras extras) {
  RuleResult& result = results.emplace_back();
  result.name = std::string(name);
  result.passed = passed;
  result.severity = std::string(severity);
  result.message = std::string(message);
  result.rule_code = extras.rule_code && !extras.rule_code->empty() ? std::move(extras.rule_code)
                                                                     : resolve_rule_event_code(name, phase);
  if (const auto label = rule_label(name)) result.rule_label = std::string(*label);
  result.reason = extras.reason && !extras.reason->empty() ? std::move(*extras.reason) : std::string(message);
  if (phase) result.phase = std::string(*phase);
  result.observed = std::move(extras.observed);
  result.expected = std::move(extras.expected);
  result.score_delta = extras.score_delta;
  result.limitation_code = std::move(extras.limitation_code);
  // A copy of the caller's mapping: later changes to it do not reach the finding.
  if (extras.trigger_evidence != nullptr && extras.trigger_evidence->is_object()) {
    result.trigger_evidence = *extras.trigger_evidence;
  }
}

namespace {
// A null set counts as empty, so callers may leave out either list.
bool holds(const CheckSet* checks, std::string_view id) { return checks != nullptr && checks->contains(id); }
}  // namespace

// The order of the tests decides the result. A disabled check adds no finding at all, and a
// missing signal adds a passing info. A mismatch on a non-penalizing check also passes as info,
// with a suffix on the failure text. What remains is judged: ON expected and OFF observed gives a
// failed warning.
void RuleEngine::expect_bool(std::vector<RuleResult>& results, std::string_view name, std::optional<bool> actual,
                             bool expected, const Messages& messages, std::string_view phase, CheckSets checks) {
  if (checks.check_id && holds(checks.disabled_checks, *checks.check_id)) return;
  const std::string expected_text(bool_text(expected));
  if (!actual) {
    append_rule_result(results, name, true, "info", messages.missing, phase, {.expected = expected_text});
    return;
  }
  const std::string observed_text(bool_text(*actual));
  // The mismatch is part of the condition, so a correct value on a non-penalizing check still gets
  // the normal pass message.
  if (checks.check_id && holds(checks.non_penalizing_checks, *checks.check_id) && *actual != expected) {
    append_rule_result(results, name, true, "info", std::string(messages.fail).append(NON_PENALIZING_SUFFIX), phase,
                       {.observed = observed_text, .expected = expected_text});
    return;
  }
  const bool passed = *actual == expected;
  append_rule_result(results, name, passed, "warning", passed ? messages.pass : messages.fail, phase,
                     {.observed = observed_text, .expected = expected_text});
}

// The bound is inclusive: with expected_max 0, a count of 0 passes and a count of 1 fails with
// observed "1" and expected "<= 0". An unknown count passes as info.
void RuleEngine::expect_engine_count(std::vector<RuleResult>& results, std::string_view name,
                                     std::optional<std::int64_t> engine_count_running, std::int64_t expected_max,
                                     const Messages& messages, std::string_view phase, CheckSets checks) {
  if (checks.check_id && holds(checks.disabled_checks, *checks.check_id)) return;
  std::string expected_text = "<= " + std::to_string(expected_max);
  if (!engine_count_running) {
    append_rule_result(results, name, true, "info", messages.missing, phase, {.expected = std::move(expected_text)});
    return;
  }
  // The rule name stands in for an absent or empty check id, but only for the non-penalizing
  // lookup; the disabled test above needs an id that was given.
  const std::string_view check_id = checks.check_id && !checks.check_id->empty() ? *checks.check_id : name;
  // Gives the reference parameter an empty set to bind to when the caller has none, without
  // building one on each call.
  static const CheckSet kNone;
  append_numeric_limit_result(results, name, phase, check_id, *engine_count_running <= expected_max, messages.pass,
                              messages.fail, std::to_string(*engine_count_running), std::move(expected_text),
                              checks.non_penalizing_checks != nullptr ? *checks.non_penalizing_checks : kNone);
}

// The caller has already compared the numbers and formatted the texts; only the reporting is
// decided here. Disabled checks are not tested, so the caller must do that first, as
// expect_engine_count() does. A failure on a non-penalizing check becomes a passing info, while a
// pass is reported the same way for all checks.
void RuleEngine::append_numeric_limit_result(std::vector<RuleResult>& results, std::string_view name,
                                             std::string_view phase, std::string_view check_id, bool passed,
                                             std::string_view pass_message, std::string_view fail_message,
                                             std::optional<std::string> observed, std::optional<std::string> expected,
                                             const CheckSet& non_penalizing_checks) {
  if (!passed && non_penalizing_checks.contains(check_id)) {
    append_rule_result(results, name, true, "info", std::string(fail_message).append(NON_PENALIZING_SUFFIX), phase,
                       {.observed = std::move(observed), .expected = std::move(expected)});
    return;
  }
  append_rule_result(results, name, passed, "warning", passed ? pass_message : fail_message, phase,
                     {.observed = std::move(observed), .expected = std::move(expected)});
}

}  // namespace flyvane_v2::core
