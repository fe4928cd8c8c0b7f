// The opt-in sensor audit of one simulator and one audit session: change-only events of the
// catalog's sources, markers, identity changes and NAV/FMA diagnostics, built on the feeding
// thread, admitted into a bounded queue and appended by one writer thread to the session's
// active file, which is sealed into gzip chunks the upload worker delivers. Observational
// only: nothing it records feeds telemetry, rules or scoring.
//
// Threads: listener threads observe payloads; the owner starts, finishes and opts out; the
// writer, finish-drain and analysis threads are the runtime's own. Locks nest only in the
// order finish_lock_, file_lock_, lock_; none is re-entrant. Producers never wait for the
// disk: they hold lock_ for in-memory work and the queue's own lock comes last.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flyvane_v2/audit/catalog.hpp"
#include "flyvane_v2/audit/evidence_policy.hpp"
#include "flyvane_v2/audit/rotation.hpp"
#include "flyvane_v2/audit/spool.hpp"
#include "flyvane_v2/audit/uploader.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"

namespace flyvane_v2::audit {

inline constexpr std::string_view EVENT_SCHEMA = "flyvane_v2.sensor_audit_event.v1";
inline constexpr std::string_view SESSION_SCHEMA = "flyvane_v2.sensor_audit_session.v1";
inline constexpr std::string_view AUDIT_MODE_FLAG = "FLYVANE_SENSOR_AUDIT_ENABLED";
inline constexpr std::size_t MAX_EVENT_BYTES = 16384;
inline constexpr std::size_t MAX_MARKER_LABEL = 96;
inline constexpr std::size_t MAX_PENDING_EVENTS = 4096;
inline constexpr std::size_t CRITICAL_QUEUE_RESERVE = 1024;
inline constexpr int GENERAL_EVENTS_PER_PAYLOAD = 64;
inline constexpr std::int64_t COLLECTION_DISABLED_RETRY_SEC = 3600;
inline constexpr double METADATA_FAILURE_RETRY_SEC = 1.0;
inline constexpr std::string_view NAV_FMA_DIAGNOSTIC_SCHEMA = "flyvane_v2.nav_fma_automatic_observation.v1";

// The process environment when `environment` is unset; the variable alone decides when set.
[[nodiscard]] bool sensor_audit_enabled(const std::optional<std::map<std::string, std::string>>& environment = std::nullopt,
                                        bool default_value = false);
// "2026-12-29T19:00:00.123456Z"; no fraction at whole seconds.
[[nodiscard]] std::string audit_utc();
// Short text of the allowed characters ("?" for others), control runs as one blank, trimmed,
// at most `length` code points; false-like values give the empty text.
[[nodiscard]] std::string safe_metadata(const Json& value, std::size_t length = 256);
[[nodiscard]] std::string safe_metadata_text(std::string_view text, std::size_t length = 256);
// Null, booleans, integers, finite reals, sanitised text, lists of at most 16 such values
// (nesting capped); anything else as its sanitised display text.
[[nodiscard]] Json json_value(const Json& value);

// The bounded hand-over from the producers to the writer thread.
class AuditEventQueue {
 public:
  struct Item {
    std::string line;
    std::string event_class;
    std::optional<std::string> source;
  };
  explicit AuditEventQueue(std::size_t capacity) : capacity_(capacity) {}
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  bool push(Item item);
  // The oldest item, waiting up to `timeout_sec`; none while held unless `past_hold`.
  [[nodiscard]] std::optional<Item> pop(double timeout_sec, bool past_hold = false);
  [[nodiscard]] std::optional<Item> try_pop(bool past_hold = false) { return pop(0.0, past_hold); }
  void hold(bool held);
  void task_done();
  [[nodiscard]] std::size_t unfinished() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Item> items_;
  std::atomic<std::size_t> size_{0};
  std::size_t unfinished_ = 0;
  bool held_ = false;
};

class SensorAuditRuntime final : public core::XPlaneSensorAuditObserver, public core::MSFSSensorAuditObserver {
 public:
  struct Options {
    std::filesystem::path spool_root{};
    std::string simulator{};
    std::string effective_profile{};
    std::string client_version{};
    std::string server_url{};
    std::string api_key{};
    std::optional<SensorAuditCatalog> catalog{};  // unset: the installed catalog
    Json flight_id = nullptr;                     // converted: a positive whole number or null
    Json aircraft_identity = nullptr;
    std::string aircraft_addon_version{};
    std::string simulator_version{};
    std::optional<std::int64_t> connector_generation{};
    // Installation and test seams.
    std::string ca_bundle{};
    std::size_t queue_capacity = MAX_PENDING_EVENTS;
    std::int64_t spool_max_bytes = LOCAL_SPOOL_MAX_BYTES;
    iso_time::MonotonicClock monotonic{};
    ReplaceOperation replace{};
    std::function<void(const std::string&)> log{};  // warnings; default: standard error
  };

