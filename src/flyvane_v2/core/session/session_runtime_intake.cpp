// Per-sample intake: stamps, the integrity decision, the evidence refresh, and then, only for
// samples the decision accepts for the lifecycle, touchdown detection and the phase machine.
// A sample the decision refuses takes the lifecycle-rejected path (anchors, suppression,
// teleport markers).
#include <algorithm>
#include <string>
#include <utility>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/optional_text.hpp"
#include "flyvane_v2/base/sole_owner.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry_checks.hpp"

namespace flyvane_v2::core {
namespace {

// These two actions make even a refused sample the new reference point: intake reports a
// continuity break for them, and the rejected path stores the sample as the latest one, with or
// without a track rebase.
bool is_reanchor_action(ContinuityAction action) {
  return action == ContinuityAction::source_failover || action == ContinuityAction::aircraft_reload;
}

// The match is on the exact text, so a reason with anything added to it does not count. It decides
// which refused samples leave a teleport marker.
bool is_plausibility_recovery_reason(std::string_view reason) {
  return std::ranges::find(SessionTelemetryRuntimeState::PLAUSIBILITY_RECOVERY_REASONS, reason) !=
         SessionTelemetryRuntimeState::PLAUSIBILITY_RECOVERY_REASONS.end();
}

// The height of the first-sample airborne rule: the first non-zero of the three.
double first_sample_height_ft(std::optional<double> runtime_agl, const TelemetrySample& sample) {
  // Zero is treated like a missing reading, so with no runtime height, a radio altitude of 0.0 and
  // an AGL altitude of 18.0 the result is 18.0. A negative reading is returned as it is.
  for (const auto& value : {runtime_agl, sample.radio_alt_ft, sample.alt_agl_ft}) {
    if (value && *value != 0.0) return *value;
  }
  return 0.0;
}

}  // namespace

// Two mappings take turns. Starting from empty members, the first call makes A and the second
// makes B with A as the spare; the third writes over A if its samples have let go of it, and B
// becomes the spare. The latest mapping is also still held by the evidence state when the next
// call comes, so only the older one can be free.
std::shared_ptr<const Json> SessionTelemetryRuntimeState::next_low_altitude_evidence(
    const LowAltitudeEvidence& evidence) {
  // The mapping before the latest is written over once no sample holds it any more (the
  // latest is still on the previous sample); while one does, a new mapping is made.
  std::shared_ptr<Json> next = std::exchange(low_altitude_spare_, std::move(low_altitude_latest_));
  // No weak reference to a mapping exists. The last other owner let go on another thread,
  // perhaps: its reads come first.
  if (sole_owner(next)) {
    evidence.write_over(*next);
  } else {
    next = std::make_shared<Json>(evidence.to_dict());
  }
  low_altitude_latest_ = next;
  return next;
}

// Must run after the integrity decision and only when the sample carries a delivery, since the
// optional is dereferenced unchecked; the caller tests both. The edits are made on a copy, and the
// normalized result then replaces the sample's own entry.
void SessionTelemetryRuntimeState::stamp_msfs_delivery(TelemetrySample& sample,
                                                       const TelemetryIntegrityDecision& decision) {
  Json delivery = *sample.msfs_definition_delivery;
  // Keyed writes need an object, so any other JSON value is dropped here and only the stamped
  // fields go into normalization.
  if (!delivery.is_object()) delivery = Json::object();
  delivery["runtime_segment"] = decision.track_segment_id;
  // One-based number of the attempt now under way: no attempt list or an empty one gives 1, two
  // recorded attempts give 3.
  delivery["attempt_index"] =
      static_cast<std::int64_t>(touchdown_.landing_attempts ? touchdown_.landing_attempts->size() : 0) + 1;
  delivery["runtime_lifecycle_accepted"] = decision.accepted_for_lifecycle;
  // Overrides whatever state the delivery came with. An unset replay flag does not count as
  // replay, because the comparison is with an explicit true.
  if (decision.track_rebase || !decision.accepted_for_lifecycle || sample.replay_active == true) {
    delivery["delivery_state"] = "DISCONTINUITY";
  }
  sample.msfs_definition_delivery = msfs_definition_delivery::normalize(delivery);
}

bool SessionTelemetryRuntimeState::update_latest_sample(const SamplePtr& sample_ptr,
                                                        std::int64_t listener_packet_count,
                                                        std::optional<bool> locked_session_identity_continuity,
                                                        const Json* landing_sensor_samples,
                                                        std::span<const RateFeedEntry> rate_feed) {
  return intake_sample(sample_ptr, listener_packet_count, locked_session_identity_continuity, landing_sensor_samples,
                       nullptr, rate_feed);
}

bool SessionTelemetryRuntimeState::update_latest_sample(const SamplePtr& sample_ptr,
                                                        std::int64_t listener_packet_count,
                                                        std::optional<bool> locked_session_identity_continuity,
                                                        LandingSensorRows&& landing_rows,
                                                        std::span<const RateFeedEntry> rate_feed) {
  // The rows are passed on as a pointer to the caller's object, valid for this call only. Exactly
  // one of the two row sources can be non-null, depending on the overload used.
  return intake_sample(sample_ptr, listener_packet_count, locked_session_identity_continuity, nullptr, &landing_rows,
                       rate_feed);
}

// Returns true only when the phase machine reports a change; a null, refused, suppressed or
// unsafe-transition sample gives false. The sample is stamped in place, so later steps read the
// rewritten fields and the order of the steps matters.
bool SessionTelemetryRuntimeState::intake_sample(const SamplePtr& sample_ptr, std::int64_t listener_packet_count,
                                                 std::optional<bool> locked_session_identity_continuity,
                                                 const Json* landing_sensor_samples, LandingSensorRows* listener_rows,
                                                 std::span<const RateFeedEntry> rate_feed) {
  if (!sample_ptr) return false;
  TelemetrySample& sample = *sample_ptr;
  intake_g_field_authority_.reset();
  // Landing rows are taken in before the integrity decision exists, so those of a sample that is
  // later refused have been ingested too.
  landing_evidence_ingest(sample, landing_sensor_samples, listener_rows);
  intake_.last_listener_packet_count = std::max<std::int64_t>(0, listener_packet_count);
  // Holds its own reference, because both the accepted and the anchor path replace the latest
  // sample before the previous one is last used.
  const SamplePtr previous = intake_.latest_telemetry_sample;
  // Has to be read before the receive time is written back below, after which the field is set on
  // every sample. A supplied 0.0 still counts as present here, although the clock then replaces
  // its value.
  const bool phase_clock_authoritative = sample.received_monotonic.has_value();
  const double receive_mono = sample.received_monotonic && *sample.received_monotonic != 0.0
                                  ? *sample.received_monotonic
                                  : now_mono();
  // Keeps the incoming time before the logical timestamp overwrites ts further down.
  const double raw_source_timestamp = sample.source_ts.value_or(sample.ts);
  sample.source_ts = raw_source_timestamp;
  sample.received_monotonic = receive_mono;
  if (!sample.listener_packet_sequence) sample.listener_packet_sequence = intake_.last_listener_packet_count;
  sort_rate_feed(sample, rate_feed);

  TelemetryObserveArguments arguments;
  arguments.raw_source_timestamp = raw_source_timestamp;
  arguments.receive_wall_timestamp = iso_time::unix_seconds(now_wall());
  arguments.receive_monotonic_timestamp = receive_mono;
  arguments.listener_packet_sequence = *sample.listener_packet_sequence;
  arguments.locked_session_identity_continuity = locked_session_identity_continuity;
  arguments.active_session = identity_.session_active;
  evidence_.last_integrity_decision = integrity_tracker_.observe(sample, arguments);
  const TelemetryIntegrityDecision& decision = *evidence_.last_integrity_decision;

  if (identity_.session_active) {
    // Counts the samples observed while a session is active, giving a landing break a position in
    // that sequence that does not depend on timestamps.
    ++continuity_observation_;
    const bool teleport_break = decision.reason == "position_teleport" && decision.track_rebase;
    const bool loading_break = decision.reason == "aircraft_loading_relocation" &&
                               decision.continuity_action == ContinuityAction::recovering &&
                               !decision.accepted_for_lifecycle;
    if (teleport_break || loading_break) {
      landing_break_observation_ = continuity_observation_;
      landing_break_reason_ = decision.reason;
    }
  }
  // Only a refused sample raises this event; a rebase on an accepted sample does not.
  if (!decision.accepted_for_lifecycle && (decision.track_rebase || is_reanchor_action(decision.continuity_action))) {
    landing_evidence_transition(sample, {.event_type = "source_continuity_break", .reason = decision.reason});
  }

  // From here on ts is the logical time, which the touchdown bookkeeping below stores. The raw
  // time survives in source_ts.
  sample.ts = decision.logical_timestamp;
  sample.logical_ts = decision.logical_timestamp;
  const bool msfs = sample.sim == "msfs";
  // Stamped before the approach chain observes the sample, so the chain sees the segment, the
  // attempt and any discontinuity.
  if (msfs && sample.msfs_definition_delivery) stamp_msfs_delivery(sample, decision);
  if (msfs) {
    if (!msfs_approach_runtime_chain_) msfs_approach_runtime_chain_.emplace();
    msfs_approach_runtime_chain_->observe(sample);
  }
  sample.track_segment_id = decision.track_segment_id;
  sample.track_rebase = decision.track_rebase;
  if (decision.track_rebase) {
    text::assign_text(sample.track_rebase_reason, decision.reason);
  } else {
    sample.track_rebase_reason.reset();
  }
  text::assign_text(sample.integrity_state, decision.clock_state);
  text::assign_text(sample.integrity_confidence, decision.confidence);
  text::assign_text(sample.integrity_reason, decision.reason);
  // The typed distance figures are what the track reads of the summary; building the whole
  // summary per sample would cost more than the rest of the intake.
  track_navigation_.observe(sample, decision, integrity_tracker_.distance_summary());

  const bool transition_allowed = decision.accepted_for_lifecycle && decision.previous_sample_safe_for_transition;
  // The airborne latch passed in is the one from before this sample, since touchdown and phase
  // updates come later. Refused samples refresh the evidence as well, and the rejected path reads
  // its state.
  evidence_.air_ground_evidence = build_air_ground_evidence(sample, has_been_airborne_, transition_allowed);
  // Shared with the sample and never changed while anyone else holds it.
  evidence_.low_altitude_evidence = next_low_altitude_evidence(low_altitude_tracker_.observe(
      sample, decision.accepted_for_lifecycle, decision.previous_sample_safe_for_transition));
  sample.low_altitude_evidence = Evidence::shared_json(evidence_.low_altitude_evidence);

  observe_bounded_touchdown_recovery(sample, decision, receive_mono, locked_session_identity_continuity);
  // Backend streaming and the lifecycle are judged separately: a sample fit for the stream but
  // refused for the lifecycle leaves this reason empty.
  plausibility_.last_sample_rejected_reason = decision.accepted_for_backend_stream ? std::string() : decision.reason;

  if (!decision.accepted_for_lifecycle) return handle_lifecycle_rejected_sample(sample_ptr, previous, decision);

  if (decision.reason == "teleport_candidate_rejected_recovered") reset_plausibility_recovery_state();
  // A plain accepted sample also ends suppression: otherwise a candidate rejected by timeout
  // would keep the plausibility bypass on for the rest of the flight.
  if (decision.continuity_action == ContinuityAction::continue_ && decision.reason != "teleport_candidate_pending") {
    reset_plausibility_recovery_state();
  }
  // Stored before the early returns below, so a suppressed or unsafe-transition sample still
  // becomes the previous one for the next intake.
  intake_.latest_telemetry_sample = sample_ptr;
  plausibility_.last_sample_rejected_reason.clear();

  if (relocation_lifecycle_update_suppressed(sample)) {
    reset_candidate();
    return false;
  }
  // Without a receive time on the incoming sample the phase machine gets no monotonic time, rather
  // than one read locally.
  const std::optional<double> phase_mono =
      phase_clock_authoritative ? std::optional<double>(receive_mono) : std::nullopt;
  if (!previous) {
    reset_candidate();
    const bool latch_before = has_been_airborne_;
    update_touchdown(sample, &*evidence_.air_ground_evidence);
    touchdown_update_last_ts_ = sample.ts;
    const bool changed = update_phase(sample, nullptr, nullptr, phase_mono);
    // With no earlier sample to compare against, a latch set by the two updates above is undone,
    // and the stricter speed and height rule decides instead.
    if (!latch_before && has_been_airborne_) has_been_airborne_ = false;
    if (!has_been_airborne_ && sample.on_ground == false) {
      const double gs = sample.gs_kts.value_or(0.0);
      const double ias = sample.ias_kts.value_or(0.0);
      // The faster of the two speeds counts: 90 kt ground speed, 120 kt indicated and 18 ft set
      // the latch, while the same speeds at 12 ft do not. An unknown ground flag never gets this
      // far.
      if (std::max(gs, ias) >= 100.0 && first_sample_height_ft(agl_ft(sample), sample) >= 15.0) {
        has_been_airborne_ = true;
      }
    }
    return changed;
  }
  // The pair cannot be used to detect a transition, so the remembered ground state is dropped,
  // unless a pending touchdown recovery still needs it.
  if (!decision.previous_sample_safe_for_transition) {
    reset_candidate();
    if (!touchdown_recovery_pending_since_mono_) touchdown_last_ground_state_.reset();
    return false;
  }
  const bool latch_before = has_been_airborne_;
  // The rate feed runs ahead of the sample's own touchdown update, and a touchdown it has found is
  // completed only after that update.
  run_rate_feed(sample);
  update_touchdown(sample, &*evidence_.air_ground_evidence);
  touchdown_update_last_ts_ = sample.ts;
  if (rate_feed_touchdown_) complete_rate_feed_touchdown(sample);
  const bool changed = update_phase(sample, previous.get(), &*evidence_.air_ground_evidence, phase_mono);
  // Captured once, on the sample that turns the latch from false to true, and only if no liftoff
  // evidence is stored yet.
  if (!latch_before && has_been_airborne_ && !evidence_.liftoff_evidence)
    capture_liftoff_evidence(sample, &*evidence_.air_ground_evidence);
  return changed;
}

// Never runs touchdown detection or the phase machine and always returns false. An anchor replaces
// the latest sample; any other refused sample leaves it alone, so the next intake still compares
// with the older one.
bool SessionTelemetryRuntimeState::handle_lifecycle_rejected_sample(const SamplePtr& sample_ptr,
                                                                    const SamplePtr& previous,
                                                                    const TelemetryIntegrityDecision& decision) {
  const TelemetrySample& sample = *sample_ptr;
  reset_candidate();
  const bool anchor = decision.track_rebase || is_reanchor_action(decision.continuity_action);
  if (anchor) {
    intake_.latest_telemetry_sample = sample_ptr;
    arm_relocation_lifecycle_recovery(previous.get(), sample, decision.reason);
    const bool recovery_pending = touchdown_recovery_pending_since_mono_.has_value();
    const AirGroundState state =
        evidence_.air_ground_evidence ? evidence_.air_ground_evidence->state : AirGroundState::unknown;
    // Airborne evidence overwrites the remembered ground state even during a pending recovery.
    // Otherwise a pending recovery keeps both state and streak, and without one the state becomes
    // true on ground evidence or unknown.
    if (evidence_.air_ground_evidence && state == AirGroundState::airborne) {
      touchdown_last_ground_state_ = false;
    } else if (!recovery_pending) {
      const bool ground = evidence_.air_ground_evidence &&
                          (state == AirGroundState::ground || state == AirGroundState::ground_after_airborne);
      touchdown_last_ground_state_ = ground ? std::optional<bool>(true) : std::nullopt;
    }
    if (!recovery_pending) touchdown_soft_ground_streak_ = 0;
    phase_.last_phase_change_reason = "lifecycle_anchor:" + decision.reason;
    plausibility_.last_plausibility_recovery_reason = decision.reason;
    plausibility_.last_plausibility_recovery_sample_ts =
        sample.logical_ts ? safe_score_number(Json(*sample.logical_ts)) : std::nullopt;
    // Other anchor reasons clear the episode id, so an earlier teleport's id is not paired with
    // them.
    plausibility_.last_plausibility_recovery_episode_id =
        decision.reason == "position_teleport" ? integrity_tracker_.last_confirmed_episode_id() : std::nullopt;
    // The anchor is a new reference, so suppression ends here; a recovering or pending sample
    // without an anchor turns it on, and other refusals leave it unchanged.
    plausibility_.plausibility_suppressed = false;
  } else if (decision.continuity_action == ContinuityAction::recovering ||
             decision.reason == "teleport_candidate_pending") {
    plausibility_.plausibility_suppressed = true;
  }
  // Applies to anchored and unanchored samples alike. The previous sample is still the one from
  // before this intake, even if the anchor has just replaced the latest, so the marker spans the
  // jump.
  if (is_plausibility_recovery_reason(decision.reason) && previous) {
    const TelemetrySamplePlausibility plausibility = assess_telemetry_sample_plausibility(sample, previous.get());
    record_teleport_marker(sample, previous.get(), decision.reason, plausibility);
  }
  return false;
}

}  // namespace flyvane_v2::core
