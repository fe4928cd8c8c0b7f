/*
 * Sends a session's finish to the backend with bounded retries and turns what was observed into
 * window and gate updates. prepare_terminal_operation builds a private context,
 * dispatch_finish_with_retry fills its dispatch state, and TerminalDispatchEffects then either
 * applies that state for a current owner or completes a detached one from its result. No lock
 * guards the context, so the send must have ended before its effects are applied. Results made
 * here carry error kinds of their own, and the drop rule reads those kinds before any HTTP status,
 * which keeps a stored finish from being deleted without the backend's word.
 */
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/value_text.hpp"
#include "flyvane_v2/core/session/finish_payload_sanitizing.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"

namespace flyvane_v2::core {

namespace {

using integrations::BackendDispatchResult;

// A value without a text form becomes the empty string, so callers have one case to test for a
// missing id.
std::string context_text(const Json& value) { return core::value_text(value).value_or(std::string()); }

// The context's own id, else the payload's.
std::string owner_id(const Json& context, const Json& payload, std::string_view context_key,
                     std::string_view payload_key) {
  std::string id = context_text(member_or_null(context, context_key));
  if (!id.empty()) return id;
  return context_text(member_or_null(payload, payload_key));
}

// The error kind alone decides. The lost-session result made below carries a different kind on
// purpose and so still counts as the backend's word; a result without an error does too.
bool made_on_client(const BackendDispatchResult& result) {
  return result.error && (result.error->kind == SEND_BLOCKED_ERROR_KIND || result.error->kind == CLIENT_FAILURE_ERROR_KIND);
}

// The dash is for log lines; _clear_terminal_owner_pending treats it as no id, should it ever come
// back as one.
std::string id_or_dash(const std::string& value) { return value.empty() ? std::string("-") : value; }

// The endpoint a mark names: the timing's, else the finish endpoint.
std::string mark_endpoint(const Json& timing) {
  std::string endpoint = core::value_text(member_or_null(timing, "endpoint")).value_or(std::string());
  return endpoint.empty() ? std::string(FLIGHT_FINISH_ENDPOINT) : endpoint;
}

// A failure that carries no error is final: without the flag there is nothing to justify another
// send.
bool is_retryable_answer(const BackendDispatchResult& result) { return result.error && result.error->retryable; }

bool plain_sleep(double seconds) {
  // The cap keeps the conversion to the clock's integer ticks in range: 1e9 seconds is 1e18
  // nanoseconds, below the 64-bit limit of about 9.2e18. A NaN fails the comparison and does not
  // sleep.
  if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 1e9)));
  // Nothing can interrupt this sleep, so it never reports a stop.
  return false;
}

// The pause after attempt `attempt` (1 for the first): its element, the last repeating.
double retry_pause(const std::vector<double>& delays, std::int64_t attempt) {
  // Must come before the index is computed, since size() - 1 would wrap around on an empty list.
  if (delays.empty()) return 0.0;
  // With delays {0.5, 1.0}, attempt 1 gives 0.5, attempt 2 gives 1.0, and attempt 3 is clamped to
  // index 1 and gives 1.0 again.
  const std::size_t index = std::min(static_cast<std::size_t>(attempt - 1), delays.size() - 1);
  return delays[index];
}

// The lost-session result in place of the backend's answer, marked as the backend's word.
BackendDispatchResult session_missing_result(const Json& timing) {
  BackendDispatchResult result =
      backend_session_blocked_dispatch_result(mark_endpoint(timing), FINISH_REQUEST_TYPE,
                                              CockpitLauncherConstants::BACKEND_SESSION_LOST_GUIDANCE,
                                              timing_http_status(timing));
  // The backend's message has been replaced by guidance text, so its missing-session phrase can no
  // longer be searched for. This kind carries the fact on to should_drop_pending_finish_payload.
  if (result.error) result.error->kind = std::string(BACKEND_SESSION_MISSING_ERROR_KIND);
  return result;
}

}  // namespace

