// Construction, lifecycle, status and the polling surface of the MSFS listener.

#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"

#include <algorithm>
#include <cmath>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/msfs_addons/family.hpp"
#include "flyvane_v2/core/adapters/overlay_blocks.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_values.hpp"
#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/listeners/msfs_air_ground_field_evidence.hpp"
#include "flyvane_v2/core/listeners/msfs_nav_guidance_evidence.hpp"
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"

namespace flyvane_v2::core {

namespace values = msfs_udp_listener_values;

namespace {

// Guarantees a non-null collaborator, so the lifecycle and polling methods can call the trackers
// without testing for null. The replacement is built only when the caller gave nothing.
template <class T, class Null>
std::shared_ptr<T> or_null_object(std::shared_ptr<T> given) {
  return given ? std::move(given) : std::make_shared<Null>();
}


// An absent key or a value that is not an integer reads as 0, so a diagnostics document without a
// counter still yields a complete status.
std::int64_t count_entry(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) return 0;
  return it->get<std::int64_t>();
}

}  // namespace

Json MSFSUdpListenerStatus::to_dict() const {
  Json out = Json::object();
  out["running"] = running;
  out["bind_host"] = bind_host;
  out["port"] = port;
  out["packet_count"] = packet_count;
  out["last_packet_ts_utc"] = to_json_value(last_packet_ts_utc);
  // Measured on the wall clock, whereas freshness_packet_age_sec comes from the monotonic clock.
  // The two can differ after the system time is set, and only the monotonic one takes part in the
  // freshness verdict.
  out["last_packet_age_sec"] = to_json_value(last_packet_age_sec);
  out["has_sample"] = has_sample;
  out["profile_name"] = profile_name;
  out["received_packet_count"] = received_packet_count;
  out["ignored_duplicate_packet_count"] = ignored_duplicate_packet_count;
  out["malformed_packet_count"] = malformed_packet_count;
  out["stale_packet_count"] = stale_packet_count;
  out["ownership_state"] = ownership_state;
  out["freshness_contract"] = freshness_contract;
  out["freshness_state"] = to_json_value(freshness_state);
  out["freshness_reason"] = freshness_reason;
  out["freshness_packet_age_sec"] = to_json_value(freshness_packet_age_sec);
  out["freshness_max_age_sec"] = freshness_max_age_sec;
  out["listener_generation"] = listener_generation;
  out["sample_listener_packet_sequence"] = to_json_value(sample_listener_packet_sequence);
  out["source_packet_sequence"] = to_json_value(source_packet_sequence);
  out["source_instance_id"] = to_json_value(source_instance_id);
  out["aircraft_identity_generation"] = to_json_value(aircraft_identity_generation);
  out["profile_generation"] = to_json_value(profile_generation);
  out["raw_sample_available"] = raw_sample_available;
  out["operational_sample_available"] = operational_sample_available;
  out["log_queue_max_items"] = log_queue_max_items;
  out["log_queue_current_size"] = log_queue_current_size;
  out["log_messages_dropped_total"] = log_messages_dropped_total;
  out["log_queue_high_water_mark"] = log_queue_high_water_mark;
  return out;
}

// Options left empty get working defaults, and the environment is asked about automatic capture
// only when the option is unset. The initialisers move pieces out of options, while the adapter
// and coverage trackers are taken in the body. The default adapter has to be built there, after
// profile_cache_ is set, because it shares that cache.
MSFSUdpTelemetryListener::MSFSUdpTelemetryListener(MSFSUdpListenerOptions options)
    : automatic_fma_enabled_(options.automatic_fma_enabled
                                 ? *options.automatic_fma_enabled
                                 : nav_fma_automatic::automatic_capture_enabled_from_environment()),
      monotonic_clock_(options.monotonic_clock ? std::move(options.monotonic_clock)
                                               : std::function<double()>(iso_time::monotonic_seconds)),
      wall_clock_(options.wall_clock ? std::move(options.wall_clock)
                                     : std::function<double()>([] { return iso_time::unix_seconds(iso_time::now_utc()); })),
      open_control_socket_(options.open_control_socket ? std::move(options.open_control_socket)
                                                       : std::function<Result<std::shared_ptr<platform::UdpSocket>>()>(
                                                             [] { return platform::UdpSocket::open_ipv4(); })),
      profile_cache_(options.profile_cache ? std::move(options.profile_cache) : std::make_shared<ProfileCache>()),
      beacon_diagnostics_tracker_(
          or_null_object<MSFSBeaconDiagnostics, NullMSFSBeaconDiagnostics>(std::move(options.beacon_diagnostics_tracker))),
      air_ground_field_evidence_tracker_(or_null_object<MSFSEvidenceTracker, MSFSAirGroundFieldEvidenceTracker>(
          std::move(options.air_ground_field_evidence_tracker))),
      nav_guidance_evidence_tracker_(or_null_object<MSFSEvidenceTracker, MSFSNavGuidanceEvidenceTracker>(
          std::move(options.nav_guidance_evidence_tracker))),
      connector_sender_arbiter_(options.connector_sender_arbiter
                                    ? std::move(options.connector_sender_arbiter)
                                    : std::make_shared<MSFSConnectorSenderArbiter>()),
      delivery_tracker_factory_(std::move(options.delivery_tracker_factory)),
      frame_continuity_factory_(std::move(options.frame_continuity_factory)),
      frame_binding_stats_factory_(std::move(options.frame_binding_stats_factory)),
      air_ground_field_evidence_builder_(std::move(options.air_ground_field_evidence_builder)),
      sensor_audit_(std::move(options.sensor_audit)),
      bind_host_(values::normalize_bind_host(options.bind_host)),
      port_(values::normalize_port(options.port)),
      profile_name_(values::normalize_profile_name(options.profile_name)) {
  // The adapter loads named profiles through the same cache as the per-packet load.
  adapter_ = options.adapter ? std::move(options.adapter)
                             : std::make_shared<adapters::MSFSTelemetryAdapter>(
                                   adapters::MSFSAdapterOptions{.profile_cache = profile_cache_});
  family_hints_ = std::make_unique<adapters::RuntimeFamilyHintMemo>();
  // Every slot is filled, so the accessors can index this array by aircraft and call through it
  // directly.
  for (std::size_t i = 0; i < coverage_trackers_.size(); ++i) {
    coverage_trackers_[i] =
        or_null_object<MSFSCoverageTracker, NullMSFSCoverageTracker>(std::move(options.coverage_trackers[i]));
  }
  if (!air_ground_field_evidence_builder_) {
    // The receive thread alone builds, packet after packet, so rows that read alike are shared.
    air_ground_field_evidence_builder_ = [builder = std::make_shared<MSFSAirGroundFieldRecordBuilder>()](
                                             const Json& payload, const TelemetrySample& sample) {
      return Evidence::of(builder->build(payload, sample));
    };
  }
  // No other thread can know this object yet; the lock is taken to meet the precondition of the
  // _unlocked_ method.
  std::lock_guard lock(lock_);
  renew_run_objects_unlocked_();
}

