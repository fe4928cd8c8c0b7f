/*
 * Gathers what a session has shown by the time of a stop into one outcome input, has
 * decide_flight_outcome classify it, and returns the verdict with the evidence behind it. Data
 * flows one way: phase, samples and landing attempts are read first, yes/no evidence is derived
 * from them, and that feeds both the evidence mapping and the input. The order matters, since the
 * attempts are moved into the input and the decision into the result. Nothing is kept between
 * calls, and a null runtime or sample falls back to false, zero, null or "unknown".
 */
#include "flyvane_v2/core/flight/flight_finish_eligibility.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

constexpr std::array<std::string_view, 4> kEligibilityLandedOutcomes = {"touchdown", "completed", "landed",
                                                                               "final_landing"};
constexpr std::array<std::string_view, 4> kEligibilityTouchdownKeys = {"touchdown_at", "touchdown_fpm",
                                                                              "touchdown_g", "touchdown"};
// Phases that can mean a return to the ground once the flight has been airborne. "touchdown" and
// "rollout" also need a ground hint, while the three in kEligibilityTerminalPhases do without one.
constexpr std::array<std::string_view, 5> kEligibilityReturnedPhases = {"touchdown", "rollout", "taxi_in",
                                                                               "parked", "shutdown"};
constexpr std::array<std::string_view, 3> kEligibilityTerminalPhases = {"parked", "shutdown", "taxi_in"};

template <std::size_t N>
bool eligibility_one_of(std::string_view value, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// A mapping's member as text, trimmed and lower-cased; a missing, null or empty member is
// empty text, any other non-text value its JSON text.
std::string eligibility_folded_member(const Json& item, std::string_view key) {
  // A number is folded through its JSON text, so 3 becomes "3", while text such as " Landed "
  // becomes "landed" and matches the outcome lists.
  const auto found = item.find(key);
  if (found == item.end() || found->is_null()) return {};
  const std::string raw = found->is_string() ? found->get<std::string>() : found->dump();
  return text::to_lower(text::strip(raw));
}

// An attempt counts as landed by its outcome or by a single non-null touchdown member, whatever
// its value: an attempt with outcome "go_around" and touchdown_fpm -180 still counts, and so would
// a touchdown_fpm of 0.
bool eligibility_attempt_landed(const Json& attempt) {
  if (eligibility_one_of(eligibility_folded_member(attempt, "outcome"), kEligibilityLandedOutcomes)) return true;
  return std::any_of(kEligibilityTouchdownKeys.begin(), kEligibilityTouchdownKeys.end(), [&](std::string_view key) {
    const auto found = attempt.find(key);
    return found != attempt.end() && !found->is_null();
  });
}

}  // namespace

Json FinishEligibility::snapshot() const {
  Json out = Json::object();
  out["allowed"] = allowed;
  out["classification"] = classification;
  out["reason"] = reason;
  out["evidence"] = evidence;
  out["flight_outcome"] = flight_outcome;
  return out;
}

// The automatic flag wins over a named initiator. An initiator that is present but empty is
// treated like an absent one and gives "manual".
std::string finish_trigger_for_stop(bool auto_finished, const std::optional<std::string>& initiated_by) {
  if (auto_finished) return "automatic";
  if (initiated_by && !initiated_by->empty()) return *initiated_by;
  return "manual";
}

