/*
 * Sends a flight finish through the transport runtime's terminal lane and turns the answer into
 * log lines, session text and the session's end. The two entry overloads meet in schedule, which
 * marks the finish as in flight and passes a context snapshot to submit_to_terminal_lane. An
 * accepted finish comes back through the submission's callback to
 * _complete_manual_finish_dispatch; a refused one is closed on the spot. The mark and the owner
 * sit behind one mutex, which is released before the window is called. Opening the report from the
 * Stop button is a separate entry that shares the success-result store.
 */
#include "flyvane_v2/core/flight/manual_finish.hpp"

#include <exception>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/flight_stop.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/app/log_safe_text.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/session_state_texts.hpp"

namespace flyvane_v2::core {
namespace {

// A null pointer and a value with no text form both give "", so callers need not tell a missing
// member from an unusable one.
std::string manual_text(const Json* value) {
  if (value == nullptr) return "";
  return core::value_text(*value).value_or("");
}

// The result points into the mapping itself, so it lasts only while that mapping lives unchanged.
// A mapping that is not an object gives null, as a missing key does.
const Json* manual_member(const Json& mapping, const char* key) {
  if (!mapping.is_object()) return nullptr;
  const auto found = mapping.find(key);
  return found == mapping.end() ? nullptr : &*found;
}

std::string manual_or_dash(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : std::string("-");
}

// Empty text counts as absent, which lets callers chain fallbacks with value_or: a present but
// empty "finish_event_id" still falls through to the payload's "event_id".
std::optional<std::string> manual_optional_text(const Json& mapping, const char* key) {
  std::string text = manual_text(manual_member(mapping, key));
  if (text.empty()) return std::nullopt;
  return text;
}

Json manual_mapping_or_empty(const Json* value) {
  return value != nullptr && value->is_object() ? *value : Json::object();
}

// The finish as the terminal lane sends it: the stored form of the payload (masked and
// bounded as it was made), else the context's own finish mapping, which the lane sanitises.
FinishPayload frozen_finish_payload(std::optional<Json> mapping, const Json& snapshot) {
  // An empty object is treated like no mapping, so the context's own finish gets its chance. Only
  // this branch sets the sanitized flag, because only this form was prepared beforehand.
  if (mapping && mapping->is_object() && !mapping->empty()) {
    return FinishPayload{.value = std::move(*mapping), .sanitized = true};
  }
  const Json* stored = manual_member(snapshot, "finish_mapping");
  if (stored != nullptr && stored->is_object()) return FinishPayload{.value = *stored};
  // An empty object rather than nothing: submit_to_terminal_lane calls std::get<Json> on the value
  // and needs a Json on each path.
  return FinishPayload{.value = Json::object()};
}

}  // namespace

// True means the lane accepted the finish, not that it was delivered; delivery is known only at
// completion. False covers both a duplicate and a refusal.
bool ManualFinish::_schedule_manual_finish_dispatch(const core::FlightFinishedPayload& finish_payload,
                                                    const Json& context, std::int64_t max_attempts,
                                                    const std::vector<double>& retry_delays_sec) {
  return schedule(core::finish_payload_to_mapping(finish_payload), context, max_attempts, retry_delays_sec);
}

bool ManualFinish::_schedule_manual_finish_dispatch(const Json& finish_payload, const Json& context,
                                                    std::int64_t max_attempts,
                                                    const std::vector<double>& retry_delays_sec) {
  return schedule(core::finish_payload_to_mapping(finish_payload), context, max_attempts, retry_delays_sec);
}

bool ManualFinish::dispatch_inflight() const {
  const std::lock_guard guard(marks_lock_);
  return dispatch_inflight_;
}

// Returns a copy made under the lock. The owner is kept after its finish completes, so a value
// here does not mean that a send is running; dispatch_inflight answers that.
std::optional<TerminalOperationOwner> ManualFinish::dispatch_owner() const {
  const std::lock_guard guard(marks_lock_);
  return owner_;
}

bool ManualFinish::schedule(std::optional<Json> mapping, const Json& context, std::int64_t max_attempts,
                            const std::vector<double>& retry_delays_sec) {
  // Prepared before the mark is set: if this throws, no mark is left behind to block later
  // finishes.
  TerminalOperationContext snapshot = window_.prepare_terminal_operation(context);

  // Test and set happen under one lock, so two calls cannot both find the mark clear. A duplicate
  // returns before the emplace, leaving the running finish's owner in place for the completion to
  // compare with.
  const bool duplicate = [&] {
    const std::lock_guard guard(marks_lock_);
    if (dispatch_inflight_) return true;
    dispatch_inflight_ = true;
    owner_.emplace(snapshot.terminal_owner);
    return false;
  }();
  // Set for a duplicate as well, since the earlier finish is still on its way.
  window_.set_session_state_text(core::FLIGHT_STOP_FINISH_SENDING_TEXT);
  if (duplicate) {
    window_.append_log(std::string(core::FLIGHT_STOP_FINISH_SENDING_LINE));
    return false;
  }
  window_.append_log("Finish reliability | dispatch_scheduled event_id=" +
                     manual_or_dash(manual_optional_text(snapshot.context, "finish_event_id")) +
                     " session=" + manual_or_dash(manual_optional_text(snapshot.context, "active_session_id")));

  // The snapshot is moved away here, so the log line above has to read its ids first.
  return submit_to_terminal_lane(std::move(mapping), std::move(snapshot), max_attempts, retry_delays_sec);
}

bool ManualFinish::submit_to_terminal_lane(std::optional<Json> mapping, TerminalOperationContext context,
                                           std::int64_t max_attempts, const std::vector<double>& retry_delays_sec) {
  // The payload is fixed once here; the ids below, the send and the completion all work from this
  // same form.
  FinishPayload sent = frozen_finish_payload(std::move(mapping), context.context);
  // A reference into sent, good only until sent is moved into the shared payload below, so both
  // ids are read before that.
  const Json& frozen = std::get<Json>(sent.value);
  // Written back so that the completion, which sees only the context, reports and uploads the
  // finish that was really sent.
  context.context["finish_mapping"] = frozen;
  // The context's id wins and the payload's is the fallback: an empty "active_session_id" with a
  // payload "session_id" of "s7" gives "s7". With neither, the id is empty.
  const std::string session_id = manual_optional_text(context.context, "active_session_id")
                                     .value_or(manual_text(manual_member(frozen, "session_id")));
  const std::string event_id =
      manual_optional_text(context.context, "finish_event_id").value_or(manual_text(manual_member(frozen, "event_id")));

  // The work and the observer hold only their own copies and the sender, never the
  // window: the lane may run them after the window has gone.
  auto shared = std::make_shared<TerminalOperationContext>(std::move(context));
  auto sent_payload = std::make_shared<const FinishPayload>(std::move(sent));
  core::TransportFinishSubmissionOf<FinishSendAnswer> submission;
  submission.session_id = session_id;
  submission.dedupe_key = event_id;
  // The sender is fetched now, while scheduling, and the delays are copied because the caller's
  // vector may be gone when the lane runs. The context is shared and not const: the sender writes
  // its dispatch state there and the callback reads it.
  submission.work = [sender = window_.finish_sender(), sent_payload, shared, max_attempts, delays = retry_delays_sec] {
    return sender(*sent_payload, *shared, max_attempts, delays);
  };
  submission.callback = [this, shared](const std::optional<FinishSendAnswer>& answer,
                                       const std::optional<core::TransportError>& error,
                                       const core::TransportOperation&) {
    // A transport error becomes an ordinary failed result, so the completion has one path for
    // failures. The result is a local, and its pointer holds only for this call.
    if (error) {
      const integrations::BackendDispatchResult failed = failed_safe_finish_result(error->type_name, error->message);
      _complete_manual_finish_dispatch(&failed, *shared);
      return;
    }
    // Two optionals are nested: the outer is empty when no answer came, the inner when the sender
    // returned nothing. Both reach the completion as null.
    _complete_manual_finish_dispatch(answer && *answer ? &**answer : nullptr, *shared);
  };
  submission.result_observer = window_.terminal_result_observer(*shared);

  bool accepted = false;
  // A throw while submitting leaves accepted false and is then handled exactly like a refusal.
  try {
    accepted = window_.transport_runtime().submit_finish(std::move(submission));
  } catch (...) {
    window_.append_log("Finish reliability | dispatch_submit failed safely: " + current_exception_text());
  }
  // The mark stays set from here until the completion clears it.
  if (accepted) return true;

  // Refused (shutting down, an empty id, another finish on the lane): the stored finish
  // waits for the retry, and the session ends here at once rather than hang in "sending".
  {
    // This path does not go through the completion, so the mark must be cleared here; left set, it
    // would turn each later finish away as a duplicate.
    const std::lock_guard guard(marks_lock_);
    dispatch_inflight_ = false;
  }
  const std::optional<std::string> active_session = manual_optional_text(shared->context, "active_session_id");
  window_.append_log("Backend send deferred (flight finish, session=" + manual_or_dash(active_session) +
                     "): the transport runtime refused the finish; it stays queued for retry");
  window_.show_pending_finish_status(shared->context);
  // The pending status is shown in either case, but the session is ended only if it still belongs
  // to this finish; otherwise a newer session would be closed in its place.
  if (window_.terminal_owner_state(shared->terminal_owner) == OWNER_IS_STILL_CURRENT) {
    window_.end_finished_session();
    window_.append_log("Session finished: " + manual_or_dash(active_session) +
                       " (runtime=" + window_.format_runtime(window_.flight_elapsed_sec()) + ").");
    window_.set_last_stop_finish_dispatch_ok(false);
  }
  return false;
}

// The result may be null, meaning no answer. The order matters: release the mark, settle the
// success result, check the owner, update the pending store, send the evidence, then end the
// session.
void ManualFinish::_complete_manual_finish_dispatch(const integrations::BackendDispatchResult* result,
                                                    const TerminalOperationContext& context) {
  if (window_.ui_root_destroyed()) return;
  const TerminalOperationOwner& owner = context.terminal_owner;
  {
    // Cleared only when the recorded owner is this one, or none is recorded, so a late completion
    // cannot release the mark of a newer finish.
    const std::lock_guard guard(marks_lock_);
    if (!owner_ || *owner_ == owner) dispatch_inflight_ = false;
  }

  const Json& mapping = context.context;
  // Read where it stands: the finish's whole mapping, kept by the context.
  const Json* stored_finish = manual_member(mapping, "finish_mapping");
  const Json& finish_mapping =
      stored_finish != nullptr && stored_finish->is_object() ? *stored_finish : json_empty_object();
  // The context's id comes first, then the finish's own, then "-", which also serves as the lookup
  // key and the log text below.
  std::string event_id = manual_text(manual_member(mapping, "finish_event_id"));
  if (event_id.empty()) event_id = manual_text(manual_member(finish_mapping, "event_id"));
  if (event_id.empty()) event_id = "-";
  const std::optional<std::string> active_session_id = manual_optional_text(mapping, "active_session_id");
  const std::optional<std::string> active_flight_id = manual_optional_text(mapping, "active_flight_id");
  const std::string profile_name = manual_optional_text(mapping, "profile_name").value_or("default");
  const Json runtime_detection = manual_mapping_or_empty(manual_member(mapping, "runtime_detection"));
  const Json simbrief_payload = manual_mapping_or_empty(manual_member(mapping, "simbrief_payload"));
  const std::string status = dispatch_status_value(result, "unknown");

  // A success already held for this event is preferred; the answer is captured only when there is
  // none. This comes before the owner check because the detached completion needs the result too.
  std::shared_ptr<core::TerminalSuccessResult> terminal = window_.terminal_success_result_for_event(event_id);
  if (!terminal) terminal = window_.capture_terminal_success_result(result, context);

  // The session has moved on, so the return comes before any step that would change the text,
  // flight id or runtime of the current one.
  if (window_.terminal_owner_state(owner) != OWNER_IS_STILL_CURRENT) {
    window_.complete_detached_terminal_operation(owner, terminal, result);
    return;
  }

  window_.apply_terminal_dispatch_effects(context, result);
  // A finish taken without a body is delivered as well: the backend will never name its
  // flight, so it is cleared rather than sent again for ever; only its report cannot open.
  const bool without_content = terminal == nullptr && result != nullptr && accepted_without_content(*result);
  // An answer that has a body but yields no terminal result is not ok, even if the backend
  // accepted it.
  const bool ok = terminal != nullptr || without_content;
  const std::string session_text = manual_or_dash(active_session_id);
  std::optional<std::string> public_flight_id;
  if (ok) {
    if (terminal) {
      public_flight_id = terminal->backend_flight_id;
      window_.set_current_flight_id(*public_flight_id);
    } else {
      window_.append_log(std::string(REPORT_NOT_OPENED_NO_COMPLETED_ID_LINE));
    }
    // Cleared before the count is read, so queue_after no longer includes this finish.
    window_.clear_terminal_owner_pending(owner);
    window_.append_log("Finish reliability | dispatch_outcome event_id=" + event_id + " session=" + session_text +
                       " status=" + status +
                       " cleared=1 queue_after=" + std::to_string(window_.pending_finish_count()));
    window_.set_session_state_text(SESSION_STOPPED_TEXT);
  } else {
    const std::string message = finish_answer_detail(result);
    window_.append_log(std::string(REPORT_NOT_OPENED_NO_COMPLETED_ID_LINE));
    // Without a result there is no ground for dropping, so the finish stays queued. A dropped
    // finish is cleared from the queue yet still counts as not ok.
    const bool drop = result != nullptr && should_drop_pending_finish_payload(result);
    if (drop) window_.clear_terminal_owner_pending(owner);
    window_.append_log("Finish reliability | dispatch_outcome event_id=" + event_id + " session=" + session_text +
                       " status=" + status + " cleared=" + (drop ? "1" : "0") +
                       " queue_after=" + std::to_string(window_.pending_finish_count()));
    window_.append_log("Backend send failed (flight finish, session=" + session_text +
                       "): " + core::log_safe_text(message));
    if (drop) {
      window_.set_session_state_text(SESSION_STOPPED_TEXT);
    } else {
      window_.show_pending_finish_status(mapping);
    }
  }

  // Evidence goes out for failed finishes too, once the owner is known to be current.
  FlightEvidenceUploadArgs evidence;
  evidence.session_id = active_session_id;
  // The flight id is chosen in order: the terminal result's, the window's current public id, then
  // the context's. With no terminal result, a current id "F9" and a context id "c3", the upload
  // carries "F9".
  evidence.flight_id = public_flight_id && !public_flight_id->empty() ? public_flight_id : std::nullopt;
  if (!evidence.flight_id) {
    std::optional<std::string> current = window_.current_public_flight_id();
    evidence.flight_id = current && !current->empty() ? current : active_flight_id;
  }
  evidence.profile_name = profile_name;
  evidence.runtime_detection = runtime_detection;
  evidence.simbrief_payload = simbrief_payload;
  evidence.finish_mapping = finish_mapping;
  evidence.finish_dispatch_result = result;
  window_.dispatch_flight_evidence_non_blocking(evidence);

  // The return value is dropped on purpose: a report that did not open leaves ok as it was.
  if (terminal) (void)window_.consume_terminal_success_result(terminal);

  // Comes after the evidence arguments are filled and handed over, because ending the session
  // drops state such as the SimBrief payloads.
  window_.end_finished_session();
  window_.append_log("Session finished: " + session_text +
                     " (runtime=" + window_.format_runtime(window_.flight_elapsed_sec()) + ").");
  window_.set_last_stop_finish_dispatch_ok(ok);
}

// Builds a success result from the caller's values, without a backend answer, then stores and
// consumes it like one that came from the lane.
bool ManualFinish::_maybe_open_manual_postflight_report_in_browser(const std::string& public_flight_id,
                                                                   std::string_view finish_initiated_by,
                                                                   bool finish_dispatch_ok,
                                                                   std::string_view completion_key,
                                                                   std::string_view flight_outcome) {
  // Other initiators leave without a log line; surrounding spaces are ignored, but letter case
  // counts.
  if (text::strip(finish_initiated_by) != MANUAL_STOP_BUTTON_INITIATOR) return false;
  if (!finish_dispatch_ok) {
    window_.append_log(std::string(REPORT_NOT_OPENED_NO_TERMINAL_ID_LINE));
    return false;
  }
  const std::string key = text::strip(completion_key);
  // " Diverted " becomes "diverted", and a blank outcome becomes "completed".
  std::string outcome = text::to_lower(text::strip(flight_outcome));
  if (outcome.empty()) outcome = "completed";
  core::TerminalSuccessInputs inputs;
  inputs.session_id = "manual-browser";
  inputs.client_flight_id = nullptr;
  inputs.backend_flight_id = public_flight_id;
  inputs.authoritative_outcome = outcome;
  inputs.acceptance_status = "accepted";
  // Without a completion key the event id is derived from the flight, so "F12" gives
  // "manual-browser:F12" and a repeated call for that flight gives the same id.
  inputs.terminal_event_id = key.empty() ? "manual-browser:" + public_flight_id : key;
  inputs.server_url = text::strip(window_.settings_server_url());
  std::optional<core::TerminalSuccessResult> built = core::build_terminal_success_result(inputs);
  if (!built) {
    window_.append_log(std::string(REPORT_NOT_OPENED_NO_TERMINAL_ID_LINE));
    return false;
  }
  return window_.consume_terminal_success_result(window_.store_terminal_success_result(std::move(*built)));
}

}  // namespace flyvane_v2::core