BackendDispatchResult failed_safe_finish_result(std::string_view type_name, std::string_view message) {
  BackendDispatchResult result;
  result.status = integrations::BackendDispatchStatus::FAILED_SAFE;
  // The client-failure kind is what keeps this result from giving up a stored finish, whatever the
  // message text happens to contain.
  result.error = integrations::BackendDispatchError{
      std::string(CLIENT_FAILURE_ERROR_KIND), std::string(type_name) + ": " + std::string(message), true};
  result.transport_response = Json{{"endpoint", std::string(FLIGHT_FINISH_ENDPOINT)},
                                   {"request_type", std::string(FINISH_REQUEST_TYPE)},
                                   {"error_class", std::string(type_name)}};
  return result;
}

bool backend_said_session_missing(const BackendDispatchResult* result) {
  // Results made here are ruled out first, because a blocked send can be built from the same
  // lost-session helper as a real answer.
  if (result == nullptr || made_on_client(*result) || !is_backend_session_missing_result(result)) return false;
  return result->error && backend_session_missing_message(Json(result->error->message));
}

bool should_drop_pending_finish_payload(const BackendDispatchResult* result) {
  // An accepted finish is not this rule's concern, and a result made here proves nothing about the
  // backend, so both leave before any status is read.
  if (result == nullptr || dispatch_ok(*result) || made_on_client(*result)) return false;
  // Recognises the result of session_missing_result, whose message no longer holds the backend's
  // phrase; the next test handles an answer still in its original form.
  if (result->error && result->error->kind == BACKEND_SESSION_MISSING_ERROR_KIND) return true;
  if (backend_said_session_missing(result)) return true;
  const std::optional<std::int64_t> status = timing_http_status(extract_transport_timing(result));
  // An absent status equals neither number, so an answer without an HTTP status keeps the stored
  // finish.
  return status == 409 || status == 422;
}

std::string finish_answer_detail(const BackendDispatchResult* result) {
  if (result == nullptr) return "no detail";
  // An error message explains the failure by itself; the rest handles answers that carry no such
  // message and may look like acceptances.
  if (result->error && !result->error->message.empty()) return result->error->message;
  const Json response = backend_response_mapping(*result);
  std::vector<std::string> parts;
  if (const std::optional<std::int64_t> http_status = timing_http_status(response)) {
    parts.push_back("HTTP " + std::to_string(*http_status));
  }
  // The backend's own status is preferred; the dispatch result's status stands in when the answer
  // has none. A typical detail reads: HTTP 200, status "ok", no flight id.
  const Json& status = member_or_null(response, "status");
  parts.push_back("status \"" + (status.is_null() ? dispatch_status_value(result) : stripped_text(status)) + "\"");
  const std::string flight_id = stripped_text(member_or_null(response, "flight_id"));
  parts.push_back(flight_id.empty() ? std::string("no flight id") : "flight id " + flight_id);
  // Tested by presence, not by value, so an outcome key that is there but null still shows up in
  // the detail.
  if (response.contains("canonical_flight_outcome")) {
    parts.push_back("outcome \"" + stripped_text(member_or_null(response, "canonical_flight_outcome")) + "\"");
  }
  std::string detail = "The backend's answer did not confirm the finish (" + text::join(parts, ", ") + ")";
  const std::string message = stripped_text(member_or_null(response, "message"));
  // The text "None" is treated like an empty message, so it is not appended as if it were an
  // explanation.
  if (!message.empty() && message != "None") detail += ": " + message;
  return detail;
}

TerminalOperationOwner terminal_operation_owner(const Json& context, std::string_view kind) {
  const Json& mapping = member_or_null(context, "finish_mapping");
  // A finish mapping that is missing or not an object is read as empty, which leaves the context's
  // own ids as the single source.
  const Json& payload = mapping.is_object() ? mapping : json_empty_object();
  return TerminalOperationOwner{owner_id(context, payload, "finish_event_id", "event_id"),
                                owner_id(context, payload, "active_session_id", "session_id"),
                                owner_id(context, payload, "active_flight_id", "flight_id"), std::string(kind)};
}

