// The window's side of the detected-profile hint, the X-Plane auto profile sync and the
// identity, capability and runtime detection metadata: the components reach the window's
// settings, detection, listeners and log through these adapters.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/aircraft_detection_labels.hpp"
#include "flyvane_v2/launcher/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

namespace {

// The window makes its detection tracker with its first use, so it always observes through it.
constexpr bool kWindowHasDetectionTracker = true;

// Answers the profile sync from the window's state at the moment of each call and keeps no copy.
// The window owns this adapter through _profile_sync_window, so the plain reference to it stays
// valid.
class CockpitProfileSyncWindow final : public ProfileSyncWindow {
 public:
  explicit CockpitProfileSyncWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  core::LauncherSettings collected_settings() override { return ui_._collect_settings_from_vars(); }
  bool has_detection_tracker() override { return kWindowHasDetectionTracker; }
  Json observe_detected_profile(const core::LauncherSettings& settings, const ListenerPayload& payload) override {
    return ui_._observe_aircraft_detected_profile(settings, payload);
  }
  std::optional<std::string> detect_profile_hint_from_payload(const Json* payload, std::string_view sim_mode) override {
    // The qualifier is needed: inside the class the bare name finds this method and hides the free
    // function. That function takes a reference, so a null payload is passed as a JSON null.
    return launcher::detect_profile_hint_from_payload(payload != nullptr ? *payload : json_null(), sim_mode);
  }
  std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    return ui_._effective_active_profile_name(settings);
  }
  bool advanced_profile_override_enabled() override { return ui_._advanced_profile_override_enabled(); }
  std::optional<std::string> current_source_key(const core::LauncherSettings& settings) override {
    // Passes the caller's own settings, so the key is worked out from the same values the sync is
    // looking at.
    return ui_._current_source_key(&settings);
  }
  std::optional<ListenerStatusView> xplane_listener_status() override {
    // The local shared pointer keeps the snapshot alive while its status is taken. Without a
    // snapshot the answer is nullopt rather than a default status.
    const std::shared_ptr<const ListenerSnapshot> seen = ui_._listener_snapshot(XPLANE_SOURCE_KEY);
    if (!seen) return std::nullopt;
    return seen->status;
  }
  core::XPlaneProfileApplicationTracker* xplane_profile_application() override {
    // Borrowed: the window keeps ownership, and the pointer is null while it holds no tracker.
    return ui_._xplane_profile_application.get();
  }
  bool flight_running() override { return ui_.flight_running; }
  // The runtime may be absent, so it is tested before it is read; no runtime counts as no active
  // session.
  bool session_active() override { return ui_.session_runtime && ui_.session_runtime->session_active; }
  bool preflight_rebind_allowed() override { return ui_._aircraft_profile_preflight_rebind_allowed(); }
  // The argument is fixed to true, so the sync cannot ask for any other kind of start through this
  // adapter.
  void start_xplane_listener_automatic() override { ui_._start_xplane_listener(true); }
  void append_log(std::string_view line) override { ui_.append_log(line); }
  // Replaces the window's hint outright; nullopt clears it.
  void set_detected_profile_hint(std::optional<std::string> hint) override { ui_._detected_profile_hint = std::move(hint); }

 private:
  CockpitLauncherUI& ui_;
};

