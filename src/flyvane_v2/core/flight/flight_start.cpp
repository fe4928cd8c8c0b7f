/*
 * Turns a Start request into a running session in two halves, with an asynchronous backend send
 * between them. The first half passes the gates, mints the ids, sets the starting plan and
 * canonical metadata, builds the payload and packs what the second half needs into a
 * FlightStartContext. The transport runtime runs the send and hands its outcome to the completion,
 * which either activates the session or resets the flight state. The in-flight flag keeps a second
 * start out, and the generation number tells a current answer from a stale one. The session counts
 * as activated only after the backend took the start and the profile lock was granted.
 */
#include "flyvane_v2/core/flight/flight_start.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/log_safe_text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_session_events.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

// Logged by both in-flight checks, the one in _start_flight and the one in
// _schedule_flight_start_dispatch.
constexpr std::string_view kStartInProgressLine = "Session start ignored: start dispatch is already in progress.";
constexpr std::string_view kNoStartResultMessage = "transport coordinator returned no start result";
constexpr std::string_view kStartRequestType = "start";
constexpr std::string_view kSensorAuditStep = "Sensor audit wiring";

std::string or_dash(std::string_view text) { return text.empty() ? std::string("-") : std::string(text); }

// "-" for a missing or empty SimBrief member, the text of any other value as it is.
std::string simbrief_member_or_dash(const Json& simbrief, std::string_view key) {
  // A value that is not a string is dumped as JSON, so the number 12345 reads "12345"; null, a
  // missing key and "" all read "-".
  const Json* value = find_entry(simbrief, key);
  if (value == nullptr || value->is_null()) return "-";
  std::string text = value->is_string() ? value->get<std::string>() : value->dump();
  return text.empty() ? std::string("-") : text;
}

// Differs from simbrief_member_or_dash in two cases: a missing or null member reads "None", and an
// empty string stays empty.
std::string simbrief_member_text(const Json& simbrief, std::string_view key) {
  const Json* value = find_entry(simbrief, key);
  if (value == nullptr || value->is_null()) return "None";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// The message of the exception being handled: "<type>: <text>".
std::string current_error_description() {
  return current_exception_bare_type_name() + ": " + current_exception_text();
}

}  // namespace

// Strips and upper-cases a typed route field, so " eddf " gives "EDDF". A blank field gives the
// fallback exactly as passed, without upper-casing it.
std::string flight_start_route_code(std::string_view field, std::string_view fallback) {
  std::string code = text::to_upper(text::strip(field));
  return code.empty() ? std::string(fallback) : code;
}

// Builds the id from whole epoch seconds and the route: 1700000000.9 s with EDDF and KJFK gives
// "flt-1700000000-EDDF-KJFK". The codes go in as they come, so the caller normalises them first.
std::string flight_start_flight_id(iso_time::SystemTime now, std::string_view dep, std::string_view arr) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string id = "flt-" + std::to_string(seconds);
  id.append("-").append(dep).append("-").append(arr);
  return id;
}

// Seconds between the first and the last buffered sample, which relies on the entries being in
// time order. Timestamps 100.0, 101.5 and 104.0 give 4.0. Fewer than two entries, a null sample at
// either end, or an end that is not later than the beginning give 0.0; samples in the middle are
// not looked at.
double pre_start_duration_sec(const std::vector<PreStartEntry>& entries) {
  if (entries.size() < 2 || !entries.front().sample || !entries.back().sample) return 0.0;
  const double span = entries.back().sample->ts - entries.front().sample->ts;
  return span > 0.0 ? span : 0.0;
}

// Builds the result for a send that ended in an exception or brought no result, so that the
// completion handles it like any other failed send. The transport response names the endpoint and
// request type because the submission callback also passes it on as the timing record when there
// is no measured one.
integrations::BackendDispatchResult flight_start_failed_safe_result(std::string_view message,
                                                                    std::string_view error_class) {
  integrations::BackendDispatchResult result;
  result.status = integrations::BackendDispatchStatus::FAILED_SAFE;
  result.error = integrations::BackendDispatchError{std::string(error_class), std::string(message), true};
  result.transport_response = Json{{"endpoint", std::string(FLIGHT_STARTED_ENDPOINT)},
                                   {"request_type", std::string(kStartRequestType)},
                                   {"error_class", std::string(error_class)}};
  return result;
}

