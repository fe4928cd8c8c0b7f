// The sensor audit as the window builds it: the context of what the recorders read of the
// window (settings, session ids, sources, the research probe and its panel), and the
// listener start's hand-over of active recorders.
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"

namespace flyvane_v2::launcher {

// Builds the window's sensor audit on first use and starts it for a flight. The audit gets its
// view of the window as callbacks, so settings, ids, listeners and probe are looked up when it
// asks, not when it is built. Later calls return the same object, and the flight hook at the end
// reaches it through the same accessor.
SensorAudit& CockpitLauncherUI::_sensor_audit_component() {
  if (!sensor_audit_) {
    // The callbacks hold a plain pointer to the window, so none may run after the window is gone,
    // even if another holder of the shared pointer keeps the audit alive.
    sensor_audit_ = std::make_shared<SensorAudit>(SensorAuditContext{
        .config_dir = context_.config_dir,
        .client_version = context_.client_version,
        .window_settings = [this]() -> const core::LauncherSettings& { return _settings().current_settings(); },
        .current_session_id = [this]() -> std::optional<std::string> {
          // Without a session runtime the id is absent, not an empty string.
          return session_runtime() ? session_runtime()->identity().current_session_id : std::nullopt;
        },
        .current_flight_id = [this]() -> std::optional<std::string> {
          return session_runtime() ? session_runtime()->identity().current_flight_id : std::nullopt;
        },
        .current_source_key =
            [this](const core::LauncherSettings& settings) { return _sources()._current_source_key(&settings); },
        .effective_active_profile_name =
            [this](const core::LauncherSettings& settings) { return _effective_active_profile_name(settings); },
        .listener = [this](std::string_view source_key) -> TelemetryListenerPort* {
          // Any key other than MSFS_SOURCE_KEY gets the X-Plane listener. The pointer is only
          // lent; the sources keep ownership.
          return source_key == MSFS_SOURCE_KEY ? _sources().msfs_udp_listener().get()
                                               : _sources().xplane_udp_listener().get();
        },
        .nav_fma_probe = [this] { return nav_fma_probe_.probe().get(); },
        .probe_status_text = [this] { return vars_.nav_fma_probe_status_var.get_text(); },
        .set_probe_status_text = [this](std::string_view text) { vars_.nav_fma_probe_status_var.set(text); },
        .refresh_nav_fma_probe_readiness = [this] { nav_fma_probe_.refresh_readiness(); },
        .make_recorder = collaborators_.nav_fma_evidence_factory,
        .append_log = [this](std::string_view line) { append_log(line); },
        .run_observational_step =
            [this](std::string_view step_name, const std::function<void()>& step) {
              (void)_flight_session_core().run_observational_step(step_name, step);
            },
        .flight_or_session_active = [this] { return flight_session_ && flight_session_->flight_or_session_active(); },
    });
  }
  return *sensor_audit_;
}

// Takes the caller's settings, not those the window_settings callback would read, and builds the
// audit if nothing has used it yet.
void CockpitLauncherUI::_ensure_sensor_audit_for_flight(const core::LauncherSettings& settings) {
  _sensor_audit_component().ensure_for_flight(settings);
}

}  // namespace flyvane_v2::launcher
