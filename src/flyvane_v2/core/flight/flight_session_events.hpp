// What the flight-session core tells the window: one virtual per event, each with its typed
// record. The core never asks anything through these; what it reads of the rooms beside it
// comes through the narrow interfaces it is built with. Called on the Tk thread, in the order
// the per-sample road, the session's end, the stop and the reset reach each event.
#pragma once

#include <cstdint>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::live_score {
struct ScorePanelTexts;
}  // namespace flyvane_v2::core::live_score

namespace flyvane_v2::core {

struct FlightStartOptions;
struct LauncherSettings;
struct TelemetryPoint;
struct TelemetrySample;
class ListenerPayload;

// The session runtime's detected phase, told after every lifecycle sample (whether or not it
// moved, so the display always follows the runtime) and after the core closed a session.
struct FlightPhaseChanged {
  std::string_view phase;
};

// ---- a session's end, a stop and a reset: each told where the window's step stands in the
// sequence, so the window does its part in the core's order.

// A finished session is about to be deactivated: it is still the running one.
struct FinishedSessionClosing {};

// Why the session's SimBrief plans are no longer needed.
enum class SessionPlansRelease {
  session_finished,  // the plans alone go
  flight_reset,      // with them the session's canonical metadata and a Start waiting for a capture
};
struct SessionPlansReleased {
  SessionPlansRelease why;
};

// The flight's runtime and session changed: the runtime summary, then the sidebar, show them
// again (a start's steps name the one that changed).
struct FlightViewsStale {
  bool runtime_summary = true;
  bool sidebar = true;
};

// A reset begins, before a running flight is stopped.
struct FlightResetBegun {};

// A flight boundary: the per-flight figures begin again, the senders' beyond the core first.
struct PerFlightFiguresReset {};

// A reset ended the session's diagnostics: the stage profile and the collectors' sessions.
struct DiagnosticSessionsEnded {};

// A stop has run (or failed): the sensor audit's sessions end with `reason`.
struct SensorAuditSessionsEnded {
  std::string_view reason;
};

// ---- what the per-sample road and the point tell the rooms beside them. The records borrow
// the pipeline's sample and payload for the call only.

// A consumed sample's payload, for the aircraft detection's profile hint (MSFS: before the
// intake, so the continuity reads the new hint; otherwise after it).
struct ProfileHintObserved {
  const ListenerPayload& raw_payload;
};
// After each intake: the running session's identity is reconciled with the tracker's summary.
struct SessionIdentityObserved {
  const ListenerPayload& raw_payload;
};
// After each intake: a profile that waited for the aircraft to move may be committed now.
struct ProfileCommitDue {};
// A held or stream-only sample: a pending teleport marker may go up now.
struct TeleportMarkerUploadDue {};
// An accepted lifecycle sample: the passenger reactions may play. A failure passes back to
// the pipeline, which logs it once per kind.
struct PassengerReactionDue {};
// An accepted MSFS sample with a mapping payload, for the navigation diagnostics feed.
struct MsfsNavigationSampled {
  const TelemetrySample& sample;
  const Json& raw_payload;
};
// An accepted sample with a mapping payload, for the runway geometry diagnostics feed.
struct RunwayGeometrySampled {
  std::string_view source_name;
  const TelemetrySample& sample;
  const ListenerPayload& raw_payload;
};
// An accepted X-Plane sample, for the SOP rule audit.
struct XPlaneRuleAuditDue {
  const TelemetrySample& sample;
  const ListenerPayload& raw_payload;
  const Json* normalized_diagnostics;  // the adapter's switch diagnostics, or none
};
// The stale-session rollover guard closed the session without a finish.
struct StaleSessionClosed {};

// ---- the finish's tells

// A finish was assembled: the runway geometry diagnostics may look up the landing runway. The
// record borrows the assembly's values for the call only.
struct PostLandingRunwayGeometryDue {
  const TelemetrySample* sample;  // the finish's sample, or none
  std::string_view profile_name;
  const Json& terminal_landing_evidence;  // with the touchdown's position
  const Json& final_attempt;              // the last landing attempt, or null
  bool landing_eligible;
};

// A finish's send was timed: the client HTTP result line (and a freeze diagnostic for a slow
// one). The record borrows the timing for the call only.
struct ClientHttpResultTimed {
  std::string_view action;  // "flight_finish", "flight_start"
  const Json& timing;
};

// ---- the start's tells

// The Start controls' availability as the start gate resolved it; `reason` is empty exactly
// when Start is available.
struct StartAvailabilityResolved {
  bool available;
  std::string_view reason;
};

// The running session adopted the public flight id the backend named in an answer; the
// recorders that stamp their records with it take it now.
struct PublicFlightIdAdopted {
  std::int64_t flight_id;
};

// A Start waits for the SimBrief plan: the capture begins, and resumes Start with
// `continuation` once the plan is in. The record borrows the start's values for the call only.
struct SimbriefCaptureForStartDue {
  const LauncherSettings& settings;
  const TelemetrySample* sample;  // the current operational sample, or none
  const FlightStartOptions& continuation;
};
// A Start that waited for a SimBrief capture is given up for `reason`; with `invalidate_fetch`
// the fetch under way is made stale.
struct PendingSimbriefStartCleared {
  std::string_view reason;
  bool invalidate_fetch;
};
// An accepted start: the sensor audit begins the flight with the form's settings.
struct SensorAuditFlightBegun {
  const LauncherSettings& settings;
};
// An accepted start, after its public flight id: the sensor audit's flight metadata again.
struct SensorAuditFlightMetadataDue {};

class FlightSessionEvents {
 public:
  virtual ~FlightSessionEvents() = default;
  virtual void phase_changed(const FlightPhaseChanged& event) = 0;
  // The three score-panel texts, after every score change and reset.
  virtual void score_panel_changed(const core::live_score::ScorePanelTexts& texts) = 0;
  // The active session's next point, ready for the window's transport.
  virtual void point_ready(TelemetryPoint point) = 0;

