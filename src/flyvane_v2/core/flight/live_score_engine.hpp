// The live score's own parts in the flight-session core: its reads of the core's session
// runtime, and the rule engine and rule profiles it evaluates with, which the core owns for
// the window's life. Tk thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"

namespace flyvane_v2::core {
class SessionTelemetryRuntimeState;
struct SessionLiveScoreState;

// The live-score fields of the core's session runtime, read at each use; without a runtime
// (none built, or let go at the window's close) nothing changes and nothing is set.
class RuntimeLiveScoreSession final : public LiveScoreSession {
 public:
  // `runtime` is the core's own slot; it outlives this.
  explicit RuntimeLiveScoreSession(const std::unique_ptr<SessionTelemetryRuntimeState>& runtime)
      : runtime_(runtime) {}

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

 private:
  template <class T>
  std::optional<T> runtime_field(std::optional<T> core::SessionLiveScoreState::*field) const;

  const std::unique_ptr<SessionTelemetryRuntimeState>& runtime_;
};

// The rule engine with the default thresholds and the installed rule profiles.
class EngineLiveScoreRules final : public LiveScoreRules {
 public:
  bool has_rule_engine() override { return true; }
  std::vector<core::RuleResult> evaluate_rules(const core::TelemetrySample& sample, core::FlightPhase phase,
                                               const core::AircraftProfile* profile, const Json& beacon_evidence,
                                               bool preflight_engine_evidence_authoritative,
                                               bool cruise_pending_descent) override;
  void reset_rule_engine_session() override { engine_.reset_session(); }
  std::shared_ptr<const core::AircraftProfile> load_profile(std::string_view name) override {
    return profiles_.load(name);
  }

 private:
  core::RuleEngine engine_;
  // A name that fails to load is tried again at most once a second, not on every sample.
  core::ProfileCache profiles_;
};

}  // namespace flyvane_v2::core
