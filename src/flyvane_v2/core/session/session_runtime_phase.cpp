// The debounced phase machine: ground or air, the target inference with its reason codes,
// the vertical profile context, the allowed transitions and the commit.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {
namespace {

using State = SessionTelemetryRuntimeState;

// Turns each telemetry sample into at most one phase change. update_phase settles ground or air,
// asks infer_ground_target or infer_air_target for a target with a reason code, and passes both to
// apply_phase_candidate, which checks the transition table and holds the target back until enough
// samples or time support it. Air samples first update the vertical profile context, which both
// the inference and the debounce read. The reason codes steer the debounce as well as being
// recorded, and the candidate state carries over from call to call, so samples need to arrive in
// time order.
template <std::size_t N>
bool in(std::string_view phase, const std::array<std::string_view, N>& set) {
  return std::ranges::find(set, phase) != set.end();
}

// An airborne sample in one of these phases is treated as a bounce once a touchdown is recorded,
// unless it qualifies as a go-around.
constexpr std::array<std::string_view, 5> kLandingGroundPhases{"touchdown", "rollout", "taxi_in", "parked", "shutdown"};
constexpr std::array<std::string_view, 3> kPhaseApproachPhases{"descent", "approach", "flare"};
// Takeoff is included, so even there update_phase wants a climb or departure evidence before it
// marks the flight as airborne.
constexpr std::array<std::string_view, 5> kDepartureRulePhases{"preflight", "fueling", "taxi_out", "takeoff_config",
                                                               "takeoff"};

// The index also selects the entry in DEBOUNCE_SAMPLES, so the two arrays must keep the same
// order.
std::optional<std::size_t> phase_index(std::string_view phase) {
  const auto found = std::ranges::find(State::SUPPORTED_PHASES, phase);
  if (found == State::SUPPORTED_PHASES.end()) return std::nullopt;
  return static_cast<std::size_t>(found - State::SUPPORTED_PHASES.begin());
}

// The reasons that commit on their first sample once the vertical context agrees.
std::optional<std::string_view> stable_macro_context(std::string_view reason) {
  // These strings must match the reason codes returned by infer_air_target. A code renamed on one
  // side only would quietly fall back to the normal debounce.
  if (reason == "sustained_negative_vertical_speed" || reason == "cruise_exit_sustained_negative_vertical_speed") {
    return "descent_context";
  }
  if (reason == "sustained_positive_vertical_speed") return "climb_context";
  if (reason == "near_level_vertical_speed_at_altitude") return "cruise_context";
  return std::nullopt;
}

// Missing evidence does not block the low-altitude rules, but an evidence object must carry
// phase_use_allowed as a boolean true. A missing key or another type counts as not allowed.
bool low_altitude_phase_use_allowed(const TelemetrySample& sample) {
  if (!sample.low_altitude_evidence || !sample.low_altitude_evidence->is_object()) return true;
  const auto found = sample.low_altitude_evidence->find("phase_use_allowed");
  return found != sample.low_altitude_evidence->end() && found->is_boolean() && found->get<bool>();
}

std::optional<double> altitude_gate(const TelemetrySample& sample) {
  return sample.indicated_alt_ft ? sample.indicated_alt_ft : sample.alt_msl_ft;
}

// Near level means within 250 fpm either way. Either 12000 ft on the altitude gate or 5000 ft
// above ground is enough: at 11000 ft indicated and 6000 ft AGL the result is true.
bool is_cruise_window(const TelemetrySample& sample, double vs, std::optional<double> agl) {
  if (std::fabs(vs) > 250.0) return false;
  if (const auto gate = altitude_gate(sample)) {
    if (*gate >= 12000.0) return true;
  }
  return agl && *agl >= 5000.0;
}

}  // namespace

// Drops only the proposal still waiting for confirmation; the context already confirmed in phase_
// stays in force.
void SessionTelemetryRuntimeState::reset_vertical_context_candidate() {
  vertical_context_candidate_.reset();
  vertical_context_candidate_count_ = 0;
  vertical_context_candidate_started_mono_.reset();
  vertical_context_candidate_last_mono_.reset();
}