// Call with lock_ held. Each factory is asked once per run, and both a missing factory and one
// that returns null lead to the default object. The derived records are dropped in the same step,
// so nothing remembered from an earlier run is paired with the new objects.
void MSFSUdpTelemetryListener::renew_run_objects_unlocked_() {
  definition_delivery_ = delivery_tracker_factory_ ? delivery_tracker_factory_() : nullptr;
  if (!definition_delivery_) definition_delivery_ = std::make_unique<msfs_definition_delivery::DeliveryTracker>();
  frame_continuity_ = frame_continuity_factory_ ? frame_continuity_factory_() : nullptr;
  if (!frame_continuity_) frame_continuity_ = std::make_unique<FrameContinuity>();
  frame_binding_stats_ = frame_binding_stats_factory_ ? frame_binding_stats_factory_() : nullptr;
  if (!frame_binding_stats_) frame_binding_stats_ = std::make_unique<FrameBindingStats>();
  alike_frame_binding_.reset();
  alike_delivery_diagnostics_.reset();
  spare_delivery_diagnostics_.reset();
  retired_delivery_diagnostics_.reset();
  frame_stats_ = nullptr;
}

// Ends the threads in stages: a stop with a limited wait, then the acknowledgement worker, then an
// unlimited join of a receive thread that outlasted the first wait. Both threads use members of
// this object, so returning before they have ended would leave them with destroyed state.
MSFSUdpTelemetryListener::~MSFSUdpTelemetryListener() {
  (void)stop(RECV_TIMEOUT_SEC * 4);
  // The acknowledgement worker's idle wait wakes at once, and it ends.
  std::unique_ptr<NamedThread> ack_worker;
  {
    // The worker is moved out under the lock but joined outside it, since a join under lock_ would
    // deadlock if the worker needed that lock to finish. The closing flag is set before the
    // wake-up, so it is already visible when the worker looks.
    std::lock_guard lock(lock_);
    fslabs_ack_closing_ = true;
    ack_worker = std::move(fslabs_ack_thread_);
  }
  {
    // The flag is written under the mutex of the condition variable; otherwise the notification
    // could fall between the worker's test and its wait and be lost.
    std::lock_guard wake(ack_wake_mutex_);
    ack_wake_ = true;
  }
  ack_wake_cv_.notify_all();
  if (ack_worker) (void)ack_worker->join();
  // A thread that outlived the wait still uses this object: wait for it (its receive is
  // shut down, so it ends within one receive time-out).
  std::unique_ptr<NamedThread> thread;
  {
    std::lock_guard lock(lock_);
    thread = std::move(thread_);
  }
  if (thread) (void)thread->join();
}

double MSFSUdpTelemetryListener::monotonic_now_() const { return monotonic_clock_(); }
double MSFSUdpTelemetryListener::wall_now_() const { return wall_clock_(); }

void MSFSUdpTelemetryListener::emit_log_(std::string message) { log_queue_.emit(std::move(message)); }

// Call with lock_ held. Once a stop is requested this is false even while the thread is still
// finishing, which is why start_listener_ tests alive() itself and does not rely on this.
bool MSFSUdpTelemetryListener::running_unlocked_() const {
  return thread_ != nullptr && thread_->alive() && !stop_requested_.load();
}

bool MSFSUdpTelemetryListener::running() const {
  std::lock_guard lock(lock_);
  return running_unlocked_();
}

// Call with lock_ held. Runs at both ends of a run, so a stopped listener shows no coverage
// context or instrumentation of the last one. Emptying the profile context also means that the
// next commit counts as a change and gets a new profile generation.
void MSFSUdpTelemetryListener::reset_runtime_state_unlocked_() {
  // The last published sample, payload, switch diagnostics, their generation and the
  // last-packet time stay: they are the raw diagnostics that survive a stop and a restart.
  if (published_->packet_count != 0) {
    // Published snapshots are immutable and may be held by readers, so the count is cleared in a
    // copy that then replaces the shared pointer. Readers with the earlier pointer keep seeing
    // consistent values.
    MSFSListenerSnapshot again = *published_;
    again.packet_count = 0;
    published_ = std::make_shared<const MSFSListenerSnapshot>(std::move(again));
  }
  duplicate_connector_warning_emitted_ = false;
  coverage_profile_context_ = Json::object();
  fslabs_audit_scoped_generation_.reset();
  coverage_identity_generation_.reset();
  coverage_simconnect_generation_.reset();
  coverage_connector_instance_id_.reset();
  last_profile_reset_signature_.reset();
  fslabs_profile_context_valid_ = false;
  previous_profile_coverage_artifacts_ = Json::object();
  field_instrumentation_snapshot_ = Json::object();
  field_instrumentation_history_ = Json::array();
  field_instrumentation_validation_reason_.reset();
  field_instrumentation_generation_.reset();
  field_instrumentation_packet_sequence_.reset();
  field_instrumentation_connector_instance_id_.reset();
  field_instrumentation_signature_.reset();
  field_instrumentation_validation_signature_.reset();
  ownership_log_signatures_.clear();
  coverage_failure_kinds_logged_.clear();
  evidence_failure_kinds_logged_.clear();
  rate_feed_.clear();
}

