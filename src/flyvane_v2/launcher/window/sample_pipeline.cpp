// The window side of the flight-session core and the telemetry point: the host through
// which the core's pipeline, its pre-start buffer and the point reach the rooms and services
// around it, built with a context of those once, and the window's answer to the core's events
// (the flight's own per-sample state and its runtime are the core's).
#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/rules/live_score_visible.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"
#include "flyvane_v2/launcher/pages/flight_page.hpp"
#include "flyvane_v2/launcher/pages/start_recovery_prompt.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

// The rooms the core's events reach, each the one that owns its part; filled once, when the
// core is built. The rooms made later than the core are reached through their accessors.
struct CockpitFlightEventsContext {
  // Asked again at each event, not stored as a reference: the function returns the room that
  // `_flight_session_core` captured a way to, so a room that is built on demand is not needed when
  // the context is filled.
  std::function<CockpitAircraftDetection&()> aircraft_detection;
  std::function<WindowSessionIdentity&()> session_identity;
  // A plain reference, unlike its neighbours: `_settings()` is called while the context is filled,
  // so the settings room must exist by then and outlive the events object.
  SettingsWindow& settings;
  std::function<TeleportMarkerUpload&()> teleport_marker_upload;
  // Returns a pointer that may be null, and `passenger_reaction_due` tests it before each use. The
  // accessors that return references have no such test.
  std::function<PassengerReactionWindow*()> passenger_reactions;
  // The diagnostics feeds: the MSFS navigation one, the runway geometry one, the X-Plane SOP audit.
  std::function<void(const core::TelemetrySample&, const Json&)> observe_msfs_nav_diagnostics;
  // The source name is a view and the sample and payload are references, so a receiver that wants
  // to keep any of them past the call has to copy it.
  std::function<void(std::string_view, const core::TelemetrySample&, const core::ListenerPayload&)>
      observe_runway_geometry_diagnostics;
  // The diagnostics come as a pointer that may be null, since `_consume_listener_sample` passes on
  // whatever the input's smart pointer holds.
  std::function<void(const core::TelemetrySample&, const core::ListenerPayload&, const Json*)> record_xplane_rule_audit;
  // The Flight page's phase and score panel, and where each built point goes.
  std::function<void(std::string_view)> show_phase;
  std::function<void(const core::live_score::ScorePanelTexts&)> show_score_panel;
  // Takes the point by value, so it is moved from the core through `point_ready` into
  // `_hand_over_live_telemetry_point` and has one owner at a time.
  std::function<void(core::TelemetryPoint)> take_point;

  // ---- the window's parts at a session's end, a stop and a reset
  std::function<void(core::SessionPlansRelease why)> release_session_plans;
  // The runtime summary, then the sidebar, each as the event names it.
  std::function<void(const core::FlightViewsStale& views)> refresh_flight_views;
  // Called with no arguments for `per_flight_figures_reset`; the event itself carries nothing that
  // the handler reads.
  std::function<void()> reset_sender_figures;
  // The stage profile and what the diagnostic collectors hold of the ended session.
  std::function<void()> end_diagnostic_sessions;
  std::function<void(std::string_view reason)> finish_sensor_audit_sessions;

  // ---- the finish's tells
  std::function<void(const core::PostLandingRunwayGeometryDue& request)> request_post_landing_runway_geometry;
  std::function<void(std::string_view action, const Json& timing)> log_client_http_result;

  // ---- the window's parts at a start
  // The Flight page, which shows it once its Start controls exist.
  std::function<FlightPage*()> flight_page;
  // The recorders that stamp their records with the session's public flight id.
  std::function<void(std::int64_t flight_id)> hand_public_flight_id_to_recorders;
  // The SimBrief room, once it is built.
  std::function<SimbriefWindow*()> simbrief;
  std::function<SensorAudit&()> sensor_audit;
};

