// The MSFS navigation diagnostic collector: the sampling gate with its budgets and cadence,
// the flight session, the bounded upload queue and its worker.
#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core::msfs_nav_diagnostics {

namespace {

// Steady samples are taken in these phases alone; observe adds "descent" for samples triggered by
// a change.
constexpr std::array<std::string_view, 4> kSteadyPhases{"approach", "flare", "touchdown", "rollout"};
struct NavChangeField {
  std::string_view name;
  detail::NavFieldKind kind;  // the sanitiser's kind of that name, fixed here so no packet looks it up
};
using enum detail::NavFieldKind;
// The position in this table is the slot in the signature, and the table size places the three
// generation slots after it, so a new field needs no other edit here.
constexpr std::array<NavChangeField, 15> kChangeFields{{{"gps_drives_nav1", flag},
                                                        {"autopilot_nav_selected", number},
                                                        {"hsi_cdi_valid", flag},
                                                        {"hsi_gsi_valid", flag},
                                                        {"hsi_has_localizer", flag},
                                                        {"nav1_frequency_mhz", number},
                                                        {"nav2_frequency_mhz", number},
                                                        {"nav1_ident", ident},
                                                        {"nav2_ident", ident},
                                                        {"nav1_has_localizer", flag},
                                                        {"nav2_has_localizer", flag},
                                                        {"nav1_has_glideslope", flag},
                                                        {"nav2_has_glideslope", flag},
                                                        {"nav1_codes", number},
                                                        {"nav2_codes", number}}};

// The 15 sanitised navigation values, the packet's identity generation, the connector
// instance id and the context's profile generation. Json equality compares numbers by
// value (110 equals 110.0) and never a text with a number.
using ChangeSignature = std::array<Json, kChangeFields.size() + 3>;

bool nav_steady_phase(std::string_view phase) {
  return std::find(kSteadyPhases.begin(), kSteadyPhases.end(), phase) != kSteadyPhases.end();
}

// Returns a reference, not a copy: it points into the object or at a static null, so a missing key
// compares equal to an explicit null.
const Json& nav_entry_or_null(const Json* object, std::string_view key) {
  static const Json kNull;
  if (object == nullptr || !object->is_object()) return kNull;
  const auto it = object->find(key);
  return it == object->end() ? kNull : *it;
}

ChangeSignature change_signature(const Json& raw_nav, const Json& payload, const Json& context) {
  ChangeSignature signature;
  for (std::size_t i = 0; i < kChangeFields.size(); ++i) {
    // The fields are shorter than the sanitiser's cut, so only the key itself can give one.
    const auto it = raw_nav.find(kChangeFields[i].name);
    // A missing or rejected value leaves its slot null. A field that appears or vanishes between
    // two packets therefore counts as a change, while two packets that both lack it compare equal.
    if (it == raw_nav.end()) continue;
    if (std::optional<Json> kept = detail::sanitize_as(kChangeFields[i].kind, *it)) {
      signature[i] = std::move(*kept);
    }
  }
  signature[kChangeFields.size()] = nav_entry_or_null(&payload, "aircraft_identity_generation");
  signature[kChangeFields.size() + 1] = detail::connector_instance_id(payload);
  signature[kChangeFields.size() + 2] = nav_entry_or_null(&context, "profile_generation");
  return signature;
}

// One upload request waiting in the queue. attempts counts the retries already granted, and
// not_before_mono is the earliest send time on the collector's monotonic clock, with 0.0 for a
// batch that may go at once.
struct NavBatch {
  std::string batch_uuid;
  Json envelope;
  int attempts = 0;
  double not_before_mono = 0.0;
};

// Everything that belongs to one flight session. It is reset by replacing the whole object, so a
// field added here starts afresh with each session.
struct NavSession {
  std::string session_id;
  std::optional<std::string> flight_id;
  std::int64_t collected = 0;
  std::int64_t approach_collected = 0;
  std::int64_t change_events_collected = 0;
  // Minus infinity makes the first steady packet due at once, whatever the clock reads.
  double last_sample_mono = -std::numeric_limits<double>::infinity();
  std::optional<ChangeSignature> last_change_signature;
  std::vector<Json> pending;
  std::optional<double> pending_started_mono;
  Json envelope_context = Json::object();
  bool server_disabled = false;
};

// The text form of a value for the envelope: a false-like value gives `fallback`.
std::string nav_text_or(std::optional<std::string_view> value, std::string_view fallback) {
  return value && !value->empty() ? std::string(*value) : std::string(fallback);
}

// The envelope fields of the latest collected sample, written over the session's in place:
// a member that keeps its value is not made again.
void update_envelope_context(Json& envelope, const NavObservation& observation, std::string_view session_id,
                             const Json& context) {
  const auto put = [&envelope](const char* key, Json value) {
    Json& member = envelope[key];
    if (member != value) member = std::move(value);
  };
  // A new session starts with an empty object, so the fixed members are written once per session
  // and the calls below only touch what can vary.
  if (envelope.empty()) {
    envelope["schema_version"] = SCHEMA_VERSION;
    for (const char* key : {"flight_id", "session_id", "client_version"}) envelope[key] = nullptr;
    envelope["simulator"] = "msfs";
  }
  put("flight_id", observation.flight_id ? Json(*observation.flight_id) : Json());
  put("session_id", Json(session_id));
  put("client_version", Json(text::truncate_code_points(nav_text_or(observation.client_version, "unknown"), 32)));
  // For a context that is not a mapping, the iterator is already the end iterator, so the aircraft
  // text is built from a null pointer instead of a failed lookup.
  const auto aircraft = context.is_object() ? context.find("aircraft") : context.end();
  put("aircraft", Json(detail::bounded_text(aircraft != context.end() ? &*aircraft : nullptr, 128)));
  put("aircraft_profile", Json(detail::bounded_text(observation.profile, 64)));
}

}  // namespace

