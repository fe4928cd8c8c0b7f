// The per-flight NAV/FMA passive evidence recorder: a bounded local record of how the
// navigation and flight-mode values behaved (passive X-Plane fields, automatic FMA events,
// standard autopilot liveness, FSLabs FCU captures) that survives a restart and a failed
// network, feeds the optional sensor audit, and says in one lifecycle summary what was
// captured, lost and delivered. Diagnostic only: nothing here feeds scoring, rules or phases.
//
// Threads: the listener threads call observe_payload / source_profile / source_detached, the
// window calls start, metadata_update, mark, finish and opt_out, the support bundle reads
// stats and bundle_snapshot, a "flyvane_nav_shutdown" thread calls close. None of them does
// file or network work: the one worker "flyvane_nav_evidence" owns the per-flight folder, the
// runtime's life and every write. One re-entrant lock guards the state; it is taken before
// any lock of the sensor-audit runtime, which never calls back.
//
// Files by concern: nav_evidence.cpp (construction, lifecycle, read-outs),
// nav_evidence_observe.cpp (listener side), nav_evidence_automatic.cpp (automatic FMA,
// liveness, FCU projection, hand-off), nav_evidence_record.cpp (classification and
// retention), nav_evidence_store.cpp (durable files, delivery mirror, restart reader),
// nav_evidence_worker.cpp (the worker thread).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/audit/catalog.hpp"
#include "flyvane_v2/audit/evidence_policy.hpp"
#include "flyvane_v2/audit/runtime.hpp"
#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/nav/fslabs_fcu_diagnostics.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/sensors/universal_ap_liveness.hpp"

