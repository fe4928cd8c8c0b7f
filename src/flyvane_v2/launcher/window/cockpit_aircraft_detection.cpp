// The window's aircraft detection: the context it is built with (the form's settings, the
// sources, the flight core's session and buffer, the sensor views, the session identity,
// the log) and the profiles it owns; the window's callers reach the component itself.
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

// Builds the detection component on first use and returns that same object on later calls. Apart
// from the profile loader, which is created here and shared as const, the context is made of
// callbacks that read the window when detection calls them, so a changed setting, listener or
// session is seen without rebuilding the component. The callbacks capture the window itself, so
// they must not run once it is gone. The effective profile name takes a separate path, through the
// telemetry sources.
CockpitAircraftDetection& CockpitLauncherUI::_aircraft_detection() {
  if (!aircraft_detection_component_) {
    // Creating the callbacks runs none of them, so the component can be built while there is still
    // no session runtime: the session then reads as inactive and the detected phase as an empty
    // string.
    aircraft_detection_component_ = std::make_unique<CockpitAircraftDetection>(AircraftDetectionContext{
        .collected_settings = [this] { return _settings()._collect_settings_from_vars(); },
        .current_source_key =
            [this](const core::LauncherSettings& settings) { return _sources()._current_source_key(&settings); },
        .advanced_profile_override_enabled = [this] { return advanced_mode_; },
        .active_listener_latest_payload = [this] { return _sources()._active_listener_published_payload(); },
        .append_log = [this](std::string_view line) { append_log(line); },
        .msfs_profile_context = [this]() -> MsfsAircraftProfileContext* {
          // Without an MSFS listener the answer is null. The pointer handed out carries no
          // ownership, so it should be fetched again for each use rather than kept across a
          // listener change.
          const std::shared_ptr<TelemetryListenerPort>& port = _sources().msfs_udp_listener();
          return port ? port->capabilities().beacon_diagnostics : nullptr;
        },
        .xplane_profile_application = [this] { return xplane_profile_application_.get(); },
        .session_active = [this] { return session_runtime() && session_runtime()->identity().session_active; },
        .detected_phase =
            [this] { return session_runtime() ? session_runtime()->phase().detected_phase : std::string(); },
        .pre_start_buffer_has_entries = [this] { return !_flight_session_core().pre_start_buffer().entries().empty(); },
        .clear_pre_start_buffer =
            [this](std::string_view reason, bool reset_recovery_session) {
              _flight_session_core().clear_pre_start_buffer(reason, reset_recovery_session);
            },
        .reset_detection_caches = [this] { _sensor_views()._reset_fenix_signal_cache(); },
        .commit_active_session_identity =
            [this](std::string_view reason) {
              (void)_session_identity_state()._commit_active_session_identity(reason);
            },
        .xplane_listener_status = [this]() -> std::optional<core::ListenerStatusView> {
          // Holding the snapshot keeps it alive while its status is copied out. An empty optional
          // means that there is no snapshot, which differs from a status reporting a stopped
          // listener.
          const std::shared_ptr<const ListenerSnapshot> seen = _sources()._listener_snapshot(XPLANE_SOURCE_KEY);
          if (!seen) return std::nullopt;
          return seen->status;
        },
        .flight_running = [this] { return _flight_session_core().flight_clock().running(); },
        .start_xplane_listener_automatic = [this] { _sources()._start_xplane_listener(true); },
        .profile_loader = std::make_shared<const core::ProfileLoader>()});
    // Set inside the first-use branch, so the slot is in place before any caller receives the
    // component. It is passed as a raw pointer, and the window's own member keeps it alive.
    aircraft_detection_component_->set_operation_timing(operation_timing_slot_.get());
  }
  return *aircraft_detection_component_;
}

// Asks the sources directly, so this call does not itself create the detection component.
std::string CockpitLauncherUI::_effective_active_profile_name(const core::LauncherSettings& settings) {
  return _sources().effective_active_profile_name(settings);
}

}  // namespace flyvane_v2::launcher