FlightStart::FlightStart(FlightStartPorts ports) : ports_(std::move(ports)) {}

void FlightStart::set_inflight(bool inflight) { start_dispatch_inflight_ = inflight; }

void FlightStart::set_last_start_dispatch_ok(std::optional<bool> ok) { last_start_dispatch_ok_ = ok; }

// Runs before the send, again on activation and again in the failure reset, so each of these
// points begins with fresh outbound figures.
void FlightStart::reset_per_flight_figures() {
  ports_.flight.reset_flight_outbound_figures();
}

// Cancels a pending start by moving the generation on, so its answer no longer matches when it
// arrives. Returns the new generation, or nullopt with nothing changed when no start was pending.
// The last outcome is left as it was.
std::optional<std::int64_t> FlightStart::_invalidate_start_in_flight() {
  if (!std::exchange(start_dispatch_inflight_, false)) return std::nullopt;
  return advance_generation();
}

// Gives up a pending start by clearing the flag and recording the outcome as failed. Unlike
// _invalidate_start_in_flight it leaves the generation alone, so it does not by itself make that
// start's callback stale.
void FlightStart::_abandon_start_in_flight() {
  if (!start_dispatch_inflight_) return;
  start_dispatch_inflight_ = false;
  last_start_dispatch_ok_ = false;
}

// Prefers the sender captured when the context was built, so a sender replaced in the meantime
// does not change a start under way. The result may still be null; _dispatch_flight_start_once
// turns that into a failed result.
std::shared_ptr<integrations::StartDispatchSender> FlightStart::hook_for(const FlightStartContext& context) {
  return context.backend_dispatch_hook ? context.backend_dispatch_hook : ports_.outbound.start_sender();
}