bool SessionTelemetryRuntimeState::transition_allowed(std::string_view target) const {
  // A recorded touchdown overrides the table, so the machine can reach the landing phases from
  // flare, descent, approach or climb even where the table has no such step.
  if (touchdown_.touchdown_detected &&
      (phase_.detected_phase == "flare" || phase_.detected_phase == "descent" || phase_.detected_phase == "approach" ||
       phase_.detected_phase == "climb") &&
      (target == "touchdown" || target == "rollout" || target == "taxi_in")) {
    return true;
  }
  for (const TransitionRow& row : ALLOWED_TRANSITIONS) {
    if (row.from == phase_.detected_phase) return std::ranges::find(row.targets, target) != row.targets.end();
  }
  // A phase without a row in the table is not restricted.
  return true;
}

// Being set up for takeoff or fast enough is sufficient alone. From taxi_out, a slower aircraft
// needs both the minimum height and at least 20 kts.
bool SessionTelemetryRuntimeState::has_initial_airborne_departure_evidence(double speed,
                                                                          std::optional<double> agl) const {
  if (phase_.detected_phase == "takeoff_config" || phase_.detected_phase == "takeoff") return true;
  if (speed >= MIN_INITIAL_AIRBORNE_TAKEOFF_SPEED_KTS) return true;
  return phase_.detected_phase == "taxi_out" && agl && *agl >= MIN_INITIAL_AIRBORNE_AGL_FT && speed >= 20.0;
}

// Holds off a descent target for a limited time after the last phase change, while low and still
// in takeoff or climb. An unknown height or change time means no inhibit.
bool SessionTelemetryRuntimeState::should_inhibit_early_post_takeoff_descent(const TelemetrySample& sample,
                                                                            std::optional<double> agl,
                                                                            double vs) const {
  if (phase_.detected_phase != "takeoff" && phase_.detected_phase != "climb") return false;
  if (!left_preflight_once_) return false;
  if (!agl || *agl > EARLY_POST_TAKEOFF_DESCENT_INHIBIT_MAX_AGL_FT) return false;
  // Only moderate sink is held back; at or below this limit the descent is let through at once.
  if (!(vs > EARLY_POST_TAKEOFF_DESCENT_INHIBIT_STRONG_SINK_FPM)) return false;
  if (!phase_.last_phase_change_sample_ts) return false;
  const double elapsed = sample.ts - *phase_.last_phase_change_sample_ts;
  // A negative elapsed time, as when sample time jumps back, also ends the inhibit.
  return elapsed >= 0.0 && elapsed <= EARLY_POST_TAKEOFF_DESCENT_INHIBIT_MAX_SEC;
}

// Picks a proposed context from vertical speed, height and phase, and adopts it only after
// confirmation. The approach context is the exception and applies on its first sample.
void SessionTelemetryRuntimeState::update_vertical_profile_context(TelemetrySample& sample, std::optional<double> agl,
                                                                   double vs, std::optional<double> phase_mono) {
  std::string_view proposal;
  if (agl && *agl <= 3000.0 && vs <= -250.0 && in(phase_.detected_phase, kPhaseApproachPhases)) {
    // Cruise reacts to a gentler sink than the other phases. At -400 fpm this proposes
    // descent_context in cruise, while in climb the current context is kept.
    proposal = "approach_context";
  } else if ((vs <= -300.0 && phase_.detected_phase == "cruise") || vs <= -500.0) {
    proposal = "descent_context";
  } else if (vs >= 500.0) {
    proposal = "climb_context";
  } else if (std::fabs(vs) <= 250.0) {
    proposal = "cruise_context";
  } else {
    // Rates between the bands, such as 350 fpm, propose the current context, which also discards
    // any pending candidate below.
    proposal = phase_.vertical_profile_context;
  }
  if (proposal == "approach_context") {
    phase_.vertical_profile_context = "approach_context";
    reset_vertical_context_candidate();
  } else if (proposal == phase_.vertical_profile_context) {
    reset_vertical_context_candidate();
  } else {
    // Without a clock reading on both sides there is no gap to judge, and the count alone carries
    // on.
    const std::optional<double> gap = phase_mono && vertical_context_candidate_last_mono_
                                          ? std::optional<double>(*phase_mono - *vertical_context_candidate_last_mono_)
                                          : std::nullopt;
    if (vertical_context_candidate_ == proposal &&
        (!gap || (*gap >= 0.0 && *gap <= VERTICAL_PROFILE_MAX_EVIDENCE_GAP_SEC))) {
      ++vertical_context_candidate_count_;
    } else {
      // A different proposal, a gap that is too long or a clock that went backwards restarts the
      // evidence at one sample.
      vertical_context_candidate_ = std::string(proposal);
      vertical_context_candidate_count_ = 1;
      vertical_context_candidate_started_mono_ = phase_mono;
    }
    // Refreshed on each pending sample, so the gap is measured between neighbours and not from the
    // start of the run.
    vertical_context_candidate_last_mono_ = phase_mono;
    // With a clock, two samples spread over the confirmation time are enough, however many arrive
    // in between. Without one, the sample count decides.
    const bool confirmed =
        !phase_mono ? vertical_context_candidate_count_ >= VERTICAL_PROFILE_CONFIRMATION_SAMPLES
                    : vertical_context_candidate_count_ >= 2 && vertical_context_candidate_started_mono_ &&
                          *phase_mono - *vertical_context_candidate_started_mono_ >= VERTICAL_PROFILE_CONFIRMATION_SEC;
    if (confirmed) {
      phase_.vertical_profile_context = std::string(proposal);
      reset_vertical_context_candidate();
    }
  }
  // Counts near-level samples only while cruise_context is still pending. It returns to 0 once
  // that context is confirmed, or when another proposal replaces it.
  vertical_level_streak_ = vertical_context_candidate_ == "cruise_context" ? vertical_context_candidate_count_ : 0;
  sample.vertical_profile_context = phase_.vertical_profile_context;
}

