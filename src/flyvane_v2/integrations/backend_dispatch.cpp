// The in-memory transport and BackendDispatchHook: forensic
// hand-off, privacy projection, de-duplication, the attempt loop and the classification of
// what the transport answered.
#include <cmath>
#include <string>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::integrations {
namespace {

using Status = BackendDispatchStatus;

// Turns a payload into an endpoint and a JSON body, sends it through the configured transport and
// folds the answer, a transport's exception included, into one BackendDispatchResult. The prepare
// methods only build envelopes; the dispatch and resend methods build one and hand it to dispatch,
// which settles the splice, runs the forensic and privacy steps, derives the key and then loops
// over attempts. The key is taken after the privacy step and enters sent_keys_ only when an answer
// counts as accepted or duplicate. That set is shared between calls behind its own mutex and
// forgets its oldest keys when full, so de-duplication reaches back only so far.
bool truthy_member(const Json& mapping, std::string_view key, bool absent) {
  const Json* value = find_entry(mapping, key);
  return value == nullptr ? absent : pyjson::truthy(*value);
}

// A forensic hand-off's failure, thrown or answered, replaces the delivery's status only.
template <class Step>
void forensic_step(ForensicDelivery& delivery, const char* failed_state, Step&& step) {
  bool failed = false;
  try {
    // A step answers with an optional error, so a held value means failure and an empty one
    // success.
    failed = step().has_value();
  } catch (...) {
    failed = true;
  }
  if (!failed) return;
  Json status = Json::object();
  status["state"] = failed_state;
  try {
    delivery.set_status(std::move(status));
  } catch (...) {  // a status that cannot be written leaves the dispatch as it is
  }
}

BackendDispatchResult result_of(BackendDispatchEnvelope envelope, bool dispatched, Status status,
                                std::int64_t attempts) {
  BackendDispatchResult result;
  result.dispatched = dispatched;
  result.envelope = std::move(envelope);
  result.status = status;
  result.attempts = attempts;
  return result;
}

}  // namespace

// Fallback for a transport that takes whole bodies only: the block is written into a copy, so the
// caller's body and splice stay usable for a further attempt.
Result<Json> BackendTransport::send(std::string_view endpoint, const Json& body, const core::BodySplice& splice) {
  Json whole = body;
  core::fill_splice(whole, splice);
  return send(endpoint, whole);
}

Result<Json> InMemoryBackendTransport::send(std::string_view endpoint, const Json& body) {
  sent.push_back(BackendDispatchEnvelope{std::string(endpoint), body, std::nullopt});
  Json reply = Json::object();
  reply["ok"] = true;
  // The count is read after the push, so the first reply says 1 and the number is also the
  // envelope's one-based place in sent.
  reply["stored"] = static_cast<std::int64_t>(sent.size());
  return reply;
}

bool SentKeySet::contains(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  return keys_.contains(key);
}

void SentKeySet::insert(const std::string& key) {
  const std::lock_guard lock(mutex_);
  // A key already held returns here and keeps its old place in order_. This keeps keys_ and order_
  // the same length, which the eviction below relies on: a key queued twice would be erased from
  // the set while a later entry still named it.
  if (!keys_.insert(key).second) return;
  order_.push_back(key);
  if (order_.size() > MAX_KEYS) {  // the oldest key goes first: memory stays bounded
    keys_.erase(order_.front());
    order_.pop_front();
  }
}

std::size_t SentKeySet::size() const {
  const std::lock_guard lock(mutex_);
  return keys_.size();
}

BackendDispatchHook::BackendDispatchHook(BackendDispatchHookOptions options) : options_(std::move(options)) {
  adapter_ = options_.adapter ? options_.adapter : std::make_shared<const BackendPayloadAdapter>();
  // The limit arrives as a double. It is truncated and clamped before the cast, because converting
  // an out-of-range double to an integer is undefined: 2.9 gives 2, 0 or -3 gives 1, 5000 gives
  // 1000, and NaN or infinity gives 1. The lower bound of 1 guarantees that the attempt loop runs
  // at least once.
  const double attempts = std::isfinite(options_.max_attempts) ? std::trunc(options_.max_attempts) : 1.0;
  max_attempts_ = attempts < 1.0 ? 1 : attempts > 1000.0 ? 1000 : static_cast<std::int64_t>(attempts);
  if (!options_.monotonic) options_.monotonic = iso_time::monotonic_seconds;
}