Result<bool> MSFSUdpTelemetryListener::start() {
  std::lock_guard gate(lifecycle_gate_);
  return start_listener_();
}

Result<bool> MSFSUdpTelemetryListener::start_listener_() {
  // Works in three stages: claim the new run under the locks, clear the collaborators without
  // them, then bind and launch under the locks again. The caller holds lifecycle_gate_, which
  // keeps another start or stop from slipping in between the stages.
  std::string host;
  std::int64_t port = 0;
  {
    std::lock_guard audit(audit_gate_);
    std::lock_guard lock(lock_);
    // A thread that outlived an earlier stop also gives false here. This test has to come before
    // the stop flag is cleared, or that old thread would resume its loop.
    if (thread_ != nullptr && thread_->alive()) return false;
    stop_requested_.store(false);
    // Moves on even if the bind below fails. A sample from generation 3 is reported STALE under
    // generation 4 until a packet of the new run replaces it, however recent it is.
    ++listener_generation_;
    reset_runtime_state_unlocked_();
    renew_run_objects_unlocked_();
  }
  // The collaborators are cleared before the thread exists, so no evidence from the first packets
  // of the new run can be wiped. Neither lock_ nor audit_gate_ is held during these calls.
  connector_sender_arbiter_->clear();
  beacon_diagnostics_tracker_->clear();
  for (const auto& tracker : coverage_trackers_) tracker->clear();
  air_ground_field_evidence_tracker_->clear();
  nav_guidance_evidence_tracker_->clear();
  {
    std::lock_guard audit(audit_gate_);
    std::lock_guard lock(lock_);
    auto opened = platform::UdpSocket::open_ipv4();
    if (!opened.ok()) return opened.error();
    std::shared_ptr<platform::UdpSocket> socket = std::move(opened).value();
    socket->set_timeout(RECV_TIMEOUT_SEC);
    // From here each failure closes the socket before returning, and thread_ and socket_ are
    // assigned only on success. A failed start can therefore be tried again.
    if (auto error = socket->bind(bind_host_, static_cast<std::uint16_t>(port_))) {
      socket->close();
      return *error;
    }
    auto local = socket->local_address();
    if (!local.ok()) {
      socket->close();
      return local.error();
    }
    // Stores the address actually bound. With port 0 the system picks a free port, and this is how
    // status and log learn it; a later start then asks for that same port again.
    bind_host_ = local.value().host;
    port_ = local.value().port;
    try {
      // The closure holds its own reference to the socket, so the descriptor outlives socket_ if a
      // stop gives up waiting. lock_ is still held while the thread launches, so code in it that
      // takes lock_ waits until socket_ has been stored.
      thread_ = std::make_unique<NamedThread>("flyvane_v2_msfs_udp_listener",
                                              [this, socket] { run_loop_(socket); });
    } catch (const std::system_error& error) {
      socket->close();  // a thread that could not start leaves no open endpoint behind
      return Error{"RuntimeError", error.what()};
    }
    socket_ = std::move(socket);
    host = bind_host_;
    port = port_;
  }
  std::shared_ptr<MSFSSensorAuditObserver> audit;
  std::string profile;
  {
    std::lock_guard lock(lock_);
    profile = profile_name_;
  }
  {
    // The observer is copied under its gate and started outside it, so a slow start does not hold
    // up others who need the gate. An exception from it is logged, and the listener still counts
    // as started.
    std::lock_guard gate(audit_gate_);
    audit = sensor_audit_;
  }
  if (audit) {
    try {
      (void)audit->start();
    } catch (...) {
      emit_log_("MSFS sensor audit start failed safely: " + current_exception_type_name() + ".");
    }
  }
  emit_log_("MSFS UDP listener started on " + host + ":" + std::to_string(port) + " (profile=" + profile + ").");
  return true;
}

bool MSFSUdpTelemetryListener::stop(double join_timeout_sec) {
  std::lock_guard gate(lifecycle_gate_);
  return stop_listener_(join_timeout_sec);
}

