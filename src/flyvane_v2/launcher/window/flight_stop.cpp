// The flight stop: ends the running flight and hands its finish to the manual finish
// dispatch. It refuses a stop already under way, one while a finish is still being sent and
// one without a running flight; otherwise it marks the flight stopped, classifies it,
// closes the session's live stream, has the finish assembled, saves it for retry after a
// restart and hands it on. It sends nothing and waits for nothing: the dispatch completion
// ends the session. A session the backend never gave an id is ended here. Tk thread only.
#include <algorithm>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_stop.hpp"
#include "flyvane_v2/launcher/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/launcher/flight/manual_finish.hpp"

namespace flyvane_v2::launcher {
namespace {

std::string stop_id_text(const std::optional<std::string>& id) { return id && !id->empty() ? *id : std::string("-"); }

}  // namespace

bool CockpitLauncherUI::_stop_flight_from_button() {
  FlightStopRequest request;
  request.finish_initiated_by = "manual_stop_button";
  request.auto_finished = false;
  return _stop_flight(request);
}

bool CockpitLauncherUI::_stop_flight(const FlightStopRequest& request) {
  // Tests stand in for the whole stop to see how its callers ask it.
  if (collaborators_.stop_flight) return collaborators_.stop_flight(request);

  core::FlightStop& stop = _flight_session_core().flight_stop();
  if (const std::optional<core::FlightStopRefusal> refusal =
          stop.refusal(_manual_finish_component().dispatch_inflight(), is_flight_running())) {
    append_log(refusal->line);
    if (refusal->session_state_text) vars_.session_state_var.set(*refusal->session_state_text);
    return false;
  }

  stop.set_in_progress(true);
  // The closing steps run on every exit from here on, and the flag is cleared even when
  // the first of them fails.
  const auto close = [this, &stop] {
    try {
      _finish_sensor_audit_sessions("flight_finished");
    } catch (...) {
      stop.set_in_progress(false);
      throw;
    }
    stop.set_in_progress(false);
  };
  try {
    const std::optional<std::string> session_id = session_runtime()->identity().current_session_id;
    const std::optional<std::string> flight_id = session_runtime()->identity().current_flight_id;
    const double now = _monotonic_now();

    _flight_session_core().stop_flight_clock(now);
    vars_.session_state_var.set(SESSION_STOPPED_TEXT);
    stop.record_finish_dispatch_ok(std::nullopt);
    // No buffered sample of this flight is sent after its stop.
    _cancel_pre_start_buffer_replay();

    const std::shared_ptr<const core::TelemetrySample> sample = _sources()._current_operational_sample();
    const bool handed_over = session_id && !session_id->empty() && _hand_over_flight_finish(request, *session_id,
                                                                                            flight_id, sample);
    if (!handed_over) _finish_session_locally(session_id);
  } catch (...) {
    close();
    throw;
  }
  close();
  return true;
}

bool CockpitLauncherUI::_hand_over_flight_finish(const FlightStopRequest& request, const std::string& session_id,
                                                 const std::optional<std::string>& flight_id,
                                                 const std::shared_ptr<const core::TelemetrySample>& sample) {
  // A classification that fails must not cost the flight its finish: it is sent without
  // a decision, as the assembly allows.
  std::optional<core::FlightOutcomeDecision> decision;
  try {
    decision = _flight_session_core()
                   .finish_eligibility({session_runtime(), latest_msfs_sample_, _sources()._current_operational_sample()},
                                       finish_trigger_for_stop(request.auto_finished == true, request.finish_initiated_by),
                                       request.finish_initiated_by)
                   .decision;
  } catch (...) {
    append_log("Finish reliability | eligibility failed safely: " + current_exception_bare_type_name() + ": " +
               current_exception_text());
  }
  (void)_flight_session_core().terminal_finish_gate()._enter_terminal_finish_gate(session_id);
  if (decision && decision->outcome != core::FlightOutcome::COMPLETED) {
    _flight_session_core().mark_flight_not_completed();
  }

  FlightFinishAssemblyInputs inputs;
  inputs.active_session_id = session_id;
  inputs.active_flight_id = flight_id;
  inputs.current_finish_sample = sample;
  inputs.outcome_decision = decision;
  inputs.finish_initiated_by = request.finish_initiated_by;
  inputs.auto_finished = request.auto_finished;
  inputs.user_confirmed_finish_on_close = request.user_confirmed_finish_on_close;
  const FlightFinishAssembly assembly = _assemble_flight_finished_payload(inputs);
  // Not even the minimal finish could be built (the assembly logged the loss): the
  // session ends here.
  if (!assembly.finish_payload) return false;
  const core::FlightFinishedPayload& payload = *assembly.finish_payload;

  const Json finish_mapping = core::finish_payload_to_mapping(payload).value_or(Json::object());
  const std::string event_id = core::pending_finish_event_id(finish_mapping);
  const auto queue_length = [this] { return pending_finish_store_ ? pending_finish_store_->queue().size() : 0u; };
  const std::size_t queue_before = queue_length();
  bool persisted = false;
  try {
    persisted = pending_finish_store_ && pending_finish_store_->persist(payload);
  } catch (...) {
    persisted = false;
    append_log("Finish reliability | pending_persist_failed: " + current_exception_bare_type_name() + ": " +
               current_exception_text());
  }
  append_log(core::flight_stop_enqueue_line({.event_id = event_id,
                                              .session_id = session_id,
                                              .phase = session_runtime()->phase().detected_phase,
                                              .touchdown_fpm = session_runtime()->touchdown().touchdown_fpm,
                                              .touchdown_g = session_runtime()->touchdown().touchdown_g,
                                              .queue_before = queue_before,
                                              .queue_after = queue_length(),
                                              .persisted = persisted}));
  if (!persisted) {
    append_log(
        "Flight finish could not be saved for retry after restart. Any in-memory retry is available only while this "
        "client remains open.");
  }

  const Json context = core::flight_stop_dispatch_context(
      {.session_id = session_id,
       .flight_id = flight_id,
       .finish_mapping = finish_mapping,
       .finish_event_id = event_id,
       .persisted = persisted,
       .profile_name = assembly.profile_name,
       .runtime_detection = assembly.runtime_detection,
       .simbrief_payload = assembly.simbrief_payload,
       .finish_initiated_by = request.finish_initiated_by,
       .auto_finished = request.auto_finished,
       .server_url = _settings()._collect_settings_from_vars().server_url});
  (void)_schedule_manual_finish_dispatch(payload, context, request.finish_max_attempts,
                                         request.finish_retry_delays_sec);
  return true;
}

void CockpitLauncherUI::_finish_session_locally(const std::optional<std::string>& session_id) {
  session_runtime()->deactivate();
  _backend_send_blocks()->_clear_backend_session_invalid_state();
  _sources()._reset_auto_source_session_lock("flight_finished");
  _flight_session_core().reset_live_score_history();
  _reset_landing_auto_finish_stable_samples();
  vars_.phase_var.set(session_runtime()->phase().detected_phase);
  _refresh_runtime_summary();
  _refresh_sidebar_status();
  append_log("Session finished: " + stop_id_text(session_id) + " (runtime=" + _format_runtime(flight_elapsed_sec()) +
             ").");
}

// The flight clock is the flight core's; before the core is built no flight has started.
bool CockpitLauncherUI::is_flight_running() const { return flight_session_ && flight_session_->flight_clock().running(); }

void CockpitLauncherUI::_set_flight_running(bool running) { _flight_session_core().set_flight_running(running); }

std::optional<double> CockpitLauncherUI::flight_started_mono() const {
  return flight_session_ ? flight_session_->flight_clock().started_mono() : std::nullopt;
}

std::optional<std::string> CockpitLauncherUI::flight_started_utc() const {
  return flight_session_ ? flight_session_->flight_clock().started_utc() : std::nullopt;
}

double CockpitLauncherUI::flight_elapsed_sec() const {
  return flight_session_ ? flight_session_->flight_clock().elapsed_sec() : 0.0;
}

bool CockpitLauncherUI::_flight_active_state() const {
  return flight_session_ && flight_session_->flight_clock().active();
}

bool CockpitLauncherUI::_flight_completed_state() const {
  return flight_session_ && flight_session_->flight_clock().completed();
}

void CockpitLauncherUI::_set_flight_state(bool active, bool completed) {
  _flight_session_core().set_flight_flags(active, completed);
}

void CockpitLauncherUI::_set_flight_clock(std::optional<double> started_mono, std::optional<std::string> started_utc,
                                          double elapsed_sec) {
  _flight_session_core().set_flight_clock(started_mono, std::move(started_utc), elapsed_sec);
}

}  // namespace flyvane_v2::launcher
