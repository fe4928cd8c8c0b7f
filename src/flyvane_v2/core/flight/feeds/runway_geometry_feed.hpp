// The runway geometry diagnostics feed: which profile, arrival airport, connector identity
// and generations the runway geometry collector is told, per sample and once after a
// landing, and for MSFS the control sender that asks the connector for FacilityData.
// Observational only. The window's collector is RunwayGeometryDiagnosticsPort.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/listener_status_view.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"

namespace flyvane_v2::core {
class DiagnosticTransport;
struct LauncherSettings;
class SessionTelemetryRuntimeState;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// The MSFS request operation handed to the collector, called on its worker thread. It
// reaches the listener it was bound to only while that listener is the window's: once the
// window replaced or stopped it, every request answers "control_callback_unavailable".
class RunwayControlSender {
 public:
  using Request = std::function<RunwayControlAnswer(std::string_view request_uuid, std::string_view arrival_icao,
                                                    std::string_view capture_stage)>;
  static constexpr std::string_view UNAVAILABLE = "control_callback_unavailable";

  // Binds the current listener's request operation (empty: none offered).
  void bind(Request request);
  // The listener was replaced or stopped.
  void release();
  [[nodiscard]] bool bound() const;
  // Any thread.
  RunwayControlAnswer request(std::string_view request_uuid, std::string_view arrival_icao,
                              std::string_view capture_stage) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Request> request_;
};

struct RunwayGeometryObservation {
  bool session_active = false;
  std::optional<std::string> session_id;
  std::optional<std::string> flight_id;
  std::string client_version;
  std::string simulator;
  std::string phase;
  std::optional<std::string> arrival_icao;
  Json aircraft;
  std::string profile;
  std::string profile_confidence;
  Json connector_generation;
  std::string connector_instance_id;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  std::shared_ptr<const RunwayControlSender> msfs_request;  // null: absent
  const Json* raw_payload = nullptr;
};

struct RunwayGeometryPostLandingRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> flight_id;
  std::string client_version;
  std::string simulator;
  std::optional<std::string> arrival_icao;
  std::string aircraft;
  std::string profile;
  std::string profile_confidence;
  std::optional<std::int64_t> connector_generation;
  std::optional<std::string> connector_instance_id;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  bool final_landing = false;
  Json touchdown;  // {"lat", "lon"}
  Json final_attempt;
  std::shared_ptr<const RunwayControlSender> msfs_request;
};

// What the window reads of the collector for its flight evidence and diagnostics snapshot.
struct RunwayGeometryReadings {
  Json diagnostics;
  Json lifecycle_summary;
  Json lifecycle_transitions;
  Json trust_summary;
};

class RunwayGeometryCollector {
 public:
  virtual ~RunwayGeometryCollector() = default;
  virtual void set_enabled(bool enabled) = 0;
  virtual void observe(const RunwayGeometryObservation& observation) = 0;
  virtual void request_post_landing(const RunwayGeometryPostLandingRequest& request) = 0;
  // The rebuilt dispatch hook's transport after settings are applied or restored.
  virtual void set_transport(std::shared_ptr<core::DiagnosticTransport> transport) = 0;
  // The window reset its flight.
  virtual void end_session() = 0;
  [[nodiscard]] virtual RunwayGeometryReadings readings() const = 0;
};

// What the feed reads of the window for one call.
struct RunwayFeedContext {
  const core::LauncherSettings& settings;               // normalised saved settings
  const core::SessionTelemetryRuntimeState* runtime;   // null: none
  std::string_view client_version;
  const CanonicalSessionView* active_session_metadata;  // the window's record, of whichever session
  const Json* active_session_simbrief_payload;          // null: none
  std::shared_ptr<const RunwayControlSender> msfs_request;  // null: no listener operation
  std::string_view current_source_key;
};

// The ICAO code as 3 to 8 capitals and digits with everything else removed; "" when that
// is not a code or is one of the placeholders "XXXX", "YYYY" and "ZZZZ".
[[nodiscard]] std::string normalize_runway_geometry_icao(const Json& value);

// (profile, confidence) of the geometry: core::geometry_profile for X-Plane, the sample's
// profile or the MSFS setting (with an empty reason) for any other simulator.
[[nodiscard]] std::pair<std::string, std::string> runway_geometry_profile_binding(const core::TelemetrySample& sample,
                                                                                  const RunwayFeedContext& context,
                                                                                  std::string_view simulator);

[[nodiscard]] std::optional<std::string> resolve_runway_geometry_arrival_icao(const RunwayFeedContext& context,
                                                                              const core::TelemetrySample& sample);

// The per-sample observation; the switch is re-applied first.
void observe_runway_geometry_diagnostics(RunwayGeometryCollector& collector, const RunwayFeedContext& context,
                                         std::string_view source_name, const core::TelemetrySample& sample,
                                         const Json& raw_payload);

// The post-landing request of the flight stop; nothing without a sample.
void request_post_landing_runway_geometry(RunwayGeometryCollector& collector, const RunwayFeedContext& context,
                                          const core::TelemetrySample* sample, std::string_view profile_name,
                                          const Json& terminal_landing_evidence, const Json& final_attempt,
                                          bool landing_eligible);

}  // namespace flyvane_v2::core