// The core's events in the window; the core's log lines come through its window port.
class CockpitFlightEvents final : public core::FlightSessionEvents {
 public:
  // No handler checks whether its function is set, and calling an empty `std::function` throws
  // `std::bad_function_call`. A field added to the context therefore also needs its entry in the
  // initializer in `_flight_session_core`.
  explicit CockpitFlightEvents(CockpitFlightEventsContext context) : context_(std::move(context)) {}

  // ---- the core's events, each handed to the room that takes it
  void phase_changed(const core::FlightPhaseChanged& event) override { context_.show_phase(event.phase); }
  void score_panel_changed(const core::live_score::ScorePanelTexts& texts) override {
    context_.show_score_panel(texts);
  }
  // The point is the handler's own copy, so it is moved on. Passing it as a plain argument would
  // copy it again for each built point.
  void point_ready(core::TelemetryPoint point) override { context_.take_point(std::move(point)); }
  void profile_hint_observed(const core::ProfileHintObserved& event) override {
    context_.aircraft_detection().update_detected_profile_hint(event.raw_payload);
  }
  void session_identity_observed(const core::SessionIdentityObserved& event) override {
    // Every consumed sample: the tracker's current summary, no new observation.
    WindowSessionIdentity& identity = context_.session_identity();
    // Tested before the settings are collected: without active canonical metadata there is nothing
    // to reconcile, and this runs for each consumed sample, so the form is not read in vain.
    if (identity._active_canonical_session_metadata() == nullptr) return;
    // Reads the form's present values, not the last saved settings. The local lives until the
    // reconcile call returns, which is as long as the pointer to it may be used.
    const core::LauncherSettings collected = context_.settings._collect_settings_from_vars();
    (void)identity._reconcile_active_session_identity(&collected, event.raw_payload, false);
  }
  void profile_commit_due(const core::ProfileCommitDue&) override {
    context_.aircraft_detection().commit_after_movement();
  }
  void teleport_marker_upload_due(const core::TeleportMarkerUploadDue&) override {
    context_.teleport_marker_upload()._queue_pending_teleport_marker_upload();
  }
  void passenger_reaction_due(const core::PassengerReactionDue&) override {
    // With no reaction window the event is dropped and nothing is queued for later. The window
    // decides for itself whether to play.
    if (PassengerReactionWindow* reactions = context_.passenger_reactions()) reactions->maybe_play_passenger_reaction();
  }
  void msfs_navigation_sampled(const core::MsfsNavigationSampled& event) override {
    context_.observe_msfs_nav_diagnostics(event.sample, event.raw_payload);
  }
  void runway_geometry_sampled(const core::RunwayGeometrySampled& event) override {
    context_.observe_runway_geometry_diagnostics(event.source_name, event.sample, event.raw_payload);
  }
  void xplane_rule_audit_due(const core::XPlaneRuleAuditDue& event) override {
    // Hands on the pointer without a test for null; `_maybe_record_xplane_rule_audit` passes it to
    // the gate in the same form.
    context_.record_xplane_rule_audit(event.sample, event.raw_payload, event.normalized_diagnostics);
  }
  // A stale-session close is not handled: the sidebar redraws at its own refreshes.

  // ---- the core's events at a session's end, a stop and a reset
  void finished_session_closing(const core::FinishedSessionClosing&) override {
    context_.session_identity()._archive_active_session_metadata();
  }
  void session_plans_released(const core::SessionPlansReleased& event) override {
    // Only the reason is passed on. The function behind it forgets the plans for any reason, but
    // goes on to the identity and the SimBrief room only for a flight reset.
    context_.release_session_plans(event.why);
  }
  void flight_views_stale(const core::FlightViewsStale& event) override { context_.refresh_flight_views(event); }
  // Goes through the settings window, not the `passenger_reactions` accessor, so this handler
  // needs no null test of its own.
  void flight_reset_begun(const core::FlightResetBegun&) override { context_.settings._stop_passenger_reaction(); }
  void per_flight_figures_reset(const core::PerFlightFiguresReset&) override { context_.reset_sender_figures(); }
  void diagnostic_sessions_ended(const core::DiagnosticSessionsEnded&) override { context_.end_diagnostic_sessions(); }
  void sensor_audit_sessions_ended(const core::SensorAuditSessionsEnded& event) override {
    context_.finish_sensor_audit_sessions(event.reason);
  }

