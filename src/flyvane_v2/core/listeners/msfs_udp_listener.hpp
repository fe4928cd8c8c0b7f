// MSFS UDP telemetry listener for Flyvane v2 desktop: the background UDP source that
// normalises incoming MSFS JSON packets.
//
// Threads: the public operations run on the caller's thread (the window's Tk thread; the
// runway geometry worker calls request_runway_geometry). The receive thread
// "flyvane_v2_msfs_udp_listener" runs the per-packet steps. Locks, in their only order:
// lifecycle_gate_ (start and stop), then audit_gate_ (the hand-over of payloads to the
// sensor audit and its replacement), then lock_ (short reads and writes of listener fields;
// never held around a call into a collaborator). The sender arbiter, the log queue and the
// trackers lock themselves.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/listeners/listener_log_queue.hpp"
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/repeated_log_lines.hpp"
#include "flyvane_v2/core/telemetry/rate_feed_ring.hpp"
// The listener's default endpoint is the settings' default, defined there once.
#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2 {
class NamedThread;
namespace platform {
class UdpSocket;
struct Ipv4Address;
}
namespace adapters {
class MSFSTelemetryAdapter;
class MSFSSwitchDiagnostics;
class RuntimeFamilyHintMemo;
}
}  // namespace flyvane_v2

namespace flyvane_v2::core {

class MSFSConnectorSenderArbiter;
class ProfileCache;
struct AircraftProfile;
struct TelemetrySample;
class FrameContinuity;
class FrameBindingStats;
namespace msfs_definition_delivery {
class DeliveryTracker;
}

// One status report, built fresh on every call.
struct MSFSUdpListenerStatus {
  bool running = false;
  std::string bind_host;
  std::int64_t port = 0;
  std::int64_t packet_count = 0;
  std::optional<std::string> last_packet_ts_utc;  // isoformat with "+00:00"
  std::optional<double> last_packet_age_sec;      // wall clock, never negative
  bool has_sample = false;
  std::string profile_name;
  std::int64_t received_packet_count = 0;
  std::int64_t ignored_duplicate_packet_count = 0;
  std::int64_t malformed_packet_count = 0;
  std::int64_t stale_packet_count = 0;
  std::string ownership_state = "absent";
  std::string freshness_contract{MSFS_SOURCE_GROUP_FRESHNESS_CONTRACT};
  std::optional<std::string> freshness_state;
  std::string freshness_reason = "no_accepted_sample";
  std::optional<double> freshness_packet_age_sec;
  double freshness_max_age_sec = MSFS_STREAM_HEALTH_MAX_AGE_SEC;
  std::int64_t listener_generation = 0;
  std::optional<std::int64_t> sample_listener_packet_sequence;
  std::optional<std::int64_t> source_packet_sequence;
  std::optional<std::string> source_instance_id;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  bool raw_sample_available = false;
  bool operational_sample_available = false;
  std::int64_t log_queue_max_items = 0;
  std::int64_t log_queue_current_size = 0;
  std::int64_t log_messages_dropped_total = 0;
  std::int64_t log_queue_high_water_mark = 0;

  [[nodiscard]] Json to_dict() const;
};

// What the receive thread publishes for one datagram, in one piece: a reader takes the
// pointer under the listener's lock and reads the rest without it, so the sample, payload,
// switch diagnostics and count it reads are always those of one datagram. Never changed
// once published; a start or stop publishes the same datagram again with the count at 0.
struct MSFSListenerSnapshot {
  std::shared_ptr<const TelemetrySample> sample;  // the retained sample, whatever its age
  std::shared_ptr<const Json> payload;
  std::shared_ptr<const Json> diagnostics;  // the switch diagnostics map
  std::int64_t packet_count = 0;            // published since the last start or stop
  std::optional<double> last_packet_epoch;  // wall clock at publication
  std::optional<std::int64_t> sample_listener_generation;  // the run that published the sample
};

// One read of the listener: its last published datagram, and the freshness qualification
// and status built from it with the listener's state read in the same hold of its lock.
struct MSFSListenerRead {
  std::shared_ptr<const MSFSListenerSnapshot> published;  // never null
  MSFSFreshnessQualification qualification;
  MSFSUdpListenerStatus status;
};

// The result of one runway geometry command; true exactly when accepted.
struct MSFSRunwayControlResult {
  bool accepted = false;
  std::string failure_reason;  // empty when accepted

