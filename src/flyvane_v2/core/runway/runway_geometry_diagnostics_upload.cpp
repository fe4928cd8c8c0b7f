// The outbound side of the collector: the MSFS terminal summary (once per request), the
// trust hand-off, the size gate and the unsent store, the two bounded queues, the delivery
// of one upload with its acknowledgement table and single retry, and the worker loop.
#include <algorithm>
#include <stdexcept>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_core.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

namespace {

Json reason_detail(std::string_view reason) {
  Json detail = Json::object();
  detail["reason"] = reason;
  return detail;
}

}  // namespace

// Builds a separate upload item from a finished request. The source item's payload serves as the
// extras (touchdown and final attempt), and its attempts count is not copied, so source retries do
// not use up the upload's own retry. Throws when the source's record count is not an integer.
WorkPtr RunwayGeometryDiagnosticCollector::Core::snapshot_upload(const Work& work, const Json& source,
                                                                bool detached) const {
  auto upload_work = std::make_shared<Work>();
  upload_work->kind = "upload";
  upload_work->context = work.context;
  upload_work->stage = work.stage;
  upload_work->request_uuid = work.request_uuid;
  upload_work->payload =
      values::build_snapshot(work.context, work.stage, work.request_uuid, source, work.payload, utc_now());
  upload_work->detached = detached;
  return upload_work;
}

// The caller must hold the gate. A request without a record is passed over silently.
void RunwayGeometryDiagnosticCollector::Core::set_upload_state_locked(std::string_view request_uuid,
                                                                      std::string_view state) {
  if (Json* record = record_of(request_uuid)) (*record)["terminal_upload_state"] = state;
}

// Queues the terminal summary of an MSFS request at most once, with terminal_snapshot_queued in
// the record as the latch. A missing record, a disabled collector or a server that has switched
// uploads off ends the call quietly.
void RunwayGeometryDiagnosticCollector::Core::enqueue_msfs_terminal_snapshot(
    const WorkPtr& work, const Json& source, const std::optional<std::string>& terminal_status,
    const std::optional<std::string>& terminal_reason, bool detached) {
  // Comes before the checks below, so the evidence is offered to the store even when no upload
  // follows.
  record_geometry_trust(*work, source);
  const std::string& uuid = work->request_uuid;
  // Called once from inside the locked block and once from outside it, so it takes the gate itself
  // and relies on the gate being lockable again by the same thread.
  const auto build_failed = [&] {
    const std::lock_guard lock(gate);
    set_upload_state_locked(uuid, "local_build_failed");
    ++stats.snapshots_dropped;
    persist_terminal_history_locked();
  };
  WorkPtr upload_work;
  {
    const std::lock_guard lock(gate);
    if (!enabled || server_disabled) return;
    Json* record = record_of(uuid);
    if (record == nullptr || pyjson::truthy(record->value("terminal_snapshot_queued", Json()))) return;
    // The latch is set before the snapshot is built, so a build that throws is not tried again:
    // the record ends as local_build_failed and later calls return early.
    try {
      const values::TerminalStatusReason picked =
          values::terminal_status_and_reason(source, terminal_status, terminal_reason);
      (*record)["terminal_status"] = picked.status;
      (*record)["terminal_reason"] = picked.reason;
      (*record)["terminal_snapshot_queued"] = true;
      (*record)["terminal_upload_state"] = "queued";
      const Json snapshot = values::terminal_source_snapshot(source, *record, picked.status, picked.reason);
      upload_work = snapshot_upload(*work, snapshot, detached);
    } catch (const std::exception&) {
      build_failed();
      return;
    }
  }
  try {
    // Throws when the payload has no strict JSON form, for instance because it holds a NaN; that
    // counts as a failed build too.
    enqueue_upload(upload_work, true);
  } catch (const std::exception&) {
    build_failed();
  }
}

void RunwayGeometryDiagnosticCollector::Core::record_geometry_trust(const Work& work, const Json& source) {
  try {
    const Context& context = work.context;
    // The members are filled by position, so their order here must match the declaration of
    // SourceContext.
    const SourceContext trust_context{Json(context.simulator),           Json(context.arrival_icao),
                                      Json(work.request_uuid),           Json(context.session_id),
                                      Json(context.connector_generation), Json(context.connector_instance_id),
                                      Json(utc_text())};
    const std::vector<RunwayGeometryTrustDecision> decisions = decisions_from_source(source, trust_context);
    // One batch, one file write per source.
    const std::lock_guard lock(gate);
    (void)trust_store->record_all(decisions);
  } catch (const std::exception&) {
    // Trust evidence is best effort; the snapshot goes on without it.
  }
}

