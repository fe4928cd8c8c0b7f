// Shutdown checks: engines off, parking brake set, strobe off and beacon off, held back until
// the aircraft stands still, the post-parking grace has passed and the engine state settled.
#include <string>

#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

using rule_detail::member_is_true;

namespace {
// This one string is the rule name in results, the key in the disabled and non-penalizing sets and
// the key of the beacon confirmation, so changing it affects all of these together.
constexpr std::string_view kBeacon = "shutdown_beacon_off";
}  // namespace

// An unknown ground state counts as not ready. A known ground speed decides alone, so a set
// parking brake does not help an aircraft above the limit; the brake is consulted only when there
// is no speed.
bool RuleEngine::shutdown_stationary_ready(const TelemetrySample& sample) const {
  if (ground_state(sample) != true) return false;
  if (const std::optional<double> speed = ground_speed_kts(sample)) {
    return *speed <= thresholds_.shutdown_stationary_max_gs_kts;
  }
  return sample.parking_brake_set == true;
}

// Gives each of the four shutdown checks a passing "info" result with the same message, so a
// deferral is visible without counting as a failure. The engine count is shown as observed only
// when it is known.
void RuleEngine::append_shutdown_deferred_results(std::vector<RuleResult>& results, std::string_view phase,
                                                  std::string_view message,
                                                  std::optional<std::int64_t> engine_count_running) {
  append_rule_result(results, "shutdown_engines_off", true, "info", message, phase,
                     {.observed = engine_count_running ? std::optional(std::to_string(*engine_count_running))
                                                       : std::nullopt,
                      .expected = "<= 0"});
  append_rule_result(results, "shutdown_parking_brake_set", true, "info", message, phase, {.expected = "ON"});
  append_rule_result(results, "shutdown_strobe_off", true, "info", message, phase, {.expected = "OFF"});
  append_rule_result(results, kBeacon, true, "info", message, phase, {.expected = "OFF"});
}

// The gates run in a fixed order: standing still, grace elapsed, usable engine reading, engine
// state stable. The first one that is not met defers all the checks and returns, so no finding is
// made from a partly settled state.
void RuleEngine::evaluate_shutdown(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                   const CheckSet& disabled_checks, const RuleBehaviorHints& hints,
                                   std::string_view phase) {
  State& s = state_;
  const std::optional<std::int64_t> running = sample.engine_count_running;
  // Updated before the gates, so time spent waiting for the aircraft to stop also counts towards
  // the grace window.
  const std::optional<double> phase_since = update_timed_state(s.shutdown_phase_state, true, sample);
  // Clearing the clocks makes the engine state prove itself stable from the start again. It is
  // wanted when the sample cannot be relied on, but not while the stability period itself is
  // running.
  const auto defer = [&](std::string_view message, bool clear_clocks) {
    if (clear_clocks) {
      clear_timed_state(s.shutdown_engines_off_state);
      clear_timed_state(s.shutdown_engines_running_state);
    }
    append_shutdown_deferred_results(results, phase, message, running);
  };
  if (!shutdown_stationary_ready(sample)) {
    return defer("Shutdown checks deferred until aircraft is stably parked on ground.", true);
  }
  if (!grace_elapsed(sample, phase_since, thresholds_.shutdown_grace_sec)) {
    return defer("Shutdown checks deferred during post-parking grace window.", true);
  }
  const std::optional<bool> all_off = engine_all_off_state(sample);
  // A zero count by itself is no proof that every engine is off.
  if (!running || (*running <= 0 && all_off != true)) {
    return defer("Shutdown checks deferred until engine-state telemetry stabilizes.", true);
  }
  // The all-off answer takes precedence over the count. When it is empty, only a positive count
  // can reach this line, so a count of 2 with incomplete coverage is treated as running.
  const bool off = all_off ? *all_off : *running <= 0;
  TimedRuleState& clock = off ? s.shutdown_engines_off_state : s.shutdown_engines_running_state;
  // Dropping the opposite clock makes the period continuous: going from off to running and back to
  // off starts the off period anew.
  clear_timed_state(off ? s.shutdown_engines_running_state : s.shutdown_engines_off_state);
  const std::optional<double> state_since = update_timed_state(clock, true, sample);
  if (!sustained_rule_elapsed(sample, clock, state_since, thresholds_.shutdown_engine_stable_sec,
                              thresholds_.shutdown_engine_stable_min_samples, true)) {
    // The clocks are kept here. Clearing them on each waiting sample would restart the period
    // every time, and it could never complete.
    return defer("Shutdown checks deferred while engine shutdown state stabilizes.", false);
  }
  const CheckSet& lenient = hints.non_penalizing_checks;
  // Engines that keep running also get past the stability gate through their own clock, so this
  // check can fail instead of being deferred without end.
  expect_engine_count(results, "shutdown_engines_off", running, 0,
                      {"Engines are OFF at shutdown.", "Engines should be OFF at shutdown.",
                       "Engine-state telemetry missing; shutdown engine check skipped."},
                      phase, {"shutdown_engines_off", &disabled_checks, &lenient});
  expect_bool(results, "shutdown_parking_brake_set", sample.parking_brake_set, true,
              {"Parking brake is SET at shutdown.", "Parking brake should be SET at shutdown.",
               "Parking-brake telemetry missing; shutdown brake check skipped."},
              phase, {"shutdown_parking_brake_set", &disabled_checks, &lenient});
  expect_bool(results, "shutdown_strobe_off", sample.strobe_on, false,
              {"Strobe is OFF at shutdown.", "Strobe should be OFF at shutdown.",
               "Strobe telemetry missing; shutdown strobe check skipped."},
              phase, {"shutdown_strobe_off", &disabled_checks, &lenient});
  // Comes last, after the engine state has settled, so the beacon is not judged while the shutdown
  // is still in progress.
  evaluate_shutdown_beacon(sample, results, disabled_checks, hints, phase);
}