  explicit operator bool() const noexcept { return accepted; }
};

// The per-aircraft coverage trackers, in the order the listener clears and feeds them.
enum class MSFSCoverageAircraft : std::uint8_t { fbw_a32nx, fenix, fslabs_a321, pmdg737, pmdg777, inibuilds_a359, md82, md83 };
inline constexpr std::size_t MSFS_COVERAGE_AIRCRAFT_COUNT = 8;

struct MSFSUdpListenerOptions {
  // Configuration values as the settings hold them; unusable ones fall back to the defaults.
  Json bind_host = std::string(DEFAULT_MSFS_UDP_BIND_HOST);
  Json port = DEFAULT_MSFS_UDP_PORT;
  Json profile_name = "default";
  // Collaborators: a given one is used (and shared with the caller); an unset one is built.
  std::shared_ptr<adapters::MSFSTelemetryAdapter> adapter{};
  std::shared_ptr<ProfileCache> profile_cache{};  // default: the adapter's folder and clock
  std::shared_ptr<MSFSBeaconDiagnostics> beacon_diagnostics_tracker{};
  std::array<std::shared_ptr<MSFSCoverageTracker>, MSFS_COVERAGE_AIRCRAFT_COUNT> coverage_trackers{};
  std::shared_ptr<MSFSEvidenceTracker> air_ground_field_evidence_tracker{};
  std::shared_ptr<MSFSEvidenceTracker> nav_guidance_evidence_tracker{};
  std::shared_ptr<MSFSConnectorSenderArbiter> connector_sender_arbiter{};
  std::shared_ptr<MSFSSensorAuditObserver> sensor_audit{};
  // The per-run delivery and frame objects, built at construction and again at every start
  // (under the listener's lock: a factory never calls into the listener). Default: the
  // fail-closed forms, which bind and prove nothing.
  std::function<std::unique_ptr<msfs_definition_delivery::DeliveryTracker>()> delivery_tracker_factory{};
  std::function<std::unique_ptr<FrameContinuity>()> frame_continuity_factory{};
  std::function<std::unique_ptr<FrameBindingStats>()> frame_binding_stats_factory{};
  MSFSAirGroundFieldEvidenceBuilder air_ground_field_evidence_builder{};
  // Clocks (tests); default: the steady clock and the system clock.
  std::function<double()> monotonic_clock{};
  std::function<double()> wall_clock{};  // seconds since the Unix epoch
  // The FEATURE_FLAG environment variable's reading; unset: read once at construction.
  std::optional<bool> automatic_fma_enabled{};
  // Opens the socket of one send on the connector's control channel (the FSLabs profile
  // confirmation, a runway geometry request); default: a new IPv4 UDP socket. A caller with
  // no network to use (a replay of datagrams) gives one that fails: nothing is sent then.
  std::function<Result<std::shared_ptr<platform::UdpSocket>>()> open_control_socket{};
};

class MSFSUdpTelemetryListener {
 public:
  static constexpr double RECV_TIMEOUT_SEC = 0.5;
  static constexpr std::size_t MAX_PACKET_BYTES = 65535;
  // Back-off after a receive error that is neither a time-out nor a stop, and how often one
  // error text may be logged.
  static constexpr double RECEIVE_ERROR_BACKOFF_SEC = 0.1;
  static constexpr double RECEIVE_ERROR_LOG_INTERVAL_SEC = 30.0;
  // Most (sender, reason) pairs remembered for the once-only ownership lines.
  static constexpr std::size_t OWNERSHIP_LOG_SIGNATURES_MAX = 256;
  // The field-instrumentation history keeps at most this many rows, none older than the window.
  static constexpr std::size_t FIELD_INSTRUMENTATION_HISTORY_MAX = 512;
  static constexpr double FIELD_INSTRUMENTATION_HISTORY_WINDOW_SEC = 900.0;