  // Throws std::invalid_argument "invalid audit simulator", CatalogError, or
  // std::invalid_argument / std::domain_error for a flight id or identity that does not convert.
  explicit SensorAuditRuntime(Options options);
  ~SensorAuditRuntime() override;
  SensorAuditRuntime(const SensorAuditRuntime&) = delete;
  SensorAuditRuntime& operator=(const SensorAuditRuntime&) = delete;

  struct EnvironmentArgs {
    std::filesystem::path config_dir{};
    std::string simulator{};
    std::string effective_profile{};
    std::string client_version{};
    std::string server_url{};
    std::string api_key{};
    bool enabled = false;
    std::optional<SensorAuditCatalog> catalog{};
    Json flight_id = nullptr;
    std::string ca_bundle{};
  };
  // None when the audit is not enabled or a collection-disabled marker is under an hour old.
  [[nodiscard]] static std::unique_ptr<SensorAuditRuntime> from_environment(EnvironmentArgs args);

  // Observer interfaces of the listeners.
  [[nodiscard]] std::shared_ptr<const core::SensorAuditSubscriptionView> catalog() const override { return view_; }
  [[nodiscard]] bool active() const override { return active_.load(); }
  bool start() override;
  void finish(std::string_view reason) override { (void)finish_record(reason); }
  void observe_payload(const Json& payload, const core::XPlaneObservedFreshness& freshness,
                       std::int64_t connector_generation, std::int64_t aircraft_identity_generation,
                       std::optional<std::string_view> source_mode) override;
  void observe_payload(std::shared_ptr<const Json> payload, const std::optional<Json>& freshness,
                       std::optional<std::int64_t> connector_generation,
                       std::optional<std::int64_t> aircraft_identity_generation) override;

  // The finish record, or {audit_session_uuid, finish_pending: true} while the writer drains.
  // Throws the file-system error of a finish that could not be written.
  Json finish_record(std::string_view reason = "listener_stopped");
  void close() { (void)finish_record("runtime_closed"); }
  // Stops collection and removes every session of the spool root not fully delivered.
  std::int64_t opt_out(std::string_view reason = "user_disabled");
  [[nodiscard]] Json stats() const;
  // Waits until everything admitted is on disk or counted and the metadata is written.
  bool flush(double timeout_sec = 2.0);

  void observe_payload(const Json& payload, const Json* freshness, std::optional<std::int64_t> connector_generation,
                       std::optional<std::int64_t> aircraft_identity_generation);
  void observe_source(std::string_view source_name, const Json& value, std::string_view freshness = "fresh",
                      std::optional<std::int64_t> connector_generation = std::nullopt,
                      std::optional<std::int64_t> aircraft_identity_generation = std::nullopt);
  bool mark(const Json& label, std::optional<std::string_view> marker_id = std::nullopt);
  // `updates`: an object of named entries, applied in order; unknown names are ignored.
  void metadata_update(const Json& updates);
  bool observe_nav_fma_diagnostic(const Json& observation);

  // The upload worker's answer that collection is disabled.
  void on_collection_disabled();