  // ---- the finish's tells
  void post_landing_runway_geometry_due(const core::PostLandingRunwayGeometryDue& event) override {
    context_.request_post_landing_runway_geometry(event);
  }
  void client_http_result_timed(const core::ClientHttpResultTimed& event) override {
    context_.log_client_http_result(event.action, event.timing);
  }

  // ---- the core's events at a start
  void start_availability_resolved(const core::StartAvailabilityResolved& event) override {
    // Before the Flight page exists the event has no effect here; the availability and its reason
    // are not stored for the page to pick up later.
    if (FlightPage* page = context_.flight_page()) page->_render_start_controls(event.available, event.reason);
  }
  void public_flight_id_adopted(const core::PublicFlightIdAdopted& event) override {
    context_.hand_public_flight_id_to_recorders(event.flight_id);
  }
  void simbrief_capture_for_start_due(const core::SimbriefCaptureForStartDue& event) override {
    // The room gets the event's continuation along with the settings and the sample. The call's
    // result is dropped, so the core learns of the outcome through the continuation and not from
    // this handler.
    if (SimbriefWindow* simbrief = context_.simbrief()) {
      (void)simbrief->_begin_simbrief_capture_for_start(event.settings, event.sample, event.continuation);
    }
  }
  void pending_simbrief_start_cleared(const core::PendingSimbriefStartCleared& event) override {
    if (SimbriefWindow* simbrief = context_.simbrief()) {
      // The second argument says whether a fetch under way is also made stale. The flight reset
      // path in `release_session_plans` makes the same call with true.
      simbrief->_clear_pending_simbrief_start(event.reason, event.invalidate_fetch);
    }
  }
  void sensor_audit_flight_begun(const core::SensorAuditFlightBegun& event) override {
    // The two audit events differ: this one passes the flight's settings so that the audit can be
    // set up for it, while the metadata event below only asks for an update and passes nothing.
    context_.sensor_audit().ensure_for_flight(event.settings);
  }
  void sensor_audit_flight_metadata_due(const core::SensorAuditFlightMetadataDue&) override {
    context_.sensor_audit().update_flight_metadata();
  }

 private:
  CockpitFlightEventsContext context_;
};

