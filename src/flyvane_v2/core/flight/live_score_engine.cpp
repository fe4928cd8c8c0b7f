#include "flyvane_v2/core/flight/live_score_engine.hpp"

#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::launcher {

WindowLiveScore::WindowLiveScore(WindowLiveScoreContext context) : context_(std::move(context)) {}

// ---- session runtime

bool WindowLiveScore::apply_live_score_update(const core::LiveScoreUpdate& update) {
  core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  return runtime && runtime->apply_live_score_update(update);
}

template <class T>
std::optional<T> WindowLiveScore::runtime_field(std::optional<T> core::SessionLiveScoreState::*field) const {
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  if (!runtime) return std::nullopt;
  return runtime->live_score().*field;
}

std::optional<double> WindowLiveScore::live_score_total() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_total);
}
std::optional<double> WindowLiveScore::live_score_event_delta() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_delta);
}
std::optional<std::int64_t> WindowLiveScore::live_score_event_seq() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_seq);
}
std::optional<std::string> WindowLiveScore::live_score_event_code() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_code);
}
std::optional<std::string> WindowLiveScore::live_score_event_label() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_label);
}
std::optional<std::string> WindowLiveScore::live_score_event_reason() const {
  return runtime_field(&core::SessionLiveScoreState::live_score_event_reason);
}

Json WindowLiveScore::live_score_last_event() const {
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  if (!runtime) return Json();
  return runtime->live_score_last_event().value_or(Json());
}

bool WindowLiveScore::session_active() const {
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  return runtime && runtime->identity().session_active;
}

std::optional<std::string> WindowLiveScore::detected_phase() const {
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  if (!runtime) return std::nullopt;
  return runtime->phase().detected_phase;
}

std::optional<std::string> WindowLiveScore::vertical_profile_transition_candidate() const {
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  if (!runtime) return std::nullopt;
  return runtime->vertical_profile_transition_candidate();
}

bool WindowLiveScore::last_decision_accepted_for_lifecycle() const {
  const core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  return runtime && runtime->evidence().last_integrity_decision &&
         runtime->evidence().last_integrity_decision->accepted_for_lifecycle;
}

// ---- rules

bool WindowLiveScore::has_rule_engine() { return context_.rule_engine() != nullptr; }

std::vector<core::RuleResult> WindowLiveScore::evaluate_rules(const core::TelemetrySample& sample,
                                                              core::FlightPhase phase,
                                                              const core::AircraftProfile* profile,
                                                              const Json& beacon_evidence,
                                                              bool preflight_engine_evidence_authoritative,
                                                              bool cruise_pending_descent) {
  core::RuleProfileArgument argument;
  if (profile != nullptr) argument = std::cref(*profile);
  return context_.rule_engine()->evaluate(sample, phase, argument, &beacon_evidence,
                                          preflight_engine_evidence_authoritative, cruise_pending_descent);
}

void WindowLiveScore::reset_rule_engine_session() { context_.rule_engine()->reset_session(); }

std::shared_ptr<const core::AircraftProfile> WindowLiveScore::load_profile(std::string_view name) {
  return profiles_.load(name);
}

}  // namespace flyvane_v2::launcher