// Returns true only when the transport runtime accepted the submission, which says nothing yet
// about the backend's answer. False covers a refused gate, a start put off for a SimBrief capture
// and a submission that did not go through. Nothing of the new session exists before the gates and
// the capture check are passed.
bool FlightStart::_start_flight(FlightStartOptions options) {
  if (std::optional<std::string> reason = ports_.flight.current_start_block_reason()) {
    ports_.window.log(*reason);
    ports_.flight.refresh_start_controls();
    return false;
  }
  if (start_dispatch_inflight_) {
    ports_.window.log(kStartInProgressLine);
    ports_.window.show(FlightStatusText::session_state, SESSION_STARTING_TEXT);
    ports_.flight.refresh_start_controls();
    return false;
  }
  if (ports_.flight.flight_running()) {
    ports_.window.log("Session start ignored: already running.");
    return false;
  }
  // Comes after the three gates, so a refused start leaves the invalid-session state untouched.
  ports_.send_blocks._clear_backend_session_invalid_state();

  const core::LauncherSettings settings = ports_.settings._collect_settings_from_vars();
  // The AUTO selection is prepared before the operational sample is read, so that the sample is
  // taken with the selection already in place. The mode is compared stripped and in lower case, so
  // " Auto " matches.
  if (text::ascii_lower(text::strip(settings.sim_mode)) == "auto") {
    ports_.sources._bootstrap_auto_source_selection_for_session();
  }
  const std::shared_ptr<const core::TelemetrySample> sample = ports_.sources._current_operational_sample();

  // The start stops here and its options travel in the event as a continuation. No ids, plan or
  // metadata have been set at this point, so there is nothing to undo. The sample goes out as a
  // raw pointer that this function's shared pointer keeps alive, so a receiver must not hold on to
  // it after the event.
  if (!options._skip_simbrief_capture && ports_.plans.start_requires_simbrief_capture(settings)) {
    FlightStartOptions continuation;
    continuation.start_initiated_by = options.start_initiated_by;
    continuation.pre_start_buffer_used = options.pre_start_buffer_used;
    continuation.pre_start_buffer_entries = options.pre_start_buffer_entries.value_or(std::vector<PreStartEntry>{});
    continuation.start_recovery_reason = options.start_recovery_reason;
    continuation.start_recovery_confidence = options.start_recovery_confidence;
    ports_.events.simbrief_capture_for_start_due(
        SimbriefCaptureForStartDue{.settings = settings, .sample = sample.get(), .continuation = continuation});
    return false;
  }

  const auto [dep_field, arr_field] = ports_.settings._route_fields_as_typed();
  const std::string dep = flight_start_route_code(dep_field, "DEP");
  const std::string arr = flight_start_route_code(arr_field, "ARR");
  const std::string session_id = "sess-" + core::random_uuid4_hex();
  const std::string flight_id = flight_start_flight_id(ports_.wall_now(), dep, arr);

  // The snapshot is tied to the new session id and used three times: as the starting plan, in the
  // canonical metadata, and in the context, from which it becomes the active plan on success. The
  // session therefore runs with the plan it was started with, even if another is fetched during
  // the send.
  const Json snapshot = core::build_active_session_simbrief_snapshot(ports_.plans.start_source(), session_id);
  ports_.plans.set_starting_session(snapshot);
  (void)ports_.identity._begin_canonical_session_metadata(session_id, flight_id, settings, snapshot);

  reset_per_flight_figures();
  ports_.flight_session.reset_live_score_history();

  ports_.window.show(FlightStatusText::phase, ports_.flight.detected_phase());
  ports_.flight.set_flight_state(false, false, false);

  // Both clocks are read before the send and carried in the context, so the flight's start time is
  // the moment of the request. A backend that takes 3 s to answer does not move it.
  const double started_mono = ports_.monotonic_now();
  const iso_time::SystemTime started_utc = ports_.wall_now();

  ports_.window.show(FlightStatusText::session_state, SESSION_STARTING_TEXT);
  ports_.window.show(FlightStatusText::session_started, STARTED_NONE_TEXT);
  ports_.flight.reset_landing_auto_finish_stable_samples();
  ports_.events.flight_views_stale(FlightViewsStale{.runtime_summary = false});

  // A private copy of the buffer: its count and duration go into the metadata first, then the
  // entries are moved into the context for the replay.
  std::vector<PreStartEntry> entries = options.pre_start_buffer_entries.value_or(std::vector<PreStartEntry>{});
  const double duration_sec = pre_start_duration_sec(entries);

  core::FlightSessionContext session_context =
      ports_.identity.build_session_context(session_id, flight_id, sample.get());
  // Forces a mapping before keys are written by name. The buffer keys appear when an initiator is
  // named or the buffer is used, so a start with an initiator but no buffer states false, 0 and
  // 0.0, while a start with neither adds none of them. Three entries spanning 12.5 to 20.0 s give
  // a count of 3 and a duration of 7.5.
  Json metadata = session_context.metadata.is_object() ? session_context.metadata : Json::object();
  if (options.start_initiated_by) metadata["start_initiated_by"] = text::strip(*options.start_initiated_by);
  if (options.start_initiated_by || options.pre_start_buffer_used) {
    metadata["pre_start_buffer_used"] = options.pre_start_buffer_used;
    metadata["pre_start_buffer_sample_count"] = static_cast<std::int64_t>(entries.size());
    metadata["pre_start_buffer_duration_sec"] = duration_sec;
  }
  if (options.start_recovery_reason) metadata["start_recovery_reason"] = text::strip(*options.start_recovery_reason);
  if (options.start_recovery_confidence) {
    metadata["start_recovery_confidence"] = text::strip(*options.start_recovery_confidence);
  }
  session_context.metadata = std::move(metadata);

  core::FlightStartedPayload payload = ports_.flight.build_flight_started_payload(session_context, sample.get());
  // Recorded on each pass through here, even if the payload's metadata turns out not to be a
  // mapping and cannot carry it. It follows the payload build, since it is attached to the
  // finished payload.
  Json summary = ports_.identity._record_outbound_metadata_summary("start");
  if (payload.metadata.is_object()) payload.metadata["outbound_metadata_summary"] = std::move(summary);
  if (payload.metadata.is_object()) {
    const Json* simbrief = find_entry(payload.metadata, "simbrief");
    if (simbrief != nullptr && simbrief->is_object()) {
      ports_.window.log("SimBrief metadata on start: status=" + simbrief_member_text(*simbrief, "status") +
                                 ", username=" + simbrief_member_or_dash(*simbrief, "username") +
                                 ", ofp_id=" + simbrief_member_or_dash(*simbrief, "ofp_id") + ".");
    }
  }

  // Carries everything the completion needs, because these locals are gone when the answer
  // arrives. The sender is held here as well, which keeps it alive for the send.
  FlightStartContext context;
  context.backend_dispatch_hook = ports_.outbound.start_sender();
  context.session_id = session_id;
  context.flight_id = flight_id;
  context.route_dep = dep;
  context.route_arr = arr;
  context.flight_started_mono = started_mono;
  context.flight_started_utc = started_utc;
  context.pre_start_buffer_used = options.pre_start_buffer_used;
  context.pre_start_entries = std::move(entries);
  context.start_recovery_reason = options.start_recovery_reason.value_or("");
  context.start_recovery_confidence = options.start_recovery_confidence.value_or("");
  context.simbrief_payload = snapshot;
  return _schedule_flight_start_dispatch(payload, context);
}

