/*
 * Decides how a flight session ended (completed, aborted, rejected takeoff or ground only) from
 * the readings in one input, and renders the decision as JSON. Readings are first normalized, then
 * combined into separate verdicts on landing evidence, integrity and continuity. Those verdicts
 * and the readings go into one evidence mapping before any branch returns, so every outcome
 * carries the same evidence. The branches run from strongest claim to weakest, and the later ones
 * rely on the earlier ones having failed. The two JSON renderings read the finished decision and
 * recompute none of the verdicts.
 */
#include "flyvane_v2/core/session/flight_outcome.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"

namespace flyvane_v2::core {

namespace {

using Words = std::span<const std::string_view>;

// The word lists are matched against text that was trimmed and lower-cased, so entries must be
// lower case: "AirGroundState.GROUND" only matches through "airgroundstate.ground". An upper-case
// entry would never match.
constexpr std::string_view kAirbornePhases[] = {"takeoff", "climb", "cruise", "descent", "approach", "flare"};
constexpr std::string_view kFinalLandingOutcomes[] = {"touchdown", "completed", "landed", "final_landing"};
constexpr std::string_view kAbandonedOutcomes[] = {"go_around", "aborted", "abandoned_go_around"};
constexpr std::string_view kOnGroundStates[] = {"on_ground", "ground", "airgroundstate.ground"};
constexpr std::string_view kTerminalPhases[] = {"parked", "shutdown", "taxi_in"};

bool in(std::string_view word, Words words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string normalized(std::string_view value) { return text::to_lower(text::strip(value)); }

// The attempt must be a JSON object, which the caller's filter ensures. A missing outcome gives an
// empty word, which is in none of the lists and so counts neither as a landing nor as abandoned.
std::string attempt_outcome(const Json& attempt) {
  const auto it = attempt.find("outcome");
  return it == attempt.end() ? std::string() : normalized(pyjson::text_form(*it, pyjson::TextRule::or_empty));
}

// The continuity record's "state", compared exactly as stored.
bool continuity_state_is(const std::optional<Json>& continuity, std::string_view state) {
  // An absent or non-object record answers false for every state, so a caller that accepts absence
  // has to test for it separately, as continuity_safe does.
  if (!continuity || !continuity->is_object()) return false;
  const auto it = continuity->find("state");
  return it != continuity->end() && it->is_string() && it->get_ref<const std::string&>() == state;
}

// A summary that is not an object, or lacks the key, reads as false, so metadata() can ask for any
// key without checking first.
bool member_truthy(const Json& summary, std::string_view key) {
  if (!summary.is_object()) return false;
  const auto it = summary.find(key);
  return it != summary.end() && pyjson::truthy(*it);
}

}  // namespace

// Completion needs all of: confirmed airborne, ground after airborne, landing evidence, no
// abandoned final attempt, safe integrity and safe continuity. An airborne flight that misses any
// of them is ABORTED; only flights never confirmed airborne can reach the takeoff-roll and
// ground-only results.
FlightOutcomeDecision decide_flight_outcome(const FlightOutcomeInput& value) {
  const std::string_view paused_explicit = base::enum_name(ClockState::paused_explicit);
  const std::string_view recovery_warming = base::enum_name(ClockState::recovery_warming);

  // Two steps are needed because a blank phase such as "  " is not empty until it has been
  // trimmed; both cases end as "unknown".
  std::string phase = normalized(value.final_phase.empty() ? std::string_view("unknown") : value.final_phase);
  if (phase.empty()) phase = "unknown";

  // Entries that are not objects are dropped here, so the last attempt and the reported attempt
  // count refer to objects only. The pointers refer into the input and are used only during this
  // call.
  std::vector<const Json*> attempts;
  for (const auto& attempt : value.landing_attempts) {
    if (attempt.is_object()) attempts.push_back(&attempt);
  }

  std::string final_attempt_outcome;
  // An explicit final outcome takes precedence over the attempts; without one, the last attempt
  // speaks for the flight.
  if (value.final_landing_outcome && !value.final_landing_outcome->empty()) {
    final_attempt_outcome = normalized(*value.final_landing_outcome);
  } else if (!attempts.empty()) {
    final_attempt_outcome = attempt_outcome(*attempts.back());
  }

  // Any attempt may supply landing evidence, while only the final outcome can mark the landing
  // abandoned. With attempts "touchdown" then "go_around" both values are true, and the
  // abandonment blocks completion.
  const bool final_landing_evidence =
      value.touchdown_evidence || in(final_attempt_outcome, kFinalLandingOutcomes) ||
      std::any_of(attempts.begin(), attempts.end(),
                  [](const Json* attempt) { return in(attempt_outcome(*attempt), kFinalLandingOutcomes); });
  const bool final_landing_abandoned = in(final_attempt_outcome, kAbandonedOutcomes);
  const bool confirmed_airborne = value.confirmed_airborne;
  const std::string integrity_state = normalized(value.integrity_state);
  const std::string ground_state = normalized(value.current_air_ground_state.empty()
                                                  ? std::string_view("unknown")
                                                  : std::string_view(value.current_air_ground_state));
  const bool on_ground = in(ground_state, kOnGroundStates);

  // For an explicit pause the evidence must be positive: a finite distance above zero, an
  // on-ground state and a continuity record that says "verified". A missing record is not enough
  // here, although continuity_safe accepts it.
  const bool paused_evidence_safe = value.distance_nm && std::isfinite(*value.distance_nm) && *value.distance_nm > 0 &&
                                    on_ground && continuity_state_is(value.final_landing_continuity, "verified");
  const bool paused_integrity = integrity_state == paused_explicit || integrity_state == recovery_warming;
  // Lets a flight whose clock state is still paused or warming up count as safe when the final
  // lifecycle evidence is authoritative, the final outcome is a landing and the phase is terminal.
  // The two states differ on distance: recovery warming is refused only for a distance of exactly
  // 0.0, so an unknown distance passes, whereas an explicit pause needs a known one.
  const bool reconciled_terminal_integrity =
      value.authoritative_final_lifecycle_evidence && in(final_attempt_outcome, kFinalLandingOutcomes) &&
      in(phase, kTerminalPhases) && paused_integrity &&
      (integrity_state == paused_explicit ? paused_evidence_safe
                                          : !(value.distance_nm && *value.distance_nm == 0.0));

  const bool healthy_integrity = integrity_state == base::enum_name(ClockState::running) ||
                                 integrity_state == base::enum_name(ClockState::accelerated) ||
                                 integrity_state == base::enum_name(ClockState::recovered) ||
                                 integrity_state == "healthy";
  // Under an explicit pause reconciliation is the only way through, and
  // final_ground_integrity_safe is ignored. In every other state any one of the three grounds is
  // enough.
  const bool integrity_safe =
      integrity_state == paused_explicit
          ? reconciled_terminal_integrity
          : (value.final_ground_integrity_safe || healthy_integrity || reconciled_terminal_integrity);

  // No continuity record is acceptable, but a record that is present must say "verified". One with
  // any other state, or none, blocks completion and is reported as unverified unless it says
  // "broken".
  const bool continuity_safe =
      !value.final_landing_continuity || continuity_state_is(value.final_landing_continuity, "verified");
  const std::string continuity_reason = continuity_state_is(value.final_landing_continuity, "broken")
                                            ? "final_landing_terminal_continuity_broken"
                                            : "final_landing_terminal_continuity_unverified";

  const bool completed = confirmed_airborne && value.ground_after_airborne_evidence && final_landing_evidence &&
                         !final_landing_abandoned && integrity_safe && continuity_safe;
  const bool strong_takeoff_roll = value.takeoff_roll_evidence || value.maximum_takeoff_intent >= 3;
  // A ground speed of exactly 30.0 counts as low, but only with an on-ground state. An unknown
  // speed leaves the decision to the explicit flag.
  const bool returned_to_low_speed =
      value.returned_to_low_speed_or_stopped ||
      (on_ground && value.current_ground_speed_kts && *value.current_ground_speed_kts <= 30.0);

  Json evidence = Json::object();
  auto& summary = evidence.get_ref<Json::object_t&>();
  // Room for 22 entries that are always written plus the optional continuity record. Each key is
  // put once, so a new entry needs a key not used above and a larger reserve.
  summary.reserve(23);
  const auto put = [&summary](std::string_view key, Json item) { summary.append_new(key, std::move(item)); };
  put("confirmed_airborne", confirmed_airborne);
  put("liftoff_evidence_present", value.liftoff_evidence.has_value());
  put("takeoff_roll_evidence", strong_takeoff_roll);
  put("maximum_takeoff_intent", std::max<std::int64_t>(value.maximum_takeoff_intent, 0));
  // The phase and landing outcome are stored normalized, while the air/ground and integrity states
  // are stored as received, with "unknown" only for an empty string. Stored text may therefore
  // differ in case from what the rules compared.
  put("final_phase", phase);
  put("touchdown_evidence", value.touchdown_evidence);
  put("final_landing_evidence", final_landing_evidence);
  put("ground_after_airborne_evidence", value.ground_after_airborne_evidence);
  put("final_landing_outcome", final_attempt_outcome.empty() ? Json(nullptr) : Json(final_attempt_outcome));
  put("current_air_ground_state",
      value.current_air_ground_state.empty() ? std::string("unknown") : value.current_air_ground_state);
  put("current_ground_speed_kts", to_json_value(value.current_ground_speed_kts));
  put("returned_to_low_speed_or_stopped", returned_to_low_speed);
  put("finish_trigger", value.finish_trigger.empty() ? std::string("manual") : value.finish_trigger);
  put("session_duration_sec", to_json_value(value.session_duration_sec));
  put("distance_nm", to_json_value(value.distance_nm));
  put("track_segment_count", std::max<std::int64_t>(value.track_segment_count, 0));
  put("integrity_state", value.integrity_state.empty() ? std::string("unknown") : value.integrity_state);
  put("authoritative_final_lifecycle_evidence", value.authoritative_final_lifecycle_evidence);
  put("terminal_integrity_reconciled", reconciled_terminal_integrity);
  put("simulator_source", to_json_value(value.simulator_source));
  put("terminal_finish_reason", to_json_value(value.terminal_finish_reason));
  put("landing_attempt_count", static_cast<std::int64_t>(attempts.size()));
  if (value.final_landing_continuity) put("final_landing_continuity", *value.final_landing_continuity);

  std::vector<std::string> flags;
  if (confirmed_airborne && !value.liftoff_evidence) flags.emplace_back("liftoff_detail_missing");

  if (completed) {
    // Missing liftoff detail does not prevent completion; it lowers the confidence to "medium" and
    // leaves the "liftoff_detail_missing" flag.
    return {FlightOutcome::COMPLETED,
            "confirmed_airborne_and_integrity_safe_final_landing",
            value.liftoff_evidence ? "high" : "medium",
            std::move(evidence),
            true,
            true,
            true,
            std::move(flags)};
  }
  if (confirmed_airborne) {
    // Flags collect every failed check, while the reason names just one, with continuity first.
    // For example, phase "taxi_in" with landing evidence, safe continuity and unsafe integrity
    // gives "post_airborne_completion_not_proven" plus the integrity flag. An "unknown" phase is
    // also treated as not airborne.
    if (!continuity_safe) flags.push_back(continuity_reason);
    if (!integrity_safe) flags.emplace_back("final_integrity_not_confirmed");
    if (final_landing_abandoned || !final_landing_evidence) flags.emplace_back("final_landing_not_confirmed");
    std::string reason = !continuity_safe ? continuity_reason
                         : (!in(phase, kAirbornePhases) && final_landing_evidence)
                             ? "post_airborne_completion_not_proven"
                             : "airborne_session_without_integrity_safe_final_landing";
    return {FlightOutcome::ABORTED, std::move(reason), "high", std::move(evidence), false, false, false,
            std::move(flags)};
  }
  // A strong roll without low speed afterwards is not called a rejected takeoff; it falls through
  // to GROUND_ONLY and keeps a flag recording the roll.
  if (strong_takeoff_roll && returned_to_low_speed) {
    return {FlightOutcome::REJECTED_TAKEOFF, "strong_takeoff_roll_without_confirmed_liftoff", "high",
            std::move(evidence), false, false, false, {}};
  }
  std::vector<std::string> ground_flags;
  if (strong_takeoff_roll) ground_flags.emplace_back("takeoff_roll_terminal_ground_state_not_confirmed");
  return {FlightOutcome::GROUND_ONLY, "no_confirmed_airborne_or_strong_takeoff_roll", "high", std::move(evidence),
          false, false, false, std::move(ground_flags)};
}

Json FlightOutcomeDecision::to_dict() const {
  Json out = Json::object();
  out["outcome"] = base::enum_name(outcome);
  out["reason"] = reason;
  out["confidence"] = confidence;
  out["evidence_summary"] = evidence_summary;
  out["completed_eligible"] = completed_eligible;
  out["scoring_eligible"] = scoring_eligible;
  out["landing_eligible"] = landing_eligible;
  out["review_flags"] = to_json_value(review_flags);
  return out;
}

// Works from the stored evidence alone, so these values agree with evidence_summary. Yes/no keys
// become plain booleans, false when absent; the integrity state, segment count and trigger are
// copied as stored.
Json FlightOutcomeDecision::metadata() const {
  const Json& summary = evidence_summary;
  Json out = Json::object();
  out["has_confirmed_airborne"] = member_truthy(summary, "confirmed_airborne");
  out["liftoff_evidence_present"] = member_truthy(summary, "liftoff_evidence_present");
  out["takeoff_roll_evidence_present"] = member_truthy(summary, "takeoff_roll_evidence");
  out["touchdown_evidence_present"] = member_truthy(summary, "touchdown_evidence");
  out["final_landing_evidence_present"] = member_truthy(summary, "final_landing_evidence");
  out["ground_after_airborne_confirmed"] = member_truthy(summary, "ground_after_airborne_evidence");
  out["lifecycle_integrity_state"] = member_or_null(summary, "integrity_state");
  out["track_segment_count"] = member_or_null(summary, "track_segment_count");
  out["finish_trigger"] = member_or_null(summary, "finish_trigger");
  out["authoritative_final_lifecycle_evidence"] = member_truthy(summary, "authoritative_final_lifecycle_evidence");
  out["terminal_integrity_reconciled"] = member_truthy(summary, "terminal_integrity_reconciled");
  out["outcome_evidence"] = summary.is_object() ? summary : Json::object();
  // The continuity key is written only for an object, so readers must expect it to be absent.
  if (const Json continuity = member_or_null(summary, "final_landing_continuity"); continuity.is_object()) {
    out["final_landing_continuity"] = continuity;
  }
  return out;
}

}  // namespace flyvane_v2::core
