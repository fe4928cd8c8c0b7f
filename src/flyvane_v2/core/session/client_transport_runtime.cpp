/*
 * Runs transport work on two lanes, one for control work, starts and telemetry and one for
 * finishes, so a slow request on one does not hold up the other. Each submit method applies its
 * limits under one mutex, queues an immutable operation and ends in admitted, which wakes the
 * lane's thread or, with synchronous lanes, runs the queue on the caller. The lane runs the work
 * unlocked, shows the outcome to the observer, records it and sends the callback through the
 * dispatcher. A terminal gate closes one session to new telemetry until it is cleared or passes to
 * another session; shutdown ends admission for good.
 */
#include "flyvane_v2/core/session/client_transport_runtime.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"

namespace flyvane_v2::core {

namespace {

using OperationPtr = std::shared_ptr<const TransportOperation>;

// The normalised statuses that make a result a failure; every other text is a success.
constexpr std::array<std::string_view, 7> FAILURE_STATUSES = {"rejected",    "processing", "failed", "unauthorized",
                                                              "failed_safe", "error",      "invalid"};

// Keeps the sort key beside the pointer, so comparing two entries reads no operation.
struct HeapEntry {
  std::int64_t priority;
  std::int64_t operation_id;
  OperationPtr operation;
};

// std::push_heap builds a max-heap; this order makes its top the smallest (priority, id).
struct HeapAfter {
  // Priority 0 is taken before priority 10, and at equal priority id 3 before id 7, which keeps
  // submission order.
  bool operator()(const HeapEntry& a, const HeapEntry& b) const noexcept {
    return a.priority != b.priority ? a.priority > b.priority : a.operation_id > b.operation_id;
  }
};

// A priority queue whose pop moves the pointer out. It has no lock of its own; the state's mutex
// guards it.
class OperationHeap {
 public:
  void push(OperationPtr operation) {
    // Both keys are read before the pointer is moved into the entry.
    const std::int64_t priority = operation->priority;
    const std::int64_t id = operation->operation_id;
    entries_.push_back(HeapEntry{priority, id, std::move(operation)});
    std::push_heap(entries_.begin(), entries_.end(), HeapAfter{});
  }
  OperationPtr pop() {
    // Null is how the lanes learn that there is nothing to run.
    if (entries_.empty()) return nullptr;
    // Puts the smallest entry at the back and restores the heap over the rest, so the back is the
    // one to take.
    std::pop_heap(entries_.begin(), entries_.end(), HeapAfter{});
    OperationPtr top = std::move(entries_.back().operation);
    entries_.pop_back();
    return top;
  }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  void clear() noexcept { entries_.clear(); }