// Marks the start as in flight, stamps it with a new generation and submits it to the transport
// runtime. It checks the flag itself, so a caller other than _start_flight cannot put a second
// start beside a pending one.
bool FlightStart::_schedule_flight_start_dispatch(const core::FlightStartedPayload& start_payload,
                                                  const FlightStartContext& context) {
  FlightStartContext dispatch_context = context;
  if (start_dispatch_inflight_) {
    ports_.window.log(kStartInProgressLine);
    ports_.window.show(FlightStatusText::session_state, SESSION_STARTING_TEXT);
    return false;
  }
  set_inflight(true);
  // No outcome is known while the send is pending; nullopt keeps that apart from a failed start
  // (false) and a completed one (true).
  set_last_start_dispatch_ok(std::nullopt);
  ports_.window.show(FlightStatusText::session_state, SESSION_STARTING_TEXT);
  ports_.window.show(FlightStatusText::session_started, STARTED_NONE_TEXT);
  ports_.flight.refresh_start_controls();
  ports_.events.flight_views_stale(FlightViewsStale{.runtime_summary = false});
  ports_.window.log("Start reliability | dispatch_scheduled session=" + or_dash(dispatch_context.session_id) +
                             " flight=" + or_dash(dispatch_context.flight_id));

  // The number goes into the context copy that the callback captures. If start_generation_ has
  // moved on by then, say from 4 to 5, the answer carrying 4 is dropped.
  const std::int64_t generation = advance_generation();
  dispatch_context.transport_generation = generation;

  // The lane may outlive the window by its shutdown deadline: the work holds only its
  // hook and payload; the callback reaches the window through the Tk-thread hand-over,
  // which is refused once the root is gone.
  core::TransportStartSubmissionOf<FlightStartSendResult> submission;
  submission.generation = generation;
  submission.session_id = dispatch_context.session_id;
  submission.work = [hook = hook_for(dispatch_context), payload = start_payload] {
    return _dispatch_flight_start_once(hook, payload);
  };
  // Three outcomes meet here. A send that ran arrives as `sent`, even when the backend refused it
  // or the sender threw, since those are already results. Otherwise the transport's error is
  // turned into a failed result, and with neither of the two a fixed message stands in, so the
  // completion runs in every case.
  submission.callback = [this, dispatch_context](const std::optional<FlightStartSendResult>& sent,
                                                 const std::optional<core::TransportError>& error,
                                                 const core::TransportOperation&) {
    if (sent) {
      _complete_flight_start_dispatch(sent->first, dispatch_context, sent->second);
      return;
    }
    const integrations::BackendDispatchResult failed =
        error ? flight_start_failed_safe_result(error->type_name + ": " + error->message, error->type_name)
              : flight_start_failed_safe_result(kNoStartResultMessage, "CoordinatorError");
    _complete_flight_start_dispatch(failed, dispatch_context, failed.transport_response);
  };
  bool accepted = false;
  try {
    core::ClientTransportRuntime* runtime = ports_.outbound.transport_runtime();
    // Thrown rather than returned so that a missing runtime takes the same failure path as a
    // submission that raises.
    if (runtime == nullptr) throw std::runtime_error("transport runtime is not available");
    accepted = runtime->submit_start(std::move(submission));
  } catch (...) {
    // A submission that raised is a failed send: Start must work again at once.
    const std::string message = current_error_description();
    set_inflight(false);
    set_last_start_dispatch_ok(false);
    ports_.window.show(FlightStatusText::session_state, SESSION_START_FAILED_TEXT);
    ports_.window.log("Backend send failed (flight start, session=" + or_dash(dispatch_context.session_id) +
                               "): " + message);
    ports_.flight.refresh_start_controls();
    return false;
  }
  if (accepted) return true;
  set_inflight(false);
  ports_.window.show(FlightStatusText::session_state, SESSION_START_FAILED_TEXT);
  ports_.flight.refresh_start_controls();
  return false;
}