namespace flyvane_v2::audit::nav_evidence {

inline constexpr std::size_t MAX_BYTES = 2097152;
inline constexpr std::size_t MAX_EVENTS = 768;
inline constexpr std::size_t MAX_SESSIONS = 3;
inline constexpr std::size_t MAX_QUEUE = 64;
inline constexpr std::size_t MAX_LINE_BYTES = 16384;
inline constexpr std::size_t MAX_REMOTE_PENDING = 256;
inline constexpr std::size_t RETENTION_BUDGET_BYTES = MAX_BYTES * 3 / 4;
inline constexpr double WRITE_INTERVAL = 2.0;
inline constexpr double STALE_SEC = 2.5;
inline constexpr double DELIVERY_REFRESH_SEC = 1.0;
inline constexpr double ACK_WAIT_SEC = 60.0;
inline constexpr double WAKE_WAIT_SEC = 0.1;
inline constexpr double LOCAL_RAW_LIFETIME_SEC = 2592000.0;
inline constexpr std::string_view SUMMARY_NAME = "sensor_audit_lifecycle_summary.json";
inline constexpr std::string_view EVIDENCE_NAME = "nav_fma_passive_evidence.jsonl";
inline constexpr std::string_view ROOT_NAME = "passive_nav";
inline constexpr std::string_view LIFECYCLE_SCHEMA = "flyvane_v2.sensor_audit_lifecycle.v1";
inline constexpr std::string_view PASSIVE_SCHEMA = "flyvane_v2.nav_fma_passive.v1";
inline constexpr std::string_view AUTOMATIC_SCHEMA = "flyvane_v2.nav_fma_automatic_observation.v1";
inline constexpr std::string_view WORKER_THREAD_NAME = "flyvane_nav_evidence";
inline constexpr std::string_view SHUTDOWN_THREAD_NAME = "flyvane_nav_shutdown";

// The retention classes in RETENTION_CAPS order, with their caps.
inline constexpr std::size_t CLASS_COUNT = 9;
inline constexpr std::array<std::string_view, CLASS_COUNT> RETENTION_CLASSES{
    "final_critical", "mode_critical", "touchdown",          "approach",        "transition",
    "heartbeat",      "automatic_critical", "automatic_final", "automatic_context"};
inline constexpr std::array<std::size_t, CLASS_COUNT> RETENTION_CAPS{64, 32, 16, 256, 64, 31, 128, 64, 16};
// Positions in RETENTION_CLASSES, least valuable first.
inline constexpr std::array<std::size_t, CLASS_COUNT> EVICTION_ORDER{8, 5, 4, 3, 2, 1, 6, 7, 0};
// RETENTION_CAPS as the summary and the self-check show it.
[[nodiscard]] Json retention_caps_json();

// The current UTC time as "2026-12-29T19:00:00.123456Z" (no fraction at a whole second).
[[nodiscard]] std::string utc(const iso_time::WallClock& clock = {});
// Only letters, digits, "_", "." and "-" of the value's text, at most 96 of them; none when
// nothing is left. Null, false, zero and empty values count as empty text.
[[nodiscard]] std::optional<std::string> identifier(const Json& value);
[[nodiscard]] std::optional<std::string> identifier(std::string_view text);
// The value when it is a finite number (a boolean passes as one), else null.
[[nodiscard]] Json numeric(const Json& value);

// One inventory field of a passive snapshot.
struct FieldRecord {
  Json raw = nullptr;  // numeric() of the payload's value
  std::string_view freshness = "unknown";  // "fresh", "stale", "unknown" (static texts)
  Json age_sec = nullptr;
  bool available = false;
  Json source_generation = nullptr;
  Json profile_generation = nullptr;
  Json aircraft_identity_generation = nullptr;
  std::string_view source_mode = "unknown";  // "rref" or "unknown"
  Json freshness_reason = nullptr;           // text or null
  [[nodiscard]] Json to_json() const;
};

// The passive item: one snapshot of the 20 inventory fields, never changed once built.
struct PassiveItem {
  std::string utc;
  double monotonic = 0.0;
  std::string source_mode;
  Json effective_profile = nullptr;
  Json source_generation = nullptr;
  Json aircraft_identity_generation = nullptr;
  std::array<FieldRecord, evidence_policy::FIELDS.size()> fields{};
  [[nodiscard]] Json fields_json() const;
  // detail::compact_json(fields_json()) appended to `out`, written straight from the fields.
  void append_fields_compact(std::string& out) const;
};

inline constexpr std::size_t FIELD_COUNT = evidence_policy::FIELDS.size();

namespace detail {
// Compact JSON (separators "," and ":"), ASCII only, non-finite numbers as null: the form of
// evidence lines and of the summary file.
[[nodiscard]] std::string compact_json(const Json& value);
// Python's == between two numeric-or-null values (booleans as 0 and 1); null equals only null.
[[nodiscard]] bool same_number(const Json& a, const Json& b);
// The automatic event types that keep the reserved half of the queue and a critical class.
[[nodiscard]] bool critical_automatic_type(std::string_view event_type);
// A per-flight folder's name: exactly 24 lower-case hexadecimal digits.
[[nodiscard]] bool session_folder_name(std::string_view name);

// A failure that arrives as an Error record (file-system calls, the privacy claim), thrown
// on the worker and turned back into the kind name it carries.
class RecordedError : public std::runtime_error {
 public:
  explicit RecordedError(Error error) : std::runtime_error(error.message), error_(std::move(error)) {}
  [[nodiscard]] const Error& error() const noexcept { return error_; }

