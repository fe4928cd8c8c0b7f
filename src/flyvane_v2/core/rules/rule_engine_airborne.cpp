// Airborne checks: the departure strobe and transponder once a departure is real, the pitch
// and bank limits with their height windows and stability grace, the approach bank attention
// note, and the approach check set.
#include <cmath>
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/rules/rule_engine_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

using P = FlightPhase;

// CLIMB is left out on purpose of the test: callers that want it add it themselves, and the
// "becomes applicable" notes are written only in these three phases.
bool takeoff_phase(FlightPhase phase) {
  return phase == P::TAKEOFF_CONFIG || phase == P::TAKEOFF_ROLL || phase == P::LIFTOFF;
}

// Rounds for display only. Limits are tested on the raw value, so with a limit of 30 a bank of
// 30.04 fails although it is shown as "30.0 deg".
std::string deg(double value) { return pyfloat::format_fixed(value, 1) + " deg"; }

}  // namespace

// Decides whether a departure is real, either as a fast enough roll or as known flight. Both the
// strobe and the transponder check feed this answer into their own timed state, so a change here
// moves both.
bool RuleEngine::departure_operational_trigger(const TelemetrySample& sample, FlightPhase phase) const {
  const double speed = ground_speed_kts(sample).value_or(0.0);
  const std::optional<bool> ground = ground_state(sample);
  // An unknown ground state also passes "ground != false", so a roll can be recognised from speed
  // alone. A missing ground speed was read as 0 above and stays below any positive threshold.
  const bool roll = takeoff_phase(phase) && ground != false && speed >= thresholds_.departure_roll_activate_kts;
  // Here an unknown ground state does not match, so flight needs a definite "not on ground".
  // Phases outside this list do not trigger even when airborne.
  const bool airborne = ground == false && (takeoff_phase(phase) || phase == P::CLIMB || phase == P::CRUISE ||
                                            phase == P::DESCENT || phase == P::APPROACH);
  return roll || airborne;
}

// Reduces the many spellings of a transponder mode to one form by lowercasing and dropping
// separators: " TCAS TA/RA " becomes "tcastara" and returns "TA/RA". Returns nullopt for absent,
// blank or unrecognised text, which the caller treats as no usable signal and not as a wrong mode.
std::optional<std::string> RuleEngine::normalized_transponder_mode(const std::optional<std::string>& mode) {
  if (!mode) return std::nullopt;
  const std::string trimmed = text::strip(*mode);
  const std::string lowered = text::to_lower(trimmed);
  if (lowered.empty()) return std::nullopt;
  std::string compact;
  for (char c : lowered) {
    if (c != '_' && c != '-' && c != '/' && c != ' ') compact.push_back(c);
  }
  // The whole compact text must match, not just a prefix, so "tara" can never be taken for "ta" in
  // the next loop.
  for (std::string_view form : {"tara", "tcastara", "alttara", "modectara"}) {
    if (compact == form) return "TA/RA";
  }
  for (std::string_view form : {"ta", "taonly", "tcasta"}) {
    if (compact == form) return "TA";
  }
  for (std::string_view form :
       {"stby", "standby", "off", "on", "alt", "altitude", "modec", "alton", "altoff", "test", "ident"}) {
    // Known modes other than TA or TA/RA keep their own wording and separators, in upper case: "
    // mode-c " returns "MODE-C". They are usable readings, so the caller can fail them.
    if (compact == form) return text::to_upper(trimmed);
  }
  if (compact == "xpndr") return "XPNDR";
  return std::nullopt;
}