// The first matching rule wins, so the order of the tests is part of the logic. has_been_airborne_
// selects the landing rules above or the departure rules below.
SessionTelemetryRuntimeState::Target SessionTelemetryRuntimeState::infer_ground_target(
    const TelemetrySample& sample, double speed, const TelemetrySample* previous) {
  // Only an explicit true counts as the brake being set.
  const bool parking = sample.parking_brake_set == true;
  const bool stopped = speed <= 2.0;
  const bool taxi_speed = speed >= 5.0;
  const bool takeoff_config_speed = speed >= 18.0;
  const bool takeoff_roll_speed = speed >= 65.0;
  const bool rollout_speed = speed >= 35.0;
  const bool valid_post_landing_taxi_speed = taxi_speed && speed <= POST_LANDING_TAXI_ENTRY_MAX_SPEED_KTS;
  const std::string& phase = phase_.detected_phase;
  if (has_been_airborne_) {
    if (phase == "shutdown" && stopped && parking) return {"shutdown", "maintain_shutdown_after_landing"};
    if (phase == "parked" && is_shutdown_candidate(sample, speed, parking)) {
      return {"shutdown", "engines_shutdown_after_parking"};
    }
    // A recorded touchdown moves an air phase to touchdown at any ground speed, before the speed
    // rules get a say.
    if (touchdown_.touchdown_detected &&
        (phase == "flare" || phase == "descent" || phase == "approach" || phase == "climb")) {
      return {"touchdown", "touchdown_detected_on_ground"};
    }
    if (phase == "touchdown" && !taxi_speed) return {"touchdown", "maintain_touchdown_ground_window"};
    // From 5 kts upward the touchdown phase always targets rollout, so it passes through rollout
    // before taxi_in even at a taxi speed.
    if (phase == "touchdown") return {"rollout", "post_touchdown_rollout_speed"};
    if (rollout_speed && phase == "rollout") return {"rollout", "post_touchdown_rollout_speed"};
    if (rollout_speed && touchdown_.touchdown_detected) return {"touchdown", "touchdown_detected_on_ground"};
    if (rollout_speed) return {"rollout", "ground_high_speed_after_landing"};
    // Covers speeds below 35 kts but above the taxi entry limit, so a fast rollout is not reported
    // as taxiing.
    if ((phase == "touchdown" || phase == "rollout") && taxi_speed && !valid_post_landing_taxi_speed) {
      return {"rollout", "hold_rollout_until_valid_post_landing_taxi_window"};
    }
    if (valid_post_landing_taxi_speed) return {"taxi_in", "post_landing_taxi_speed"};
    if (stopped && parking) {
      if (is_shutdown_candidate(sample, speed, parking)) return {"shutdown", "engines_shutdown_after_parking"};
      return {"parked", "stopped_with_parking_brake_after_landing"};
    }
    // Between 2 and 5 kts the aircraft is neither stopped nor at taxi speed, and taxi_in is the
    // answer after a landing.
    if (!stopped) return {"taxi_in", "ground_after_landing"};
    return {"taxi_in", "stopped_without_parking_brake_after_landing"};
  }
  if (is_fueling_candidate(sample, speed)) return {"fueling", "ground_fuel_increase_detected"};
  // The three tests below run from strongest to weakest context: a roll with runway context, then
  // the takeoff setup, and last a roll without runway context.
  const bool late_departure = (phase == "takeoff_config" || phase == "taxi_out") && takeoff_config_speed;
  if (late_departure && is_runway_context_takeoff_roll_candidate(sample, speed, previous)) {
    return {"takeoff", "strong_takeoff_roll_with_runway_context"};
  }
  if (late_departure && is_takeoff_config_candidate(sample, speed, previous)) {
    return {"takeoff_config", "late_taxi_takeoff_setup_window"};
  }
  if (late_departure && is_missing_runway_context_takeoff_roll_candidate(sample, speed, previous)) {
    return {"takeoff", "strong_takeoff_roll_without_runway_context"};
  }
  // Reached from any departure phase, so a roll of 65 kts or more still becomes takeoff when the
  // setup phase was not seen.
  if (takeoff_roll_speed) return {"takeoff", "takeoff_roll_speed_reached"};
  if (taxi_speed && !parking) return {"taxi_out", "taxi_movement_with_brake_released"};
  // Once the aircraft has left preflight, a stop on the way to the runway counts as taxi_out
  // instead of going back to preflight.
  if (left_preflight_once_ && phase != "preflight" && stopped && parking) {
    return {"taxi_out", "preflight_regression_blocked_after_progression"};
  }
  if (left_preflight_once_ && phase != "preflight" && stopped) {
    return {"taxi_out", "preflight_regression_blocked_after_taxi_progression"};
  }
  if (stopped && parking) return {"preflight", "stationary_with_parking_brake_before_departure"};
  if (stopped) return {"preflight", "stationary_before_departure"};
  if (taxi_speed) return {"taxi_out", "ground_movement_before_departure"};
  // Left for the 2 to 5 kts range, for example 3 kts, where the current phase is simply kept.
  return {phase, "maintain_ground_phase"};
}

