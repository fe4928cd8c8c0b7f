// The window's steps of the flight core's stop and reset: the Flight page's views, and the
// parts the stop and the reset reach beyond the core (the latest MSFS sample, the recorders,
// the SimBrief plans, the senders' figures), each filled from the room or service that owns
// it. The stop's lines and texts go through the core's window port; the core reaches the
// telemetry sources and the send blocks itself. Tk thread only.
#include <memory>

#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/flight_stop_sequence.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_install_flight_stop_sequence() {
  core::FlightStopSteps steps{
      .refresh_flight_views =
          [this] {
            _refresh_runtime_summary();
            _refresh_sidebar_status();
          },
      .latest_msfs_sample = [this]() -> std::shared_ptr<const core::TelemetrySample> { return _flight_session_core().latest_sample(); },
      .finish_sensor_audit_sessions =
          [this](std::string_view reason) { _sensor_audit_component().finish_sessions(reason); },
      .form_server_url = [this] { return _settings()._collect_settings_from_vars().server_url; },
      .stop_passenger_reaction = [this] { _settings()._stop_passenger_reaction(); },
      .forget_session_plans =
          [this] {
            simbrief_plans_.forget_session_plans();
            _session_identity_state().clear_active_session_metadata();
            // A fetch in flight is made stale: its late result changes nothing, so the status
            // lines leave "loading" here.
            if (simbrief_window_) {
              simbrief_window_->_clear_pending_simbrief_start("flight_reset", true);
              simbrief_window_->_refresh_simbrief_status_indicator();
            }
          },
      .reset_sender_figures = [this] { _reset_sender_figures(); },
      .end_diagnostic_sessions =
          [this] {
            poll_stage_profile_.reset();
            if (auto* nav = dynamic_cast<core::MsfsNavDiagnosticCollector*>(msfs_nav_diagnostics_.get())) {
              nav->end_session();
            }
            if (auto* runway = dynamic_cast<core::RunwayGeometryCollector*>(runway_geometry_diagnostics_.get())) {
              runway->end_session();
            }
          },
  };
  flight_session_->install_stop_sequence(std::move(steps), _sources(), *outbound_.send_blocks(),
                                         [this] { return _monotonic_now(); });
  if (collaborators_.stop_flight) flight_session_->stop_sequence().stand_in_for_stop(collaborators_.stop_flight);
}

}  // namespace flyvane_v2::launcher