// Checks the size, enters the item in the unsent store and then offers it to a queue. The encoded
// text serves for the check and the measurement alone; the transport is later given the JSON
// payload. A payload of exactly MAX_REQUEST_BYTES still passes.
void RunwayGeometryDiagnosticCollector::Core::enqueue_upload(const WorkPtr& work, bool deferred) {
  const std::optional<std::string> encoded =
      values::strict_sorted_json(work->payload.is_object() ? work->payload : Json::object());
  if (!encoded) throw std::invalid_argument("upload payload has no strict JSON form");
  if (encoded->size() > MAX_REQUEST_BYTES) {
    const std::lock_guard lock(gate);
    ++stats.snapshots_dropped;
    set_upload_state_locked(work->request_uuid, "dropped_snapshot_oversized");
    transition_locked(work->request_uuid, "upload_failed", reason_detail("snapshot_oversized"));
    return;
  }
  {
    const std::lock_guard lock(gate);
    // A full store gives up its oldest item. That item may still sit in a queue; upload() then no
    // longer finds it in unsent and skips it.
    if (unsent.size() >= MAX_UNSENT_SNAPSHOTS) {
      const WorkPtr evicted = unsent.front();
      unsent.erase(unsent.begin());
      ++stats.snapshots_dropped;
      set_upload_state_locked(evicted->request_uuid, "dropped_unsent_capacity");
      transition_locked(evicted->request_uuid, "upload_failed", reason_detail("unsent_capacity"));
    }
    // Must happen before the queue put below: the worker could take the item at once, and upload()
    // ignores an item that is not in unsent.
    unsent.push_back(work);
    ++stats.snapshots_queued;
    set_upload_state_locked(work->request_uuid, "queued");
    transition_locked(work->request_uuid, "upload_queued");
  }
  // A refused put stays in the unsent store, never picked up, until evicted or cleared.
  if (deferred) {
    (void)put_terminal_upload(work);
  } else {
    (void)put(work);
  }
}

// Any simulator other than "msfs" is measured against the X-Plane limit. The counters grow in
// source_complete, on successful sources that are not detached.
bool RunwayGeometryDiagnosticCollector::Core::within_cap(std::string_view simulator) const {
  if (simulator == "msfs") return successful_msfs < MAX_MSFS_SUCCESSFUL_SNAPSHOTS;
  return successful_xplane < MAX_XPLANE_SUCCESSFUL_SNAPSHOTS;
}

// A refused item is counted as a dropped snapshot whatever its kind, so a refused source retry
// raises the same counter as a refused upload.
bool RunwayGeometryDiagnosticCollector::Core::put(WorkPtr work) {
  if (work_queue.try_put(std::move(work))) return true;
  const std::lock_guard lock(gate);
  ++stats.snapshots_dropped;
  return false;
}

// Unlike put(), a refusal is also written to the request's record, so its upload state does not
// stay at "queued".
bool RunwayGeometryDiagnosticCollector::Core::put_terminal_upload(const WorkPtr& work) {
  if (terminal_uploads.try_put(work)) return true;
  const std::lock_guard lock(gate);
  ++stats.snapshots_dropped;
  set_upload_state_locked(work->request_uuid, "dropped_queue_full");
  transition_locked(work->request_uuid, "upload_failed", reason_detail("terminal_upload_queue_full"));
  return false;
}

