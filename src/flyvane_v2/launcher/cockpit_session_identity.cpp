// Session identity, window side: the component that owns the running session's canonical
// metadata, over the window's form, log, status variable and detection.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/session_identity_window.hpp"

namespace flyvane_v2::launcher {

namespace {

class CockpitSessionIdentityWindow final : public SessionIdentityWindow {
 public:
  explicit CockpitSessionIdentityWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  core::LauncherSettings collect_settings() override { return ui_._collect_settings_from_vars(); }
  // The aircraft detection is not built yet: its placeholder observes nothing and answers
  // an empty summary (the identity then keeps the configured profile, "default"), and the
  // window holds no tracker.
  Json aircraft_detection_summary(const core::LauncherSettings&, const Json*) override { return Json::object(); }
  std::optional<Json> detection_tracker_summary() override { return std::nullopt; }
  std::optional<std::string> current_source_key(const core::LauncherSettings& settings) override {
    return ui_._current_source_key(&settings);
  }
  void append_log(std::string_view line) override { ui_.append_log(line); }
  void set_identity_status_text(std::string_view text) override { ui_.session_identity_status_var.set(text); }
  const std::vector<Json>& beacon_rule_diagnostics() override { return ui_._beacon_rule_diagnostics; }
  Json last_terminal_landing_evidence() override { return ui_._last_terminal_landing_evidence.value_or(Json()); }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

WindowSessionIdentity& CockpitLauncherUI::_session_identity_state() {
  if (!_session_identity) {
    _session_identity_window = std::make_shared<CockpitSessionIdentityWindow>(*this);
    _session_identity = std::make_shared<WindowSessionIdentity>(*_session_identity_window, collaborators_.wall_clock);
  }
  return *_session_identity;
}

Json CockpitLauncherUI::_backend_response_mapping(const integrations::BackendDispatchResult& result) {
  return backend_response_mapping(result);
}

std::optional<std::string> CockpitLauncherUI::_extract_backend_public_flight_id(
    const integrations::BackendDispatchResult& result) {
  return extract_backend_public_flight_id(result);
}

std::optional<std::string> CockpitLauncherUI::_adopt_backend_public_flight_id(
    const integrations::BackendDispatchResult& result) {
  std::optional<std::string> flight_id = extract_backend_public_flight_id(result);
  if (!flight_id || !session_runtime) return std::nullopt;
  adopt_public_flight_id(*flight_id, *session_runtime,
                         {_xplane_sensor_audit_runtime.get(), _msfs_sensor_audit_runtime.get()});
  return flight_id;
}

std::optional<std::string> CockpitLauncherUI::_current_public_flight_id() const {
  return session_runtime ? current_public_flight_id(*session_runtime) : std::nullopt;
}

}  // namespace flyvane_v2::launcher
