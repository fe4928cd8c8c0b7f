/*
 * Uploads flight evidence through the transport runtime, with at most one upload in flight per
 * key. A dispatch passes the switch, the send blocks and the dispatcher check, builds the payload,
 * registers its key and submits the work. The completion callback frees the key and turns the
 * outcome into a log line or a send block. The key set is guarded by a mutex, and a registered key
 * must be released whether its submission is refused or completed, or later uploads under it would
 * be dropped.
 */
#include "flyvane_v2/launcher/outbound/flight_evidence_upload.hpp"

#include <utility>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/session/flight_evidence.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::launcher {

namespace {

using integrations::BackendDispatchResult;

// An empty id is treated like an absent one.
std::string evidence_id_or_dash(const std::optional<std::string>& value) {
  return value && !value->empty() ? *value : std::string("-");
}

}  // namespace

std::string flight_evidence_upload_key(const Json& payload, const std::optional<std::string>& session_id,
                                       const std::optional<std::string>& flight_id) {
  // An event id that is a non-blank string is the key by itself: " e7 " gives "e7". Otherwise the
  // ids form it, so session "s1" without a flight gives "s1:-", and payloads without an event id
  // for the same session and flight share one key.
  const Json& event_id = member_or_null(payload, "event_id");
  std::string key = event_id.is_string() ? text::strip(event_id.get<std::string>()) : std::string();
  if (!key.empty()) return key;
  return evidence_id_or_dash(session_id) + ":" + evidence_id_or_dash(flight_id);
}

FlightEvidenceUpload::FlightEvidenceUpload(FlightEvidenceContext context) : context_(std::move(context)) {}

bool FlightEvidenceUpload::upload_enabled_by_environment() {
  return core::flight_evidence_upload_enabled(platform::Env::get(core::FLIGHT_EVIDENCE_UPLOAD_ENV));
}

int FlightEvidenceUpload::max_total_chars_by_environment() {
  return core::flight_evidence_max_total_chars(platform::Env::get(core::FLIGHT_EVIDENCE_MAX_TOTAL_CHARS_ENV));
}

void FlightEvidenceUpload::_dispatch_flight_evidence_non_blocking(const core::FlightEvidenceUploadArgs& args) {
  // These checks come before the payload is built and the key registered, so an early return has
  // nothing to undo.
  if (!context_.upload_enabled()) return;
  // The block check logs its own guidance.
  if (context_.should_block_backend_dispatch(FLIGHT_EVIDENCE_REQUEST_TYPE, FLIGHT_EVIDENCE_ENDPOINT)) return;
  // Fetched once, tested, and later moved into the work, so the dispatcher that was checked is the
  // one that sends.
  FlightEvidenceDispatcher dispatcher = context_.dispatcher();
  if (!dispatcher) return;

  // Stays null when there is no finish result or its status text is empty. The empty fallback
  // keeps a made-up status out of the payload.
  Json finish_status;
  if (args.finish_dispatch_result != nullptr) {
    std::string status = core::dispatch_status_value(args.finish_dispatch_result, "");
    if (!status.empty()) finish_status = std::move(status);
  }
  const Json payload = context_.build_payload(args, finish_status);
  const std::string key = flight_evidence_upload_key(payload, args.session_id, args.flight_id);
  // Testing and registering happen in one insert under the lock, so two dispatches with the same
  // key cannot both pass. The lock ends with this lambda, before the submission, whose refusal
  // path takes it again in release.
  const bool registered = [&] {
    const std::lock_guard guard(keys_lock_);
    return keys_inflight_.insert(key).second;
  }();
  // The upload already in flight for this key is left alone; this one is dropped silently.
  if (!registered) return;
  _start_flight_evidence_upload_worker(key, payload, args.session_id, args.flight_id, std::move(dispatcher));
}

std::vector<std::string> FlightEvidenceUpload::upload_keys_inflight() const {
  // Returns a copy made under the lock, which may be out of date by the time the caller reads it.
  const std::lock_guard guard(keys_lock_);
  return {keys_inflight_.begin(), keys_inflight_.end()};
}

void FlightEvidenceUpload::release(const std::string& key) {
  const std::lock_guard guard(keys_lock_);
  keys_inflight_.erase(key);
}

