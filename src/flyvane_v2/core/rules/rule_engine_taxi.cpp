// Taxi checks: the taxi light, the flight-controls note, the beacon fallback while taxiing with
// engines running, and the taxi speed with its takeoff-roll and rollout suppressions.
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

using rule_detail::member_is_true;

namespace {

// Findings for a taxiing aircraft are built in a fixed order: taxi light, beacon, speed. Each part
// goes through the reasons not to judge first, such as a disabled check, a missing signal or a
// takeoff roll, and reports a failure only once its grace or confirmation in state_ has run out.
// For light and speed these reasons also clear the timer, so a later violation starts its wait
// anew. The engine-start beacon rule runs ahead of the taxi fallback, which stands aside while
// that rule holds a start time.
std::string no_decimals(double value) { return pyfloat::format_fixed(value, 0); }
std::string kts(double value) { return pyfloat::format_fixed(value, 1) + " kts"; }

// Serves both as finding name and as confirmation key. The engine's reset methods spell out the
// same text when they drop the key, so all of these places must change together.
constexpr std::string_view kTaxiBeacon = "taxi_beacon_on";
constexpr std::string_view kTaxiBeaconExpected = "ON during taxi with engines running";

}  // namespace

// An unknown ground state is accepted, a missing speed is not. At 6 kts, one running engine or an
// unknown count gives true and two engines give false; above 8 kts the answer is false whatever
// the count.
bool RuleEngine::is_pushback_or_startup_context(const TelemetrySample& sample,
                                                std::optional<double> speed_kts) noexcept {
  if (!speed_kts || sample.on_ground == false) return false;
  if (*speed_kts > 8.0) return false;
  if (!sample.engine_count_running) return true;
  return *sample.engine_count_running <= 1;
}