// Returns whether the listener was running at the call, not whether its thread has ended. A second
// stop returns false yet still waits for a thread left over from the first. The caller holds
// lifecycle_gate_, which keeps start and stop from replacing the thread behind the raw pointer
// during the unlocked wait.
bool MSFSUdpTelemetryListener::stop_listener_(double join_timeout_sec) {
  bool was_running = false;
  std::shared_ptr<platform::UdpSocket> socket;
  NamedThread* thread = nullptr;
  {
    std::lock_guard lock(lock_);
    // Read before the flag is set, because running_unlocked_ itself tests the flag and would
    // otherwise report false each time.
    was_running = running_unlocked_();
    stop_requested_.store(true);
    socket = std::move(socket_);
    thread = thread_.get();
  }
  // Wake the receive, wait, then close; a thread that outlives the wait closes the
  // descriptor itself when it ends (it holds its own reference to the socket).
  if (socket) (void)socket->shutdown();
  bool joined = thread == nullptr;
  // A negative time-out is raised to 0, which makes it a plain check of whether the thread has
  // already ended. The wait runs without lock_, so a receive thread that needs the lock to finish
  // its packet can get it.
  if (thread != nullptr) joined = thread->join(std::max(0.0, join_timeout_sec));
  if (socket && joined) socket->close();
  {
    // The confirmations' socket goes with the run.
    std::lock_guard send(control_send_lock_);
    if (confirmation_socket_) confirmation_socket_->close();
    confirmation_socket_.reset();
  }
  {
    std::lock_guard audit(audit_gate_);
    std::lock_guard lock(lock_);
    // A thread that did not end in time stays in thread_; that is what makes a following start
    // refuse, and what the destructor later joins.
    if (thread != nullptr && joined && thread_.get() == thread) thread_.reset();
    // Done after the wait, so that state written by a packet still being handled during the
    // shutdown is cleared as well.
    reset_runtime_state_unlocked_();
  }
  if (was_running) emit_log_("MSFS UDP listener stopped.");
  std::shared_ptr<MSFSSensorAuditObserver> audit;
  {
    std::lock_guard gate(audit_gate_);
    audit = sensor_audit_;
  }
  if (audit) {
    try {
      // The observer is finished after the receive has been shut down and the runtime state reset.
      // One that is not active is left alone, so repeated stops do not finish it twice as long as
      // it reports itself inactive.
      if (audit->active()) audit->finish("msfs_listener_stopped");
    } catch (...) {
      emit_log_("MSFS sensor audit finish failed safely: " + current_exception_type_name() + ".");
    }
  }
  return was_running;
}

// The values a verdict depends on, taken under one lock. Read separately, a restart in between
// could pair the snapshot of one run with the generation or running flag of another.
struct MSFSUdpTelemetryListener::LockedRead {
  std::shared_ptr<const MSFSListenerSnapshot> published;
  bool running = false;
  std::int64_t listener_generation = 0;
};

MSFSUdpTelemetryListener::LockedRead MSFSUdpTelemetryListener::locked_read_() const {
  std::lock_guard lock(lock_);
  return LockedRead{published_, running_unlocked_(), listener_generation_};
}

// Runs without lock_, on the immutable snapshot held by the argument. A time given by the caller
// must come from the same monotonic clock as the sample's receive time, or the age has no meaning.
MSFSFreshnessQualification MSFSUdpTelemetryListener::qualify_(const LockedRead& seen,
                                                             std::optional<double> now_monotonic) const {
  MSFSFreshnessInputs inputs;
  inputs.listener_running = seen.running;
  inputs.listener_packet_count = seen.published->packet_count;
  inputs.listener_generation = seen.listener_generation;
  inputs.sample_listener_generation = seen.published->sample_listener_generation;
  inputs.current_monotonic = now_monotonic ? *now_monotonic : monotonic_now_();
  inputs.max_age_sec = MSFS_STREAM_HEALTH_MAX_AGE_SEC;
  return qualify_msfs_source_freshness(seen.published->sample, inputs);
}

MSFSListenerRead MSFSUdpTelemetryListener::read(std::optional<double> now_monotonic) const {
  // The arbiter is asked before lock_ is taken, which avoids nesting its work inside the
  // listener's lock. Its packet counters can thus be slightly older than the snapshot read below.
  const Json ownership = connector_sender_arbiter_->diagnostics();
  MSFSListenerRead read;
  MSFSUdpListenerStatus& out = read.status;
  LockedRead seen;
  {
    // Snapshot, running flag, generation, address and profile name are copied in one locked step,
    // and everything after that works on the copies. Status, qualification and published snapshot
    // in the result therefore describe the same packet.
    std::lock_guard lock(lock_);
    seen = LockedRead{published_, running_unlocked_(), listener_generation_};
    out.bind_host = bind_host_;
    out.port = port_;
    out.profile_name = profile_name_;
  }
  read.qualification = qualify_(seen, now_monotonic);
  read.published = std::move(seen.published);
  const MSFSFreshnessQualification& snapshot = read.qualification;
  out.running = snapshot.listener_running;
  out.packet_count = snapshot.listener_packet_count;
  if (const std::optional<double>& last_epoch = read.published->last_packet_epoch) {
    out.last_packet_ts_utc = iso_time::isoformat_utc(iso_time::from_unix_seconds(*last_epoch));
    // Clamped at zero for a wall clock that was set back: a packet stamped 1000.0 seen at 998.0
    // shows age 0.0 and not -2.0.
    out.last_packet_age_sec = std::max(0.0, wall_now_() - *last_epoch);
  }
  // Means a usable current sample: after a stop this is false while raw_sample_available can still
  // be true.
  out.has_sample = snapshot.operational_sample != nullptr;
  out.received_packet_count = count_entry(ownership, "received_packet_count");
  out.ignored_duplicate_packet_count = count_entry(ownership, "ignored_duplicate_packet_count");
  out.malformed_packet_count = count_entry(ownership, "malformed_packet_count");
  out.stale_packet_count = count_entry(ownership, "stale_packet_count");
  const auto state = ownership.find("ownership_state");
  // An absent, empty or non-text state leaves the default of the status structure in place.
  if (state != ownership.end() && state->is_string() && !state->get_ref<const std::string&>().empty()) {
    out.ownership_state = state->get<std::string>();
  }
  out.freshness_state = std::string(base::enum_name(snapshot.freshness_state));
  out.freshness_reason = snapshot.reason;
  out.freshness_packet_age_sec = snapshot.packet_age_sec;
  out.freshness_max_age_sec = snapshot.max_age_sec;
  out.listener_generation = snapshot.listener_generation.value_or(0);
  out.sample_listener_packet_sequence = snapshot.sample_listener_packet_sequence;
  out.source_packet_sequence = snapshot.source_packet_sequence;
  out.source_instance_id = snapshot.source_instance_id;
  out.aircraft_identity_generation = snapshot.aircraft_identity_generation;
  out.profile_generation = snapshot.profile_generation;
  out.raw_sample_available = snapshot.raw_diagnostic_sample != nullptr;
  out.operational_sample_available = snapshot.operational_sample != nullptr;
  const ListenerLogQueueDiagnostics queue = log_queue_.diagnostics();
  out.log_queue_max_items = queue.log_queue_max_items;
  out.log_queue_current_size = queue.log_queue_current_size;
  out.log_messages_dropped_total = queue.log_messages_dropped_total;
  out.log_queue_high_water_mark = queue.log_queue_high_water_mark;
  return read;
}

