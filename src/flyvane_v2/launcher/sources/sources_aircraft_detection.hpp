// The aircraft detection as the sources room reaches it; the detection, a room above the
// sources, implements it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/feeds/xplane_coverage_feed.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"

namespace flyvane_v2::core {
struct LauncherSettings;
class XPlaneProfileApplicationTracker;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// What the sources ask of the aircraft detection: the profile a listener runs with, the
// session's profile lock before a listener is rebuilt, what the polls' payloads tell it, and
// what the X-Plane coverage records of it.
class SourcesAircraftDetection {
 public:
  virtual ~SourcesAircraftDetection() = default;
  [[nodiscard]] virtual std::string effective_active_profile_name(const core::LauncherSettings& settings) = 0;
  [[nodiscard]] virtual bool preflight_rebind_allowed() = 0;
  virtual void unlock(std::string_view reason) = 0;
  virtual void update_detected_profile_hint(const core::ListenerPayload& payload) = 0;
  virtual void maybe_sync_xplane_auto_profile(const Json* payload) = 0;
  [[nodiscard]] virtual const std::optional<std::string>& detected_profile_hint() const = 0;
  // The profile decision of its tracker.
  [[nodiscard]] virtual std::optional<core::AircraftProfileDecision> profile_decision() = 0;
  // The X-Plane profile application it advances as the listener reports; none when not tracked.
  [[nodiscard]] virtual core::XPlaneProfileApplicationTracker* xplane_profile_application() = 0;
};

}  // namespace flyvane_v2::launcher
