// Test access to the session runtime's private state (the class befriends this struct), for
// setting up a state directly and for golden lines that show working state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry_checks.hpp"

namespace flyvane_v2::core {

// Hands out mutable references to members of a live runtime state and forwards a few calls to its
// member functions. It holds no data of its own, so everything a test writes through it lands in
// the `S` passed in and is seen by that object's next update. Such a write is a plain assignment:
// no sample is taken in and no related member follows, so a test that sets up a state must set
// each member it depends on. A reference lasts only as long as its state, and must be bound with
// `auto&`, since plain `auto` would change a copy.
struct SessionRuntimeTestAccess {
  using S = SessionTelemetryRuntimeState;
  // The state's concerns, writable: a test that needs a state no short run of samples reaches
  // sets it here (a landed session, a phase, a counter), as the window's tests do.
  static SessionRuntimeIdentity& identity(S& s) { return s.identity_; }
  static SessionRuntimeIntake& intake(S& s) { return s.intake_; }
  static SessionDispatchCounters& dispatch(S& s) { return s.dispatch_; }
  static SessionPhaseState& phase(S& s) { return s.phase_; }
  static SessionTouchdownResult& touchdown(S& s) { return s.touchdown_; }
  static SessionLiveScoreState& live_score(S& s) { return s.score_; }
  static SessionPlausibilityState& plausibility(S& s) { return s.plausibility_; }
  static SessionTeleportState& teleport(S& s) { return s.teleport_; }
  static SessionStreamEvidence& evidence(S& s) { return s.evidence_; }
  static bool& has_been_airborne(S& s) { return s.has_been_airborne_; }
  // Independent of the streak below: setting or clearing this time leaves the count as it was.
  static std::optional<double>& recovery_pending_since(S& s) { return s.touchdown_recovery_pending_since_mono_; }
  static std::int64_t& recovery_streak(S& s) { return s.touchdown_recovery_ground_streak_; }
  static bool& takeoff_rearm(S& s) { return s.relocation_takeoff_rearm_required_; }
  static bool& landing_rearm(S& s) { return s.relocation_landing_rearm_required_; }
  // This one can be empty, while the two observation numbers after it are plain integers and
  // always hold a value.
  static std::optional<std::int64_t>& landing_observation(S& s) { return s.landing_observation_; }
  static std::int64_t& continuity_observation(S& s) { return s.continuity_observation_; }
  static std::int64_t& landing_break_observation(S& s) { return s.landing_break_observation_; }
  static std::optional<std::string>& landing_break_reason(S& s) { return s.landing_break_reason_; }
  static std::int64_t& bounce_count(S& s) { return s.touchdown_bounce_count_; }
  static std::optional<Json>& bounce_evidence(S& s) { return s.touchdown_bounce_evidence_; }
  static bool& recovery_confirmed(S& s) { return s.touchdown_recovery_confirmed_; }
  static TelemetryIntegrityTracker& integrity_tracker(S& s) { return s.integrity_tracker_; }
  // A free string: a misspelled state compiles and is stored as it is.
  static std::string& fueling_signal_state(S& s) { return s.fueling_signal_state_; }
  static std::optional<std::string>& candidate_phase(S& s) { return s.candidate_phase_; }
  // The sample is passed on as mutable, so a const or shared one cannot stand in for it.
  static void update_vertical_profile_context(S& s, TelemetrySample& sample, std::optional<double> agl, double vs,
                                              std::optional<double> phase_mono) {
    s.update_vertical_profile_context(sample, agl, vs, phase_mono);
  }
  static double phase_vertical_speed_fpm(const S& s, const TelemetrySample& sample, const TelemetrySample* previous) {
    return s.phase_vertical_speed_fpm(sample, previous);
  }
  // Gives 0 both when no buffer exists and when it exists but is empty, so a test cannot tell the
  // two apart by this.
  static std::size_t rate_buffer_size(S& s) { return s.touchdown_rate_buffer_ ? s.touchdown_rate_buffer_->size() : 0; }
  static void record_marker(S& s, const TelemetrySample& sample, const TelemetrySample* previous,
                            std::string_view reason) {
    // The marker gets a default-constructed plausibility, not one worked out from the two samples.
    s.record_teleport_marker(sample, previous, reason, TelemetrySamplePlausibility{});
  }
  static void record_rate_sample(S& s, const TelemetrySample& sample, std::optional<double> agl) {
    s.record_touchdown_rate_sample(sample, agl, false);
  }
};

}  // namespace flyvane_v2::core