void FlightEvidenceUpload::_start_flight_evidence_upload_worker(const std::string& evidence_key,
                                                                const Json& evidence_payload,
                                                                const std::optional<std::string>& session_id,
                                                                const std::optional<std::string>& flight_id,
                                                                FlightEvidenceDispatcher dispatcher) {
  // The work sends its own copy: later changes to the caller's payload never reach it.
  auto snapshot = std::make_shared<const Json>(evidence_payload);
  // The callback set below captures `this`, so this object must outlive any submission whose
  // callback can still run. The ids and the key are captured by value, since the caller's
  // references may be gone by then.
  core::TransportSubmissionOf<BackendDispatchResult> submission;
  submission.kind = "evidence";
  submission.priority = core::TransportPriority::EVIDENCE;
  submission.session_id = session_id;
  submission.dedupe_key = evidence_key;
  submission.work = [dispatcher = std::move(dispatcher), snapshot] {
    Result<BackendDispatchResult> answered = dispatcher(*snapshot);
    // The work returns a plain result, so a failed answer has to leave it as an exception.
    if (!answered.ok()) throw answered.error();
    return std::move(*answered);
  };
  // Delivered on the Tk thread: the window's runtime hands callbacks over through it.
  submission.callback = [this, evidence_key, session_id, flight_id](
                            const std::optional<BackendDispatchResult>& result,
                            const std::optional<core::TransportError>& work_error, const core::TransportOperation&) {
    std::optional<DispatchException> failure;
    // The type name is fixed and the original one moves into the message: a "TimeoutError" with
    // the message "no reply" is logged as "RuntimeError: TimeoutError: no reply".
    if (work_error) failure = DispatchException{"RuntimeError", work_error->type_name + ": " + work_error->message};
    // The pointer refers to the callback's argument and is valid just for this call.
    _complete_flight_evidence_upload(evidence_key, session_id, flight_id, result ? &*result : nullptr, failure);
  };
  if (context_.transport_runtime().submit(std::move(submission))) return;
  // A refused submission has no completion to free the key, so it is released here; otherwise this
  // evidence could not be tried again.
  release(evidence_key);
  context_.marks.append_log("Backend send deferred (flight evidence, session=" + evidence_id_or_dash(session_id) +
                            "): transport queue unavailable");
}

void FlightEvidenceUpload::_complete_flight_evidence_upload(const std::string& evidence_key,
                                                            const std::optional<std::string>& session_id,
                                                            const std::optional<std::string>& flight_id,
                                                            const BackendDispatchResult* result,
                                                            const std::optional<DispatchException>& dispatch_exception) {
  // Comes before the outcome is examined, so none of the early returns below can leave the key
  // registered.
  release(evidence_key);
  const std::string session = evidence_id_or_dash(session_id);
  // Checked first because a failed dispatch may come without a result; the tests below then deal
  // with answers from the backend.
  if (dispatch_exception) {
    context_.marks.append_log("Backend send failed (flight evidence, session=" + session +
                              "): " + log_safe_text(dispatch_exception->type_name) + ": " +
                              log_safe_text(dispatch_exception->message));
    return;
  }
  const std::string status = core::dispatch_status_value(result, "unknown");
  if (result != nullptr && core::dispatch_ok(*result)) {
    context_.marks.append_log("Flight evidence upload | session=" + session +
                              " flight=" + evidence_id_or_dash(flight_id) + " status=" + status);
    return;
  }
  // No log line is written here, as marking the block brings its own guidance. The access to
  // result->error relies on this test being false for a null result.
  if (core::is_api_key_rejection_result(result)) {
    const core::RejectionMarkTarget target =
        core::rejection_mark_target(result, FLIGHT_EVIDENCE_ENDPOINT, FLIGHT_EVIDENCE_REQUEST_TYPE);
    std::optional<std::string> detail;
    if (result->error) detail = result->error->message;
    context_.marks.mark_api_key_invalid(target.endpoint, target.http_status, detail);
    return;
  }
  if (core::is_backend_session_missing_result(result)) {
    const core::RejectionMarkTarget target =
        core::rejection_mark_target(result, FLIGHT_EVIDENCE_ENDPOINT, FLIGHT_EVIDENCE_REQUEST_TYPE);
    // Passes the ids captured when the upload was dispatched, not the current ones, so a late
    // answer is recorded against the session it belonged to.
    context_.marks.mark_backend_session_invalid(target.endpoint, target.http_status, session_id, flight_id);
    return;
  }
  // What remains is any other failure, including a null result, which is logged as "no detail".
  // Neither block is marked for it.
  std::string detail = result != nullptr && result->error ? result->error->message : std::string();
  if (detail.empty()) detail = "no detail";
  context_.marks.append_log("Backend send failed (flight evidence, session=" + session + "): " + log_safe_text(detail));
}

}  // namespace flyvane_v2::launcher