// State shared by the collector and its worker thread. The mutex guards the session, queue, stats,
// transport and stopping flag; enabled is atomic because observe reads it before taking the lock.
struct MsfsNavDiagnosticCollector::Shared {
  mutable std::mutex mutex;  // the collector's one lock
  std::condition_variable wake;
  std::shared_ptr<DiagnosticTransport> transport;
  std::atomic<bool> enabled{true};
  iso_time::MonotonicClock clock;
  iso_time::WallClock utc_now;
  NavSession session;
  std::deque<NavBatch> queue;
  NavDiagnosticStats stats;
  bool stopping = false;
  std::optional<NamedThread> worker;

  // The caller holds `mutex`.
  void queue_pending_locked() {
    // Moves the oldest pending samples into one batch, at most MAX_SAMPLES_PER_REQUEST of them.
    // Any left over stay pending with their waiting time restarted, so they become due after a
    // further latency period. With nothing pending, no empty batch is made.
    if (session.pending.empty()) return;
    const std::size_t take = std::min(session.pending.size(), MAX_SAMPLES_PER_REQUEST);
    Json samples = Json::array();
    auto& list = samples.get_ref<Json::array_t&>();
    list.reserve(take);
    std::move(session.pending.begin(), session.pending.begin() + static_cast<std::ptrdiff_t>(take),
              std::back_inserter(list));
    session.pending.erase(session.pending.begin(), session.pending.begin() + static_cast<std::ptrdiff_t>(take));
    NavBatch batch;
    batch.batch_uuid = detail::random_uuid4_text();
    // The batch takes a copy of the session's envelope fields, so later samples or a new session
    // cannot alter a batch already queued.
    batch.envelope = session.envelope_context;
    batch.envelope["batch_uuid"] = batch.batch_uuid;
    batch.envelope["samples"] = std::move(samples);
    push_back_locked(std::move(batch));
    if (session.pending.empty()) {
      session.pending_started_mono.reset();
    } else {
      session.pending_started_mono = clock();
    }
  }

  // The caller holds `mutex`. A full queue gives up its oldest batch.
  void push_back_locked(NavBatch batch) {
    // Dropping before adding keeps the queue within MAX_QUEUE_BATCHES, and the dropped batch shows
    // in the stats. A batch returning for its retry passes through here too, so it can displace an
    // older one.
    if (queue.size() >= MAX_QUEUE_BATCHES) {
      queue.pop_front();
      ++stats.batches_dropped;
    }
    queue.push_back(std::move(batch));
  }

  // The caller holds `mutex`.
  void reset_session_locked(std::string session_id, std::optional<std::string_view> flight_id) {
    // Must come before the session is replaced, since the batch is built from the old session's
    // samples and envelope.
    queue_pending_locked();
    session = NavSession{};
    session.session_id = std::move(session_id);
    if (flight_id) session.flight_id = std::string(*flight_id);
    // These two stats describe the current session, so they restart with it; the sample and batch
    // totals carry on.
    stats.cap_reached = false;
    stats.server_enabled.reset();
  }