TerminalOperationContext prepare_terminal_operation(const Json& context, std::string_view kind,
                                                    std::optional<BackendDispatchResult> blocked_result,
                                                    TerminalPause pause) {
  // The owner is built in place because its const members rule out assigning it later. A context
  // that is not an object is replaced by an empty one, so later member lookups have an object to
  // work on.
  TerminalOperationContext prepared{.context = context.is_object() ? context : Json::object(),
                                    .terminal_owner = terminal_operation_owner(context, kind),
                                    .dispatch_state = {},
                                    .pause = std::move(pause)};
  // dispatch_finish_with_retry returns this result before its first send, leaving the attempt
  // count at 0 and the timings empty.
  prepared.dispatch_state.blocked_result = std::move(blocked_result);
  return prepared;
}

BackendDispatchResult blocked_finish_result(std::string_view message, bool backend_session_invalid) {
  BackendDispatchResult result =
      backend_session_invalid
          ? backend_session_blocked_dispatch_result(FLIGHT_FINISH_ENDPOINT, FINISH_REQUEST_TYPE, message)
          : auth_blocked_dispatch_result(FLIGHT_FINISH_ENDPOINT, FINISH_REQUEST_TYPE, message);
  // Overwrites the kind on both branches. Without it the drop rule could take a blocked send for a
  // refusal by the backend and delete the stored finish.
  if (result.error) result.error->kind = std::string(SEND_BLOCKED_ERROR_KIND);
  return result;
}

std::string_view terminal_owner_state(const TerminalOperationOwner& owner, const TerminalSessionView& current) {
  const std::string session_id = text::strip(owner.session_id);
  const std::string flight_id = text::strip(owner.flight_id);
  // The flight id is consulted only when the owner has no session id. An owner with session A and
  // flight F does not match a current session B, even if flight F is current there.
  const bool matches = !session_id.empty() ? session_id == current.current_session_id
                                           : !flight_id.empty() && flight_id == current.current_flight_id;
  // A match is not enough: the session must also be active for the owner to count as current.
  if (matches && current.session_active) return OWNER_IS_STILL_CURRENT;
  // Either sign is sufficient here, a current session id or a running flight; with neither, the
  // owner is merely detached.
  if (!current.current_session_id.empty() || current.flight_running) return OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE;
  return OWNER_IS_DETACHED_NO_NEW_SESSION;
}

