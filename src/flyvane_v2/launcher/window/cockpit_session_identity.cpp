// Session identity, window side: the component that owns the running session's canonical
// metadata, over the window's form, log, status variable and detection.
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/identity/session_identity_context.hpp"
#include "flyvane_v2/launcher/identity/session_identity_versions.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"

namespace flyvane_v2::launcher {

// Gathers what identifies a session: version hints for the connector and the profile, the review
// versions payload made from them, and the component that keeps the canonical metadata. That
// component is built on first use and reads the form, detection, sources and flight core through
// callbacks, so its answers follow the window's current state. Its review payload comes back
// through the window's own method, which works out both hints again on each call. A flight id
// returned by the backend goes straight to the flight core.
std::optional<std::string> CockpitLauncherUI::_connector_version_hint() const {
  const MsfsConnectorManager::Record& connector = _sources()._msfs_connector_manager().record();
  // Without a connector path the first argument is nullopt, while the architecture is passed on
  // either way.
  return connector_version_hint(connector.path ? std::optional<std::string>(connector.path->string()) : std::nullopt,
                                connector.architecture);
}

std::optional<std::string> CockpitLauncherUI::_profile_version_hint(std::string_view profile_name) const {
  // The loader is only lent for the call, and the pointer is null when the window has none.
  return profile_version_hint(profile_name, profile_loader_.get());
}

Json CockpitLauncherUI::_review_versions_payload(std::string_view profile_name) const {
  // App version and schema version come from the window's context; only the two hints depend on
  // the connector record and the profile name at the time of the call.
  return review_versions_payload(context_.app_version, _connector_version_hint(), _profile_version_hint(profile_name),
                                 context_.payload_schema_version);
}

// Returns the one identity component of the window, making it on the first call. The reference
// stays good as long as session_identity_ keeps that object.
WindowSessionIdentity& CockpitLauncherUI::_session_identity_state() {
  if (!session_identity_) {
    // The callbacks capture the window itself, so they must not run after it is destroyed. Missing
    // landing evidence is answered with a default-constructed Json, so the receiver gets a value
    // in either case.
    session_identity_ = std::make_shared<WindowSessionIdentity>(
        WindowSessionIdentityContext{
            .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
            .aircraft_detection_summary =
                [this](const core::LauncherSettings& settings, const core::ListenerPayload& payload) {
                  return _aircraft_detection().summary(&settings, payload);
                },
            .detection_tracker_summary = [this]() -> std::optional<Json> {
              return _aircraft_detection().tracker().summary();
            },
            .current_source_key =
                [this](const core::LauncherSettings& settings) { return _sources()._current_source_key(&settings); },
            .append_log = [this](std::string_view line) { append_log(line); },
            .set_identity_status_text = [this](std::string_view text) { vars_.session_identity_status_var.set(text); },
            .beacon_rule_diagnostics = [this]() -> const std::vector<Json>& {
              // The spelled-out reference return type matters: without it the lambda would return
              // a copy of the vector, and a reference taken to that temporary would dangle.
              return _flight_session_core().live_score().beacon_rule_diagnostics();
            },
            .last_terminal_landing_evidence =
                [this] { return _flight_session_core().last_terminal_landing_evidence().value_or(Json()); },
            // The SimBrief resolution answers as its placeholder until it exists.
            .session_context =
                {
                    .collect_settings = [this] { return _settings()._collect_settings_from_vars(); },
                    .active_canonical_session_metadata =
                        [this](std::string_view id) -> const core::CanonicalSessionMetadata* {
                      // Goes back through the accessor that is building this object. That works
                      // once session_identity_ is assigned; a call from inside the constructor
                      // would find it still empty and start building again, so the constructor
                      // must not use this callback.
                      return _session_identity_state()._active_canonical_session_metadata(id);
                    },
                    // The window makes its detection tracker with its first use.
                    .has_detection_tracker = [] { return true; },
                    .effective_active_profile_name =
                        [this](const core::LauncherSettings& settings) {
                          return _effective_active_profile_name(settings);
                        },
                    .active_listener_latest_payload = [this] { return _sources()._active_listener_latest_payload(); },
                    .aircraft_identity_metadata =
                        [this](const core::LauncherSettings& settings, const Json* payload,
                               std::string_view runtime_profile) {
                          return _aircraft_detection().metadata().aircraft_identity_metadata(&settings, payload,
                                                                                             runtime_profile);
                        },
                    .resolve_simbrief_payload_for_context =
                        [this](const core::LauncherSettings&, const core::TelemetrySample*) {
                          // The settings and the sample are accepted to fit the callback's
                          // signature but play no part in the answer.
                          return simbrief_plans_.resolve_payload_for_context();
                        },
                    .sensor_capability_summary_metadata =
                        [this](const core::LauncherSettings& settings, const Json& identity,
                               std::string_view runtime_profile) {
                          return _aircraft_detection().metadata().sensor_capability_summary_metadata(
                              &settings, &identity, runtime_profile, nullptr);
                        },
                    .runtime_mode = [this] { return context_.runtime_mode; },
                    .client_version = [this] { return context_.client_version; },
                    .detected_phase =
                        [this] { return session_runtime() ? session_runtime()->phase().detected_phase : ""; },
                    .live_score_total =
                        [this] {
                          // With no session runtime the total is absent, which keeps "no score
                          // yet" apart from a score of 0.
                          return session_runtime() ? session_runtime()->live_score().live_score_total : std::nullopt;
                        },
                    .live_score_last_event =
                        [this] {
                          return session_runtime() ? session_runtime()->live_score_last_event() : std::nullopt;
                        },
                    .live_score_history = [this]() -> const std::vector<Json>* {
                      // Hands out the address of the core's own history, not a copy, so a reader
                      // sees later changes and must not keep the pointer beyond the core's life.
                      return &_flight_session_core().live_score().live_score_history();
                    },
                    .now_unix_seconds =
                        [this] {
                          const iso_time::WallClock& clock = collaborators_.wall_clock;
                          // The injected clock wins when one is set; an empty one falls back to
                          // the system's UTC time. The same injected clock is also given to the
                          // component as its second argument.
                          return iso_time::unix_seconds(clock ? clock() : iso_time::now_utc());
                        },
                },
            .review_versions_payload =
                [this](std::string_view profile_name) { return _review_versions_payload(profile_name); },
        },
        collaborators_.wall_clock);
  }
  return *session_identity_;
}

// Forwards the dispatch result to the flight core and returns the core's answer unchanged; the
// window stores nothing of it here.
std::optional<std::string> CockpitLauncherUI::_adopt_backend_public_flight_id(
    const integrations::BackendDispatchResult& result) {
  return _flight_session_core()._adopt_backend_public_flight_id(result);
}

}  // namespace flyvane_v2::launcher
