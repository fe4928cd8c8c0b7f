// The window's live score and SOP rule state: each consumed sample's beacon rule evidence,
// local rule evaluation, failed-rule history and log, and live-score update; what every
// telemetry point and the finish carry (failed rule results, visible SOP violations) and the
// line that says what was sent; the Flight page's score panel; and the reset at every session
// boundary. The flight-session core owns one. It reaches the session runtime, the window's log
// and the rule engine only through the three interfaces below, reads the sources, the form, the
// detection and the running session through the narrow reads it is built with, and tells the
// score panel's texts through FlightSessionEvents. Tk thread only; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/rules/live_score_failed_rules.hpp"
#include "flyvane_v2/core/rules/live_score_visible.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "flyvane_v2/core/telemetry/phases.hpp"

namespace flyvane_v2::core {
class CanonicalSessionReads;
class FlightAircraftDetection;
class FlightSources;
class SettingsForm;
struct AircraftProfile;
struct LiveScoreUpdate;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// The session runtime's live-score fields and operation, and what the rules read of it.
class LiveScoreSession {
 public:
  virtual ~LiveScoreSession() = default;
  // True when it changed the live-score state.
  virtual bool apply_live_score_update(const core::LiveScoreUpdate& update) = 0;
  [[nodiscard]] virtual std::optional<double> live_score_total() const = 0;
  [[nodiscard]] virtual std::optional<double> live_score_event_delta() const = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> live_score_event_seq() const = 0;
  [[nodiscard]] virtual std::optional<std::string> live_score_event_code() const = 0;
  [[nodiscard]] virtual std::optional<std::string> live_score_event_label() const = 0;
  [[nodiscard]] virtual std::optional<std::string> live_score_event_reason() const = 0;
  // The current score event as an eleven-key mapping; null when the runtime holds none.
  [[nodiscard]] virtual Json live_score_last_event() const = 0;
  [[nodiscard]] virtual bool session_active() const = 0;
  [[nodiscard]] virtual std::optional<std::string> detected_phase() const = 0;
  [[nodiscard]] virtual std::optional<std::string> vertical_profile_transition_candidate() const = 0;
  // The latest integrity decision exists and accepted its sample for the flight lifecycle.
  [[nodiscard]] virtual bool last_decision_accepted_for_lifecycle() const = 0;
};

// The rule engine and the rule profiles the score evaluates with. Each may throw.
class LiveScoreRules {
 public:
  virtual ~LiveScoreRules() = default;
  [[nodiscard]] virtual bool has_rule_engine() = 0;
  virtual std::vector<core::RuleResult> evaluate_rules(const core::TelemetrySample& sample, core::FlightPhase phase,
                                                       const core::AircraftProfile* profile,
                                                       const Json& beacon_evidence,
                                                       bool preflight_engine_evidence_authoritative,
                                                       bool cruise_pending_descent) = 0;
  virtual void reset_rule_engine_session() = 0;
  // Null when the profile does not load; a failing name is tried again at most once a second.
  virtual std::shared_ptr<const core::AircraftProfile> load_profile(std::string_view name) = 0;
};

// What the live score reads of the services the window composes: the active profile name and
// the followed listener's payload, the form's simulator mode, the detection and the running
// session's identity. The references outlive the score.
struct LiveScoreReads {
  FlightSources& sources;
  SettingsForm& settings_form;
  FlightAircraftDetection& detection;
  CanonicalSessionReads& canonical_session;
  // Whether the opt-in MSFS landing trace is on (the environment's switch); empty: off.
  std::function<bool()> msfs_landing_debug{};
};

class LiveScore {
 public:
  LiveScore(LiveScoreSession& session, const FlightWindowPort& window, LiveScoreRules& rules,
            FlightSessionEvents& events, LiveScoreReads reads);
  ~LiveScore();
  LiveScore(const LiveScore&) = delete;
  LiveScore& operator=(const LiveScore&) = delete;