// Also ordered by first match. The context update comes first because many rules below compare a
// raw vertical speed with the confirmed context.
SessionTelemetryRuntimeState::Target SessionTelemetryRuntimeState::infer_air_target(TelemetrySample& sample,
                                                                                    std::optional<double> agl,
                                                                                    double speed, double vs,
                                                                                    std::optional<double> phase_mono) {
  update_vertical_profile_context(sample, agl, vs, phase_mono);
  const bool low_altitude_allowed = low_altitude_phase_use_allowed(sample);
  const std::string& phase = phase_.detected_phase;
  const std::string& context = phase_.vertical_profile_context;
  // After a recorded touchdown, only a qualified go-around leaves the landing phases; any other
  // airborne sample is read as a rebound and keeps the phase.
  if (touchdown_.touchdown_detected && in(phase, kLandingGroundPhases)) {
    if (should_classify_post_touchdown_go_around(sample, agl, post_touchdown_altitude_gain_ft(), speed)) {
      return {"climb", "go_around_positive_climb"};
    }
    return {phase, "post_touchdown_airborne_rebound_hysteresis"};
  }
  // Handles a climb away with no touchdown recorded, and from flare in either case.
  if ((phase == "flare" || in(phase, kLandingGroundPhases)) && vs >= 400.0) return {"climb", "go_around_positive_climb"};
  // Rules that use low height need both a known AGL and evidence that permits its use.
  const bool low = agl && low_altitude_allowed;
  if (low && *agl <= 80.0 && vs >= -1000.0 && vs <= 300.0 && in(phase, kPhaseApproachPhases)) {
    return {"flare", "very_low_agl_final_segment"};
  }
  // An unknown height counts as still low here. Without a climb of 300 fpm or departure evidence
  // the phase is kept, so a brief false airborne signal while taxiing does not start a takeoff.
  if (in(phase, kDepartureRulePhases) && (!agl || *agl <= 1200.0)) {
    if (vs >= 300.0) return {"climb", "airborne_positive_climb_after_takeoff"};
    if (has_initial_airborne_departure_evidence(speed, agl)) return {"takeoff", "initial_airborne_departure_segment"};
    return {phase, "weak_initial_airborne_signal_ignored"};
  }
  if (vs <= -700.0) {
    if (should_inhibit_early_post_takeoff_descent(sample, agl, vs)) {
      return {phase == "takeoff" ? "takeoff" : "climb", "early_post_takeoff_descent_inhibit"};
    }
    if (low && *agl <= 3000.0 && in(phase, kPhaseApproachPhases)) return {"approach", "low_agl_descent_profile"};
    // Holds the phase until the descent context is confirmed. At -800 fpm in cruise the first
    // samples keep cruise; once the context agrees, the descent reason commits on its first
    // sample, so the two waits do not add up.
    if ((phase == "cruise" || phase == "climb") && context != "descent_context") {
      return {phase, "await_stable_descent_context"};
    }
    return {"descent", "sustained_negative_vertical_speed"};
  }
  // One low reading is enough: up to 5000 ft AGL, or an altitude below 12000 ft. Below that gate
  // cruise can end at 300 fpm of sink instead of 700.
  const bool c12_gate = (agl && *agl <= 5000.0) || (sample.indicated_alt_ft && *sample.indicated_alt_ft < 12000.0) ||
                        (sample.alt_msl_ft && *sample.alt_msl_ft < 12000.0);
  if (phase == "cruise" && vs <= -300.0 && c12_gate && !is_cruise_window(sample, vs, agl)) {
    if (context != "descent_context") return {"cruise", "await_stable_descent_context"};
    return {"descent", "cruise_exit_sustained_negative_vertical_speed"};
  }
  // Keeps approach through level stretches and small climbs below 500 fpm, so a short levelling
  // off does not flip the phase.
  if (phase == "approach" && low && *agl <= 3000.0 && vs < 500.0) return {"approach", "maintain_approach_hysteresis"};
  if (low && *agl <= 3000.0 && vs <= -300.0 && in(phase, kPhaseApproachPhases)) {
    return {"approach", "approach_window_low_agl_and_descent"};
  }
  if (vs >= 500.0) {
    // The same wait as for descent: a brief gust upward does not end cruise or descent before the
    // climb context is confirmed.
    if ((phase == "cruise" || phase == "descent" || phase == "climb") && context != "climb_context") {
      return {phase, "await_stable_climb_context"};
    }
    return {"climb", "sustained_positive_vertical_speed"};
  }
  // While the descent context holds, up to four pending near-level samples still count as descent.
  if (context == "descent_context" && vertical_level_streak_ < 5 && (phase == "descent" || phase == "approach")) {
    return {"descent", "retain_descent_context_during_short_level_off"};
  }
  // Needs level flight at height in this sample and a confirmed cruise context, so one level
  // sample during a climb is not enough.
  if (is_cruise_window(sample, vs, agl) && context == "cruise_context") {
    return {"cruise", "near_level_vertical_speed_at_altitude"};
  }
  if (in(phase, kPhaseApproachPhases) && vs < 300.0) return {"descent", "maintain_descent_profile"};
  if (in(phase, AIRBORNE_PHASES)) return {phase, "maintain_airborne_phase"};
  // Only a phase outside AIRBORNE_PHASES gets this far.
  return {"climb", "airborne_default"};
}