BackendDispatchEnvelope BackendDispatchHook::prepare_flight_started(const core::FlightStartedPayload* payload) const {
  return {options_.start_endpoint, adapter_->build_flight_started_body(payload), std::nullopt};
}

BackendDispatchEnvelope BackendDispatchHook::prepare_flight_finished(const core::FlightFinishedPayload* payload) const {
  return {options_.finish_endpoint, adapter_->build_flight_finished_body(payload), std::nullopt};
}

// Gives a self-contained envelope, with the block already written into the body, for callers that
// read or keep it. dispatch_telemetry_point uses the spliced form instead, which spares that work
// when the transport can write the block itself.
Result<BackendDispatchEnvelope> BackendDispatchHook::prepare_telemetry_point(const TelemetryPointRequest& request) const {
  Result<BackendDispatchEnvelope> envelope = prepare_spliced_telemetry_point(request);
  if (!envelope.ok()) return envelope;
  BackendDispatchEnvelope& prepared = envelope.value();
  if (prepared.splice.block) core::fill_splice(prepared.body, prepared.splice);
  // dispatch fills a body whenever splice.block is set, so the splice is cleared to keep a
  // prepared envelope from being filled a second time.
  prepared.splice = {};
  return envelope;
}

Result<BackendDispatchEnvelope> BackendDispatchHook::prepare_spliced_telemetry_point(
    const TelemetryPointRequest& request) const {
  std::optional<Json> snapshot;
  // The snapshot is taken only when a forensic delivery is configured to use it; otherwise the
  // envelope carries none.
  if (options_.forensic_delivery) snapshot = adapter_->forensic_snapshot(request.sample);
  Result<SplicedBody> body = adapter_->build_spliced_telemetry_point_body(request);
  if (!body.ok()) return std::move(body).error();
  SplicedBody& spliced = body.value();
  return BackendDispatchEnvelope{options_.telemetry_endpoint, std::move(spliced.body), std::move(snapshot),
                                 std::move(spliced.splice)};
}

Result<BackendDispatchEnvelope> BackendDispatchHook::prepare_flight_evidence(const Json* payload) const {
  Result<Json> body = adapter_->build_flight_evidence_body(payload);
  if (!body.ok()) return std::move(body).error();
  return BackendDispatchEnvelope{options_.evidence_endpoint, std::move(body).value(), std::nullopt};
}

BackendDispatchResult BackendDispatchHook::dispatch_flight_started(const core::FlightStartedPayload* payload) {
  return dispatch_envelope(prepare_flight_started(payload));
}

BackendDispatchResult BackendDispatchHook::dispatch_flight_finished(const core::FlightFinishedPayload* payload) {
  return dispatch_envelope(prepare_flight_finished(payload));
}

BackendDispatchResult BackendDispatchHook::dispatch_flight_finished_mapping(const Json& payload) {
  return dispatch_envelope({options_.finish_endpoint, adapter_->build_flight_finished_mapping_body(payload), std::nullopt});
}

BackendDispatchResult BackendDispatchHook::resend_flight_finished_mapping(const Json& payload) {
  // Passing false skips the look-up in sent_keys_, so a finish already recorded as sent goes out
  // again. A successful resend still records its key.
  return dispatch({options_.finish_endpoint, adapter_->build_flight_finished_mapping_body(payload), std::nullopt}, false);
}

Result<BackendDispatchResult> BackendDispatchHook::dispatch_telemetry_point(const TelemetryPointRequest& request) {
  Result<BackendDispatchEnvelope> envelope = prepare_spliced_telemetry_point(request);
  if (!envelope.ok()) return std::move(envelope).error();
  return dispatch_envelope(std::move(envelope).value());
}

Result<BackendDispatchResult> BackendDispatchHook::dispatch_flight_evidence(const Json* payload) {
  Result<BackendDispatchEnvelope> envelope = prepare_flight_evidence(payload);
  if (!envelope.ok()) return std::move(envelope).error();
  return dispatch_envelope(std::move(envelope).value());
}