// Moves through not applicable, signal missing, within grace and finally judged. Everything before
// the last stage is recorded as a passing info note.
void RuleEngine::evaluate_departure_strobe(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                           const CheckSet& disabled_checks, const RuleBehaviorHints& hints,
                                           std::string_view phase, FlightPhase phase_enum) {
  constexpr std::string_view kName = "takeoff_strobe_on";
  // Leaves before the timed state is touched, so samples seen while the check is disabled do not
  // start or advance it.
  if (disabled_checks.contains("strobe_required")) return;
  // Updated before the signal is looked at, so time keeps counting from the start of the departure
  // even while strobe telemetry is missing.
  const std::optional<double> since =
      update_timed_state(state_.strobe_required_state, departure_operational_trigger(sample, phase_enum), sample,
                         thresholds_.strobe_required_latch_sec);
  const auto note = [&](std::string_view message, std::optional<std::string> observed = std::nullopt) {
    append_rule_result(results, kName, true, "info", message, phase,
                       {.observed = std::move(observed), .expected = "ON for takeoff roll / airborne"});
  };
  if (!since) {
    // Outside the takeoff phases an inapplicable check stays silent, which keeps later phases free
    // of repeated notes.
    if (takeoff_phase(phase_enum)) note("Strobe check becomes applicable once takeoff roll or airborne departure is real.");
    return;
  }
  // Tested ahead of the grace period so that the deferral note below has an observed value to
  // show.
  if (!sample.strobe_on) return note("Strobe signal missing; departure strobe check skipped.");
  if (!grace_elapsed(sample, since, thresholds_.strobe_required_grace_sec)) {
    return note("Strobe check deferred during departure grace.", std::string(bool_text(sample.strobe_on)));
  }
  expect_bool(results, kName, sample.strobe_on, true,
              {"Strobe is ON for takeoff roll / airborne departure.",
               "Strobe should be ON once takeoff roll or airborne departure is underway.",
               "Strobe signal missing; takeoff strobe check skipped."},
              phase, {"strobe_required", &disabled_checks, &hints.non_penalizing_checks});
}

// Follows the same stages as the strobe check but with its own state, latch and grace. It takes no
// disabled set, so only the non-penalizing hints can influence its result.
void RuleEngine::evaluate_departure_transponder(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                                const RuleBehaviorHints& hints, std::string_view phase,
                                                FlightPhase phase_enum) {
  constexpr std::string_view kName = "departure_transponder_ta_ra";
  const std::optional<double> since =
      update_timed_state(state_.transponder_required_state, departure_operational_trigger(sample, phase_enum), sample,
                         thresholds_.departure_transponder_latch_sec);
  const auto note = [&](std::string_view message, std::optional<std::string> observed = std::nullopt) {
    append_rule_result(results, kName, true, "info", message, phase,
                       {.observed = std::move(observed), .expected = "TA/RA"});
  };
  if (!since) {
    if (takeoff_phase(phase_enum)) note("Transponder TA/RA check becomes applicable after real departure starts.");
    return;
  }
  const std::optional<std::string> mode = normalized_transponder_mode(sample.transponder_mode);
  if (!mode) return note("Transponder mode telemetry missing or unreliable; TA/RA check skipped.");
  if (!grace_elapsed(sample, since, thresholds_.departure_transponder_grace_sec)) {
    return note("Transponder TA/RA check deferred during departure grace.", mode);
  }
  // Only the normalised "TA/RA" passes. A recognised "TA" or "STBY" fails here, with that mode as
  // the observed value. The helper receives a ready pass flag, so it serves a text comparison as
  // well as a numeric one.
  append_numeric_limit_result(results, kName, phase, kName, *mode == "TA/RA", "Transponder is in TA/RA after departure.",
                              "Transponder should be in TA/RA after departure.", mode, "TA/RA",
                              hints.non_penalizing_checks);
}