 private:
  std::vector<HeapEntry> entries_;
};

// Keys in submission order, oldest first; a key submitted again moves to the newest end.
class KeyHistory {
 public:
  // True when the key was there already.
  bool touch(const std::string& key) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
      // Splicing relinks the node without copying the key, and the iterator held in the index
      // stays valid.
      order_.splice(order_.end(), order_, found->second);
      return true;
    }
    order_.push_back(key);
    index_.emplace(key, std::prev(order_.end()));
    return false;
  }
  void trim_to(std::size_t bound) {
    while (order_.size() > bound) {
      // The index entry goes first, because its lookup reads the key stored in the front node.
      index_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  std::list<std::string> order_;
  // Each key stands once in the list and once here; the iterator lets touch reach its node without
  // walking the list.
  std::unordered_map<std::string, std::list<std::string>::iterator> index_;
};

// Python's `str(value or "").strip()` of a session id or key; empty means absent.
std::optional<std::string> normalized_text(std::optional<std::string> value) {
  if (!value || value->empty()) return std::nullopt;
  // Session ids and keys as they are made: taken as they are.
  if (text::ends_unstrippable(*value)) return value;
  // Spaces around an id do not make another session: " s1 " and "s1" both give "s1", and a text of
  // spaces alone counts as absent.
  std::string stripped = text::strip(*value);
  if (stripped.empty()) return std::nullopt;
  return stripped;
}

std::optional<std::string> normalized_text(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return normalized_text(std::optional<std::string>(std::string(*value)));
}

// A configured bound of 0 or below becomes 1, so each queue and history has room for an entry.
std::int64_t at_least_one(std::int64_t bound) { return std::max<std::int64_t>(bound, 1); }

// The error value of the exception being handled.
TransportError current_transport_error() {
  // Starts from the general description of the exception; the rethrow below puts in the kind and
  // message that an Error carries itself. Call it from inside a catch handler, since a bare throw
  // with no exception being handled ends the process.
  TransportError error{current_exception_type_name(), current_exception_text(), std::current_exception()};
  try {
    throw;
  } catch (const Error& thrown) {
    error.type_name = thrown.kind_name;
    error.message = thrown.message;
  } catch (...) {
  }
  return error;
}

// int(value) of a transport response's "http_status"; nullopt when Python's int() would fail.
std::optional<std::int64_t> http_status_of(const Json& value) {
  // A boolean is not a number to the JSON library, so it needs its own case; it counts as 1 or 0.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // The fraction is cut toward zero, so 204.9 gives 204.
    const double number = std::trunc(value.get<double>());
    // The int64 limit is about 9.223e18, so staying below 9.2e18 keeps the cast defined; NaN and
    // the infinities fail the finite test.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string digits = text::strip(value.get_ref<const std::string&>());
  // One leading sign is passed over, and a sign with nothing after it fails below. The cap of 18
  // digits keeps the running number inside int64.
  std::size_t start = (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
  if (start == digits.size() || digits.size() - start > 18) return std::nullopt;
  std::int64_t number = 0;
  for (std::size_t i = start; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    // For "+404" the number grows 4, 40, 404.
    number = number * 10 + (digits[i] - '0');
  }
  return digits[0] == '-' ? -number : number;
}

}  // namespace

// What the lanes and the runtime share. The runtime, the lane bodies, the delivery closures and
// the stop signals each hold it by shared pointer, so it lives as long as the last of them.
struct ClientTransportRuntime::State {
  explicit State(ClientTransportRuntimeOptions options);

  // The fields from here to `synchronous` are set by the constructor and not assigned again, so
  // they may be read without the mutex. The callables can be called from several threads at once.
  TransportCallbackDispatcher callback_dispatcher;
  std::function<bool()> ui_alive;
  std::int64_t max_control_queue;
  std::int64_t max_critical_telemetry;
  std::int64_t max_terminal_history;
  iso_time::MonotonicClock clock;
  TransportThreadFactory thread_factory;
  LogSink log_sink;
  const bool synchronous;

  // Everything below is read and written only with `mutex` held.
  mutable std::mutex mutex;
  // Each lane waits on its own, so an admission wakes only the lane that takes its work.
  std::condition_variable general_condition;
  std::condition_variable terminal_condition;
  std::condition_variable stop_condition;  // the stop signal's waiters, apart from the lanes
  // Lanes asleep on their condition, and whether an admission has woken them since: an
  // admission wakes a waiting lane once, after its unlock, so the lane never wakes into a
  // held mutex and a busy lane costs its submitter no system call.
  std::int64_t general_waiters = 0;
  std::int64_t terminal_waiters = 0;
  bool general_woken = false;
  bool terminal_woken = false;
  // Synchronous lanes only: the lane is being run by a caller further up its own stack
  // (a callback that submits again), which takes the new work after its current one.
  bool general_running_inline = false;
  bool terminal_running_inline = false;
  // Telemetry the general lane has run, released by the next admission or terminal gate (on
  // the hot path, the next telemetry): the point's captures were built on the submitting
  // thread, which frees them from its own heap instead of the lane freeing them across threads;
  // a flight's last points do not outlive its finish.
  std::vector<OperationPtr> finished_telemetry;
  // Control work and starts; the general lane empties this before it turns to telemetry.
  OperationHeap control_heap;
  // Holds at most one finish, because submit_finish refuses another while one is queued or
  // running.
  OperationHeap terminal_heap;
  std::vector<OperationPtr> critical_telemetry;  // ascending operation id
  // The one ordinary sample waiting. A newer one takes its place, even one of another session.
  OperationPtr telemetry_pending;
  // Raised before use, so the first operation has id 1.
  std::int64_t next_operation_id = 0;
  bool shutdown = false;
  std::shared_ptr<TransportLaneThread> general_worker;
  std::shared_ptr<TransportLaneThread> terminal_worker;
  OperationPtr current_general;
  OperationPtr current_terminal;
  // The session whose new telemetry is refused. It stays set after the finish has run, until it is
  // cleared or replaced.
  std::optional<std::string> terminal_session_id;
  // Keys from admission to release, when the finish's work is over.
  std::unordered_set<std::string> terminal_keys_inflight;
  // Remembers keys beyond their release, so a finish sent again is counted as a retry and not as a
  // new one.
  KeyHistory terminal_keys_seen;
  // It only rises. A start whose generation no longer equals it has its callback withheld.
  std::int64_t start_generation = 0;
  // Set at admission and cleared at release; submit_start refuses while it is set.
  bool start_pending_or_inflight = false;
  // By session, the sequence the general lane took last, whether or not its send succeeded.
  std::unordered_map<std::string, std::int64_t> last_dispatched_telemetry_sequence;
  // By session, the sequence that last passed the staleness check in submit_telemetry.
  std::unordered_map<std::string, std::int64_t> last_enqueued_telemetry_sequence;
  std::int64_t telemetry_coalesced_count = 0;
  std::int64_t critical_telemetry_preserved_count = 0;
  std::int64_t critical_telemetry_evicted_count = 0;
  std::int64_t critical_telemetry_dropped_pressure_count = 0;
  std::int64_t telemetry_dropped_terminal = 0;
  std::int64_t telemetry_dropped_stale_sequence = 0;
  std::int64_t stale_callback_count = 0;
  std::optional<double> last_success_mono;
  std::int64_t consecutive_failures = 0;
  std::optional<std::int64_t> last_http_status;
  std::optional<std::string> last_error_class;
  // Raised when the terminal lane takes a finish, not when the finish is submitted.
  std::int64_t finish_attempts = 0;
  std::int64_t logical_finish_count = 0;
  std::int64_t finish_retry_dispatch_count = 0;
  std::int64_t queue_high_water_mark = 0;

  // Operations whose names end in _locked expect `mutex` held.
  OperationPtr new_operation_locked(TransportOperation fields);
  void ensure_workers_locked(const std::shared_ptr<State>& self);
  OperationPtr take_next_locked(bool terminal_lane);
  [[nodiscard]] std::int64_t queue_depth_locked() const;
  void update_queue_high_water_locked();
  void record_result_locked(const std::optional<TransportResult>& result, const std::optional<TransportError>& error);
  void release_locked(const TransportOperation& operation, bool terminal_lane);
  void take_terminal_gate_locked(const std::string& session);
  void admitted(std::unique_lock<std::mutex>& lock, const std::shared_ptr<State>& self, bool terminal_lane);
  void notify_lanes_locked();
  void count_withheld();

  static void worker_loop(const std::shared_ptr<State>& self, bool terminal_lane);
  // Synchronous lanes: runs the lane's queue on the calling thread until it is empty.
  static void run_lane_inline(const std::shared_ptr<State>& self, bool terminal_lane);
  // Makes `operation`, just taken, the lane's current one.
  void take_current_locked(const OperationPtr& operation, bool terminal_lane);
  static void run_operation(const std::shared_ptr<State>& self, const OperationPtr& operation, bool terminal_lane);
  static void deliver_callback(const std::shared_ptr<State>& self, const OperationPtr& operation,
                               std::optional<TransportResult> result, std::optional<TransportError> error);
  static void deliver(const std::shared_ptr<State>& self, const TransportOperation& operation,
                      const std::optional<TransportResult>& result, const std::optional<TransportError>& error);
  bool ask_ui_alive();
};

// An empty callable gets a working default: callbacks run inline, ui_alive answers true, time
// comes from the monotonic clock and threads from make_named_lane_thread. The log sink is kept as
// given, even when it is empty.
ClientTransportRuntime::State::State(ClientTransportRuntimeOptions options)
    : callback_dispatcher(options.callback_dispatcher ? std::move(options.callback_dispatcher)
                                                      : TransportCallbackDispatcher(&inline_callback_dispatcher)),
      ui_alive(options.ui_alive ? std::move(options.ui_alive) : std::function<bool()>([] { return true; })),
      max_control_queue(at_least_one(options.max_control_queue)),
      max_critical_telemetry(at_least_one(options.max_critical_telemetry)),
      max_terminal_history(at_least_one(options.max_terminal_history)),
      clock(options.clock ? std::move(options.clock) : iso_time::MonotonicClock(&iso_time::monotonic_seconds)),
      thread_factory(options.thread_factory ? std::move(options.thread_factory)
                                            : TransportThreadFactory(&make_named_lane_thread)),
      log_sink(std::move(options.log_sink)),
      synchronous(options.synchronous_lanes) {}

// Adds the id and the admission time, normalises the texts and freezes the fields in a shared
// const object, which the lane can then read without the mutex. Ids follow admission order because
// the mutex is held, and both the heap's tie-break and the critical list depend on that.
OperationPtr ClientTransportRuntime::State::new_operation_locked(TransportOperation fields) {
  fields.operation_id = ++next_operation_id;
  fields.session_id = normalized_text(std::move(fields.session_id));
  fields.dedupe_key = normalized_text(std::move(fields.dedupe_key));
  fields.semantic_key = normalized_text(std::move(fields.semantic_key));
  // A negative rank counts as 0, the first to give way under pressure.
  fields.preservation_rank = std::max<std::int64_t>(fields.preservation_rank, 0);
  fields.enqueued_mono = clock();
  return std::make_shared<const TransportOperation>(std::move(fields));
}

// Starts each lane that is not alive, whichever lane the admission feeds, and leaves a living one
// alone. `self` must own this same state, since the thread's body keeps it.
void ClientTransportRuntime::State::ensure_workers_locked(const std::shared_ptr<State>& self) {
  const auto ensure = [&](std::shared_ptr<TransportLaneThread>& worker, bool terminal_lane) {
    if (worker != nullptr && worker->alive()) return;
    // The lane holds the state it serves, so a lane still running after the runtime is
    // gone (or after the process began to exit) touches nothing that was destroyed.
    TransportLaneThreadSpec spec{
        [self, terminal_lane] { worker_loop(self, terminal_lane); }, terminal_lane,
        std::string(terminal_lane ? TRANSPORT_TERMINAL_THREAD_NAME : TRANSPORT_GENERAL_THREAD_NAME), true};
    // A lane the system refuses to start stays down; the next admission tries again and
    // the queued work waits for it.
    (void)run_guarded_step(spec.name + " start", log_sink, [&] {
      // The step's name was built before this runs, so moving `spec` away does not disturb it.
      auto thread = thread_factory(std::move(spec));
      if (thread == nullptr) return;
      // Stored before the start; if the start throws, alive() decides at the next admission
      // whether this object is replaced.
      worker = std::move(thread);
      worker->start();
    });
  };
  ensure(general_worker, false);
  ensure(terminal_worker, true);
}

// Gives the lane's next operation, or null. On the general lane control work comes first, then the
// older telemetry by id, critical or ordinary: with critical ids 4 and 9 and a pending id 6, the
// order is 4, 6, 9.
OperationPtr ClientTransportRuntime::State::take_next_locked(bool terminal_lane) {
  if (terminal_lane) return terminal_heap.pop();
  if (!control_heap.empty()) return control_heap.pop();
  OperationPtr chosen;
  if (!critical_telemetry.empty() &&
      (telemetry_pending == nullptr || critical_telemetry.front()->operation_id < telemetry_pending->operation_id)) {
    chosen = std::move(critical_telemetry.front());
    critical_telemetry.erase(critical_telemetry.begin());
  } else {
    chosen = std::move(telemetry_pending);
    telemetry_pending = nullptr;
  }
  // Marked when taken, before the work runs, so a point whose send fails does not open its
  // sequence to a second submission.
  if (chosen != nullptr && chosen->sequence && chosen->session_id) {
    last_dispatched_telemetry_sequence[*chosen->session_id] = *chosen->sequence;
  }
  return chosen;
}

// Counts what waits in both lanes; an operation that is running has already left its queue.
std::int64_t ClientTransportRuntime::State::queue_depth_locked() const {
  return static_cast<std::int64_t>(control_heap.size() + terminal_heap.size() + critical_telemetry.size()) +
         (telemetry_pending != nullptr ? 1 : 0);
}

void ClientTransportRuntime::State::update_queue_high_water_locked() {
  queue_high_water_mark = std::max(queue_high_water_mark, queue_depth_locked());
}

// Judges an outcome by its error first and then by its status text, trimmed and lowered. "
// Rejected" becomes "rejected" and fails, while "duplicate", "skipped_no_transport" or no status
// at all counts as a success and sets the failure count back to 0.
void ClientTransportRuntime::State::record_result_locked(const std::optional<TransportResult>& result,
                                                         const std::optional<TransportError>& error) {
  const std::string status = result && result->status ? text::ascii_lower(text::strip(*result->status)) : std::string();
  const bool failed_status =
      std::find(FAILURE_STATUSES.begin(), FAILURE_STATUSES.end(), std::string_view(status)) != FAILURE_STATUSES.end();
  if (!error && !failed_status) {
    last_success_mono = clock();
    consecutive_failures = 0;
    last_error_class = std::nullopt;
  } else {
    ++consecutive_failures;
    if (error) {
      last_error_class = error->type_name;
    } else {
      // Null when there is no result or it carries no error; the label then falls back to the
      // status.
      const TransportResultError* own = result && result->error ? &*result->error : nullptr;
      std::string label;
      if (own != nullptr && own->error_class) {
        label = *own->error_class;
      } else {
        const std::string message = own != nullptr && own->message ? text::strip(*own->message) : std::string();
        // The text before the first colon stands in for a class: "Timeout: no reply" gives
        // "Timeout". Without a colon, find returns npos and the whole message is kept.
        label = text::strip(std::string_view(message).substr(0, message.find(':')));
      }
      last_error_class = label.empty() ? status : label;
    }
  }
  // Success plays no part here. A response object with no readable status clears the last one,
  // while a result with no response object leaves it as it was.
  if (result && result->transport_response != nullptr && result->transport_response->is_object()) {
    const Json& response = *result->transport_response;
    const auto found = response.find("http_status");
    last_http_status = found == response.end() ? std::nullopt : http_status_of(*found);
  }
}

// Lifts what barred the next finish or start. It runs before the callback is delivered, so a
// callback can submit the next one and have it admitted.
void ClientTransportRuntime::State::release_locked(const TransportOperation& operation, bool terminal_lane) {
  if (terminal_lane) {
    current_terminal = nullptr;
    if (operation.dedupe_key) terminal_keys_inflight.erase(*operation.dedupe_key);
  } else {
    current_general = nullptr;
    if (operation.kind == "start") start_pending_or_inflight = false;
  }
}

// The session owns the terminal gate (replacing any owner) and its pending sample drops.
void ClientTransportRuntime::State::take_terminal_gate_locked(const std::string& session) {
  // Critical points of the session that are already queued stay and are still sent; what the gate
  // drops is the ordinary sample.
  terminal_session_id = session;
  if (telemetry_pending != nullptr && telemetry_pending->session_id == session) {
    telemetry_pending = nullptr;
    ++telemetry_dropped_terminal;
  }
}

// What every admission ends with, once the operation is in its queue: it releases `lock`,
// then wakes the lane if it waits and no admission has woken it yet.
void ClientTransportRuntime::State::admitted(std::unique_lock<std::mutex>& lock, const std::shared_ptr<State>& self,
                                             bool terminal_lane) {
  // Measured before the mutex is released, so the mark includes this operation.
  update_queue_high_water_locked();
  if (synchronous) {
    // The inline run locks the mutex itself, and it is not recursive, so it has to be free first.
    lock.unlock();
    run_lane_inline(self, terminal_lane);
    return;
  }
  ensure_workers_locked(self);
  const std::int64_t waiters = terminal_lane ? terminal_waiters : general_waiters;
  bool& woken = terminal_lane ? terminal_woken : general_woken;
  // Decided under the mutex and carried out after it. A lane that is not waiting looks at its
  // queue before it sleeps, so it finds the work without being woken.
  const bool wake = waiters > 0 && !woken;
  if (wake) woken = true;
  lock.unlock();
  if (wake) (terminal_lane ? terminal_condition : general_condition).notify_all();
}

// Wakes both lanes whatever the waiter counts say; a lane that finds neither work nor shutdown
// sleeps again.
void ClientTransportRuntime::State::notify_lanes_locked() {
  general_condition.notify_all();
  terminal_condition.notify_all();
}

// Takes the mutex itself, so call it with the mutex free.
void ClientTransportRuntime::State::count_withheld() {
  const std::lock_guard lock(mutex);
  ++stale_callback_count;
}

// A check that throws counts as not alive, since `alive` keeps its first value. Its callers do not
// hold the mutex, so the check may call into the runtime.
bool ClientTransportRuntime::State::ask_ui_alive() {
  bool alive = false;
  (void)run_guarded_step("Transport liveness check", log_sink, [&] { alive = ui_alive(); });
  return alive;
}

// The whole life of a lane's thread: take an operation under the mutex, run it unlocked, repeat.
// It ends when shutdown is set and its queue is empty, so a finish that shutdown left in the heap
// is still run.
void ClientTransportRuntime::State::worker_loop(const std::shared_ptr<State>& self, bool terminal_lane) {
  State& s = *self;
  std::condition_variable& condition = terminal_lane ? s.terminal_condition : s.general_condition;
  std::int64_t& waiters = terminal_lane ? s.terminal_waiters : s.general_waiters;
  bool& woken = terminal_lane ? s.terminal_woken : s.general_woken;
  OperationPtr finished;  // the telemetry run last, for the next telemetry admission to free
  for (;;) {
    OperationPtr operation;
    {
      std::unique_lock lock(s.mutex);
      // After shutdown no admission comes to collect it, so the lane keeps the operation and lets
      // go of it itself.
      if (finished != nullptr && !s.shutdown) s.finished_telemetry.push_back(std::move(finished));
      operation = s.take_next_locked(terminal_lane);
      while (operation == nullptr && !s.shutdown) {
        ++waiters;
        condition.wait(lock);
        --waiters;
        // Cleared with the mutex held again, so the next admission to find this lane waiting will
        // wake it.
        woken = false;
        // Looked for again after each wake, because a condition variable may wake without cause
        // and begin_terminal wakes the lanes without adding work.
        operation = s.take_next_locked(terminal_lane);
      }
      if (operation == nullptr) return;
      s.take_current_locked(operation, terminal_lane);
    }
    (void)run_guarded_step(terminal_lane ? "Transport terminal lane" : "Transport general lane", s.log_sink,
                           [&] { run_operation(self, operation, terminal_lane); });
    // For other kinds the lane drops its reference at the end of this round.
    if (operation->kind == "telemetry") finished = std::move(operation);
  }
}

// Called in the same locked section as the taking. Otherwise submit_finish could find the heap
// empty and the slot free while a finish is on its way to run, and admit a second one.
void ClientTransportRuntime::State::take_current_locked(const OperationPtr& operation, bool terminal_lane) {
  if (terminal_lane) {
    current_terminal = operation;
    ++finish_attempts;
  } else {
    current_general = operation;
  }
}

void ClientTransportRuntime::State::run_lane_inline(const std::shared_ptr<State>& self, bool terminal_lane) {
  State& s = *self;
  bool& running = terminal_lane ? s.terminal_running_inline : s.general_running_inline;
  {
    const std::lock_guard lock(s.mutex);
    // The loop already running may belong to another thread as well as to an outer frame. Either
    // way it picks up the new work, so this submission can return before its work has run.
    if (running) return;
    running = true;
  }
  for (;;) {
    OperationPtr operation;
    {
      const std::lock_guard lock(s.mutex);
      operation = s.take_next_locked(terminal_lane);
      if (operation == nullptr) {
        // Lowered in the same locked section that found the queue empty. A later admission
        // therefore finds the flag down and runs its own work, and none is left behind.
        running = false;
        return;
      }
      s.take_current_locked(operation, terminal_lane);
    }
    (void)run_guarded_step(terminal_lane ? "Transport terminal lane" : "Transport general lane", s.log_sink,
                           [&] { run_operation(self, operation, terminal_lane); });
  }
}

// Runs one operation from its work to its callback, entered with the mutex free. A throw from the
// work becomes an error value that travels the same road as a result, so the observer and the
// callback get exactly one of the two.
void ClientTransportRuntime::State::run_operation(const std::shared_ptr<State>& self, const OperationPtr& operation,
                                                  bool terminal_lane) {
  State& s = *self;
  // Releases the operation (current slot, finish key, start flag) on every path, so an
  // error that escapes below never leaves a lane refusing finishes or starts for good.
  struct Release {
    State& state;
    const TransportOperation& operation;
    bool terminal_lane;
    bool done = false;
    ~Release() {
      // After a normal release there is nothing left to do; the rest is for an exception that came
      // earlier.
      if (done) return;
      const std::lock_guard lock(state.mutex);
      state.release_locked(operation, terminal_lane);
    }
  } release{s, *operation, terminal_lane};

  std::optional<TransportResult> result;
  std::optional<TransportError> error;
  try {
    // An operation without work goes through with a default result.
    result = operation->work ? operation->work() : TransportResult{};
  } catch (...) {
    result.reset();
    error = current_transport_error();
  }
  // Runs on the lane before the release, so a finish submitted from here is still refused. It sees
  // the outcome even when the callback is later withheld.
  if (operation->result_observer) {
    (void)run_guarded_step("Transport result observer", s.log_sink,
                           [&] { operation->result_observer(result, error, *operation); });
  }
  bool stale = false;
  std::optional<std::string> record_failure;
  {
    const std::lock_guard lock(s.mutex);
    s.release_locked(*operation, terminal_lane);
    // Once the mutex is free another finish may be admitted, and a second release would then clear
    // that one's slot.
    release.done = true;
    // A failure to record is caught here, so the callback is still delivered; its text is logged
    // once the mutex is free.
    try {
      s.record_result_locked(result, error);
    } catch (...) {
      record_failure = current_exception_text();
    }
    // A start of generation 3 whose work ends when the current one is 4 is stale: its result has
    // been observed and recorded, but its callback is not delivered.
    stale = operation->kind == "start" && operation->generation && *operation->generation != s.start_generation;
    if (stale) ++s.stale_callback_count;
  }
  if (record_failure) log_contained(s.log_sink, "Transport result recording failed safely: " + *record_failure);
  if (!stale) deliver_callback(self, operation, std::move(result), std::move(error));
}

// Gives the dispatcher a closure that owns all it needs, since the dispatcher may run it later and
// on another thread. For the same reason deliver asks about liveness again when the closure runs.
void ClientTransportRuntime::State::deliver_callback(const std::shared_ptr<State>& self, const OperationPtr& operation,
                                                     std::optional<TransportResult> result,
                                                     std::optional<TransportError> error) {
  State& s = *self;
  if (!operation->callback) return;
  if (!s.ask_ui_alive()) {
    s.count_withheld();
    return;
  }
  // Run at most once, however many copies of the closure the dispatcher makes.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto closure = [self, operation, result = std::move(result), error = std::move(error), ran] {
    if (ran->exchange(true)) return;
    deliver(self, *operation, result, error);
  };
  bool accepted = false;
  if (run_guarded_step("Transport callback delivery", s.log_sink,
                       [&] { accepted = s.callback_dispatcher(std::move(closure)); })) {
    // A dispatcher that throws counts the same as one that answers false.
    accepted = false;
  }
  if (!accepted) s.count_withheld();
}

// Runs on whichever thread the dispatcher chose. The generation is compared again because
// invalidate_start_generation may have been called since the closure was made, and the mutex is
// released before the callback so that it can submit more work.
void ClientTransportRuntime::State::deliver(const std::shared_ptr<State>& self, const TransportOperation& operation,
                                            const std::optional<TransportResult>& result,
                                            const std::optional<TransportError>& error) {
  State& s = *self;
  if (operation.kind == "start" && operation.generation) {
    bool stale = false;
    {
      const std::lock_guard lock(s.mutex);
      stale = *operation.generation != s.start_generation;
      if (stale) ++s.stale_callback_count;
    }
    if (stale) return;
  }
  if (!s.ask_ui_alive()) {
    s.count_withheld();
    return;
  }
  // What the callback raises passes to whatever runs the closure (the window's dispatcher
  // on its thread; with the inline dispatcher, the delivery step, which counts it).
  operation.callback(result, error, operation);
}

// Starts no thread; the lanes come up at the first admission.
ClientTransportRuntime::ClientTransportRuntime(ClientTransportRuntimeOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

// Shuts down with no time allowed for joining and keeps a queued finish, which its running lane
// still sends because it holds the state itself.
ClientTransportRuntime::~ClientTransportRuntime() {
  try {
    shutdown(TransportShutdownOptions{0.0, true});
  } catch (...) {
    // Nothing to report to at destruction; the lanes still end on their own.
  }
}

bool ClientTransportRuntime::inline_callback_dispatcher(const std::function<void()>& callback) {
  callback();
  return true;
}

// Queues control work for the general lane. False means nothing was queued, because of shutdown or
// a full queue, and the callback will not run. The bound counts waiting operations, not the
// running one.
bool ClientTransportRuntime::submit(TransportSubmission submission) {
  State& s = *state_;
  // Declared before the lock and so destroyed after it: destructors of captured objects do not run
  // under the mutex.
  std::vector<OperationPtr> released;  // freed after the unlock
  std::unique_lock lock(s.mutex);
  released.swap(s.finished_telemetry);
  if (s.shutdown) return false;
  if (static_cast<std::int64_t>(s.control_heap.size()) >= s.max_control_queue) return false;
  s.control_heap.push(s.new_operation_locked({.kind = std::move(submission.kind),
                                              .priority = static_cast<std::int64_t>(submission.priority),
                                              .session_id = std::move(submission.session_id),
                                              .generation = submission.generation,
                                              .dedupe_key = std::move(submission.dedupe_key),
                                              .work = std::move(submission.work),
                                              .callback = std::move(submission.callback)}));
  s.admitted(lock, state_, false);
  return true;
}

// Admits a start if none is pending or running; starts share the control queue and its bound with
// submit.
bool ClientTransportRuntime::submit_start(TransportStartSubmission submission) {
  State& s = *state_;
  std::vector<OperationPtr> released;  // freed after the unlock
  std::unique_lock lock(s.mutex);
  released.swap(s.finished_telemetry);
  if (s.shutdown || s.start_pending_or_inflight ||
      static_cast<std::int64_t>(s.control_heap.size()) >= s.max_control_queue) {
    return false;
  }
  // An older start does not lower the current generation. Submitted with 2 when the current one is
  // 5, it still runs, but its callback is withheld as stale.
  s.start_generation = std::max(s.start_generation, submission.generation);
  s.start_pending_or_inflight = true;
  s.control_heap.push(s.new_operation_locked({.kind = "start",
                                              .priority = static_cast<std::int64_t>(TransportPriority::START),
                                              .session_id = std::move(submission.session_id),
                                              .generation = submission.generation,
                                              .work = std::move(submission.work),
                                              .callback = std::move(submission.callback)}));
  s.admitted(lock, state_, false);
  return true;
}

// Withholds the callback of an earlier start without stopping its work. With 3 current, passing 4
// makes that start stale, while passing 3 or less changes nothing.
void ClientTransportRuntime::invalidate_start_generation(std::int64_t generation) {
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  s.start_generation = std::max(s.start_generation, generation);
}

// Closes the gate ahead of the finish: submit_telemetry refuses the session from here on, though
// no finish is queued yet. A blank id or a runtime that is shut down gives false.
bool ClientTransportRuntime::begin_terminal(std::optional<std::string_view> session_id) {
  std::optional<std::string> session = normalized_text(session_id);
  if (!session) return false;
  State& s = *state_;
  std::vector<OperationPtr> released;  // freed after the unlock
  const std::lock_guard lock(s.mutex);
  released.swap(s.finished_telemetry);
  if (s.shutdown) return false;
  s.take_terminal_gate_locked(*session);
  s.notify_lanes_locked();
  return true;
}

// An absent id clears the gate whoever owns it, while a named session clears only its own: with
// the gate held by "a", clearing "b" gives false and changes nothing. With no gate set the answer
// is true.
bool ClientTransportRuntime::clear_terminal(std::optional<std::string_view> session_id) {
  const std::optional<std::string> session = normalized_text(session_id);
  State& s = *state_;
  const std::lock_guard lock(s.mutex);
  if (s.shutdown) return false;
  if (session && s.terminal_session_id && *s.terminal_session_id != *session) return false;
  const std::optional<std::string> owner = std::exchange(s.terminal_session_id, std::nullopt);
  if (owner) {
    // With both marks gone the session may number its telemetry from 1 again; if they stayed, low
    // sequences would be dropped as stale.
    s.last_dispatched_telemetry_sequence.erase(*owner);
    s.last_enqueued_telemetry_sequence.erase(*owner);
  }
  return true;
}

// Admits one finish at a time, whatever its session, and needs both a session id and a key. A
// refused finish is not kept, so the caller has to submit it again.
bool ClientTransportRuntime::submit_finish(TransportFinishSubmission submission) {
  std::optional<std::string> session = normalized_text(submission.session_id);
  std::optional<std::string> key = normalized_text(submission.dedupe_key);
  if (!session || !key) return false;
  State& s = *state_;
  std::vector<OperationPtr> released;  // freed after the unlock
  std::unique_lock lock(s.mutex);
  released.swap(s.finished_telemetry);
  if (s.shutdown || s.terminal_keys_inflight.contains(*key) || s.current_terminal != nullptr ||
      !s.terminal_heap.empty()) {
    return false;
  }
  // Taken after the last check, so a refused finish does not close the session to telemetry.
  s.take_terminal_gate_locked(*session);
  OperationPtr operation = s.new_operation_locked({.kind = "finish",
                                                   .priority = static_cast<std::int64_t>(TransportPriority::FINISH),
                                                   .session_id = std::move(session),
                                                   .dedupe_key = key,
                                                   .work = std::move(submission.work),
                                                   .callback = std::move(submission.callback),
                                                   .result_observer = std::move(submission.result_observer)});
  s.terminal_keys_inflight.insert(*key);
  // A key submitted, released and submitted again gives one logical finish and one retry.
  if (s.terminal_keys_seen.touch(*key)) {
    ++s.finish_retry_dispatch_count;
  } else {
    ++s.logical_finish_count;
    // With a bound of 2, the keys a, b, a, c leave a and c: the second a moved it behind b, so b
    // is the oldest and goes. If b comes back it counts as a new finish.
    s.terminal_keys_seen.trim_to(static_cast<std::size_t>(s.max_terminal_history));
  }
  s.terminal_heap.push(std::move(operation));
  s.admitted(lock, state_, true);
  return true;
}

// Admits a point whose session is not behind the gate and whose sequence is above those already
// seen. A critical point joins a bounded list, while an ordinary one takes the place of the sample
// waiting, so a slow lane sends the latest instead of falling behind. False means the point was
// dropped.
bool ClientTransportRuntime::submit_telemetry(TransportTelemetrySubmission submission) {
  std::optional<std::string> session = normalized_text(std::move(submission.session_id));
  if (!session || submission.sequence <= 0) return false;
  State& s = *state_;
  // What this admission lets go of (the lane's finished telemetry, a replaced or evicted
  // point) is freed after the unlock and the lane's wake-up, on this thread.
  OperationPtr released;
  std::vector<OperationPtr> released_more;
  OperationPtr replaced;
  std::unique_lock lock(s.mutex);
  if (!s.finished_telemetry.empty()) {
    // The common single point is taken through a plain pointer, which leaves the vector its
    // storage for the lane's next push.
    released = std::move(s.finished_telemetry.back());
    s.finished_telemetry.pop_back();
    if (!s.finished_telemetry.empty()) released_more.swap(s.finished_telemetry);
  }
  if (s.shutdown) return false;
  if (s.terminal_session_id == session) {
    ++s.telemetry_dropped_terminal;
    return false;
  }
  const auto dispatched = s.last_dispatched_telemetry_sequence.find(*session);
  // Found once: its mark is read here and written below, and nothing between adds a session.
  const auto enqueued = s.last_enqueued_telemetry_sequence.find(*session);
  // With 7 dispatched and 9 enqueued, sequence 9 is refused and 10 goes on. A session without
  // marks counts from 0.
  if (submission.sequence <=
      std::max(dispatched != s.last_dispatched_telemetry_sequence.end() ? dispatched->second : std::int64_t{0},
               enqueued != s.last_enqueued_telemetry_sequence.end() ? enqueued->second : std::int64_t{0})) {
    ++s.telemetry_dropped_stale_sequence;
    return false;
  }
  // Raised before the pressure check, so a critical point refused there has used up its sequence.
  if (enqueued != s.last_enqueued_telemetry_sequence.end()) {
    enqueued->second = submission.sequence;
  } else {
    s.last_enqueued_telemetry_sequence.emplace(*session, submission.sequence);
  }
  OperationPtr operation = s.new_operation_locked({.kind = "telemetry",
                                                   .priority = static_cast<std::int64_t>(TransportPriority::TELEMETRY),
                                                   .session_id = std::move(session),
                                                   .sequence = submission.sequence,
                                                   .critical = submission.critical,
                                                   .preservation_rank = submission.preservation_rank,
                                                   .semantic_key = std::move(submission.semantic_key),
                                                   .work = std::move(submission.work),
                                                   .callback = std::move(submission.callback)});
  // Read from the operation, because `session` has been moved into it.
  const std::optional<std::string>& session_id = operation->session_id;
  if (operation->critical) {
    auto& list = s.critical_telemetry;
    // At the bound the lowest rank gives way, the oldest among equals. With ranks 2, 1, 1 waiting,
    // a new rank 1 evicts the second point, while a new rank 0 is refused itself.
    if (static_cast<std::int64_t>(list.size()) >= s.max_critical_telemetry) {
      const auto candidate =
          std::min_element(list.begin(), list.end(), [](const OperationPtr& a, const OperationPtr& b) {
            return a->preservation_rank != b->preservation_rank ? a->preservation_rank < b->preservation_rank
                                                                : a->operation_id < b->operation_id;
          });
      if (operation->preservation_rank < (*candidate)->preservation_rank) {
        ++s.critical_telemetry_dropped_pressure_count;
        return false;
      }
      replaced = std::move(*candidate);
      list.erase(candidate);
      ++s.critical_telemetry_evicted_count;
    }
    // Ids only grow, so appending keeps the list in ascending id order.
    list.push_back(std::move(operation));
    // Counts admissions to the list, so a point evicted later stays counted.
    ++s.critical_telemetry_preserved_count;
  } else {
    const OperationPtr& pending = s.telemetry_pending;
    if (pending != nullptr && pending->session_id == session_id && pending->sequence &&
        submission.sequence <= *pending->sequence) {
      ++s.telemetry_dropped_stale_sequence;
      return false;
    }
    // Counts the replaced sample even when it belonged to another session.
    if (pending != nullptr) ++s.telemetry_coalesced_count;
    replaced = std::exchange(s.telemetry_pending, std::move(operation));
  }
  s.admitted(lock, state_, false);
  return true;
}

TransportDiagnostics ClientTransportRuntime::diagnostics() const {
  const State& s = *state_;
  // Read before the lock, so an operation admitted while this call waits can carry a later time;
  // its age is then reported as 0.
  const double now = s.clock();
  const std::lock_guard lock(s.mutex);
  // When both lanes are busy, the finish is the one reported.
  const OperationPtr& current = s.current_terminal != nullptr ? s.current_terminal : s.current_general;
  TransportDiagnostics d;
  d.general_worker_alive = s.general_worker != nullptr && s.general_worker->alive();
  d.terminal_worker_alive = s.terminal_worker != nullptr && s.terminal_worker->alive();
  d.worker_alive = d.general_worker_alive || d.terminal_worker_alive;
  d.queue_depth = s.queue_depth_locked();
  // The two extra places are the one ordinary sample and the one queued finish: bounds of 8 and 4
  // give 14.
  d.queue_max = s.max_control_queue + s.max_critical_telemetry + 2;
  d.queue_high_water_mark = s.queue_high_water_mark;
  d.critical_queue_depth = static_cast<std::int64_t>(s.critical_telemetry.size());
  d.critical_queue_max = s.max_critical_telemetry;
  if (current != nullptr) {
    d.current_operation = current->kind;
    // A clock stepping back (or a NaN reading) reports no negative age.
    const double age = now - current->enqueued_mono;
    // Counted from admission, so the time spent waiting in the queue is included.
    d.operation_age_sec = age > 0.0 ? age : 0.0;
  }
  d.telemetry_coalesced_count = s.telemetry_coalesced_count;
  d.ordinary_dropped_or_coalesced_count = s.telemetry_coalesced_count;
  d.critical_preserved_count = s.critical_telemetry_preserved_count;
  d.critical_evicted_count = s.critical_telemetry_evicted_count;
  d.critical_dropped_pressure_count = s.critical_telemetry_dropped_pressure_count;
  d.telemetry_dropped_terminal = s.telemetry_dropped_terminal;
  d.telemetry_dropped_stale_sequence = s.telemetry_dropped_stale_sequence;
  d.last_success_mono = s.last_success_mono;
  d.consecutive_failures = s.consecutive_failures;
  d.last_http_status = s.last_http_status;
  d.last_error_class = s.last_error_class;
  d.finish_attempts = s.finish_attempts;
  d.logical_finish_count = s.logical_finish_count;
  d.finish_retry_dispatch_count = s.finish_retry_dispatch_count;
  d.pending_finish_count = static_cast<std::int64_t>(s.terminal_heap.size()) + (s.current_terminal != nullptr ? 1 : 0);
  d.terminal_gate = s.terminal_session_id;
  d.stale_callback_count = s.stale_callback_count;
  d.start_generation = s.start_generation;
  d.start_inflight = s.start_pending_or_inflight;
  d.shutdown = s.shutdown;
  return d;
}

// Ends admission, drops what waits and gives the lanes a limited time to end. Work that is running
// is not interrupted, and a queued finish survives only with drain_terminal. It may be called
// again, for instance to wait longer.
void ClientTransportRuntime::shutdown(TransportShutdownOptions options) {
  State& s = *state_;
  std::array<std::shared_ptr<TransportLaneThread>, 2> threads;
  {
    const std::lock_guard lock(s.mutex);
    s.shutdown = true;
    s.control_heap.clear();
    if (!options.drain_terminal) s.terminal_heap.clear();
    s.critical_telemetry.clear();
    s.telemetry_pending = nullptr;
    s.finished_telemetry.clear();
    s.notify_lanes_locked();
    s.stop_condition.notify_all();
    // Copied under the mutex but joined without it, since a lane needs the mutex to end.
    threads = {s.general_worker, s.terminal_worker};
  }
  // One deadline for both lanes, on the steady clock: the join is bounded in real time
  // whatever the injected clock does.
  const double timeout = options.join_timeout_sec > 0.0 ? std::min(options.join_timeout_sec, 1e9) : 0.0;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));
  for (const auto& thread : threads) {
    // A callback running on a lane may call shutdown, and a thread cannot join itself.
    if (thread == nullptr || thread->is_current_thread() || !thread->alive()) continue;
    // The second lane gets what the first left over: of 2 seconds with 1.5 used, 0.5 remain.
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    (void)thread->join(std::max(left, 0.0));
  }
}