  // ---- a session's end, a stop and a reset; a listener takes those it has a part in. A step
  // that fails ends the sequence there, as the window's step did.
  virtual void finished_session_closing(const FinishedSessionClosing& /*event*/) {}
  virtual void session_plans_released(const SessionPlansReleased& /*event*/) {}
  virtual void flight_views_stale(const FlightViewsStale& /*event*/) {}
  virtual void flight_reset_begun(const FlightResetBegun& /*event*/) {}
  virtual void per_flight_figures_reset(const PerFlightFiguresReset& /*event*/) {}
  virtual void diagnostic_sessions_ended(const DiagnosticSessionsEnded& /*event*/) {}
  virtual void sensor_audit_sessions_ended(const SensorAuditSessionsEnded& /*event*/) {}

  // ---- the per-sample road's and the point's tells; a receiver that has no room for one
  // leaves it (nothing to do)
  virtual void profile_hint_observed(const ProfileHintObserved& event) { (void)event; }
  virtual void session_identity_observed(const SessionIdentityObserved& event) { (void)event; }
  virtual void profile_commit_due(const ProfileCommitDue& event) { (void)event; }
  virtual void teleport_marker_upload_due(const TeleportMarkerUploadDue& event) { (void)event; }
  virtual void passenger_reaction_due(const PassengerReactionDue& event) { (void)event; }
  virtual void msfs_navigation_sampled(const MsfsNavigationSampled& event) { (void)event; }
  virtual void runway_geometry_sampled(const RunwayGeometrySampled& event) { (void)event; }
  virtual void xplane_rule_audit_due(const XPlaneRuleAuditDue& event) { (void)event; }
  virtual void stale_session_closed(const StaleSessionClosed& event) { (void)event; }

  // ---- the finish's tells; a failure passes back to the finish, which logs it and goes on
  virtual void post_landing_runway_geometry_due(const PostLandingRunwayGeometryDue& event) { (void)event; }
  virtual void client_http_result_timed(const ClientHttpResultTimed& event) { (void)event; }

  // ---- the start's tells; a receiver without the part they name leaves them
  virtual void start_availability_resolved(const StartAvailabilityResolved& event) { (void)event; }
  virtual void public_flight_id_adopted(const PublicFlightIdAdopted& event) { (void)event; }
  virtual void simbrief_capture_for_start_due(const SimbriefCaptureForStartDue& event) { (void)event; }
  virtual void pending_simbrief_start_cleared(const PendingSimbriefStartCleared& event) { (void)event; }
  // The sensor audit's: a failure passes back to the start, which logs it and goes on.
  virtual void sensor_audit_flight_begun(const SensorAuditFlightBegun& event) { (void)event; }
  virtual void sensor_audit_flight_metadata_due(const SensorAuditFlightMetadataDue& event) { (void)event; }
};

}  // namespace flyvane_v2::core