std::optional<BackendDispatchResult> dispatch_finish_with_retry(integrations::FinishDispatchSender* hook,
                                                                const FinishPayload& finish_payload,
                                                                TerminalOperationContext& context,
                                                                std::int64_t max_attempts,
                                                                const std::vector<double>& retry_delays_sec,
                                                                const iso_time::MonotonicClock& monotonic) {
  const auto* record = std::get_if<core::FlightFinishedPayload>(&finish_payload.value);
  const auto* mapping = std::get_if<Json>(&finish_payload.value);
  // An empty variant, a null mapping and any other mapping that is not an object all end here,
  // ahead of the blocked result, so nothing to send wins over a blocked send.
  if (record == nullptr && (mapping == nullptr || !mapping->is_object())) return std::nullopt;
  TerminalDispatchState& state = context.dispatch_state;
  if (state.blocked_result) return state.blocked_result;

  // One payload for every attempt, so each carries the same event id.
  const bool as_given = mapping != nullptr && finish_payload.sanitized;
  // Sanitised once, outside the loop, into a local that outlives every attempt. For a payload
  // record it stays null and is not sent.
  const Json sanitized = mapping != nullptr && !as_given ? core::sanitize_finish_payload_mapping(*mapping) : Json();
  const Json& sent = as_given ? *mapping : sanitized;
  // A limit of zero or less still allows one attempt.
  const std::int64_t limit = std::max<std::int64_t>(max_attempts, 1);
  // The conditional yields a temporary, either a copy of the context's pause or the plain sleep,
  // and binding it to this reference keeps it alive until the function returns.
  const TerminalPause& pause = context.pause ? context.pause : TerminalPause(plain_sleep);
  const auto clock = [&] { return monotonic ? monotonic() : iso_time::monotonic_seconds(); };
  std::optional<BackendDispatchResult> result;
  std::int64_t attempt = 0;
  while (attempt < limit) {
    // Counted before the send, so the state already names the attempt under way if the hook
    // throws.
    state.attempts = ++attempt;
    const double started = clock();
    // A missing hook still produces a result, a timing and an attempt count, so the effects have
    // the same data to work with as after a real send.
    if (hook == nullptr) {
      result = BackendDispatchResult{};
      result->status = integrations::BackendDispatchStatus::SKIPPED_NO_TRANSPORT;
    } else {
      result = record != nullptr       ? hook->dispatch_flight_finished(record)
               : finish_payload.resend ? hook->resend_flight_finished_mapping(sent)
                                       : hook->dispatch_flight_finished_mapping(sent);
    }
    // Times the hook call in milliseconds, and is recorded before the answer is judged so that
    // every exit below leaves one timing per completed attempt.
    const Json timing =
        extract_transport_timing(&*result, (clock() - started) * 1000.0, FLIGHT_FINISH_ENDPOINT, FINISH_REQUEST_TYPE);
    state.timings.push_back(timing);
    if (dispatch_ok(*result)) {
      if (attempt > 1) {
        state.messages.push_back("Backend send recovered (flight finish): accepted on attempt " +
                                 std::to_string(attempt) + ".");
      }
      return result;
    }
    // Checked ahead of the retryable flag: sending again with a refused key would not change the
    // answer, even if the error is marked retryable.
    if (is_api_key_rejection_result(&*result)) return result;
    // The flag tells the effects to mark the session, while the timing taken from the original
    // answer preserves its endpoint and HTTP status in the replacement result.
    if (backend_said_session_missing(&*result)) {
      state.session_missing = true;
      return session_missing_result(timing);
    }
    // Leaves with the last answer, before any pause or retry line, so the log never announces an
    // attempt that will not follow.
    if (!is_retryable_answer(*result) || attempt >= limit) break;
    const double wait = retry_pause(retry_delays_sec, attempt);
    if (wait > 0.0) {
      // With a limit of 3 and a first delay of 0.5, the line after attempt 1 ends in "attempt 2/3
      // in 0.5s." A wait of zero logs nothing and retries at once.
      state.messages.push_back("Backend send retry scheduled (flight finish): attempt " + std::to_string(attempt + 1) +
                               "/" + std::to_string(limit) + " in " + pyfloat::format_fixed(wait, 1) + "s.");
      // True means a stop cut the pause short; the answer already held is returned instead of
      // starting another send.
      if (pause(wait)) break;
    }
  }
  return result;
}

// Both are kept as references, so the window and the gate must outlive this object.
TerminalDispatchEffects::TerminalDispatchEffects(TerminalDispatchWindow& window, TerminalFinishGate& gate)
    : window_(window), gate_(gate) {}

void TerminalDispatchEffects::_clear_terminal_owner_pending(const TerminalOperationOwner& owner) {
  const std::string event_id = text::strip(owner.event_id);
  if (event_id.empty() || event_id == "-") return;
  // Without a store there is nothing to remove, and the call does nothing.
  if (core::PendingFinishStore* store = window_.pending_finish_store()) store->clear(event_id);
}

