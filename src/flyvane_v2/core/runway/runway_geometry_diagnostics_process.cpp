// The worker's handling of one collection item (the MSFS command, the X-Plane resolution)
// and the completion of a source: lifecycle marking, the single retry of a failed first
// attempt, the statistics and the snapshot.
#include <chrono>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_core.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_primitives.hpp"
#include "flyvane_v2/core/runway/xplane_runway_geometry.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

namespace {

}  // namespace

// Matches kind by exact text; an item of another kind, or an upload whose payload is null, is
// dropped without a trace. Exceptions from the handlers pass through to worker_loop, which counts
// them and goes on.
void RunwayGeometryDiagnosticCollector::Core::process(const WorkPtr& work) {
  if (work->kind == "msfs_command") return process_msfs_command(work);
  if (work->kind == "xplane_resolve") return process_xplane(work);
  if (work->kind == "upload" && !work->payload.is_null()) return upload(work);
}

// The send failure path calls source_complete, which locks the gate again while this function
// still holds it, so gate has to be a mutex that one thread may lock more than once.
void RunwayGeometryDiagnosticCollector::Core::process_msfs_command(const WorkPtr& work) {
  // The gate is held through the send: a session end never sees a command half-sent.
  const std::lock_guard lock(gate);
  const std::string& uuid = work->request_uuid;
  // The pointer, not just the uuid, decides whether the item is still current: a request erased or
  // replaced while it waited in the queue must not reach the connector. The reason is taken from
  // the record, cleanup_reason before terminal_outcome, with a fixed text last.
  if (requests.find(uuid) != work || !enabled) {
      const Json* found = record_of(uuid);
    const Json& record = found != nullptr ? *found : json_empty_object();
    std::string reason = pyjson::text_form(member_or_null(record, "cleanup_reason"), pyjson::TextRule::or_empty);
    if (reason.empty())
      reason = pyjson::text_form(member_or_null(record, "terminal_outcome"), pyjson::TextRule::or_empty);
    if (reason.empty()) reason = "request_no_longer_active";
    ++stale_queued_controls_cancelled_count;
    Json detail = Json::object();
    detail["reason"] = reason;
    transition_locked(uuid, "cancelled_before_control_send", detail);
    return;
  }
  transition_locked(uuid, "worker_started");
  transition_locked(uuid, "control_send_attempted");
  // Stays empty when there is no callback, which counts below as not accepted, with the reason
  // control_callback_unavailable.
  std::optional<MsfsControlResult> result;
  if (work->callback) {
    result = work->callback->request_runway_geometry(uuid, work->context.arrival_icao, work->stage);
  }
  const bool accepted = result && result->accepted;
  if (Json* record = record_of(uuid)) {
    (*record)["control_send_attempted"] = true;
    (*record)["control_send_accepted"] = accepted;
    if (accepted) {
      // The deadline is kept on two clocks: the monotonic value does not jump when the system time
      // is set, the UTC value is the readable one.
      const double now = monotonic();
      const iso_time::SystemTime utc = utc_now();
      const auto wait = std::chrono::duration_cast<iso_time::SystemTime::duration>(
          std::chrono::duration<double>(RESULT_WAIT_TIMEOUT_SEC));
      (*record)["control_accepted_monotonic"] = now;
      (*record)["control_accepted_at_utc"] = iso_time::isoformat_utc(utc);
      (*record)["result_deadline_monotonic"] = now + RESULT_WAIT_TIMEOUT_SEC;
      (*record)["result_deadline_at_utc"] = iso_time::isoformat_utc(utc + wait);
      (*record)["result_deadline_remaining_sec"] = RESULT_WAIT_TIMEOUT_SEC;
      (*record)["request_scope"] = "active";
    }
  }
  // An accepted send is not yet a finished source: the entry stays in requests and source_complete
  // is not called, since the result is still to come.
  if (accepted) {
    transition_locked(uuid, "control_send_accepted", Json::object());
    transition_locked(uuid, "waiting_for_connector_result");
    return;
  }
  const std::string reason =
      values::safe_reason_token(result && !result->failure_reason.empty() ? std::string_view(result->failure_reason)
                                                                          : std::string_view("control_callback_unavailable"));
  Json detail = Json::object();
  detail["failure_reason"] = reason;
  transition_locked(uuid, "control_send_failed", detail);
  // A refused send completes with a locally built source. Its status control_unavailable is no
  // success, so it takes the same retry and statistics path as a failed result.
  source_complete(work, values::control_unavailable_source(reason), false);
}

void RunwayGeometryDiagnosticCollector::Core::process_xplane(const WorkPtr& work) {
  // Reads scenery files: never under the gate.
  const std::optional<std::filesystem::path> root = xplane_root_provider();
  // Without a root the fixed unavailable source is completed too, so the request still ends, and
  // as a failure it can be retried.
  const Json source = root ? resolve_effective_airport(*root, Json(work->context.arrival_icao), monotonic)
                           : values::xplane_unavailable_source();
  source_complete(work, source, false);
}

