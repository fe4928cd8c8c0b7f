// The telemetry point of the active session: guards, the session's next point sequence,
// the telemetry metadata (the mapping this window owns: its keys and their order are part
// of the backend contract) and the hand-over to the live telemetry dispatch. Also the
// stale-session rollover guard that closes a session left open on the ground for 16 hours.
//
// The window's log is reached through the core's FlightWindowPort; the listeners through the sources'
// FlightSources, the canonical session through the identity's CanonicalSessionReads, the
// detection through FlightAircraftDetection, the form and the SimBrief plan through
// SettingsForm and SessionPlanPayload; the live score and the gates through
// TelemetryPointFlight. A built point, a phase after a closed session and the stale-session
// close are told through FlightSessionEvents. Tk thread only; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"

namespace flyvane_v2::core {
class SessionTelemetryRuntimeState;
struct TelemetrySample;
struct TelemetryIntegrityDecision;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// The five values handed to the live telemetry dispatch.
struct TelemetryPoint {
  std::string session_id;
  std::optional<std::string> flight_id;
  PublishedSample sample;  // the canonical outbound sample
  std::int64_t point_sequence = 0;
  Json metadata;
};

// The canonical metadata of the running session, as far as the point and the diagnostics
// feeds read it.
struct CanonicalSessionView {
  Json aircraft_identity;  // a copy of the canonical identity mapping
  Json outbound_summary;   // its outbound summary for the stage "telemetry"
  std::string session_id{};
  std::optional<std::string> arrival_icao{};  // recorded when the session started
  std::optional<Json> simbrief_snapshot{};
};

// What the point reads of the flight: the session runtime, the landing trace's focus, the
// live score it carries, the two gates that hold it back and what the stale-session rollover
// guard reads and ends. The flight-session core answers from its own runtime, LiveScore, start
// gate, terminal finish gate, clock and stop, so none of it goes round through the window.
class TelemetryPointFlight {
 public:
  virtual ~TelemetryPointFlight() = default;
  virtual core::SessionTelemetryRuntimeState& flight_runtime() = 0;
  // The opt-in landing trace: whether the point of `sample` writes its line.
  virtual bool msfs_landing_debug_focus(const core::TelemetrySample& sample) = 0;
  virtual bool should_block_backend_dispatch(std::string_view request_type, std::string_view endpoint) = 0;
  virtual bool terminal_finish_gate_blocks(std::string_view session_id) = 0;
  // Null when no live score history is kept.
  [[nodiscard]] virtual const std::vector<Json>* live_score_history() = 0;
  virtual Json current_failed_rule_results() = 0;  // a list of rule result mappings
  virtual Json current_visible_sop_events() = 0;   // a list
  // The stage "telemetry".
  virtual void log_sop_dispatch_state(const Json& visible_sop_events, const Json& rule_results) = 0;
  virtual void reset_live_score_history() = 0;

  // ---- the stale-session rollover guard: the flight's start on both clocks, whether it runs,
  // its stop and the AUTO source's session lock
  virtual std::optional<double> flight_started_mono() = 0;
  virtual std::optional<std::string> flight_started_utc() = 0;
  [[nodiscard]] virtual bool flight_running() const = 0;
  virtual void stop_flight(std::string_view finish_initiated_by) = 0;
  virtual void reset_auto_source_session_lock(std::string_view reason) = 0;
};

// Ends an active session without a finish (no flight running, or its stop refused): the
// session closes, the AUTO source lock and the live score history go, and the phase is told.
void end_session_without_finish(core::SessionTelemetryRuntimeState& runtime, TelemetryPointFlight& flight,
                                FlightSessionEvents& events, std::string_view reason);

// Keys 1 to 84 of the telemetry metadata, in their order, from the sample, the runtime and
// its integrity decision (null: none).
[[nodiscard]] Json build_telemetry_base_metadata(const core::TelemetrySample& sample,
                                                 const core::SessionTelemetryRuntimeState& runtime,
                                                 const core::TelemetryIntegrityDecision* decision,
                                                 std::string_view source, const Json& simbrief_payload);
// The same mapping written over `spare` (a sent point's metadata; anything else is not
// read): the same keys, values and order as a new one.
[[nodiscard]] Json build_telemetry_base_metadata(const core::TelemetrySample& sample,
                                                 const core::SessionTelemetryRuntimeState& runtime,
                                                 const core::TelemetryIntegrityDecision* decision,
                                                 std::string_view source, const Json& simbrief_payload, Json&& spare);

class TelemetryPointStreamer {
 public:
  static constexpr double STALE_SESSION_MAX_ACTIVE_SEC = 57600.0;
  static constexpr std::string_view TELEMETRY_POINT_ENDPOINT = "/api/flyvane/v2/telemetry-point";
  static constexpr std::array<std::string_view, 7> GROUND_PHASES{"preflight", "parked",  "fueling", "taxi_out",
                                                                 "takeoff_config", "taxi_in", "shutdown"};

  TelemetryPointStreamer(const FlightWindowPort& window, FlightSources& sources,
                         CanonicalSessionReads& canonical_session, FlightAircraftDetection& detection,
                         SettingsForm& settings, SessionPlanPayload& plans, TelemetryPointFlight& flight,
                         FlightSessionEvents& events, iso_time::MonotonicClock monotonic, iso_time::WallClock wall);

  // Builds and hands over one point for an active session, unless a guard stops it.
  void stream(const PipelineSample& sample, const Json* extra_metadata);
  // True when it has just closed the active session.
  bool reset_stale_active_session_before_stream(const core::TelemetrySample& sample);

 private:
  const FlightWindowPort& window_;
  FlightSources& sources_;
  CanonicalSessionReads& canonical_session_;
  FlightAircraftDetection& detection_;
  SettingsForm& settings_;
  SessionPlanPayload& plans_;
  TelemetryPointFlight& flight_;
  FlightSessionEvents& events_;
  iso_time::MonotonicClock monotonic_;
  iso_time::WallClock wall_;
};

}  // namespace flyvane_v2::core