// Sends one item and books the answer. Membership in unsent is the permission to send: an item
// evicted or cleared while it was queued is skipped. An acknowledged item leaves the store, while
// a failed one stays there, so that a retry still finds it.
void RunwayGeometryDiagnosticCollector::Core::upload(const WorkPtr& work) {
  std::shared_ptr<DiagnosticTransport> sender;
  {
    const std::lock_guard lock(gate);
    // The copied shared_ptr keeps the transport alive during the send, even if the member is
    // replaced meanwhile.
    sender = transport;
    if (std::find(unsent.begin(), unsent.end(), work) == unsent.end()) return;
    if (!sender) {
      ++stats.snapshots_failed;
      set_upload_state_locked(work->request_uuid, "failed_transport_unavailable");
      transition_locked(work->request_uuid, "upload_failed", reason_detail("transport_unavailable"));
      return;
    }
  }
  try {
    // The network call runs without the gate.
    Result<Json> answer = sender->send(ENDPOINT, work->payload.is_object() ? work->payload : Json::object());
    // A failed result is turned into an exception so that it shares the catch path with a throwing
    // transport, which allows one retry.
    if (!answer.ok()) throw std::runtime_error(answer.error().describe());
    bool retryable = false;
    {
      const std::lock_guard lock(gate);
      const values::AckReading reading = values::read_ack(answer.value());
      const std::string& uuid = work->request_uuid;
      // An answer to a current request switches uploads off and empties the store, which also
      // voids the uploads still queued. An answer to a detached request removes just that item and
      // leaves the collector running.
      if (reading.row == values::AckRow::server_disabled) {
        if (!work->detached) {
          server_disabled = true;
          stats.server_enabled = false;
          unsent.clear();
        } else {
          std::erase(unsent, work);
        }
        set_upload_state_locked(uuid, "disabled_by_server");
        Json detail = reason_detail("server_disabled");
        detail["detached_request"] = work->detached;
        transition_locked(uuid, "upload_failed", detail);
        return;
      }
      // A duplicate counts as sent too: the server already holds the snapshot, so there is nothing
      // to repeat.
      if (reading.row == values::AckRow::acknowledged) {
        stats.server_enabled = true;
        ++stats.snapshots_sent;
        std::erase(unsent, work);
        const char* acknowledgement = reading.duplicate ? "duplicate" : "accepted";
        set_upload_state_locked(uuid, acknowledgement);
        Json detail = Json::object();
        detail["acknowledgement"] = acknowledgement;
        detail["accepted_count"] = reading.accepted_count ? Json(*reading.accepted_count) : Json();
        transition_locked(uuid, "upload_sent", detail);
        return;
      }
      std::string state;
      std::string reason;
      // The acknowledged and server_disabled rows have returned above, so default handles the
      // unacknowledged row. For example, an explicit failure marked retryable without a status
      // token gives failed_transport_response with the reason transport_response_failure.
      switch (reading.row) {
        case values::AckRow::failed_retryable:
        case values::AckRow::rejected:
          state = reading.row == values::AckRow::failed_retryable ? "failed_transport_response" : "rejected_by_server";
          reason = !reading.status_token.empty() ? reading.status_token : "transport_response_failure";
          retryable = reading.row == values::AckRow::failed_retryable;
          break;
        case values::AckRow::malformed:
          state = "malformed_ack_response";
          reason = "invalid_endpoint_ack_fields";
          retryable = reading.retryable;
          break;
        default:
          state = "unacknowledged_response";
          reason = "endpoint_ack_missing";
          retryable = reading.retryable;
          break;
      }
      ++stats.snapshots_failed;
      set_upload_state_locked(uuid, state);
      Json detail = reason_detail(reason);
      detail["retryable"] = retryable;
      if (reading.http_status) detail["http_status"] = *reading.http_status;
      transition_locked(uuid, "upload_failed", detail);
    }
    (void)retry_upload(work, retryable);
  } catch (const std::exception&) {
    {
      const std::lock_guard lock(gate);
      ++stats.snapshots_failed;
      set_upload_state_locked(work->request_uuid, "failed_transport_error");
      transition_locked(work->request_uuid, "upload_failed", reason_detail("transport_error"));
    }
    (void)retry_upload(work, true);
  }
}

// Queues the same Work object again instead of a copy, because upload() looks it up in unsent by
// pointer. The first failure finds attempts at 0 and raises it to 1; the next finds 1 and gives
// up.
bool RunwayGeometryDiagnosticCollector::Core::retry_upload(const WorkPtr& work, bool retryable) {
  if (!retryable || work->attempts >= 1 || stopping.load()) return false;
  ++work->attempts;
  // The payload decides the queue, so a terminal upload goes back to the deferred queue it came
  // from.
  const bool queued = values::is_msfs_terminal_upload(work->payload) ? put_terminal_upload(work) : put(work);
  if (queued) {
    const std::lock_guard lock(gate);
    set_upload_state_locked(work->request_uuid, "retry_queued");
    persist_terminal_history_locked();
  }
  return queued;
}

// The main queue has priority: a terminal upload is taken only when the main queue has stayed
// empty for the whole wait, so deferred uploads do not hold up commands and source work.
void RunwayGeometryDiagnosticCollector::Core::worker_loop() {
  while (!stopping.load()) {
    // One turn's failure (sweep, upload, processing, retry) never ends the worker.
    try {
      std::optional<WorkPtr> item = work_queue.get(WORKER_WAIT_SEC);
      if (!item) {
        (void)sweep_deadlines();
        item = terminal_uploads.try_get();
      }
      if (item) {
        // An empty optional means there was no work, while an optional holding a null pointer is
        // the order to stop. The return also skips on_worker_pass.
        if (!*item) return;  // the stop marker
        // The inner try keeps a failed item from skipping the deadline sweep that follows it.
        try {
          process(*item);
        } catch (const std::exception&) {
          const std::lock_guard lock(gate);
          ++stats.query_failures;
        }
        (void)sweep_deadlines();
      }
    } catch (const std::exception&) {
      const std::lock_guard lock(gate);
      ++stats.query_failures;
    }
    if (on_worker_pass) on_worker_pass();
  }
}

}  // namespace flyvane_v2::core::runway_geometry_diagnostics