// Marks the record, then either replaces a failed first attempt with a new request or drops the
// request, counts it and queues its upload. A detached source is a late result: it gets no retry
// and leaves the statistics alone.
void RunwayGeometryDiagnosticCollector::Core::source_complete(const WorkPtr& work, const Json& source, bool detached) {
  std::string status = pyjson::text_form(member_or_null(source, "source_status"), pyjson::TextRule::or_empty);
  if (status.empty()) status = "unavailable";
  status = text::truncate_code_points(status, 64);
  const bool success = values::is_success_status(status);
  const bool msfs = work->context.simulator == "msfs";
  const std::string& uuid = work->request_uuid;
  // MSFS is left out because enqueue_msfs_terminal_snapshot records the trust evidence itself;
  // doing it here as well would record it twice.
  if (work->context.simulator == "xplane") record_geometry_trust(*work, source);
  {
    const std::lock_guard lock(gate);
    if (Json* record = record_of(uuid)) {
      (*record)["source_status"] = status;
      (*record)["source_completed"] = true;
      (*record)["source_completed_monotonic"] = monotonic();
      (*record)["pending"] = false;
      (*record)["request_scope"] = "terminal";
      (*record)["terminal_outcome"] = "source_completed";
      (*record)["terminal_at_utc"] = utc_text();
      // Must follow the assignments above, because it overwrites the terminal_outcome they set.
      if (detached) {
        (*record)["session_detached"] = true;
        (*record)["late_result_grace_active"] = false;
        (*record)["terminal_outcome"] = "late_result_completed";
      }
    }
    Json detail = Json::object();
    detail["source_status"] = status;
    transition_locked(uuid, "source_completed", detail);
  }

  // attempts counts the tries before this one. With a limit of 2, the first failure gives 0 + 1 <
  // 2 and is retried; the second gives 1 + 1 < 2, which is false, and goes on to the final path.
  if (!detached && !success && work->attempts + 1 < MAX_SOURCE_ATTEMPTS_PER_STAGE && !stopping.load()) {
    // The copy carries over context, stage, payload and callback. It needs its own uuid, as
    // requests and the lifecycle records are looked up by uuid.
    auto retry = std::make_shared<Work>(*work);
    retry->request_uuid = random_uuid4_text();
    retry->attempts = work->attempts + 1;
    retry->detached = false;
    bool stands = true;
    {
      const std::lock_guard lock(gate);
      if (Json* record = record_of(uuid)) {
        (*record)["terminal_outcome"] = "retry_replaced_request";
        (*record)["retry_request_uuid"] = retry->request_uuid;
      }
      Json detail = Json::object();
      detail["retry_request_uuid"] = retry->request_uuid;
      transition_locked(uuid, "retry_replaced_request", detail);
      requests.erase(uuid);
      requests.put(retry->request_uuid, retry);
      if (msfs) {
        // If no lifecycle record can be made, the retry is withdrawn and the original request
        // falls through to the final path as a plain failure.
        if (create_lifecycle_locked(*retry, uuid)) {
          Json scheduled = Json::object();
          scheduled["retry_of_request_uuid"] = uuid;
          transition_locked(retry->request_uuid, "scheduled", scheduled);
        } else {
          requests.erase(retry->request_uuid);
          stands = false;
        }
      }
      if (stands) ++stats.query_attempts;
    }
    // A replaced MSFS attempt still uploads its own terminal summary, while a replaced X-Plane
    // attempt uploads nothing. Neither counts as a query failure, because the return skips the
    // statistics below.
    if (stands && put(retry)) {
      if (msfs) enqueue_msfs_terminal_snapshot(work, source, std::nullopt, std::nullopt, false);
      return;
    }
  }

  {
    const std::lock_guard lock(gate);
    requests.erase(uuid);
    if (!detached) {
      stats.last_source_status = status;
      stats.last_arrival_icao = work->context.arrival_icao;
      if (success) {
        ++stats.query_successes;
        // These counters are what within_cap compares with the limit for each simulator.
        ++(msfs ? successful_msfs : successful_xplane);
      } else {
        ++stats.query_failures;
      }
      stats.last_fingerprint_prefix = text::truncate_code_points(
          pyjson::text_form(member_or_null(source, "geometry_fingerprint"), pyjson::TextRule::or_empty), 12);
    }
  }
  if (msfs) {
    enqueue_msfs_terminal_snapshot(work, source, std::nullopt, std::nullopt, detached);
    return;
  }
  enqueue_upload(snapshot_upload(*work, source, detached), false);
}

}  // namespace flyvane_v2::core::runway_geometry_diagnostics