// Shared by pitch and bank. The caller must pass a separate state for each axis, because one axis
// within limits would otherwise disturb the timing of an exceedance on the other.
void RuleEngine::evaluate_attitude_limit(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                         std::string_view name, std::optional<double> value_deg, double min_deg,
                                         double max_deg, const RuleBehaviorHints& hints, std::string_view phase,
                                         FlightPhase phase_enum, TimedRuleState& state,
                                         std::string_view check_id) const {
  const std::string range = rule_detail::whole(min_deg) + ".." + rule_detail::whole(max_deg) + " deg";
  // Each skip also clears the timer, so an exceedance from before a skipped stretch cannot count
  // towards the grace of one that appears after it.
  const auto skip = [&](std::string_view message) {
    clear_timed_state(state);
    append_rule_result(results, name, true, "info", message, phase, {.expected = range});
  };
  const std::optional<double> agl = landing_agl_ft(sample);
  if (ground_state(sample) == true) return skip("Attitude check skipped while aircraft is on ground.");
  // The height windows apply only when height is known. With no height, or in a phase such as
  // CRUISE, the attitude is judged without one.
  if ((takeoff_phase(phase_enum) || phase_enum == P::CLIMB) && agl && *agl < thresholds_.departure_attitude_min_agl_ft) {
    return skip("Attitude check deferred during liftoff / immediate departure transition.");
  }
  if ((phase_enum == P::DESCENT || phase_enum == P::APPROACH) && agl && *agl < thresholds_.approach_attitude_min_agl_ft) {
    return skip("Attitude check deferred near flare / touchdown window.");
  }
  if (is_data_quality_recovery_sample(sample)) return skip("Attitude check skipped during telemetry recovery segment.");
  if (!value_deg) return skip("Attitude signal missing; check skipped.");
  const double value = *value_deg;
  // The limits themselves are allowed: with a range of -30..30, exactly 30.0 is within limit.
  const bool exceeded = value < min_deg || value > max_deg;
  // Fed with in-limit samples too, so the state sees an exceedance end as well as begin.
  const std::optional<double> since = update_timed_state(state, exceeded, sample);
  const std::string observed = deg(value);
  const std::string pass = "Attitude " + observed + " is within limit.";
  const std::string fail = "Attitude " + observed + " exceeds " + range + ".";
  if (!exceeded) {
    return append_numeric_limit_result(results, name, phase, check_id, true, pass, fail, observed, range,
                                       hints.non_penalizing_checks);
  }
  // The grace depends on elapsed seconds and a minimum number of samples, so a single spike is
  // reported as a passing info note and not as a failure.
  if (!sustained_rule_elapsed(sample, state, since, thresholds_.attitude_grace_sec, thresholds_.attitude_min_samples,
                              true)) {
    return append_rule_result(results, name, true, "info",
                              "Attitude exceedance detected but still within short stability grace.", phase,
                              {.observed = observed, .expected = range});
  }
  append_numeric_limit_result(results, name, phase, check_id, false, pass, fail, observed, range,
                              hints.non_penalizing_checks);
}

// A note on top of the hard bank limit, with its own state but the same grace settings. Unlike the
// limit check it writes nothing when it is skipped, inactive or still in grace.
void RuleEngine::evaluate_approach_bank_attention(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                                  std::string_view phase) {
  TimedRuleState& state = state_.approach_bank_attention_state;
  const std::optional<double> agl = landing_agl_ft(sample);
  const std::optional<double> bank = sample.bank_deg;
  // Height is mandatory here, since the note is about being low: an unknown height clears the
  // timer. Exactly 1000.0 ft still counts as low.
  if (ground_state(sample) == true || !agl || *agl > 1000.0 || !bank || is_data_quality_recovery_sample(sample)) {
    clear_timed_state(state);
    return;
  }
  // The sign is dropped so left and right banks count alike, and a bank equal to the threshold is
  // not yet active.
  const bool active = std::fabs(*bank) > thresholds_.approach_bank_attention_abs_deg;
  const std::optional<double> since = update_timed_state(state, active, sample);
  if (!active ||
      !sustained_rule_elapsed(sample, state, since, thresholds_.attitude_grace_sec, thresholds_.attitude_min_samples)) {
    return;
  }
  // Recorded as not passed but with "info" severity. A bank of -22.46 at 640 ft is observed as
  // "-22.5 deg at 640 ft AGL".
  append_rule_result(results, "approach_bank_attention", false, "info",
                     "Bank " + deg(*bank) + " below 1000 ft AGL deserves attention.", phase,
                     {.observed = deg(*bank) + " at " + rule_detail::whole(*agl) + " ft AGL",
                      .expected = "abs(bank) <= " + rule_detail::whole(thresholds_.approach_bank_attention_abs_deg) +
                                  " deg below 1000 ft AGL"});
}

// The pitch and bank limits every airborne phase judges.
void RuleEngine::evaluate_pitch_and_bank(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                         const RuleBehaviorHints& hints, std::string_view phase, FlightPhase phase_enum) {
  evaluate_attitude_limit(sample, results, "pitch_angle_limit", sample.pitch_deg, thresholds_.pitch_nose_down_min_deg,
                          thresholds_.pitch_nose_up_max_deg, hints, phase, phase_enum, state_.pitch_violation_state,
                          "pitch_angle_limit");
  // One absolute limit is mirrored into a range, so 30 gives -30..30, while pitch has separate
  // nose-down and nose-up limits.
  evaluate_attitude_limit(sample, results, "bank_angle_limit", sample.bank_deg, -thresholds_.bank_abs_max_deg,
                          thresholds_.bank_abs_max_deg, hints, phase, phase_enum, state_.bank_violation_state,
                          "bank_angle_limit");
}