// Without strict evidence one reading decides at once. With it, a failure needs an open evidence
// gate, a known reading and an ON state that lasts long enough over enough samples.
void RuleEngine::evaluate_shutdown_beacon(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                          const CheckSet& disabled_checks, const RuleBehaviorHints& hints,
                                          std::string_view phase) {
  TimedRuleState& violation = state_.shutdown_beacon_violation_state;
  if (disabled_checks.contains(kBeacon)) {
    clear_beacon_confirmation(kBeacon, violation);
    return;
  }
  if (!member_is_true(beacon_evidence(), "strict")) {
    expect_bool(results, kBeacon, sample.beacon_on, false,
                {"Beacon is OFF at shutdown.", "Beacon should be OFF at shutdown.",
                 "Beacon telemetry missing; shutdown beacon check skipped."},
                phase, {kBeacon, &disabled_checks, &hints.non_penalizing_checks});
    return;
  }
  constexpr std::string_view kExpected = "OFF after reliable engine shutdown";
  // The gate is asked before the reading is used, so while it is closed even an OFF beacon is
  // reported as a limitation with the gate's reasons, not as a pass.
  if (GateDecision gate = beacon_evidence_gate("engine_shutdown_beacon"); !gate.allowed) {
    clear_beacon_confirmation(kBeacon, violation);
    append_beacon_limitation(results, kBeacon, phase, sample, gate.reasons, kExpected);
    return;
  }
  if (!sample.beacon_on) {
    // An unknown reading breaks the confirmation, so ON periods before and after a gap are not
    // added together.
    clear_beacon_confirmation(kBeacon, violation);
    append_beacon_limitation(results, kBeacon, phase, sample, {"normalized_state_unknown"}, kExpected);
    return;
  }
  if (!*sample.beacon_on) {
    // OFF passes on a single sample and discards any ON time gathered so far; only the violation
    // has to be sustained.
    clear_beacon_confirmation(kBeacon, violation);
    append_rule_result(results, kBeacon, true, "warning", "Beacon is OFF at shutdown.", phase,
                       {.observed = "OFF", .expected = "OFF"});
    return;
  }
  const std::optional<double> since = update_beacon_confirmation(kBeacon, violation, sample);
  if (!sustained_rule_elapsed(sample, violation, since, thresholds_.beacon_violation_confirm_sec,
                              thresholds_.beacon_required_min_samples, true)) {
    // The confirmation is left running here so that later ON samples can complete it. Until then
    // the result is a passing "info".
    append_rule_result(results, kBeacon, true, "info",
                       "Beacon ON observed at shutdown, waiting for sustained confirmation.", phase,
                       {.observed = "ON", .expected = "OFF"});
    return;
  }
  // Looked at only after confirmation, so a lenient profile gets the same waiting results first
  // and then a passing "info" in place of the failure.
  if (hints.non_penalizing_checks.contains(kBeacon)) {
    append_rule_result(results, kBeacon, true, "info",
                       std::string("Beacon should be OFF at shutdown.").append(NON_PENALIZING_SUFFIX), phase,
                       {.observed = "ON", .expected = "OFF"});
    return;
  }
  append_confirmed_beacon_failure(results, kBeacon, phase, sample, violation, "ON", "OFF",
                                  "Beacon should be OFF at shutdown.");
}

}  // namespace flyvane_v2::core
