// What the flight core's start, stop, finish, per-sample road, point, live score and pre-start
// buffer reach of the components beside it: the session identity and its canonical metadata,
// the aircraft detection and its profile's session lock, the settings and their form, the
// SimBrief plans, the backend send blocks, the telemetry sources and the outbound services. Each component implements its interface
// itself, so the core calls it without a window in between. Tk thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/detection/aircraft_detection_summary.hpp"
#include "flyvane_v2/core/flight/flight_evidence_upload_args.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/telemetry/rate_feed.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
struct CanonicalSessionView;
struct TelemetrySample;
}

namespace flyvane_v2::integrations {
class FinishDispatchSender;
class StartDispatchSender;
class TelemetryPointSender;
}  // namespace flyvane_v2::integrations

namespace flyvane_v2::core {

// What the telemetry point, the live score and the finish read of the running session's
// canonical metadata.
class CanonicalSessionReads {
 public:
  virtual ~CanonicalSessionReads() = default;
  // The metadata as the point and the diagnostics feeds read it; with `session_id`, only when
  // the running session has that id.
  [[nodiscard]] virtual std::optional<core::CanonicalSessionView> canonical_session_view(
      std::optional<std::string_view> session_id) = 0;
  // A copy of `sample` stamped with the session's simulator and route; `sample` itself when
  // no session with that id runs.
  [[nodiscard]] virtual std::shared_ptr<const core::TelemetrySample> _canonical_outbound_telemetry_sample(
      const std::shared_ptr<const core::TelemetrySample>& sample, std::optional<std::string_view> session_id) = 0;
  // The running session's aircraft identity, which the live score's beacon evidence reads; an
  // empty mapping without a running session.
  [[nodiscard]] virtual Json canonical_aircraft_identity() = 0;

  // ---- the finish's: none or empty without a running session
  // The running session's metadata, only when the session has that id.
  [[nodiscard]] virtual const core::CanonicalSessionMetadata* active_canonical_session_metadata(
      std::string_view session_id) {
    (void)session_id;
    return nullptr;
  }
  // The summary itself (a copy is stored and logged).
  virtual Json _record_outbound_metadata_summary(std::string_view stage) {
    (void)stage;
    return Json::object();
  }
  // The context a flight event is built from; `sample` is the current sample or null.
  [[nodiscard]] virtual core::FlightSessionContext build_session_context(const std::string& session_id,
                                                                       const std::string& flight_id,
                                                                       const core::TelemetrySample* sample) const {
    (void)sample;
    core::FlightSessionContext context;
    context.session_id = session_id;
    context.flight_id = flight_id;
    return context;
  }
  // The versions a review of the flight names (client, connector, profile, schema).
  [[nodiscard]] virtual Json review_versions_payload(std::string_view profile_name) {
    (void)profile_name;
    return Json::object();
  }
};

// The running session's canonical metadata and its identity.
class ActiveSessionIdentity : public CanonicalSessionReads {
 public:
  // A new running session; a previous one is replaced without being archived.
  virtual core::CanonicalSessionMetadata& _begin_canonical_session_metadata(const std::string& session_id,
                                                                            const std::string& flight_id,
                                                                            const core::LauncherSettings& settings,
                                                                            const Json& simbrief_snapshot) = 0;
  // True when the identity was replaced; false without a running session.
  virtual bool _reconcile_active_session_identity(const core::LauncherSettings* settings,
                                                  const ListenerPayload& payload, bool observe_detection) = 0;
  virtual bool _commit_active_session_identity(std::string_view reason) = 0;
  virtual void _refresh_session_identity_status() = 0;
  // Drops the running session without archiving it.
  virtual void clear_active_session_metadata() = 0;
};

// The settings as the form shows them now, which the point and the live score read their
// simulator mode from.
class SettingsForm {
 public:
  virtual ~SettingsForm() = default;
  [[nodiscard]] virtual core::LauncherSettings _collect_settings_from_vars() = 0;
};

// The SimBrief plan a telemetry point carries.
class SessionPlanPayload {
 public:
  virtual ~SessionPlanPayload() = default;
  // Always a new mapping: the running session's plan, else the starting one's, else the
  // attached plan, else the session form of the last fetched one.
  [[nodiscard]] virtual Json resolve_payload_for_context() const = 0;
  // The SimBrief status of the plan that would travel with the session, normalised
  // ("linked", "partial", "missing" or "failed").
  [[nodiscard]] virtual std::string session_context_plan_status() const { return "missing"; }
};

// What the per-sample road, the point, the live score and the pre-start buffer read of the
// aircraft detection.
class FlightAircraftDetection {
 public:
  virtual ~FlightAircraftDetection() = default;
  // The tracker's summary as it hands it out; no members without a tracker.
  [[nodiscard]] virtual core::AircraftDetectionSummary aircraft_detection_summary() = 0;
  // The point's runtime detection metadata, read with the active listener's payload (a null
  // or empty payload reads as none).
  [[nodiscard]] virtual Json runtime_detection_metadata(const ListenerPayload& payload, std::string_view runtime_profile,
                                                        std::string_view sim_mode) = 0;
  // The profile the latest payload names; the pre-start buffer's samples belong to it. None
  // without a detection.
  [[nodiscard]] virtual const std::optional<std::string>& detected_profile_hint() const noexcept {
    static const std::optional<std::string> none;
    return none;
  }