// Counts consecutive samples that ask for the same new phase and commits once the requirement is
// met. Returns true only when the phase changed.
bool SessionTelemetryRuntimeState::apply_phase_candidate(std::string_view target, std::string_view reason,
                                                         const TelemetrySample& sample,
                                                         const TelemetrySample* previous,
                                                         std::optional<double> phase_mono) {
  std::string safe_target = text::to_lower(text::strip(target));
  const std::optional<std::size_t> index = phase_index(safe_target);
  // An unknown target turns into the current phase and returns just below, so the index always
  // holds a value when the debounce table is read.
  if (!index) safe_target = phase_.detected_phase;
  // Narrower than reset_candidate: the pending vertical context must survive, since a sample that
  // confirms the current phase clears this candidate too.
  auto clear = [this] {
    candidate_phase_.reset();
    candidate_reason_.clear();
    candidate_count_ = 0;
    candidate_started_mono_.reset();
  };
  // One sample that asks for the current phase, or for a forbidden one, breaks the run and the
  // count starts over.
  if (safe_target == phase_.detected_phase || !transition_allowed(safe_target)) {
    clear();
    return false;
  }
  if (candidate_phase_ == safe_target) {
    ++candidate_count_;
  } else {
    candidate_phase_ = safe_target;
    // The reason of the first sample is kept for the record, while the shortcuts below look at the
    // reason of the current sample.
    candidate_reason_ = std::string(reason);
    candidate_count_ = 1;
    candidate_started_mono_ = phase_mono;
  }
  std::int64_t required = DEBOUNCE_SAMPLES[*index];
  if (const auto context = stable_macro_context(reason); context && phase_.vertical_profile_context == *context)
    required = 1;
  // Evidence that is allowed and confirmed by at least two samples shortens the wait to two.
  // Taking the minimum means it can never lengthen a shorter requirement.
  if ((safe_target == "descent" || safe_target == "approach") && sample.low_altitude_evidence &&
      sample.low_altitude_evidence->is_object()) {
    const Json& evidence = *sample.low_altitude_evidence;
    const auto allowed = evidence.find("phase_use_allowed");
    const auto confirmations = evidence.find("confirmation_samples");
    const std::int64_t count = confirmations != evidence.end() && confirmations->is_number()
                                   ? static_cast<std::int64_t>(confirmations->get<double>())
                                   : 0;
    if (allowed != evidence.end() && allowed->is_boolean() && allowed->get<bool>() && count >= 2) {
      required = std::min<std::int64_t>(required, 2);
    }
  }
  if (safe_target == "takeoff" && (phase_.detected_phase == "takeoff_config" || phase_.detected_phase == "taxi_out")) {
    const double current_speed = speed_kts(sample);
    if (reason == "takeoff_roll_speed_reached") {
      required = 1;
    } else if (reason == "strong_takeoff_roll_without_runway_context") {
      // The epsilon lets a speed a hair under the threshold pass as having reached it.
      const bool immediate = current_speed >= MISSING_RUNWAY_STRONG_ROLL_IMMEDIATE_HANDOFF_MIN_SPEED_KTS -
                                                  MISSING_RUNWAY_STRONG_ROLL_SPEED_EPSILON_KTS;
      bool early = false;
      if (previous) {
        const auto motion = takeoff_motion_evidence(sample, previous);
        // A slower roll may still commit at once, but it needs the current speed, the previous
        // speed and the acceleration all above their minimums.
        early = current_speed >= MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_SPEED_KTS &&
                speed_kts(*previous) >= MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_PREV_SPEED_KTS && motion &&
                motion->acceleration_kts_per_sec >= MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_ACCEL_KTS_PER_SEC;
      }
      if (immediate || early) required = 1;
    } else if (reason == "strong_takeoff_roll_with_runway_context" && previous) {
      const auto motion = takeoff_motion_evidence(sample, previous);
      // The same three-part test with its own limits. Without a previous sample the normal
      // debounce applies.
      if (current_speed >= RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_SPEED_KTS &&
          speed_kts(*previous) >= RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_PREV_SPEED_KTS && motion &&
          motion->acceleration_kts_per_sec >= RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_ACCEL_KTS_PER_SEC) {
        required = 1;
      }
    }
  }
  bool commit = false;
  // Without a clock, or when one sample is enough, the count decides alone.
  if (!phase_mono || required <= 1) {
    commit = candidate_count_ >= std::max<std::int64_t>(1, required);
  } else {
    // Turns the sample requirement into time, so that the poll rate does not change the wait. A
    // requirement of 3 means two nominal intervals since the first sample, with at least two
    // samples seen.
    const double required_elapsed =
        static_cast<double>(std::max<std::int64_t>(0, required - 1)) * PHASE_NOMINAL_POLL_INTERVAL_SEC;
    commit = candidate_count_ >= 2 && candidate_started_mono_ &&
             *phase_mono - *candidate_started_mono_ >= required_elapsed;
  }
  if (!commit) return false;
  // A copy is needed because detected_phase is overwritten two lines down.
  const std::string old_phase = phase_.detected_phase;
  phase_.previous_phase = old_phase;
  phase_.detected_phase = safe_target;
  // A timestamp that is not finite is stored as none, which keeps it out of the elapsed-time check
  // of the early descent inhibit.
  phase_.last_phase_change_sample_ts = std::isfinite(sample.ts) ? std::optional<double>(sample.ts) : std::nullopt;
  phase_.last_phase_change_utc = iso_time::iso_z_seconds(now_wall());
  // Has to be read before clear() empties the candidate reason.
  phase_.last_phase_change_reason = !candidate_reason_.empty() ? candidate_reason_
                                    : !reason.empty()          ? std::string(reason)
                                                               : std::string("phase_transition");
  clear();
  // These flags are only ever set here; reset_phase_machine is where they are worked out afresh.
  if (in(phase_.detected_phase, AIRBORNE_PHASES)) has_been_airborne_ = true;
  if (in(phase_.detected_phase, DEPARTURE_GROUND_PHASES)) left_preflight_once_ = true;
  return old_phase != phase_.detected_phase;
}

