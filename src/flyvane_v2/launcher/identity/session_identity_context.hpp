// The flight session context the flight_started event is built from: ids, time, simulator,
// aircraft, profile, route, callsign and a 13-key metadata mapping, taken from the running
// session's canonical metadata when there is one and from the window's current state
// otherwise. The window is reached through the context it gives; each source is asked only
// on the road that needs it, and nothing is caught: a failing source fails the build.
#pragma once

#include <functional>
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

struct SessionContextSources {
  std::function<core::LauncherSettings()> collect_settings{};
  // The running session's metadata when it has this id; null otherwise.
  std::function<const core::CanonicalSessionMetadata*(std::string_view session_id)>
      active_canonical_session_metadata{};

  // ---- without session metadata
  std::function<bool()> has_detection_tracker{};
  std::function<std::string(const core::LauncherSettings& settings)> effective_active_profile_name{};
  // The active listener's latest payload, or null.
  std::function<std::shared_ptr<const Json>()> active_listener_latest_payload{};
  std::function<Json(const core::LauncherSettings& settings, const Json* payload, std::string_view runtime_profile)>
      aircraft_identity_metadata{};
  std::function<Json(const core::LauncherSettings& settings, const core::TelemetrySample* sample)>
      resolve_simbrief_payload_for_context{};

  // ---- both
  std::function<Json(const core::LauncherSettings& settings, const Json& identity, std::string_view runtime_profile)>
      sensor_capability_summary_metadata{};
  std::function<std::string()> runtime_mode{};
  std::function<std::string()> client_version{};
  std::function<std::string()> detected_phase{};
  std::function<std::optional<double>()> live_score_total{};
  std::function<std::optional<Json>()> live_score_last_event{};
  // Null when the window keeps no live score history.
  std::function<const std::vector<Json>*()> live_score_history{};
  std::function<double()> now_unix_seconds{};
};

// The 17 keys of the context's "aircraft_detection" mapping, in order.
inline constexpr std::string_view SESSION_CONTEXT_DETECTION_KEYS[] = {
    "configured_profile",  "detected_profile",  "effective_profile",      "confidence",
    "reason",              "identity_fingerprint", "session_locked",      "identity_profile",
    "runtime_hint_profile", "reconciled_profile", "identity_generation",  "aircraft_loaded_event_seq",
    "identity_fresh",      "identity_refresh_state", "status",            "conflict",
    "start_allowed"};
inline constexpr std::size_t SESSION_CONTEXT_SCORE_EVENTS_MAX = 10;

[[nodiscard]] core::FlightSessionContext build_session_context(const SessionContextSources& window,
                                                               const std::string& session_id,
                                                               const std::string& flight_id,
                                                               const core::TelemetrySample* sample);

}  // namespace flyvane_v2::launcher
