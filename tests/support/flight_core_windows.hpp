// Stand-ins for the window around the flight-session core's live score and pre-start
// buffer: the session runtime's live-score fields, a recording log and score panel with a
// scripted rule engine and profile folder, and the buffer's window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/live_score_vocabulary.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/json.hpp"

namespace flyvane_v2::test {

// The runtime's live-score fields and its one operation: an update is taken as it comes
// (the runtime's own ordering rules are its tests' business) unless `refuse` is set.
class FakeLiveScoreSession final : public core::LiveScoreSession {
 public:
  std::optional<double> total;
  std::optional<std::int64_t> seq;
  std::optional<double> ts, delta, value;
  std::optional<std::string> code, label, reason, phase, observed, expected;
  bool active = false;
  std::optional<std::string> detected = "taxi_out";
  std::optional<std::string> vertical_candidate;
  bool decision_accepted = true;
  bool refuse = false;
  std::vector<core::LiveScoreUpdate> applied;

  bool apply_live_score_update(const core::LiveScoreUpdate& update) override {
    applied.push_back(update);
    if (refuse) return false;
    const auto text = [](const Json& v) { return core::live_score::text_of(v); };
    if (auto t = core::live_score::safe_float(update.score_total)) total = t;
    delta = core::live_score::safe_float(update.score_delta);
    seq = core::live_score::safe_int(update.score_event_seq);
    ts = core::live_score::safe_float(update.score_event_ts);
    code = text(update.score_event_code);
    label = text(update.score_event_label);
    reason = text(update.score_event_reason);
    return true;
  }
  std::optional<double> live_score_total() const override { return total; }
  std::optional<double> live_score_event_delta() const override { return delta; }
  std::optional<std::int64_t> live_score_event_seq() const override { return seq; }
  std::optional<std::string> live_score_event_code() const override { return code; }
  std::optional<std::string> live_score_event_label() const override { return label; }
  std::optional<std::string> live_score_event_reason() const override { return reason; }
  Json live_score_last_event() const override { return Json(); }
  bool session_active() const override { return active; }
  std::optional<std::string> detected_phase() const override { return detected; }
  std::optional<std::string> vertical_profile_transition_candidate() const override { return vertical_candidate; }
  bool last_decision_accepted_for_lifecycle() const override { return decision_accepted; }
};

struct EvaluateCall {
  core::FlightPhase phase;
  std::string profile;
  bool preflight_authoritative;
  bool cruise_pending_descent;
  Json evidence;
};

// A recording log sink and score panel (the score's events), a scripted rule engine and
// profile folder, and the sources, form, detection and session identity the score reads.
class FakeLiveScoreWindow final : public core::LiveScoreRules,
                                  public core::FlightSessionEvents,
                                  public core::FlightSources,
                                  public core::SettingsForm,
                                  public core::FlightAircraftDetection,
                                  public core::CanonicalSessionReads {
 public:
  std::vector<std::string> log;
  std::optional<core::live_score::ScorePanelTexts> panel;
  bool debug = false;
  bool engine = true;
  std::function<std::vector<core::RuleResult>()> results = [] { return std::vector<core::RuleResult>{}; };
  std::vector<EvaluateCall> evaluations;
  int engine_resets = 0;
  std::string active_profile = "default";
  bool msfs = true;
  Json detection = Json::object();
  std::shared_ptr<const Json> payload;
  std::vector<std::string> loaded;
  std::function<void()> identity_failure = [] {};

  void append_log(std::string_view line) { log.emplace_back(line); }
  // The window port a part built on its own logs through.
  core::FlightWindowPort port{.append_log = [this](std::string_view line) { append_log(line); }};
  void score_panel_changed(const core::live_score::ScorePanelTexts& texts) override { panel = texts; }
  void phase_changed(const core::FlightPhaseChanged&) override {}
  void point_ready(core::TelemetryPoint) override {}
  bool has_rule_engine() override { return engine; }
  std::vector<core::RuleResult> evaluate_rules(const core::TelemetrySample&, core::FlightPhase phase,
                                               const core::AircraftProfile* profile, const Json& evidence,
                                               bool preflight, bool cruise) override {
    evaluations.push_back({phase, profile ? profile->name : "-", preflight, cruise, evidence});
    return results();
  }
  void reset_rule_engine_session() override { ++engine_resets; }
  std::shared_ptr<const core::AircraftProfile> load_profile(std::string_view name) override {
    loaded.emplace_back(name);
    if (name == "missing") throw std::runtime_error("no such profile");
    auto profile = std::make_shared<core::AircraftProfile>();
    profile->name = std::string(name);
    profile->category = name == "cessna" ? "GA" : "airliner";
    return profile;
  }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return active_profile; }
  core::LauncherSettings _collect_settings_from_vars() override {
    core::LauncherSettings form;
    form.sim_mode = msfs ? " MSFS_2020 " : "xplane-rref";
    return form;
  }
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return payload; }
  Json aircraft_detection_details(const Json&, std::string_view, std::string_view) override { return detection; }
  Json canonical_aircraft_identity() override {
    identity_failure();
    return Json::object();
  }
  Json beacon_capability_matrix(const Json&, std::string_view, const Json&, const core::TelemetrySample&) override {
    return test::parse_json(R"({"capability_confidence":"unknown"})");
  }
  // The sources' and the session's parts the score does not read.
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  core::AircraftDetectionSummary aircraft_detection_summary() override { return {}; }
  Json runtime_detection_metadata(const core::ListenerPayload&, std::string_view, std::string_view) override {
    return Json::object();
  }
  std::optional<core::CanonicalSessionView> canonical_session_view(std::optional<std::string_view>) override {
    return std::nullopt;
  }
  std::shared_ptr<const core::TelemetrySample> _canonical_outbound_telemetry_sample(
      const std::shared_ptr<const core::TelemetrySample>& sample, std::optional<std::string_view>) override {
    return sample;
  }
  // The reads the score is built with.
  [[nodiscard]] core::LiveScoreReads reads() {
    return core::LiveScoreReads{*this, *this, *this, *this, [this] { return debug; }};
  }
};

// The flight's, the detection's and the window's side of a buffer built on its own; a core
// answers the flight's side itself and asks this only the window's.
class FakePreStartWindow final : public core::PreStartBufferFlight, public core::FlightAircraftDetection {
 public:
  bool flight_running() const override { return running; }
  bool session_active() const override { return active; }
  std::shared_ptr<const core::TelemetrySample> latest_telemetry_sample() const override { return latest; }
  const std::optional<std::string>& detected_profile_hint() const noexcept override { return profile_hint; }
  core::AircraftDetectionSummary aircraft_detection_summary() override { return {}; }
  Json runtime_detection_metadata(const core::ListenerPayload&, std::string_view, std::string_view) override {
    return Json::object();
  }
  void reset_start_recovery_session() override {
    cooldown_until_mono = 0.0;
    recovery_disabled = false;
  }
  void append_log(std::string_view line) { logs.emplace_back(line); }
  // The window port a part built on its own logs through.
  core::FlightWindowPort port{.append_log = [this](std::string_view line) { append_log(line); }};

  bool running = false;
  bool active = false;
  std::shared_ptr<const core::TelemetrySample> latest;
  std::optional<std::string> profile_hint;
  double cooldown_until_mono = 90.0;
  bool recovery_disabled = true;
  std::vector<std::string> logs;
};

}  // namespace flyvane_v2::test