// Runs as the submitted work and uses only its arguments, no window or flight state. A missing
// sender or an exception from it becomes a failed result, so the caller gets a result and a timing
// either way. The elapsed time comes from the monotonic clock: 12.25 to 12.75 s gives 500 ms.
FlightStartSendResult FlightStart::_dispatch_flight_start_once(
    const std::shared_ptr<integrations::StartDispatchSender>& hook, const core::FlightStartedPayload& start_payload) {
  const double started = iso_time::monotonic_seconds();
  integrations::BackendDispatchResult result;
  try {
    if (!hook) throw std::runtime_error("backend dispatch hook is not available");
    result = hook->dispatch_flight_started(&start_payload);
  } catch (...) {
    result = flight_start_failed_safe_result(current_error_description(), current_exception_bare_type_name());
  }
  const double elapsed_ms = (iso_time::monotonic_seconds() - started) * 1000.0;
  // Must stay ahead of the return, which moves the result this call reads.
  Json timing = extract_transport_timing(&result, elapsed_ms, FLIGHT_STARTED_ENDPOINT, kStartRequestType);
  return {std::move(result), std::move(timing)};
}

// Settles a start from its answer. The checks run in a fixed order: stale generation, window gone,
// API key rejected, any other failure, profile lock refused. Only an answer that passes them all
// activates the session. The three failures after the window check each go through
// _reset_failed_start_dispatch_state with their own reason and status text.
void FlightStart::_complete_flight_start_dispatch(const std::optional<integrations::BackendDispatchResult>& result,
                                                  const FlightStartContext& context,
                                                  const std::optional<Json>& timing) {
  set_inflight(false);

  // A stale answer leaves before any session, plan or identity is touched; otherwise the reply to
  // a cancelled start could activate a session nobody waits for. A context without a generation
  // skips this check.
  if (context.transport_generation) {
    const std::int64_t current = start_generation_;
    if (*context.transport_generation != current) {
      ports_.window.log(
          "Start reliability | stale callback ignored generation=" + std::to_string(*context.transport_generation) +
          " current_generation=" + std::to_string(current));
      return;
    }
  }
  // With the window gone only the outcome is recorded, and none of the event, status or session
  // steps below run.
  if (ports_.window.gone()) {
    set_last_start_dispatch_ok(false);
    return;
  }

  // A missing or non-object timing becomes an empty mapping, so the lookups below find nothing
  // instead of failing.
  const Json timing_record = timing && timing->is_object() ? *timing : Json::object();
  ports_.events.client_http_result_timed(ClientHttpResultTimed{.action = "flight_start", .timing = timing_record});

  const std::string session_id = text::strip(context.session_id);
  const std::string flight_id = text::strip(context.flight_id);
  const std::string dep = text::to_upper(text::strip(context.route_dep));
  const std::string arr = text::to_upper(text::strip(context.route_arr));
  const std::string reason = text::strip(context.start_recovery_reason);
  const std::string confidence = text::strip(context.start_recovery_confidence);

  // Checked before the general failure because a rejected key is also marked invalid for later
  // sends and ends in the stopped text instead of the failed one. The endpoint comes from the
  // timing record, with the start endpoint as the fallback for a missing or blank one.
  if (result && is_api_key_rejection_result(&*result)) {
    const Json* endpoint = find_entry(timing_record, "endpoint");
    std::string endpoint_text = endpoint != nullptr ? stripped_text(*endpoint) : std::string();
    if (endpoint_text.empty()) endpoint_text = std::string(FLIGHT_STARTED_ENDPOINT);
    ports_.send_blocks._mark_api_key_invalid(
        endpoint_text, timing_http_status(timing_record),
        result->error ? std::optional<std::string>(result->error->message) : std::optional<std::string>(std::string()));
    _reset_failed_start_dispatch_state("api_key_rejected", SESSION_STOPPED_TEXT);
    ports_.window.log("Session start blocked by backend auth rejection: session=" + or_dash(session_id) +
                               " endpoint=" + std::string(FLIGHT_STARTED_ENDPOINT));
    set_last_start_dispatch_ok(false);
    return;
  }
  // A missing result counts as a failed send, and an error without text is logged as "no detail".
  if (!result || !dispatch_ok(*result)) {
    std::string detail = result && result->error ? result->error->message : std::string();
    if (detail.empty()) detail = "no detail";
    // The backend's message in its log-safe form: no server text may start a line of its own.
    ports_.window.log("Backend send failed (flight start, session=" + or_dash(session_id) +
                               "): " + core::log_safe_text(detail));
    _reset_failed_start_dispatch_state("start_dispatch_failed", SESSION_START_FAILED_TEXT);
    set_last_start_dispatch_ok(false);
    return;
  }
  // The backend has taken the start; a refused lock undoes it locally only.
  if (!ports_.profile_lock.lock_for_session(session_id)) {
    _reset_failed_start_dispatch_state("aircraft_identity_reconciliation_blocked", SESSION_IDENTITY_CONFLICT_TEXT);
    set_last_start_dispatch_ok(false);
    return;
  }

  // Read again instead of reusing the settings from the request, as the form may have changed
  // during the send. The reconcile and the sensor audit below both use this copy.
  const core::LauncherSettings settings = ports_.settings._collect_settings_from_vars();
  {
    // The payload is borrowed for the reconcile alone.
    const std::shared_ptr<const Json> payload = ports_.sources._active_listener_latest_payload();
    (void)ports_.identity._reconcile_active_session_identity(&settings, payload.get(), true);
  }
  // Follows the reconcile, so the identity being committed is the one just brought up to date.
  if (ports_.profile_lock.profile_lock_committed()) {
    (void)ports_.identity._commit_active_session_identity("manual_override_at_start");
  }
  ports_.flight.activate_session(session_id, flight_id);
  ports_.flight.reset_runtime_stage_profiler();
  // The plan moves from starting to active here. A snapshot that is not a mapping leaves the
  // session without an active plan.
  ports_.plans.set_active_session(
      context.simbrief_payload.is_object() ? std::optional<Json>(context.simbrief_payload) : std::nullopt);
  ports_.plans.set_starting_session(std::nullopt);
  reset_per_flight_figures();
  ports_.flight_session.reset_live_score_history();
  ports_.window.show(FlightStatusText::phase, ports_.flight.detected_phase());
  ports_.flight.set_flight_state(true, true, false);

  // Uses the request's monotonic time if it is present and finite; a missing, NaN or infinite
  // value falls back to the current time, which keeps durations computed from it usable.
  const double started_mono = context.flight_started_mono && std::isfinite(*context.flight_started_mono)
                                  ? *context.flight_started_mono
                                  : ports_.monotonic_now();
  const iso_time::SystemTime started_utc = context.flight_started_utc.value_or(ports_.wall_now());
  ports_.flight.set_flight_start_times(started_mono, started_utc);
  ports_.window.show(FlightStatusText::session_state, SESSION_RUNNING_TEXT);
  ports_.window.show(FlightStatusText::session_started,
                     "Started: " + iso_time::format_utc(started_utc, "%Y-%m-%d %H:%M:%SZ"));
  ports_.flight.reset_landing_auto_finish_stable_samples();
  ports_.events.flight_views_stale(FlightViewsStale{.runtime_summary = false});

  ports_.flight.run_recorder_step(kSensorAuditStep, [&] {
    ports_.events.sensor_audit_flight_begun(SensorAuditFlightBegun{.settings = settings});
  });
  // Sits between the two audit steps on purpose: the audit's flight is begun first, and the
  // backend's public id is adopted before its metadata falls due.
  ports_.flight.adopt_backend_public_flight_id(*result);
  ports_.flight.run_recorder_step(kSensorAuditStep, [&] {
    ports_.events.sensor_audit_flight_metadata_due(SensorAuditFlightMetadataDue{});
  });

  // The replay is queued only now that the session is active, and it takes its entries from the
  // context, so clearing the live buffer just below does not lose them. Blank recovery values are
  // replaced by "prompt_recovery" and "medium".
  if (context.pre_start_buffer_used && !context.pre_start_entries.empty()) {
    ports_.flight.queue_pre_start_buffer_replay(context.pre_start_entries, reason.empty() ? "prompt_recovery" : reason,
                                                confidence.empty() ? "medium" : confidence);
  }
  ports_.flight_session.clear_pre_start_buffer("manual_start_succeeded");
  ports_.events.flight_views_stale(FlightViewsStale{.sidebar = false});
  ports_.flight.refresh_start_controls();
  ports_.window.log("Session activated: " + or_dash(session_id) + " (" + dep + "->" + arr +
                             ", phase=" + ports_.flight.detected_phase() + ").");
  // Set last, so true means every activation step above has run; until then the outcome stays at
  // the nullopt set when the send was scheduled.
  set_last_start_dispatch_ok(true);
}