  // Read by the evidence worker and tests.
  const SensorAuditCatalog& audit_catalog() const noexcept { return catalog_; }
  const std::string& simulator() const noexcept { return simulator_; }
  const std::vector<SensorAuditSource>& sources() const noexcept { return sources_; }
  const std::string& audit_session_uuid() const noexcept { return audit_session_uuid_; }
  const std::filesystem::path& spool_root() const noexcept { return spool_root_; }
  const std::filesystem::path& session_dir() const noexcept { return session_dir_; }
  const std::filesystem::path& chunks_dir() const noexcept { return chunks_dir_; }
  const std::filesystem::path& active_path() const noexcept { return active_path_; }
  [[nodiscard]] std::optional<std::string> last_flush_at_utc() const { return rotation_.last_flush_at_utc(); }
  [[nodiscard]] std::int64_t acked_chunks_pruned() const { return rotation_.acked_chunks_pruned(); }
  SensorAuditUploadWorker& uploader() noexcept { return *uploader_; }
  [[nodiscard]] bool writer_alive() const;
  [[nodiscard]] bool finish_finalizer_alive() const;
  [[nodiscard]] bool metadata_dirty() const noexcept { return metadata_dirty_.load(); }
  [[nodiscard]] Json metadata() const;
  [[nodiscard]] const std::vector<double>& sample_phases() const noexcept { return sample_phase_; }
  // The transport keys in index order, each with its sources' positions in `sources()`.
  [[nodiscard]] std::vector<std::pair<std::string, std::vector<std::size_t>>> transport_index() const;
  [[nodiscard]] std::size_t queue_unfinished() const { return queue_.unfinished(); }
  // Failures of the writer's idle pass, contained like those of its write step.
  [[nodiscard]] std::int64_t writer_idle_failures() const noexcept { return writer_idle_failures_.load(); }
  // Test and measurement seams: whether the writer thread takes items (a stalled writer lets
  // the queue fill), and the writer's work done on the calling thread until the queue is empty.
  void hold_writer(bool hold) { queue_.hold(hold); }
  std::size_t drain_now();

 private:
  struct SourceInfo {
    bool skip = false;  // command, or not deliverable by the transport
    bool nav_mode = false;
    bool nav_context = false;
    bool mode_field = false;     // source in MODE_FIELDS, whatever the simulator
    bool context_field = false;  // source in CONTEXT_FIELDS
  };
  struct SourceState {
    Json value;
    std::string freshness;
  };
  using Generation = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
  struct KeyEntry {
    std::string key;
    std::vector<std::size_t> sources;
  };

  [[nodiscard]] double now_mono() const;
  [[nodiscard]] std::size_t critical_reserve() const;
  // The first tests of an admission: counts a critical offer, refuses (and counts) an event
  // over its class limit before anything is encoded.
  [[nodiscard]] bool gate_(std::string_view event_class, std::optional<std::string_view> source);
  bool admit_line_(std::string line, std::string_view event_class, std::optional<std::string_view> source);
  void drop_(std::string_view event_class, std::optional<std::string_view> source);
  // Members 1 to 14 of every record, opened and ready for member 15; `source` is a position
  // in `sources_` for a catalog source's event. Callers hold lock_.
  void record_head_(std::string& line, std::string_view event_type, std::optional<std::size_t> source,
                    const Json& old_value, const Json& new_value, std::string_view freshness);
  void append_timestamp_(std::string& line);
  void refresh_profile_text_();
  bool write_event_(std::size_t index, std::string_view event_type, const Json& old_value, const Json& new_value,
                    std::string_view freshness, std::optional<std::int64_t> connector_generation,
                    std::optional<std::int64_t> aircraft_identity_generation, std::string_view event_class,
                    const std::string* label);
  void observe_source_(std::size_t index, const Json& raw, std::string_view freshness,
                       std::optional<std::int64_t> connector_generation,
                       std::optional<std::int64_t> aircraft_identity_generation, bool force_context);
  void update_identity_metadata_(const Json& payload);
  void writer_loop_();
  // One batch of up to 256 queued events appended (waiting up to `wait_sec` for the first),
  // or the idle pass when none came; the number of events taken.
  std::size_t writer_pass_(double wait_sec, bool past_hold);
  void idle_pass_();
  void persist_metadata_if_dirty_(bool force, bool on_writer);
  void rotate_(bool force);
  Json complete_finish_(const std::string& reason);
  Json write_finish_(const std::string& reason);
  void analyse_local_safely_();
  void stop_threads_();