// Maps the backend's wording to a status, ignoring case and surrounding space: " Already_Completed
// " gives DUPLICATE. A value that is not a string, or a word not listed, gives nullopt, which lets
// classify_response fall back on "ok".
std::optional<BackendDispatchStatus> BackendDispatchHook::normalize_transport_status(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = text::to_lower(text::strip(value.get_ref<const std::string&>()));
  if (text == "accepted") return Status::ACCEPTED;
  if (text == "duplicate" || text == "already_completed" || text == "accepted_existing") return Status::DUPLICATE;
  if (text == "processing") return Status::PROCESSING;
  if (text == "invalid") return Status::INVALID;
  if (text == "rejected") return Status::REJECTED;
  if (text == "failure" || text == "failed_safe" || text == "failed") return Status::FAILED_SAFE;
  return std::nullopt;
}

ResponseClass BackendDispatchHook::classify_response(const Json& response) {
  // An answer that is not a mapping counts as accepted here. dispatch catches that case for flight
  // starts and finishes before calling, so the leniency reaches the other endpoints only.
  if (!response.is_object()) return {Status::ACCEPTED, false, std::nullopt};
  const Json* message_value = find_entry(response, "message");
  std::optional<std::string> message;
  if (message_value != nullptr && !message_value->is_null()) message = pyfloat::py_str(*message_value);
  // A known status decides before "ok".
  if (const Json* status_value = find_entry(response, "status"); status_value != nullptr) {
    for (const Status known : {Status::ACCEPTED, Status::DUPLICATE, Status::PROCESSING, Status::INVALID,
                               Status::REJECTED, Status::FAILED_SAFE}) {
      if (normalize_transport_status(*status_value) != known) continue;
      // Without an explicit "retryable", only FAILED_SAFE defaults to true. The flag is carried
      // for the other statuses too, but dispatch consults it only for FAILED_SAFE.
      const bool retryable = truthy_member(response, "retryable", known == Status::FAILED_SAFE);
      return {known, retryable, std::move(message)};
    }
  }
  // Reached when "status" is missing or unknown. {"ok": false} alone becomes a retryable
  // FAILED_SAFE, while {"ok": false, "invalid": true} becomes INVALID, which is final; "invalid"
  // wins if "rejected" is set as well.
  if (const Json* ok = find_entry(response, "ok"); ok != nullptr) {
    if (pyjson::truthy(*ok)) {
      return {truthy_member(response, "duplicate", false) ? Status::DUPLICATE : Status::ACCEPTED, false,
              std::move(message)};
    }
    if (truthy_member(response, "invalid", false)) return {Status::INVALID, false, std::move(message)};
    if (truthy_member(response, "rejected", false)) return {Status::REJECTED, false, std::move(message)};
    return {Status::FAILED_SAFE, truthy_member(response, "retryable", true), std::move(message)};
  }
  // With neither a known status nor "ok", the mapping counts as accepted unless "duplicate" is
  // truthy, so an empty mapping is a success.
  return {truthy_member(response, "duplicate", false) ? Status::DUPLICATE : Status::ACCEPTED, false, std::move(message)};
}

// Names an envelope for de-duplication. A non-blank event_id decides alone: " a1 " gives
// "event:a1", whatever the endpoint. Otherwise the key is a SHA-256 over the endpoint and four
// body fields, so two bodies that differ only in other fields share a key.
std::optional<std::string> BackendDispatchHook::dispatch_key(const BackendDispatchEnvelope& envelope) {
  const Json& body = envelope.body;
  const Json* event_id = find_entry(body, "event_id");
  if (event_id != nullptr && !event_id->is_null()) {
    std::string trimmed = text::strip(pyfloat::py_str(*event_id));
    if (!trimmed.empty()) return "event:" + trimmed;
  }
  // A missing field reads as JSON null, so leaving a field out and sending it as null give the
  // same key.
  const auto read = [&](std::string_view key) {
    const Json* value = find_entry(body, key);
    return value == nullptr ? Json(nullptr) : *value;
  };
  Json seed = Json::object();
  seed["endpoint"] = envelope.endpoint;
  seed["event_type"] = read("event_type");
  seed["session_id"] = read("session_id");
  seed["flight_id"] = read("flight_id");
  seed["event_timestamp"] = read("event_timestamp");
  // An event type alone would make unrelated events look alike, so at least one of session, flight
  // or timestamp must be present too. With nullopt the envelope is neither looked up nor recorded,
  // and is sent every time it is dispatched.
  if (seed["event_type"].is_null() ||
      (seed["session_id"].is_null() && seed["flight_id"].is_null() && seed["event_timestamp"].is_null())) {
    return std::nullopt;
  }
  pyjson::DumpsOptions options;
  // Sorted keys make the hashed text independent of the order in which the seed was filled.
  options.sort_keys = true;
  return core::sha256_hex(pyjson::dumps(seed, options));
}

