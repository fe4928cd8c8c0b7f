// A recording window for the telemetry point: the session runtime it reads, scripted guards
// and read-outs, a scripted live score, and every point handed to the live dispatch and every
// other effect (the core's events among them), in order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "support/json.hpp"

namespace flyvane_v2::test {

// Blanks only the server address and leaves the other settings at their defaults.
inline core::LauncherSettings without_server() {
  core::LauncherSettings settings;
  settings.server_url.clear();
  return settings;
}

// One object stands in for all seven interfaces, so whatever a test sets in a public field is what
// each of them reports. Reads answer from those fields and mostly ignore their arguments; recorded
// effects append to a vector. Logs, calls and points are separate vectors, each in its own order,
// so the position of a point relative to a call cannot be read back from them.
class RecordingPointHost final : public core::TelemetryPointFlight,
                                 public core::FlightSessionEvents,
                                 public core::FlightSources,
                                 public core::CanonicalSessionReads,
                                 public core::FlightAircraftDetection,
                                 public core::FlightSettings,
                                 public core::FlightPlans {
 public:
  core::SessionTelemetryRuntimeState runtime;
  std::vector<std::string> logs;
  std::vector<std::string> calls;
  std::vector<core::TelemetryPoint> points;
  std::string source_key = "xplane";
  std::optional<core::PublishedSample> msfs_operational;
  bool block_dispatch = false;
  // While this is set, the finish gate refuses every sample, and the counter below goes up by one
  // for each question asked.
  bool terminal_gate = false;
  std::int64_t terminal_dropped = 0;
  // Without a value the host reports no history at all (a null pointer), which differs from an
  // empty vector, reported as a history with no entries.
  std::optional<std::vector<Json>> score_history;
  Json failed_rules = Json::array();
  Json sop_events = Json::array();
  Json payload = Json::object();
  core::ListenerPayload published;  // when set, the payload instead
  Json diagnostics = Json::object();
  Json detection = parse_json(R"({"runtime_profile":"default","profile_mismatch_detected":false,
      "aircraft_identity":{"id":1},"aircraft_detection":{"status":"ok"},"sensor_capabilities":{}})");
  std::optional<core::CanonicalSessionView> canonical;
  bool landing_focus = false;
  std::optional<double> started_mono;
  std::optional<std::string> started_utc;
  bool running = false;
  // No server address, in force or in the form; the form follows whichever simulator runs.
  core::LauncherSettings in_force = without_server();
  core::LauncherSettings form = [] {
    core::LauncherSettings typed = without_server();
    typed.sim_mode = "auto";
    return typed;
  }();
  std::optional<Json> active_plan;