// Builds the core on the first call and returns the same object afterwards. The events object
// comes first, then the bundle of references, then the core, then its timing and start hooks.
// Until the core is stored in `flight_session_` the guard still sees null, so no room fetched
// during the build may call back into this method, or it would start a second build.
core::FlightSessionCore& CockpitLauncherUI::_flight_session_core() {
  if (!flight_session_) {
    // The functions capture `this`, so the events object must not be used after the window is
    // gone. It is kept in a member because the core gets only a reference to it.
    flight_events_ = std::make_shared<CockpitFlightEvents>(CockpitFlightEventsContext{
        .aircraft_detection = [this]() -> CockpitAircraftDetection& { return _aircraft_detection(); },
        .session_identity = [this]() -> WindowSessionIdentity& { return _session_identity_state(); },
        .settings = _settings(),
        .teleport_marker_upload = [this]() -> TeleportMarkerUpload& { return outbound_.teleport_marker_upload(); },
        .passenger_reactions = [this] { return _settings().passenger_reactions(); },
        .observe_msfs_nav_diagnostics =
            [this](const core::TelemetrySample& sample, const Json& raw_payload) {
              // The cast gives null both when no collector is held and when the held object is of
              // another type, so one test covers both and the sample is skipped.
              auto* collector = dynamic_cast<core::MsfsNavDiagnosticCollector*>(msfs_nav_diagnostics_.get());
              if (collector == nullptr) return;
              // Dereferences the session runtime untested, so this may run only while one exists.
              // `_consume_listener_sample` makes that test before it gives a sample to the core.
              core::observe_msfs_nav_diagnostics(collector, _settings().current_settings().normalized(),
                                                 _aircraft_detection().shared_summary().members(), *session_runtime(),
                                                 context_.client_version, sample, raw_payload);
            },
        .observe_runway_geometry_diagnostics =
            [this](std::string_view source_name, const core::TelemetrySample& sample,
                   const core::ListenerPayload& raw_payload) {
              _observe_runway_geometry_diagnostics(source_name, sample, raw_payload);
            },
        .record_xplane_rule_audit =
            [this](const core::TelemetrySample& sample, const core::ListenerPayload& raw_payload,
                   const Json* diagnostics) { _maybe_record_xplane_rule_audit(sample, raw_payload, diagnostics); },
        .show_phase = [this](std::string_view phase) { _set_phase_text(phase); },
        .show_score_panel = [this](const core::live_score::ScorePanelTexts& texts) { _show_score_panel_texts(texts); },
        .take_point = [this](core::TelemetryPoint point) { _hand_over_live_telemetry_point(std::move(point)); },
        .release_session_plans =
            [this](core::SessionPlansRelease why) {
              // Runs for each release reason. The steps after the next line are for a flight reset
              // alone, so on any other reason the identity metadata and a pending SimBrief start
              // stay as they are.
              simbrief_plans_.forget_session_plans();
              if (why != core::SessionPlansRelease::flight_reset) return;
              _session_identity_state().clear_active_session_metadata();
              // A fetch in flight is made stale: its late result changes nothing, so the status
              // lines leave "loading" here.
              if (simbrief_window_) {
                // The pending start is cleared before the indicator is refreshed, so the refresh
                // reads the state after the reset. The other way round it could still draw the old
                // one.
                simbrief_window_->_clear_pending_simbrief_start("flight_reset", true);
                simbrief_window_->_refresh_simbrief_status_indicator();
              }
            },
        .refresh_flight_views =
            [this](const core::FlightViewsStale& views) {
              // The two flags are independent: an event may ask for both views, for one or for
              // neither, and the summary is refreshed first when both are set.
              if (views.runtime_summary) _refresh_runtime_summary();
              if (views.sidebar) _refresh_sidebar_status();
            },
        .reset_sender_figures = [this] { _reset_sender_figures(); },
        .end_diagnostic_sessions =
            [this] {
              // Reset in place, not replaced: the core holds the address of this same object as
              // its `stage_profile`.
              poll_stage_profile_.reset();
              // Each collector is tested on its own, so one that is absent does not keep the other
              // from ending its session.
              if (auto* nav = dynamic_cast<core::MsfsNavDiagnosticCollector*>(msfs_nav_diagnostics_.get())) {
                nav->end_session();
              }
              if (auto* runway = dynamic_cast<core::RunwayGeometryCollector*>(runway_geometry_diagnostics_.get())) {
                runway->end_session();
              }
            },
        .finish_sensor_audit_sessions =
            [this](std::string_view reason) { _sensor_audit_component().finish_sessions(reason); },
        .request_post_landing_runway_geometry =
            [this](const core::PostLandingRunwayGeometryDue& request) {
              // Spreads the request into arguments. The sample is a pointer here and the callee
              // returns early when it is null.
              _request_post_landing_runway_geometry(request.sample, request.profile_name,
                                                    request.terminal_landing_evidence, request.final_attempt,
                                                    request.landing_eligible);
            },
        .log_client_http_result = [this](std::string_view action,
                                         const Json& timing) { _log_client_http_result(action, timing); },
        .flight_page = [this] { return flight_page_.get(); },
        .hand_public_flight_id_to_recorders =
            [this](std::int64_t flight_id) {
              // Both simulators' recorders get the id, with no look at which source is active. The
              // raw pointers serve for this call only and give no ownership.
              hand_public_flight_id_to_recorders(flight_id,
                                                 {_sensor_audit_component().recorder(XPLANE_SOURCE_KEY).get(),
                                                  _sensor_audit_component().recorder(MSFS_SOURCE_KEY).get()});
            },
        .simbrief = [this] { return simbrief_window_.get(); },
        .sensor_audit = [this]() -> SensorAudit& { return _sensor_audit_component(); },
    });
    // The bundle holds references and pointers to the window's rooms, and the port's functions
    // capture the window, so all of these have to outlive the core. Several entries call accessors
    // that run right here, before the core is constructed.
    core::FlightSessionWindows windows{
        .events = *flight_events_,
        .sources = _sources(),
        .canonical_session = _session_identity_state(),
        .detection = _aircraft_detection(),
        .settings = _settings(),
        .plans = simbrief_plans_,
        .window = core::FlightWindowPort{
            .append_log = [this](std::string_view line) { append_log(line); },
            .log_text = [&log_panel = log_panel_] { return log_panel._current_log_text(); },
            .show_status_text =
                [this](core::FlightStatusText which, std::string_view text) {
                  // There is no default branch: a status kind added to the enum changes nothing on
                  // screen until it gets a case here. The start time is written straight to its
                  // variable, while the other two go through the window's setters.
                  switch (which) {
                    case core::FlightStatusText::session_state:
                      _set_session_state_text(text);
                      break;
                    case core::FlightStatusText::session_started:
                      vars_.session_started_var.set(text);
                      break;
                    case core::FlightStatusText::phase:
                      _set_phase_text(text);
                      break;
                  }
                },
            .ask_yes_no =
                [this](const std::string& title, const std::string& question, bool default_yes) {
                  // Waits for the answer and returns it to the core, which passes the default as
                  // `default_yes`.
                  return _settings()._ask_yes_no(YesNoQuestion{title, question, default_yes});
                },
            .show_warning =
                [this](const std::string& title, const std::string& message) {
                  try {
                    // The port may be called while the window is closing. With the root gone there
                    // is no parent for the dialog, so the warning is skipped.
                    if (!interp().root_exists()) return;
                    // Each option is a word of its own, so a title or message with spaces, quotes
                    // or brackets is not parsed as Tcl. `tk_messageBox` is modal and returns once
                    // the user has closed it.
                    interp().call({"tk_messageBox", "-parent", ".", "-icon", "warning", "-type", "ok", "-title", title,
                                   "-message", message});
                  } catch (const std::exception&) {
                    // The log line is written; the close goes on without the dialog.
                  }
                },
            .open_address = [this](std::string_view url,
                                   std::string_view label) { return _open_external_url(url, label); },

            .window_gone = [this] { return _ui_root_destroyed(); },
            .tk_hand_over = [this] { return _ui_thread_hand_over(); },
            .ask_start_recovery =
                [this](std::string_view reason, std::string_view confidence, std::int64_t sample_count,
                       double duration_sec) {
                  // The prompt belongs to the Flight page, so asking goes through that page's
                  // accessor. The prompt's own answer is returned unchanged.
                  return _flight_page()._start_recovery_prompt().show(reason, confidence, sample_count,
                                                                      duration_sec);
                },
        },
        .msfs_landing_debug = [this] { return msfs_landing_debug_; },
        .stage_profile = &poll_stage_profile_,
        .payload_builder = event_payload_builder_.get(),
        .client_version = context_.client_version,
        .outbound = &outbound_,
    };
    // Both clocks come from the collaborators, so the caller who supplied those controls the
    // core's time. Without a runtime factory the core is given a null runtime.
    flight_session_ = std::make_unique<core::FlightSessionCore>(
        windows, collaborators_.monotonic_clock, collaborators_.wall_clock,
        collaborators_.make_session_runtime ? collaborators_.make_session_runtime() : nullptr);
    // These steps need `flight_session_` to be set already: anything in them that asks for the
    // core then gets the finished one instead of entering the build again.
    flight_session_->set_operation_timing(operation_timing_slot_.get());
    _install_start_recovery();
    _install_start_gate();
  }
  return *flight_session_;
}