// ---------------------------------------------------------------------------------------
// Polling surface

std::shared_ptr<const MSFSListenerSnapshot> MSFSUdpTelemetryListener::snapshot() const {
  // Hands out the last publication without judging its age, so it may describe a run that has
  // ended. Code that needs current values goes through operational_snapshot or latest_sample.
  std::lock_guard lock(lock_);
  return published_;
}

MSFSFreshnessQualification MSFSUdpTelemetryListener::operational_snapshot(std::optional<double> now_monotonic) const {
  return qualify_(locked_read_(), now_monotonic);
}

std::shared_ptr<const TelemetrySample> MSFSUdpTelemetryListener::latest_sample() const {
  // Null unless the verdict at this moment is FRESH. Two calls in a row can differ without a new
  // packet, since the age goes on growing, so a caller should keep the pointer it tested.
  return operational_snapshot().operational_sample;
}

std::vector<RateFeedEntry> MSFSUdpTelemetryListener::rate_feed_since(std::int64_t listener_packet_sequence) const {
  return rate_feed_.since(listener_packet_sequence);
}

Json MSFSUdpTelemetryListener::field_instrumentation_summary() const {
  Json copy;
  std::optional<std::string> reason;
  {
    // Snapshot and reason are copied together, so the status worked out below does not mix two
    // packets.
    std::lock_guard lock(lock_);
    copy = field_instrumentation_snapshot_;
    reason = field_instrumentation_validation_reason_;
  }
  const bool had_entries = !copy.empty();
  // Four outcomes: nothing held and no reason gives {}, a snapshot without a reason comes back
  // unchanged, a snapshot with a reason is marked "accepted_with_ignored_packet", and a reason
  // alone gives a document marked "ignored".
  if (!had_entries && (!reason || reason->empty())) return Json::object();
  if (reason && !reason->empty()) {
    copy["validation_reason"] = *reason;
    copy["validation_status"] = had_entries ? "accepted_with_ignored_packet" : "ignored";
  }
  return copy;
}

Json MSFSUdpTelemetryListener::field_instrumentation_history() const {
  std::lock_guard lock(lock_);
  // Reading prunes first, under the same lock as the copy, so a caller does not receive entries
  // the pruning would remove even when no packet has arrived to trigger it.
  prune_field_instrumentation_history_unlocked_();
  return field_instrumentation_history_;
}

Json MSFSUdpTelemetryListener::previous_profile_coverage_artifacts() const {
  std::lock_guard lock(lock_);
  return previous_profile_coverage_artifacts_;
}

void MSFSUdpTelemetryListener::set_diagnostic_context(std::optional<std::string_view> current_phase) {
  // An absent phase keeps the earlier one, whereas blank text replaces it with "unknown".
  if (!current_phase) return;
  std::string phase = text::strip(*current_phase);
  std::lock_guard lock(lock_);
  diagnostic_phase_ = phase.empty() ? std::string("unknown") : std::move(phase);
}

std::vector<std::string> MSFSUdpTelemetryListener::drain_logs(std::int64_t max_items) {
  // At least one line is requested, so 0 or a negative limit still takes one. The upper limit also
  // lets the call end while other threads keep adding lines.
  const std::int64_t limit = std::max<std::int64_t>(1, max_items);
  std::vector<std::string> lines;
  while (static_cast<std::int64_t>(lines.size()) < limit) {
    auto line = log_queue_.get_nowait();
    if (!line) break;
    lines.push_back(std::move(*line));
  }
  return lines;
}

ListenerLogQueueDiagnostics MSFSUdpTelemetryListener::log_queue_diagnostics() const { return log_queue_.diagnostics(); }

Json MSFSUdpTelemetryListener::slat_sensor_evidence_summary() const { return adapter_->slat_sensor_evidence_summary(); }
Json MSFSUdpTelemetryListener::slat_sensor_transitions() const { return adapter_->slat_sensor_transitions(); }
Json MSFSUdpTelemetryListener::air_ground_field_evidence_summary() const {
  return air_ground_field_evidence_tracker_->summary();
}
Json MSFSUdpTelemetryListener::air_ground_field_evidence_transitions() const {
  return air_ground_field_evidence_tracker_->transitions();
}
Json MSFSUdpTelemetryListener::nav_guidance_evidence_summary() const { return nav_guidance_evidence_tracker_->summary(); }
Json MSFSUdpTelemetryListener::nav_guidance_evidence_transitions() const {
  return nav_guidance_evidence_tracker_->transitions();
}
Json MSFSUdpTelemetryListener::beacon_diagnostics_summary() const { return beacon_diagnostics_tracker_->summary(); }
Json MSFSUdpTelemetryListener::beacon_diagnostics_history() const { return beacon_diagnostics_tracker_->history(); }
Json MSFSUdpTelemetryListener::beacon_sensor_health_history() const {
  return beacon_diagnostics_tracker_->sensor_health_history();
}
Json MSFSUdpTelemetryListener::beacon_profile_history() const { return beacon_diagnostics_tracker_->profile_history(); }
Json MSFSUdpTelemetryListener::sensor_coverage_summary(MSFSCoverageAircraft aircraft) const {
  // The enumerator's value is the array index, so it must be one of the declared aircraft; the
  // index is not range-checked.
  return coverage_trackers_[static_cast<std::size_t>(aircraft)]->summary();
}
Json MSFSUdpTelemetryListener::sensor_transitions(MSFSCoverageAircraft aircraft) const {
  return coverage_trackers_[static_cast<std::size_t>(aircraft)]->transitions();
}
Json MSFSUdpTelemetryListener::active_sender_inventory() const { return connector_sender_arbiter_->inventory(); }
Json MSFSUdpTelemetryListener::connector_ownership_diagnostics() const { return connector_sender_arbiter_->diagnostics(); }
std::pair<bool, bool> MSFSUdpTelemetryListener::connector_duplicates() const {
  return connector_sender_arbiter_->duplicate_connectors();
}
void MSFSUdpTelemetryListener::set_expected_managed_launch_id(std::optional<std::string_view> managed_launch_id) {
  connector_sender_arbiter_->set_expected_managed_launch_id(managed_launch_id);
}

