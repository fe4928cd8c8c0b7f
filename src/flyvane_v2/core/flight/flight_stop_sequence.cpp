/*
 * Runs a flight stop from its guards to its closing steps, and the reset to preflight that may
 * begin with such a stop. A stop that passes the guards stops the clock, then tries to classify,
 * assemble, store and dispatch the finish; without a session id or a payload the session is ended
 * locally instead. State is shared through the session core: its stop flag, session runtime, clock
 * and pending store. The store attempt comes before the dispatch, because the dispatch context
 * reports whether the finish was saved.
 */
#include "flyvane_v2/core/flight/flight_stop_sequence.hpp"

#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/flight_finish_eligibility.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/session_state_texts.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::core {
namespace {

std::string stop_id_text(const std::optional<std::string>& id) { return id && !id->empty() ? *id : std::string("-"); }

}  // namespace

// An empty clock function is replaced by the monotonic system clock, so now_ can be called without
// a check.
FlightStopSequence::FlightStopSequence(core::FlightSessionCore& core, FlightSessionEvents& events,
                                       FlightSettings* settings, core::FlightSources& sources,
                                       core::SessionSendBlocks& send_blocks, iso_time::MonotonicClock now)
    : core_(core),
      events_(events),
      settings_(settings),
      sources_(sources),
      send_blocks_(send_blocks),
      now_(now ? std::move(now) : iso_time::MonotonicClock(iso_time::monotonic_seconds)) {}

const FlightWindowPort& FlightStopSequence::window() const { return core_.window_port(); }

// Names the initiator and sets the automatic mark to an explicit false, since absent values would
// stay out of the finish's metadata. Attempts and retry delays keep the request's defaults.
bool FlightStopSequence::_stop_flight_from_button() {
  FlightStopRequest request;
  request.finish_initiated_by = "manual_stop_button";
  request.auto_finished = false;
  return _stop_flight(request);
}

// False means the stop was refused and changed no flight state. True means the steps ran, whether
// the finish was handed over or the session ended locally; it says nothing about delivery. An
// exception from a step leaves through the closing steps.
bool FlightStopSequence::_stop_flight(const FlightStopRequest& request) {
  if (stand_in_) return stand_in_(request);

  FlightStop& stop = core_.flight_stop();
  if (const std::optional<FlightStopRefusal> refusal =
          stop.refusal(core_.manual_finish().dispatch_inflight(), core_.flight_clock().running())) {
    window().log(refusal->line);
    if (refusal->session_state_text) window().show(FlightStatusText::session_state, *refusal->session_state_text);
    return false;
  }

  // Set before the first step, so a stop requested from inside one of the steps or their event
  // handlers is refused by the first guard.
  stop.set_in_progress(true);
  // The closing steps run on every exit from here on, and the flag is cleared even when
  // the first of them fails.
  const auto close = [this, &stop] {
    try {
      events_.sensor_audit_sessions_ended(SensorAuditSessionsEnded{.reason = "flight_finished"});
    } catch (...) {
      stop.set_in_progress(false);
      throw;
    }
    stop.set_in_progress(false);
  };
  try {
    const SessionTelemetryRuntimeState& runtime = *core_.session_runtime();
    // The ids are copied, not referenced, because the local ending deactivates the runtime and
    // still logs the session id afterwards.
    const std::optional<std::string> session_id = runtime.identity().current_session_id;
    const std::optional<std::string> flight_id = runtime.identity().current_flight_id;
    const double now = now_();

    core_.stop_flight_clock(now);
    window().show(FlightStatusText::session_state, core::SESSION_STOPPED_TEXT);
    stop.record_finish_dispatch_ok(std::nullopt);
    // No buffered sample of the ended flight is sent after it.
    core_.cancel_pre_start_replay();

    const std::shared_ptr<const TelemetrySample> sample = sources_._current_operational_sample();
    // The checks run left to right: an absent or empty id skips the hand-over before the id is
    // dereferenced, and the stop falls through to the local ending.
    const bool handed_over =
        session_id && !session_id->empty() && hand_over_flight_finish(request, *session_id, flight_id, sample);
    if (!handed_over) finish_session_locally(session_id);
  } catch (...) {
    close();
    throw;
  }
  close();
  return true;
}