BackendDispatchResult BackendDispatchHook::dispatch_envelope(BackendDispatchEnvelope envelope) {
  return dispatch(std::move(envelope), true);
}

BackendDispatchResult BackendDispatchHook::dispatch(BackendDispatchEnvelope envelope, bool skip_sent_keys) {
  // The block is written in here, once, when the transport cannot write splices or there is none.
  // Later steps then see either a whole body or a body with a live splice.
  if (envelope.splice.block && !(options_.transport && options_.transport->writes_splices())) {
    core::fill_splice(envelope.body, envelope.splice);
    envelope.splice = {};
  }
  // Points into the local envelope and is used again on each attempt, so the envelope must stay in
  // place until a result is returned.
  core::BodySplice* splice = envelope.splice.block ? &envelope.splice : nullptr;
  const bool telemetry = envelope.endpoint == options_.telemetry_endpoint;
  const bool finish = envelope.endpoint == options_.finish_endpoint;
  const bool flight_event = finish || envelope.endpoint == options_.start_endpoint;
  ForensicDelivery* delivery = options_.forensic_delivery.get();
  // The forensic steps come before the privacy projection, so they are handed the envelope as it
  // was before that step. Their failure changes only the delivery's status and the dispatch goes
  // on.
  if (delivery != nullptr && telemetry) {
    forensic_step(*delivery, "LOCAL_UNAVAILABLE", [&] { return delivery->prepare(envelope); });
  }
  if (delivery != nullptr && finish) {
    forensic_step(*delivery, "TERMINAL_LOCAL_UNAVAILABLE", [&] { return delivery->terminal(envelope); });
  }
  if (telemetry || finish) {
    std::optional<Error> refused;
    try {
      // Unlike a forensic failure, a refusal here ends the dispatch before anything is sent. An
      // exception derived from std::exception counts as a refusal, so a body whose projection
      // broke off midway does not go out.
      refused = core::diagnostic_privacy::apply_to_envelope(envelope.body, splice, delivery, options_.monotonic());
    } catch (const std::exception&) {
      refused = Error{"ValueError", current_exception_text()};
    }
    if (refused) {
      // The result reports zero attempts and has no dispatch key, since the key is derived only
      // after this step. The caller gets the general message below, not the refusal's own text.
      BackendDispatchResult result = result_of(std::move(envelope), false, Status::FAILED_SAFE, 0);
      result.messages.emplace_back("Diagnostic privacy projection rejected an invalid bounded envelope.");
      return result;
    }
  }

  std::vector<std::string> messages;
  const std::optional<std::string> key = dispatch_key(envelope);
  const bool dedupe = options_.deduplicate_successful;
  if (skip_sent_keys && dedupe && key && sent_keys_.contains(*key)) {
    messages.emplace_back("Skipped dispatch: duplicate envelope key already sent successfully.");
    // A local skip has dispatched false and zero attempts. A duplicate reported by the backend
    // also sets duplicate, but with dispatched true and at least one attempt.
    BackendDispatchResult result = result_of(std::move(envelope), false, Status::DUPLICATE, 0);
    result.duplicate = true;
    result.dispatch_key = key;
    result.messages = std::move(messages);
    return result;
  }
  // Having no transport is an ordinary outcome with its own status and no error. The key is
  // returned but not recorded, so the skip does not count as sent.
  if (!options_.transport) {
    messages.emplace_back("No backend transport configured; dispatch skipped safely.");
    BackendDispatchResult result = result_of(std::move(envelope), false, Status::SKIPPED_NO_TRANSPORT, 0);
    result.dispatch_key = key;
    result.messages = std::move(messages);
    return result;
  }

  std::int64_t attempts = 0;
  while (attempts < max_attempts_) {
    ++attempts;
    // A placeholder, because a Result must hold something; the send or the handler below replaces
    // it.
    Result<Json> sent = Error{"RuntimeError", "Transport raised an exception."};
    try {
      sent = splice != nullptr ? options_.transport->send(envelope.endpoint, envelope.body, *splice)
                               : options_.transport->send(envelope.endpoint, envelope.body);
    } catch (...) {  // a transport that throws anyway is contained like one that reports
      sent = Error{current_exception_type_name(), current_exception_text()};
    }
    // The delivery sees each telemetry answer that arrives, before it is classified, so one that
    // reports a failure is passed on too. This has to come before the answer is moved out of sent.
    if (sent.ok() && delivery != nullptr && telemetry) {
      forensic_step(*delivery, "ACK_LOCAL_UNAVAILABLE", [&] { return delivery->response(envelope, sent.value()); });
    }
    if (!sent.ok()) {
      const Error& raised = sent.error();
      messages.push_back("Transport exception on attempt " + std::to_string(attempts) + ": " + raised.kind_name + ".");
      // With a limit of 3, failures on attempts 1 and 2 go straight round again with no pause in
      // this loop, and the third returns the error. The messages gathered so far stay in the
      // result.
      if (attempts < max_attempts_) continue;
      BackendDispatchResult result = result_of(std::move(envelope), false, Status::FAILED_SAFE, attempts);
      result.dispatch_key = key;
      result.error = BackendDispatchError{raised.kind_name,
                                          raised.message.empty() ? "Transport raised an exception." : raised.message, true};
      result.messages = std::move(messages);
      return result;
    }
    Json response = std::move(sent).value();
    // A start or finish is accepted on the backend's word only: an answer that is not a mapping
    // says nothing about the flight and is tried again.
    ResponseClass outcome =
        flight_event && !response.is_object()
            ? ResponseClass{Status::FAILED_SAFE, true, "The transport's answer to a flight event was not a mapping."}
            : classify_response(response);
    const std::string message = outcome.message.value_or("");
    // Built with an empty envelope because the failure branch may still go round again and needs
    // the real one; it is moved in after the switch, once no further attempt can follow.
    BackendDispatchResult result = result_of(BackendDispatchEnvelope{}, false, outcome.status, attempts);
    result.dispatch_key = key;
    switch (outcome.status) {
      case Status::ACCEPTED:
      case Status::DUPLICATE:
        if (!message.empty()) messages.push_back(message);
        // A duplicate answer is recorded like an accepted one, since both mean the backend holds
        // the event. Later dispatches with this key then stop at the check above.
        if (dedupe && key) sent_keys_.insert(*key);
        result.dispatched = true;
        result.duplicate = outcome.status == Status::DUPLICATE;
        break;
      // The backend has judged the payload itself, so sending the same bytes again would not help:
      // the error is marked as not retryable and the loop ends whatever attempts remain.
      case Status::INVALID:
      case Status::REJECTED:
        result.error = BackendDispatchError{std::string(status_text(outcome.status)),
                                            message.empty() ? "Transport marked payload as non-accepted." : message, false};
        break;
      // The loop does not wait for the backend to finish. The error is marked retryable so the
      // caller can come back later, and the key is not recorded, so that later dispatch is not
      // skipped as a duplicate.
      case Status::PROCESSING:
        result.error =
            BackendDispatchError{"processing", message.empty() ? "Backend finish is still processing." : message, true};
        break;
      default:
        messages.push_back("Transport reported failure-safe state on attempt " + std::to_string(attempts) + ".");
        // This continue belongs to the while loop, not the switch. An answer with "retryable"
        // false ends here on the first attempt; otherwise the last allowed attempt falls through
        // and reports the failure with its retryable flag unchanged.
        if (outcome.retryable && attempts < max_attempts_) continue;
        result.status = Status::FAILED_SAFE;
        result.error = BackendDispatchError{"transport_response_error",
                                            message.empty() ? "Transport reported failure-safe response." : message,
                                            outcome.retryable};
        break;
    }
    result.envelope = std::move(envelope);
    result.transport_response = std::move(response);
    result.messages = std::move(messages);
    return result;
  }
  BackendDispatchResult result = result_of(std::move(envelope), false, Status::FAILED_SAFE, attempts);
  result.dispatch_key = key;
  result.error = BackendDispatchError{"dispatch_failed", "Dispatch failed without explicit transport response.", true};
  result.messages = std::move(messages);
  return result;
}

}  // namespace flyvane_v2::integrations