// ---------------------------------------------------------------------------------------
// Sensor audit and the FSLabs FCU fence

void MSFSUdpTelemetryListener::set_sensor_audit(std::shared_ptr<MSFSSensorAuditObserver> runtime) {
  // Swaps the observer first, then tells it the current profile, then starts it if the listener
  // runs. Scoping comes before starting, so its first records already belong to a known profile.
  // The context is copied under the locks because the observer is called without them.
  Json context;
  std::int64_t generation = 0;
  {
    std::lock_guard audit(audit_gate_);
    std::lock_guard lock(lock_);
    sensor_audit_ = runtime;
    fslabs_audit_scoped_generation_.reset();  // a new observer is scoped afresh
    context = coverage_profile_context_;
    generation = fslabs_profile_generation_;
  }
  // An empty context means that no profile has been committed since the last reset; there is
  // nothing to announce, and the next commit does it.
  if (!context.empty()) apply_sensor_audit_scope_(runtime, context, generation);
  const bool start_now = running();
  if (start_now && runtime) {
    try {
      (void)runtime->start();
    } catch (...) {
      emit_log_("MSFS sensor audit rollover failed safely: " + current_exception_type_name() + ".");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Profile context

namespace {

// The order must match MSFSCoverageAircraft: the archiving code uses the position of a name in
// this list as the index into coverage_trackers_, which the accessors index by enumerator.
constexpr std::array<std::string_view, MSFS_COVERAGE_AIRCRAFT_COUNT> kCoverageKeys = {
    "fbw_a32nx", "fenix", "fslabs_a321", "pmdg737", "pmdg777", "inibuilds_a359", "md82", "md83"};

bool fslabs_locked(const Json& context) {
  // True only when both hold, the effective profile is "fslabs_a321" and the session lock is
  // truthy. In an empty context it is false, so a first commit is not mistaken for leaving that
  // profile.
  const Json* effective = adapters::overlay_blocks::find_entry(context, "effective_profile");
  const Json* locked = adapters::overlay_blocks::find_entry(context, "session_profile_locked");
  return effective != nullptr && *effective == "fslabs_a321" && locked != nullptr && pyjson::truthy(*locked);
}

// A name already in its normal form (printable ASCII with no capitals or spaces) is its own
// normalisation; any other text takes the full one into `storage`.
std::string_view lowered_profile_text(const Json& value, std::string& storage) {
  // The returned view points into value or into storage, so both must outlive it. "fenix" is
  // returned as a view of itself without an allocation, whereas "Fenix" contains a capital and is
  // lowered into storage.
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
          return c > ' ' && c < 0x7f && !(c >= 'A' && c <= 'Z');
        })) {
      return text;
    }
  }
  storage = text::to_lower(values::text_form(&value));
  return storage;
}

bool held_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The profile name normalised as values::normalize_profile_name does, as a view of the text.
std::string_view profile_name_text(const Json& value, std::string& storage) {
  const std::string_view name = lowered_profile_text(value, storage);
  // Empty text becomes "default", which also keeps an empty profile name out of the context and
  // the log.
  return name.empty() ? std::string_view("default") : name;
}

}  // namespace

void MSFSUdpTelemetryListener::reconfigure(const Json& profile_name) {
  // Normalising happens before the lock is taken, so the lock covers just the assignment. That
  // assignment copies the characters, because the view may refer to storage, which ends with this
  // call.
  std::string storage;
  const std::string_view name = profile_name_text(profile_name, storage);
  std::lock_guard lock(lock_);
  profile_name_ = name;  // asked with the name it holds several times a datagram: no new text
}

void MSFSUdpTelemetryListener::set_aircraft_profile_context(const Json& configured_profile,
                                                            const Json& detected_profile,
                                                            const Json& effective_profile,
                                                            bool session_profile_locked,
                                                            std::optional<std::int64_t> identity_generation) {
  // These strings back the views in fields, so they must stay declared here until the context has
  // been built or recommitted.
  std::string configured_text;
  std::string detected_text;
  std::string effective_text;
  ProfileContextFields fields;
  fields.configured = profile_name_text(configured_profile, configured_text);
  fields.detected = lowered_profile_text(detected_profile, detected_text);
  // Unlike the other two names, an empty detected profile is no "default": it is stored as null,
  // so "nothing detected" stays distinct from a detected default.
  if (fields.detected->empty()) fields.detected.reset();
  fields.effective = profile_name_text(effective_profile, effective_text);
  fields.locked = session_profile_locked;
  fields.identity_generation = identity_generation;
  // Repeated contexts take the cheap path, which builds no JSON unless a scope has to be pushed
  // again. Just a context that differs goes through the full commit, and the confirmation is
  // attempted after either path.
  if (!recommit_held_profile_context_(fields)) {
    Json context = Json::object();
    context["configured_profile"] = std::string(fields.configured);
    context["detected_profile"] = fields.detected ? Json(std::string(*fields.detected)) : Json(nullptr);
    context["effective_profile"] = std::string(fields.effective);
    context["session_profile_locked"] = fields.locked;
    context["identity_generation"] = fields.identity_generation ? Json(*fields.identity_generation) : Json(nullptr);
    commit_profile_context_(std::move(context));
  }
  (void)send_fslabs_profile_confirmation_();
}

