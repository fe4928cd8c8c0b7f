// Teleport confirmation: candidates opened by an impossible position step, confirmed only
// on sustained evidence or rejected, their diagnostic records, episode outcomes and the two
// teleport summaries.
#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity_detail.hpp"

namespace flyvane_v2::core {
namespace integrity_detail {
namespace {

// Half of the id's job is brevity: 24 hex digits keep 96 bits of the digest.
constexpr std::size_t kEpisodeIdLength = 24;
// Number of confirmation samples left in a record once it has reached its byte limit.
constexpr std::size_t kTrimmedConfirmationSummaries = 2;

// Accepts nothing but the JSON boolean true; the number 1 or the text "true" yields false.
bool exactly_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

bool is_final_outcome(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // The prefix decides and the rest of the text is free, so "sent:abc" is final while "queued" is
  // not.
  return text.starts_with("sent:") || text.starts_with("failed:");
}

std::optional<double> elapsed_at_later_rate(const Observation& earlier, const Observation& later) {
  // Uses the rate reported with the later sample, which matters when source timestamps are missing
  // and receive time has to be scaled.
  return positive_elapsed(earlier, later, validated_sim_rate(later.reported_sim_rate).rate);
}


}  // namespace

// Time from one observation to the next, or nothing when it does not advance. Source timestamps
// are used when both observations have one; otherwise the receive clock is scaled by the
// simulation rate, so 2 s of receive time at rate 4 count as 8 s.
std::optional<double> positive_elapsed(const Observation& earlier, const Observation& later, double reported_rate) {
  if (earlier.raw_source_timestamp && later.raw_source_timestamp) {
    const double delta = *later.raw_source_timestamp - *earlier.raw_source_timestamp;
    // Equal or reversed source timestamps end the matter here. Falling back to the receive clock
    // would hide a rewind that evaluate_teleport_candidate() has to see.
    if (delta <= 0.0) return std::nullopt;
    return delta;
  }
  const double delta = later.receive_monotonic_timestamp - earlier.receive_monotonic_timestamp;
  if (delta <= 0.0) return std::nullopt;
  // The clamp bounds the effect of an odd rate: 0.1 counts as 0.25 and 20 counts as 8.
  return delta * std::clamp(reported_rate, 0.25, 8.0);
}

void begin_teleport_candidate(IntegrityState& state, const ObservationPtr& trusted_anchor,
                              const ObservationPtr& trigger, double trigger_logical_timestamp,
                              const std::optional<double>& distance_nm, const std::optional<double>& implied_speed_kts,
                              double threshold_kts) {
  // Without an anchor, a distance and a speed there is nothing to compare later samples with, so
  // no candidate is opened and no count changes. The trigger is not checked and must not be null.
  if (!trusted_anchor || !distance_nm || !implied_speed_kts) return;
  // Counted at opening; finalize_teleport_candidate() later adds the same candidate to the
  // confirmed or the rejected count.
  ++state.teleport_suspected_count;
  TeleportCandidate candidate;
  candidate.trusted_anchor = trusted_anchor;
  candidate.trigger = trigger;
  candidate.trigger_logical_timestamp = trigger_logical_timestamp;
  candidate.trigger_sequence = observation_sequence(*trigger);
  candidate.displacement_nm = *distance_nm;
  candidate.implied_speed_kts = *implied_speed_kts;
  candidate.threshold_kts = threshold_kts;
  state.teleport_candidate = std::move(candidate);
}

std::optional<TelemetryIntegrityDecision> evaluate_teleport_candidate(
    IntegrityState& state, const ObservationPtr& observation, const std::optional<double>& source_delta,
    const std::optional<double>& wall_delta, double logical_delta, const std::optional<double>& observed_rate,
    const std::optional<double>& reported_rate) {
  // No value means that the caller must judge the sample itself, either because no candidate is
  // open or because the sample came back to the trusted track. A returned decision settles the
  // sample.
  if (!state.teleport_candidate) return std::nullopt;
  // This reference points into the optional in the state. Confirming or rejecting resets that
  // optional, so the candidate must not be read after either call.
  TeleportCandidate& candidate = *state.teleport_candidate;
  const TeleportConfirmationPolicy& policy = state.teleport_policy;
  const Observation& current = *observation;
  const double rate = validated_sim_rate(reported_rate).rate;
  // The shared figures are filled in once; each outcome below adds its own action, states and
  // reason before calling make_decision().
  DecisionArguments arguments{.source_delta = source_delta,
                              .wall_delta = wall_delta,
                              .observed_rate = observed_rate,
                              .reported_rate = reported_rate};

  // Measured from the trigger and not from the latest confirmation, because the policy's minimum
  // duration and its timeout both cover the whole episode.
  const std::optional<double> elapsed = positive_elapsed(*candidate.trigger, current, rate);
  if (!elapsed) {
    reject_teleport_candidate(state, "timestamp_discontinuity", &current);
    // Rejecting the candidate does not touch the rejection counters, so the dropped sample is
    // counted separately.
    state.rejection_counters.add("timestamp_discontinuity");
    arguments.action = ContinuityAction::drop;
    arguments.clock_state = ClockState::source_clock_rewind;
    arguments.stream_state = StreamState::degraded;
    arguments.reason = "timestamp_discontinuity";
    arguments.confidence = "high";
    return make_decision(state, current, arguments);
  }

  // Distance from the trusted anchor over this sample's own time step.
  const PositionMetrics from_anchor =
      position_metrics(candidate.trusted_anchor.get(), current, std::max(0.001, logical_delta));
  // Asks whether the sample is still impossibly far from the old track. If it is not, the jump was
  // a passing glitch and the old anchor remains valid.
  if (!position_is_teleport(candidate.trusted_anchor.get(), current, from_anchor.implied_speed_kts)) {
    reject_teleport_candidate(state, "recovered_to_trusted_track", &current);
    // Tells this case apart from having no candidate, since both return no decision.
    state.candidate_recovered_current = true;
    return std::nullopt;
  }
  // Set after the time and recovery checks, so a decision for a timestamp discontinuity carries no
  // distance from here.
  arguments.distance_nm = from_anchor.distance_nm;
  arguments.implied_speed = from_anchor.implied_speed_kts;

  // Samples that do not fit the new track count as well; otherwise a scattered series could not
  // reach the sample limit.
  ++candidate.subsequent_valid_samples;
  // Each sample is compared with the latest one accepted on the new track, or with the trigger
  // while there is none. Normal movement after the jump therefore does not add up to a second
  // apparent jump.
  const ObservationPtr local_anchor = candidate.confirmations.empty() ? candidate.trigger : candidate.confirmations.back();
  const std::optional<double> local_elapsed = positive_elapsed(*local_anchor, current, rate);
  // The elapsed time already includes the rate, and the rate is passed on as well, so it is
  // divided out first: 8 s at rate 4 become 2 s. The lower bounds prevent a division by a tiny
  // rate and a step of zero length.
  const bool local_coherent =
      local_elapsed &&
      position_continuous(*local_anchor, current, std::max(0.001, *local_elapsed / std::max(0.25, rate)), rate);
  // A sample that does not fit is left out but does not clear the earlier confirmations, so a
  // single outlier delays the outcome without restarting it.
  if (local_coherent) {
    candidate.confirmations.push_back(observation);
    const auto keep = policy.maximum_confirmation_summaries;
    // Drops the oldest confirmations. The thresholds below are tested on the trimmed count, so the
    // maximum must not be set below minimum_post_trigger_samples: keeping 3 when 5 are required
    // would rule out confirmation. A maximum below 1 turns trimming off.
    while (keep >= 1 && candidate.confirmations.size() > static_cast<std::size_t>(keep)) {
      candidate.confirmations.pop_front();
    }
  }

  const auto confirmations = static_cast<std::int64_t>(candidate.confirmations.size());
  // The added one stands for the trigger, so three confirmations meet a minimum total of four. The
  // current sample must itself fit the new track, and the elapsed time must be long enough, before
  // the count matters.
  if (local_coherent && confirmations + 1 >= policy.minimum_total_samples &&
      confirmations >= policy.minimum_post_trigger_samples && *elapsed >= policy.minimum_elapsed_sec) {
    // Computed before the finalizing call below, which destroys the candidate it is derived from.
    const std::string episode_id = episode_identity(state, candidate);
    // Continues the logical clock from the trigger: 100.0 plus 3.5 s elapsed gives 103.5. The
    // maximum keeps it from moving backward if it has already passed that point.
    state.logical_timestamp = std::max(state.logical_or_zero(), candidate.trigger_logical_timestamp + *elapsed);
    ++state.track_segment_id;
    // The new segment starts from zero, while the cumulative distance is left alone, so the jump
    // itself is not added to either here.
    state.segment_distance_nm = 0.0;
    // The confirmed position becomes the reference for the samples that follow; with the old one
    // they would again look like teleports.
    state.previous = observation;
    state.last_accepted_monotonic = current.receive_monotonic_timestamp;
    state.recovery_counters.add("position_teleport");
    state.last_confirmed_episode_id = episode_id;
    finalize_teleport_candidate(state, "confirmed", "sustained_new_track_confirmed", &current, episode_id);
    arguments.action = ContinuityAction::rebase;
    arguments.clock_state = ClockState::recovered;
    arguments.stream_state = StreamState::healthy;
    arguments.reason = "position_teleport";
    arguments.confidence = "high";
    // Confirmation is the one outcome in this method that opens the backend stream and the track;
    // the others leave these arguments at their defaults.
    arguments.backend = true;
    arguments.track = true;
    arguments.track_rebase = true;
    arguments.event = "teleport_detected";
    return make_decision(state, current, arguments);
  }

  // The limits are checked after confirmation, so a sample that completes the evidence exactly at
  // the timeout still confirms the episode.
  const bool expired_by_time = *elapsed >= policy.candidate_timeout_sec;
  const bool expired_by_samples = candidate.subsequent_valid_samples >= policy.candidate_max_valid_samples;
  if (expired_by_time || expired_by_samples) {
    // If both limits are reached with the same sample, the timeout is the reason recorded.
    reject_teleport_candidate(state, expired_by_time ? "candidate_timeout" : "candidate_sample_limit", &current);
    arguments.action = ContinuityAction::drop;
    arguments.clock_state = ClockState::unknown;
    arguments.stream_state = StreamState::degraded;
    arguments.reason = "teleport_candidate_rejected";
    arguments.confidence = "high";
    return make_decision(state, current, arguments);
  }

  arguments.action = ContinuityAction::hold;
  arguments.clock_state = ClockState::recovery_warming;
  arguments.stream_state = StreamState::recovering;
  arguments.reason = "teleport_candidate_pending";
  arguments.confidence = "medium";
  // Counts the confirmations still lacking, for example 2 when 3 are needed and 1 is held. It can
  // be 0 while the candidate is still pending, because the minimum duration or the total count may
  // not be met yet.
  arguments.recovery_required_samples = std::max<std::int64_t>(0, policy.minimum_post_trigger_samples - confirmations);
  return make_decision(state, current, arguments);
}

std::string episode_identity_material(const IntegrityState& state, const TeleportCandidate& candidate) {
  // Fixed words stand in for a missing session or generation, so the fields keep their places:
  // "no-session|None|42|12.500". The id is a digest of this text, and a change to its order or
  // format would change the ids.
  std::string material = state.session_id && !state.session_id->empty() ? *state.session_id : "no-session";
  material += '|';
  material += candidate.trigger->source_generation ? std::to_string(*candidate.trigger->source_generation) : "None";
  material += '|';
  material += std::to_string(candidate.trigger_sequence);
  material += '|';
  // A fixed three decimals give the same text for the same trigger time, whatever its binary tail.
  material += pyfloat::format_fixed(candidate.trigger_logical_timestamp, 3);
  return material;
}

std::string episode_identity(const IntegrityState& state, const TeleportCandidate& candidate) {
  // Depends on the trigger and the session but not on the confirmations, so the id does not vary
  // with how many samples it took to confirm.
  return sha256_hex(episode_identity_material(state, candidate)).substr(0, kEpisodeIdLength);
}

Json candidate_diagnostic(const TeleportCandidate& candidate, std::string_view decision,
                          const std::optional<std::string_view>& final_reason, const Observation* final_observation,
                          const std::optional<std::string>& episode_id) {
  // Builds the full record for a pending, confirmed or rejected candidate without changing it.
  // Both observations are dereferenced unchecked, which holds because begin_teleport_candidate()
  // refuses a null anchor and reads the trigger.
  const Observation& anchor = *candidate.trusted_anchor;
  const Observation& trigger = *candidate.trigger;
  const std::optional<double> time_delta = elapsed_at_later_rate(anchor, trigger);

  Json confirmation_summaries = Json::array();
  for (const ObservationPtr& confirmation : candidate.confirmations) {
    // Places each confirmation on the logical clock by its distance in time from the trigger; if
    // that time does not advance, the trigger's own time is used.
    const double logical =
        candidate.trigger_logical_timestamp + elapsed_at_later_rate(trigger, *confirmation).value_or(0.0);
    confirmation_summaries.push_back(observation_summary(*confirmation, logical, "teleport_confirmation_sample"));
  }
  std::optional<double> altitude_delta;
  if (trigger.alt_msl_ft && anchor.alt_msl_ft) altitude_delta = *trigger.alt_msl_ft - *anchor.alt_msl_ft;
  std::optional<double> vertical_speed;
  // Feet per second times 60 gives feet per minute: 500 ft in 10 s is 3000 fpm. Without both
  // altitudes and a positive time step the value stays empty.
  if (altitude_delta && time_delta && *time_delta > 0.0) vertical_speed = *altitude_delta / *time_delta * 60.0;
  // A pending candidate, or one closed at the end of the session, has no final observation, so the
  // trigger supplies the later generation.
  const Observation& source_after = final_observation != nullptr ? *final_observation : trigger;
  const std::optional<std::int64_t> generation_before = anchor.source_generation;
  const std::optional<std::int64_t> generation_after = source_after.source_generation;
  const bool confirmed = decision == "confirmed";

  Json out = Json::object();
  out["decision"] = decision;
  out["trigger_time"] = to_json_value(utc_text(trigger.receive_wall_timestamp));
  out["trigger_sequence"] = candidate.trigger_sequence;
  // The anchor's logical time is worked out backward from the trigger and is left out when the
  // time between them is unknown.
  out["trusted_anchor"] = observation_summary(
      anchor, time_delta ? std::optional<double>(candidate.trigger_logical_timestamp - *time_delta) : std::nullopt,
      "trusted_track_anchor");
  out["candidate"] = observation_summary(trigger, candidate.trigger_logical_timestamp, "position_discontinuity_candidate");
  out["confirmation_samples"] = std::move(confirmation_summaries);
  out["confirmation_sample_count"] = static_cast<std::int64_t>(candidate.confirmations.size());
  out["subsequent_valid_sample_count"] = candidate.subsequent_valid_samples;
  out["distance_nm"] = pyfloat::round_to(candidate.displacement_nm, 6);
  out["implied_speed_kts"] = pyfloat::round_to(candidate.implied_speed_kts, 1);
  out["threshold_kts"] = pyfloat::round_to(candidate.threshold_kts, 1);
  out["time_delta_sec"] = to_json_value(time_delta);
  out["altitude_delta_ft"] = to_json_value(rounded(altitude_delta, 1));
  out["implied_vertical_speed_fpm"] = to_json_value(rounded(vertical_speed, 1));
  out["sim_rate"] = to_json_value(trigger.reported_sim_rate);
  out["candidate_reason"] = candidate.reason;
  out["final_reason"] = final_reason ? Json(*final_reason) : Json();
  out["episode_id"] = to_json_value(episode_id);
  out["explicit_reposition_signal"] = trigger.explicit_slew_state == true;
  out["source_generation_before"] = to_json_value(generation_before);
  out["source_generation_after"] = to_json_value(generation_after);
  // Two known and equal generations are required; if either is missing the answer is false, which
  // does not prove a change.
  out["source_generation_unchanged"] = generation_before && generation_after && *generation_before == *generation_after;
  out["track_rebased"] = confirmed;
  out["derivatives_rebased"] = confirmed;
  out["distance_excluded_nm"] = confirmed ? Json(pyfloat::round_to(candidate.displacement_nm, 6)) : Json();
  out["recovery_started"] = true;
  out["recovery_completed"] = confirmed;
  // Starting value for a confirmed episode; mark_teleport_episode_outcome() replaces it once a
  // dispatch result is known.
  out["marker_dispatch_result"] = confirmed ? "not_dispatched" : "not_applicable";
  out["limitation_generated"] = false;
  out["final_observation_sequence"] =
      final_observation != nullptr ? Json(observation_sequence(*final_observation)) : Json();
  out["deduplicated"] = confirmed ? Json(true) : Json();
  // The right side is evaluated before the key is created, so this size does not include the
  // evidence_bytes entry itself. It has to remain the last field added.
  out["evidence_bytes"] = static_cast<std::int64_t>(measured_size(out, /*sort_keys=*/true));
  return out;
}

void finalize_teleport_candidate(IntegrityState& state, std::string_view decision, std::string_view final_reason,
                                 const Observation* final_observation, const std::optional<std::string>& episode_id) {
  // Makes the call harmless when no candidate is open: no record is written and no count changes.
  if (!state.teleport_candidate) return;
  Json diagnostic =
      candidate_diagnostic(*state.teleport_candidate, decision, final_reason, final_observation, episode_id);
  // Reaching the limit is enough to trim. The samples are cut once and the record is kept even if
  // it is still over the limit; confirmation_sample_count continues to show the number before
  // trimming.
  if (diagnostic["evidence_bytes"].get<std::int64_t>() >= state.teleport_policy.maximum_episode_bytes) {
    Json& samples = diagnostic["confirmation_samples"];
    while (samples.size() > kTrimmedConfirmationSummaries) samples.erase(samples.begin());
    // Measured again so that the figure matches the shortened record. This time the evidence_bytes
    // entry is already present and is included.
    diagnostic["evidence_bytes"] = static_cast<std::int64_t>(measured_size(diagnostic, /*sort_keys=*/true));
  }
  const std::size_t capacity = state.decision_history_capacity();
  // With no capacity the record is not stored, yet the counts and the last confirmed teleport
  // below are still updated.
  if (capacity > 0) {
    if (state.teleport_decisions.size() >= capacity) state.teleport_decisions.pop_front();
    // Stored as a copy, because the compact form below is built from the same record.
    state.teleport_decisions.push_back(diagnostic);
  }
  if (decision == "confirmed") {
    ++state.teleport_confirmed_count;
    // Held outside the bounded history, so the latest confirmed teleport remains reportable after
    // its full record has been pushed out.
    state.last_confirmed_teleport = compact_teleport_diagnostic(diagnostic);
  } else if (decision == "rejected") {
    ++state.teleport_rejected_count;
  }
  // Comes last because the record is built from the candidate; from here on a new one can be
  // opened.
  state.teleport_candidate.reset();
}

void reject_teleport_candidate(IntegrityState& state, std::string_view final_reason,
                               const Observation* final_observation) {
  finalize_teleport_candidate(state, "rejected", final_reason, final_observation);
}

Json compact_teleport_diagnostic(const Json& item) {
  // Reduces a full record to the event form used by the detection summary, under partly different
  // names: episode_id becomes event_id and distance_nm becomes horizontal_nm.
  Json out = Json::object();
  out["event_id"] = member_or_null(item, "episode_id");
  out["event_at"] = member_or_null(item, "trigger_time");
  out["event_reason"] = "position_teleport";
  out["horizontal_nm"] = member_or_null(item, "distance_nm");
  out["altitude_delta_ft"] = member_or_null(item, "altitude_delta_ft");
  out["implied_groundspeed_kts"] = member_or_null(item, "implied_speed_kts");
  out["implied_vertical_speed_fpm"] = member_or_null(item, "implied_vertical_speed_fpm");
  out["explicit_reposition_signal"] = exactly_true(member_or_null(item, "explicit_reposition_signal"));
  out["source_generation_before"] = member_or_null(item, "source_generation_before");
  out["source_generation_after"] = member_or_null(item, "source_generation_after");
  out["source_generation_unchanged"] = exactly_true(member_or_null(item, "source_generation_unchanged"));
  out["track_rebased"] = exactly_true(member_or_null(item, "track_rebased"));
  out["derivatives_rebased"] = exactly_true(member_or_null(item, "derivatives_rebased"));
  out["distance_excluded_nm"] = member_or_null(item, "distance_excluded_nm");
  out["recovery_started"] = exactly_true(member_or_null(item, "recovery_started"));
  out["recovery_completed"] = exactly_true(member_or_null(item, "recovery_completed"));
  // Under this key the compact form holds the number of samples, while the full record holds the
  // list of samples under the same name.
  out["confirmation_samples"] = member_or_null(item, "confirmation_sample_count");
  const Json& candidate = member_or_null(item, "candidate");
  // The source sits inside the nested candidate summary, so its container is checked before it is
  // read.
  out["source"] = candidate.is_object() ? member_or_null(candidate, "source") : Json();
  return out;
}

}  // namespace integrity_detail

using integrity_detail::IntegrityState;

void TelemetryIntegrityTracker::mark_teleport_episode_outcome(const Json& episode_id,
                                                              const Json& marker_dispatch_result,
                                                              const Json& limitation_generated) {
  const std::optional<std::string> id = integrity_detail::clean_text(episode_id);
  // A blank or missing id matches no episode, and the call ends without a change.
  if (!id) return;
  auto& history = state_->teleport_decisions;
  // Searches from the newest record backward and compares string ids only, so a record whose id is
  // null is passed over.
  const auto target = std::find_if(history.rbegin(), history.rend(), [&](const Json& record) {
    const Json& value = member_or_null(record, "episode_id");
    return value.is_string() && value.get_ref<const std::string&>() == *id;
  });
  // The history is bounded, so the record may be gone by the time its outcome arrives; the report
  // is then ignored.
  if (target == history.rend()) return;
  Json& record = *target;
  if (!marker_dispatch_result.is_null()) {
    // Results of other types are stored as text, so that the prefix test for final outcomes
    // applies to them too.
    Json outcome = marker_dispatch_result.is_string() ? marker_dispatch_result
                                                      : Json(pyfloat::py_str(marker_dispatch_result));
    // A delivered (or finally failed) upload keeps its result: a later "queued" or
    // "deduplicated" from the dedupe step must not hide it.
    const bool downgrade = integrity_detail::is_final_outcome(record["marker_dispatch_result"]) &&
                           !integrity_detail::is_final_outcome(outcome);
    // After "sent:abc" a later "queued" is discarded, but another final result such as "failed:x"
    // still replaces it.
    if (!downgrade) record["marker_dispatch_result"] = std::move(outcome);
  }
  // Null means that the caller has nothing to say about this field, so the earlier value remains.
  if (!limitation_generated.is_null()) record["limitation_generated"] = pyjson::truthy(limitation_generated);
  // The edits change the length of the record, so its size is measured again; no samples are
  // trimmed at this point.
  record["evidence_bytes"] = static_cast<std::int64_t>(integrity_detail::measured_size(record, /*sort_keys=*/true));
}

Json TelemetryIntegrityTracker::finalize_session() {
  // A candidate still open at the end of the session lacks the evidence to be confirmed and is
  // closed as rejected. The summary must be built afterwards, or it would still list the candidate
  // as pending. A second call finds none open and adds no rejection.
  integrity_detail::reject_teleport_candidate(*state_, "terminal_flight_completion", nullptr);
  return teleport_confirmation_summary();
}

Json TelemetryIntegrityTracker::teleport_confirmation_summary() const {
  const IntegrityState& state = *state_;
  Json rejected = Json::array();
  Json confirmed = Json::array();
  // Splits the shared history by decision; both lists keep its order, oldest first.
  for (const Json& record : state.teleport_decisions) {
    const Json& decision = member_or_null(record, "decision");
    if (decision == "rejected") rejected.push_back(record);
    if (decision == "confirmed") confirmed.push_back(record);
  }
  Json out = Json::object();
  out["schema"] = "flyvane_v2.teleport_confirmation.v1";
  out["policy"] = state.teleport_policy.to_dict();
  // The trusted anchor is the tracker's previous observation, which a confirmed teleport replaces
  // with the sample that confirmed it.
  out["trusted_anchor"] = state.previous ? integrity_detail::observation_summary(*state.previous, state.logical_timestamp,
                                                                                 "trusted_track_anchor")
                                         : Json();
  // Built afresh on each call, with neither a final reason nor an episode id, because the
  // candidate may still go either way.
  out["current_pending_candidate"] =
      state.teleport_candidate ? integrity_detail::candidate_diagnostic(*state.teleport_candidate, "pending",
                                                                        std::nullopt, nullptr, std::nullopt)
                               : Json();
  out["rejected_candidates"] = std::move(rejected);
  out["confirmed_episodes"] = std::move(confirmed);
  // Covers the rejected and confirmed records together, since both share one bounded history.
  out["history_count"] = static_cast<std::int64_t>(state.teleport_decisions.size());
  out["history_bound"] = state.teleport_policy.maximum_decision_history;
  out["last_confirmed_episode_id"] = to_json_value(state.last_confirmed_episode_id);
  return out;
}

Json TelemetryIntegrityTracker::teleport_detection_summary() const {
  const IntegrityState& state = *state_;
  // Pointers avoid copying full records; they stay valid because the history is not changed while
  // this method runs.
  std::vector<const Json*> confirmed;
  for (const Json& record : state.teleport_decisions) {
    if (member_or_null(record, "decision") == "confirmed") confirmed.push_back(&record);
  }
  // A bound below 1 keeps no compact records.
  const auto bound = state.teleport_policy.maximum_confirmation_summaries;
  // The bound is tested before the cast, since a negative number would turn into a huge unsigned
  // one and keep everything.
  const std::size_t keep = bound < 1 ? 0 : std::min(confirmed.size(), static_cast<std::size_t>(bound));
  Json history = Json::array();
  // Starts far enough from the end to keep the newest records in order: with five confirmed and a
  // bound of three, indexes 2 to 4 are used.
  for (std::size_t i = confirmed.size() - keep; i < confirmed.size(); ++i) {
    history.push_back(integrity_detail::compact_teleport_diagnostic(*confirmed[i]));
  }
  // An empty object stands in before the first confirmation, so the lookups below need no separate
  // case.
  const Json latest = state.last_confirmed_teleport ? *state.last_confirmed_teleport : Json::object();
  const auto from_latest = [&](std::string_view key) { return member_or_null(latest, key); };

  Json out = Json::object();
  out["schema"] = "flyvane_v2.teleport_detection.v1";
  out["classifier_states"] = Json::array({"none", "suspected", "confirmed"});
  // The three counts are running totals and can exceed the number of records still held in the
  // history.
  out["confirmed_count"] = state.teleport_confirmed_count;
  out["suspected_count"] = state.teleport_suspected_count;
  out["rejected_count"] = state.teleport_rejected_count;
  out["pending"] = state.teleport_candidate.has_value();
  out["last_event_id"] = from_latest("event_id");
  out["last_event_at"] = from_latest("event_at");
  out["last_event_reason"] = from_latest("event_reason");
  out["last_event_horizontal_nm"] = from_latest("horizontal_nm");
  out["last_event_altitude_delta_ft"] = from_latest("altitude_delta_ft");
  out["last_event_implied_groundspeed"] = from_latest("implied_groundspeed_kts");
  out["last_event_implied_vs"] = from_latest("implied_vertical_speed_fpm");
  // These members have the same name in the compact record and are copied as they are; those above
  // are renamed with a "last_event" prefix.
  for (const std::string_view key :
       {"explicit_reposition_signal", "source_generation_before", "source_generation_after",
        "source_generation_unchanged", "track_rebased", "derivatives_rebased", "distance_excluded_nm",
        "recovery_started", "recovery_completed", "confirmation_samples"}) {
    out[std::string(key)] = from_latest(key);
  }
  // The longest time a candidate may wait for confirmation, taken from the policy's timeout.
  out["confirmation_max_sec"] = state.teleport_policy.candidate_timeout_sec;
  out["history"] = std::move(history);
  out["history_bound"] = state.teleport_policy.maximum_confirmation_summaries;
  return out;
}

}  // namespace flyvane_v2::core