// The last step for a built point inside the window: count it, then give it either to the
// collaborator's hook or to the live telemetry sender, never to both.
void CockpitLauncherUI::_hand_over_live_telemetry_point(core::TelemetryPoint point) {
  // Counted before the route is chosen, so points taken by the hook are in the figure as well.
  outbound_.count_point_handed_over();
  // A hook that is set replaces the sender completely. The return also comes before the timing
  // scope, so hooked points add nothing to the dispatch timing.
  if (collaborators_.take_live_telemetry_point) {
    collaborators_.take_live_telemetry_point(std::move(point));
    return;
  }
  // The scope measures until the function returns, so it has to stand before the dispatch and must
  // be a named object; an unnamed temporary would end at once.
  const core::OperationTimingScope timed(*operation_timing_slot_, core::TimedOperation::dispatch_live_telemetry_sample);
  outbound_.live_telemetry()._dispatch_live_telemetry_sample(std::move(point));
}

void CockpitLauncherUI::_consume_listener_sample(const ListenerSampleInput& input) {
  // Counting the packet here keeps the source's consumed count moving, so the same packet does not
  // look new again for want of a runtime.
  if (!session_runtime()) {
    // Without a session runtime nothing can take the sample; the packet still counts as seen.
    _sources().note_consumed_packet_count(input.source_name, input.packet_count);
    return;
  }
  // The raw payload and diagnostics are lent, not given: `input` keeps them alive until `consume`
  // returns.
  _flight_session_core().consume(
      input.sample, core::ConsumeArguments{input.raw_payload, input.normalized_diagnostics.get(), input.packet_count,
                                           input.source_name, input.emit_msfs_landing_debug});
}

