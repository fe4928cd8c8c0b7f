// Climb, cruise and descent checks: the buffered 250 kt restriction below the IAS band, the departure strobe and
// transponder, pitch and bank limits, the extreme climb and descent rates, cruise stability and
// the lights and seatbelt below 10,000 ft.
#include <cmath>
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

// Judges airspeed, vertical speed, lights and switches while the aircraft climbs, cruises and
// descends. Each phase method runs the shared departure checks and then its own limits, adding
// results to the caller's list. Climb and descent share one vertical speed evaluator but keep
// separate timers, so a run in one does not count in the other. Cruise instead keeps a streak of
// unstable samples and the last altitude in the engine's state, which makes it depend on samples
// arriving in order. Missing telemetry mostly gives an informational pass and ends any run it
// would have fed.
std::optional<bool> RuleEngine::evaluate_below_10000_ias(const TelemetrySample& sample,
                                                         std::vector<RuleResult>& results, std::string_view name,
                                                         std::optional<bool> below_10000_active, double ias_limit_kts,
                                                         std::string_view phase, std::string_view check_id,
                                                         const CheckSet& non_penalizing_checks) const {
  // With a limit of 250 kts and a buffer of 10 kts, the tested limit is 260 kts, and exactly 260
  // kts still passes.
  const double limit = ias_limit_kts + thresholds_.below_10000_ias_buffer_kts;
  const std::string expected = "<= " + rule_detail::whole(limit) + " kts";
  const auto info = [&](std::string_view message) {
    append_rule_result(results, name, true, "info", message, phase, {.expected = expected});
  };
  // The return value describes the policy, not the speed: empty when its state is unknown, false
  // when inactive, and true when active, even if the airspeed is missing or too high.
  if (!below_10000_active) {
    info("Below-10000 policy state unavailable; IAS check skipped.");
    return std::nullopt;
  }
  if (!*below_10000_active) {
    info("Below-10000 IAS policy check is inactive at current altitude.");
    return false;
  }
  if (!sample.ias_kts) {
    info("IAS missing; IAS below-10000 check skipped.");
    return true;
  }
  // This one-decimal text is for display; the comparison uses the unrounded speed.
  const std::string ias = pyfloat::format_fixed(*sample.ias_kts, 1);
  append_numeric_limit_result(
      results, name, phase, check_id, *sample.ias_kts <= limit,
      "IAS " + ias + " kts is within below-10000 buffered limit (" + rule_detail::whole(limit) + " kts with buffer).",
      "IAS " + ias + " kts exceeds " + rule_detail::whole(limit) + " kts below 9000 ft (buffered trigger for 250/10000 policy).",
      ias + " kts", expected, non_penalizing_checks);
  return true;
}

void RuleEngine::evaluate_extreme_vertical_speed(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                                 std::string_view name, double value_fpm, double limit_fpm,
                                                 std::string_view direction, std::string_view phase,
                                                 TimedRuleState& state, std::string_view check_id,
                                                 const RuleBehaviorHints& hints) const {
  // The sign of the limit selects the direction: a positive limit is a ceiling, while zero or a
  // negative one is a floor. Against -6000 fpm, -6500 exceeds and -6000 does not.
  const bool ceiling = limit_fpm > 0.0;
  const bool exceeds = ceiling ? value_fpm > limit_fpm : value_fpm < limit_fpm;
  std::string capital(direction);
  if (!capital.empty() && capital[0] >= 'a' && capital[0] <= 'z') capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
  const std::string value = rule_detail::whole(value_fpm);
  const std::string observed = value + " fpm";
  const std::string expected = (ceiling ? "<= " : ">= ") + rule_detail::whole(limit_fpm) + " fpm";
  const auto info = [&](const std::string& message) {
    append_rule_result(results, name, true, "info", message, phase, {.observed = observed, .expected = expected});
  };
  const std::string pass = capital + " VS " + value + " fpm is not extreme.";
  // Recovery and the time just after takeoff are tested before the limit. Both clear the timer, so
  // an excess seen then cannot count towards a later finding.
  if (is_data_quality_recovery_sample(sample)) {
    clear_timed_state(state);
    return info(capital + " VS check skipped during telemetry recovery segment.");
  }
  if (within_post_takeoff_vs_grace(sample)) {
    clear_timed_state(state);
    return info(capital + " VS check deferred during first 60 sec after takeoff.");
  }
  if (!exceeds) {
    // One sample within the limit ends the run; the next excess has to build its evidence from the
    // start.
    clear_timed_state(state);
    return info(pass);
  }
  const std::optional<double> since = update_timed_state(state, true, sample);
  // Both the elapsed time and the sample count feed this decision. Until it holds, the excess is
  // reported as a passed info result.
  if (!sustained_rule_elapsed(sample, state, since, thresholds_.extreme_vs_grace_sec, thresholds_.extreme_vs_min_samples)) {
    return info("Extreme " + std::string(direction) + " VS detected but waiting for sustained evidence.");
  }
  // Reached only for a sustained excess, so the outcome is fixed as failed. The timer is left
  // running, so following samples that still exceed the limit continue the same run.
  append_numeric_limit_result(results, name, phase, check_id, false, pass,
                              "Extreme " + std::string(direction) + " VS " + value + " fpm exceeded " +
                                  rule_detail::whole(limit_fpm) + " fpm.",
                              observed, expected, hints.non_penalizing_checks);
}

