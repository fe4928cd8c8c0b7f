// The runway geometry collector's construction, its public operations, the lifecycle
// read-outs, the session end and the close.
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"

#include <algorithm>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_core.hpp"
#include "flyvane_v2/core/runway/xplane_runway_geometry.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

namespace {

// The queue folder sits beside the evidence file when one is configured; otherwise it goes under
// the given home directory, then under HOME. With none of these, home stays empty and the result
// is a path relative to the working directory.
std::filesystem::path auto_queue_folder(const CollectorOptions& options) {
  if (options.evidence_path) return options.evidence_path->parent_path() / AUTO_QUEUE_FOLDER_NAME;
  std::filesystem::path home;
  if (options.home_dir) {
    home = *options.home_dir;
  } else if (const std::optional<std::string> env = platform::Env::get("HOME")) {
    home = *env;
  }
  return home / ".config" / "Norvell" / "flyvane_v2" / AUTO_QUEUE_FOLDER_NAME;
}

// An explicit trust path wins over a sibling of the evidence file. There is no home fallback as in
// auto_queue_folder: without either path the store is given no file.
std::optional<std::filesystem::path> trust_file(const CollectorOptions& options) {
  if (options.trust_evidence_path) return options.trust_evidence_path;
  if (options.evidence_path) return options.evidence_path->parent_path() / TRUST_STORE_FILE_NAME;
  return std::nullopt;
}

std::string simulator_key(std::string_view simulator) { return text::lower_trimmed(simulator); }

}  // namespace

Json RunwayDiagnosticStats::as_dict() const {
  Json out = Json::object();
  out["runway_diag_enabled"] = enabled;
  out["runway_diag_query_attempts"] = query_attempts;
  out["runway_diag_query_successes"] = query_successes;
  out["runway_diag_query_failures"] = query_failures;
  out["runway_diag_snapshots_queued"] = snapshots_queued;
  out["runway_diag_snapshots_sent"] = snapshots_sent;
  out["runway_diag_snapshots_failed"] = snapshots_failed;
  out["runway_diag_snapshots_dropped"] = snapshots_dropped;
  // Three states are written: null while no value is held, otherwise true or false.
  out["runway_diag_server_enabled"] = server_enabled ? Json(*server_enabled) : Json();
  out["last_runway_diag_source_status"] = last_source_status;
  out["last_runway_diag_arrival_icao"] = last_arrival_icao;
  out["last_runway_diag_fingerprint_prefix"] = last_fingerprint_prefix;
  return out;
}

// Absent root and wall-clock callbacks are replaced with defaults, while monotonic is taken as
// given. evidence_path is copied, not moved, because auto_queue_folder and trust_file still read
// it from options in the body.
RunwayGeometryDiagnosticCollector::Core::Core(CollectorOptions options)
    : transport(std::move(options.transport)),
      enabled(options.enabled),
      xplane_root_provider(options.xplane_root_provider ? std::move(options.xplane_root_provider)
                                                        : std::function<std::optional<std::filesystem::path>()>(
                                                              discover_xplane_root)),
      utc_now(options.utc_now ? std::move(options.utc_now) : iso_time::WallClock(iso_time::now_utc)),
      monotonic(std::move(options.monotonic)),
      evidence_path(options.evidence_path),
      auto_diagnostic_transport_enabled(options.auto_diagnostic_transport != nullptr),
      on_worker_pass(std::move(options.on_worker_pass)) {
  facilitydata_auto_diagnostics::AutoOptions auto_options;
  auto_options.transport = options.auto_diagnostic_transport;
  auto_options.local_dir = auto_queue_folder(options);
  auto_options.automatic_upload_enabled = options.auto_diagnostics_enabled;
  // The member is used because options.utc_now may already have been moved from. It also gives the
  // collector, the automatic diagnostics and the trust store the same clock.
  auto_options.utc_now = utc_now;
  auto_diagnostics = std::make_unique<facilitydata_auto_diagnostics::FacilityDataAutoDiagnostics>(std::move(auto_options));
  trust_store = std::make_unique<RunwayGeometryTrustStore>(trust_file(options), utc_now);
  stats.enabled = enabled;
}

RunwayGeometryDiagnosticCollector::RunwayGeometryDiagnosticCollector(CollectorOptions options) {
  // Read before options is moved into the Core.
  const bool start_worker = options.start_worker;
  core_ = std::make_shared<Core>(std::move(options));
  // Terminal history is loaded before the worker is started, so the worker's loop begins with it
  // in place.
  core_->load_terminal_history();
  if (start_worker) {
    // The worker shares the state, so it may outlive a close that timed out.
    core_->worker.emplace(
        std::string(WORKER_THREAD_NAME), [core = core_] { core->worker_loop(); }, /*daemon=*/true);
  }
}

