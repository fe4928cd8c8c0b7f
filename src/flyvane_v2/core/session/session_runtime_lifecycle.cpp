// Creation, session activation and deactivation, and the phase-machine reset they share.
#include <algorithm>
#include <string>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {

// Sets up the per-session state, starts and ends a session, and puts the phase machine back to its
// starting point. Clocks missing from the options fall back to the iso_time ones, and the
// integrity tracker works from copies of the chosen clocks. Starting and ending share the same
// clearing of flight evidence, teleport bookkeeping and phase state; they differ in the ids, the
// dispatch counters and the closing teleport confirmation. Order matters at both ends: activation
// gives the landing recorder its ids only after the phase reset, and deactivation finalizes the
// tracker before clearing it.
SessionTelemetryRuntimeState::SessionTelemetryRuntimeState(SessionRuntimeOptions options)
    : monotonic_clock_(options.monotonic_clock ? std::move(options.monotonic_clock)
                                               : iso_time::MonotonicClock(iso_time::monotonic_seconds)),
      wall_clock_(options.wall_clock ? std::move(options.wall_clock) : iso_time::WallClock(iso_time::now_utc)),
      integrity_tracker_(TelemetryIntegrityTrackerOptions{
          .monotonic_clock = monotonic_clock_,
          .wall_clock = [clock = wall_clock_] { return iso_time::unix_seconds(clock()); },
      }),
      landing_evidence_(options.landing_evidence ? std::move(options.landing_evidence)
                                                 : make_session_landing_evidence(wall_clock_)) {}

SessionTelemetryRuntimeState::~SessionTelemetryRuntimeState() = default;

double SessionTelemetryRuntimeState::now_mono() const { return monotonic_clock_(); }
iso_time::SystemTime SessionTelemetryRuntimeState::now_wall() const { return wall_clock_(); }
std::string SessionTelemetryRuntimeState::utc_now_z() const { return iso_time::iso_z(now_wall()); }

// Goes further than the clear step inside apply_phase_candidate: the pending vertical context and
// the takeoff intent duration are dropped as well. The detected phase and the confirmed context
// stay.
void SessionTelemetryRuntimeState::reset_candidate() {
  candidate_phase_.reset();
  candidate_reason_.clear();
  candidate_count_ = 0;
  candidate_started_mono_.reset();
  reset_vertical_context_candidate();
  takeoff_intent_motion_duration_sec_ = 0.0;
}

// Lifts only the suppression flag. The recovery episode id is cleared separately in
// reset_teleport_tracking.
void SessionTelemetryRuntimeState::reset_plausibility_recovery_state() {
  plausibility_.plausibility_suppressed = false;
}

// What a session's start and end both clear: the evidence of the flight so far ...
void SessionTelemetryRuntimeState::reset_flight_evidence() {
  msfs_approach_runtime_chain_.reset();
  intake_.latest_telemetry_sample.reset();
  evidence_.last_integrity_decision.reset();
  evidence_.air_ground_evidence.reset();
  evidence_.low_altitude_evidence.reset();
  low_altitude_tracker_.reset();
  // Starting from cruise_context means a climb or descent context has to be confirmed by new
  // samples before infer_air_target can act on it.
  phase_.vertical_profile_context = "cruise_context";
  vertical_level_streak_ = 0;
  evidence_.liftoff_evidence.reset();
}

// ... and the teleport and relocation bookkeeping.
void SessionTelemetryRuntimeState::reset_teleport_tracking() {
  teleport_.teleport_marker_sequence = 0;
  teleport_.last_teleport_marker.reset();
  pending_teleport_marker_.reset();
  plausibility_.last_plausibility_recovery_episode_id.reset();
  // emplace() builds a new default value in place, so episode ids recorded earlier are forgotten.
  recorded_teleport_episode_ids_.emplace();
  relocation_takeoff_rearm_required_ = false;
  relocation_landing_rearm_required_ = false;
  reset_plausibility_recovery_state();
}

void SessionTelemetryRuntimeState::activate(std::string_view session_id, std::optional<std::string_view> flight_id) {
  std::string trimmed = text::strip(session_id);
  // An id of only blanks becomes nullopt, which leaves session_active false below, though all the
  // resets still run.
  identity_.current_session_id = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  // Unlike the session id, a flight id that is given but blank is kept as an empty string; only an
  // absent one becomes nullopt.
  identity_.current_flight_id = flight_id ? std::optional<std::string>(text::strip(*flight_id)) : std::nullopt;
  identity_.session_active = identity_.current_session_id.has_value();
  reset_flight_evidence();
  integrity_tracker_.reset(identity_.current_session_id ? std::optional<std::string_view>(*identity_.current_session_id)
                                                        : std::nullopt);
  track_navigation_.reset();
  plausibility_.last_sample_rejected_reason.clear();
  intake_.last_backend_send_ts.reset();
  // These totals are zeroed on activation. Deactivation zeroes only the point sequence, so the
  // sent and dropped counts of a finished session can still be read until the next one starts.
  dispatch_.telemetry_point_sequence = 0;
  dispatch_.telemetry_points_sent = 0;
  dispatch_.telemetry_dispatch_sampled = 0;
  dispatch_.telemetry_dispatch_dropped = 0;
  dispatch_.telemetry_dispatch_transmitted = 0;
  dispatch_.telemetry_dispatch_resumed = 0;
  dispatch_.telemetry_dispatch_rebased = 0;
  dispatch_.telemetry_dispatch_last_drop_reason.reset();
  telemetry_dispatch_drop_active_ = false;
  reset_teleport_tracking();
  reset_phase_machine("preflight", "session_activated");
  // After the reset, so the ids survive the recorder's own reset.
  try {
    landing_evidence_->configure_context(identity_.current_session_id, identity_.current_flight_id, std::nullopt,
                                         std::nullopt);
  } catch (...) {
    // An exception from the recorder is handed to it as a partial failure instead of ending the
    // activation halfway. std::current_exception has to be called inside the handler.
    landing_evidence_->fail_partial(std::current_exception());
  }
}

