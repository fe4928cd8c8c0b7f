// The flight session context the flight_started event is built from: ids, time, simulator,
// aircraft, profile, route, callsign and a 13-key metadata mapping, taken from the running
// session's canonical metadata when there is one and from the window's current state
// otherwise. The window is reached through SessionContextWindow; each source is asked only
// on the road that needs it, and nothing is caught: a failing source fails the build.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2::core {
class CanonicalSessionMetadata;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

class SessionContextWindow {
 public:
  virtual ~SessionContextWindow() = default;
  virtual core::LauncherSettings collect_settings() = 0;
  // The running session's metadata when it has this id; null otherwise.
  virtual const core::CanonicalSessionMetadata* active_canonical_session_metadata(std::string_view session_id) = 0;

  // ---- without session metadata
  virtual bool has_detection_tracker() = 0;
  virtual std::string effective_active_profile_name(const core::LauncherSettings& settings) = 0;
  // The active listener's latest payload, or null.
  virtual std::shared_ptr<const Json> active_listener_latest_payload() = 0;
  virtual Json aircraft_identity_metadata(const core::LauncherSettings& settings, const Json* payload,
                                          std::string_view runtime_profile) = 0;
  virtual Json resolve_simbrief_payload_for_context(const core::LauncherSettings& settings,
                                                    const core::TelemetrySample* sample) = 0;

  // ---- both
  virtual Json sensor_capability_summary_metadata(const core::LauncherSettings& settings, const Json& identity,
                                                  std::string_view runtime_profile) = 0;
  virtual std::string runtime_mode() = 0;
  virtual std::string client_version() = 0;
  virtual std::string detected_phase() = 0;
  virtual std::optional<double> live_score_total() = 0;
  virtual std::optional<Json> live_score_last_event() = 0;
  // Null when the window keeps no live score history.
  virtual const std::vector<Json>* live_score_history() = 0;
  virtual double now_unix_seconds() = 0;
};

// The 17 keys of the context's "aircraft_detection" mapping, in order.
inline constexpr std::string_view SESSION_CONTEXT_DETECTION_KEYS[] = {
    "configured_profile",  "detected_profile",  "effective_profile",      "confidence",
    "reason",              "identity_fingerprint", "session_locked",      "identity_profile",
    "runtime_hint_profile", "reconciled_profile", "identity_generation",  "aircraft_loaded_event_seq",
    "identity_fresh",      "identity_refresh_state", "status",            "conflict",
    "start_allowed"};
inline constexpr std::size_t SESSION_CONTEXT_SCORE_EVENTS_MAX = 10;

[[nodiscard]] core::FlightSessionContext build_session_context(SessionContextWindow& window,
                                                               const std::string& session_id,
                                                               const std::string& flight_id,
                                                               const core::TelemetrySample* sample);

}  // namespace flyvane_v2::launcher