RunwayGeometryDiagnosticCollector::~RunwayGeometryDiagnosticCollector() {
  // Closing comes first because it tells the worker to stop and waits for it within the default
  // timeout; only then is the thread handle dropped.
  close();
  // A worker still busy ends on its own; its thread keeps the state alive until then.
  core_->worker.reset();
}

void RunwayGeometryDiagnosticCollector::set_transport(std::shared_ptr<DiagnosticTransport> transport) {
  core_->set_transport(std::move(transport));
}
void RunwayGeometryDiagnosticCollector::set_enabled(bool enabled) { core_->set_enabled(enabled); }
bool RunwayGeometryDiagnosticCollector::observe(const Observation& observation) { return core_->observe(observation); }
bool RunwayGeometryDiagnosticCollector::request_post_landing(const PostLandingRequest& request) {
  return core_->request_post_landing(request);
}
Json RunwayGeometryDiagnosticCollector::diagnostics() const { return core_->diagnostics(); }
// Const covers only the handle here: the call refreshes pending ages in the shared Core, so it
// takes the gate like a write.
Json RunwayGeometryDiagnosticCollector::facilitydata_lifecycle_summary() const { return core_->lifecycle_summary(); }
Json RunwayGeometryDiagnosticCollector::facilitydata_lifecycle_transitions() const {
  return core_->transitions_copy();
}
Json RunwayGeometryDiagnosticCollector::runway_geometry_trust_summary() const {
  // This read-out has no Core method behind it, so the gate is taken here.
  const std::lock_guard lock(core_->gate);
  return core_->trust_store->summary();
}
void RunwayGeometryDiagnosticCollector::end_session() { core_->end_session(); }
void RunwayGeometryDiagnosticCollector::close(double timeout) { core_->close(timeout); }
bool RunwayGeometryDiagnosticCollector::process_one_for_test() { return core_->process_one_for_test(); }
void RunwayGeometryDiagnosticCollector::wake_worker_for_test() { core_->work_queue.wake(); }

void RunwayGeometryDiagnosticCollector::Core::set_transport(std::shared_ptr<DiagnosticTransport> next) {
  const std::lock_guard lock(gate);
  // The automatic diagnostics follow a transport change only if they were given a transport at
  // construction. They receive next before it is moved into the member, since it would be empty
  // afterwards.
  if (auto_diagnostic_transport_enabled) auto_diagnostics->set_transport(next);
  transport = std::move(next);
}

// Switching on only sets the two flags, which must stay equal. Switching off also ends outstanding
// work: the retire calls run while requests still holds its entries, and only then are requests
// and unsent emptied. The session id and stages are not reset here.
void RunwayGeometryDiagnosticCollector::Core::set_enabled(bool on) {
  const std::lock_guard lock(gate);
  enabled = on;
  stats.enabled = on;
  if (on) return;
  retire_active_msfs_locked("collector_disabled");
  retire_late_msfs_locked("collector_disabled");
  requests.clear();
  unsent.clear();
}

// Returns what schedule returns, so false does not mean the packet was ignored: an MSFS result
// block in it is handed over first, whatever the flight phase or the outcome of context tracking.
bool RunwayGeometryDiagnosticCollector::Core::observe(const Observation& observation) {
  // The view taken next may point into this buffer, so the buffer has to live as long as simulator
  // does.
  std::string simulator_buffer;
  const std::string_view simulator = text::lower_trimmed_view(observation.simulator, simulator_buffer);
  if (simulator == "msfs" && observation.raw_payload != nullptr && observation.raw_payload->is_object()) {
    // The common path: one key lookup in the packet, read in place.
    const auto block = observation.raw_payload->find(RESULT_BLOCK_KEY);
    if (block != observation.raw_payload->end()) {
      accept_msfs_result(*block, text::strip(observation.session_id.value_or(std::string_view())),
                         values::safe_icao(observation.arrival_icao.value_or(std::string_view())));
    }
  }
  std::string session_buffer;
  std::string_view session = observation.session_id.value_or(std::string_view());
  // The session text is copied only when stripping could change it. Otherwise session still points
  // into the observation's own text, which is why build_context is given a fresh string.
  if (!text::ends_unstrippable(session)) {
    session_buffer = text::strip(session);
    session = session_buffer;
  }
  const std::string icao = values::safe_icao(observation.arrival_icao.value_or(std::string_view()));
  // Context is tracked in every phase, before the phase test, so session and airport changes
  // during cruise are still seen.
  if (!track_context(observation, session, simulator, icao)) return false;
  std::string phase_buffer;
  const std::string_view phase =
      text::lower_trimmed_view(observation.phase.value_or(std::string_view()), phase_buffer);
  // Only these two phases may schedule an arrival query. The text was trimmed and lower-cased
  // above, so " Descent " passes.
  if (phase != "descent" && phase != "approach") return false;
  return schedule(build_context(observation, std::string(session), std::string(simulator), icao), "arrival_context",
                  observation.msfs_request, Json());
}

