// The session read-outs: the integrity snapshot with the session's own view of the flight,
// the valid distance, the track summary and the automatic-finish gate.
#include <string>

#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {

// Builds the session's reports from state that other steps have already filled in, and changes
// none of it. The integrity tracker's summary is the base document: the track summary is worked
// out from it first, and then the phase, evidence, touchdown and dispatch sections are laid over
// it. The distance and the finish gate read the tracker and its last decision directly.
Json SessionTelemetryRuntimeState::telemetry_integrity_snapshot() const {
  Json out = integrity_tracker_.bounded_summary();
  if (const auto found = out.find("teleport_confirmation"); found != out.end() && found->is_object()) {
    (*found)["marker"] = teleport_marker_debug_snapshot();
    (*found)["last_completed_session"] = teleport_.last_completed_teleport_confirmation.value_or(Json::object());
  }
  // The track summary is handed the document as it stands here, so it sees the teleport additions
  // but none of the session sections added below.
  Json track = track_navigation_.bounded_summary(&out);
  Json touchdown = Json::object();
  touchdown["present"] = touchdown_.touchdown_detected;
  touchdown["mode"] = to_json_value(touchdown_detection_mode());
  touchdown["sample_ts"] = to_json_value(touchdown_.touchdown_ts);
  touchdown["at_utc"] = to_json_value(touchdown_.touchdown_at_utc);
  touchdown["source"] = to_json_value(touchdown_.touchdown_evidence_source);
  touchdown["confidence"] = to_json_value(touchdown_.touchdown_evidence_confidence);
  // This is the segment of the latest sample, not of the touchdown, and it is null until a sample
  // has been taken in.
  touchdown["track_segment_id"] =
      intake_.latest_telemetry_sample ? to_json_value(intake_.latest_telemetry_sample->track_segment_id) : Json();
  Json counters = Json::object();
  counters["sampled"] = dispatch_.telemetry_dispatch_sampled;
  counters["dropped"] = dispatch_.telemetry_dispatch_dropped;
  counters["transmitted"] = dispatch_.telemetry_dispatch_transmitted;
  counters["resumed"] = dispatch_.telemetry_dispatch_resumed;
  counters["rebased"] = dispatch_.telemetry_dispatch_rebased;
  counters["last_drop_reason"] = to_json_value(dispatch_.telemetry_dispatch_last_drop_reason);
  out["phase"] = phase_.detected_phase;
  out["air_ground_evidence"] = evidence_.air_ground_evidence ? evidence_.air_ground_evidence->to_dict() : Json();
  out["low_altitude_evidence"] = evidence_.low_altitude_evidence ? *evidence_.low_altitude_evidence : Json::object();
  out["vertical_profile_context"] = phase_.vertical_profile_context;
  out["has_confirmed_airborne"] = has_been_airborne_;
  out["liftoff_evidence"] = evidence_.liftoff_evidence.value_or(Json::object());
  out["touchdown_evidence"] = std::move(touchdown);
  out["track_navigation"] = std::move(track);
  out["dispatch_counters"] = std::move(counters);
  return out;
}

// A distance the tracker does not have reads as 0.0, so a caller cannot tell it from no distance
// flown.
double SessionTelemetryRuntimeState::distance_nm() const {
  return integrity_tracker_.distance_summary().cumulative_valid_distance_nm.value_or(0.0);
}

Json SessionTelemetryRuntimeState::track_navigation_snapshot() const {
  const Json integrity = integrity_tracker_.bounded_summary();
  return track_navigation_.bounded_summary(&integrity);
}

// Without an integrity decision the answer is false; with one, all three conditions must hold at
// once.
bool SessionTelemetryRuntimeState::auto_finish_allowed() const {
  return evidence_.last_integrity_decision && evidence_.last_integrity_decision->accepted_for_lifecycle &&
         evidence_.last_integrity_decision->timer_update_allowed &&
         evidence_.last_integrity_decision->stream_state == StreamState::healthy;
}

}  // namespace flyvane_v2::core