  // Without `mutex` on entry; the transport runs without it.
  void send_batch(NavBatch batch) {
    std::shared_ptr<DiagnosticTransport> sender;
    {
      const std::lock_guard lock(mutex);
      // The copied pointer keeps the transport alive during the send even if set_transport
      // replaces it meanwhile. Without a transport the batch counts as failed and is not queued
      // again.
      sender = transport;
      if (!sender) {
        ++stats.batches_failed;
        return;
      }
    }
    Json result;
    bool raised = false;
    try {
      Result<Json> answer = sender->send(ENDPOINT, batch.envelope);
      if (answer.ok()) {
        result = std::move(answer).value();
      } else {
        raised = true;
      }
    } catch (...) {
      raised = true;  // an error from send is a failure that is not retried
    }
    // An answer counts as accepted only if it is a mapping with a truthy "ok". A send that threw,
    // returned an error or gave a non-mapping is a failure without retry, because there is no
    // "retryable" entry to read.
    const bool is_mapping = !raised && result.is_object();
    const bool accepted = is_mapping && result.contains("ok") && pyjson::truthy(result["ok"]);
    const std::lock_guard lock(mutex);
    if (accepted) {
      ++stats.batches_sent;
      const auto enabled_entry = result.find("enabled");
      const bool has_enabled = enabled_entry != result.end();
      // Only a literal false switches collection off. It discards what is pending and queued, and
      // observe then refuses packets until a new session replaces this one. An answer without
      // "enabled" counts as enabled.
      if (has_enabled && enabled_entry->is_boolean() && !enabled_entry->get<bool>()) {
        stats.server_enabled = false;
        session.server_disabled = true;
        session.pending.clear();
        session.pending_started_mono.reset();
        queue.clear();
      } else {
        stats.server_enabled = !has_enabled || pyjson::truthy(*enabled_entry);
      }
      return;
    }
    ++stats.batches_failed;
    if (!is_mapping) return;
    const auto status = result.find("http_status");
    if (status != result.end() && status->is_number() && !status->is_boolean() && *status == Json(404)) {
      stats.server_enabled = false;
      session.server_disabled = true;
      return;
    }
    const auto retryable = result.find("retryable");
    // Grants one retry. A first failure marked retryable raises attempts from 0 to 1 and requeues
    // the batch with a delay; if that send fails as well, 1 < 1 is false and the batch is gone.
    if (retryable != result.end() && retryable->is_boolean() && retryable->get<bool>() && batch.attempts < 1) {
      batch.attempts = 1;
      batch.not_before_mono = clock() + RETRY_DELAY_SEC;
      push_back_locked(std::move(batch));
      wake.notify_all();
    }
  }

  // Holds the lock for the whole loop except while waiting or sending. Each pass first queues
  // overdue samples, then stops, waits or sends one batch.
  void worker_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      // One batch's failure never ends the worker.
      try {
        // Lets a partly filled batch go out when no further packet arrives to complete it.
        if (session.pending_started_mono && clock() - *session.pending_started_mono >= MAX_BATCH_LATENCY_SEC) {
          queue_pending_locked();
        }
        // Stopping ends the loop only once the queue is empty, so batches queued by close are
        // still tried, including one waiting for its retry time.
        if (stopping && queue.empty()) return;
        if (queue.empty()) {
          // The wait is bounded because pending samples can become overdue without a notification.
          wake.wait_for(lock, std::chrono::duration<double>(WORKER_MAX_WAIT_SEC));
          continue;
        }
        NavBatch batch = std::move(queue.front());
        queue.pop_front();
        const double now = clock();
        // A batch that is not due yet returns to the front, so those behind it wait too. A wake-up
        // may come early, hence the loop checks the time again instead of sending straight after
        // the wait.
        if (batch.not_before_mono > now) {
          const double not_before = batch.not_before_mono;
          queue.push_front(std::move(batch));
          const double wait = std::min(WORKER_MAX_WAIT_SEC, not_before - clock());
          if (wait > 0.0) wake.wait_for(lock, std::chrono::duration<double>(wait));
          continue;
        }
        // Sending without the lock keeps observe from blocking on the transport; send_batch also
        // locks the mutex itself and would deadlock otherwise.
        lock.unlock();
        send_batch(std::move(batch));
        lock.lock();
      } catch (...) {
        // The exception can arrive with the lock held or released, and the next pass needs it
        // held.
        if (!lock.owns_lock()) lock.lock();
        ++stats.batches_failed;
      }
    }
  }
};

