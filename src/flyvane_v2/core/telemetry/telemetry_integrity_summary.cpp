// The integrity summary, its byte-bounded form and its typed distance figures.
#include <algorithm>
#include <vector>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity_detail.hpp"

namespace flyvane_v2::core {
namespace {

// Floor for the budget of bounded_summary(); a smaller request is raised to it.
constexpr std::int64_t kMinimumBudgetBytes = 4096;

std::string_view distance_confidence(std::int64_t accepted_legs) {
  // The limits are tested from the top down, so 5 legs give "high", 2 to 4 "medium" and 1 "low";
  // without an accepted leg the confidence is unknown.
  if (accepted_legs >= 5) return "high";
  if (accepted_legs >= 2) return "medium";
  if (accepted_legs >= 1) return "low";
  return "unknown";
}

}  // namespace

IntegrityDistanceSummary TelemetryIntegrityTracker::distance_summary() const {
  const auto& state = *state_;
  // Rounding happens in the returned copy; the running distances in the state keep full precision,
  // so repeated calls add no rounding error. Without an accepted leg the last leg distance stays
  // empty.
  return IntegrityDistanceSummary{
      .segment_distance_nm = pyfloat::round_to(state.segment_distance_nm, 6),
      .cumulative_valid_distance_nm = pyfloat::round_to(state.cumulative_distance_nm, 6),
      .last_accepted_leg_distance_nm = integrity_detail::rounded(state.last_accepted_leg_distance_nm, 6),
      .distance_confidence = distance_confidence(state.accepted_distance_leg_count),
  };
}

Json TelemetryIntegrityTracker::summary() const {
  const auto& state = *state_;
  const auto& decision = state.last_decision;
  const IntegrityDistanceSummary distances = distance_summary();
  // Reads a member of the last decision or, before the first one, gives the fallback passed with
  // it. The fallbacks are cautious: the stream is "degraded", the action is "hold" and the update
  // permissions are false until a sample has been judged.
  const auto from_decision = [&](auto member, Json none) -> Json {
    return decision ? to_json_value(member(*decision)) : std::move(none);
  };
  using D = TelemetryIntegrityDecision;

  Json out = Json::object();
  out["schema"] = "flyvane_v2.telemetry_lifecycle_integrity.v1";
  out["clock_state"] = from_decision([](const D& d) { return d.clock_state; }, "unknown");
  out["stream_state"] = from_decision([](const D& d) { return d.stream_state; }, "degraded");
  out["continuity_action"] = from_decision([](const D& d) { return d.continuity_action; }, "hold");
  out["reason"] = from_decision([](const D& d) { return d.reason; }, "no_observation");
  out["confidence"] = from_decision([](const D& d) { return d.confidence; }, "unknown");
  // Taken from the tracker state and not from the last decision, so it needs no fallback through
  // from_decision.
  out["logical_timestamp"] = to_json_value(state.logical_timestamp);
  out["track_segment_id"] = state.track_segment_id;
  out["track_rebase"] = from_decision([](const D& d) { return d.track_rebase; }, false);
  out["phase_update_allowed"] = from_decision([](const D& d) { return d.phase_update_allowed; }, false);
  out["touchdown_update_allowed"] = from_decision([](const D& d) { return d.touchdown_update_allowed; }, false);
  out["timer_update_allowed"] = from_decision([](const D& d) { return d.timer_update_allowed; }, false);
  // This key carries the lifecycle acceptance of the last decision under another name; no separate
  // rule for finishing exists here.
  out["auto_finish_allowed"] = from_decision([](const D& d) { return d.accepted_for_lifecycle; }, false);
  out["observed_sim_rate"] = from_decision([](const D& d) { return d.observed_sim_rate; }, Json());
  out["reported_sim_rate"] = from_decision([](const D& d) { return d.reported_sim_rate; }, Json());
  out["source_delta_sec"] = from_decision([](const D& d) { return d.source_delta_sec; }, Json());
  out["wall_delta_sec"] = from_decision([](const D& d) { return d.wall_delta_sec; }, Json());
  out["logical_delta_sec"] = from_decision([](const D& d) { return d.logical_delta_sec; }, Json());
  out["recovery_required_samples"] = from_decision([](const D& d) { return d.recovery_required_samples; }, 0);
  out["event_sequence"] = state.event_sequence;
  out["segment_distance_nm"] = to_json_value(distances.segment_distance_nm);
  out["cumulative_valid_distance_nm"] = to_json_value(distances.cumulative_valid_distance_nm);
  // Repeats track_segment_id instead of counting separately, so the two values cannot drift apart.
  out["segment_count"] = state.track_segment_id;
  out["accepted_distance_leg_count"] = state.accepted_distance_leg_count;
  out["rejected_distance_leg_count"] = state.rejected_distance_leg_count;
  out["last_accepted_leg_distance_nm"] = to_json_value(distances.last_accepted_leg_distance_nm);
  out["distance_confidence"] = distances.distance_confidence;
  out["distance_rejection_counters"] = state.distance_rejection_counters.to_json();
  out["discontinuity_counters"] = state.discontinuity_counters.to_json();
  out["rejection_counters"] = state.rejection_counters.to_json();
  out["recovery_counters"] = state.recovery_counters.to_json();
  // The two teleport sections enter in full; bounded_summary() shortens the event list and nothing
  // else.
  out["teleport_detection"] = teleport_detection_summary();
  out["teleport_confirmation"] = teleport_confirmation_summary();
  Json events = Json::array();
  // The order of recent_events is preserved, and bounded_summary() depends on it when it treats
  // the last element as the newest.
  for (const TelemetryDiscontinuityEvent& event : state.recent_events) events.push_back(event.to_dict());
  out["recent_events"] = std::move(events);
  return out;
}

// The drop-oldest-and-measure loop, computed from one measure of the summary without events
// and one per event: the list's text is "[" + the events joined by ", " + "]".
Json TelemetryIntegrityTracker::bounded_summary(std::int64_t max_bytes) const {
  // The request is first capped from above and then raised to the floor: 1000 becomes 4096, and a
  // value beyond MAX_SERIALIZED_BYTES is cut to that maximum.
  const std::size_t cap =
      static_cast<std::size_t>(std::max(kMinimumBudgetBytes, std::min(MAX_SERIALIZED_BYTES, max_bytes)));
  Json payload = summary();
  Json& events = payload["recent_events"];
  // Without events there is nothing to drop, so the payload is returned as it is, whatever its
  // size.
  if (events.empty()) return payload;
  Json all_events = Json::array();
  // The swap leaves an empty array in the payload, so the base size measured next already includes
  // the two brackets.
  all_events.swap(events);
  const std::size_t base = integrity_detail::measured_size(payload, /*sort_keys=*/false);
  const std::size_t count = all_events.size();
  std::vector<std::size_t> sizes(count);
  // Measuring each event once avoids serializing the whole payload again for every event dropped.
  for (std::size_t i = 0; i < count; ++i) sizes[i] = integrity_detail::measured_size(all_events[i], false);

  // Keep the largest suffix that fits; when not even the newest event fits, keep it alone.
  std::size_t first = count - 1;
  std::size_t suffix_bytes = 0;
  // The decrement inside the condition lets the unsigned index run down to 0 without wrapping. The
  // list is not empty at this point, so the fallback index above is valid.
  for (std::size_t i = count; i-- > 0;) {
    // The separator ", " costs two bytes for each event except the newest. With a base of 3900, a
    // cap of 4096 and sizes 300, 200, 100, the newest gives 4000 and fits; the next adds 202,
    // reaches 4202 and ends the loop.
    suffix_bytes += sizes[i] + (i + 1 < count ? 2 : 0);
    // Stopping at the first event that does not fit, instead of skipping it, keeps the retained
    // events free of gaps even if a smaller, older one would still fit.
    if (base + suffix_bytes > cap) break;
    first = i;
  }
  Json kept = Json::array();
  // Copies forward from the chosen index, so the kept events remain in their original order.
  for (std::size_t i = first; i < count; ++i) kept.push_back(std::move(all_events[i]));
  payload["recent_events"] = std::move(kept);
  return payload;
}

}  // namespace flyvane_v2::core
