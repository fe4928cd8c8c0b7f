// What the flight-session core tells the window: one virtual per event, each with its typed
// record. The core never asks anything through these; what it reads of the rooms beside it
// comes through the narrow interfaces it is built with. Called on the Tk thread, in the order the per-sample road reaches
// each event.
#pragma once

#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::live_score {
struct ScorePanelTexts;
}  // namespace flyvane_v2::core::live_score

namespace flyvane_v2::core {

struct TelemetryPoint;
struct TelemetrySample;
class ListenerPayload;

// The session runtime's detected phase, told after every lifecycle sample (whether or not it
// moved, so the display always follows the runtime) and after the core closed a session.
struct FlightPhaseChanged {
  std::string_view phase;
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

class FlightSessionEvents {
 public:
  virtual ~FlightSessionEvents() = default;
  virtual void phase_changed(const FlightPhaseChanged& event) = 0;
  // The three score-panel texts, after every score change and reset.
  virtual void score_panel_changed(const core::live_score::ScorePanelTexts& texts) = 0;
  // The active session's next point, ready for the window's transport.
  virtual void point_ready(TelemetryPoint point) = 0;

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
};

}  // namespace flyvane_v2::core