MsfsNavDiagnosticCollector::MsfsNavDiagnosticCollector(CollectorOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->transport = std::move(options.transport);
  shared_->enabled = options.enabled;
  shared_->clock = std::move(options.clock);
  shared_->utc_now = std::move(options.utc_now);
  shared_->stats.enabled = options.enabled;
  if (options.start_worker) {
    // The worker holds the shared state, so it may outlive a collector whose close timed out.
    shared_->worker.emplace(
        std::string(WORKER_THREAD_NAME), [shared = shared_] { shared->worker_loop(); },
        /*daemon=*/true);
  }
}

MsfsNavDiagnosticCollector::~MsfsNavDiagnosticCollector() {
  close();
  // A worker still sending ends on its own; the thread keeps the state alive until then.
  const std::lock_guard lock(shared_->mutex);
  shared_->worker.reset();
}

// A send already under way finishes on the transport it copied; batches sent later use the new
// one.
void MsfsNavDiagnosticCollector::set_transport(std::shared_ptr<DiagnosticTransport> transport) {
  const std::lock_guard lock(shared_->mutex);
  shared_->transport = std::move(transport);
  shared_->wake.notify_all();
}

void MsfsNavDiagnosticCollector::set_enabled(bool enabled) {
  const std::lock_guard lock(shared_->mutex);
  shared_->enabled = enabled;
  shared_->stats.enabled = enabled;
  // Switching off discards unsent samples instead of uploading them, though a batch the worker has
  // already taken still goes out. The session and its used budgets remain, so switching on again
  // within the same session does not refill them.
  if (!enabled) {
    shared_->session.pending.clear();
    shared_->session.pending_started_mono.reset();
    shared_->queue.clear();
  }
}

// Decides whether one packet becomes a sample, and returns true only if it did. The cheap checks
// and the signature run before the lock; session change, budgets and cadence are settled under it.
bool MsfsNavDiagnosticCollector::observe(const NavObservation& observation) {
  Shared& s = *shared_;
  // A time passed in must share the base of the collector's clock, because the worker later
  // subtracts the stored start time from its own clock reading.
  const double now = observation.now_mono ? *observation.now_mono : s.clock();
  const Json* block = detail::usable_nav_block(observation.raw_payload);
  if (block == nullptr) return false;
  std::string_view session_id = observation.session_id.value_or(std::string_view());
  // session_id may become a view into this string, so the string has to live as long as the view.
  std::string stripped_id;
  if (!text::ends_unstrippable(session_id)) {
    stripped_id = text::strip(session_id);
    session_id = stripped_id;
  }
  if (!s.enabled.load() || !observation.session_active || session_id.empty()) return false;
  std::string phase_buffer;
  const std::string_view phase = text::lower_trimmed_view(observation.phase.value_or(std::string_view()), phase_buffer);
  const bool steady_phase = nav_steady_phase(phase);
  const bool change_phase = steady_phase || phase == "descent";
  const Json& raw_nav = block->at("raw_nav");
  static const Json kEmptyContext = Json::object();
  const Json& context = observation.context != nullptr ? *observation.context : kEmptyContext;
  // Nothing of the packet is read in the other phases, so the signature is made only here.
  std::optional<ChangeSignature> signature;
  if (change_phase) signature = change_signature(raw_nav, *observation.raw_payload, context);

  std::unique_lock lock(s.mutex);
  // Runs before the phase check, so a new session id closes the old session even in a phase that
  // collects nothing.
  if (s.session.session_id != session_id) s.reset_session_locked(std::string(session_id), observation.flight_id);
  if (s.session.server_disabled || s.session.collected >= MAX_SAMPLES_PER_FLIGHT) {
    if (s.session.collected >= MAX_SAMPLES_PER_FLIGHT) s.stats.cap_reached = true;
    return false;
  }
  // Past this point the signature is known to hold a value, which the comparison below relies on.
  if (!change_phase) return false;
  NavSession& session = s.session;
  const bool first_state = !session.last_change_signature;
  const bool changed = !first_state && *signature != *session.last_change_signature;
  // Measured from the last collected sample of either sort, so a sample taken for a change also
  // postpones the next steady one by a full interval.
  const bool due = now - session.last_sample_mono >= STEADY_INTERVAL_SEC;
  // Stored even when the change budget is spent, so each change is reported at most once. If nav1
  // goes from 110.3 to 111.5, the first packet with 111.5 differs and the next one equals the
  // stored signature.
  if (first_state || changed) session.last_change_signature = std::move(signature);
  // Steady collection has its own budget; once that is spent, a change in these phases can still
  // be collected from the other.
  const bool collect_steady = steady_phase && due && session.approach_collected < APPROACH_SAMPLE_BUDGET;
  const bool collect_change = (first_state || changed) && session.change_events_collected < CHANGE_EVENT_BUDGET;
  if (!collect_steady && !collect_change) return false;

  Json sanitized = detail::sanitize_raw_nav(raw_nav);
  session.pending.push_back(detail::build_sample({.raw_nav = sanitized,
                                                  .nav = *block,
                                                  .raw_payload = *observation.raw_payload,
                                                  .context = context,
                                                  .phase = observation.phase,
                                                  .profile = observation.profile,
                                                  .profile_confidence = observation.profile_confidence,
                                                  .change_triggered = collect_change && !collect_steady},
                                                 s.utc_now()));
  update_envelope_context(session.envelope_context, observation, session_id, context);
  // Set by the first pending sample only, so the latency runs from the oldest one and steady
  // traffic cannot keep postponing the upload.
  if (!session.pending_started_mono) session.pending_started_mono = now;
  ++session.collected;
  // Each sample is charged to exactly one budget, so collected stays the sum of the two counters.
  if (collect_steady) {
    ++session.approach_collected;
  } else {
    ++session.change_events_collected;
  }
  session.last_sample_mono = now;
  ++s.stats.samples_collected;
  if (session.collected >= MAX_SAMPLES_PER_FLIGHT) s.stats.cap_reached = true;
  if (session.pending.size() >= BATCH_SIZE) s.queue_pending_locked();
  s.wake.notify_all();
  return true;
}