void RuleEngine::evaluate_climb(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                std::optional<bool> below_10000_active, const ResolvedLimits& limits,
                                const RuleBehaviorHints& hints, std::string_view phase) {
  // Climb receives no set of disabled checks, so the strobe check gets an empty one.
  static const CheckSet kNone;
  (void)evaluate_below_10000_ias(sample, results, "climb_ias_below_10000", below_10000_active,
                                 limits.below_10000_ias_max_kts, phase, "below_10000_ias_limit",
                                 hints.non_penalizing_checks);
  evaluate_departure_strobe(sample, results, kNone, hints, phase, FlightPhase::CLIMB);
  evaluate_departure_transponder(sample, results, hints, phase, FlightPhase::CLIMB);
  evaluate_pitch_and_bank(sample, results, hints, phase, FlightPhase::CLIMB);
  if (!sample.vs_fpm) {
    // A gap in vertical speed breaks the run, so excesses on either side of it are not joined into
    // one sustained finding.
    clear_timed_state(state_.climb_extreme_vs_state);
    append_rule_result(results, "climb_vs_max", true, "info", "Vertical speed missing; climb VS check skipped.", phase,
                       {.expected = "<= " + rule_detail::whole(thresholds_.extreme_climb_vs_fpm) + " fpm"});
    return;
  }
  evaluate_extreme_vertical_speed(sample, results, "climb_vs_max", *sample.vs_fpm, thresholds_.extreme_climb_vs_fpm,
                                  "climb", phase, state_.climb_extreme_vs_state, "climb_vs_limit", hints);
}

// ---- cruise and descent ----

void RuleEngine::evaluate_cruise(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                 const ResolvedLimits& limits, const RuleBehaviorHints& hints, std::string_view phase,
                                 bool pending_descent) {
  static const CheckSet kNone;
  evaluate_departure_strobe(sample, results, kNone, hints, phase, FlightPhase::CRUISE);
  evaluate_departure_transponder(sample, results, hints, phase, FlightPhase::CRUISE);
  State& s = state_;
  const double limit = limits.cruise_abs_vs_max_fpm;
  const std::string expected = "abs(VS) <= " + rule_detail::whole(limit) + " fpm";
  // The altitude is stored on every path below, including the early exits, so the next sample
  // compares with its direct predecessor.
  const std::optional<double> altitude = trend_altitude_ft(sample);
  // An expected descent makes level-flight stability meaningless: the streak restarts and no
  // stability result is added.
  if (pending_descent) {
    s.cruise_vs_instability_streak = 0;
    s.last_cruise_altitude_ft = altitude;
    return;
  }
  if (!sample.vs_fpm) {
    s.cruise_vs_instability_streak = 0;
    s.last_cruise_altitude_ft = altitude;
    append_rule_result(results, "cruise_vs_stable", true, "info", "Vertical speed missing; cruise stability check skipped.",
                       phase, {.expected = expected});
    return;
  }
  const double vs = *sample.vs_fpm;
  // This must be worked out before the stored altitude is overwritten. From 35000 ft, 34970 ft
  // counts as dropping, while 34980 ft, exactly 20 ft lower, does not. A missing altitude on
  // either sample means not dropping.
  const bool dropping = altitude && s.last_cruise_altitude_ft && *altitude < *s.last_cruise_altitude_ft - 20.0;
  s.last_cruise_altitude_ft = altitude;
  const std::string observed = rule_detail::whole(vs) + " fpm";
  if (std::abs(vs) <= limit) {
    s.cruise_vs_instability_streak = 0;
    append_rule_result(results, "cruise_vs_stable", true, "info", "Cruise VS " + rule_detail::whole(vs) + " fpm is stable.", phase,
                       {.observed = observed, .expected = expected});
    return;
  }
  // A steady sink with the altitude falling is the start of the descent, not instability.
  if (vs <= -limit && dropping) {
    // No result is added here. With a limit of 500 fpm, -900 fpm and a 30 ft loss since the last
    // sample reset the streak, whereas -900 fpm without a known loss counts as an excursion.
    s.cruise_vs_instability_streak = 0;
    return;
  }
  s.cruise_vs_instability_streak += 1;
  // The streak counts consecutive samples, not seconds. The first two excursions pass as pending
  // and the third fails, still with info severity; a stable sample in between starts the count
  // again.
  const bool sustained = s.cruise_vs_instability_streak >= 3;
  append_rule_result(results, "cruise_vs_stable", !sustained, "info",
                     sustained ? "Cruise VS " + rule_detail::whole(vs) + " fpm is too high for cruise stability."
                               : std::string("Cruise VS excursion is waiting for sustained evidence."),
                     phase, {.observed = observed, .expected = expected});
}

