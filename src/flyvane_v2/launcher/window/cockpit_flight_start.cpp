// The flight core's start as the window builds it: the contexts of what Start and its
// dispatch read beyond the core (the SimBrief room and its plans, the session's context and
// payload, the recorders, the outbound side), each filled from the room or service that owns
// it; the Flight page's texts go through the core's window port and the form is the settings
// room's. The core answers the gate, the flight's
// state and the session runtime itself; the sources, the session identity, the profile lock
// and the send blocks are reached as their components.
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_install_flight_start() {
  if (!flight_session_ || !outbound_.send_blocks() || !sources_) return;
  // The stop reaches the sources as the start does.
  _install_flight_stop_sequence();
  core::FlightStartSimbrief simbrief{
      .start_requires_simbrief_capture =
          [this](const core::LauncherSettings& settings) {
            return _simbrief()._start_requires_simbrief_capture(settings);
          },
      .begin_simbrief_capture_for_start =
          [this](const core::LauncherSettings& settings, const core::TelemetrySample* sample,
                 core::FlightStartOptions continuation) {
            (void)_simbrief()._begin_simbrief_capture_for_start(settings, sample, std::move(continuation));
          },
      .clear_pending_simbrief_start =
          [this](std::string_view reason, bool invalidate_fetch) {
            if (simbrief_window_) simbrief_window_->_clear_pending_simbrief_start(reason, invalidate_fetch);
          },
  };
  core::FlightStartSession session{
      .build_session_context =
          [this](const std::string& session_id, const std::string& flight_id, const core::TelemetrySample* sample) {
            return _session_identity_state().build_session_context(session_id, flight_id, sample);
          },
      .build_flight_started_payload =
          [this](const core::FlightSessionContext& context, const core::TelemetrySample* sample) {
            core::FlightStartedInputs inputs;
            inputs.session_context = &context;
            inputs.sample = sample;
            return event_payload_builder_->build_flight_started_payload(inputs);
          },
      .adopt_backend_public_flight_id =
          [this](const integrations::BackendDispatchResult& result) { (void)_adopt_backend_public_flight_id(result); },
  };
  // The recorders are diagnostics: a failing one never stops the accepted start.
  core::FlightStartRecorders recorders{
      .reset_runtime_stage_profiler = [this] { poll_stage_profile_.reset(); },
      .ensure_sensor_audit_for_flight =
          [this](const core::LauncherSettings& settings) {
            flight_session_->run_observational_step("Sensor audit wiring",
                                                    [&] { _sensor_audit_component().ensure_for_flight(settings); });
          },
      .update_sensor_audit_flight_metadata =
          [this] {
            flight_session_->run_observational_step("Sensor audit wiring",
                                                    [&] { _sensor_audit_component().update_flight_metadata(); });
          },
  };
  core::FlightStartOutbound outbound{
      .log_client_http_result = [this](std::string_view action,
                                       const Json& timing) { _log_client_http_result(action, timing); },
      .ui_root_destroyed = [this] { return _ui_root_destroyed(); },
      .transport_runtime = [this]() -> core::ClientTransportRuntime& { return *client_transport_runtime_; },
  };
  flight_session_->install_flight_start(
      core::FlightStartNeighbours{
          .settings = _settings(),
          .sources = _sources(),
          .simbrief = std::move(simbrief),
          .plans = simbrief_plans_,
          .session = std::move(session),
          .recorders = std::move(recorders),
          .outbound = std::move(outbound),
          .send_blocks = *outbound_.send_blocks(),
          .identity = _session_identity_state(),
          .profile_lock = _aircraft_detection(),
          .dispatch_hook = [this] { return outbound_dispatch_state_.dispatch_hook(); },
      },
      [this] { return _monotonic_now(); },
      [wall = collaborators_.wall_clock] { return wall ? wall() : iso_time::now_utc(); });
}

}  // namespace flyvane_v2::launcher
