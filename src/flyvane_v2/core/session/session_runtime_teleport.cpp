// Teleport markers (one per confirmed episode) and the relocation re-arm that keeps a
// relocation across the air/ground boundary from being taken for a takeoff or a landing.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry_checks.hpp"

namespace flyvane_v2::core {
namespace {

// Relocations whose anchor re-arms the air/ground edges: a confirmed teleport, and a slew or
// an aircraft load that moved the aircraft (from the runway into the air, for example).
constexpr std::array<std::string_view, 3> kRelocationAnchorReasons{"position_teleport", "slew_reposition",
                                                                   "aircraft_loading_relocation"};

// Either signal is enough, so on_ground false with wow true still counts as ground. A sample with
// no on_ground value and no true wow is on neither side, so these two tests are not plain
// opposites and both are needed below.
bool on_ground_side(const TelemetrySample& sample) { return sample.on_ground == true || sample.wow == true; }
bool airborne_side(const TelemetrySample& sample) { return sample.on_ground == false && sample.wow != true; }

// An absent value, or one that safe_score_number rejects, stays absent and ends up as null in the
// marker rather than as a made-up zero.
std::optional<double> round_marker_number(const std::optional<double>& value, int digits) {
  if (!value) return std::nullopt;
  const auto safe = SessionTelemetryRuntimeState::safe_score_number(Json(*value));
  if (!safe) return std::nullopt;
  return pyfloat::round_to(*safe, digits);
}

bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

// One missing or non-finite coordinate makes the whole distance unknown. Returning 0.0 instead
// would read as "did not move".
std::optional<double> marker_distance_nm(const TelemetrySample& sample, const TelemetrySample& previous) {
  if (!finite(previous.lat) || !finite(previous.lon) || !finite(sample.lat) || !finite(sample.lon)) {
    return std::nullopt;
  }
  const double distance = SessionTelemetryRuntimeState::haversine_nm(*previous.lat, *previous.lon, *sample.lat,
                                                                      *sample.lon);
  // This check has to come before the clamp: std::max(0.0, NaN) yields 0.0, which would turn a
  // failed calculation into a believable distance.
  if (!std::isfinite(distance)) return std::nullopt;
  return pyfloat::round_to(std::max(0.0, distance), 3);
}

// The sign is kept, so a sample stamped earlier than its predecessor gives a negative delta.
// Callers that divide by it must test for that themselves.
std::optional<double> marker_delta_sec(const TelemetrySample& sample, const TelemetrySample& previous) {
  const auto now = SessionTelemetryRuntimeState::safe_score_number(Json(sample.ts), false);
  const auto before = SessionTelemetryRuntimeState::safe_score_number(Json(previous.ts), false);
  if (!now || !before) return std::nullopt;
  return pyfloat::round_to(*now - *before, 3);
}

// Returns a reference either into the marker or to a shared static null, so the result must not
// outlive the marker passed in.
const Json& marker_value(const Json& marker, std::string_view key) {
  static const Json null_value;
  const auto found = marker.find(key);
  return found == marker.end() ? null_value : *found;
}

}  // namespace

// Builds one marker per confirmed episode and parks it in pending_teleport_marker_ until
// pop_pending_teleport_marker takes it. There is a single pending slot, so a new marker replaces
// one that is still waiting. The episode id comes from integrity_tracker_, so the tracker must
// have confirmed the episode before this call.
void SessionTelemetryRuntimeState::record_teleport_marker(const TelemetrySample& sample,
                                                          const TelemetrySample* previous_sample,
                                                          std::string_view reason,
                                                          const TelemetrySamplePlausibility& plausibility) {
  const std::string normalised = text::to_lower(text::strip(reason));
  if (std::ranges::find(PLAUSIBILITY_RECOVERY_REASONS, normalised) == PLAUSIBILITY_RECOVERY_REASONS.end()) return;
  // These exits come before the id list is touched. An episode turned away here is not remembered
  // as seen, and a later call can still record it.
  if (!identity_.session_active || !identity_.current_session_id || identity_.current_session_id->empty() ||
      !previous_sample)
    return;
  const std::optional<std::string>& episode_id = integrity_tracker_.last_confirmed_episode_id();
  if (!episode_id || episode_id->empty()) return;
  if (!recorded_teleport_episode_ids_) recorded_teleport_episode_ids_.emplace();
  auto& ids = *recorded_teleport_episode_ids_;
  // A repeat leaves the sequence number and both stored markers alone and only reports the outcome
  // to the tracker.
  if (std::ranges::find(ids, *episode_id) != ids.end()) {
    integrity_tracker_.mark_teleport_episode_outcome(Json(*episode_id), Json("deduplicated"));
    return;
  }
  ids.push_back(*episode_id);
  // Ids are appended at the back, so trimming the front drops the oldest: with 33 entries one is
  // erased and 32 remain. An id that has been trimmed would no longer be recognised as a
  // duplicate.
  if (ids.size() > 32) ids.erase(ids.begin(), ids.end() - 32);

  const TelemetrySample& previous = *previous_sample;
  const std::optional<double> distance = marker_distance_nm(sample, previous);
  const std::optional<double> delta = marker_delta_sec(sample, previous);
  const std::optional<double> prev_alt = round_marker_number(previous.alt_msl_ft, 1);
  const std::optional<double> alt = round_marker_number(sample.alt_msl_ft, 1);
  // Taken from the already rounded altitudes, so the marker's three altitude figures agree with
  // each other.
  const std::optional<double> alt_delta =
      prev_alt && alt ? std::optional<double>(pyfloat::round_to(*alt - *prev_alt, 1)) : std::nullopt;
  // Feet per second times 60 gives feet per minute: a change of 5000 ft over 2.0 s becomes
  // 150000.0. A zero or negative delta gives null, which also avoids dividing by zero.
  const std::optional<double> implied_vs = alt_delta && delta && *delta > 0.0
                                               ? std::optional<double>(pyfloat::round_to(*alt_delta / *delta * 60.0, 1))
                                               : std::nullopt;
  // Incremented only after every early return, so rejected and duplicate calls leave no gaps in
  // marker_seq.
  ++teleport_.teleport_marker_sequence;
  const std::int64_t samples = integrity_tracker_.teleport_policy().minimum_post_trigger_samples;
  std::string simulator = text::to_lower(text::strip(sample.sim));

  Json marker = Json::object();
  marker["marker_seq"] = teleport_.teleport_marker_sequence;
  marker["episode_id"] = *episode_id;
  marker["ts_utc"] = utc_now_z();
  marker["session_id"] = to_json_value(identity_.current_session_id);
  marker["flight_id"] = to_json_value(identity_.current_flight_id);
  marker["phase"] = phase_.detected_phase;
  marker["marker_reason"] = normalised;
  marker["simulator"] = simulator.empty() ? Json() : Json(std::move(simulator));
  marker["sample_ts"] = to_json_value(round_marker_number(sample.ts, 3));
  marker["previous_sample_ts"] = to_json_value(round_marker_number(previous.ts, 3));
  marker["delta_sec"] = to_json_value(delta);
  marker["distance_nm"] = to_json_value(distance);
  marker["implied_speed_kts"] = to_json_value(round_marker_number(plausibility.implied_speed_kts, 1));
  marker["prev_lat"] = to_json_value(round_marker_number(previous.lat, 6));
  marker["prev_lon"] = to_json_value(round_marker_number(previous.lon, 6));
  marker["lat"] = to_json_value(round_marker_number(sample.lat, 6));
  marker["lon"] = to_json_value(round_marker_number(sample.lon, 6));
  marker["prev_alt_msl_ft"] = to_json_value(prev_alt);
  marker["alt_msl_ft"] = to_json_value(alt);
  marker["alt_delta_ft"] = to_json_value(alt_delta);
  marker["implied_vs_fpm"] = to_json_value(implied_vs);
  marker["prev_on_ground"] = to_json_value(previous.on_ground);
  marker["on_ground"] = to_json_value(sample.on_ground);
  marker["prev_wow"] = to_json_value(previous.wow);
  marker["wow"] = to_json_value(sample.wow);
  marker["recovery_required_samples"] = samples;
  marker["confirmation_samples"] = samples;
  marker["source_generation_before"] = to_json_value(previous.source_generation);
  marker["source_generation_after"] = to_json_value(sample.source_generation);
  // Both generations must be known. Two missing values compare as false here, not as unchanged.
  marker["source_generation_unchanged"] = previous.source_generation.has_value() &&
                                          sample.source_generation.has_value() &&
                                          *previous.source_generation == *sample.source_generation;
  marker["track_rebased"] = true;
  marker["derivatives_rebased"] = true;
  // Same value as distance_nm, so it is null too when a coordinate was missing.
  marker["distance_excluded_nm"] = to_json_value(distance);
  marker["recovery_started"] = true;
  marker["recovery_completed"] = true;
  // Holds the phase name, the same value as "phase", and not a true/false flag like its
  // neighbours.
  marker["phase_preserved"] = phase_.detected_phase;
  // Copy first, then move. The copy keeps feeding the debug snapshot after the pending marker has
  // been popped.
  teleport_.last_teleport_marker = marker;
  pending_teleport_marker_ = std::move(marker);
}

// Only sets flags; relocation_lifecycle_update_suppressed acts on them and clears them. The reason
// is matched exactly, without the trimming and lower-casing that record_teleport_marker applies.
// One call can set at most one flag, because the two cases need opposite values of
// has_been_airborne_.
void SessionTelemetryRuntimeState::arm_relocation_lifecycle_recovery(const TelemetrySample* previous_sample,
                                                                     const TelemetrySample& sample,
                                                                     std::string_view anchor_reason) {
  if (std::ranges::find(kRelocationAnchorReasons, anchor_reason) == kRelocationAnchorReasons.end()) return;
  if (!previous_sample) return;
  if (!has_been_airborne_ && on_ground_side(*previous_sample) && airborne_side(sample)) {
    relocation_takeoff_rearm_required_ = true;
  }
  // Once a touchdown has been detected, an air-to-ground relocation no longer arms the landing
  // wait.
  if (has_been_airborne_ && !touchdown_.touchdown_detected && airborne_side(*previous_sample) &&
      on_ground_side(sample)) {
    relocation_landing_rearm_required_ = true;
  }
}

// Returns true while an armed wait is still open. For example, after a runway-to-air slew,
// airborne samples return true until a ground sample clears the takeoff flag; that sample returns
// false if no landing wait is armed.
bool SessionTelemetryRuntimeState::relocation_lifecycle_update_suppressed(const TelemetrySample& sample) {
  if (relocation_takeoff_rearm_required_) {
    // A sample on neither side also keeps the wait open, since only positive ground evidence ends
    // it.
    if (!on_ground_side(sample)) {
      phase_.last_phase_change_reason = "relocation_takeoff_rearm_waiting_for_ground";
      return true;
    }
    // Control goes on to the landing check instead of returning, so if that flag is set as well,
    // this same ground sample is still held back.
    relocation_takeoff_rearm_required_ = false;
  }
  if (relocation_landing_rearm_required_) {
    // The airborne sample that ends the wait is itself let through.
    if (airborne_side(sample)) {
      relocation_landing_rearm_required_ = false;
      return false;
    }
    phase_.last_phase_change_reason = "relocation_landing_rearm_waiting_for_airborne";
    return true;
  }
  return false;
}

// Hands each marker out once and reports its episode to the tracker as "queued". Later outcomes
// arrive through mark_teleport_episode_outcome.
std::optional<Json> SessionTelemetryRuntimeState::pop_pending_teleport_marker() {
  if (!pending_teleport_marker_ || !pending_teleport_marker_->is_object()) return std::nullopt;
  Json marker = std::move(*pending_teleport_marker_);
  // Moving out of the optional leaves it engaged, so without the reset the next call would inspect
  // a moved-from value instead of seeing that nothing is pending.
  pending_teleport_marker_.reset();
  integrity_tracker_.mark_teleport_episode_outcome(marker_value(marker, "episode_id"), Json("queued"));
  return marker;
}

void SessionTelemetryRuntimeState::mark_teleport_episode_outcome(const Json& episode_id,
                                                                 const Json& marker_dispatch_result,
                                                                 const Json& limitation_generated) {
  integrity_tracker_.mark_teleport_episode_outcome(episode_id, marker_dispatch_result, limitation_generated);
}

Json SessionTelemetryRuntimeState::finalize_teleport_confirmation() { return integrity_tracker_.finalize_session(); }

// Reads without consuming anything. Before the first marker, every key copied from it is present
// but null.
Json SessionTelemetryRuntimeState::teleport_marker_debug_snapshot() const {
  static const Json empty = Json::object();
  const Json& marker = teleport_.last_teleport_marker && teleport_.last_teleport_marker->is_object()
                           ? *teleport_.last_teleport_marker
                           : empty;
  Json out = Json::object();
  out["event_sequence"] = teleport_.teleport_marker_sequence;
  // Turns false once the marker is popped, while the fields below go on describing the last one.
  out["pending_upload"] = pending_teleport_marker_ && pending_teleport_marker_->is_object() &&
                          !pending_teleport_marker_->empty();
  // Pairs are output key, then marker key; only the first two differ. Keep the array size in step
  // with the list: a size that is too large adds empty pairs, which would put an empty key in the
  // output.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kKeys{{
      {"last_reason", "marker_reason"},
      {"last_detected_utc", "ts_utc"},
      {"sample_ts", "sample_ts"},
      {"previous_sample_ts", "previous_sample_ts"},
      {"distance_nm", "distance_nm"},
      {"delta_sec", "delta_sec"},
      {"implied_speed_kts", "implied_speed_kts"},
      {"alt_delta_ft", "alt_delta_ft"},
      {"phase", "phase"},
      {"simulator", "simulator"},
      {"episode_id", "episode_id"},
      {"track_rebased", "track_rebased"},
      {"derivatives_rebased", "derivatives_rebased"},
      {"distance_excluded_nm", "distance_excluded_nm"},
      {"recovery_started", "recovery_started"},
      {"recovery_completed", "recovery_completed"},
      {"confirmation_samples", "confirmation_samples"},
      {"source_generation_before", "source_generation_before"},
      {"source_generation_after", "source_generation_after"},
      {"source_generation_unchanged", "source_generation_unchanged"},
  }};
  for (const auto& [key, marker_key] : kKeys) out[std::string(key)] = marker_value(marker, marker_key);
  // Both flags are the live state, not values saved with the marker, so they can change while the
  // marker fields stay the same.
  out["takeoff_rearm_required"] = relocation_takeoff_rearm_required_;
  out["landing_rearm_required"] = relocation_landing_rearm_required_;
  return out;
}

}  // namespace flyvane_v2::core