// Makes the worker's latency check on demand, but only queues the batch; sending is left to the
// worker.
void MsfsNavDiagnosticCollector::flush_due(std::optional<double> now_mono) {
  const double now = now_mono ? *now_mono : shared_->clock();
  const std::lock_guard lock(shared_->mutex);
  const std::optional<double>& started = shared_->session.pending_started_mono;
  if (started && now - *started >= MAX_BATCH_LATENCY_SEC) {
    shared_->queue_pending_locked();
    shared_->wake.notify_all();
  }
}

void MsfsNavDiagnosticCollector::end_session() {
  const std::lock_guard lock(shared_->mutex);
  shared_->queue_pending_locked();
  // The empty session id never matches an accepted packet, whose id is non-empty, so the next one
  // starts a new session even under the same id.
  shared_->session = NavSession{};
  shared_->wake.notify_all();
}

Json MsfsNavDiagnosticCollector::diagnostics() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->stats.as_dict();
}

std::size_t MsfsNavDiagnosticCollector::queued_batches() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

// Queues what is pending, asks the worker to drain the queue and waits up to the timeout, with a
// negative one taken as zero. The join happens outside the lock because the worker needs the mutex
// to finish.
void MsfsNavDiagnosticCollector::close(double timeout_sec) {
  NamedThread* worker = nullptr;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->queue_pending_locked();
    shared_->stopping = true;
    shared_->wake.notify_all();
    if (shared_->worker) worker = &*shared_->worker;
  }
  if (worker != nullptr) (void)worker->join(std::max(0.0, timeout_sec));
}

// Sends one batch on the calling thread, ignoring batch size, latency and retry delay. True means
// a batch was tried, not that it was accepted; a retryable failure puts it back for the next call.
bool MsfsNavDiagnosticCollector::process_one_for_test() {
  NavBatch batch;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->queue_pending_locked();
    if (shared_->queue.empty()) return false;
    batch = std::move(shared_->queue.front());
    shared_->queue.pop_front();
  }
  batch.not_before_mono = 0.0;
  shared_->send_batch(std::move(batch));
  return true;
}

}  // namespace flyvane_v2::core::msfs_nav_diagnostics
