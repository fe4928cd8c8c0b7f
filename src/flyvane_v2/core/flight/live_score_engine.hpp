// The window side of the live score: the session runtime, the rule engine, the profiles and
// the log as the flight-session core's LiveScore reaches them (the score panel follows the
// core's events; the sources, the form, the detection and the session identity it reads
// itself). Tk thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"

namespace flyvane_v2::core {
class RuleEngine;
class SessionTelemetryRuntimeState;
struct SessionLiveScoreState;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// What the live score reaches of the window; each is asked at its use, so a part built
// later (the session runtime, the engine) is seen once it exists.
struct WindowLiveScoreContext {
  std::function<core::SessionTelemetryRuntimeState*()> session_runtime{};  // null: none yet
  std::function<core::RuleEngine*()> rule_engine{};  // null: none
};

class WindowLiveScore final : public core::LiveScoreSession, public core::LiveScoreRules {
 public:
  explicit WindowLiveScore(WindowLiveScoreContext context);

  // ---- session runtime
  bool apply_live_score_update(const core::LiveScoreUpdate& update) override;
  std::optional<double> live_score_total() const override;
  std::optional<double> live_score_event_delta() const override;
  std::optional<std::int64_t> live_score_event_seq() const override;
  std::optional<std::string> live_score_event_code() const override;
  std::optional<std::string> live_score_event_label() const override;
  std::optional<std::string> live_score_event_reason() const override;
  Json live_score_last_event() const override;
  bool session_active() const override;
  std::optional<std::string> detected_phase() const override;
  std::optional<std::string> vertical_profile_transition_candidate() const override;
  bool last_decision_accepted_for_lifecycle() const override;

  // ---- rules
  bool has_rule_engine() override;
  std::vector<core::RuleResult> evaluate_rules(const core::TelemetrySample& sample, core::FlightPhase phase,
                                               const core::AircraftProfile* profile, const Json& beacon_evidence,
                                               bool preflight_engine_evidence_authoritative,
                                               bool cruise_pending_descent) override;
  void reset_rule_engine_session() override;
  std::shared_ptr<const core::AircraftProfile> load_profile(std::string_view name) override;

 private:
  template <class T>
  std::optional<T> runtime_field(std::optional<T> core::SessionLiveScoreState::*field) const;

  WindowLiveScoreContext context_;
  // A name that fails to load is tried again at most once a second, not on every sample.
  core::ProfileCache profiles_;
};

}  // namespace flyvane_v2::launcher
