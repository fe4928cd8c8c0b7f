// The window side of the flight start: what Start and its dispatch read and write of the
// controller, the SimBrief capture a Start may wait for among it.
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"

namespace flyvane_v2::launcher {

// The window's parts of the start over the controller: the Flight page, the flight state,
// the telemetry sources, the SimBrief plan, the session runtime, the recorders and the
// outbound side. The session identity, the profile lock, the flight-session core and the
// send blocks are reached as their components.
class CockpitFlightStartHost final : public FlightStartControls,
                                     public FlightStartFlightState,
                                     public FlightStartSources,
                                     public FlightStartSimbrief,
                                     public FlightStartSession,
                                     public FlightStartRecorders,
                                     public FlightStartOutbound {
 public:
  explicit CockpitFlightStartHost(CockpitLauncherUI& ui) : ui_(ui) {}

  std::optional<std::string> current_start_block_reason() override {
    return ui_._flight_session_core().start_gate()._current_start_block_reason();
  }
  void refresh_start_controls() override { ui_._flight_session_core().start_gate()._refresh_start_controls(); }
  void refresh_sidebar_status() override { ui_._refresh_sidebar_status(); }
  void refresh_runtime_summary() override { ui_._refresh_runtime_summary(); }
  void append_log(std::string_view line) override { ui_.append_log(line); }
  void set_session_state_text(std::string_view text) override { ui_._set_session_state_text(text); }
  void set_session_started_text(std::string_view text) override { ui_._set_session_started_text(text); }
  void set_phase_text(std::string_view text) override { ui_._set_phase_text(text); }

  bool flight_running() override { return ui_._flight_session_core().flight_clock().running(); }
  // The core takes the three flags in two calls: running goes first and alone, then active and
  // completed together. Between the calls the core has the new running flag beside the old other
  // two.
  void set_flight_flags(bool running, bool active, bool completed) override {
    ui_._flight_session_core().set_flight_running(running);
    ui_._flight_session_core().set_flight_flags(active, completed);
  }
  // Sets both start times and decides what becomes of the elapsed time. Only when both are absent
  // is it set to 0.0; if either is given, the present value is read and written back. With 37.0
  // seconds on the clock, a start at mono 120.5 keeps 37.0, while two empty optionals give 0.0.
  // The test is for presence, so a mono of 0.0 still counts as given.
  void set_flight_start_times(std::optional<double> mono, std::optional<iso_time::SystemTime> utc) override {
    ui_._flight_session_core().set_flight_clock(
        mono, utc ? std::optional<std::string>(iso_time::isoformat_utc(*utc)) : std::nullopt,
        !mono && !utc ? 0.0 : ui_._flight_session_core().flight_clock().elapsed_sec());
  }
  void reset_landing_auto_finish_stable_samples() override { ui_._reset_landing_auto_finish_stable_samples(); }

  std::pair<std::string, std::string> route_fields() override {
    return {ui_._dep_var().get_text(), ui_._arr_var().get_text()};
  }
  core::LauncherSettings collect_settings() override { return ui_._settings()._collect_settings_from_vars(); }
  void bootstrap_auto_source_selection_for_session() override {
    ui_._sources()._bootstrap_auto_source_selection_for_session();
  }
  std::shared_ptr<const core::TelemetrySample> current_operational_sample() override {
    return ui_._sources()._current_operational_sample();
  }
  void reset_auto_source_session_lock(std::string_view reason) override {
    ui_._sources()._reset_auto_source_session_lock(reason);
  }
  std::shared_ptr<const Json> active_listener_latest_payload() override {
    return ui_._sources()._active_listener_latest_payload();
  }

  bool start_requires_simbrief_capture(const core::LauncherSettings& settings) override {
    return ui_._simbrief()._start_requires_simbrief_capture(settings);
  }
  // The continuation is taken by value and moved on, so the SimBrief side receives the options
  // themselves. Its return value is dropped, and a caller of this port learns nothing from it.
  void begin_simbrief_capture_for_start(const core::LauncherSettings& settings, const core::TelemetrySample* sample,
                                        FlightStartOptions continuation) override {
    (void)ui_._simbrief()._begin_simbrief_capture_for_start(settings, sample, std::move(continuation));
  }
  void clear_pending_simbrief_start(std::string_view reason, bool invalidate_fetch) override {
    ui_._clear_pending_simbrief_start(reason, invalidate_fetch);
  }
  // Reads the plans' start source, not the active session's plan, which is what the finish
  // assembly asks for.
  Json simbrief_source_payload() override {
    return ui_._simbrief_plans().start_source();
  }
  void set_starting_session_simbrief_payload(std::optional<Json> payload) override {
    ui_._set_starting_session_simbrief_payload(std::move(payload));
  }
  void set_active_session_simbrief_payload(std::optional<Json> payload) override {
    ui_._set_active_session_simbrief_payload(std::move(payload));
  }

  // Start and finish both get their session context from this one controller method, so a change
  // to it reaches both payloads.
  core::FlightSessionContext build_session_context(const std::string& session_id, const std::string& flight_id,
                                                   const core::TelemetrySample* sample) override {
    return ui_._build_session_context(session_id, flight_id, sample);
  }
  core::FlightStartedPayload build_flight_started_payload(const core::FlightSessionContext& context,
                                                          const core::TelemetrySample* sample) override {
    // The inputs only borrow the context and the sample by address. Both have to stay alive until
    // the builder returns.
    core::FlightStartedInputs inputs;
    inputs.session_context = &context;
    inputs.sample = sample;
    return ui_.event_payload_builder()->build_flight_started_payload(inputs);
  }

  // Without a session runtime the phase is an empty string, so a caller needs no null check of its
  // own.
  std::string detected_phase() override {
    return ui_.session_runtime() ? ui_.session_runtime()->phase().detected_phase : "";
  }
  // With no session runtime this does nothing and gives no sign of it; deactivate_session behaves
  // the same way.
  void activate_session(const std::string& session_id, const std::string& flight_id) override {
    if (ui_.session_runtime()) ui_.session_runtime()->activate(session_id, flight_id);
  }
  void deactivate_session() override {
    if (ui_.session_runtime()) ui_.session_runtime()->deactivate();
  }
  void reset_runtime_stage_profiler() override { ui_._reset_runtime_stage_profiler(); }
  // The recorders are diagnostics: a failing one never stops the accepted start.
  void ensure_sensor_audit_for_flight(const core::LauncherSettings& settings) override {
    // The lambda captures the settings by reference, so the step has to run before this method
    // returns.
    ui_._flight_session_core().run_observational_step("Sensor audit wiring",
                                                      [&] { ui_._ensure_sensor_audit_for_flight(settings); });
  }
  void adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result) override {
    (void)ui_._adopt_backend_public_flight_id(result);
  }
  void update_sensor_audit_flight_metadata() override {
    ui_._flight_session_core().run_observational_step("Sensor audit wiring",
                                                      [&] { ui_._update_sensor_audit_flight_metadata(); });
  }