// Undoes what a start set up before its send: flight state and times, both plan snapshots,
// canonical metadata, the pending SimBrief start and the AUTO source lock. The reason goes to the
// SimBrief event and the source lock, while the state text is what the user sees. It does not
// touch the in-flight flag or the last outcome; the completion sets those itself.
void FlightStart::_reset_failed_start_dispatch_state(std::string_view reason, std::string_view session_state) {
  ports_.flight.set_flight_state(false, false, false);
  ports_.flight.set_flight_start_times(std::nullopt, std::nullopt);
  ports_.flight.reset_landing_auto_finish_stable_samples();
  ports_.plans.set_starting_session(std::nullopt);
  ports_.plans.set_active_session(std::nullopt);
  ports_.identity.clear_active_session_metadata();
  ports_.identity._refresh_session_identity_status();
  ports_.events.pending_simbrief_start_cleared(
      PendingSimbriefStartCleared{.reason = reason, .invalidate_fetch = false});
  reset_per_flight_figures();
  ports_.flight.deactivate_session();
  ports_.sources._reset_auto_source_session_lock(reason);
  ports_.flight_session.reset_live_score_history();
  ports_.window.show(FlightStatusText::phase, ports_.flight.detected_phase());
  ports_.window.show(FlightStatusText::session_state, session_state);
  ports_.window.show(FlightStatusText::session_started, STARTED_NONE_TEXT);
  ports_.events.flight_views_stale({});
  // Refreshed at the end, once the state, plans and locks above have been reset, so the controls
  // are not redrawn from a half-cleared start.
  ports_.flight.refresh_start_controls();
}

}  // namespace flyvane_v2::core