  explicit MSFSUdpTelemetryListener(MSFSUdpListenerOptions options = {});
  // Stops the listener and waits for its receive thread.
  ~MSFSUdpTelemetryListener();
  MSFSUdpTelemetryListener(const MSFSUdpTelemetryListener&) = delete;
  MSFSUdpTelemetryListener& operator=(const MSFSUdpTelemetryListener&) = delete;

  // ---- lifecycle (caller's thread) ----
  // True when a receive thread was started; false while the earlier one is alive. A socket
  // error (the port in use) comes back as the Error, with the socket closed.
  [[nodiscard]] Result<bool> start();
  // True when the listener was running. Waits at most join_timeout_sec for the thread.
  bool stop(double join_timeout_sec = 2.0);
  [[nodiscard]] bool running() const;
  [[nodiscard]] MSFSUdpListenerStatus status() const { return read().status; }

  // ---- polling surface ----
  // The published datagram with its qualification and status: what a poll reads, once.
  [[nodiscard]] MSFSListenerRead read(std::optional<double> now_monotonic = std::nullopt) const;
  [[nodiscard]] std::shared_ptr<const MSFSListenerSnapshot> snapshot() const;
  [[nodiscard]] MSFSFreshnessQualification operational_snapshot(std::optional<double> now_monotonic = std::nullopt) const;
  // Each one member of one snapshot: separate calls may read separate datagrams.
  [[nodiscard]] std::shared_ptr<const TelemetrySample> latest_sample() const;
  [[nodiscard]] std::shared_ptr<const TelemetrySample> latest_raw_sample() const { return snapshot()->sample; }
  // The published payload itself (never changed after publication), or null.
  [[nodiscard]] std::shared_ptr<const Json> latest_payload() const { return snapshot()->payload; }
  [[nodiscard]] std::shared_ptr<const Json> latest_raw_payload() const { return latest_payload(); }
  [[nodiscard]] std::shared_ptr<const Json> latest_diagnostics() const { return snapshot()->diagnostics; }
  // The rate feed entries of the samples published after `listener_packet_sequence` (the
  // last of them at most RateFeedRing::CAPACITY), oldest first.
  [[nodiscard]] std::vector<RateFeedEntry> rate_feed_since(std::int64_t listener_packet_sequence) const;
  [[nodiscard]] Json field_instrumentation_summary() const;
  [[nodiscard]] Json field_instrumentation_history() const;
  [[nodiscard]] Json previous_profile_coverage_artifacts() const;
  void set_diagnostic_context(std::optional<std::string_view> current_phase = std::nullopt);
  [[nodiscard]] std::vector<std::string> drain_logs(std::int64_t max_items = 200);
  [[nodiscard]] ListenerLogQueueDiagnostics log_queue_diagnostics() const;

  [[nodiscard]] Json slat_sensor_evidence_summary() const;
  [[nodiscard]] Json slat_sensor_transitions() const;
  [[nodiscard]] Json air_ground_field_evidence_summary() const;
  [[nodiscard]] Json air_ground_field_evidence_transitions() const;
  [[nodiscard]] Json nav_guidance_evidence_summary() const;
  [[nodiscard]] Json nav_guidance_evidence_transitions() const;
  [[nodiscard]] Json beacon_diagnostics_summary() const;
  [[nodiscard]] Json beacon_diagnostics_history() const;
  [[nodiscard]] Json beacon_sensor_health_history() const;
  [[nodiscard]] Json beacon_profile_history() const;
  [[nodiscard]] Json sensor_coverage_summary(MSFSCoverageAircraft aircraft) const;
  [[nodiscard]] Json sensor_transitions(MSFSCoverageAircraft aircraft) const;
  [[nodiscard]] Json active_sender_inventory() const;
  [[nodiscard]] Json connector_ownership_diagnostics() const;
  // Its "duplicate_connector" and "duplicate_connector_conflict" alone.
  [[nodiscard]] std::pair<bool, bool> connector_duplicates() const;
  void set_expected_managed_launch_id(std::optional<std::string_view> managed_launch_id);