// Marks the sample only and leaves the phase alone. Both fields are written first, so a value left
// in the sample from before cannot survive an early return.
void SessionTelemetryRuntimeState::annotate_landing_rollout_taxi_speed_suppression(TelemetrySample& sample) const {
  sample.landing_rollout_taxi_speed_suppressed = false;
  sample.landing_rollout_taxi_speed_reason.reset();
  if (phase_.detected_phase != "taxi_in" || !has_been_airborne_ || !touchdown_.touchdown_detected ||
      !touchdown_.touchdown_ts || !std::isfinite(sample.ts)) {
    return;
  }
  const double age = sample.ts - *touchdown_.touchdown_ts;
  // Both ends of the window count as inside, while a sample dated before the touchdown is left
  // unmarked.
  if (age < 0.0 || age > POST_TOUCHDOWN_TAXI_SPEED_SUPPRESS_WINDOW_SEC) return;
  sample.landing_rollout_taxi_speed_suppressed = true;
  sample.landing_rollout_taxi_speed_reason = "taxi_speed_suppressed_landing_rollout_or_vacating";
}

// Runs one sample through the whole machine. The airborne flag is settled before the inference
// because it selects the ground rules.
bool SessionTelemetryRuntimeState::update_phase(TelemetrySample& sample, const TelemetrySample* previous,
                                                const AirGroundEvidence* evidence, std::optional<double> phase_mono) {
  const double speed = phase_speed_kts(sample, previous);
  const std::optional<double> agl = agl_ft(sample);
  const double vs = phase_vertical_speed_fpm(sample, previous);
  std::optional<bool> from_evidence;
  // Evidence that does not allow a transition, or whose state is not listed below, leaves the
  // decision to phase_ground_state.
  if (evidence && evidence->transition_allowed) {
    switch (evidence->state) {
      case AirGroundState::ground:
      case AirGroundState::ground_after_airborne:
      // Possible contact already counts as ground, so the landing rules can act on the first
      // sample of a touchdown.
      case AirGroundState::contact_candidate:
        from_evidence = true;
        break;
      case AirGroundState::airborne:
        from_evidence = false;
        break;
      default:
        break;
    }
  }
  const bool on_ground = from_evidence ? *from_evidence : phase_ground_state(sample, speed, agl, vs);
  // A known height of 40 ft or less does not set the flag here, so a small hop or a noisy reading
  // near the ground is not taken as a flight.
  if (!on_ground && (!agl || *agl > 40.0)) {
    if (in(phase_.detected_phase, kDepartureRulePhases)) {
      if (vs >= 300.0 || has_initial_airborne_departure_evidence(speed, agl)) has_been_airborne_ = true;
    } else {
      has_been_airborne_ = true;
    }
  }
  // These three run for ground and air samples alike, and before any commit, so they see the phase
  // that the previous sample left behind.
  observe_fueling_signal(sample, previous, on_ground, speed);
  annotate_takeoff_intent(sample, speed, on_ground, previous);
  annotate_takeoff_roll_candidate(sample, speed, on_ground, previous);
  const Target target = on_ground ? infer_ground_target(sample, speed, previous)
                                  : infer_air_target(sample, agl, speed, vs, phase_mono);
  const bool changed = apply_phase_candidate(target.target, target.reason, sample, previous, phase_mono);
  // Placed after the commit so that it judges the phase this sample ended in, including a taxi_in
  // entered just now.
  annotate_landing_rollout_taxi_speed_suppression(sample);
  // The flare rule returns the same reason without this test, so the classification is repeated
  // before the landing is archived. It does not wait for the climb to be committed.
  if (target.reason == "go_around_positive_climb" && touchdown_.touchdown_detected &&
      should_classify_post_touchdown_go_around(sample, agl, post_touchdown_altitude_gain_ft(), speed)) {
    archive_post_touchdown_go_around(sample, "post_touchdown_go_around");
  }
  return changed;
}

}  // namespace flyvane_v2::core
