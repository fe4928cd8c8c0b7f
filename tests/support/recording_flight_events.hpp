// The core's events of a session's end, a stop, a reset and a start as one line each, in the
// order the core tells them ("archive", "plans:finished" or "plans:reset", "refresh" (or
// "refresh:sidebar", "refresh:summary" for one view), "reaction", "sender", "diagnostics",
// "audit:<reason>", "runway_geometry:<profile>", "http:<action>", and the start's below); the
// per-sample events go on to `inner`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"

namespace flyvane_v2::test {

// Splits the core's events in two: those forwarded to the inner receiver leave no line here, and
// those written down as a line are not forwarded, so the inner receiver does not hear of them
// through this object. Each recorded event goes through one private function that picks the sink
// or the list. A new event needs a decision for one side or the other, since an event handled as a
// line is lost to the inner receiver.
class RecordingFlightEvents final : public core::FlightSessionEvents {
 public:
  // Without a sink the lines are kept in `lines`.
  explicit RecordingFlightEvents(core::FlightSessionEvents& inner, std::function<void(std::string)> sink = {})
      : inner_(inner), sink_(std::move(sink)) {}

  // Stays empty when a sink was given, because a line goes to one place or the other, not to both.
  std::vector<std::string> lines;

  void phase_changed(const core::FlightPhaseChanged& event) override { inner_.phase_changed(event); }
  void score_panel_changed(const core::live_score::ScorePanelTexts& texts) override {
    inner_.score_panel_changed(texts);
  }
  // The point arrives by value and is moved on, so the inner receiver gets it without a further
  // copy and nothing of it remains here.
  void point_ready(core::TelemetryPoint point) override { inner_.point_ready(std::move(point)); }
  void profile_hint_observed(const core::ProfileHintObserved& event) override { inner_.profile_hint_observed(event); }
  void session_identity_observed(const core::SessionIdentityObserved& event) override {
    inner_.session_identity_observed(event);
  }
  void profile_commit_due(const core::ProfileCommitDue& event) override { inner_.profile_commit_due(event); }
  void teleport_marker_upload_due(const core::TeleportMarkerUploadDue& event) override {
    inner_.teleport_marker_upload_due(event);
  }
  void passenger_reaction_due(const core::PassengerReactionDue& event) override {
    inner_.passenger_reaction_due(event);
  }
  void msfs_navigation_sampled(const core::MsfsNavigationSampled& event) override {
    inner_.msfs_navigation_sampled(event);
  }
  void runway_geometry_sampled(const core::RunwayGeometrySampled& event) override {
    inner_.runway_geometry_sampled(event);
  }
  void xplane_rule_audit_due(const core::XPlaneRuleAuditDue& event) override { inner_.xplane_rule_audit_due(event); }
  void stale_session_closed(const core::StaleSessionClosed& event) override { inner_.stale_session_closed(event); }

  void finished_session_closing(const core::FinishedSessionClosing&) override { record("archive"); }
  void session_plans_released(const core::SessionPlansReleased& event) override {
    // Only a flight reset is told apart; a release for whatever other reason reads
    // "plans:finished".
    record(event.why == core::SessionPlansRelease::flight_reset ? "plans:reset" : "plans:finished");
  }
  void flight_views_stale(const core::FlightViewsStale& event) override {
    // The nested choice tests both flags first, then the sidebar alone: summary and sidebar give
    // "refresh", the sidebar without the summary gives "refresh:sidebar", and an event without the
    // sidebar falls to the last text.
    record(event.runtime_summary && event.sidebar ? "refresh" : event.sidebar ? "refresh:sidebar" : "refresh:summary");
  }
  void flight_reset_begun(const core::FlightResetBegun&) override { record("reaction"); }
  void per_flight_figures_reset(const core::PerFlightFiguresReset&) override { record("sender"); }
  void diagnostic_sessions_ended(const core::DiagnosticSessionsEnded&) override { record("diagnostics"); }
  void sensor_audit_sessions_ended(const core::SensorAuditSessionsEnded& event) override {
    record("audit:" + std::string(event.reason));
  }

  // The finish's runway geometry requests ("runway_geometry:<profile>"), with copies of what
  // they carried.
  struct RunwayGeometryRequest {
    // Held as an owning string, so the entry can still be read once the event and the text it
    // referred to are gone.
    std::string profile_name;
    Json terminal_landing_evidence;
    Json final_attempt;
    bool landing_eligible;
  };
  // Holds one entry per event, in the order of the "runway_geometry:" lines, and is filled even
  // when the lines themselves go to a sink.
  std::vector<RunwayGeometryRequest> runway_geometry_requests;
  void post_landing_runway_geometry_due(const core::PostLandingRunwayGeometryDue& event) override {
    // The request is stored before its line is recorded, so a sink that looks at this list when it
    // gets the line already finds the matching entry at the back.
    runway_geometry_requests.push_back({std::string(event.profile_name),
                                        event.terminal_landing_evidence, event.final_attempt, event.landing_eligible});
    record("runway_geometry:" + std::string(event.profile_name));
  }
  // Each timing told, with its action ("http:<action>").
  std::vector<Json> http_timings;
  void client_http_result_timed(const core::ClientHttpResultTimed& event) override {
    // Stored ahead of the line for the same reason as the runway geometry request: a sink woken by
    // "http:<action>" can read the timing at the back of the list.
    http_timings.push_back(event.timing);
    record("http:" + std::string(event.action));
  }

  // The start's: "start:available" or "start:blocked" (the Start controls told), "flight_id:<id>",
  // "simbrief:capture", "simbrief:cleared:<reason>", "audit:begun", "audit:metadata".
  void start_availability_resolved(const core::StartAvailabilityResolved& event) override {
    record(event.available ? "start:available" : "start:blocked");
  }
  void public_flight_id_adopted(const core::PublicFlightIdAdopted& event) override {
    // The number is written in plain decimal, so an id of 42 gives "flight_id:42".
    record("flight_id:" + std::to_string(event.flight_id));
  }
  void simbrief_capture_for_start_due(const core::SimbriefCaptureForStartDue&) override { record("simbrief:capture"); }
  void pending_simbrief_start_cleared(const core::PendingSimbriefStartCleared& event) override {
    record("simbrief:cleared:" + std::string(event.reason));
  }
  void sensor_audit_flight_begun(const core::SensorAuditFlightBegun&) override { record("audit:begun"); }
  void sensor_audit_flight_metadata_due(const core::SensorAuditFlightMetadataDue&) override {
    record("audit:metadata");
  }

 private:
  // An empty std::function tests false, which is how a recorder built without a sink falls back to
  // its own list. The sink runs inside the core's call, so several recorders that share one sink
  // keep the true order between them, and an exception it throws travels back into the core.
  void record(std::string line) {
    if (sink_) {
      sink_(std::move(line));
    } else {
      lines.push_back(std::move(line));
    }
  }

  // Not owned: the receiver passed to the constructor must outlive this recorder, as the forwarded
  // events go straight through this reference.
  core::FlightSessionEvents& inner_;
  std::function<void(std::string)> sink_;
};

}  // namespace flyvane_v2::test