  // ---- connector control channel (any thread) ----
  [[nodiscard]] MSFSRunwayControlResult request_runway_geometry(std::string_view request_uuid,
                                                                std::string_view arrival_icao,
                                                                std::string_view capture_stage) const;

  // ---- profile context (the window's thread) ----
  // The configured profile name: text form trimmed and lower-cased, "default" when empty.
  void reconfigure(const Json& profile_name);
  // Commits the window's decision as the profile context (names lower-cased, an empty
  // detected profile as null).
  void set_aircraft_profile_context(const Json& configured_profile, const Json& detected_profile,
                                    const Json& effective_profile, bool session_profile_locked,
                                    std::optional<std::int64_t> identity_generation);
  // Archives and clears the coverage of the previous aircraft and commits a default context;
  // the same (reason, generation) twice in a row does nothing the second time.
  void reset_profile_trackers(std::string_view reason = "aircraft_identity_generation_changed",
                              std::optional<std::int64_t> identity_generation = std::nullopt);
  [[nodiscard]] Json profile_context() const;
  // {"status": "idle" | "pending" | "superseded_by_enable" | "acknowledged" | "unacknowledged",
  //  "profile_generation": the generation it concerns}
  [[nodiscard]] Json fslabs_profile_ack_status() const;
  [[nodiscard]] std::int64_t profile_generation() const;

  // ---- sensor audit ----
  void set_sensor_audit(std::shared_ptr<MSFSSensorAuditObserver> runtime);
  [[nodiscard]] Json fslabs_audit_fence_status() const;

  // One datagram through the per-packet steps on the calling thread, as the receive thread
  // runs them (what a step throws reaches the caller). For benchmarks and replay tools, and
  // only while no receive thread runs.
  void process_datagram(std::string_view bytes, const std::string& sender_host, std::int64_t sender_port) {
    process_datagram_(bytes, sender_host, sender_port);
  }

  struct Packet;  // one datagram on its way through the steps (receive file)

 private:
  [[nodiscard]] Result<bool> start_listener_();
  bool stop_listener_(double join_timeout_sec);
  [[nodiscard]] bool running_unlocked_() const;
  // The published datagram and the listener's state of one hold of the lock, qualified.
  struct LockedRead;
  [[nodiscard]] LockedRead locked_read_() const;
  [[nodiscard]] MSFSFreshnessQualification qualify_(const LockedRead& seen, std::optional<double> now_monotonic) const;
  void reset_runtime_state_unlocked_();
  void emit_log_(std::string message);
  // A datagram's "packet ignored" line, at most once a second per reason (receive thread).
  void log_ignored_packet_(const std::string& line);
  // The counts of ignored-packet lines held past their second, or all of them at the end of a run.
  void tell_held_ignored_packets_(bool all);
  [[nodiscard]] double monotonic_now_() const;
  [[nodiscard]] double wall_now_() const;

