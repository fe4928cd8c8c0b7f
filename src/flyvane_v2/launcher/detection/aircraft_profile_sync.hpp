// The window's detected-profile hint, with the mismatch warning of a hand-chosen MSFS
// profile when the window observes without a detection tracker, and the X-Plane auto
// profile sync: the listener is rebuilt for the effective profile, bounded by the X-Plane
// profile application's reload limit and never while the session profile is locked. A part
// of the window's aircraft detection component (aircraft_detection.hpp), which is its window.
//
// Thread affinity: the window's interface thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/flight/listener_status_view.hpp"

namespace flyvane_v2::core {
class XPlaneProfileApplicationTracker;
}

namespace flyvane_v2::launcher {

inline constexpr std::string_view XPLANE_PROFILE_RELOAD_LIMIT_REACHED = "xplane_profile_reload_limit_reached";

// What the hint and the sync reach of the window. Errors pass to the caller (the poller).
class ProfileSyncWindow {
 public:
  virtual ~ProfileSyncWindow() = default;
  [[nodiscard]] virtual core::LauncherSettings collected_settings() = 0;
  [[nodiscard]] virtual bool has_detection_tracker() = 0;
  // One detection observation of the payload (null: no payload); the summary's
  // "detected_profile" (null when none).
  virtual Json observe_detected_profile(const core::LauncherSettings& settings,
                                        const core::ListenerPayload& payload) = 0;
  [[nodiscard]] virtual std::optional<std::string> detect_profile_hint_from_payload(const Json* payload,
                                                                                    std::string_view sim_mode) = 0;
  [[nodiscard]] virtual std::string effective_active_profile_name(const core::LauncherSettings& settings) = 0;
  [[nodiscard]] virtual bool advanced_profile_override_enabled() = 0;
  [[nodiscard]] virtual std::optional<std::string> current_source_key(const core::LauncherSettings& settings) = 0;
  // Absent without an X-Plane listener.
  [[nodiscard]] virtual std::optional<core::ListenerStatusView> xplane_listener_status() = 0;
  [[nodiscard]] virtual core::XPlaneProfileApplicationTracker* xplane_profile_application() = 0;
  [[nodiscard]] virtual bool flight_running() = 0;
  [[nodiscard]] virtual bool session_active() = 0;
  [[nodiscard]] virtual bool preflight_rebind_allowed() = 0;
  // The listener start with `automatic` true: silent when it already runs that profile.
  virtual void start_xplane_listener_automatic() = 0;
  virtual void append_log(std::string_view line) = 0;
  virtual void set_detected_profile_hint(std::optional<std::string> hint) = 0;
};

class DetectedProfileSync {
 public:
  explicit DetectedProfileSync(ProfileSyncWindow& window) : window_(window) {}

  // The raw payload of the current sample or probe; none when there is none.
  void update_detected_profile_hint(const core::ListenerPayload& payload);
  // The raw payload of the X-Plane listener's latest probe; null when there is none.
  void maybe_sync_xplane_auto_profile(const Json* payload);

  // (selected profile, detected hint) of the mismatch warning last logged.
  [[nodiscard]] const std::optional<std::pair<std::string, std::string>>& mismatch_signature() const noexcept {
    return mismatch_signature_;
  }

 private:
  ProfileSyncWindow& window_;
  std::optional<std::pair<std::string, std::string>> mismatch_signature_;
};

}  // namespace flyvane_v2::launcher