  // ---- the live score's: an empty mapping without a detection; each may throw
  // "detected_profile" and "detected_aircraft_family" of the payload's aircraft.
  [[nodiscard]] virtual Json aircraft_detection_details(const Json& payload, std::string_view runtime_profile,
                                                        std::string_view sim_mode) {
    (void)payload, (void)runtime_profile, (void)sim_mode;
    return Json::object();
  }
  // The payload's aircraft identity, read without settings; asked only while no running
  // session holds a canonical identity.
  [[nodiscard]] virtual Json aircraft_identity_metadata(const ListenerPayload& raw_payload,
                                                        std::string_view runtime_profile) {
    (void)raw_payload, (void)runtime_profile;
    return Json::object();
  }
  // The capability matrix's part the beacon rule evidence reads, graded against the consumed
  // sample and its switch health.
  [[nodiscard]] virtual Json beacon_capability_matrix(const Json& aircraft_identity, std::string_view runtime_profile,
                                                      const Json& switch_health, const core::TelemetrySample& sample) {
    (void)aircraft_identity, (void)runtime_profile, (void)switch_health, (void)sample;
    return Json::object();
  }

  // ---- the start gate's
  // The X-Plane profile application tracker's summary; none without a tracker. Its errors
  // reach the caller.
  [[nodiscard]] virtual std::optional<Json> xplane_profile_application_summary() { return std::nullopt; }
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
  // The backend no longer holds that session (a replayed point's answer); none: nothing marked.
  virtual void _mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                             const std::optional<std::string>& session_id,
                                             const std::optional<std::string>& flight_id,
                                             bool pause_active_session = false) {
    (void)endpoint, (void)http_status, (void)session_id, (void)flight_id, (void)pause_active_session;
  }
};

// The telemetry sources: the AUTO selection and its session lock, the operational sample
// and the active listener's latest payload; and what the per-sample road and the point read
// of the listeners.
class FlightSources {
 public:
  virtual ~FlightSources() = default;
  virtual void _bootstrap_auto_source_selection_for_session() = 0;
  [[nodiscard]] virtual std::shared_ptr<const core::TelemetrySample> _current_operational_sample() = 0;
  virtual void _reset_auto_source_session_lock(std::string_view reason) = 0;
  [[nodiscard]] virtual std::shared_ptr<const Json> _active_listener_latest_payload() = 0;

