// The window side of the flight core's start: what Start and its dispatch show and read of the
// window, the SimBrief capture a Start may wait for among it.
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"

namespace flyvane_v2::launcher {

// The window's parts of the start: the Flight page's texts and form, the SimBrief plan, the
// session's context and payload, the recorders and the outbound side. The flight core answers
// the gate, the flight's state and the session runtime itself; the sources, the session
// identity, the profile lock and the send blocks are reached as their components.
class CockpitFlightStartHost final : public FlightStartWindow,
                                     public FlightStartSimbrief,
                                     public FlightStartSession,
                                     public FlightStartRecorders,
                                     public FlightStartOutbound {
 public:
  explicit CockpitFlightStartHost(CockpitLauncherUI& ui) : ui_(ui) {}

  void refresh_sidebar_status() override { ui_._refresh_sidebar_status(); }
  void refresh_runtime_summary() override { ui_._refresh_runtime_summary(); }
  void append_log(std::string_view line) override { ui_.append_log(line); }
  void set_session_state_text(std::string_view text) override { ui_._set_session_state_text(text); }
  void set_session_started_text(std::string_view text) override { ui_._set_session_started_text(text); }
  void set_phase_text(std::string_view text) override { ui_._set_phase_text(text); }
  std::pair<std::string, std::string> route_fields() override {
    return {ui_._dep_var().get_text(), ui_._arr_var().get_text()};
  }
  core::LauncherSettings collect_settings() override { return ui_._settings()._collect_settings_from_vars(); }

  bool start_requires_simbrief_capture(const core::LauncherSettings& settings) override {
    return ui_._simbrief()._start_requires_simbrief_capture(settings);
  }
  void begin_simbrief_capture_for_start(const core::LauncherSettings& settings, const core::TelemetrySample* sample,
                                        FlightStartOptions continuation) override {
    (void)ui_._simbrief()._begin_simbrief_capture_for_start(settings, sample, std::move(continuation));
  }
  void clear_pending_simbrief_start(std::string_view reason, bool invalidate_fetch) override {
    ui_._clear_pending_simbrief_start(reason, invalidate_fetch);
  }
  Json simbrief_source_payload() override {
    return ui_._simbrief_plans().start_source();
  }
  void set_starting_session_simbrief_payload(std::optional<Json> payload) override {
    ui_._set_starting_session_simbrief_payload(std::move(payload));
  }
  void set_active_session_simbrief_payload(std::optional<Json> payload) override {
    ui_._set_active_session_simbrief_payload(std::move(payload));
  }

  core::FlightSessionContext build_session_context(const std::string& session_id, const std::string& flight_id,
                                                   const core::TelemetrySample* sample) override {
    return ui_._build_session_context(session_id, flight_id, sample);
  }
  core::FlightStartedPayload build_flight_started_payload(const core::FlightSessionContext& context,
                                                          const core::TelemetrySample* sample) override {
    core::FlightStartedInputs inputs;
    inputs.session_context = &context;
    inputs.sample = sample;
    return ui_.event_payload_builder()->build_flight_started_payload(inputs);
  }

  void reset_runtime_stage_profiler() override { ui_._reset_runtime_stage_profiler(); }
  // The recorders are diagnostics: a failing one never stops the accepted start.
  void ensure_sensor_audit_for_flight(const core::LauncherSettings& settings) override {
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

  bool ui_root_destroyed() override { return ui_._ui_root_destroyed(); }
  core::ClientTransportRuntime& transport_runtime() override { return ui_._transport_runtime(); }

 private:
  CockpitLauncherUI& ui_;
};

void CockpitLauncherUI::_install_flight_start() {
  if (!flight_session_ || !backend_send_blocks_ || !sources_) return;
  // The stop reaches the sources as the start does.
  _install_flight_stop_sequence();
  flight_start_window_ = std::make_shared<CockpitFlightStartHost>(*this);
  CockpitFlightStartHost& host = *flight_start_window_;
  flight_session_->install_flight_start(
      FlightStartNeighbours{
          .window = host,
          .sources = _sources(),
          .simbrief = host,
          .session = host,
          .recorders = host,
          .outbound = host,
          .send_blocks = *backend_send_blocks_,
          .identity = _session_identity_state(),
          .profile_lock = _aircraft_detection(),
          .dispatch_hook = [this] { return outbound_dispatch_state_.dispatch_hook(); },
      },
      [this] { return _monotonic_now(); },
      [wall = collaborators_.wall_clock] { return wall ? wall() : iso_time::now_utc(); });
}

}  // namespace flyvane_v2::launcher
