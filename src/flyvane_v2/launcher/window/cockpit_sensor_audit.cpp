// The window's side of the sensor audit: its state as SensorAudit reaches it, the window
// operations that delegate to it and the listener start's hand-over of active recorders.
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"
#include "flyvane_v2/launcher/window/sensor_audit.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

class CockpitSensorAuditWindow final : public SensorAuditWindow {
 public:
  explicit CockpitSensorAuditWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  std::string config_dir() override { return ui_.app_context().config_dir; }
  std::string client_version() override { return ui_.app_context().client_version; }
  const core::LauncherSettings& window_settings() override { return ui_._settings().current_settings(); }
  std::optional<std::string> current_session_id() override {
    return ui_.session_runtime() ? ui_.session_runtime()->identity().current_session_id : std::nullopt;
  }
  std::optional<std::string> current_flight_id() override {
    return ui_.session_runtime() ? ui_.session_runtime()->identity().current_flight_id : std::nullopt;
  }
  std::optional<std::string> current_source_key(const core::LauncherSettings& settings) override {
    return ui_._sources()._current_source_key(&settings);
  }
  std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    return ui_._effective_active_profile_name(settings);
  }
  std::shared_ptr<NavFmaEvidence>& recorder_slot(std::string_view source_key) override {
    return ui_._sensor_audit_recorder_slot(source_key);
  }
  TelemetryListenerPort* listener(std::string_view source_key) override {
    return source_key == MSFS_SOURCE_KEY ? ui_._sources().msfs_udp_listener().get()
                                         : ui_._sources().xplane_udp_listener().get();
  }
  core::NavFmaProbePort* nav_fma_probe() override { return ui_._nav_fma_probe().get(); }
  bool has_probe_status_text() override { return true; }
  std::string probe_status_text() override { return ui_._nav_fma_probe_status_var().get_text(); }
  void set_probe_status_text(std::string_view text) override { ui_._set_nav_fma_probe_status_text(text); }
  void refresh_nav_fma_probe_readiness() override { ui_._refresh_nav_fma_probe_readiness(); }
  std::shared_ptr<NavFmaEvidence> make_recorder(const NavFmaEvidenceConfig& config) override {
    return ui_._make_nav_fma_evidence(config);
  }
  void append_log(std::string_view line) override { ui_.append_log(line); }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

std::shared_ptr<NavFmaEvidence> CockpitLauncherUI::_make_nav_fma_evidence(const NavFmaEvidenceConfig& config) {
  return collaborators_.nav_fma_evidence_factory ? collaborators_.nav_fma_evidence_factory(config) : nullptr;
}

std::shared_ptr<NavFmaEvidence>& CockpitLauncherUI::_sensor_audit_recorder_slot(std::string_view source_key) {
  return source_key == MSFS_SOURCE_KEY ? msfs_sensor_audit_runtime_ : xplane_sensor_audit_runtime_;
}

SensorAudit& CockpitLauncherUI::_sensor_audit_component() {
  if (!sensor_audit_) {
    sensor_audit_window_ = std::make_shared<CockpitSensorAuditWindow>(*this);
    sensor_audit_ = std::make_shared<SensorAudit>(*sensor_audit_window_);
  }
  return *sensor_audit_;
}

void CockpitLauncherUI::_ensure_sensor_audit_for_flight(const core::LauncherSettings& settings) {
  _sensor_audit_component().ensure_for_flight(settings);
}

void CockpitLauncherUI::_update_sensor_audit_flight_metadata() {
  _sensor_audit_component().update_flight_metadata();
}

void CockpitLauncherUI::_finish_sensor_audit_sessions(std::string_view reason) {
  _sensor_audit_component().finish_sessions(reason);
}

void CockpitLauncherUI::_disable_sensor_audit(std::string_view reason) { _sensor_audit_component().disable(reason); }

bool CockpitLauncherUI::mark_sensor_audit(std::string_view label) { return _sensor_audit_component().mark(label); }

void CockpitLauncherUI::_apply_sensor_audit_setting(const core::LauncherSettings& given) {
  // A recorder is diagnostics: whatever it does, the settings change goes on.
  _flight_session_core().run_observational_step("Sensor audit wiring", [&] {
    if (!given.sensor_audit_enabled) {
      _disable_sensor_audit("user_disabled");
    } else if (flight_session_ && flight_session_->flight_or_session_active()) {
      _ensure_sensor_audit_for_flight(given);
    }
  });
}

std::shared_ptr<core::MSFSSensorAuditObserver> CockpitLauncherUI::_take_active_msfs_sensor_audit() {
  const std::shared_ptr<NavFmaEvidence> recorder = _sensor_audit_component().take_active(MSFS_SOURCE_KEY);
  return recorder ? recorder->msfs_feed() : nullptr;
}

std::shared_ptr<core::XPlaneSensorAuditObserver> CockpitLauncherUI::_take_active_xplane_sensor_audit() {
  const std::shared_ptr<NavFmaEvidence> recorder = _sensor_audit_component().take_active(XPLANE_SOURCE_KEY);
  return recorder ? recorder->xplane_feed() : nullptr;
}

}  // namespace flyvane_v2::launcher