  // ---- the per-sample road and the point: nothing when the listener (or the read) is absent
  // The MSFS listener's fresh operational sample, asked of the listener afresh; a null pointer
  // while none is fresh, nothing for a listener without a freshness qualification.
  [[nodiscard]] virtual std::optional<std::shared_ptr<const core::TelemetrySample>> msfs_operational_sample() {
    return std::nullopt;
  }
  // The X-Plane listener's landing rows after that source sequence.
  [[nodiscard]] virtual std::optional<core::LandingSensorRows> xplane_landing_rows_since(std::int64_t source_sequence) {
    (void)source_sequence;
    return std::nullopt;
  }
  // The MSFS listener's rate feed after that listener packet sequence.
  [[nodiscard]] virtual std::vector<core::RateFeedEntry> msfs_rate_feed_since(std::int64_t listener_packet_sequence) {
    (void)listener_packet_sequence;
    return {};
  }
  // The source's count of consumed packets, raised to `packet_count`.
  virtual void note_consumed_packet_count(std::string_view source_name, std::int64_t packet_count) {
    (void)source_name;
    (void)packet_count;
  }
  // The followed source's key; empty without one.
  [[nodiscard]] virtual std::string active_source_key() { return {}; }
  // The active listener's published payload and diagnostics, shared (null when there is none).
  [[nodiscard]] virtual ListenerPayload _active_listener_published_payload() { return nullptr; }
  [[nodiscard]] virtual std::shared_ptr<const Json> _active_listener_latest_diagnostics() { return nullptr; }
  // The "source" the telemetry metadata names.
  [[nodiscard]] virtual std::string _active_telemetry_metadata_source() { return {}; }
  // The one aircraft profile name every feature uses, for these settings.
  [[nodiscard]] virtual std::string effective_active_profile_name(const core::LauncherSettings& settings) = 0;
  // The source's liveness record: its health state and stable valid packets (a source never
  // seen is "dead" with none).
  [[nodiscard]] virtual std::pair<std::string, std::int64_t> auto_source_health(std::string_view source_key) {
    (void)source_key;
    return {"dead", 0};
  }

  // ---- the start gate's
  // The telemetry source in use for `settings` ("msfs", "xplane" or none); may throw when the
  // key cannot be resolved.
  [[nodiscard]] virtual std::optional<std::string> _current_source_key(const core::LauncherSettings* settings) {
    (void)settings;
    return std::nullopt;
  }
};

// The settings: those in force and (through SettingsForm) those the form shows now.
class FlightSettings : public virtual SettingsForm {
 public:
  [[nodiscard]] virtual const core::LauncherSettings& current_settings() const = 0;
  // The departure and arrival fields of the form, as typed.
  [[nodiscard]] virtual std::pair<std::string, std::string> _route_fields_as_typed() = 0;
};

// The SimBrief plans of a flight: what a start builds its snapshot from, and the snapshots of
// the start under way and of the accepted session; with them (SessionPlanPayload) the plan a
// point carries.
class FlightPlans : public SessionPlanPayload {
 public:
  // The attached plan when it is a mapping, else the last fetched one; null without either.
  [[nodiscard]] virtual Json start_source() const = 0;
  [[nodiscard]] virtual const std::optional<Json>& active_session() const = 0;
  virtual void set_starting_session(std::optional<Json> snapshot) = 0;
  virtual void set_active_session(std::optional<Json> snapshot) = 0;
  // A Start waits for the SimBrief capture it began.
  [[nodiscard]] virtual bool capture_for_start_inflight() const { return false; }
  // A Start with these settings waits for a SimBrief capture first.
  [[nodiscard]] virtual bool start_requires_simbrief_capture(const core::LauncherSettings& settings) const {
    (void)settings;
    return false;
  }
};

// The outbound services a flight's sends go through, as the window composes them.
class FlightOutbound {
 public:
  virtual ~FlightOutbound() = default;
  // The runtime the sends go to (its callbacks come back on the Tk thread); none while it is
  // built.
  [[nodiscard]] virtual core::ClientTransportRuntime* transport_runtime() = 0;
  // The sender in effect now; a finish holds it for its whole cycle.
  [[nodiscard]] virtual std::shared_ptr<integrations::FinishDispatchSender> finish_sender() = 0;
  // The senders in effect now for a flight's start and for a replayed telemetry point (a start
  // and a replay hold theirs for their send); none: nothing goes out.
  [[nodiscard]] virtual std::shared_ptr<integrations::StartDispatchSender> start_sender() { return nullptr; }
  [[nodiscard]] virtual std::shared_ptr<integrations::TelemetryPointSender> telemetry_point_sender() {
    return nullptr;
  }
  // Hands a finished flight's evidence bundle to the upload; returns once it is handed off.
  virtual void dispatch_flight_evidence(const FlightEvidenceUploadArgs& args) = 0;
};

// The server URL of the settings in force and of the form as typed; empty without settings.
[[nodiscard]] inline std::string settings_server_url(const FlightSettings* settings) {
  return settings ? settings->current_settings().server_url : std::string();
}
[[nodiscard]] inline std::string form_server_url(FlightSettings* settings) {
  return settings ? settings->_collect_settings_from_vars().server_url : std::string();
}

}  // namespace flyvane_v2::core