// Gives the metadata builder its view of the window. Unlike the profile sync adapter it is made on
// the stack for each request, so it must not be kept past that call.
class CockpitDetectionMetadataWindow final : public DetectionMetadataWindow {
 public:
  explicit CockpitDetectionMetadataWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  core::LauncherSettings collected_settings() override { return ui_._collect_settings_from_vars(); }
  bool has_detection_tracker() override { return kWindowHasDetectionTracker; }
  std::shared_ptr<const Json> aircraft_detection_summary(const core::LauncherSettings& settings,
                                                         const ListenerPayload& payload) override {
    // Hands the summary on as a shared pointer to const, so the JSON is not copied and must not be
    // changed by the receiver.
    return ui_._shared_aircraft_detection_summary(&settings, payload);
  }
  std::string effective_active_profile_name(const core::LauncherSettings& settings) override {
    return ui_._effective_active_profile_name(settings);
  }
  std::optional<std::string> current_source_key(const core::LauncherSettings& settings) override {
    return ui_._current_source_key(&settings);
  }
  // Borrowed from the window and null if it has no loader.
  const core::ProfileLoader* profile_loader() override { return ui_.profile_loader.get(); }
  Json sensor_debug_aircraft_detection_details(const ListenerPayload& payload, std::string_view runtime_profile,
                                               std::optional<std::string_view> sim_mode) override {
    // Works from the arguments alone and does not touch the window.
    return published_sensor_debug_details(payload, runtime_profile, sim_mode);
  }
  // Returns a default-constructed builder, so the window supplies none of its own.
  CapabilityMatrixBuilder capability_matrix_builder() override { return {}; }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

// Builds the sync on first use and hands out the same object afterwards, so whatever it remembers
// lasts from one payload to the next. Nothing here locks, so first calls must not overlap on two
// threads.
DetectedProfileSync& CockpitLauncherUI::_detected_profile_sync() {
  if (!_profile_sync) {
    // The adapter comes first because the sync is constructed with a reference to it; it has to
    // live as long as the sync does.
    _profile_sync_window = std::make_unique<CockpitProfileSyncWindow>(*this);
    _profile_sync = std::make_unique<DetectedProfileSync>(*_profile_sync_window);
  }
  return *_profile_sync;
}

void CockpitLauncherUI::_update_detected_profile_hint(const ListenerPayload& payload) {
  _detected_profile_sync().update_detected_profile_hint(payload);
}

// The payload may be null; it is passed on unchecked and left to the sync to handle.
void CockpitLauncherUI::_maybe_sync_xplane_auto_profile(const Json* payload) {
  _detected_profile_sync().maybe_sync_xplane_auto_profile(payload);
}

Json CockpitLauncherUI::_aircraft_identity_metadata(const core::LauncherSettings* given, const ListenerPayload& payload,
                                                    std::optional<std::string_view> runtime_profile) {
  // The adapter is a named local so that it outlives the temporary DetectionMetadata that refers
  // to it. Both are gone when the method returns, so no state passes from one call to the next
  // through them.
  CockpitDetectionMetadataWindow window(*this);
  return DetectionMetadata(window).aircraft_identity_metadata(given, payload, runtime_profile);
}

Json CockpitLauncherUI::_sensor_capability_matrix_metadata(const CapabilityMetadataRequest& request) {
  CockpitDetectionMetadataWindow window(*this);
  return DetectionMetadata(window).sensor_capability_matrix_metadata(request);
}

// All three pointers go through as given, with no null check or default filled in here.
Json CockpitLauncherUI::_sensor_capability_summary_metadata(const core::LauncherSettings* given,
                                                            const Json* aircraft_identity,
                                                            std::optional<std::string_view> runtime_profile,
                                                            const Json* runtime_switch_health) {
  CockpitDetectionMetadataWindow window(*this);
  return DetectionMetadata(window).sensor_capability_summary_metadata(given, aircraft_identity, runtime_profile,
                                                                      runtime_switch_health);
}

// The optional comes back unchanged, so callers must be ready for nullopt.
std::optional<Json> CockpitLauncherUI::_profile_data_for_capability_matrix(std::optional<std::string_view> profile_name) {
  CockpitDetectionMetadataWindow window(*this);
  return DetectionMetadata(window).profile_data_for_capability_matrix(profile_name);
}

// `spare` belongs to the caller and is the one argument that can be written to. As the adapter and
// the builder are made anew each time, it is also the only one of these objects that can carry
// something over to a later call.
Json CockpitLauncherUI::_runtime_detection_metadata(const ListenerPayload& payload,
                                                    std::optional<std::string_view> runtime_profile,
                                                    std::optional<std::string_view> sim_mode,
                                                    DetectionMetadataSpare* spare) {
  CockpitDetectionMetadataWindow window(*this);
  return DetectionMetadata(window).runtime_detection_metadata(payload, runtime_profile, sim_mode, spare);
}

}  // namespace flyvane_v2::launcher