// Unlike observe, this has no phase test; final_landing is the gate. The rest follows the same
// path of normalizing, tracking the context and scheduling, but under the "post_landing" stage and
// with landing details attached.
bool RunwayGeometryDiagnosticCollector::Core::request_post_landing(const PostLandingRequest& request) {
  if (!request.final_landing) return false;
  ContextValues context_values = request;
  // Set whatever the caller passed, so that context tracking treats the session as active for a
  // landing that has just ended.
  context_values.session_active = true;
  const std::string simulator = simulator_key(request.simulator);
  const std::string session = text::strip(request.session_id.value_or(std::string_view()));
  const std::string icao = values::safe_icao(request.arrival_icao.value_or(std::string_view()));
  if (!track_context(context_values, session, simulator, icao)) return false;
  Json extra = Json::object();
  // Both keys are written even without data, as null, so a reader can rely on their presence.
  // Values that are present go through the safe_ filters first.
  extra["touchdown"] = request.touchdown != nullptr ? values::safe_touchdown(*request.touchdown) : Json();
  extra["final_attempt"] = request.final_attempt != nullptr ? values::safe_final_attempt(*request.final_attempt) : Json();
  return schedule(build_context(context_values, session, simulator, icao), "post_landing", request.msfs_request,
                  std::move(extra));
}

Json RunwayGeometryDiagnosticCollector::Core::diagnostics() {
  const std::lock_guard lock(gate);
  Json out = stats.as_dict();
  const Json auto_stats = auto_diagnostics->stats();
  // Automatic counters share one flat map with the collector's own, kept apart by the prefix: a
  // key "x" becomes "facilitydata_auto_x".
  for (auto it = auto_stats.begin(); it != auto_stats.end(); ++it) out["facilitydata_auto_" + it.key()] = *it;
  return out;
}

Json RunwayGeometryDiagnosticCollector::Core::lifecycle_summary() {
  const std::lock_guard lock(gate);
  // Ages are brought up to date before the records are copied; otherwise the summary would show
  // them as of the last refresh.
  refresh_pending_age_locked();
  std::int64_t active = 0;
  // Counts MSFS entries only; requests for another simulator in the same store are left out.
  for (const auto& entry : requests.snapshot()) active += entry.second->context.simulator == "msfs" ? 1 : 0;
  std::int64_t pending = 0;
  Json records = Json::array();
  for (const Json& record : lifecycle_records) {
    const auto it = record.find("pending");
    // A record whose "pending" is missing or not a boolean counts as not pending, but is still
    // copied into the list.
    if (it != record.end() && it->is_boolean() && it->get<bool>()) ++pending;
    records.push_back(record);
  }
  // The number of records still held, not a lifetime total. It feeds request_count,
  // eligible_request_count and the eligibility state, so the three agree.
  const auto retained = static_cast<std::int64_t>(lifecycle_records.size());
  Json summary = Json::object();
  summary["schema"] = FACILITYDATA_LIFECYCLE_SCHEMA;
  summary["authority"] = "diagnostic_only";
  summary["authority_used"] = false;
  summary["history_bounded"] = true;
  summary["request_record_limit"] = static_cast<std::int64_t>(MAX_REQUEST_LIFECYCLE_RECORDS);
  summary["transition_limit"] = static_cast<std::int64_t>(MAX_FACILITYDATA_TRANSITIONS);
  summary["pending_overdue_threshold_sec"] = PENDING_OVERDUE_THRESHOLD_SEC;
  summary["result_wait_timeout_sec"] = RESULT_WAIT_TIMEOUT_SEC;
  summary["result_deadline_clock"] = "monotonic";
  // This is fixed text, not built from the threshold constant. Its parts add up to 35 seconds, so
  // a change to the threshold needs a matching edit here.
  summary["pending_overdue_formula"] =
      "connector_timeout_20s+result_delivery_allowance_10s+client_scheduling_allowance_5s";
  summary["request_count"] = retained;
  summary["active_request_count"] = active;
  summary["late_grace_request_count"] = static_cast<std::int64_t>(late_msfs_requests.size());
  summary["pending_request_count"] = pending;
  summary["callback_results_observed"] = callback_results_observed;
  summary["callback_results_accepted"] = callback_results_accepted;
  summary["callback_results_rejected"] = callback_results_rejected;
  summary["callback_rejection_counts"] = callback_rejection_counts;
  summary["client_result_timeout_count"] = client_result_timeout_count;
  summary["late_results_accepted_count"] = late_results_accepted_count;
  summary["late_results_expired_count"] = late_results_expired_count;
  summary["stale_queued_controls_cancelled_count"] = stale_queued_controls_cancelled_count;
  summary["context_retired_request_count"] = context_retired_request_count;
  summary["late_store_capacity_rejection_count"] = late_store_capacity_rejection_count;
  summary["eligible_request_count"] = retained;
  summary["eligible_without_request_count"] = eligible_without_request_count;
  summary["eligibility_summary_state"] = retained > 0 ? "request_attempted" : "no_eligible_stage_observed";
  Json persistence = Json::object();
  persistence["schema"] = FACILITYDATA_STORE_SCHEMA;
  persistence["enabled"] = evidence_path.has_value();
  persistence["failure_count"] = local_persistence_failure_count;
  persistence["max_storage_bytes"] = static_cast<std::int64_t>(MAX_FACILITYDATA_STORAGE_BYTES);
  persistence["retention_seconds"] = FACILITYDATA_RETENTION_SECONDS;
  persistence["cleanup_trigger"] = "collector_start_and_terminal_transition";
  summary["local_persistence"] = std::move(persistence);
  summary["late_request_store_limit"] = static_cast<std::int64_t>(MAX_LATE_MSFS_REQUESTS);
  summary["deadline_sweep_max_active_items"] = static_cast<std::int64_t>(DEADLINE_SWEEP_MAX_ACTIVE_ITEMS);
  // The list is moved out, so records must not be used after this point.
  summary["requests"] = std::move(records);
  summary["limitations"] = Json::array({"control_send_accepted_proves_udp_send_only_not_connector_acceptance",
                                        "client_cannot_observe_connector_capture_without_result_delivery",
                                        "client_result_timeout_does_not_prove_connector_facility_timeout",
                                        "client_result_timeout_does_not_retry_or_upload_synthetic_source"});
  return summary;
}