// Returns false only when the assembly yields no payload, which sends the caller to the local
// ending. A failed classification or a failed store still returns true, because the finish goes to
// the dispatch either way.
bool FlightStopSequence::hand_over_flight_finish(const FlightStopRequest& request, const std::string& session_id,
                                                 const std::optional<std::string>& flight_id,
                                                 const std::shared_ptr<const TelemetrySample>& sample) {
  SessionTelemetryRuntimeState& runtime = *core_.session_runtime();
  // A classification that fails must not cost the flight its finish: it is sent without
  // a decision, as the assembly allows.
  std::optional<FlightOutcomeDecision> decision;
  try {
    // An absent automatic mark counts as not automatic when the trigger is chosen. If this throws,
    // the decision stays empty and the failure is only logged.
    decision = core_
                   .finish_eligibility(
                       {&runtime, core_.latest_sample(), sources_._current_operational_sample()},
                       core::finish_trigger_for_stop(request.auto_finished == true, request.finish_initiated_by),
                       request.finish_initiated_by)
                   .decision;
  } catch (...) {
    window().log("Finish reliability | eligibility failed safely: " + current_exception_bare_type_name() + ": " +
                      current_exception_text());
  }
  (void)core_.terminal_finish_gate()._enter_terminal_finish_gate(session_id);
  // Without a decision the flight is not marked: only a known outcome other than COMPLETED does
  // that.
  if (decision && decision->outcome != FlightOutcome::COMPLETED) core_.mark_flight_not_completed();

  core::FlightFinishAssemblyInputs inputs;
  inputs.active_session_id = session_id;
  inputs.active_flight_id = flight_id;
  inputs.current_finish_sample = sample;
  inputs.outcome_decision = decision;
  inputs.finish_initiated_by = request.finish_initiated_by;
  inputs.auto_finished = request.auto_finished;
  inputs.user_confirmed_finish_on_close = request.user_confirmed_finish_on_close;
  const core::FlightFinishAssembly assembly =
      assembly_stand_in_ ? assembly_stand_in_(inputs) : core_._assemble_flight_finished_payload(inputs);
  // Not even the minimal finish could be built (the assembly logged the loss): the
  // session ends here.
  if (!assembly.finish_payload) return false;
  // Refers into the local assembly, which therefore has to live until the dispatch call below has
  // returned.
  const FlightFinishedPayload& payload = *assembly.finish_payload;

  Json finish_mapping = finish_payload_to_mapping(payload).value_or(Json::object());
  // Taken while the mapping is still filled: the mapping is moved into the dispatch context
  // further down, but the id is needed for both the log line and that context.
  const std::string event_id = pending_finish_event_id(finish_mapping);
  PendingFinishStore* store = core_.pending_finish_store();
  // Reads the queue anew on each call and gives 0 without a store. The first reading has to come
  // before the persist call, or the log line could not show the queue's change.
  const auto queue_length = [store] { return store ? store->queue().size() : 0u; };
  const std::size_t queue_before = queue_length();
  bool persisted = false;
  try {
    // A missing store gives false without a call, and a throwing one is logged and counts as false
    // too. Neither ends the hand-over.
    persisted = store && store->persist(payload);
  } catch (...) {
    persisted = false;
    window().log("Finish reliability | pending_persist_failed: " + current_exception_bare_type_name() + ": " +
                      current_exception_text());
  }
  window().log(flight_stop_enqueue_line({.event_id = event_id,
                                              .session_id = session_id,
                                              .phase = runtime.phase().detected_phase,
                                              .touchdown_fpm = runtime.touchdown().touchdown_fpm,
                                              .touchdown_g = runtime.touchdown().touchdown_g,
                                              .queue_before = queue_before,
                                              .queue_after = queue_length(),
                                              .persisted = persisted}));
  if (!persisted) {
    window().log(
        "Flight finish could not be saved for retry after restart. Any in-memory retry is available only while this "
        "client remains open.");
  }

  // Carries the finish as a mapping along with the persisted flag, while the typed payload goes to
  // the dispatch as its own argument. The server address is read from the settings form at this
  // point, not at the flight's start.
  const Json context = flight_stop_dispatch_context({.session_id = session_id,
                                                     .flight_id = flight_id,
                                                     .finish_mapping = std::move(finish_mapping),
                                                     .finish_event_id = event_id,
                                                     .persisted = persisted,
                                                     .profile_name = assembly.profile_name,
                                                     .runtime_detection = assembly.runtime_detection,
                                                     .simbrief_payload = assembly.simbrief_payload,
                                                     .finish_initiated_by = request.finish_initiated_by,
                                                     .auto_finished = request.auto_finished,
                                                     .server_url = form_server_url(settings_)});
  (void)core_.manual_finish()._schedule_manual_finish_dispatch(payload, context, request.finish_max_attempts,
                                                               request.finish_retry_delays_sec);
  // The scheduling result is not looked at: once a payload exists, the hand-over counts as done
  // and the local ending is skipped.
  return true;
}