FinishEligibility _finish_eligibility_for_current_session(FinishEligibilityWindow& window,
                                                          std::string_view finish_trigger,
                                                          const std::optional<std::string>& terminal_finish_reason) {
  const core::SessionTelemetryRuntimeState* runtime = window.session_runtime();

  // Folded to trimmed lower case because the phase is compared with lower-case lists below; "
  // Parked" would otherwise match none of them.
  std::string phase = runtime ? text::to_lower(text::strip(runtime->phase().detected_phase)) : std::string();
  if (phase.empty()) phase = "unknown";

  // The runtime's own latest sample is preferred, and the window's MSFS sample stands in when
  // there is none. This reference supplies takeoff intent, takeoff roll, track segment and
  // simulator; ground state and speed come from the operational sample instead.
  std::shared_ptr<const core::TelemetrySample> reference = runtime && runtime->intake().latest_telemetry_sample
                                                               ? runtime->intake().latest_telemetry_sample
                                                               : window.latest_msfs_sample();
  const std::shared_ptr<const core::TelemetrySample> operational = window.current_operational_sample();

  // A read-out that fails leaves no attempts rather than failing the stop.
  Json attempts = Json::array();
  if (runtime) {
    try {
      Json payload = runtime->landing_attempts_payload();
      if (payload.is_array()) attempts = std::move(payload);
    } catch (const std::exception&) {
      attempts = Json::array();
    }
  }
  // Entries that are not mappings are dropped here for the decision, but landing_attempt_count
  // below still counts them: two mappings and one null give a count of 3 and two attempts in the
  // input.
  std::vector<Json> attempt_mappings;
  for (const Json& item : attempts) {
    if (item.is_object()) attempt_mappings.push_back(item);
  }
  const bool landed_attempt = std::any_of(attempt_mappings.begin(), attempt_mappings.end(), eligibility_attempt_landed);

  const bool has_been_airborne = runtime && runtime->has_been_airborne();
  const bool touchdown_evidence =
      runtime && (runtime->touchdown().touchdown_detected || runtime->touchdown().touchdown_transition_detected ||
                  runtime->touchdown().touchdown_fpm || runtime->touchdown().touchdown_g ||
                  runtime->touchdown().touchdown_ts || landed_attempt);
  const auto& airborne_phases = core::SessionTelemetryRuntimeState::AIRBORNE_PHASES;
  // Either the runtime's airborne flag or a current airborne phase is enough here. The
  // authoritative check further down accepts the flag alone.
  const bool airborne_evidence =
      has_been_airborne || std::find(airborne_phases.begin(), airborne_phases.end(), phase) != airborne_phases.end();

  // Only a plain true counts as on the ground.
  bool ground_hint = runtime && runtime->touchdown().touchdown_ground_state.value_or(false);
  // The operational sample can only raise the hint. A sample that says airborne, or says nothing,
  // does not clear a ground state the runtime already recorded.
  if (operational && (operational->on_ground.value_or(false) || operational->wow.value_or(false))) ground_hint = true;

  // Touchdown evidence settles it alone. Otherwise an airborne flight in "rollout" needs the
  // ground hint, one in "parked" does not, and a session with no airborne evidence fails in both
  // phases.
  const bool landing_or_returned_ground =
      touchdown_evidence ||
      (airborne_evidence && eligibility_one_of(phase, kEligibilityReturnedPhases) &&
       (ground_hint || eligibility_one_of(phase, kEligibilityTerminalPhases)));

  const bool recovery_confirmed = runtime && runtime->bounded_touchdown_recovery_confirmed();
  const std::optional<double> distance_nm = runtime ? std::optional<double>(runtime->distance_nm()) : std::nullopt;

  Json evidence = Json::object();
  {
    auto& map = evidence.get_ref<Json::object_t&>();
    const auto put = [&map](std::string_view key, Json item) { map.append_new(key, std::move(item)); };
    put("has_airborne_evidence", airborne_evidence);
    put("has_touchdown_evidence", touchdown_evidence);
    put("has_landing_or_returned_ground_evidence", landing_or_returned_ground);
    put("phase", phase);
    put("on_ground_hint", ground_hint);
    put("current_operational_sample_available", operational != nullptr);
    put("landing_attempt_count", static_cast<std::int64_t>(attempts.size()));
    put("touchdown_fpm", runtime ? to_json_value(runtime->touchdown().touchdown_fpm) : Json(nullptr));
    put("touchdown_g", runtime ? to_json_value(runtime->touchdown().touchdown_g) : Json(nullptr));
    put("touchdown_ts", runtime ? to_json_value(runtime->touchdown().touchdown_ts) : Json(nullptr));
    put("bounded_touchdown_recovery_confirmed", recovery_confirmed);
    put("distance_nm", to_json_value(distance_nm));
  }

  // Points into the runtime's stored decision rather than copying it, so it is valid only while
  // the runtime keeps that decision. Null means no decision was made, which is handled differently
  // from a decision that refused.
  const core::TelemetryIntegrityDecision* integrity =
      runtime && runtime->evidence().last_integrity_decision ? &*runtime->evidence().last_integrity_decision : nullptr;
  const std::string integrity_state =
      integrity && !integrity->clock_state.empty() ? integrity->clock_state : std::string("unknown");

  const std::int64_t takeoff_intent = reference ? reference->takeoff_intent_score.value_or(0) : 0;
  const bool takeoff_roll = reference && reference->takeoff_roll_candidate_active.value_or(false);

  // The ground hint is required in each case. A stored integrity decision must accept both
  // lifecycle and touchdown updates; touchdown evidence can replace it only when no decision
  // exists. A confirmed recovery passes even over a refusing decision.
  const bool final_ground_integrity_safe =
      ground_hint && ((integrity && integrity->accepted_for_lifecycle && integrity->touchdown_update_allowed) ||
                      (!integrity && touchdown_evidence) || recovery_confirmed);

  // Looks at the last raw entry, not the last mapping, so a trailing entry that is not a mapping
  // gives an empty outcome and no authoritative landing.
  const std::string final_attempt_outcome = !attempts.empty() && attempts.back().is_object()
                                                ? eligibility_folded_member(attempts.back(), "outcome")
                                                : std::string();
  // All conditions must hold together. A landed last attempt in "rollout" fails because that phase
  // is not terminal, and so does a distance of exactly 0.0.
  const bool authoritative_final =
      has_been_airborne && eligibility_one_of(final_attempt_outcome, kEligibilityLandedOutcomes) &&
      eligibility_one_of(phase, kEligibilityTerminalPhases) && ground_hint && distance_nm && *distance_nm != 0.0;

  const std::optional<double> ground_speed = operational ? operational->gs_kts : std::nullopt;
  const double elapsed = window.flight_elapsed_sec();

  // The attempts are moved in here, so landed_attempt had to be computed earlier. Low speed
  // includes the limit: on the ground, 30.0 knots counts, 30.1 does not, and a missing speed does
  // not either. A duration that is not a number becomes 0, and a negative track segment is raised
  // to 0.
  core::FlightOutcomeInput input{
      .confirmed_airborne = has_been_airborne,
      .liftoff_evidence = runtime ? runtime->evidence().liftoff_evidence : std::nullopt,
      .takeoff_roll_evidence = takeoff_roll,
      .maximum_takeoff_intent = takeoff_intent,
      .final_phase = phase,
      .touchdown_evidence = touchdown_evidence,
      .ground_after_airborne_evidence = landing_or_returned_ground,
      .landing_attempts = std::move(attempt_mappings),
      .current_air_ground_state = runtime && runtime->evidence().air_ground_evidence
                                      ? std::string(base::enum_name(runtime->evidence().air_ground_evidence->state))
                                      : std::string("unknown"),
      .current_ground_speed_kts = ground_speed,
      .returned_to_low_speed_or_stopped = ground_hint && ground_speed && *ground_speed <= 30.0,
      .finish_trigger = std::string(finish_trigger),
      .session_duration_sec = std::isnan(elapsed) ? 0.0 : elapsed,
      .distance_nm = distance_nm,
      .track_segment_count = reference ? std::max<std::int64_t>(reference->track_segment_id.value_or(0), 0) : 0,
      .integrity_state = integrity_state,
      .simulator_source = reference ? std::optional<std::string>(reference->sim) : std::nullopt,
      .terminal_finish_reason = terminal_finish_reason,
      .final_ground_integrity_safe = final_ground_integrity_safe,
      .authoritative_final_lifecycle_evidence = authoritative_final,
      .final_landing_continuity = runtime ? runtime->final_landing_continuity_snapshot() : std::nullopt,
  };

  core::FlightOutcomeDecision decision = core::decide_flight_outcome(input);
  // Entries of the decision's summary replace gathered ones with the same key, so the evidence
  // shows the decision's view where both have one.
  if (decision.evidence_summary.is_object()) {
    for (const auto& [key, value] : decision.evidence_summary.items()) evidence[key] = value;
  }
  const std::string outcome_text(base::enum_name(decision.outcome));
  const bool allowed =
      std::find(TERMINAL_DISPATCH_ELIGIBLE_OUTCOMES.begin(), TERMINAL_DISPATCH_ELIGIBLE_OUTCOMES.end(),
                decision.outcome) != TERMINAL_DISPATCH_ELIGIBLE_OUTCOMES.end();
  // Copied out before the decision is moved into the result, since the reason is returned both on
  // its own and inside the decision.
  std::string reason = decision.reason;
  return FinishEligibility{allowed, outcome_text, std::move(reason), std::move(evidence), std::move(decision),
                           outcome_text};
}

}  // namespace flyvane_v2::core