// Returns copies made under the gate, so the caller can read them while the worker goes on adding
// transitions.
Json RunwayGeometryDiagnosticCollector::Core::transitions_copy() {
  const std::lock_guard lock(gate);
  refresh_pending_age_locked();
  Json out = Json::array();
  for (const Transition& transition : lifecycle_transitions) out.push_back(transition.entry);
  return out;
}

void RunwayGeometryDiagnosticCollector::Core::end_session() {
  // The deadline sweep that follows runs before requests are detached, so one already past its
  // deadline can be handled as timed out and not as cut off by the session end.
  const std::lock_guard lock(gate);
  (void)sweep_deadlines_locked();
  // This has to precede the clearing below, which empties both the session identity and the
  // request store.
  detach_or_cancel_session_requests_locked();
  session_id.clear();
  arrival_icao.clear();
  connector_generation.clear();
  stages.clear();
  successful_msfs = 0;
  successful_xplane = 0;
  requests.clear();
  // A server's refusal therefore lasts no longer than the session. The collector's own enabled
  // flag is left as it is, and the worker keeps running.
  server_disabled = false;
}

void RunwayGeometryDiagnosticCollector::Core::close(double timeout) {
  {
    // The gate is held for this block only. Joining while holding it could leave the worker
    // waiting for the gate and the join waiting for the worker until the timeout.
    const std::lock_guard lock(gate);
    retire_active_msfs_locked("collector_closed");
    retire_late_msfs_locked("collector_closed");
    requests.clear();
    // Set before the null item is queued, so a worker woken by that item already finds the flag
    // set.
    stopping = true;
  }
  (void)work_queue.try_put(nullptr);
  // A negative timeout becomes 0. The join result is dropped, so close may return with the worker
  // still busy; the worker's shared ownership of the Core covers that case.
  if (worker) (void)worker->join(std::max(0.0, timeout));
  // The automatic diagnostics get their own allowance of at least 6 seconds, on top of the join.
  // With a timeout of 2, the two limits are 2 and 6 seconds.
  auto_diagnostics->close(std::max(6.0, timeout));
}

// Runs one step on the calling thread. Queued work comes first, then overdue deadlines, and
// terminal uploads only when neither had anything; a sweep that handled something counts as the
// whole step.
bool RunwayGeometryDiagnosticCollector::Core::process_one_for_test() {
  std::optional<WorkPtr> item = work_queue.try_get();
  if (!item) {
    if (sweep_deadlines() > 0) return true;
    item = terminal_uploads.try_get();
    if (!item) return false;
  }
  // The optional is filled but the pointer inside is null: this is the marker close queues to wake
  // the worker. It is used up here and reported as no work.
  if (!*item) return false;
  process(*item);
  (void)sweep_deadlines();
  return true;
}

}  // namespace flyvane_v2::core::runway_geometry_diagnostics