void RuleEngine::evaluate_takeoff(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                  const CheckSet& disabled_checks, const RuleBehaviorHints& hints, FlightPhase phase_enum) {
  const std::string_view phase = flight_phase_value(phase_enum);
  evaluate_departure_strobe(sample, results, disabled_checks, hints, phase, phase_enum);
  evaluate_departure_transponder(sample, results, hints, phase, phase_enum);
  evaluate_pitch_and_bank(sample, results, hints, phase, phase_enum);
  // Policy-disabled for every aircraft: kept so a profile policy change needs no code.
  expect_bool(results, "takeoff_landing_lights_on", sample.landing_lights_on, true,
              {"Landing lights are ON for takeoff.", "Landing lights should be ON for takeoff.",
               "Landing-lights signal missing; takeoff landing-lights check skipped."},
              phase, {"takeoff_landing_lights_required", &disabled_checks, &hints.non_penalizing_checks});
  // This exit is harmless to the other checks only because flaps come last; a check added below it
  // would be switched off along with them.
  if (disabled_checks.contains("takeoff_flaps_required")) return;
  const std::optional<double> ratio = sample.flap_ratio;
  const std::optional<std::int64_t> index = sample.flap_index;
  // Either signal is enough to judge, and either one in range passes: ratio 0.70 with index 1
  // passes, while ratio 0.02 without an index fails.
  if (!ratio && !index) {
    append_rule_result(results, "takeoff_flap_config", true, "info", "Flap data missing; takeoff flap config check skipped.",
                       phase, {.expected = "takeoff flap range"});
    return;
  }
  // The range test reads the raw ratio, not its two-decimal text.
  const bool passed = (ratio && *ratio >= 0.05 && *ratio <= 0.6) || (index && *index > 0);
  // Lists whichever signals exist, for example "ratio=0.25, index=2". A ratio of 0.604 fails yet
  // reads "ratio=0.60" here.
  std::string observed;
  if (ratio) observed = "ratio=" + pyfloat::format_fixed(*ratio, 2);
  if (index) observed += (observed.empty() ? "" : ", ") + std::string("index=") + std::to_string(*index);
  // The check id matches the key tested in the disabled set above, not the rule name, so hints
  // must use "takeoff_flaps_required".
  append_numeric_limit_result(results, "takeoff_flap_config", phase, "takeoff_flaps_required", passed,
                              "Flap configuration is in generic takeoff range.",
                              "Flap configuration is outside generic takeoff range.", std::move(observed),
                              "ratio 0.05..0.60 or flap index > 0", hints.non_penalizing_checks);
}

void RuleEngine::evaluate_approach(const TelemetrySample& sample, std::vector<RuleResult>& results,
                                   const AircraftProfile* profile, const CheckSet& disabled_checks,
                                   const RuleBehaviorHints& hints, std::string_view phase) {
  // The strobe keeps being judged on approach whatever the profile disables for takeoff.
  static const CheckSet kNone;
  // Uses the same timed state as takeoff. In APPROACH the trigger can hold only through its
  // airborne branch, so a definite "not on ground" is needed.
  evaluate_departure_strobe(sample, results, kNone, hints, phase, P::APPROACH);
  evaluate_departure_transponder(sample, results, hints, phase, P::APPROACH);
  evaluate_pitch_and_bank(sample, results, hints, phase, P::APPROACH);
  // Runs in addition to the bank limit, so one steep, low sample can produce two bank results.
  evaluate_approach_bank_attention(sample, results, phase);
  // The caller's disabled set applies from here on, to gear and flaps; the checks above do not
  // receive it.
  evaluate_landing_gear_required(sample, results, "approach_gear_down", disabled_checks, hints, phase,
                                 thresholds_.approach_gear_required_agl_ft);
  evaluate_landing_flaps_required(sample, results, profile, disabled_checks, hints, phase);
}

}  // namespace flyvane_v2::core
