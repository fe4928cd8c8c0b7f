// The window's steps of the flight core's stop and reset: the lines of the Flight page,
// and the parts the stop and the reset reach beyond the core (the latest MSFS sample, the
// recorders, the SimBrief plans), each through the component that owns it. The core reaches
// the telemetry sources and the send blocks itself. Tk thread only.
#include <memory>

#include "flyvane_v2/core/flight/feeds/runway_geometry_feed.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/flight_stop_sequence.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

class CockpitFlightStopSteps final : public core::FlightStopSteps {
 public:
  explicit CockpitFlightStopSteps(CockpitLauncherUI& ui) : ui_(ui) {}

  void append_log(std::string_view line) override { ui_.append_log(line); }
  void show_session_state(std::string_view text) override { ui_._set_session_state_text(text); }
  void show_session_started(std::string_view text) override { ui_._set_session_started_text(text); }
  void show_phase(std::string_view text) override { ui_._set_phase_text(text); }
  void refresh_flight_views() override {
    ui_._refresh_runtime_summary();
    ui_._refresh_sidebar_status();
  }


  std::shared_ptr<const core::TelemetrySample> latest_msfs_sample() override { return ui_._flight_session_core().latest_sample(); }
  void finish_sensor_audit_sessions(std::string_view reason) override { ui_._finish_sensor_audit_sessions(reason); }
  std::string form_server_url() override { return ui_._settings()._collect_settings_from_vars().server_url; }

  void stop_passenger_reaction() override { ui_._settings()._stop_passenger_reaction(); }
  void forget_session_plans() override {
    ui_._forget_session_simbrief_payloads();
    ui_._session_identity_state().clear_active_session_metadata();
    // A fetch in flight is made stale: its late result changes nothing, so the status
    // lines leave "loading" here.
    ui_._clear_pending_simbrief_start("flight_reset", true);
    ui_._refresh_simbrief_status_indicator();
  }
  void reset_sender_diagnostics() override { ui_._reset_telemetry_sender_diagnostics(); }
  void end_diagnostic_sessions() override {
    ui_._poll_stage_profile().reset();
    if (auto* nav = dynamic_cast<MsfsNavDiagnosticCollector*>(ui_.msfs_nav_diagnostics())) nav->end_session();
    if (auto* runway = dynamic_cast<RunwayGeometryCollector*>(ui_.runway_geometry_diagnostics())) {
      runway->end_session();
    }
  }

 private:
  CockpitLauncherUI& ui_;
};

void CockpitLauncherUI::_install_flight_stop_sequence() {
  flight_stop_steps_ = std::make_shared<CockpitFlightStopSteps>(*this);
  flight_session_->install_stop_sequence(*flight_stop_steps_, _sources(), *backend_send_blocks_,
                                         [this] { return _monotonic_now(); });
  if (collaborators_.stop_flight) flight_session_->stop_sequence().stand_in_for_stop(collaborators_.stop_flight);
}

}  // namespace flyvane_v2::launcher
