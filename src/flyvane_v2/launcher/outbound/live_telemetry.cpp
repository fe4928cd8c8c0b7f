/*
 * Carries one live telemetry point from the window to the backend and turns the answer into
 * figures, marks and log lines. Dispatch judges and classifies the sample, freezes it with its
 * request in a shared item and hands two closures to the transport runtime: work that sends from
 * the item alone, and a callback that applies the outcome here. The figures and the classifier's
 * memory share one lock, which is released before any window callback runs. Results are matched
 * against the current session, so a late answer from an earlier one cannot change the window's
 * state.
 */
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"

#include <exception>
#include <utility>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_checks.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/point_metadata_spares.hpp"
#include "flyvane_v2/launcher/outbound/point_request_spares.hpp"

namespace flyvane_v2::launcher {

namespace {

constexpr std::string_view kMissingDispatchContext = "telemetry sender worker missing dispatch context";

std::string or_dash(const std::optional<std::string>& text) { return text && !text->empty() ? *text : "-"; }

// Lets an empty field read from the timing record count as absent, so that fallbacks such as
// `value_or` apply.
std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Reports a failure in the outcome instead of throwing, whether it came as an error value or as a
// standard exception. Either `result` or `error` is set on return, which the submitted work relies
// on when it dereferences the result after finding no error.
LiveTelemetrySendOutcome send_live_telemetry_item(LiveTelemetryDispatchItem& item,
                                                  const iso_time::MonotonicClock& monotonic) {
  LiveTelemetrySendOutcome out;
  const double started = monotonic();
  try {
    if (!item.backend_dispatch_hook || !item.dispatch_kwargs) {
      out.error = DispatchException{"RuntimeError", std::string(kMissingDispatchContext)};
    } else {
      Result<integrations::BackendDispatchResult> sent =
          item.backend_dispatch_hook->dispatch_telemetry_point(*item.dispatch_kwargs);
      if (sent.ok()) {
        out.result = std::move(sent.value());
        // The sent body (the whole point) is read by no one after the send: let go of here on
        // the lane, not on the window's thread, which would free it with the finished point.
        integrations::BackendPayloadAdapter::give_back_telemetry_point_body(std::move(out.result->envelope.body));
        // The body was moved from above, which leaves its content unspecified; assigning null
        // gives the finished result a defined, small body.
        out.result->envelope.body = Json();
        out.result->envelope.splice = {};
      } else {
        out.error = DispatchException{sent.error().kind_name, sent.error().message};
      }
    }
  } catch (const std::exception&) {
    out.error = DispatchException{current_exception_bare_type_name(), current_exception_text()};
  }
  // Set on success and failure alike, so a send that threw still has a duration. From 2.000 to
  // 2.125 seconds gives 125 ms.
  item.dispatch_elapsed_ms = (monotonic() - started) * 1000.0;
  return out;
}

// An empty clock falls back to the real one, so later code calls both without checking. The state
// and the throttle are held by reference and have to outlive the sender.
LiveTelemetrySender::LiveTelemetrySender(OutboundDispatchState& state, LiveTelemetryContext context,
                                         core::ClientDiagnosticLogThrottle& throttle,
                                         iso_time::MonotonicClock monotonic, iso_time::WallClock wall)
    : state_(state),
      context_(std::move(context)),
      throttle_(throttle),
      monotonic_(monotonic ? std::move(monotonic) : iso_time::MonotonicClock(iso_time::monotonic_seconds)),
      wall_(wall ? std::move(wall) : iso_time::WallClock(iso_time::now_utc)) {}

TransportPointClassification LiveTelemetrySender::_classify_transport_telemetry_sample(
    std::string_view session_id, const core::TelemetrySample& sample, const Json* metadata) {
  // Short in-memory work, so it runs inside the lock the reset takes too.
  const std::lock_guard guard(figures_lock_);
  // The session id and the snapshot go in together under the lock, so a reset cannot clear one of
  // them between the classifier's reads.
  return classify_transport_telemetry_sample(semantic_session_id_, semantic_snapshot_, session_id, sample, metadata);
}

TelemetrySenderFields LiveTelemetrySender::sender_figures() const {
  const std::lock_guard guard(figures_lock_);
  return figures_;
}

std::optional<std::string> LiveTelemetrySender::classified_session_id() const {
  const std::lock_guard guard(figures_lock_);
  return semantic_session_id_;
}

// Figures and classifier memory are cleared in one locked step, so no reader sees the new flight's
// figures beside the old flight's session id.
void LiveTelemetrySender::reset_per_flight() {
  const std::lock_guard guard(figures_lock_);
  figures_ = TelemetrySenderFields{};
  semantic_session_id_.reset();
  semantic_snapshot_.reset();
}

void LiveTelemetrySender::_dispatch_live_telemetry_sample(core::TelemetryPoint point) {
  core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  const core::TelemetrySample* sample = point.sample.get();
  const core::TelemetryIntegrityDecision* decision = runtime != nullptr && runtime->evidence().last_integrity_decision
                                                         ? &*runtime->evidence().last_integrity_decision
                                                         : nullptr;
  const core::TelemetryDispatchValidity validity = core::assess_telemetry_dispatch_validity(sample, decision);
  if (runtime != nullptr) {
    // Runs before the early return below, so dropped samples are recorded with their reason as
    // well as sent ones.
    runtime->record_telemetry_dispatch_sample(validity.transmit, validity.reason,
                                              sample != nullptr && sample->track_rebase.value_or(false));
  }
  const std::string sequence_text = std::to_string(point.point_sequence);
  if (!validity.transmit) {
    // The reason is part of the throttle key, so a frequent reason does not silence the first line
    // of another.
    if (throttle_.should_emit("telemetry_dispatch_drop:" + validity.reason, CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC)) {
      context_.marks.append_log("Telemetry dispatch dropped sample: session=" + point.session_id +
                                " seq=" + sequence_text + " reason=" + validity.reason + ".");
    }
    return;
  }

  // Placed after the validity check, so a dropped sample does not become part of what later points
  // are compared with. It also has to come before the metadata is moved into the request below.
  const TransportPointClassification classification =
      _classify_transport_telemetry_sample(point.session_id, *sample, &point.metadata);

  // Frozen copies: nothing the Tk thread does to the live sample or metadata later reaches
  // a point that has been handed over.
  auto frozen_sample = std::make_shared<const core::TelemetrySample>(*sample);
  // Once the point is sent and let go of, its metadata goes back for a later point to write over.
  auto request = std::make_shared<SpareReturningPointRequest>();
  request->session_id = point.session_id;
  request->flight_id = point.flight_id ? Json(*point.flight_id) : Json(nullptr);
  // A plain pointer into the frozen sample. The item takes over the owning pointer a few lines
  // down, and it holds this request too, so the sample lasts while the item does. It has to be
  // read before that move empties `frozen_sample`.
  request->sample = frozen_sample.get();
  request->point_sequence = point.point_sequence;
  request->client_version = context_.client_version;
  // The point is this call's own: its metadata moves, a copy would cost as much as its build.
  request->metadata = point.metadata.is_object() ? std::move(point.metadata) : Json::object();
  auto item = std::make_shared<LiveTelemetryDispatchItem>();
  item->session_id = point.session_id;
  item->point_sequence = point.point_sequence;
  item->sample = std::move(frozen_sample);
  // Fixed at hand-over: if settings replace the hook while the point waits, this point still goes
  // out through the hook it was made for.
  item->backend_dispatch_hook = state_.dispatch_hook();
  item->dispatch_kwargs = std::move(request);

  // The lane touches only the item: its frozen copies, its hook and its elapsed time.
  core::TransportTelemetrySubmissionOf<integrations::BackendDispatchResult> submission;
  submission.session_id = point.session_id;
  submission.sequence = point.point_sequence;
  submission.critical = classification.critical();
  submission.preservation_rank = classification.preservation_rank;
  submission.semantic_key = classification.semantic_key;
  // Captures the item and a copy of the clock, not `this`, so the lane needs nothing of the
  // sender. The outcome's error is rethrown because that is how the work reports failure; the
  // callback receives it as a transport error with a type name and message.
  submission.work = [item, monotonic = monotonic_] {
    LiveTelemetrySendOutcome outcome = send_live_telemetry_item(*item, monotonic);
    if (outcome.error) throw Error{outcome.error->type_name, outcome.error->message};
    return std::move(*outcome.result);
  };
  // Captures `this`, so the sender has to be alive when the runtime delivers the answer. The item
  // is captured as well, which keeps the sample and the elapsed time readable here.
  submission.callback = [this, item](const std::optional<integrations::BackendDispatchResult>& result,
                                     const std::optional<core::TransportError>& error,
                                     const core::TransportOperation&) {
    std::optional<DispatchException> raised;
    if (error) raised = DispatchException{error->type_name, error->message};
    _apply_live_telemetry_dispatch_result(*item, result, raised);
  };
  // The gate is asked just for a refused point: a session whose finish is under way has its points
  // refused as expected, and no line is written for them.
  if (!context_.transport_runtime().submit_telemetry(std::move(submission)) &&
      !context_.terminal_finish_gate_blocks(point.session_id)) {
    context_.marks.append_log("Telemetry coordinator rejected a stale or duplicate point (session=" + point.session_id +
                              ", seq=" + sequence_text + ").");
  }
}

void LiveTelemetrySender::_apply_live_telemetry_dispatch_result(
    const LiveTelemetryDispatchItem& item, const std::optional<integrations::BackendDispatchResult>& result,
    const std::optional<DispatchException>& dispatch_exception) {
  const std::string session_id = text::strip(item.session_id);
  const std::int64_t point_sequence = item.point_sequence;
  // A result alone is not success: an exception, or a result that reports failure, makes this
  // false.
  const bool sent_ok = result && !dispatch_exception && core::dispatch_ok(*result);
  // An exception's text comes first, then the result's own error. "no detail" remains when neither
  // is there, so the log lines have something to show.
  std::string error_message = "no detail";
  if (dispatch_exception) {
    error_message = dispatch_exception->type_name + ": " + dispatch_exception->message;
  } else if (result && !sent_ok && result->error) {
    error_message = result->error->message;
  }
  // The lane's own measurement is passed as the fallback, so a send that raised and brought no
  // result can still show a duration.
  const std::optional<double> fallback_elapsed =
      item.dispatch_elapsed_ms ? core::coerce_elapsed_ms(Json(*item.dispatch_elapsed_ms)) : std::nullopt;
  const Json timing = core::extract_transport_timing(result ? &*result : nullptr, fallback_elapsed, item.endpoint,
                                                     item.request_type.empty() ? "telemetry" : item.request_type);
  const std::optional<double> elapsed_ms = core::coerce_elapsed_ms(member_or_null(timing, "elapsed_ms"));
  const std::optional<std::int64_t> http_status =
      json_readers::integer(member_or_null(timing, "http_status"), json_readers::kTruncatedOrIntegerText);
  const std::optional<std::string> endpoint = non_empty(core::stripped_text(member_or_null(timing, "endpoint")));
  const std::optional<std::string> request_type =
      non_empty(core::stripped_text(member_or_null(timing, "request_type")));
  core::SessionTelemetryRuntimeState* runtime = context_.session_runtime();
  const std::string current_session_id =
      runtime != nullptr ? text::strip(runtime->identity().current_session_id.value_or("")) : std::string();
  // Both ids are stripped, and an empty one does not match. With no runtime the current id is
  // empty, so a match also proves `runtime` is not null; the code below dereferences it on that
  // ground.
  const bool session_matches = !session_id.empty() && session_id == current_session_id;

  // The sender holds no point of its own: whatever waits is the runtime's, so the backlog
  // its lines name is empty.
  constexpr std::int64_t pending_count = 0;
  constexpr std::int64_t coalesced = 0;
  std::int64_t previous_failures = 0;
  std::int64_t consecutive_failures = 0;
  std::string last_success_utc;
  const std::optional<std::string> success_utc =
      sent_ok ? std::optional<std::string>(iso_time::iso_z(wall_())) : std::nullopt;
  {
    const std::lock_guard guard(figures_lock_);
    TelemetrySenderFields& s = figures_;
    // Read before a success clears the counter. After three failures a success gives 3 here and 0
    // in `consecutive_failures`, and the 3 is what the recovery line names.
    previous_failures = s.consecutive_failures;
    if (sent_ok) {
      s.last_success_utc = success_utc;
      s.consecutive_failures = 0;
      s.last_error.clear();
    } else {
      ++s.consecutive_failures;
      s.last_error = error_message;
    }
    // Timing fields are overwritten by failures too, so they describe the latest answer, while the
    // last success time survives a failure. 12.34567 ms is kept as 12.346.
    s.last_send_elapsed_ms = elapsed_ms ? std::optional<double>(pyfloat::round_to(*elapsed_ms, 3)) : std::nullopt;
    s.last_send_http_status = http_status;
    s.last_send_endpoint = endpoint;
    s.last_send_request_type = request_type;
    // Copied out under the lock so that the marks and log lines below run without it and still
    // agree with this update.
    consecutive_failures = s.consecutive_failures;
    last_success_utc = or_dash(s.last_success_utc);
  }

  // A rejection is read just from a real backend answer for the current session. A transport
  // exception says nothing about the key or the session, and an old session's answer must not
  // invalidate the new one.
  const bool judged = session_matches && !dispatch_exception && result;
  const bool auth_rejected = judged && core::is_api_key_rejection_result(&*result);
  const bool stale_backend_session = judged && core::is_backend_session_missing_result(&*result);
  const std::string telemetry_endpoint =
      endpoint.value_or(std::string(core::TelemetryPointStreamer::TELEMETRY_POINT_ENDPOINT));
  if (auth_rejected) context_.marks.mark_api_key_invalid(telemetry_endpoint, http_status, error_message);
  if (stale_backend_session) {
    context_.marks.mark_backend_session_invalid(
        telemetry_endpoint, http_status, session_id,
        non_empty(text::strip(runtime->identity().current_flight_id.value_or(""))));
  }

  const std::string sequence_text = std::to_string(point_sequence);
  const std::string status_text = http_status ? std::to_string(*http_status) : std::string("-");
  const std::string shown_error = log_safe_text(error_message);
  // An answer for another session stops here, after the figures were updated: a failure leaves one
  // line, a success none. The adoption of a flight id, the send attempt and the reset below are
  // thus kept to the current session.
  if (!session_matches) {
    if (!sent_ok) {
      context_.marks.append_log("Telemetry sender dropped a stale-session failure result (session=" +
                                (session_id.empty() ? std::string("-") : session_id) + ", seq=" + sequence_text +
                                ", error=" + shown_error + ").");
    }
    return;
  }

  context_.log_client_http_result(
      "telemetry_point", timing,
      dispatch_exception ? std::optional<std::string>(dispatch_exception->type_name) : std::nullopt);
  // Comes after the session check, so a late success cannot give the current flight the id of an
  // earlier one.
  if (sent_ok) context_.adopt_backend_public_flight_id(*result);
  runtime->mark_send_attempt(sent_ok);

  const std::string backlog = ", queue_depth=" + std::to_string(pending_count) +
                              ", coalesced=" + std::to_string(coalesced) + ", last_ok=" + last_success_utc + ".";
  if (!sent_ok) {
    // The order decides which line appears: a rejected key is named before a lost session, and
    // both before the text search for a reset request. The marks themselves were set above, so
    // this branch just explains the pause.
    if (auth_rejected) {
      context_.marks.append_log("Telemetry sender paused after backend auth rejection: session=" + session_id +
                                ", seq=" + sequence_text + ", http_status=" + status_text + ".");
    } else if (stale_backend_session) {
      context_.marks.append_log("Telemetry sender paused after backend session loss: session=" + session_id +
                                ", seq=" + sequence_text + ", http_status=" + status_text + ".");
    } else if (text::to_lower(error_message).find("stale_session_reset_required") != std::string::npos) {
      context_.marks.append_log(
          "Backend requested stale session reset; closing the local session before any more telemetry is sent.");
      context_.clear_flight_running_state();
      context_.set_session_state_text("Session: STALE RESET");
      runtime->deactivate();
      context_.reset_auto_source_session_lock("stale_session_reset_required");
      context_.reset_live_score_history();
      // Read after `deactivate`, so the display shows the phase the runtime is left with and not
      // the one it had while the session ran.
      context_.set_phase_display(runtime->phase().detected_phase);
      context_.refresh_sidebar_status();
    } else {
      context_.marks.append_log(
          "Backend send failed (telemetry point, session=" + session_id + ", seq=" + sequence_text + "): " +
          shown_error + " | queue_depth=" + std::to_string(pending_count) + " coalesced=" + std::to_string(coalesced) +
          " consecutive_failures=" + std::to_string(consecutive_failures) + " last_ok=" + last_success_utc);
    }
  } else if (previous_failures > 0) {
    context_.marks.append_log("Telemetry sender recovered: session=" + session_id + ", seq=" + sequence_text +
                              ", cleared_failures=" + std::to_string(previous_failures) + backlog);
  } else if (point_sequence == 1 || point_sequence % 10 == 0) {
    const std::string ts = item.sample ? pyfloat::format_fixed(item.sample->ts, 3) : std::string("n/a");
    context_.marks.append_log("Telemetry point sent: session=" + session_id + ", seq=" + sequence_text + ", ts=" + ts +
                              backlog);
  }
}

}  // namespace flyvane_v2::launcher
