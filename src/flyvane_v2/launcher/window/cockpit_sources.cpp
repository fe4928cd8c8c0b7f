// The sources room's composition: what TelemetrySources needs of the window and the other
// rooms, given once at construction.
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

namespace {

// Connects the telemetry sources to the window. The sources name a text by enum, and the two
// lookup functions turn that name into the variable that shows it. The factory passes the rooms as
// callbacks, so each is looked up when first needed and not while the sources are being built. The
// short methods at the end carry calls from the sources to the window's own log, status refresh
// and periodic task runner.
TkVariable& panel_variable(WindowVariables& vars, SourcePanelText which) {
  switch (which) {
    case SourcePanelText::xplane_status:
      return vars.xplane_udp_status_var;
    case SourcePanelText::xplane_mode:
      return vars.xplane_udp_mode_var;
    case SourcePanelText::xplane_endpoint:
      return vars.xplane_udp_endpoint_var;
    case SourcePanelText::xplane_note:
      return vars.xplane_udp_note_var;
    case SourcePanelText::msfs_status:
      return vars.msfs_udp_listener_status_var;
    case SourcePanelText::msfs_packet_count:
      return vars.msfs_udp_packet_count_var;
    case SourcePanelText::msfs_last_packet:
      return vars.msfs_udp_last_packet_var;
    case SourcePanelText::msfs_payload_keys:
      return vars.msfs_udp_payload_keys_var;
    case SourcePanelText::msfs_bind_host:
      return vars.msfs_udp_bind_host_var;
    case SourcePanelText::msfs_port:
      break;
  }
  // The port case leaves the switch to land here, so the function returns a variable on every
  // path, even for a value outside the enum.
  return vars.msfs_udp_port_var;
}

// Same shape as the panel lookup: the note is the case that falls out of the switch and serves as
// the final return. A new enumerator needs its own case, or its text would land in the note.
TkVariable& connector_variable(WindowVariables& vars, ConnectorText which) {
  switch (which) {
    case ConnectorText::link_headline:
      return vars.msfs_link_headline_var;
    case ConnectorText::link_subtext:
      return vars.msfs_link_subtext_var;
    case ConnectorText::detect:
      return vars.msfs_connector_detect_var;
    case ConnectorText::status:
      return vars.msfs_connector_status_var;
    case ConnectorText::last_launch:
      return vars.msfs_connector_last_launch_var;
    case ConnectorText::note:
      break;
  }
  return vars.msfs_connector_note_var;
}

}  // namespace

std::unique_ptr<TelemetrySources> CockpitLauncherUI::make_telemetry_sources() {
  // The sensor audit's callbacks ask for the sources, and the sources ask for the audit. Handing
  // over accessors and not objects lets either be built first. The stage profile is passed by
  // address, so it must outlive the sources.
  return std::make_unique<TelemetrySources>(TelemetrySourcesContext{
      .window = [this]() -> SourcesWindow& { return *this; },
      .settings = [this]() -> SettingsReads& { return _settings(); },
      .sensor_views = [this]() -> SourcesSensorViews& { return _sensor_views(); },
      .aircraft_detection = [this]() -> SourcesAircraftDetection& { return _aircraft_detection(); },
      .flight = [this]() -> SourcesFlight& { return sources_flight_; },
      .sensor_audit = [this]() -> SourcesSensorAudit& { return _sensor_audit_component(); },
      .nav_fma_probe = [this]() -> SourcesNavFmaProbe& { return nav_fma_probe_; },
      .consume_listener_sample = [this](const ListenerSampleInput& input) { _consume_listener_sample(input); },
      .stage_profile = &poll_stage_profile_,
      .make_msfs_listener = collaborators_.make_msfs_listener,
      .make_xplane_listener = collaborators_.make_xplane_listener,
      .monotonic_clock = collaborators_.monotonic_clock,
      .wall_clock = collaborators_.wall_clock,
      .config_dir = context_.config_dir,
      .client_version = context_.client_version,
      .operation_timing = operation_timing_slot_,
  });
}

void CockpitLauncherUI::log(std::string_view line) { append_log(line); }
// Writes to whichever variable the lookup picks, so the sources need not know the window's
// variables.
void CockpitLauncherUI::show_panel_text(SourcePanelText which, std::string_view text) {
  panel_variable(vars_, which).show(text);
}
void CockpitLauncherUI::show_connector_text(ConnectorText which, std::string_view text) {
  connector_variable(vars_, which).show(text);
}
void CockpitLauncherUI::refresh_sidebar_status() { _refresh_sidebar_status(); }
bool CockpitLauncherUI::window_open() { return ui_alive(); }
// The caller's Json is passed on by address, so the runner always gets a real object here and what
// it writes there reaches the caller.
void CockpitLauncherUI::run_periodic_task(std::string_view name, const std::function<void()>& task, Json& extra) {
  _run_periodic_task(name, task, &extra);
}
bool CockpitLauncherUI::startup_update_decision_pending() { return startup_update_hold_.decision_pending(); }

}  // namespace flyvane_v2::launcher