// Ends the session with no finish to send. The runtime is deactivated first, so the phase shown
// below is the one it reports afterwards. The elapsed time in the log comes from the clock that
// the stop has already halted.
void FlightStopSequence::finish_session_locally(const std::optional<std::string>& session_id) {
  SessionTelemetryRuntimeState& runtime = *core_.session_runtime();
  runtime.deactivate();
  release_session_holds("flight_finished");
  core_.reset_live_score_history();
  core_.reset_landing_auto_finish();
  window().show(FlightStatusText::phase, runtime.phase().detected_phase);
  events_.flight_views_stale({});
  window().log("Session finished: " + stop_id_text(session_id) +
                    " (runtime=" + format_runtime(core_.flight_clock().elapsed_sec()) + ").");
}

// Lifts the block on sending for an invalid backend session and the lock on the automatic source;
// the reason goes to the source lock only.
void FlightStopSequence::release_session_holds(std::string_view reason) {
  send_blocks_._clear_backend_session_invalid_state();
  sources_._reset_auto_source_session_lock(reason);
}

// Brings the flight back to preflight. The order matters: a running flight is stopped first, so
// its finish is assembled before the flight state is reset, and the window texts are written last.
void FlightStopSequence::_reset_flight() {
  events_.flight_reset_begun({});
  // This stop names no initiator and no automatic mark. Its result is ignored, so a refusal does
  // not hold up the reset: with an earlier finish still sending, the refusal shows "Session:
  // FINISH SENDING", the steps below still run, and the stopped text replaces it at the end.
  if (core_.flight_clock().running()) (void)_stop_flight();

  // A start still waiting for the backend belongs to the flight being reset: its answer is
  // made stale, Start works again at once, and its buffered samples are not replayed.
  if (const std::optional<std::int64_t> generation = core_.invalidate_start_in_flight()) {
    window().log("Start reliability | start_invalidated reason=flight_reset generation=" +
                      std::to_string(*generation));
  }
  core_.cancel_pre_start_replay();

  send_blocks_._clear_backend_session_invalid_state();
  core_.reset_flight_state();
  events_.session_plans_released(SessionPlansReleased{.why = SessionPlansRelease::flight_reset});
  core_.reset_flight_outbound_figures();
  events_.diagnostic_sessions_ended({});
  SessionTelemetryRuntimeState& runtime = *core_.session_runtime();
  // Needed here whichever way the stop went, since only the local ending above deactivates the
  // runtime as a step of its own; after that ending this is a second call.
  runtime.deactivate();
  sources_._reset_auto_source_session_lock("flight_reset");
  core_.reset_live_score_history();
  window().show(FlightStatusText::phase, runtime.phase().detected_phase);
  window().show(FlightStatusText::session_state, core::SESSION_STOPPED_TEXT);
  window().show(FlightStatusText::session_started, core::STARTED_NONE_TEXT);
  events_.flight_views_stale({});
  window().log("Flight runtime reset to preflight.");
}

}  // namespace flyvane_v2::core
