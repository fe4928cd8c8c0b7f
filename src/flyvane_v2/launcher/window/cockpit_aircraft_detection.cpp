// The window's side of aircraft detection: the component reaches the window's settings,
// listeners, session runtime, profiles and log through this adapter; the window's callers
// reach the component itself.
#include <exception>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

class CockpitAircraftDetectionWindow final : public AircraftDetectionWindow {
 public:
  explicit CockpitAircraftDetectionWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  core::LauncherSettings collected_settings() override { return ui_._settings()._collect_settings_from_vars(); }
  std::optional<std::string> current_source_key(const core::LauncherSettings& settings) override {
    return ui_._sources()._current_source_key(&settings);
  }
  bool advanced_profile_override_enabled() override { return ui_._advanced_profile_override_enabled(); }
  ListenerPayload active_listener_latest_payload() override {
    return ui_._sources()._active_listener_published_payload();
  }
  void append_log(std::string_view line) override { ui_.append_log(line); }
  MsfsAircraftProfileContext* msfs_profile_context() override {
    const std::shared_ptr<TelemetryListenerPort>& port = ui_._sources().msfs_udp_listener();
    return port ? port->capabilities().beacon_diagnostics : nullptr;
  }
  core::XPlaneProfileApplicationTracker* xplane_profile_application() override {
    return ui_._xplane_profile_application();
  }
  bool session_active() override { return ui_.session_runtime() && ui_.session_runtime()->identity().session_active; }
  std::string detected_phase() override {
    return ui_.session_runtime() ? ui_.session_runtime()->phase().detected_phase : std::string();
  }
  bool pre_start_buffer_has_entries() override { return !ui_._flight_session_core().pre_start_buffer().entries().empty(); }
  void clear_pre_start_buffer(std::string_view reason, bool reset_recovery_session) override {
    ui_._flight_session_core().clear_pre_start_buffer(reason, reset_recovery_session);
  }
  void reset_detection_caches() override { ui_._sensor_views()._reset_fenix_signal_cache(); }
  void commit_active_session_identity(std::string_view reason) override {
    (void)ui_._session_identity_state()._commit_active_session_identity(reason);
  }
  std::optional<ListenerStatusView> xplane_listener_status() override {
    const std::shared_ptr<const ListenerSnapshot> seen = ui_._sources()._listener_snapshot(XPLANE_SOURCE_KEY);
    if (!seen) return std::nullopt;
    return seen->status;
  }
  bool flight_running() override { return ui_._flight_session_core().flight_clock().running(); }
  void start_xplane_listener_automatic() override { ui_._sources()._start_xplane_listener(true); }
  const core::ProfileLoader* profile_loader() override { return ui_.profile_loader(); }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

CockpitAircraftDetection& CockpitLauncherUI::_aircraft_detection() {
  if (!aircraft_detection_component_) {
    aircraft_detection_window_ = std::make_unique<CockpitAircraftDetectionWindow>(*this);
    aircraft_detection_component_ = std::make_unique<CockpitAircraftDetection>(*aircraft_detection_window_);
    aircraft_detection_component_->set_operation_timing(operation_timing_slot_.get());
  }
  return *aircraft_detection_component_;
}

std::string CockpitLauncherUI::_effective_active_profile_name(const core::LauncherSettings& settings) {
  if (const auto& inputs = _sources()._sensor_input_override()) return inputs->profile_name;
  return _aircraft_detection().effective_active_profile_name(settings);
}

Json CockpitLauncherUI::_runtime_detection_metadata(const ListenerPayload& payload,
                                                    std::optional<std::string_view> runtime_profile,
                                                    std::optional<std::string_view> sim_mode) {
  return _aircraft_detection().metadata().runtime_detection_metadata(payload, runtime_profile, sim_mode);
}

}  // namespace flyvane_v2::launcher