void CockpitLauncherUI::_stream_sample_for_active_session(const std::shared_ptr<core::TelemetrySample>& sample,
                                                          const Json* extra_metadata) {
  // Opened before the runtime test, so calls that stream nothing are timed too. Moving the test
  // above it would change what the figure counts.
  const core::OperationTimingScope timed(*operation_timing_slot_,
                                         core::TimedOperation::stream_sample_for_active_session);
  if (!session_runtime()) return;
  _flight_session_core().stream_sample_for_active_session(sample, extra_metadata);
}

bool CockpitLauncherUI::_reset_stale_active_session_before_stream(const core::TelemetrySample& sample) {
  // False means that nothing was reset, which is also the right answer when there is no runtime
  // and so no session that could be stale.
  if (!session_runtime()) return false;
  return _flight_session_core().reset_stale_active_session_before_stream(sample);
}

void CockpitLauncherUI::_maybe_record_xplane_rule_audit(const core::TelemetrySample& sample,
                                                        const core::ListenerPayload& raw_payload,
                                                        const Json* diagnostics) {
  const core::OperationTimingScope timed(*operation_timing_slot_, core::TimedOperation::maybe_record_xplane_rule_audit);
  // Copied into a string of its own. Without a runtime the phase is empty, and the gate is still
  // called with it instead of being skipped.
  const std::string phase = session_runtime() ? session_runtime()->phase().detected_phase : std::string();
  // The record's raw focus takes no freshness member, so the payload's JSON is not written for it.
  xplane_rule_audit_gate_.record(sample, phase, _settings().current_settings().xplane_profile, raw_payload.body(),
                                 diagnostics, std::filesystem::path(context_.config_dir));
}