// Makes a sleep that shutdown cuts short: true once shutdown is set, false when the time runs out
// first. The function holds the state, so it still works after the runtime is destroyed, and then
// answers true at once.
std::function<bool(double)> ClientTransportRuntime::stop_signal() const {
  return [state = state_](double timeout_sec) {
    std::unique_lock lock(state->mutex);
    if (state->shutdown) return true;
    // A timeout of zero or less asks without waiting.
    if (!(timeout_sec > 0.0)) return false;  // NaN too
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(timeout_sec, 1e9)));
    return state->stop_condition.wait_for(lock, wait, [&] { return state->shutdown; });
  };
}

Json TransportDiagnostics::to_dict() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_TRANSPORT_DIAGNOSTICS_MEMBERS); }

namespace {

// A NamedThread that exists from start(): alive until its body has returned.
class NamedLaneThread final : public TransportLaneThread {
 public:
  explicit NamedLaneThread(TransportLaneThreadSpec spec) : spec_(std::move(spec)) {}

  // Marked alive before the thread exists, so the lane is never started twice; a thread
  // the system refuses leaves it not alive, to be replaced at the next admission.
  void start() override {
    started_.store(true);
    try {
      // The body captures the id holder and not `this`, so the running thread does not depend on
      // this object. The target is moved out, so one object serves one successful start.
      thread_.emplace(spec_.name, std::function<void()>([id = id_, target = std::move(spec_.target)] {
                        // Stored before the target runs, so is_current_thread is already right for
                        // anything the lane calls.
                        id->store(std::this_thread::get_id());
                        target();
                      }),
                      spec_.daemon);
    } catch (...) {
      started_.store(false);
      throw;
    }
  }
  [[nodiscard]] bool alive() const override {
    if (!started_.load()) return false;
    // Between the flag and the thread's creation there is no thread to ask, and the lane counts as
    // alive.
    return !thread_ || thread_->alive();
  }
  // With no thread there is nothing to wait for, so the answer is true.
  bool join(double timeout_sec) override { return !thread_ || thread_->join(timeout_sec); }
  // Until the thread has stored its id the holder has the default one, which equals no running
  // thread's id.
  [[nodiscard]] bool is_current_thread() const override { return id_->load() == std::this_thread::get_id(); }

 private:
  TransportLaneThreadSpec spec_;
  std::atomic<bool> started_{false};
  // Atomic because the new thread writes it while another may be asking.
  std::shared_ptr<std::atomic<std::thread::id>> id_ = std::make_shared<std::atomic<std::thread::id>>();
  std::optional<NamedThread> thread_;
};

}  // namespace

// The default thread factory; the lane it returns has no thread until start is called.
std::shared_ptr<TransportLaneThread> make_named_lane_thread(TransportLaneThreadSpec spec) {
  return std::make_shared<NamedLaneThread>(std::move(spec));
}

}  // namespace flyvane_v2::core