  core::SessionTelemetryRuntimeState& flight_runtime() override { return runtime; }
  // Copies the text, because the view may not outlive the call. The port below captures this host
  // by pointer, so a copy of the port still logs into this host and must not outlive it.
  void append_log(std::string_view line) { logs.emplace_back(line); }
  // The window port a part built on its own logs through.
  core::FlightWindowPort port{.append_log = [this](std::string_view line) { append_log(line); }};
  std::string active_source_key() override { return source_key; }
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  // Leaves no record, unlike reset_auto_source_session_lock further down, which has nearly the
  // same name and adds an entry to calls.
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  std::optional<core::PublishedSample> msfs_operational_sample() override { return msfs_operational; }
  bool should_block_backend_dispatch(std::string_view, std::string_view) override { return block_dispatch; }
  // Asking has a side effect: each blocked question counts as one dropped sample, so a test that
  // calls this itself changes the count.
  bool terminal_finish_gate_blocks(std::string_view) override {
    if (terminal_gate) ++terminal_dropped;
    return terminal_gate;
  }
  core::LauncherSettings _collect_settings_from_vars() override { return form; }
  const core::LauncherSettings& current_settings() const override { return in_force; }
  // Taken from the form, not from the settings in force, and passed on exactly as typed, without
  // trimming or changing case.
  std::pair<std::string, std::string> _route_fields_as_typed() override { return {form.dep, form.arr}; }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return "zibo"; }
  // Without a published payload, each call wraps a fresh copy of the current one. A later edit to
  // the field therefore does not reach a payload already handed out, and two calls never return
  // the same pointer even when the contents are equal.
  core::ListenerPayload _active_listener_published_payload() override {
    return published ? published : core::ListenerPayload(std::make_shared<const Json>(payload));
  }
  std::shared_ptr<const Json> _active_listener_latest_diagnostics() override {
    return std::make_shared<const Json>(diagnostics);
  }
  Json resolve_payload_for_context() const override { return parse_json(R"({"status":"none"})"); }
  Json start_source() const override { return nullptr; }
  const std::optional<Json>& active_session() const override { return active_plan; }
  // Dropped without a record; only the active session set below is kept and read back through
  // active_session.
  void set_starting_session(std::optional<Json>) override {}
  void set_active_session(std::optional<Json> snapshot) override { active_plan = std::move(snapshot); }
  std::string _active_telemetry_metadata_source() override { return "launcher_udp_xplane"; }
  // Points into this host's own vector, so it stays valid only until a test replaces or clears the
  // history.
  const std::vector<Json>* live_score_history() override { return score_history ? &*score_history : nullptr; }
  Json current_failed_rule_results() override { return failed_rules; }
  Json current_visible_sop_events() override { return sop_events; }
  // The same scripted answer for any payload and source, so a test of a profile mismatch edits the
  // detection field beforehand.
  Json runtime_detection_metadata(const core::ListenerPayload&, std::string_view, std::string_view) override {
    return detection;
  }
  core::AircraftDetectionSummary aircraft_detection_summary() override {
    return core::AircraftDetectionSummary(std::make_shared<const Json>(Json::object()));
  }
  std::optional<core::CanonicalSessionView> canonical_session_view(std::optional<std::string_view>) override {
    return canonical;
  }
  // Passes the sample through unchanged, so what arrives in a point can be compared directly with
  // what the test fed in.
  core::PublishedSample _canonical_outbound_telemetry_sample(const core::PublishedSample& sample,
                                                             std::optional<std::string_view>) override {
    return sample;
  }
  // Follows the scripted canonical view, so both reads agree; without a view the identity is an
  // empty object rather than null.
  Json canonical_aircraft_identity() override { return canonical ? canonical->aircraft_identity : Json::object(); }
  void log_sop_dispatch_state(const Json&, const Json&) override { calls.emplace_back("sop_dispatch_state"); }
  bool msfs_landing_debug_focus(const core::TelemetrySample&) override { return landing_focus; }
  std::optional<double> flight_started_mono() override { return started_mono; }
  std::optional<std::string> flight_started_utc() override { return started_utc; }
  bool flight_running() const override { return running; }
  // Only records the request. The running flag stays as it was, so a test that needs the flight to
  // end must clear it itself.
  void stop_flight(std::string_view by) override { calls.push_back("stop_flight(" + std::string(by) + ")"); }
  void reset_auto_source_session_lock(std::string_view reason) override {
    calls.push_back("reset_lock(" + std::string(reason) + ")");
  }
  // Records the reset but keeps score_history, so a later read still returns the scripted entries.
  void reset_live_score_history() override { calls.emplace_back("reset_score"); }

  void phase_changed(const core::FlightPhaseChanged& event) override {
    calls.push_back("phase(" + std::string(event.phase) + ")");
  }
  void score_panel_changed(const core::live_score::ScorePanelTexts&) override { calls.emplace_back("score_panel"); }
  // Takes ownership of the point, so the recorded copy cannot change after the dispatch.
  void point_ready(core::TelemetryPoint point) override { points.push_back(std::move(point)); }
  void stale_session_closed(const core::StaleSessionClosed&) override { calls.emplace_back("stale_session_closed"); }
};

}  // namespace flyvane_v2::test