bool MSFSUdpTelemetryListener::recommit_held_profile_context_(const ProfileContextFields& fields) {
  // Compares by position, so it relies on the key order in which the contexts are built in this
  // class. Another order or number kind is merely a miss: the full commit then runs and decides by
  // value whether anything changed.
  const auto holds = [&fields](const Json& stored) {
    if (!stored.is_object() || stored.size() != 5) return false;
    const auto* entry = stored.get_ptr<const Json::object_t*>()->data();
    const auto is = [entry](std::size_t i, std::string_view key) { return entry[i].first == key; };
    const Json& detected = entry[1].second;
    const Json& locked = entry[3].second;
    const Json& identity = entry[4].second;
    return is(0, "configured_profile") && held_text(entry[0].second, fields.configured) &&
           is(1, "detected_profile") &&
           (fields.detected ? held_text(detected, *fields.detected) : detected.is_null()) &&
           is(2, "effective_profile") && held_text(entry[2].second, fields.effective) &&
           is(3, "session_profile_locked") && locked.is_boolean() && locked.get<bool>() == fields.locked &&
           is(4, "identity_generation") &&
           (fields.identity_generation
                ? identity.type() == Json::value_t::number_integer &&
                      identity.get<std::int64_t>() == *fields.identity_generation
                : identity.is_null());
  };
  bool rescope = false;
  std::int64_t generation = 0;
  std::shared_ptr<MSFSSensorAuditObserver> observer;
  Json context;
  {
    // Where these locks nest, the order is control_send_lock_, then audit_gate_, then lock_.
    // Taking them in another order elsewhere could deadlock with this code.
    std::lock_guard send(control_send_lock_);
    std::lock_guard audit(audit_gate_);
    std::lock_guard lock(lock_);
    if (!holds(coverage_profile_context_)) return false;
    // No change: the generation stays, no acknowledgement is owed; only a scope the observer
    // still lacks (a failed one) is pushed again.
    generation = fslabs_profile_generation_;
    fslabs_profile_context_valid_ = true;
    observer = sensor_audit_;
    // True when the observer was not told the present generation, for example after its
    // source_profile call threw. This gives the push another try with each repeated context
    // instead of waiting for a profile change.
    rescope = fslabs_audit_scoped_generation_ != generation && observer && observer->has_source_profile();
    if (rescope) context = coverage_profile_context_;
  }
  if (rescope) apply_sensor_audit_scope_(observer, context, generation);
  return true;
}

void MSFSUdpTelemetryListener::commit_profile_context_(Json next_context, KeepableGeneration identity_generation) {
  // Decides everything under the three locks and acts after releasing them, because the observer
  // call and the acknowledgement request take locks or time of their own. The generation is copied
  // out, so both later steps refer to this commit even if another follows at once.
  bool rescope = false;
  bool request_ack = false;
  std::int64_t generation = 0;
  std::shared_ptr<MSFSSensorAuditObserver> observer;
  {
    std::lock_guard send(control_send_lock_);
    std::lock_guard audit(audit_gate_);
    std::lock_guard lock(lock_);
    if (identity_generation) coverage_identity_generation_ = *identity_generation;
    const Json& previous = coverage_profile_context_;
    // The first context after a reset counts as a change even if it equals the one before the
    // reset, because the reset has emptied the stored context.
    const bool change = previous.empty() || previous != next_context;
    if (change) {
      // Moves from 4 to 5, say, and leaves the scoped generation unset until the observer has
      // accepted 5. In between the status shows that the audit has not caught up.
      ++fslabs_profile_generation_;
      fslabs_audit_scoped_generation_.reset();  // withdrawn in the same step the context moves
    }
    generation = fslabs_profile_generation_;
    // An acknowledgement is owed only on leaving a locked fslabs_a321 context. previous refers to
    // the stored context itself, so this has to be worked out before the assignment below
    // overwrites it.
    request_ack = change && fslabs_locked(previous) && !fslabs_locked(next_context);
    // The window sends the context it sent before several times a datagram: the very same
    // one (kinds and key order included) is not stored again.
    if (!same_json(previous, next_context)) coverage_profile_context_ = next_context;
    fslabs_profile_context_valid_ = true;
    observer = sensor_audit_;
    rescope = change || (fslabs_audit_scoped_generation_ != generation && observer && observer->has_source_profile());
  }
  if (rescope) apply_sensor_audit_scope_(observer, next_context, generation);
  // Requested after the scope push and for the generation of this commit, so the observer has been
  // offered the new profile by the time the request is made.
  if (request_ack) request_fslabs_disable_ack_(generation);
}

bool MSFSUdpTelemetryListener::scope_sensor_audit_profile_(const std::shared_ptr<MSFSSensorAuditObserver>& observer,
                                                           const Json& context, std::int64_t generation) {
  // False without a failure count: having no observer, or one without a source profile, is a
  // normal setup and leaves the scoped generation unset.
  if (!observer || !observer->has_source_profile()) return false;
  const Json* effective = adapters::overlay_blocks::find_entry(context, "effective_profile");
  std::string profile = values::text_form(effective);
  if (profile.empty()) profile = "default";
  try {
    observer->source_profile(profile, generation);
    return true;
  } catch (...) {
    const std::string kind = current_exception_type_name();
    bool first = false;
    {
      std::lock_guard lock(lock_);
      // Each failure is counted and its type kept for the status, but just the first is logged,
      // since a failing scope is retried with repeated contexts and would flood the log.
      first = ++fslabs_audit_scope_failures_ == 1;
      fslabs_audit_scope_error_ = kind;
    }
    if (first) emit_log_("MSFS sensor audit profile scope failed safely: " + kind + ".");
    return false;
  }
}