// Two altitude flags are used: the airspeed restriction follows the 8000 ft flag, while the lights
// and seatbelt follow the 10,000 ft one. The disabled checks passed in affect only the lights and
// seatbelt here.
void RuleEngine::evaluate_descent(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                  std::optional<bool> below_10000_active, std::optional<bool> below_8000_ias_active,
                                  const ResolvedLimits& limits, const CheckSet& disabled_checks,
                                  const RuleBehaviorHints& hints, std::string_view phase) {
  static const CheckSet kNone;
  (void)evaluate_below_10000_ias(sample, results, "descent_ias_below_10000", below_8000_ias_active,
                                 limits.below_10000_ias_max_kts, phase, "below_10000_ias_limit",
                                 hints.non_penalizing_checks);
  evaluate_departure_strobe(sample, results, kNone, hints, phase, FlightPhase::DESCENT);
  evaluate_departure_transponder(sample, results, hints, phase, FlightPhase::DESCENT);
  evaluate_pitch_and_bank(sample, results, hints, phase, FlightPhase::DESCENT);
  // Unlike climb, a missing vertical speed does not end the method, because the cabin and light
  // checks below do not depend on it.
  if (!sample.vs_fpm) {
    clear_timed_state(state_.descent_extreme_vs_state);
    append_rule_result(results, "descent_vs_min", true, "info", "Vertical speed missing; descent VS check skipped.",
                       phase, {.expected = ">= " + rule_detail::whole(thresholds_.extreme_descent_vs_fpm) + " fpm"});
  } else {
    evaluate_extreme_vertical_speed(sample, results, "descent_vs_min", *sample.vs_fpm,
                                    thresholds_.extreme_descent_vs_fpm, "descent", phase,
                                    state_.descent_extreme_vs_state, "descent_vs_limit", hints);
  }
  // An unknown altitude state is treated like being above the band: neither check runs and no
  // result is added.
  if (below_10000_active != true) return;
  // The lights and the seatbelt carry separate check ids, so either can be disabled or made
  // non-penalizing without the other.
  const RuleCheckSets lights{"landing_lights_below_10000", &disabled_checks, &hints.non_penalizing_checks};
  expect_bool(results, "descent_landing_lights_on_below_10000", sample.landing_lights_on, true,
              {"Landing lights are ON below 10000 ft.", "Landing lights should be ON below 10000 ft.",
               "Landing-lights signal missing; check skipped."},
              phase, lights);
  expect_bool(results, "descent_seatbelt_on_below_10000", sample.seatbelt_on, true,
              {"Seatbelt is ON below 10000 ft.", "Seatbelt should be ON below 10000 ft.",
               "Seatbelt signal missing; check skipped."},
              phase, {"seatbelt_required", &disabled_checks, &hints.non_penalizing_checks});
}

}  // namespace flyvane_v2::core