  // The receive thread and the per-packet steps.
  void run_loop_(std::shared_ptr<platform::UdpSocket> socket);
  void process_datagram_(std::string_view bytes, const std::string& host, std::int64_t port);
  [[nodiscard]] std::optional<Json> decode_payload_(std::string_view bytes);
  [[nodiscard]] bool admit_(Packet& packet);
  void observe_sensor_audit_(Packet& packet);
  [[nodiscard]] std::shared_ptr<const Json> fenced_audit_payload_(const std::shared_ptr<const Json>& payload);
  void annotate_(Packet& packet);
  // The probe-evidence fence and validation: removes or replaces the payload's block.
  void observe_field_instrumentation_(Json& payload);
  void record_field_validation_reason_(const std::string& reason, std::optional<std::int64_t> generation,
                                       std::optional<std::int64_t> packet_sequence);
  void append_field_instrumentation_history_unlocked_(Json row);
  void prune_field_instrumentation_history_unlocked_() const;
  // Normalisation, stamps, evidence and publication, in this order, over one pass state.
  struct PublishPass;
  void normalise_and_publish_(Packet& packet);
  [[nodiscard]] PublishPass normalise_(Packet& packet);
  void observe_definition_delivery_(PublishPass& pass);
  void stamp_pause_and_slew_(PublishPass& pass);
  void resolve_switch_map_(PublishPass& pass);
  void bind_frame_(PublishPass& pass);
  void record_shadow_evidence_(PublishPass& pass);
  void resolve_profile_diagnostics_(const Packet& packet, PublishPass& pass);
  void feed_coverage_(PublishPass& pass);
  void feed_beacon_diagnostics_(const Packet& packet, PublishPass& pass);
  void publish_(Packet& packet, PublishPass& pass);
  template <typename Work>
  void evidence_step_(std::string_view step, Work&& work);
  void renew_run_objects_unlocked_();
  // The profile the runtime family hint would select and why: (name, reason).
  [[nodiscard]] std::pair<std::string, std::string> profile_resolution_diagnostics_(
      const std::shared_ptr<const AircraftProfile>& configured_profile, const std::string& profile_name,
      const std::string& hint);
  // The runtime aircraft family hint of the payload ("unknown" when no family matches).
  [[nodiscard]] std::string family_hint_(const Json& payload);
  // Outer unset: keep the observed identity generation; inner unset: it is unknown.
  using KeepableGeneration = std::optional<std::optional<std::int64_t>>;
  void commit_profile_context_(Json next_context, KeepableGeneration identity_generation = std::nullopt);
  // The window's decision in its normal form (names lower-cased, no detection as unset).
  struct ProfileContextFields {
    std::string_view configured;
    std::optional<std::string_view> detected;
    std::string_view effective;
    bool locked = false;
    std::optional<std::int64_t> identity_generation;
  };
  // Commits `fields` when the stored context is exactly them (kinds and key order too), with
  // no context built; false, touching nothing, when it is not.
  [[nodiscard]] bool recommit_held_profile_context_(const ProfileContextFields& fields);
  void apply_sensor_audit_scope_(const std::shared_ptr<MSFSSensorAuditObserver>& observer, const Json& context,
                                 std::int64_t generation);
  [[nodiscard]] bool scope_sensor_audit_profile_(const std::shared_ptr<MSFSSensorAuditObserver>& observer,
                                                 const Json& context, std::int64_t generation);
  void archive_previous_profile_coverage_(std::optional<std::int64_t> previous_generation,
                                          std::optional<std::int64_t> next_generation);
  void clear_profile_trackers_();
  // The FSLabs profile confirmation; with a generation it is sent only while that is still
  // current, and with require_ack it waits for the connector's answer (three tries).
  bool send_fslabs_profile_confirmation_(std::optional<Json> context = std::nullopt,
                                         std::optional<std::int64_t> profile_generation = std::nullopt,
                                         bool require_ack = false);
  // One plain confirmation from the run's confirmation socket; false when the generation
  // moved on or the send failed.
  bool send_plain_confirmation_(std::string_view datagram, const platform::Ipv4Address& control,
                                std::int64_t generation);
  void request_fslabs_disable_ack_(std::int64_t profile_generation);
  void fslabs_ack_loop_();
  [[nodiscard]] bool fslabs_ack_pass_();
  void remember_ownership_signature_(const std::string& sender_key, const std::string& reason, bool& first_time);

  // ---- fixed at construction ----
  const bool automatic_fma_enabled_;
  std::function<double()> monotonic_clock_;
  std::function<double()> wall_clock_;
  std::function<Result<std::shared_ptr<platform::UdpSocket>>()> open_control_socket_;
  std::shared_ptr<adapters::MSFSTelemetryAdapter> adapter_;
  std::shared_ptr<ProfileCache> profile_cache_;
  std::shared_ptr<MSFSBeaconDiagnostics> beacon_diagnostics_tracker_;
  std::array<std::shared_ptr<MSFSCoverageTracker>, MSFS_COVERAGE_AIRCRAFT_COUNT> coverage_trackers_;
  std::shared_ptr<MSFSEvidenceTracker> air_ground_field_evidence_tracker_;
  std::shared_ptr<MSFSEvidenceTracker> nav_guidance_evidence_tracker_;
  std::shared_ptr<MSFSConnectorSenderArbiter> connector_sender_arbiter_;
  std::function<std::unique_ptr<msfs_definition_delivery::DeliveryTracker>()> delivery_tracker_factory_;
  std::function<std::unique_ptr<FrameContinuity>()> frame_continuity_factory_;
  std::function<std::unique_ptr<FrameBindingStats>()> frame_binding_stats_factory_;
  MSFSAirGroundFieldEvidenceBuilder air_ground_field_evidence_builder_;