void MSFSUdpTelemetryListener::apply_sensor_audit_scope_(const std::shared_ptr<MSFSSensorAuditObserver>& observer,
                                                         const Json& context, std::int64_t generation) {
  const bool pushed = scope_sensor_audit_profile_(observer, context, generation);
  // The observer was called without the lock, so the result is checked against the present state.
  // If generation 5 was pushed but a commit has meanwhile moved to 6, nothing is recorded and the
  // push for 6 has to stand on its own.
  std::lock_guard lock(lock_);
  // A push for a replaced observer or a superseded generation authorises nothing.
  if (pushed && sensor_audit_ == observer && fslabs_profile_generation_ == generation) {
    fslabs_audit_scoped_generation_ = generation;
  }
}

void MSFSUdpTelemetryListener::archive_previous_profile_coverage_(std::optional<std::int64_t> previous_generation,
                                                                  std::optional<std::int64_t> next_generation) {
  std::string effective;
  {
    std::lock_guard lock(lock_);
    // Must run before the new context is committed, because the profile to archive is read from
    // the context still in place.
    effective = text::casefold(values::text_form(adapters::overlay_blocks::find_entry(coverage_profile_context_,
                                                                                      "effective_profile")));
  }
  const auto key = std::find(kCoverageKeys.begin(), kCoverageKeys.end(), effective);
  // A profile without a coverage tracker, such as "default", leaves the earlier archive untouched,
  // and so does a tracker whose summary or transitions are empty.
  if (key == kCoverageKeys.end()) return;
  const auto& tracker = coverage_trackers_[static_cast<std::size_t>(key - kCoverageKeys.begin())];
  Json summary = tracker->summary();
  Json transitions = tracker->transitions();
  if (summary.empty() || transitions.empty()) return;
  Json archive = Json::object();
  archive["profile"] = effective;
  archive["coverage"] = std::move(summary);
  archive["transitions"] = std::move(transitions);
  archive["generation_changed"] = true;
  archive["previous_generation"] = previous_generation ? Json(*previous_generation) : Json(nullptr);
  archive["next_generation"] = next_generation ? Json(*next_generation) : Json(nullptr);
  // The archive is assembled from tracker calls made without lock_ and then put in place in one
  // step, so a reader gets either the previous archive or the complete new one. A single archive
  // is kept.
  std::lock_guard lock(lock_);
  previous_profile_coverage_artifacts_ = std::move(archive);
}

void MSFSUdpTelemetryListener::clear_profile_trackers_() {
  // Clears every aircraft's tracker and not just the active one, so no coverage from an earlier
  // identity turns up when its profile is selected again.
  for (const auto& tracker : coverage_trackers_) tracker->clear();
  adapter_->reset_aircraft_identity_state();
}

void MSFSUdpTelemetryListener::reset_profile_trackers(std::string_view reason,
                                                      std::optional<std::int64_t> identity_generation) {
  const std::string reason_text(reason);
  std::optional<std::int64_t> previous;
  std::string profile;
  {
    std::lock_guard lock(lock_);
    auto signature = std::make_pair(reason_text, identity_generation);
    // The same reason with the same generation is handled once. Test and store share one lock, so
    // of two threads reporting the same reset one does the work. A start or stop clears the
    // signature, after which the same pair acts again.
    if (last_profile_reset_signature_ == signature) return;
    previous = coverage_identity_generation_;
    last_profile_reset_signature_ = std::move(signature);
  }
  // Archives on a real move between two known generations, such as 7 to 8. With either one
  // unknown, the coverage is cleared without being kept.
  if (previous && identity_generation && *previous != *identity_generation) {
    archive_previous_profile_coverage_(previous, identity_generation);
  }
  // Has to follow the archiving above, which reads the very trackers this empties.
  clear_profile_trackers_();
  {
    std::lock_guard lock(lock_);
    profile = profile_name_;
  }
  const Json generation = identity_generation ? Json(*identity_generation) : Json(nullptr);
  // Falls back to an unlocked "default" context while keeping the configured name. If fslabs_a321
  // was locked until now, this commit is what triggers the acknowledgement request. The keys are
  // in the order the recommit comparison expects.
  commit_profile_context_(Json{{"configured_profile", profile},
                               {"detected_profile", nullptr},
                               {"effective_profile", "default"},
                               {"session_profile_locked", false},
                               {"identity_generation", generation}},
                          KeepableGeneration(identity_generation));
  emit_log_("MSFS profile coverage reset: reason=" + reason_text + " generation=" +
            (identity_generation ? std::to_string(*identity_generation) : std::string("None")) + ".");
}

Json MSFSUdpTelemetryListener::profile_context() const {
  std::lock_guard lock(lock_);
  return coverage_profile_context_;
}

std::int64_t MSFSUdpTelemetryListener::profile_generation() const {
  std::lock_guard lock(lock_);
  return fslabs_profile_generation_;
}

Json MSFSUdpTelemetryListener::fslabs_audit_fence_status() const {
  // All values are read under one lock so they can be compared: equal profile and scoped
  // generations mean the observer accepted the present profile, and an unset or different scoped
  // one means it has not.
  std::lock_guard lock(lock_);
  Json out = Json::object();
  out["profile_generation"] = fslabs_profile_generation_;
  out["audit_scoped_profile_generation"] = to_json_value(fslabs_audit_scoped_generation_);
  out["audit_scope_failures"] = fslabs_audit_scope_failures_;
  out["last_audit_scope_error"] = to_json_value(fslabs_audit_scope_error_);
  out["fcu_withheld"] = fslabs_fcu_withheld_;
  return out;
}

}  // namespace flyvane_v2::core