void SessionTelemetryRuntimeState::deactivate() {
  // Must run before session_active is cleared and the tracker is reset. The later resets leave
  // this confirmation alone, and a second deactivate does not overwrite it because the session is
  // no longer active.
  if (identity_.session_active) teleport_.last_completed_teleport_confirmation = integrity_tracker_.finalize_session();
  identity_.session_active = false;
  identity_.current_session_id.reset();
  identity_.current_flight_id.reset();
  reset_flight_evidence();
  integrity_tracker_.reset();
  track_navigation_.reset();
  plausibility_.last_sample_rejected_reason.clear();
  dispatch_.telemetry_point_sequence = 0;
  reset_teleport_tracking();
  reset_phase_machine("preflight", "session_deactivated");
}

// Clears the debounce, touchdown, bounce, score and fueling state, then derives the progress flags
// from the requested phase, so the machine can also be restarted in the middle of a flight.
void SessionTelemetryRuntimeState::reset_phase_machine(std::string_view phase, std::string_view reason) {
  landing_observation_.reset();
  continuity_observation_ = 0;
  landing_break_observation_ = 0;
  landing_break_reason_.reset();

  // The name is trimmed and lowercased before the lookup, and one that is not in SUPPORTED_PHASES
  // falls back to preflight.
  const std::string wanted = text::to_lower(text::strip(phase));
  const bool supported = std::ranges::find(SUPPORTED_PHASES, wanted) != SUPPORTED_PHASES.end();
  phase_.detected_phase = supported ? wanted : "preflight";
  phase_.previous_phase.reset();
  // With no sample time for the last change, the early descent inhibit stays off until a phase is
  // committed with a finite timestamp.
  phase_.last_phase_change_sample_ts.reset();
  phase_.last_phase_change_utc = iso_time::iso_z_seconds(now_wall());
  phase_.last_phase_change_reason = std::string(reason);
  candidate_phase_.reset();
  candidate_reason_.clear();
  candidate_count_ = 0;
  candidate_started_mono_.reset();
  takeoff_intent_motion_duration_sec_ = 0.0;
  // Restarting in an airborne phase has to set this flag, or the next ground sample would be
  // judged by the departure rules instead of the landing rules.
  has_been_airborne_ = std::ranges::find(AIRBORNE_PHASES, phase_.detected_phase) != AIRBORNE_PHASES.end();
  left_preflight_once_ =
      std::ranges::find(DEPARTURE_GROUND_PHASES, phase_.detected_phase) != DEPARTURE_GROUND_PHASES.end();

  clear_touchdown_result();
  touchdown_.touchdown_ground_state.reset();
  touchdown_.touchdown_ground_state_source = "unknown";
  evidence_.liftoff_evidence.reset();
  touchdown_.landing_attempts.emplace();

  touchdown_last_ground_state_.reset();
  touchdown_airborne_context_samples_ = 0;
  touchdown_last_airborne_vs_fpm_.reset();
  touchdown_last_airborne_g_.reset();
  touchdown_last_airborne_g_field_authority_.reset();
  touchdown_rate_buffer_.emplace();
  touchdown_soft_ground_streak_ = 0;
  reset_rate_feed();

  touchdown_recovery_pending_since_mono_.reset();
  touchdown_recovery_last_ground_mono_.reset();
  touchdown_recovery_ground_streak_ = 0;
  touchdown_recovery_first_contact_.reset();
  touchdown_recovery_confirmed_ = false;
  last_trustworthy_airborne_mono_.reset();

  touchdown_bounce_count_ = 0;
  touchdown_bounce_evidence_.reset();
  pre_touchdown_contact_start_ts_.reset();
  pre_touchdown_rebound_airborne_ts_.reset();
  pre_touchdown_recontact_deadline_ts_.reset();
  pre_touchdown_first_contact_duration_sec_.reset();
  post_touchdown_airborne_start_ts_.reset();
  post_touchdown_climb_detected_ts_.reset();
  post_touchdown_max_agl_ft_.reset();
  post_touchdown_contact_alt_msl_ft_.reset();
  post_touchdown_max_alt_msl_ft_.reset();

  try {
    // This also drops the recorder's context, which is why activate configures it afterwards.
    landing_evidence_->reset();
  } catch (...) {
    landing_evidence_->fail_partial(std::current_exception());
  }

  score_.live_score_total.reset();
  score_.live_score_event_seq.reset();
  score_.live_score_event_ts.reset();
  score_.live_score_event_delta.reset();
  score_.live_score_event_code.reset();
  score_.live_score_event_label.reset();
  score_.live_score_event_reason.reset();
  score_.live_score_event_phase.reset();
  score_.live_score_event_observed.reset();
  score_.live_score_event_expected.reset();
  score_.live_score_event_value.reset();
  plausibility_.last_sample_rejected_reason.clear();

  // Set here too, so that a phase reset made without activate or deactivate starts from the same
  // context.
  phase_.vertical_profile_context = "cruise_context";
  vertical_level_streak_ = 0;
  reset_vertical_context_candidate();

  // With the baseline and last reading gone, fuel observed before the reset cannot count as an
  // increase after it.
  fueling_baseline_fuel_kg_.reset();
  fueling_last_observed_fuel_kg_.reset();
  fueling_last_increase_ts_.reset();
  fueling_positive_streak_ = 0;
  fueling_last_delta_kg_.reset();
  fueling_signal_state_ = "fuel_total_unavailable";
}

}  // namespace flyvane_v2::core