  // ---- synchronisation ----
  std::recursive_mutex lifecycle_gate_;
  std::mutex audit_gate_;
  mutable std::mutex lock_;
  std::atomic<bool> stop_requested_{false};

  std::mutex control_send_lock_;  // before audit_gate_: profile commits against confirmation sends
  // Guarded by control_send_lock_: the socket plain confirmations leave from, one for the
  // run (a confirmation goes out for every accepted packet), opened on the first.
  std::shared_ptr<platform::UdpSocket> confirmation_socket_;
  // The acknowledgement worker's wake-up (an event: set, waited for, cleared).
  std::mutex ack_wake_mutex_;
  std::condition_variable ack_wake_cv_;
  bool ack_wake_ = false;

  // ---- guarded by audit_gate_ (replaced under audit_gate_ and lock_) ----
  std::shared_ptr<MSFSSensorAuditObserver> sensor_audit_;

  // ---- guarded by lock_ ----
  std::string bind_host_;
  std::int64_t port_ = DEFAULT_MSFS_UDP_PORT;
  std::string profile_name_;
  std::string diagnostic_phase_ = "unknown";
  std::shared_ptr<platform::UdpSocket> socket_;
  std::unique_ptr<NamedThread> thread_;
  std::shared_ptr<const MSFSListenerSnapshot> published_ = std::make_shared<const MSFSListenerSnapshot>();
  // The payload published before the latest, when nobody else held it any more: the next
  // datagram is parsed into its storage (same keys packet after packet: no key allocated or
  // freed). Receive thread only, as is the payload replaced at the last publication (kept
  // until its readers let it go). Kept for the listener thread's 1 % budget: the thread
  // spends about 0.9 % at 20 datagrams a second with it (bench/README.md).
  Json spare_payload_;
  std::shared_ptr<const Json> retired_payload_;
  // The layout marks of the last payloads published, by payload (receive thread only): one
  // taken back for the next parse drops the listener's members to its mark, so that the
  // parse keeps the stamp the family hint's index matched, and no key is compared again.
  // With each, the member texts its document was parsed from, where its connector members
  // still hold what those texts read (no value rewritten, none erased): the next parse into
  // it takes the members whose text repeats without reading them again.
  struct PayloadMark {
    const Json* payload = nullptr;
    Json::object_t::LayoutMark mark;
    pyjson::MemberTexts texts;
    bool texts_hold = false;
  };
  std::array<PayloadMark, 3> payload_marks_{};
  std::size_t next_payload_mark_ = 0;
  // The member texts of the datagram being read, and those of the spare payload (valid
  // while spare_texts_hold_). Receive thread only.
  pyjson::MemberTexts decoded_texts_;
  pyjson::MemberTexts spare_texts_;
  bool spare_texts_hold_ = false;
  std::int64_t listener_generation_ = 0;
  Json coverage_profile_context_ = Json::object();
  std::optional<std::int64_t> coverage_identity_generation_;
  std::optional<std::int64_t> coverage_simconnect_generation_;
  std::optional<std::string> coverage_connector_instance_id_;
  std::optional<std::pair<std::string, std::optional<std::int64_t>>> last_profile_reset_signature_;
  bool fslabs_ack_request_ = false;  // a withdrawal the connector is to acknowledge
  Json fslabs_ack_status_ = Json{{"status", "idle"}, {"profile_generation", nullptr}};
  std::unique_ptr<NamedThread> fslabs_ack_thread_;
  bool fslabs_ack_closing_ = false;  // the destructor runs: the worker ends at once
  std::int64_t fslabs_profile_generation_ = 0;
  bool fslabs_profile_context_valid_ = false;
  std::optional<std::int64_t> fslabs_audit_scoped_generation_;
  std::int64_t fslabs_audit_scope_failures_ = 0;
  std::optional<std::string> fslabs_audit_scope_error_;
  Json fslabs_fcu_withheld_ = Json::object();
  Json previous_profile_coverage_artifacts_ = Json::object();
  Json field_instrumentation_snapshot_ = Json::object();
  mutable Json field_instrumentation_history_ = Json::array();  // pruned by its reader too
  std::optional<std::string> field_instrumentation_validation_reason_;
  std::optional<std::int64_t> field_instrumentation_generation_;
  std::optional<std::int64_t> field_instrumentation_packet_sequence_;
  std::optional<std::string> field_instrumentation_connector_instance_id_;
  std::optional<Json> field_instrumentation_signature_;
  std::optional<std::pair<std::string, std::optional<std::int64_t>>> field_instrumentation_validation_signature_;