void TerminalDispatchEffects::mark_key_from(const BackendDispatchResult& result, std::string_view endpoint,
                                            std::optional<std::int64_t> http_status) {
  // An empty message is passed on as no detail, so the window can tell the two apart from real
  // text.
  std::optional<std::string> detail;
  if (result.error && !result.error->message.empty()) detail = result.error->message;
  window_.mark_api_key_invalid(endpoint, http_status, detail);
}

void TerminalDispatchEffects::_apply_terminal_dispatch_effects(const TerminalOperationContext& context,
                                                               const BackendDispatchResult* result) {
  const TerminalDispatchState& state = context.dispatch_state;
  gate_.record_finish_attempts(state.attempts);
  for (const std::string& line : state.messages) window_.append_log(line);
  for (const Json& timing : state.timings) window_.log_client_http_result("flight_finish", timing);
  // The last attempt's timing supplies the endpoint and status for the marks below. After a
  // blocked send it is an empty object, and mark_endpoint then falls back to the finish endpoint.
  const Json timing = state.timings.empty() ? Json::object() : state.timings.back();

  const auto set_outcome = [&](const char* outcome) { gate_.record_finish_outcome(outcome); };
  if (result != nullptr && dispatch_ok(*result)) {
    set_outcome("accepted");
    return;
  }
  // Returns without an outcome, as the session branch does; falling through would record a refused
  // key as "failed".
  if (is_api_key_rejection_result(result)) {
    mark_key_from(*result, mark_endpoint(timing), timing_http_status(timing));
    return;
  }
  // An unset flag compares unequal to true, so a send that never learned anything about the
  // session is not taken for a lost one.
  if (state.session_missing == true) {
    const TerminalOperationOwner& owner = context.terminal_owner;
    window_.mark_backend_session_invalid(mark_endpoint(timing), timing_http_status(timing), owner.session_id,
                                         owner.flight_id);
    return;
  }
  set_outcome("failed");
}

void TerminalDispatchEffects::_complete_detached_terminal_operation(
    const TerminalOperationOwner& owner, const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
    const BackendDispatchResult* result, const TerminalSuccessConsumer& consume) {
  bool dropped = false;
  // A finish taken without a body is acknowledged too, with no report to open.
  const bool acknowledged = terminal_result != nullptr || (result != nullptr && accepted_without_content(*result));
  // The stored finish is cleared before the consumer runs, so a failure while opening the report
  // cannot leave an acknowledged finish waiting to be sent again.
  if (terminal_result != nullptr) {
    _clear_terminal_owner_pending(owner);
    if (consume) consume(terminal_result);
  } else if (acknowledged) {
    _clear_terminal_owner_pending(owner);
  } else if (result != nullptr) {
    // The stored finish does not wait for a session that is gone: the backend's own word
    // still gives it up, and a key the backend refused still blocks the sends that would
    // follow. A result the send gate made here is no refusal: marking the key from it would
    // block every later retry on a key the backend never saw.
    if (should_drop_pending_finish_payload(result)) {
      _clear_terminal_owner_pending(owner);
      dropped = true;
    }
    if (!made_on_client(*result) && is_api_key_rejection_result(result)) {
      // No operation context reaches this method, so the endpoint and status are worked out from
      // the result instead of from recorded timings.
      const RejectionMarkTarget target = rejection_mark_target(result, FLIGHT_FINISH_ENDPOINT, FINISH_REQUEST_TYPE);
      mark_key_from(*result, target.endpoint, target.http_status);
    }
  }
  // The owner state is asked for here, so the line shows where the owner stands at completion. A
  // finish given up for an owner without a session id reads "session=-", "acknowledged=0" and
  // "dropped=1".
  window_.append_log("Finish reliability | terminal_completion_detached kind=" + owner.kind +
                     " event_id=" + id_or_dash(owner.event_id) + " session=" + id_or_dash(owner.session_id) +
                     " owner_state=" + window_.terminal_owner_state(owner) +
                     " acknowledged=" + (acknowledged ? "1" : "0") + (dropped ? " dropped=1" : ""));
}

}  // namespace flyvane_v2::core
