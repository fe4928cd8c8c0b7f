// What the flight core reaches of the components beside it: the session identity, the
// aircraft profile's session lock, the backend send blocks, the telemetry sources, the
// settings and the SimBrief plans. Each component implements its interface itself, so the core calls it without a
// window in between. Tk thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::core {

// The running session's canonical metadata and its identity.
class ActiveSessionIdentity {
 public:
  virtual ~ActiveSessionIdentity() = default;
  // A new running session; a previous one is replaced without being archived.
  virtual core::CanonicalSessionMetadata& _begin_canonical_session_metadata(const std::string& session_id,
                                                                            const std::string& flight_id,
                                                                            const core::LauncherSettings& settings,
                                                                            const Json& simbrief_snapshot) = 0;
  // True when the identity was replaced; false without a running session.
  virtual bool _reconcile_active_session_identity(const core::LauncherSettings* settings,
                                                  const ListenerPayload& payload, bool observe_detection) = 0;
  virtual bool _commit_active_session_identity(std::string_view reason) = 0;
  // The summary itself (a copy is stored and logged); an empty mapping without a session.
  virtual Json _record_outbound_metadata_summary(std::string_view stage) = 0;
  virtual void _refresh_session_identity_status() = 0;
  // Drops the running session without archiving it.
  virtual void clear_active_session_metadata() = 0;
};

class AircraftProfileSessionLock {
 public:
  virtual ~AircraftProfileSessionLock() = default;
  // False when the tracker refused the lock (MSFS identity reconciliation not ready).
  virtual bool lock_for_session(std::string_view session_id) = 0;
  // The lock is committed: a manual profile override commits it when it is taken.
  [[nodiscard]] virtual bool profile_lock_committed() const = 0;
};

// The send blocks a session's start and end move.
class SessionSendBlocks {
 public:
  virtual ~SessionSendBlocks() = default;
  virtual void _mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                     const std::optional<std::string>& detail = std::nullopt,
                                     bool pause_active_session = false) = 0;
  virtual void _clear_backend_session_invalid_state() = 0;
};

// The telemetry sources: the AUTO selection and its session lock, the operational sample
// and the active listener's latest payload.
class FlightSources {
 public:
  virtual ~FlightSources() = default;
  virtual void _bootstrap_auto_source_selection_for_session() = 0;
  [[nodiscard]] virtual std::shared_ptr<const core::TelemetrySample> _current_operational_sample() = 0;
  virtual void _reset_auto_source_session_lock(std::string_view reason) = 0;
  [[nodiscard]] virtual std::shared_ptr<const Json> _active_listener_latest_payload() = 0;
};

// The settings: those in force and those the form shows now.
class FlightSettings {
 public:
  virtual ~FlightSettings() = default;
  [[nodiscard]] virtual const core::LauncherSettings& current_settings() const = 0;
  // The settings the form shows now, as typed.
  [[nodiscard]] virtual core::LauncherSettings _collect_settings_from_vars() = 0;
  // The departure and arrival fields of the form, as typed.
  [[nodiscard]] virtual std::pair<std::string, std::string> _route_fields_as_typed() = 0;
};

// The SimBrief plans of a flight: what a start builds its snapshot from, and the snapshots of
// the start under way and of the accepted session.
class FlightPlans {
 public:
  virtual ~FlightPlans() = default;
  // The attached plan when it is a mapping, else the last fetched one; null without either.
  [[nodiscard]] virtual Json start_source() const = 0;
  [[nodiscard]] virtual const std::optional<Json>& active_session() const = 0;
  virtual void set_starting_session(std::optional<Json> snapshot) = 0;
  virtual void set_active_session(std::optional<Json> snapshot) = 0;
};

// The server URL of the settings in force and of the form as typed; empty without settings.
[[nodiscard]] inline std::string settings_server_url(const FlightSettings* settings) {
  return settings ? settings->current_settings().server_url : std::string();
}
[[nodiscard]] inline std::string form_server_url(FlightSettings* settings) {
  return settings ? settings->_collect_settings_from_vars().server_url : std::string();
}

}  // namespace flyvane_v2::core
