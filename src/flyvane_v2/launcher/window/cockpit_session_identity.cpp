// Session identity, window side: the component that owns the running session's canonical
// metadata, over the window's form, log, status variable and detection.
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/window/sensor_audit.hpp"
#include "flyvane_v2/launcher/identity/session_identity_context.hpp"
#include "flyvane_v2/launcher/identity/session_identity_versions.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"

namespace flyvane_v2::launcher {

namespace {

class CockpitSessionIdentityWindow final : public SessionIdentityWindow {
 public:
  explicit CockpitSessionIdentityWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  core::LauncherSettings collect_settings() override { return ui_._settings()._collect_settings_from_vars(); }
  Json aircraft_detection_summary(const core::LauncherSettings& settings, const ListenerPayload& payload) override {
    return ui_._aircraft_detection().summary(&settings, payload);
  }
  std::optional<Json> detection_tracker_summary() override { return ui_._aircraft_detection().tracker().summary(); }
  std::optional<std::string> current_source_key(const core::LauncherSettings& settings) override {
    return ui_._sources()._current_source_key(&settings);
  }
  void append_log(std::string_view line) override { ui_.append_log(line); }
  void set_identity_status_text(std::string_view text) override { ui_._set_session_identity_status_text(text); }
  const std::vector<Json>& beacon_rule_diagnostics() override { return ui_._flight_session_core().live_score().beacon_rule_diagnostics(); }
  Json last_terminal_landing_evidence() override {
    return ui_._flight_session_core().last_terminal_landing_evidence().value_or(Json());
  }

 private:
  CockpitLauncherUI& ui_;
};

// The sources of the flight session context. The SimBrief resolution answers as its
// placeholder until it exists.
class CockpitSessionContextWindow final : public SessionContextWindow {
 public:
  CockpitSessionContextWindow(CockpitLauncherUI& ui, const iso_time::WallClock& clock) : ui_(ui), clock_(clock) {}

  core::LauncherSettings collect_settings() override { return ui_._settings()._collect_settings_from_vars(); }
  const core::CanonicalSessionMetadata* active_canonical_session_metadata(std::string_view session_id) override {
    return ui_._session_identity_state()._active_canonical_session_metadata(session_id);
  }
  // The window makes its detection tracker with its first use.
  bool has_detection_tracker() override { return true; }
  std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    return ui_._effective_active_profile_name(settings);
  }
  std::shared_ptr<const Json> active_listener_latest_payload() override {
    return ui_._sources()._active_listener_latest_payload();
  }
  Json aircraft_identity_metadata(const core::LauncherSettings& settings, const Json* payload,
                                  std::string_view runtime_profile) override {
    return ui_._aircraft_detection().metadata().aircraft_identity_metadata(&settings, payload, runtime_profile);
  }
  Json resolve_simbrief_payload_for_context(const core::LauncherSettings&, const core::TelemetrySample*) override {
    return ui_._resolve_simbrief_payload_for_context();
  }
  Json sensor_capability_summary_metadata(const core::LauncherSettings& settings, const Json& identity,
                                          std::string_view runtime_profile) override {
    return ui_._aircraft_detection().metadata().sensor_capability_summary_metadata(&settings, &identity,
                                                                                   runtime_profile, nullptr);
  }
  std::string runtime_mode() override { return ui_.app_context().runtime_mode; }
  std::string client_version() override { return ui_.app_context().client_version; }
  std::string detected_phase() override {
    return ui_.session_runtime() ? ui_.session_runtime()->phase().detected_phase : "";
  }
  std::optional<double> live_score_total() override {
    return ui_.session_runtime() ? ui_.session_runtime()->live_score().live_score_total : std::nullopt;
  }
  std::optional<Json> live_score_last_event() override {
    return ui_.session_runtime() ? ui_.session_runtime()->live_score_last_event() : std::nullopt;
  }
  const std::vector<Json>* live_score_history() override { return &ui_._flight_session_core().live_score().live_score_history(); }
  double now_unix_seconds() override { return iso_time::unix_seconds(clock_ ? clock_() : iso_time::now_utc()); }

 private:
  CockpitLauncherUI& ui_;
  const iso_time::WallClock& clock_;
};

}  // namespace

core::FlightSessionContext CockpitLauncherUI::_build_session_context(const std::string& session_id,
                                                                     const std::string& flight_id,
                                                                     const core::TelemetrySample* sample) {
  CockpitSessionContextWindow window(*this, collaborators_.wall_clock);
  return build_session_context(window, session_id, flight_id, sample);
}

std::optional<std::string> CockpitLauncherUI::_connector_version_hint() const {
  const MsfsConnectorManager::Record& connector = _sources()._msfs_connector_manager().record();
  return connector_version_hint(connector.path ? std::optional<std::string>(connector.path->string()) : std::nullopt,
                                connector.architecture);
}

std::optional<std::string> CockpitLauncherUI::_profile_version_hint(std::string_view profile_name) const {
  return profile_version_hint(profile_name, profile_loader_.get());
}

Json CockpitLauncherUI::_review_versions_payload(std::string_view profile_name) const {
  return review_versions_payload(context_.app_version, _connector_version_hint(), _profile_version_hint(profile_name),
                                 context_.payload_schema_version);
}

std::optional<CanonicalSessionView> CockpitLauncherUI::_canonical_session_view(
    std::optional<std::string_view> session_id) {
  const core::CanonicalSessionMetadata* metadata = _session_identity_state()._active_canonical_session_metadata(session_id);
  if (metadata == nullptr) return std::nullopt;
  return CanonicalSessionView{metadata->aircraft_identity(), metadata->outbound_summary("telemetry"),
                              metadata->session_id, metadata->arrival_icao, metadata->simbrief_snapshot};
}

WindowSessionIdentity& CockpitLauncherUI::_session_identity_state() {
  if (!session_identity_) {
    session_identity_window_ = std::make_shared<CockpitSessionIdentityWindow>(*this);
    session_identity_ = std::make_shared<WindowSessionIdentity>(*session_identity_window_, collaborators_.wall_clock);
  }
  return *session_identity_;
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
  if (!flight_id || !session_runtime()) return std::nullopt;
  adopt_public_flight_id(*flight_id, *session_runtime(),
                         {_sensor_audit_component().recorder(XPLANE_SOURCE_KEY).get(),
                          _sensor_audit_component().recorder(MSFS_SOURCE_KEY).get()});
  return flight_id;
}

std::optional<std::string> CockpitLauncherUI::_current_public_flight_id() const {
  return session_runtime() ? current_public_flight_id(*session_runtime()) : std::nullopt;
}

}  // namespace flyvane_v2::launcher