namespace {

// Gathers what both runway feeds need. The arguments it refers to must outlive the returned
// context, which is why the callers keep the settings, the canonical view and the source key in
// named locals.
core::RunwayFeedContext cockpit_runway_context(const CockpitLauncherUI& ui,
                                               const core::SessionTelemetryRuntimeState* runtime,
                                               const SimBriefPlans& plans, std::string_view client_version,
                                               const core::LauncherSettings& normalized,
                                               std::string_view current_source_key,
                                               const core::CanonicalSessionView* canonical) {
  // Filled by position, so the order has to match the struct's members. The plan pointer points
  // into the plans' own storage and is null without an active plan. The control sender is offered
  // only while it is bound; otherwise the feed sees null.
  return core::RunwayFeedContext{
      normalized,
      runtime,
      client_version,
      canonical,
      plans.active_session() ? &*plans.active_session() : nullptr,
      ui._sources().runway_control_sender()->bound() ? ui._sources().runway_control_sender() : nullptr,
      current_source_key};
}

}  // namespace

void CockpitLauncherUI::_observe_runway_geometry_diagnostics(std::string_view source_name,
                                                             const core::TelemetrySample& sample,
                                                             const core::ListenerPayload& raw_payload) {
  // Null when there is no collector or one of another kind. Testing first avoids normalizing the
  // settings and building the canonical view for nothing.
  auto* collector = dynamic_cast<core::RunwayGeometryCollector*>(runway_geometry_diagnostics_.get());
  if (collector == nullptr) return;
  const core::LauncherSettings normalized = _settings().current_settings().normalized();
  // Held in a local so that the address passed below stays valid during the call; an empty view
  // becomes a null pointer.
  const std::optional<core::CanonicalSessionView> canonical = _session_identity_state().canonical_session_view();
  // Calls the free function whose name lacks the leading underscore. The source key in the context
  // is empty here because the source travels as the separate `source_name` argument.
  observe_runway_geometry_diagnostics(
      *collector,
      cockpit_runway_context(*this, session_runtime(), simbrief_plans_, context_.client_version, normalized, "",
                             canonical ? &*canonical : nullptr),
      source_name, sample, *raw_payload.body());  // reads no freshness member
}

void CockpitLauncherUI::_request_post_landing_runway_geometry(const core::TelemetrySample* sample,
                                                              std::string_view profile_name,
                                                              const Json& terminal_landing_evidence,
                                                              const Json& final_attempt, bool landing_eligible) {
  auto* collector = dynamic_cast<core::RunwayGeometryCollector*>(runway_geometry_diagnostics_.get());
  // Unlike the per-sample feed, a request may come without a sample. It is then dropped without a
  // trace.
  if (collector == nullptr || sample == nullptr) return;
  const core::LauncherSettings normalized = _settings().current_settings().normalized();
  // Owns the text: the context is built from a view of it, so a temporary in its place would leave
  // that view dangling. No current source gives an empty key.
  const std::string source_key = _sources()._current_source_key().value_or("");
  const std::optional<core::CanonicalSessionView> canonical = _session_identity_state().canonical_session_view();
  request_post_landing_runway_geometry(
      *collector,
      cockpit_runway_context(*this, session_runtime(), simbrief_plans_, context_.client_version, normalized, source_key,
                             canonical ? &*canonical : nullptr),
      sample, profile_name, terminal_landing_evidence, final_attempt, landing_eligible);
}

void CockpitLauncherUI::_show_score_panel_texts(const core::live_score::ScorePanelTexts& texts) {
  // The three texts come from one event and are written together, so the total, the last event and
  // the recent list on the panel belong to the same state.
  vars_.flight_score_total_var.show(texts.total);
  vars_.flight_score_last_event_var.show(texts.last_event);
  vars_.flight_score_recent_var.show(texts.recent);
}

}  // namespace flyvane_v2::launcher
