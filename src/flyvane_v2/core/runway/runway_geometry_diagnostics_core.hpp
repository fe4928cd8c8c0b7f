// The state of one runway geometry collector and the operations over it, split by concern
// over the runway_geometry_diagnostics_*.cpp files. Shared between the collector and its
// worker, which may outlive a close that timed out. Every field that changes is changed
// with `gate` held; `stopping` is read without it. Methods ending in _locked expect `gate`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/runway/bounded_queue.hpp"
#include "flyvane_v2/core/runway/facilitydata_auto_diagnostics.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics.hpp"
#include "flyvane_v2/core/runway/runway_geometry_diagnostics_values.hpp"
#include "flyvane_v2/core/runway/runway_geometry_trust_store.hpp"

namespace flyvane_v2::core::runway_geometry_diagnostics {

// One unit of work for the worker. Items are compared by identity (the request table, the
// unsent store); only an upload's `attempts` changes after it was built.
struct Work {
  std::string kind;  // "msfs_command", "xplane_resolve" or "upload"
  Context context;
  std::string stage;
  std::string request_uuid;
  std::shared_ptr<const MsfsRunwayControl> callback;
  Json payload;  // null: none
  int attempts = 0;
  bool detached = false;
};
using WorkPtr = std::shared_ptr<Work>;

// The worker's queues; nullptr is the stop marker.
using WorkQueue = BoundedQueue<WorkPtr>;

// An insertion-ordered table of request id to work; a handful of entries at most.
class RequestTable {
 public:
  [[nodiscard]] WorkPtr find(std::string_view uuid) const;
  void put(const std::string& uuid, WorkPtr work);  // at the end (an existing id moves there)
  bool erase(std::string_view uuid);
  void clear() { entries_.clear(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::vector<std::pair<std::string, WorkPtr>> snapshot() const { return entries_; }
  template <class Keep>
  void keep_if(Keep keep) {
    std::erase_if(entries_, [&](const auto& entry) { return !keep(*entry.second); });
  }

 private:
  std::vector<std::pair<std::string, WorkPtr>> entries_;
};

struct Transition {
  Json entry;  // without the signature
  std::optional<std::string> signature;  // none for transitions loaded from the history
};

struct RunwayGeometryDiagnosticCollector::Core {
  explicit Core(CollectorOptions options);

  // Construction and the public operations (runway_geometry_diagnostics.cpp).
  void set_transport(std::shared_ptr<DiagnosticTransport> transport);
  void set_enabled(bool enabled);
  bool observe(const Observation& observation);
  bool request_post_landing(const PostLandingRequest& request);
  [[nodiscard]] Json diagnostics();
  [[nodiscard]] Json lifecycle_summary();
  [[nodiscard]] Json transitions_copy();
  void end_session();
  void close(double timeout);
  bool process_one_for_test();

  // Arrival context and scheduling (runway_geometry_diagnostics_intake.cpp).
  // The tracking half of the context; false when no collection may run.
  bool track_context(const ContextValues& values, std::string_view session_id, std::string_view simulator,
                     const std::string& arrival_icao);
  [[nodiscard]] Context build_context(const ContextValues& values, std::string session_id, std::string simulator,
                                      std::string arrival_icao) const;
  bool schedule(const Context& context, std::string_view stage, std::shared_ptr<const MsfsRunwayControl> msfs_request,
                Json extra);
  // MSFS result acceptance.
  void accept_msfs_result(const Json& block, const std::string& session_id, const std::string& arrival_icao);

  // Processing and source completion (runway_geometry_diagnostics_process.cpp).
  void process(const WorkPtr& work);
  void process_msfs_command(const WorkPtr& work);
  void process_xplane(const WorkPtr& work);
  void source_complete(const WorkPtr& work, const Json& source, bool detached);

  // Lifecycle records, transitions, deadlines and retirement (..._lifecycle.cpp).
  bool create_lifecycle_locked(const Work& work, const std::optional<std::string>& retry_of);
  void transition_locked(std::string_view request_uuid, std::string_view state, const Json& detail = Json());
  void record_callback_rejection_locked(std::string_view request_uuid, std::string_view reason);
  void mark_source_result_seen_locked(const std::string& request_uuid);
  void refresh_pending_age_locked();
  void terminalize_request_locked(const std::string& request_uuid, std::string_view state, WorkPtr work = nullptr,
                                  std::string_view cleanup_reason = {}, bool context_retired = false,
                                  const Json& detail = Json());
  void expire_request_locked(const std::string& request_uuid, const WorkPtr& work, bool detached,
                             std::optional<double> now = std::nullopt);
  std::size_t sweep_deadlines_locked();
  std::size_t sweep_deadlines();
  void detach_or_cancel_session_requests_locked();
  void retire_active_msfs_locked(std::string_view reason, const Json& detail = Json());
  void retire_late_msfs_locked(std::string_view reason);
  [[nodiscard]] Json* record_of(std::string_view request_uuid);
  [[nodiscard]] std::string utc_text() const;

  // Terminal summary, upload queue, delivery and the worker (..._upload.cpp).
  void enqueue_msfs_terminal_snapshot(const WorkPtr& work, const Json& source,
                                      const std::optional<std::string>& terminal_status = std::nullopt,
                                      const std::optional<std::string>& terminal_reason = std::nullopt,
                                      bool detached = false);
  void record_geometry_trust(const Work& work, const Json& source);
  // The upload of the snapshot of `work` over `source` (throws as build_snapshot does).
  [[nodiscard]] WorkPtr snapshot_upload(const Work& work, const Json& source, bool detached) const;
  void enqueue_upload(const WorkPtr& work, bool deferred);
  [[nodiscard]] bool within_cap(std::string_view simulator) const;
  bool put(WorkPtr work);
  bool put_terminal_upload(const WorkPtr& work);
  void upload(const WorkPtr& work);
  bool retry_upload(const WorkPtr& work, bool retryable);
  void set_upload_state_locked(std::string_view request_uuid, std::string_view state);
  void worker_loop();

  // The terminal history file (..._history.cpp).
  void load_terminal_history();
  void persist_terminal_history_locked();
  [[nodiscard]] std::optional<std::string> encode_terminal_history_locked() const;

  std::shared_ptr<DiagnosticTransport> transport;
  bool enabled = true;
  std::function<std::optional<std::filesystem::path>()> xplane_root_provider;
  iso_time::WallClock utc_now;
  iso_time::MonotonicClock monotonic;
  std::optional<std::filesystem::path> evidence_path;
  bool auto_diagnostic_transport_enabled = false;
  std::unique_ptr<facilitydata_auto_diagnostics::FacilityDataAutoDiagnostics> auto_diagnostics;
  std::unique_ptr<RunwayGeometryTrustStore> trust_store;
  // Re-entrant: scheduling ends a session, a transition writes the history, a completion
  // under the acceptance queues its summary, all while the gate is already held.
  mutable std::recursive_mutex gate;
  WorkQueue work_queue{WORK_QUEUE_CAPACITY};
  WorkQueue terminal_uploads{MAX_UNSENT_SNAPSHOTS};
  std::vector<WorkPtr> unsent;
  RequestTable requests;
  RequestTable late_msfs_requests;
  std::string session_id;
  std::string arrival_icao;
  std::string connector_generation;
  std::vector<std::pair<std::string, std::string>> stages;  // (simulator, stage)
  std::int64_t successful_msfs = 0;
  std::int64_t successful_xplane = 0;
  std::deque<std::string> seen_source_results;
  Json lifecycle_records = Json::object();
  std::deque<Transition> lifecycle_transitions;
  std::int64_t lifecycle_transition_sequence = 0;
  std::int64_t callback_results_observed = 0;
  std::int64_t callback_results_accepted = 0;
  std::int64_t callback_results_rejected = 0;
  Json callback_rejection_counts = Json::object();
  std::int64_t client_result_timeout_count = 0;
  std::int64_t late_results_accepted_count = 0;
  std::int64_t late_results_expired_count = 0;
  std::int64_t stale_queued_controls_cancelled_count = 0;
  std::int64_t context_retired_request_count = 0;
  std::int64_t late_store_capacity_rejection_count = 0;
  std::int64_t eligible_without_request_count = 0;
  std::int64_t local_persistence_failure_count = 0;
  bool server_disabled = false;
  RunwayDiagnosticStats stats;
  std::atomic<bool> stopping{false};
  std::function<void()> on_worker_pass;
  std::optional<NamedThread> worker;
};

}  // namespace flyvane_v2::core::runway_geometry_diagnostics