  // ---- receive thread only (reset under lock_ at start and stop, when none runs) ----
  // Replaced at every start, before the thread runs, so none spans two runs.
  std::unique_ptr<msfs_definition_delivery::DeliveryTracker> definition_delivery_;
  std::unique_ptr<FrameContinuity> frame_continuity_;
  std::unique_ptr<FrameBindingStats> frame_binding_stats_;
  bool duplicate_connector_warning_emitted_ = false;
  // The answers of the run's collaborators that answer every packet alike, asked once and
  // shared with every sample (reset with the collaborators); the beacon tracker's lasts.
  std::shared_ptr<const Json> alike_frame_binding_;
  std::shared_ptr<const Json> alike_delivery_diagnostics_;
  std::optional<bool> alike_beacon_duplicates_;
  std::set<std::pair<std::string, std::string>> ownership_log_signatures_;
  // Error kinds of the coverage trackers already logged this run: one line per kind, however
  // many packets repeat it (a handful of exception types at most).
  std::set<std::string> coverage_failure_kinds_logged_;
  // The same for the evidence steps of a pass, by step and error kind.
  std::set<std::pair<std::string, std::string>> evidence_failure_kinds_logged_;
  std::vector<char> receive_buffer_;
  // The last switch diagnostics and the map built from them: a pass whose switches resolve
  // as the previous one did publishes the same immutable map again.
  std::unique_ptr<adapters::MSFSSwitchDiagnostics> last_switch_diagnostics_;
  std::shared_ptr<const Json> last_switch_map_;
  // The map published before the last one, when nobody else held it any more: the next
  // switches that resolve otherwise are written over it (same signals packet after packet);
  // for the same budget.
  std::shared_ptr<Json> spare_switch_map_;
  std::shared_ptr<const Json> retired_switch_map_;
  // The same for the delivery diagnostics block (some twenty members, its counters rising
  // every packet): the block published before the last one, once nobody holds it, is the one
  // the next packet's is written over instead of made anew.
  std::shared_ptr<Json> spare_delivery_diagnostics_;
  std::shared_ptr<const Json> retired_delivery_diagnostics_;
  // The frame binding statistics' members (counts and timing, written every packet) as the
  // statistics write them, before they are moved into the delivery block; taken back out of
  // a spare block, so that they are written over rather than copied anew.
  Json frame_stats_;
  // The family hint's caseless index, built once per key layout of the stream.
  CaselessLayoutCache hint_index_cache_{CaselessFold::lower, CaselessWins::last, 2};
  // The packet's case-folded index that the adapter's pass, the shadow evidence and the
  // coverage members share, kept per key layout: the stream repeats its keys, so each
  // member's lookups are the answers remembered for the layout instead of a fresh index and
  // search every packet. Under the adapter's own rule (packet_index.hpp), so that the pass
  // takes it as its own; the members read it through a share, which answers any Unicode
  // rule alike.
  CaselessLayoutCache packet_index_cache_{CaselessFold::lower, CaselessWins::last, 2};
  std::unique_ptr<adapters::RuntimeFamilyHintMemo> family_hints_;  // the stream's identity values, last packet

  ListenerLogQueue log_queue_;
  RepeatedLogLines ignored_packet_lines_;  // the receive thread's
  RateFeedRing rate_feed_;
};

}  // namespace flyvane_v2::core