  // ---- per sample, in the pipeline's order
  // The strict beacon evidence; a failing build gives the short record that withholds
  // beacon penalties, and is logged once per error type and session.
  // An X-Plane payload's freshness is read typed: its JSON is not written here.
  Json attach_beacon_rule_evidence(const core::TelemetrySample& sample, const ListenerPayload& raw_payload,
                                   const Json* normalized_diagnostics);
  // Empty without a rule engine or a rule phase; a failing engine gives an empty list, logged
  // once per error type and session.
  std::vector<core::RuleResult> evaluate_local_rule_results(const core::TelemetrySample* sample,
                                                            std::optional<std::int64_t> fallback_seq,
                                                            const Json& beacon_rule_evidence);
  void set_latest_rule_results(std::vector<core::RuleResult> results) { latest_rule_results_ = std::move(results); }
  [[nodiscard]] const std::vector<core::RuleResult>& latest_rule_results() const { return latest_rule_results_; }
  void remember_failed_rule_results(const std::vector<core::RuleResult>& results);
  void log_local_failed_rule_results(const std::vector<core::RuleResult>& results);
  void update_live_score_from_raw_payload(const Json* payload, const core::TelemetrySample* sample,
                                          const std::vector<core::RuleResult>* local_rule_results);

  // ---- what points and the finish carry
  [[nodiscard]] std::vector<core::live_score::RuleResultPtr> finish_rule_results() const;
  [[nodiscard]] std::vector<core::live_score::RuleResultPtr> current_failed_rule_results() const;
  [[nodiscard]] Json current_failed_rule_result_mappings() const;  // a list of rule result mappings
  [[nodiscard]] Json current_visible_sop_events();                 // a list of rows
  [[nodiscard]] bool uses_ga_landing_only_policy();
  void log_sop_dispatch_state(std::string_view stage, const Json& visible_sop_events, const Json& rule_results,
                              bool dedupe = true);
  // The finish's "rule_results" and "sop_violations" (each only when not empty), logged
  // with the stage "finish".
  Json finish_sop_metadata();

  // ---- live score history and panel
  void remember_live_score_event(const Json& update);
  void refresh_flight_score_panel();
  [[nodiscard]] const std::vector<Json>& live_score_history() const { return live_score_history_; }
  [[nodiscard]] const std::vector<core::live_score::RuleResultPtr>& failed_rule_results_history() const {
    return failed_rule_results_history_;
  }
  [[nodiscard]] const std::vector<Json>& beacon_rule_diagnostics() const { return beacon_rule_diagnostics_; }

  // ---- rule profile
  // The sources' profile name for the settings the form shows now.
  [[nodiscard]] std::string effective_active_profile_name();
  [[nodiscard]] std::string effective_rule_profile_name();
  // Null when the name cannot be resolved or the profile does not load.
  [[nodiscard]] std::shared_ptr<const core::AircraftProfile> load_active_rule_profile();

  // Empties the histories, signatures and latest results, resets the rule engine's session
  // state and refreshes the panel.
  void reset_live_score_history();

  // Failures kept from stopping the pipeline, counted for diagnostics.
  [[nodiscard]] std::uint64_t rule_evaluation_failures() const { return rule_evaluation_failures_; }
  [[nodiscard]] std::uint64_t beacon_evidence_failures() const { return beacon_evidence_failures_; }

  // Where the timed operations report; none: untimed.
  void set_operation_timing(const core::OperationTimingSlot* slot) noexcept {
    timing_ = slot != nullptr ? slot : &core::UNTIMED_OPERATIONS;
  }

 private:
  class EvidenceContext;
  void note_failure(std::string_view what, const std::string& error_type, std::set<std::string>& logged_types,
                    std::uint64_t& count);
  // The history's merged rows, kept until the history changes: the score panel and every
  // telemetry point ask for them.
  const std::vector<Json>& history_rows_();

  LiveScoreSession& session_;
  const FlightWindowPort& window_;
  LiveScoreRules& rules_;
  LiveScoreReads reads_;
  const core::OperationTimingSlot* timing_ = &core::UNTIMED_OPERATIONS;
  FlightSessionEvents& events_;
  std::vector<Json> live_score_history_;
  std::optional<std::vector<Json>> history_rows_kept_;
  std::optional<Json> live_score_last_event_signature_;
  std::optional<std::vector<core::live_score::FailedRuleLogSignature>> last_logged_failed_rule_signature_;
  std::optional<core::live_score::SopDispatchSignature> last_logged_sop_dispatch_signature_;
  std::vector<core::RuleResult> latest_rule_results_;
  std::vector<core::live_score::RuleResultPtr> failed_rule_results_history_;
  std::vector<Json> beacon_rule_diagnostics_;
  std::set<std::string> logged_rule_evaluation_errors_;
  std::set<std::string> logged_beacon_evidence_errors_;
  std::uint64_t rule_evaluation_failures_ = 0;
  std::uint64_t beacon_evidence_failures_ = 0;
};

}  // namespace flyvane_v2::core