  void reset_telemetry_sender_diagnostics() override { ui_._reset_telemetry_sender_diagnostics(); }
  void log_client_http_result(std::string_view action, const Json& timing) override {
    ui_._log_client_http_result(action, timing);
  }

  // The buffered entries are moved through to the controller without copying the vector. The
  // reason and the confidence are only views, so their text must outlive the call.
  void queue_pre_start_buffer_replay(std::vector<PreStartEntry> entries, std::string_view reason,
                                     std::string_view confidence) override {
    ui_.queue_pre_start_buffer_replay(std::move(entries), reason, confidence);
  }

  bool ui_root_destroyed() override { return ui_._ui_root_destroyed(); }
  core::ClientTransportRuntime& transport_runtime() override { return ui_._transport_runtime(); }

 private:
  // A plain reference back to the controller, which owns this host through flight_start_window_. A
  // shared pointer here would close an ownership cycle and keep both alive.
  CockpitLauncherUI& ui_;
};

// Builds the start component on first use and returns the same one while flight_start_ stays set.
// _reset_flight checks flight_start_ directly instead, so when no component has been built it
// finds no start to invalidate.
FlightStart& CockpitLauncherUI::_flight_start_component() {
  if (!flight_start_) {
    // The host is created and stored first because the ports below refer to it. If building
    // FlightStart throws, flight_start_ stays empty and the next call starts over with a new host.
    flight_start_window_ = std::make_shared<CockpitFlightStartHost>(*this);
    CockpitFlightStartHost& host = *flight_start_window_;
    // One host fills seven ports, each seeing only its own interface. The send blocks are
    // dereferenced here, so they must exist before the first call. The two clocks differ in how
    // they bind: the monotonic one asks the controller at each reading, while the wall clock is
    // copied now, so replacing the collaborator later does not reach this component. An empty wall
    // clock falls back to the current UTC time.
    flight_start_ = std::make_shared<FlightStart>(FlightStartPorts{
        .controls = host,
        .flight = host,
        .sources = host,
        .simbrief = host,
        .session = host,
        .recorders = host,
        .outbound = host,
        .send_blocks = *_backend_send_blocks(),
        .identity = _session_identity_state(),
        .profile_lock = _aircraft_detection(),
        .flight_session = _flight_session_core(),
        .dispatch = outbound_dispatch_state_,
        .monotonic_now = [this] { return _monotonic_now(); },
        .wall_now = [wall = collaborators_.wall_clock] { return wall ? wall() : iso_time::now_utc(); },
    });
  }
  return *flight_start_;
}

bool CockpitLauncherUI::_start_flight() { return _flight_start_component()._start_flight(); }

// The options are handed over by move to the same component the plain overload uses, so both forms
// share its state.
bool CockpitLauncherUI::_start_flight(FlightStartOptions options) {
  return _flight_start_component()._start_flight(std::move(options));
}

// Goes through the lazy accessor, so a call before any Start builds the component first and then
// resets it.
void CockpitLauncherUI::_reset_failed_start_dispatch_state(std::string_view reason) {
  _flight_start_component()._reset_failed_start_dispatch_state(reason);
}

}  // namespace flyvane_v2::launcher
