/*
 * Connects the live score to the session runtime and the rule engine. The session side looks the
 * runtime up through the core's slot on each call and copies values out, so a runtime that is
 * replaced or released between calls needs no notice. With an empty slot, reads give an unset,
 * null or false answer and updates report no change. The rules side turns the optional profile
 * pointer into the engine's argument form and forwards the rest unchanged.
 */
#include "flyvane_v2/core/flight/live_score_engine.hpp"

#include <functional>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {

// False without a runtime, which LiveScore takes as "nothing changed", so it leaves its history
// and panel alone.
bool RuntimeLiveScoreSession::apply_live_score_update(const core::LiveScoreUpdate& update) {
  core::SessionTelemetryRuntimeState* runtime = runtime_.get();
  return runtime && runtime->apply_live_score_update(update);
}

// Takes a pointer to the member to read, so the six getters share one null check; T follows from
// the field, for example std::int64_t for the sequence number. A missing runtime and an unset
// field look the same to the caller.
template <class T>
std::optional<T> RuntimeLiveScoreSession::runtime_field(std::optional<T> core::SessionLiveScoreState::*field) const {
  const core::SessionTelemetryRuntimeState* runtime = runtime_.get();
  if (!runtime) return std::nullopt;
  return runtime->live_score().*field;
}

std::optional<double> RuntimeLiveScoreSession::live_score_total() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_total);
}
std::optional<double> RuntimeLiveScoreSession::live_score_event_delta() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_delta);
}
std::optional<std::int64_t> RuntimeLiveScoreSession::live_score_event_seq() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_seq);
}
std::optional<std::string> RuntimeLiveScoreSession::live_score_event_code() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_code);
}
std::optional<std::string> RuntimeLiveScoreSession::live_score_event_label() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_label);
}
std::optional<std::string> RuntimeLiveScoreSession::live_score_event_reason() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_reason);
}

// Null stands both for no runtime and for no event yet.
Json RuntimeLiveScoreSession::live_score_last_event() const {
  const core::SessionTelemetryRuntimeState* runtime = runtime_.get();
  if (!runtime) return Json();
  return runtime->live_score_last_event().value_or(Json());
}

bool RuntimeLiveScoreSession::session_active() const {
  const core::SessionTelemetryRuntimeState* runtime = runtime_.get();
  return runtime && runtime->identity().session_active;
}

std::optional<std::string> RuntimeLiveScoreSession::detected_phase() const {
  const core::SessionTelemetryRuntimeState* runtime = runtime_.get();
  if (!runtime) return std::nullopt;
  return runtime->phase().detected_phase;
}

// An unset answer does not equal "descent_context", so without a runtime the rules are told that
// no descent is pending.
std::optional<std::string> RuntimeLiveScoreSession::vertical_profile_transition_candidate() const {
  const core::SessionTelemetryRuntimeState* runtime = runtime_.get();
  if (!runtime) return std::nullopt;
  return runtime->vertical_profile_transition_candidate();
}

// The decision is optional and is tested before it is read; before the first decision the answer
// is false.
bool RuntimeLiveScoreSession::last_decision_accepted_for_lifecycle() const {
  const core::SessionTelemetryRuntimeState* runtime = runtime_.get();
  return runtime && runtime->evidence().last_integrity_decision &&
         runtime->evidence().last_integrity_decision->accepted_for_lifecycle;
}

std::vector<core::RuleResult> EngineLiveScoreRules::evaluate_rules(const core::TelemetrySample& sample,
                                                                   core::FlightPhase phase,
                                                                   const core::AircraftProfile* profile,
                                                                   const Json& beacon_evidence,
                                                                   bool preflight_engine_evidence_authoritative,
                                                                   bool cruise_pending_descent) {
  // Left as constructed when there is no profile. Otherwise it refers to the caller's profile
  // without copying it, so the caller must keep that alive through the call, as
  // evaluate_local_rule_results does with its shared pointer.
  core::RuleProfileArgument argument;
  if (profile != nullptr) argument = std::cref(*profile);
  return engine_.evaluate(sample, phase, argument, &beacon_evidence, preflight_engine_evidence_authoritative,
                          cruise_pending_descent);
}

}  // namespace flyvane_v2::core
