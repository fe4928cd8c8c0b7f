// The tracker's per-sample path: sample intake, the continuity ladder, the logical clock,
// recovery, payload freeze, the transport check and the one decision assembly step.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity_detail.hpp"

namespace flyvane_v2::core {
namespace integrity_detail {
namespace {

using Tracker = TelemetryIntegrityTracker;

// At or below this wall delta no observed rate is worked out, which keeps a zero or tiny interval
// out of the divisor.
constexpr double kObservedRateMinWallSec = 1e-06;
constexpr double kAccelerationThreshold = 1.15;
// Serves both as the smallest tolerance and as the fraction of the reported rate allowed. At rate
// 1 or below the tolerance is 0.35; at rate 4 it is 4 * 0.35 = 1.4.
constexpr double kRateToleranceFloor = 0.35;
// Observed rates from 0.75 to 1.25 count as a source clock that ticks in real time.
constexpr double kRealTimeBand = 0.25;
// Limits the wall-based estimate in the mismatch case of logical_delta to eight logical seconds
// for each wall second. It does not limit the source delta.
constexpr double kAccelerationCap = 8.0;
constexpr double kShortestRecoveryStepSec = 0.25;
// Legs shorter than this are left out of the distance totals. The ground value is twice the air
// value, so position noise of a parked or taxiing aircraft does not add up.
constexpr double kGroundMinMoveNm = 0.001;
constexpr double kAirMinMoveNm = 0.0005;
constexpr double kFreezeMovingKts = 10.0;
constexpr double kFreezeStaticSourceSec = 0.000001;

// The cast matters where char is signed: a byte of 0x80 or more would compare as negative and pass
// as ASCII without it.
bool all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A number held as text (the sample's receive time is ISO text in practice, which reads as none).
std::optional<double> finite_text(const std::optional<std::string>& value) {
  // Text with any non-ASCII byte counts as no number and never reaches the parser.
  if (!value || !all_ascii(*value)) return std::nullopt;
  return finite(pyfloat::parse_float_text(*value));
}

// Both ends must look ground-like for the larger limit, so a leg that spans takeoff or landing is
// measured against the smaller air limit.
double min_move_nm(const Observation& previous, const Observation& current) {
  return ground_like(previous) && ground_like(current) ? kGroundMinMoveNm : kAirMinMoveNm;
}

// The two fields must change together: decide measures deltas from previous, and check_transport
// measures its gap from last_accepted_monotonic. Samples that are held or dropped leave the anchor
// alone, so the next deltas reach back to the last anchored sample.
void move_anchor(IntegrityState& state, const ObservationPtr& observation) {
  state.previous = observation;
  state.last_accepted_monotonic = observation->receive_monotonic_timestamp;
}

// Keeps the total and the per-reason counter in step, so go through here when refusing a leg.
void count_rejected_leg(IntegrityState& state, std::string_view reason) {
  ++state.rejected_distance_leg_count;
  state.distance_rejection_counters.add(reason);
}

// The deltas every decision of one sample carries.
struct Prepared {
  // Empty without a previous sample or when either source timestamp is missing. It may be
  // negative, because the rewind checks need the sign.
  std::optional<double> source_delta;
  // Empty only when there is no previous sample; otherwise clamped to zero or more.
  std::optional<double> wall_delta;
  std::optional<double> observed_rate;
  ValidatedRate rate;
};

// Advances the logical clock, judges the leg, moves the anchor and only then builds the decision.
// That order matters, because make_decision reads the logical timestamp from the state and the leg
// needs the old anchor.
TelemetryIntegrityDecision accept_continuous(IntegrityState& state, const ObservationPtr& observation,
                                             const ObservationPtr& previous, const Prepared& prepared,
                                             double logical_delta, ClockState clock_state, std::string_view reason,
                                             std::string_view confidence, std::optional<double> distance_nm,
                                             std::optional<double> implied_speed, std::string_view event) {
  const Observation& current = *observation;
  // The clamp keeps the logical clock from running backwards when a caller passes a negative
  // delta.
  state.logical_timestamp = state.logical_or_zero() + std::max(0.0, logical_delta);
  // Callers that have no metrics yet, such as the small-rewind path, pass no distance. The implied
  // speed is then replaced too, so both come from the same logical delta.
  if (!distance_nm) {
    const PositionMetrics metrics = position_metrics(previous.get(), current, logical_delta);
    distance_nm = metrics.distance_nm;
    implied_speed = metrics.implied_speed_kts;
  }
  // A skip reason applies to one accepted sample. Moving from an optional leaves it engaged with a
  // moved-from string, so the reset below is what really clears it.
  std::optional<std::string> skipped = std::move(state.skip_next_distance_leg_reason);
  state.skip_next_distance_leg_reason.reset();
  std::optional<double> decision_distance = distance_nm;
  if (previous) {
    // The leg after a gap is counted as rejected and its distance is removed from the decision,
    // but the implied speed stays for diagnosis.
    if (skipped && !skipped->empty()) {
      count_rejected_leg(state, *skipped);
      decision_distance.reset();
    } else if (!distance_nm) {
      count_rejected_leg(state, "invalid_or_missing_position");
    } else {
      const bool both_ground_like = ground_like(*previous) && ground_like(current);
      const double minimum = both_ground_like ? kGroundMinMoveNm : kAirMinMoveNm;
      // The anchor still moves after a leg this short, so small steps are not saved up: ten
      // airborne legs of 0.0004 nm add nothing to the totals. The decision still reports the
      // measured distance.
      if (*distance_nm < minimum) {
        count_rejected_leg(state, both_ground_like ? "ground_jitter" : "insufficient_movement");
      } else {
        const double accepted = std::max(0.0, *distance_nm);
        // The segment total starts again at zero on a rebase, while the cumulative total carries
        // on across segments.
        state.segment_distance_nm += accepted;
        state.cumulative_distance_nm += accepted;
        ++state.accepted_distance_leg_count;
        state.last_accepted_leg_distance_nm = accepted;
      }
    }
  }
  // The previous parameter refers to the caller's own copy of the pointer, so it still names the
  // older sample after this call and previous_safe below stays correct.
  move_anchor(state, observation);
  return make_decision(state, current,
                       {.action = ContinuityAction::continue_,
                        .clock_state = clock_state,
                        .stream_state = StreamState::healthy,
                        .reason = reason,
                        .confidence = confidence,
                        .source_delta = prepared.source_delta,
                        .wall_delta = prepared.wall_delta,
                        .logical_delta = logical_delta,
                        .observed_rate = prepared.observed_rate,
                        .reported_rate = current.reported_sim_rate,
                        .lifecycle = true,
                        .backend = true,
                        .track = true,
                        .previous_safe = previous != nullptr,
                        .distance_nm = decision_distance,
                        .implied_speed = implied_speed,
                        .event = event});
}

// Builds the answer for replay and loading: the sample goes to the backend stream, but the anchor
// and the logical clock are left as they were.
TelemetryIntegrityDecision hold_mode(IntegrityState& state, const Observation& observation, const Prepared& prepared,
                                     ClockState clock_state, std::string_view reason, std::string_view event) {
  return make_decision(state, observation,
                       {.action = ContinuityAction::hold,
                        .clock_state = clock_state,
                        .stream_state = StreamState::healthy,
                        .reason = reason,
                        .confidence = "high",
                        .source_delta = prepared.source_delta,
                        .wall_delta = prepared.wall_delta,
                        .observed_rate = prepared.observed_rate,
                        .reported_rate = observation.reported_sim_rate,
                        .backend = true,
                        .event = event});
}

}  // namespace

// ---- the logical clock ----

ClockStep logical_delta(const std::optional<double>& source_delta, const std::optional<double>& wall_delta,
                        const std::optional<double>& observed_rate, double reported_rate, bool rate_valid) {
  // The limit is exclusive: a reported rate of exactly 1.15 is still labelled running.
  const ClockState label = reported_rate > kAccelerationThreshold ? ClockState::accelerated : ClockState::running;
  const std::string_view rate_confidence = rate_valid ? "medium" : "low";
  // A missing wall delta counts as zero, so a first sample without any deltas yields a logical
  // step of 0.
  const double wall = std::max(0.0, wall_delta.value_or(0.0));
  // A negative source delta is treated as absent, which sends the step to the wall-clock estimate
  // at the end.
  const std::optional<double> source =
      source_delta && *source_delta >= 0.0 ? source_delta : std::optional<double>();
  if (source && observed_rate) {
    const double tolerance = std::max(kRateToleranceFloor, reported_rate * kRateToleranceFloor);
    // The source clock already runs at the simulated rate, so it is used unscaled. With a reported
    // rate of 4, a source delta of 3.2 s over 1 s of wall time is 0.8 off, within the 1.4
    // tolerance, and the step is 3.2 s.
    if (std::fabs(*observed_rate - reported_rate) <= tolerance) {
      return {*source, label, "high", "source_clock_matches_reported_rate"};
    }
    // Here the source ticks in real time although acceleration is reported, so the rate has to be
    // applied once, to the wall delta. With rate 4 and 1 s on both clocks, the difference of 3
    // exceeds 1.4, the observed rate is within the band, and the step is 4 s.
    if (std::fabs(*observed_rate - 1.0) <= kRealTimeBand && reported_rate > kAccelerationThreshold) {
      return {wall * reported_rate, ClockState::accelerated, "medium", "wall_based_source_clock_scaled_once"};
    }
    // Neither clock explains the reported rate, so the larger of the source delta and the capped
    // wall estimate wins. With rate 4 and 1 s of wall time, a source delta of 0.5 s gives 4 s,
    // while a source delta of 6 s gives 6 s.
    const double bounded = std::max(*source, std::min(wall * reported_rate, wall * kAccelerationCap));
    return {bounded, label, "low", "observed_reported_rate_mismatch"};
  }
  // Reached when no observed rate exists, for example because the wall delta is too short to
  // divide by. The state is running here whatever the reported rate is.
  if (source) return {*source, ClockState::running, rate_confidence, "source_clock_used"};
  return {wall * reported_rate, label, rate_confidence, "wall_clock_scaled_once"};
}

// ---- decision assembly and events ----

TelemetryIntegrityDecision make_decision(IntegrityState& state, const Observation& observation,
                                         const DecisionArguments& arguments) {
  // The event is recorded before the decision is filled in, so event_sequence below already
  // includes it. An empty event name records nothing.
  if (!arguments.event.empty()) {
    record_material_event(state, observation, arguments.event, arguments.reason, arguments.clock_state,
                          arguments.stream_state, arguments.action);
  }
  TelemetryIntegrityDecision out;
  out.accepted_for_lifecycle = arguments.lifecycle;
  out.accepted_for_backend_stream = arguments.backend;
  out.accepted_for_track = arguments.track;
  out.continuity_action = arguments.action;
  out.clock_state = std::string(base::enum_name(arguments.clock_state));
  out.stream_state = arguments.stream_state;
  out.reason = std::string(arguments.reason);
  out.confidence = std::string(arguments.confidence);
  out.source_delta_sec = arguments.source_delta;
  out.wall_delta_sec = arguments.wall_delta;
  out.logical_delta_sec = std::max(0.0, arguments.logical_delta);
  // Taken from the state and not from the arguments, so a caller that wants to advance the clock
  // must do so before calling.
  out.logical_timestamp = state.logical_or_zero();
  out.observed_sim_rate = arguments.observed_rate;
  out.reported_sim_rate = arguments.reported_rate;
  out.position_distance_nm = arguments.distance_nm;
  out.implied_speed_kts = arguments.implied_speed;
  out.track_segment_id = state.track_segment_id;
  out.track_rebase = arguments.track_rebase;
  // One lifecycle flag drives the hold and the phase, touchdown and timer permissions, so these
  // cannot disagree within a decision.
  out.lifecycle_hold = !arguments.lifecycle;
  out.phase_update_allowed = arguments.lifecycle;
  out.touchdown_update_allowed = arguments.lifecycle;
  out.timer_update_allowed = arguments.lifecycle;
  out.previous_sample_safe_for_transition = arguments.previous_safe;
  // A negative count from a caller is reported as zero.
  out.recovery_required_samples = std::max<std::int64_t>(0, arguments.recovery_required_samples);
  out.event_sequence = state.event_sequence;
  return out;
}

void record_material_event(IntegrityState& state, const Observation& observation, std::string_view event,
                           std::string_view reason, ClockState clock_state, StreamState stream_state,
                           ContinuityAction action) {
  // Only the newest entry is compared, so a run of identical events is stored once, while A, B, A
  // is stored as three. The continuity action is not part of the comparison. A new track segment
  // makes an otherwise equal event count as new.
  if (!state.recent_events.empty()) {
    const TelemetryDiscontinuityEvent& last = state.recent_events.back();
    if (last.event == event && last.reason == reason && last.clock_state == clock_state &&
        last.stream_state == stream_state && last.track_segment_id == state.track_segment_id) {
      return;
    }
  }
  // The sequence keeps counting after old entries are pushed out, so the numbers left in the list
  // need not start at 1.
  ++state.event_sequence;
  // Making room before the push keeps the list from growing past MAX_RECENT_EVENTS, with the
  // oldest entry going first.
  if (state.recent_events.size() >= Tracker::MAX_RECENT_EVENTS) state.recent_events.pop_front();
  state.recent_events.push_back(TelemetryDiscontinuityEvent{
      .event_sequence = state.event_sequence,
      .event = std::string(event),
      .reason = std::string(reason),
      .clock_state = clock_state,
      .stream_state = stream_state,
      .continuity_action = action,
      .receive_wall_utc = utc_text(observation.receive_wall_timestamp),
      .source_timestamp = observation.raw_source_timestamp,
      .logical_timestamp = state.logical_timestamp,
      .track_segment_id = state.track_segment_id,
  });
}

// ---- payload freeze ----

FreezeState payload_freeze_state(IntegrityState& state, const Observation* previous, const Observation& current,
                                 const std::optional<double>& source_delta) {
  // Counts samples in a row whose dynamic values repeat while packets still arrive and the source
  // clock stands still. It updates the counter and the stored fingerprint on each call, so call it
  // no more than once per sample.
  const DynamicFingerprint fingerprint = dynamic_fingerprint(current);
  // Must be read before the update below, since leaving the confirmed state is what produces the
  // recovered result.
  const bool was_confirmed = state.freeze_confirmed;
  bool moving_or_airborne = false;
  bool packet_advanced = false;
  if (previous != nullptr) {
    // A parked aircraft can rightly send the same values again and again, so repeats count only in
    // the air or at 10 kt or more on the ground. Missing speeds count as zero.
    moving_or_airborne = !ground_like(*previous) ||
                         std::max(previous->gs_kts.value_or(0.0), previous->ias_kts.value_or(0.0)) >= kFreezeMovingKts;
    // Both sequence numbers are required. A growing number shows that a new packet arrived and
    // that the same one is not being looked at twice.
    packet_advanced = previous->listener_packet_sequence && current.listener_packet_sequence &&
                      *current.listener_packet_sequence > *previous->listener_packet_sequence;
  }
  const bool repeated = state.last_dynamic_fingerprint && *state.last_dynamic_fingerprint == fingerprint;
  // A missing source delta is not taken as static, so a source without timestamps cannot confirm a
  // freeze.
  const bool source_static = source_delta && std::fabs(*source_delta) <= kFreezeStaticSourceSec;
  // All the conditions must hold on each sample of the run. Only an explicit pause excludes a
  // sample; an unknown pause state does not.
  if (moving_or_airborne && packet_advanced && repeated && source_static && current.explicit_pause_state != true) {
    ++state.freeze_repeat_count;
    if (state.freeze_repeat_count >= Tracker::FREEZE_CONFIRM_SAMPLES) state.freeze_confirmed = true;
  } else {
    // One sample that fails the test ends both the count and a confirmed freeze, so a new freeze
    // needs the full run again.
    state.freeze_repeat_count = 0;
    state.freeze_confirmed = false;
  }
  state.last_dynamic_fingerprint = fingerprint;
  if (state.freeze_confirmed) return FreezeState::confirmed;
  // Returned for a single sample: the confirmed flag was cleared above, so the next call sees
  // was_confirmed as false.
  if (was_confirmed) return FreezeState::recovered;
  return state.freeze_repeat_count > 0 ? FreezeState::candidate : FreezeState::none;
}

// ---- recovery ----

void begin_recovery(IntegrityState& state, const ObservationPtr& observation, std::string_view reason) {
  // Repeating the same reason restarts the streak but is not counted again, so a slew that lasts
  // many samples adds one to the counter.
  if (!state.recovery_reason || *state.recovery_reason != reason) state.discontinuity_counters.add(reason);
  state.recovery_reason = std::string(reason);
  // The sample after the jump becomes the reference, so stability is judged at the new place and
  // not against the old one.
  state.recovery_anchor = observation;
  state.recovery_streak = 0;
}

TelemetryIntegrityDecision recovery_decision(IntegrityState& state, const ObservationPtr& observation,
                                             const std::optional<double>& source_delta,
                                             const std::optional<double>& wall_delta,
                                             const std::optional<double>& observed_rate,
                                             const std::optional<double>& reported_rate) {
  // Compares the sample with the recovery anchor and counts stable ones in a row. Until the streak
  // reaches RECOVERY_REQUIRED_SAMPLES it reports warming; then it opens a new track segment at
  // this sample.
  const Observation& current = *observation;
  const ObservationPtr anchor = state.recovery_anchor;
  const double rate = validated_sim_rate(reported_rate).rate;
  double recovery_wall = wall_delta.value_or(0.0);
  // Dividing by the rate turns simulated seconds into real ones: a source delta of 8 s at rate 4
  // gives 2 s. Without a positive source delta the wall delta is used.
  if (source_delta && *source_delta > 0.0) recovery_wall = *source_delta / rate;
  const bool stable =
      anchor && position_continuous(*anchor, current, std::max(kShortestRecoveryStepSec, recovery_wall), rate);
  // One unstable sample sets the streak back to zero. The anchor moves to the current sample
  // either way, so the next comparison starts from the newest position.
  state.recovery_streak = stable ? state.recovery_streak + 1 : 0;
  state.recovery_anchor = observation;
  const std::int64_t remaining = std::max<std::int64_t>(0, Tracker::RECOVERY_REQUIRED_SAMPLES - state.recovery_streak);
  DecisionArguments arguments{.source_delta = source_delta,
                              .wall_delta = wall_delta,
                              .observed_rate = observed_rate,
                              .reported_rate = reported_rate};
  if (state.recovery_streak < Tracker::RECOVERY_REQUIRED_SAMPLES) {
    state.rejection_counters.add("recovery_warming");
    arguments.action = ContinuityAction::recovering;
    arguments.clock_state = ClockState::recovery_warming;
    arguments.stream_state = StreamState::recovering;
    arguments.reason = "recovery_warming";
    arguments.confidence = "medium";
    arguments.recovery_required_samples = remaining;
    // The event is raised on the first stable sample only; later warming samples and unstable ones
    // leave the event list alone.
    arguments.event = state.recovery_streak == 1 ? "recovery_warming" : "";
    return make_decision(state, current, arguments);
  }
  // A local copy is needed because recovery_reason is cleared below while the decision still uses
  // the text.
  const std::string reason = state.recovery_reason.value_or("");
  // The new segment number is set before make_decision, so both the decision and the rebase event
  // carry it.
  ++state.track_segment_id;
  state.segment_distance_nm = 0.0;
  // Normal deltas and distances start from this sample again, so the jump itself is never measured
  // as a leg.
  move_anchor(state, observation);
  state.recovery_counters.add(reason);
  state.recovery_reason.reset();
  state.recovery_anchor.reset();
  state.recovery_streak = 0;
  arguments.action = ContinuityAction::rebase;
  arguments.clock_state = ClockState::recovered;
  arguments.stream_state = StreamState::healthy;
  arguments.reason = reason;
  arguments.confidence = "high";
  arguments.backend = true;
  arguments.track = true;
  arguments.track_rebase = true;
  arguments.event = "track_rebased";
  return make_decision(state, current, arguments);
}

// ---- the continuity ladder ----

TelemetryIntegrityDecision decide(IntegrityState& state, const ObservationPtr& observation,
                                  const std::optional<std::string_view>& coordinate_reason) {
  // Works down a ladder in which the first rung that applies returns the decision, so the order of
  // the checks is part of the behaviour. Most rungs leave the anchor where it was; those that move
  // it do so explicitly.
  const Observation& current = *observation;
  // Cleared for each sample, so the test after the candidate check reflects this sample and not an
  // earlier one.
  state.candidate_recovered_current = false;
  // Holding a copy of the shared pointer keeps the old sample available after move_anchor has
  // replaced the one in the state.
  ObservationPtr previous = state.previous;
  // The logical clock is seeded once, from the source timestamp or, if that is missing or zero,
  // from the wall time. This happens before the first rung, so even a sample dropped for its
  // coordinates can seed it.
  if (!state.logical_timestamp) {
    state.logical_timestamp = current.raw_source_timestamp && *current.raw_source_timestamp != 0.0
                                  ? *current.raw_source_timestamp
                                  : current.receive_wall_timestamp;
  }
  Prepared prepared;
  if (previous) {
    prepared.wall_delta = std::max(0.0, current.receive_monotonic_timestamp - previous->receive_monotonic_timestamp);
    if (current.raw_source_timestamp && previous->raw_source_timestamp) {
      prepared.source_delta = *current.raw_source_timestamp - *previous->raw_source_timestamp;
    }
  }
  prepared.rate = validated_sim_rate(current.reported_sim_rate);
  // Needs both deltas and a wall delta above the minimum, for example 2 s of source time over 0.5
  // s of wall time gives an observed rate of 4.
  if (prepared.source_delta && prepared.wall_delta && *prepared.wall_delta > kObservedRateMinWallSec) {
    prepared.observed_rate = *prepared.source_delta / *prepared.wall_delta;
  }
  const double reported_rate = prepared.rate.rate;

  // One row of the outcome table: logical delta 0.0, the sample's own reported rate.
  const auto row = [&](ContinuityAction action, ClockState clock_state, StreamState stream_state,
                       std::string_view reason, std::string_view confidence, bool backend, bool track,
                       std::string_view event, std::optional<double> distance_nm = std::nullopt,
                       std::optional<double> implied_speed = std::nullopt) {
    return make_decision(state, current,
                         {.action = action,
                          .clock_state = clock_state,
                          .stream_state = stream_state,
                          .reason = reason,
                          .confidence = confidence,
                          .source_delta = prepared.source_delta,
                          .wall_delta = prepared.wall_delta,
                          .observed_rate = prepared.observed_rate,
                          .reported_rate = current.reported_sim_rate,
                          .backend = backend,
                          .track = track,
                          .distance_nm = distance_nm,
                          .implied_speed = implied_speed,
                          .event = event});
  };
  // The rungs that call this all return before evaluate_teleport_candidate would see the sample,
  // so they hand over their own reason here.
  const auto reject = [&](std::string_view reason) { reject_teleport_candidate(state, reason, &current); };

  // Comes first so that a sample without a usable position cannot change the replay, loading,
  // pause or recovery state.
  if (coordinate_reason && !coordinate_reason->empty()) {
    reject(*coordinate_reason);
    state.rejection_counters.add(*coordinate_reason);
    return row(ContinuityAction::drop, ClockState::unknown, StreamState::degraded, *coordinate_reason, "high", false,
               false, "");
  }

  const std::string health = current.stream_health ? text::to_lower(*current.stream_health) : std::string();
  // Health text is compared in lower case, so "STALE" matches and gives the reason
  // "transport_stale".
  if (health == "stale" || health == "dead") {
    const std::string reason = "transport_" + health;
    reject(reason);
    // Grows with each stale or dead sample, whereas the event list merges repeats of the same
    // change.
    state.discontinuity_counters.add(reason);
    return row(ContinuityAction::hold, ClockState::transport_stale,
               health == "dead" ? StreamState::dead : StreamState::stale, reason, "high", false, false,
               "stream_state_changed");
  }

  // An unset replay state does not equal true, so unknown is treated as not replaying. The other
  // mode checks below work the same way.
  if (current.replay_state == true) {
    reject("replay_transition");
    state.replay_active = true;
    return hold_mode(state, current, prepared, ClockState::unknown, "replay_active", "replay_entered");
  }
  // The first sample after replay only arms the warmup and goes on down the ladder, so it can
  // still be stopped by a later rung.
  if (state.replay_active) {
    state.replay_active = false;
    state.resume_warmup_remaining = Tracker::RESUME_REQUIRED_SAMPLES;
    record_material_event(state, current, "replay_exited", "replay_released", ClockState::recovery_warming,
                          StreamState::recovering);
  }

  // Loading is ignored when the locked session identity is explicitly confirmed; an unset identity
  // state does not lift the hold.
  if (current.aircraft_loading_state == true && current.locked_session_identity_continuity != true) {
    reject("aircraft_loading");
    state.loading_active = true;
    return hold_mode(state, current, prepared, ClockState::loading, "aircraft_loading", "loading_entered");
  }
  // The aircraft may stand somewhere else after loading, so a full recovery starts here and not
  // just the resume warmup. This sample becomes the recovery anchor and does not count towards the
  // streak.
  if (state.loading_active) {
    state.loading_active = false;
    begin_recovery(state, observation, "aircraft_loading_relocation");
    return row(ContinuityAction::recovering, ClockState::recovery_warming, StreamState::recovering,
               "aircraft_loading_relocation", "high", true, false, "loading_exited");
  }

  // Sits above the recovery rung, so each slewing sample restarts the streak and recovery cannot
  // finish until slewing ends.
  if (current.explicit_slew_state == true) {
    reject("slew_reposition");
    begin_recovery(state, observation, "slew_reposition");
    return row(ContinuityAction::recovering, ClockState::slew_reposition, StreamState::recovering, "slew_reposition",
               "high", true, false, "teleport_detected");
  }

  if (current.explicit_pause_state == true) {
    reject("simulator_paused");
    // Read before the flag is set, so the event fires on the first paused sample and not on the
    // following ones.
    const bool entering = !state.pause_active;
    state.pause_active = true;
    return row(ContinuityAction::hold, ClockState::paused_explicit, StreamState::healthy, "simulator_paused", "high",
               true, false, entering ? "pause_entered" : "");
  }
  // The anchor did not move during the pause, so the first deltas after it span the whole pause.
  // The warmup armed here lets the anchor catch up without adding that time to the logical clock.
  if (state.pause_active) {
    state.pause_active = false;
    state.resume_warmup_remaining = Tracker::RESUME_REQUIRED_SAMPLES;
    record_material_event(state, current, "pause_exited", "pause_released", ClockState::recovery_warming,
                          StreamState::recovering);
  }

  // Must come before the identity, reload and source checks. These compare with the last accepted
  // sample, which stays fixed during recovery, so they could fire on each new sample and restart
  // recovery without end.
  if (state.recovery_reason && !state.recovery_reason->empty()) {
    return recovery_decision(state, observation, prepared.source_delta, prepared.wall_delta, prepared.observed_rate,
                             current.reported_sim_rate);
  }

  // Only a change from explicitly true to explicitly false counts; an unset value on either side
  // does not trigger it.
  if (previous && previous->locked_session_identity_continuity == true &&
      current.locked_session_identity_continuity == false) {
    constexpr std::string_view kReason = "locked_session_identity_continuity_lost";
    reject(kReason);
    begin_recovery(state, observation, kReason);
    return row(ContinuityAction::aircraft_reload, ClockState::recovery_warming, StreamState::recovering, kReason,
               "high", true, false, "aircraft_reload");
  }

  if (const auto reload = aircraft_reload_boundary(previous.get(), current)) {
    reject(*reload);
    begin_recovery(state, observation, *reload);
    return row(ContinuityAction::aircraft_reload, ClockState::recovery_warming, StreamState::recovering, *reload,
               "high", true, false, "aircraft_reload");
  }

  // A change of source is judged by position: if the new source fits the old track the anchor
  // moves over at once, otherwise recovery starts.
  if (const auto boundary = source_boundary_reason(previous.get(), current); boundary && previous) {
    reject(*boundary);
    // The one-second floor gives the position check a usable interval even when the two samples
    // arrive almost together.
    const double wall = std::max(1.0, prepared.wall_delta.value_or(0.0));
    if (!position_continuous(*previous, current, wall, reported_rate)) {
      count_rejected_leg(state, "source_reconnect_discontinuity");
      begin_recovery(state, observation, "source_reconnect_discontinuity");
      return row(ContinuityAction::recovering, ClockState::recovery_warming, StreamState::recovering,
                 "source_reconnect_discontinuity", "high", true, false, "source_failover");
    }
    // Even when the positions fit, the leg across the change is left out of the totals. Moving the
    // anchor makes the next leg lie between samples after the change.
    count_rejected_leg(state, "source_reconnect_boundary");
    move_anchor(state, observation);
    return row(ContinuityAction::source_failover, ClockState::recovered, StreamState::healthy,
               "compatible_source_reconnect", "medium", true, true, "source_failover");
  }

  if (prepared.source_delta && *prepared.source_delta < 0.0) {
    reject("source_clock_rewind");
    const double rewind = std::fabs(*prepared.source_delta);
    // Larger rewinds need recovery, while those up to the tolerance are handled as timestamp
    // jitter below.
    if (rewind > Tracker::SMALL_REWIND_TOLERANCE_SEC) {
      begin_recovery(state, observation, "source_clock_rewind");
      return row(ContinuityAction::recovering, ClockState::source_clock_rewind, StreamState::recovering,
                 "source_clock_rewind", "high", true, false, "source_clock_rewind");
    }
    // The source delta is negative and unusable, so the step comes from the wall clock: 0.5 s at
    // rate 2 advances the logical clock by 1 s.
    const double jitter_delta = std::max(0.0, prepared.wall_delta.value_or(0.0) * reported_rate);
    return accept_continuous(state, observation, previous, prepared, jitter_delta, ClockState::source_clock_rewind,
                             "timestamp_jitter_normalized", "medium", std::nullopt, std::nullopt,
                             "source_clock_rewind");
  }

  if (source_clock_jump(prepared.source_delta, prepared.wall_delta, reported_rate)) {
    reject("source_clock_jump");
    begin_recovery(state, observation, "source_clock_jump");
    return row(ContinuityAction::recovering, ClockState::source_clock_jump, StreamState::recovering,
               "source_clock_jump", "high", true, false, "source_clock_jump");
  }

  // Rewinds have returned by now, so the source delta is either empty or zero or more.
  const ClockStep step = logical_delta(prepared.source_delta, prepared.wall_delta, prepared.observed_rate,
                                       reported_rate, prepared.rate.valid);
  std::string_view clock_reason = step.reason;
  PositionMetrics metrics = position_metrics(previous.get(), current, step.logical_delta);

  // In practice: the source clock stood still while the aircraft moved.
  if (previous && prepared.source_delta && *prepared.source_delta <= 0.0 && metrics.distance_nm &&
      *metrics.distance_nm >= min_move_nm(*previous, current)) {
    // Negative deltas returned earlier, so the delta is exactly zero here. A moved position
    // without elapsed source time gives no usable leg; the anchor stays, and the next sample is
    // measured from the same point.
    reject("timestamp_discontinuity");
    state.rejection_counters.add("timestamp_discontinuity");
    return row(ContinuityAction::drop, ClockState::source_clock_rewind, StreamState::degraded,
               "timestamp_discontinuity", "high", false, false, "", metrics.distance_nm, metrics.implied_speed_kts);
  }

  if (state.teleport_candidate) {
    // A returned decision settles this sample; an empty result lets it continue through the
    // remaining rungs.
    if (auto candidate_decision =
            evaluate_teleport_candidate(state, observation, prepared.source_delta, prepared.wall_delta,
                                        step.logical_delta, prepared.observed_rate, current.reported_sim_rate)) {
      return *std::move(candidate_decision);
    }
    // The evaluation works on the state and may have changed the anchor, so the local copy and the
    // metrics are taken again. Otherwise the teleport test below could use an outdated reference.
    previous = state.previous;
    metrics = position_metrics(previous.get(), current, step.logical_delta);
    if (state.candidate_recovered_current) clock_reason = "teleport_candidate_rejected_recovered";
  }

  const double threshold_kts = position_limit_kts(previous.get(), current);
  if (position_is_teleport(previous.get(), current, metrics.implied_speed_kts)) {
    // Without a measured distance there was no leg to reject, so nothing is counted.
    if (metrics.distance_nm) count_rejected_leg(state, "impossible_speed_or_teleport");
    // The candidate receives the logical time it would have, but the state clock does not move
    // yet: at logical time 100 with a step of 2, the candidate gets 102 and the state stays at
    // 100.
    begin_teleport_candidate(state, previous, observation, state.logical_or_zero() + step.logical_delta,
                             metrics.distance_nm, metrics.implied_speed_kts, threshold_kts);
    return row(ContinuityAction::hold, ClockState::recovery_warming, StreamState::recovering,
               "teleport_candidate_pending", "medium", false, false, "", metrics.distance_nm,
               metrics.implied_speed_kts);
  }

  // Runs after the teleport test, so samples held as candidates neither extend nor break a freeze
  // run.
  const FreezeState freeze = payload_freeze_state(state, previous.get(), current, prepared.source_delta);
  if (freeze == FreezeState::confirmed) {
    // The repeat counter keeps growing during a freeze, so it equals the threshold on one sample
    // only and the entry event is raised once.
    const bool confirming = state.freeze_repeat_count == Tracker::FREEZE_CONFIRM_SAMPLES;
    return row(ContinuityAction::hold, ClockState::payload_frozen, StreamState::degraded, "payload_freeze_confirmed",
               "high", true, false, confirming ? "payload_freeze_entered" : "");
  }
  // Unlike a confirmed freeze this does not return; the warmup set here is used by the next check,
  // starting with this same sample.
  if (freeze == FreezeState::recovered) {
    state.resume_warmup_remaining = Tracker::RESUME_REQUIRED_SAMPLES;
    record_material_event(state, current, "payload_freeze_exited", "payload_changed", ClockState::recovery_warming,
                          StreamState::recovering);
  }

  // Warmup samples move the anchor but do not advance the logical clock or add distance. After a
  // 60 s pause, the wall delta of 60 s is thus absorbed here instead of being counted as flown
  // time.
  if (state.resume_warmup_remaining > 0) {
    --state.resume_warmup_remaining;
    move_anchor(state, observation);
    return row(ContinuityAction::recovering, ClockState::recovery_warming, StreamState::recovering,
               "resume_recovery_warming", "high", true, true, "recovery_warming");
  }

  return accept_continuous(state, observation, previous, prepared, step.logical_delta, step.clock_state, clock_reason,
                           step.confidence, metrics.distance_nm, metrics.implied_speed_kts, "");
}

// ---- sample intake ----

Observation build_observation(const IntegrityState& state, const TelemetrySample& sample,
                              const TelemetryObserveArguments& arguments) {
  // Explicit arguments take priority over the sample's fields, and the local clocks fill in the
  // two receive times when neither gives one.
  Observation out;
  std::optional<double> wall = finite(arguments.receive_wall_timestamp);
  if (!wall) {
    wall = finite_text(sample.received_at_utc);
    // Zero from the sample counts as missing and is replaced by the clock, while a finite zero
    // passed as an argument is kept.
    if (!wall || *wall == 0.0) wall = state.wall_clock();
  }
  std::optional<double> monotonic = finite(arguments.receive_monotonic_timestamp);
  if (!monotonic) {
    monotonic = finite(sample.received_monotonic);
    if (!monotonic || *monotonic == 0.0) monotonic = state.monotonic_clock();
  }
  // Tries the argument, then source_ts, then ts. There is no clock fallback, so the timestamp may
  // stay empty and the source delta with it.
  std::optional<double> source = finite(arguments.raw_source_timestamp);
  if (!source) source = finite(sample.source_ts);
  if (!source) source = finite(sample.ts);

  std::string simulator =
      text::to_lower(text::strip(sample.sim.empty() ? std::string_view("unknown") : std::string_view(sample.sim)));
  // Covers a name made only of blanks, which strips to nothing; " ABC " becomes "abc".
  out.simulator = simulator.empty() ? "unknown" : std::move(simulator);
  out.raw_source_timestamp = source;
  out.receive_wall_timestamp = *wall;
  out.receive_monotonic_timestamp = *monotonic;

  // Only a null argument falls back to the sample field. One that is present but cannot be
  // converted does not, so a bad override is not silently replaced.
  const auto integer_of = [](const Json& argument, const std::optional<std::int64_t>& field) {
    return argument.is_null() ? optional_int(field) : optional_int(argument);
  };
  out.listener_packet_sequence = integer_of(arguments.listener_packet_sequence, sample.listener_packet_sequence);
  out.source_packet_sequence = integer_of(arguments.source_packet_sequence, sample.source_packet_sequence);
  out.source_instance_id = arguments.source_instance_id.is_null() ? clean_text(sample.source_instance_id)
                                                                  : clean_text(arguments.source_instance_id);
  out.source_generation = integer_of(arguments.source_generation, sample.source_generation);
  out.aircraft_identity_generation =
      integer_of(arguments.aircraft_identity_generation, sample.aircraft_identity_generation);
  out.profile_generation = integer_of(arguments.profile_generation, sample.profile_generation);
  out.reported_sim_rate =
      arguments.reported_sim_rate.is_null() ? finite(sample.sim_rate) : finite(arguments.reported_sim_rate);
  // The test asks whether the argument is set and not whether it is true, so an explicit false
  // overrides a true value in the sample. The next three flags follow the same rule.
  out.explicit_pause_state = arguments.explicit_pause_state ? arguments.explicit_pause_state : sample.paused;
  out.explicit_slew_state = arguments.explicit_slew_state ? arguments.explicit_slew_state : sample.slew_active;
  out.replay_state = arguments.replay_state ? arguments.replay_state : sample.replay_active;
  out.aircraft_loading_state = arguments.aircraft_loading_state ? arguments.aircraft_loading_state
                                                                : sample.aircraft_loading;
  // Comes from the arguments alone; the sample has no fallback for it here, nor for the stream
  // health below.
  out.locked_session_identity_continuity = arguments.locked_session_identity_continuity;
  out.stream_health = clean_text(arguments.stream_health);
  out.active_session = arguments.active_session;
  out.lat = finite(sample.lat);
  out.lon = finite(sample.lon);
  out.alt_msl_ft = finite(sample.alt_msl_ft);
  out.heading_deg = finite(sample.heading_deg);
  out.track_deg = finite(sample.track_true_deg);
  out.on_ground = sample.on_ground;
  out.wow = sample.wow;
  out.radio_alt_ft = finite(sample.radio_alt_ft);
  out.alt_agl_ft = finite(sample.alt_agl_ft);
  out.gs_kts = finite(sample.gs_kts);
  out.ias_kts = finite(sample.ias_kts);
  out.vs_fpm = finite(sample.vs_fpm);
  out.vertical_g = finite(sample.vertical_g);
  return out;
}

std::size_t IntegrityState::decision_history_capacity() const noexcept {
  // A negative limit in the policy becomes zero; cast directly it would turn into a huge unsigned
  // capacity.
  return static_cast<std::size_t>(std::max<std::int64_t>(0, teleport_policy.maximum_decision_history));
}

}  // namespace integrity_detail

// ---- the tracker ----

using integrity_detail::IntegrityState;

namespace {

// An empty std::function throws when called, so a default is put in once here and the later calls
// need no check. Tests can pass their own clock to control time.
std::function<double()> monotonic_or_default(std::function<double()> clock) {
  if (clock) return clock;
  return [] { return iso_time::monotonic_seconds(); };
}

std::function<double()> wall_or_default(std::function<double()> clock) {
  if (clock) return clock;
  return [] { return iso_time::unix_seconds(iso_time::now_utc()); };
}

}  // namespace

TelemetryIntegrityTracker::TelemetryIntegrityTracker(TelemetryIntegrityTrackerOptions options)
    : state_(std::make_unique<IntegrityState>()) {
  // Without a policy in the options the default-built one applies, and it then stays for the
  // tracker's lifetime, since reset carries it over.
  state_->teleport_policy = options.policy.value_or(TeleportConfirmationPolicy{});
  state_->session_id = integrity_detail::clean_text(options.session_id);
  state_->monotonic_clock = monotonic_or_default(std::move(options.monotonic_clock));
  state_->wall_clock = wall_or_default(std::move(options.wall_clock));
}

// Defaulted here, where the detail header makes IntegrityState a complete type, which unique_ptr
// needs in order to delete it.
TelemetryIntegrityTracker::~TelemetryIntegrityTracker() = default;
// The moved-from tracker is left with a null state pointer, so it must not be used again except to
// be destroyed.
TelemetryIntegrityTracker::TelemetryIntegrityTracker(TelemetryIntegrityTracker&&) noexcept = default;

// Builds a fresh state and carries over only the policy and the two clocks, so counters, anchors,
// distances and the last decision all start again. Calling it without a session id clears the old
// id.
void TelemetryIntegrityTracker::reset(std::optional<std::string_view> session_id) {
  IntegrityState fresh;
  fresh.teleport_policy = state_->teleport_policy;
  fresh.session_id =
      integrity_detail::clean_text(session_id ? std::optional<std::string>(std::string(*session_id)) : std::nullopt);
  fresh.monotonic_clock = std::move(state_->monotonic_clock);
  fresh.wall_clock = std::move(state_->wall_clock);
  *state_ = std::move(fresh);
}

const TeleportConfirmationPolicy& TelemetryIntegrityTracker::teleport_policy() const noexcept {
  return state_->teleport_policy;
}
std::int64_t TelemetryIntegrityTracker::track_segment_id() const noexcept { return state_->track_segment_id; }
// Empty until the first sample has been observed after construction or reset.
std::optional<double> TelemetryIntegrityTracker::logical_timestamp() const noexcept {
  return state_->logical_timestamp;
}
// The reference points into the tracker and its content changes with the next observe,
// check_transport or reset; copy it to keep it.
const std::optional<TelemetryIntegrityDecision>& TelemetryIntegrityTracker::last_decision() const noexcept {
  return state_->last_decision;
}
const std::optional<std::string>& TelemetryIntegrityTracker::last_confirmed_episode_id() const noexcept {
  return state_->last_confirmed_episode_id;
}

TelemetryIntegrityDecision TelemetryIntegrityTracker::observe(const TelemetrySample& sample,
                                                              const TelemetryObserveArguments& arguments) {
  // The observation is shared and const because the anchor, the recovery anchor and a running
  // decision may all hold the same one.
  auto observation =
      std::make_shared<const integrity_detail::Observation>(integrity_detail::build_observation(*state_, sample, arguments));
  // The sample's own coordinates, not the converted ones: a NaN latitude is invalid, not absent.
  const auto coordinate_reason = integrity_detail::coordinate_reason(sample.lat, sample.lon);
  // Updates the state in place, so the result depends on the order in which samples are passed in.
  TelemetryIntegrityDecision decision = integrity_detail::decide(*state_, observation, coordinate_reason);
  state_->last_decision = decision;
  return decision;
}

std::optional<TelemetryIntegrityDecision> TelemetryIntegrityTracker::check_transport(
    const Json& receive_monotonic_timestamp) {
  // Reports a silent stream between samples. It does not move the anchor, so the gap keeps growing
  // from call to call until a sample is anchored.
  IntegrityState& state = *state_;
  std::optional<double> now = integrity_detail::finite(receive_monotonic_timestamp);
  // A missing, unreadable or zero time is replaced by the tracker's own monotonic clock.
  if (!now || *now == 0.0) now = state.monotonic_clock();
  // Before the first accepted sample there is nothing to measure from, so silence at startup is
  // not reported.
  if (!state.last_accepted_monotonic || !state.previous) return std::nullopt;
  const double gap = std::max(0.0, *now - *state.last_accepted_monotonic);
  if (gap < TRANSPORT_STALE_SEC) return std::nullopt;
  // Both limits are inclusive: a gap of exactly TRANSPORT_STALE_SEC is stale and one of exactly
  // TRANSPORT_DEAD_SEC is dead.
  const StreamState stream_state = gap >= TRANSPORT_DEAD_SEC ? StreamState::dead : StreamState::stale;
  // Read by accept_continuous, which leaves the next leg out of the totals because the path flown
  // during the gap is unknown.
  state.skip_next_distance_leg_reason = "transport_stale_gap";
  const std::string reason = "transport_" + std::string(base::enum_name(stream_state));
  const integrity_detail::ObservationPtr previous = state.previous;
  // Built from the last anchored sample, as no new one exists. Repeated calls in the same state
  // add no new event, but the step from stale to dead does, since the reason and stream state
  // differ.
  TelemetryIntegrityDecision decision = integrity_detail::make_decision(
      state, *previous,
      {.action = ContinuityAction::hold,
       .clock_state = ClockState::transport_stale,
       .stream_state = stream_state,
       .reason = reason,
       .confidence = "high",
       .wall_delta = gap,
       .reported_rate = previous->reported_sim_rate,
       .event = "stream_state_changed"});
  // Stored as the last decision just like one from observe, so last_decision may describe a gap
  // and not a sample.
  state.last_decision = decision;
  return decision;
}

}  // namespace flyvane_v2::core