  SensorAuditCatalog catalog_;
  std::string simulator_;
  std::vector<SensorAuditSource> sources_;
  std::vector<SourceInfo> info_;
  std::vector<KeyEntry> by_transport_key_;
  std::unordered_map<std::string, std::size_t> key_position_;
  std::shared_ptr<const core::SensorAuditSubscriptionView> view_;
  // The fixed pieces of every event line, written once: the members before `sequence`, the
  // catalog members of each source before `event_type` and after `freshness`'s neighbours.
  std::string line_prefix_;
  std::vector<std::string> source_head_;
  std::vector<std::string> source_tail_;
  std::string profile_text_;    // `,"simulator":...,"effective_profile":...` (lock_)
  std::int64_t utc_second_ = std::numeric_limits<std::int64_t>::min();  // lock_
  std::string utc_second_text_;                                          // lock_
  std::string audit_session_uuid_;
  std::filesystem::path spool_root_;
  std::filesystem::path session_dir_;
  std::filesystem::path chunks_dir_;
  std::filesystem::path active_path_;
  iso_time::MonotonicClock monotonic_;
  std::function<void(const std::string&)> log_;

  mutable std::mutex lock_;
  std::mutex file_lock_;
  std::mutex finish_lock_;
  std::atomic<bool> active_{false};
  std::optional<Json> finish_result_;             // finish_lock_
  std::optional<NamedThread> finish_finalizer_;   // the owner's thread only
  std::optional<std::string> collection_stop_reason_;  // lock_

  std::int64_t sequence_ = 0;
  std::vector<std::optional<SourceState>> states_;
  std::vector<std::optional<Json>> mode_states_;
  std::vector<char> observed_;
  std::int64_t observed_count_ = 0;
  std::vector<std::optional<Generation>> admitted_generations_;
  evidence_policy::FreshnessGate freshness_gate_;

  std::atomic<bool> pressure_mode_{false};
  std::optional<int> payload_budget_;
  std::size_t general_cursor_ = 0;
  double last_context_attempt_;
  std::vector<std::optional<double>> next_general_sample_;
  std::vector<double> sample_phase_;

  // Counters: lock_ for the producers' ones, file_lock_ for the writer's; atomics so stats
  // may read them from any thread.
  std::atomic<std::int64_t> events_seen_{0}, events_admitted_{0}, critical_seen_{0}, critical_admitted_{0},
      critical_dropped_{0}, dropped_freshness_{0}, dropped_noncritical_{0}, freshness_coalesced_{0}, dropped_{0},
      coalesced_{0}, event_count_{0}, max_queue_depth_{0}, metadata_write_failures_{0};
  std::map<std::string, std::int64_t> critical_drop_fields_;  // lock_
  std::atomic<std::int64_t> writer_idle_failures_{0};

  AuditEventQueue queue_;
  UploadSignal writer_stop_;
  std::optional<NamedThread> writer_thread_;
  mutable std::mutex thread_handles_;  // the writer's handle against readers on other threads
  Json metadata_;  // lock_
  std::atomic<bool> metadata_dirty_{false};
  double metadata_retry_after_ = 0.0;
  mutable std::mutex metadata_error_mutex_;
  std::string metadata_last_error_;
  SessionMetadataWriter metadata_writer_;
  ChunkRotation rotation_;
  std::mutex analysis_threads_mutex_;
  std::vector<NamedThread> analysis_threads_;
  std::unique_ptr<SensorAuditUploadWorker> uploader_;
};

}  // namespace flyvane_v2::audit