void RuleEngine::evaluate_taxi(const TelemetrySample& sample, std::vector<RuleResult>& results,
                               const CheckSet& disabled_checks, const RuleBehaviorHints& hints, std::string_view phase,
                               const PreviousEngines& previous) {
  const std::optional<double> speed = ground_speed_kts(sample);
  const RuleMessages light_messages{"Taxi light is ON during taxi.", "Taxi light should be ON during taxi.",
                                    "Taxi light signal missing; taxi light check skipped."};
  const RuleCheckSets light_checks{"taxi_light_required", &disabled_checks, &hints.non_penalizing_checks};
  TimedRuleState& light_state = state_.taxi_light_violation_state;

  // Taxi light.
  if (disabled_checks.contains("taxi_light_required")) {
    clear_timed_state(light_state);
  } else if (hints.non_penalizing_checks.contains("taxi_light_required")) {
    // No debounce is needed here, because expect_bool() turns a light that is OFF into a passing
    // info finding for a non-penalizing check.
    clear_timed_state(light_state);
    expect_bool(results, "taxi_light_on", sample.taxi_lights_on, true, light_messages, phase, light_checks);
  } else if (speed && *speed <= thresholds_.taxi_light_no_penalty_max_gs_kts) {
    clear_timed_state(light_state);
    append_rule_result(results, "taxi_light_on", true, "info",
                       "Taxi light OFF penalty suppressed at low taxi speed (<= " +
                           no_decimals(thresholds_.taxi_light_no_penalty_max_gs_kts) + " kts).",
                       phase, {.expected = "ON during taxi movement above low-speed gate"});
  } else if (is_pushback_or_startup_context(sample, speed)) {
    clear_timed_state(light_state);
    append_rule_result(results, "taxi_light_on", true, "info",
                       "Taxi light check deferred during pushback / engine-start window.", phase,
                       {.expected = "ON after pushback / own-power taxi"});
  } else {
    // Only a known OFF counts as a violation. A missing signal goes on to expect_bool(), which
    // reports it as info. With a grace of 5 s, a light OFF since 100 is info at 104 and a failure
    // at 105.
    const bool off = sample.taxi_lights_on == false;
    const std::optional<double> since = update_timed_state(light_state, off, sample);
    if (off && !grace_elapsed(sample, since, thresholds_.taxi_light_grace_sec)) {
      append_rule_result(results, "taxi_light_on", true, "info",
                         "Taxi light OFF detected but still within short debounce window.", phase,
                         {.observed = "OFF", .expected = "ON"});
    } else {
      expect_bool(results, "taxi_light_on", sample.taxi_lights_on, true, light_messages, phase, light_checks);
    }
  }

  // Must stay ahead of the fallback, which decides by beacon_required_state as it stands after
  // this call.
  evaluate_engine_start_beacon(sample, results, hints, phase, previous);

  append_rule_result(results, "taxi_flight_controls_check", true, "info",
                     "Flight-controls telemetry unavailable in normalized sample; check skipped.", phase);

  // Beacon fallback while the engine-start rule is not in force.
  if (!disabled_checks.contains("beacon_required")) {
    TimedRuleState& required = state_.taxi_beacon_required_state;
    TimedRuleState& violation = state_.taxi_beacon_violation_state;
    const bool strict = member_is_true(beacon_evidence(), "strict");
    const bool counted = sample.engine_count_running && *sample.engine_count_running > 0;
    const bool running_reliable = counted && engine_evidence_reliable(sample);
    const auto note = [&](std::string_view message, std::optional<std::string> observed = std::nullopt) {
      append_rule_result(results, kTaxiBeacon, true, "info", message, phase,
                         {.observed = std::move(observed), .expected = std::string(kTaxiBeaconExpected)});
    };
    // Without usable engine evidence the start is dropped as well, so the grace begins again once
    // the evidence is back. Strict beacon evidence gets a limitation finding, other evidence a
    // plain info note.
    const auto unreliable = [&](std::string_view message) {
      clear_timed_state(required);
      clear_beacon_confirmation(kTaxiBeacon, violation);
      if (strict) {
        append_beacon_limitation(results, kTaxiBeacon, phase, sample, {"engine_evidence_unreliable"},
                                 kTaxiBeaconExpected);
      } else {
        note(message);
      }
    };
    if (counted && !running_reliable) {
      unreliable("Engine-running evidence is unreliable; taxi beacon fallback skipped.");
    } else if (state_.beacon_required_state.active_since_ts) {
      // Neither fallback timer is touched here, so the fallback keeps its progress while the other
      // rule does the judging.
      note("Taxi beacon fallback skipped because engine-running beacon rule is active.");
    } else if (!speed || *speed < 5.0) {
      // The fallback keeps its start: after a stop no new grace begins.
      clear_beacon_confirmation(kTaxiBeacon, violation);
      note("Beacon taxi check becomes applicable once actual taxi movement starts.");
    } else if (!running_reliable) {
      // Only an unknown or zero count comes this far, since a positive count without reliable
      // evidence was caught by the first test.
      unreliable("Taxi beacon fallback requires reliable engine-running evidence; check skipped.");
    } else {
      // The start is recorded before the gate and the missing-signal test, so time spent behind
      // either of them still counts towards the grace.
      const std::optional<double> since =
          update_timed_state(required, true, sample, thresholds_.beacon_required_latch_sec);
      if (GateDecision gate = beacon_evidence_gate("beacon_on_while_moving"); !gate.allowed) {
        clear_beacon_confirmation(kTaxiBeacon, violation);
        append_beacon_limitation(results, kTaxiBeacon, phase, sample, gate.reasons, kTaxiBeaconExpected);
      } else if (!sample.beacon_on) {
        clear_beacon_confirmation(kTaxiBeacon, violation);
        note("Beacon signal missing; taxi beacon fallback check skipped.");
      } else if (!grace_elapsed(sample, since, thresholds_.beacon_required_grace_sec)) {
        // OFF samples feed the confirmation even during the grace, so the evidence of a violation
        // is not lost when the grace ends. One ON sample discards it.
        if (!*sample.beacon_on) {
          (void)update_beacon_confirmation(kTaxiBeacon, violation, sample);
        } else {
          clear_beacon_confirmation(kTaxiBeacon, violation);
        }
        note("Beacon taxi fallback is in grace until taxi movement is stable.", std::string(bool_text(sample.beacon_on)));
      } else if (*sample.beacon_on) {
        clear_beacon_confirmation(kTaxiBeacon, violation);
        append_rule_result(results, kTaxiBeacon, true, "warning", "Beacon is ON during taxi with engines running.",
                           phase, {.observed = "ON", .expected = std::string(kTaxiBeaconExpected)});
      } else {
        const std::optional<double> violation_since = update_beacon_confirmation(kTaxiBeacon, violation, sample);
        constexpr std::string_view kFailure =
            "Beacon light should be on before engine start and during taxi with engines running.";
        // The last argument demands both enough samples and enough time. If 3 samples and 5 s were
        // required, two samples 10 s apart would still wait.
        if (!sustained_rule_elapsed(sample, violation, violation_since, thresholds_.beacon_violation_confirm_sec,
                                    thresholds_.beacon_required_min_samples, true)) {
          note("Beacon OFF observed during taxi, waiting for sustained confirmation.", "OFF");
        } else if (hints.non_penalizing_checks.contains("beacon_required")) {
          append_rule_result(results, kTaxiBeacon, true, "info", std::string(kFailure).append(NON_PENALIZING_SUFFIX),
                             phase, {.observed = "OFF", .expected = "ON"});
        } else {
          append_confirmed_beacon_failure(results, kTaxiBeacon, phase, sample, violation, "OFF", "ON", kFailure);
        }
      }
    }
  }

  // Taxi speed.
  TimedRuleState& speed_state = state_.taxi_speed_violation_state;
  const std::string max_text = no_decimals(thresholds_.taxi_speed_max_kts);
  const std::string penalty_text = "< " + no_decimals(thresholds_.taxi_speed_penalty_min_kts) + " kts";
  if (disabled_checks.contains("taxi_speed_limit")) {
    clear_timed_state(speed_state);
    return;
  }
  if (!speed) {
    clear_timed_state(speed_state);
    append_rule_result(results, "taxi_speed_limit", true, "info", "Taxi speed signal missing; taxi speed check skipped.",
                       phase, {.expected = "<= " + max_text + " kts"});
    return;
  }
  // Two limits are at work: the suppressions below look at the maximum, the verdict at the penalty
  // limit. If these were 25 and 30, 27 kts would be above the maximum and still pass, while
  // exactly 30 would not pass.
  const bool raw_limit_exceeded = *speed > thresholds_.taxi_speed_max_kts;
  const bool passed = *speed < thresholds_.taxi_speed_penalty_min_kts;
  const std::string observed = kts(*speed);
  const std::string speed_text = pyfloat::format_fixed(*speed, 1);
  if (phase == "taxi_out" && raw_limit_exceeded &&
      (sample.takeoff_intent_active == true || sample.takeoff_roll_candidate_active == true)) {
    // Clearing the timer gives an aircraft that goes back to fast taxiing a fresh grace. The roll
    // candidate's reason is preferred over the intent's, and with neither the expected text names
    // only the limit.
    clear_timed_state(speed_state);
    std::string reason = sample.takeoff_roll_candidate_reason.value_or("");
    if (reason.empty()) reason = sample.takeoff_intent_reason.value_or("");
    std::string expected = "<= " + max_text + " kts";
    if (!reason.empty()) expected += " or takeoff roll candidate (" + reason + ")";
    append_rule_result(results, "taxi_speed_limit", true, "info",
                       "Taxi speed " + speed_text + " kts looks like an active takeoff roll; taxi-speed penalty suppressed.",
                       phase, {.observed = observed, .expected = std::move(expected)});
    return;
  }
  if (phase == "taxi_in" && raw_limit_exceeded && sample.landing_rollout_taxi_speed_suppressed == true) {
    clear_timed_state(speed_state);
    std::string reason = text::strip(sample.landing_rollout_taxi_speed_reason.value_or(""));
    // A reason that is empty or only spaces is replaced by a fixed word, so the expected text does
    // not end in a bare "or".
    if (reason.empty()) reason = "taxi_speed_suppressed_landing_rollout_or_vacating";
    append_rule_result(results, "taxi_speed_limit", true, "info",
                       "Taxi speed " + speed_text +
                           " kts is in the post-touchdown rollout/vacating window; taxi-speed penalty suppressed.",
                       phase, {.observed = observed, .expected = penalty_text + " or " + reason});
    return;
  }
  const std::optional<double> since = update_timed_state(speed_state, !passed, sample);
  if (passed) {
    // Severity "warning" also goes with a pass, so only the passed flag tells the outcome.
    append_rule_result(results, "taxi_speed_limit", true, "warning", "Taxi speed " + speed_text + " kts is within limit.",
                       phase, {.observed = observed, .expected = penalty_text});
  } else if (!grace_elapsed(sample, since, thresholds_.taxi_speed_grace_sec)) {
    append_rule_result(results, "taxi_speed_limit", true, "info",
                       "Taxi speed " + speed_text + " kts is above limit but still within operational grace.", phase,
                       {.observed = observed, .expected = penalty_text});
  } else {
    append_rule_result(results, "taxi_speed_limit", false, "warning",
                       "Taxi speed " + speed_text + " kts exceeds " + max_text + " kts limit.", phase,
                       {.observed = observed, .expected = penalty_text});
  }
}

}  // namespace flyvane_v2::core