 private:
  Error error_;
};
}  // namespace detail

using RuntimeFactory = std::function<std::unique_ptr<SensorAuditRuntime>(SensorAuditRuntime::EnvironmentArgs)>;

struct Options {
  std::filesystem::path config_dir;
  std::string effective_profile;
  std::string client_version;
  Json operational_session_id = nullptr;
  Json client_flight_id = nullptr;
  Json flight_id = nullptr;  // the backend's public flight id, kept unchanged
  bool enabled = true;
  std::string server_url;
  std::string api_key;
  Json aircraft_icao = nullptr;
  RuntimeFactory runtime_factory;  // empty: SensorAuditRuntime::from_environment
  std::string simulator = "xplane";
  bool automatic_enabled = false;
  bool privacy_managed = false;
  // Seams: clocks (monotonic seconds; wall clock for UTC texts and the privacy expiry), the
  // uploader's trust store, and the passive catalog builder.
  iso_time::MonotonicClock monotonic{};
  iso_time::WallClock wall{};
  std::string ca_bundle{};
  std::function<std::shared_ptr<const SensorAuditCatalog>(bool include_base)> passive_catalog{};
};

class NavFmaEvidence final : public core::XPlaneSensorAuditObserver,
                             public core::MSFSSensorAuditObserver,
                             public std::enable_shared_from_this<NavFmaEvidence> {
  struct Private {};

 public:
  // Throws the catalog fallback's CatalogError; the recorder is not started.
  [[nodiscard]] static std::shared_ptr<NavFmaEvidence> create(Options options);
  NavFmaEvidence(Private, Options options);
  ~NavFmaEvidence() override;
  NavFmaEvidence(const NavFmaEvidence&) = delete;
  NavFmaEvidence& operator=(const NavFmaEvidence&) = delete;

  // Public members.
  [[nodiscard]] const SensorAuditCatalog& catalog_record() const noexcept { return *catalog_; }
  [[nodiscard]] const SensorAuditCatalog& full_catalog() const noexcept { return *full_catalog_; }
  [[nodiscard]] const std::string& simulator() const noexcept { return simulator_; }
  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
  [[nodiscard]] const std::filesystem::path& session_dir() const noexcept { return session_dir_; }
  [[nodiscard]] bool privacy_managed() const noexcept { return privacy_managed_; }
  [[nodiscard]] Json audit_session_uuid() const;

  // Listener observer interfaces.
  [[nodiscard]] std::shared_ptr<const core::SensorAuditSubscriptionView> catalog() const override { return view_; }
  [[nodiscard]] bool active() const override { return active_.load(); }
  // True when this call started the worker.
  bool start() override;
  void finish(std::string_view reason) override { (void)finish_stats(reason); }
  [[nodiscard]] bool offers_source_detached() const override { return true; }
  void source_detached(std::string_view reason) override;
  [[nodiscard]] bool offers_source_profile() const override { return true; }
  void source_profile(std::string_view profile) override { source_profile(profile, Json(nullptr)); }
  [[nodiscard]] bool offers_bundle_snapshot() const override { return true; }
  void observe_payload(const Json& payload, const core::XPlaneObservedFreshness& freshness,
                       std::int64_t connector_generation, std::int64_t aircraft_identity_generation,
                       std::optional<std::string_view> source_mode) override;
  void observe_payload(std::shared_ptr<const Json> payload, const std::optional<Json>& freshness,
                       std::optional<std::int64_t> connector_generation,
                       std::optional<std::int64_t> aircraft_identity_generation) override;
  [[nodiscard]] bool has_source_profile() const override { return true; }
  void source_profile(std::string_view profile, std::optional<std::int64_t> generation) override {
    source_profile(profile, generation ? Json(*generation) : Json(nullptr));
  }

  // The operations themselves. `freshness` null or not a mapping counts as empty.
  void observe_payload(const Json& payload, const Json* freshness, const Json& connector_generation,
                       const Json& aircraft_identity_generation, std::string_view source_mode = "rref");
  // A generation that is not exactly an integer, or lower than the held one, drops the call.
  void source_profile(std::string_view profile, const Json& profile_generation);
  // `updates`: named values; only "flight_id", "operational_session_id", "client_flight_id".
  void metadata_update(const Json& updates);
  bool mark(std::string_view label);
  Json finish_stats(std::string_view reason = "flight_finished");
  int opt_out(std::string_view reason = "user_disabled");
  [[nodiscard]] Json stats() const;
  [[nodiscard]] Json bundle_snapshot() const;
  // Bounded shutdown hook: finishes with "client_shutdown", stops the worker, waits for it at
  // most `timeout_sec` and asks the uploader to stop. Files already written stay valid.
  void close(double timeout_sec = 3.0);

  // Worker and test seams (the design's private operations).
  void record_item(const PassiveItem& item);
  void record_automatic(const Json& event);
  void finalize_automatic();
  void mark_terminal_status();
  bool persist();
  void refresh_delivery();
  void bind();
  void flush_terminal_to_runtime(SensorAuditRuntime& runtime);
  void enqueue_automatic_events(std::vector<Json> events);
  [[nodiscard]] std::vector<std::pair<std::int64_t, std::string>> retained() const;
  [[nodiscard]] std::string projection() const;
  [[nodiscard]] std::size_t queue_size() const;
  [[nodiscard]] std::vector<Json> pending_terminal() const;
  [[nodiscard]] std::size_t remote_pending_size() const;
  [[nodiscard]] bool worker_alive() const;
  [[nodiscard]] SensorAuditRuntime* runtime() const noexcept { return runtime_ptr_.load(); }
  // Puts a filler on the worker queue (tests fill it to its limits); false when full.
  bool enqueue_filler_for_test();
  // Active without a worker (tests of the listener side look at the queue).
  void activate_for_test();
  // The worker's drain step: every queued item recorded, in order; the number taken.
  std::size_t drain_queue();

 private:
  struct Entry {
    std::int64_t sequence = 0;
    std::string line;
  };
  struct WorkItem {
    std::shared_ptr<const PassiveItem> passive;  // null: an automatic item
    std::shared_ptr<const Json> automatic;       // one record, shared with the runtime's parking
  };
  // The bounded hand-over to the worker; producers never wait for room.
  class WorkQueue {
   public:
    [[nodiscard]] std::size_t size() const;
    bool try_put(WorkItem item);
    [[nodiscard]] std::optional<WorkItem> try_get();

   private:
    mutable std::mutex mutex_;
    std::deque<WorkItem> items_;
  };
  // The worker's wake-up flag.
  class WakeSignal {
   public:
    void set();
    void wait_and_clear(double timeout_sec);

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
  };

  [[nodiscard]] double now_mono() const;
  [[nodiscard]] std::string now_utc() const;
  [[nodiscard]] double now_epoch() const;
  void add_(std::string_view key, std::int64_t delta);
  [[nodiscard]] std::int64_t count_(std::string_view key) const;
  [[nodiscard]] Json summary_value_(std::string_view key) const;
  [[nodiscard]] std::string effective_profile_text_() const;
  [[nodiscard]] SensorAuditRuntime* active_runtime_() const;

  // Listener side (nav_evidence_observe.cpp, nav_evidence_automatic.cpp).
  [[nodiscard]] std::shared_ptr<PassiveItem> build_item_(const Json& payload, const Json* fresh,
                                                         const Json& connector_generation,
                                                         const Json& aircraft_identity_generation,
                                                         std::string_view source_mode, double now) const;
  void admit_item_(std::shared_ptr<PassiveItem> item);
  void observe_universal_ap_(const Json& payload, const Json* freshness, const Json& connector_generation,
                             const Json& aircraft_identity_generation);
  void observe_automatic_(const Json& payload, const Json* freshness, const Json& connector_generation,
                          const Json& aircraft_identity_generation);
  void reset_fslabs_fcu_(std::string_view reason);
  // The payload and freshness to hand the runtime: the inputs themselves, or new maps.
  [[nodiscard]] std::pair<std::shared_ptr<const Json>, std::optional<Json>> project_fslabs_fcu_(
      const Json& payload, const Json* freshness, const Json& connector_generation,
      const Json& aircraft_identity_generation);
  [[nodiscard]] Json fallback_terminal_record_(std::string_view event_type) const;

  // Worker side (nav_evidence_record.cpp, nav_evidence_store.cpp, nav_evidence_worker.cpp).
  // Every retained entry by sequence, without copying the lines; callers hold lock_.
  [[nodiscard]] std::vector<const Entry*> retained_entries_() const;
  void retain_passive_(Entry entry, std::size_t bucket);
  void enforce_budget_();
  void refresh_projection_();
  void evict_note_(const std::string& line);
  [[nodiscard]] std::int64_t retained_automatic_count_() const;
  void atomic_write_(std::string_view name, std::string_view data);
  void run_();
  void run_impl_();
  void run_setup_();
  void run_loop_();
  void run_shutdown_();
  void prune_sessions_();
  void hand_over_pending_(SensorAuditRuntime& runtime);
  [[nodiscard]] std::shared_ptr<const PassiveItem> refreshed_observation_(const PassiveItem& latest) const;
  // The finish carried out: stamped, and "pending" with a runtime, else "local_only".
  void mark_finished_(const SensorAuditRuntime* rt);
  void record_error_(const std::string& kind);

  Options options_;
  std::shared_ptr<const SensorAuditCatalog> full_catalog_;
  std::shared_ptr<const SensorAuditCatalog> catalog_;
  std::shared_ptr<const core::SensorAuditSubscriptionView> view_;
  mutable std::recursive_mutex lock_;
  WakeSignal wake_;
  WorkQueue queue_;
  std::optional<NamedThread> thread_;  // lock_; set once
  std::atomic<bool> active_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> opt_out_requested_{false};
  std::optional<std::string> finish_reason_;  // lock_
  std::optional<double> finished_mono_;       // worker only
  std::unique_ptr<SensorAuditRuntime> runtime_;  // worker sets it once
  std::atomic<SensorAuditRuntime*> runtime_ptr_{nullptr};
  std::deque<std::shared_ptr<const Json>> remote_automatic_pending_;
  bool terminal_remote_sent_ = false;
  RuntimeFactory factory_;
  std::string simulator_;
  bool automatic_enabled_ = false;
  bool privacy_managed_ = false;
  std::optional<core::nav_fma_automatic::AutomaticNavFmaTracker> automatic_tracker_;
  std::optional<core::UniversalApLiveness> universal_ap_;
  std::optional<core::fslabs_fcu_diagnostics::FslabsFcuCapture> fslabs_fcu_;
  Json fslabs_fcu_pending_freshness_ = Json::object();
  bool fslabs_fcu_marker_sent_ = false;
  std::optional<std::int64_t> fslabs_profile_generation_;
  SensorAuditRuntime::EnvironmentArgs config_;
  std::filesystem::path root_;
  std::filesystem::path session_dir_;

  std::optional<Entry> first_;
  std::vector<Entry> terminal_;
  std::vector<Json> pending_terminal_;
  bool automatic_finalized_ = false;
  bool automatic_final_phase_ = false;
  bool force_rewrite_ = false;
  std::array<std::deque<Entry>, CLASS_COUNT> buckets_{};
  std::array<Json, evidence_policy::FIELDS.size()> mode_values_{};  // null: none recorded
  evidence_policy::FreshnessGate health_gate_;
  evidence_policy::FreshnessGate availability_gate_;
  std::array<Json, evidence_policy::FIELDS.size()> input_modes_{};
  evidence_policy::FreshnessGate input_health_gate_;
  evidence_policy::FreshnessGate input_availability_gate_;
  double input_last_mono_ = -std::numeric_limits<double>::infinity();
  std::optional<std::pair<Json, Json>> input_generation_;
  std::shared_ptr<const PassiveItem> seen_latest_;
  bool airborne_seen_ = false;
  bool airborne_height_seen_ = false;
  std::optional<double> touchdown_mono_;
  double last_context_mono_ = -std::numeric_limits<double>::infinity();
  std::int64_t sequence_ = 0;
  std::optional<std::array<Json, 3>> last_state_;
  std::array<Json, evidence_policy::FIELDS.size()> last_values_{};
  std::shared_ptr<const PassiveItem> latest_;
  double last_event_mono_ = -std::numeric_limits<double>::infinity();
  double last_write_mono_ = -std::numeric_limits<double>::infinity();
  double last_delivery_mono_ = -std::numeric_limits<double>::infinity();
  std::int64_t persisted_sequence_ = 0;
  std::int64_t disk_events_ = 0;
  std::string projection_;
  std::optional<std::array<Json, 4>> binding_written_;
  Json summary_ = Json::object();
};

// The newest persisted flight of `simulator` under <config_dir>/passive_nav, read back for a
// support bundle after a restart: {"sensor_audit_lifecycle_summary", "nav_fma_passive_evidence_jsonl",
// "incomplete_lines_ignored", "retrieved_from_disk"}; an empty object when none qualifies.
[[nodiscard]] Json read_persisted_projection(const std::filesystem::path& config_dir,
                                             std::string_view simulator = "xplane");

// The packaged passive evidence contract the command line's self-check prints after
// "passive_nav_evidence=". Throws std::runtime_error with an empty message when a check fails.
[[nodiscard]] Json passive_evidence_contract(const std::filesystem::path& config_dir, std::string_view client_version);

}  // namespace flyvane_v2::audit::nav_evidence
