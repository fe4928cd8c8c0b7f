// Bounded, UI-agnostic orchestration for desktop client network work.
//
// Two lanes, each served by one named daemon thread: the terminal lane runs flight finishes
// and nothing else, the general lane runs every other submission (start, evidence, any
// priority) before the telemetry held apart from its heap (one latest ordinary sample and
// a short list of critical ones). Every queue and history is bounded; at a bound the
// runtime refuses or drops and counts, it never blocks the caller. The runtime knows
// nothing of the window: completion callbacks reach the caller's thread only through the
// dispatcher and the liveness function it is given.
//
// Every public operation may be called from any thread, a lane thread or a callback
// included. Work, result observers and callbacks always run without the runtime's lock.
//
// A submission is typed by what its work returns (TransportSubmissionOf<R> and its three
// siblings): the callback and the observer receive that value as an R, and the lanes
// classify it through `transport_result_of`. The plain forms (R = TransportResult) are
// the runtime's own, which the typed ones are brought to.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core {

// A smaller value is served earlier within a lane's heap. Operations carry the plain integer.
enum class TransportPriority : std::int64_t {
  FINISH = 0,
  START = 10,
  RECOVERY = 20,
  EVIDENCE = 30,
  TELEMETRY = 40,
  OPTIONAL = 50,
};

// The result's own error record, as a dispatch result carries one.
struct TransportResultError {
  std::optional<std::string> error_class;
  std::optional<std::string> message;
};

// What a work returned, as the lanes classify it: `status` (a dispatch status's text),
// `error` and `transport_response` (a mapping whose "http_status" they read). A
// default-constructed result (nothing returned) counts as a success.
struct TransportResult {
  std::optional<std::string> status;
  std::optional<TransportResultError> error;
  std::shared_ptr<const Json> transport_response;
};

// How the lanes read a typed work's result: a type of the caller's offers
// `transport_result_of(const R&)` beside itself (found by argument-dependent lookup; the
// dispatch result's is in integrations). Nothing returned reads as a success, and a pair
// is read by its first element.
inline const TransportResult& transport_result_of(const TransportResult& result) { return result; }
template <class R>
TransportResult transport_result_of(const std::optional<R>& result);
template <class First, class Second>
TransportResult transport_result_of(const std::pair<First, Second>& result);

template <class R>
concept TransportClassified = requires(const R& result) {
  { transport_result_of(result) } -> std::convertible_to<TransportResult>;
};

template <class R>
TransportResult transport_result_of(const std::optional<R>& result) {
  return result ? TransportResult(transport_result_of(*result)) : TransportResult{};
}
template <class First, class Second>
TransportResult transport_result_of(const std::pair<First, Second>& result) {
  return transport_result_of(result.first);
}

// What a work raised, captured as a value. `type_name` labels the failure: the
// `kind_name` of a thrown flyvane_v2::Error ("TimeoutError"), else the C++ type's name.
struct TransportError {
  std::string type_name;
  std::string message;
  std::exception_ptr exception;
};

struct TransportOperation;

// (result or absent, error or absent, operation): the result is absent when the work
// raised, the error absent when it returned.
template <class R>
using TransportCallbackOf =
    std::function<void(const std::optional<R>&, const std::optional<TransportError>&, const TransportOperation&)>;
using TransportWork = std::function<TransportResult()>;
using TransportCallback = TransportCallbackOf<TransportResult>;
// Hands a delivery closure to the caller's thread (or runs it); false: not accepted.
using TransportCallbackDispatcher = std::function<bool(std::function<void()>)>;

// One unit of transport work. Only the runtime builds operations and it never changes one
// afterwards; callers see them as the third argument of their callbacks.
struct TransportOperation {
  std::int64_t operation_id = 0;  // 1 for the first operation of a runtime, in submission order
  std::string kind{};             // "start", "finish", "telemetry", or the caller's text
  std::int64_t priority = 0;
  std::optional<std::string> session_id{};  // trimmed; empty becomes absent
  std::optional<std::int64_t> generation{};
  std::optional<std::string> dedupe_key{};  // trimmed; empty becomes absent
  std::optional<std::int64_t> sequence{};
  bool critical = false;
  std::int64_t preservation_rank = 0;         // 0 or more
  std::optional<std::string> semantic_key{};  // trimmed; empty becomes absent
  double enqueued_mono = 0.0;                 // the runtime's clock at admission, seconds
  TransportWork work{};
  TransportCallback callback{};
  TransportCallback result_observer{};
};

// A lane thread as the runtime uses it. `alive` must answer true from `start` on (before
// the thread runs), so an admission never starts a second thread for a lane.
class TransportLaneThread {
 public:
  virtual ~TransportLaneThread() = default;
  virtual void start() = 0;
  [[nodiscard]] virtual bool alive() const = 0;
  // Waits at most `timeout_sec` (0 or more) for the thread to end; true when it has.
  virtual bool join(double timeout_sec) = 0;
  // True on the thread itself, so shutdown from a callback never waits for its own lane.
  [[nodiscard]] virtual bool is_current_thread() const = 0;
};

struct TransportLaneThreadSpec {
  std::function<void()> target;  // the lane's loop
  bool terminal_lane = false;
  std::string name;  // "flyvane_v2_transport_general" or "flyvane_v2_transport_terminal"
  bool daemon = true;
};

using TransportThreadFactory = std::function<std::shared_ptr<TransportLaneThread>(TransportLaneThreadSpec)>;

// A factory over NamedThread: daemon threads that never hold up the process's exit.
[[nodiscard]] std::shared_ptr<TransportLaneThread> make_named_lane_thread(TransportLaneThreadSpec spec);

inline constexpr std::string_view TRANSPORT_GENERAL_THREAD_NAME = "flyvane_v2_transport_general";
inline constexpr std::string_view TRANSPORT_TERMINAL_THREAD_NAME = "flyvane_v2_transport_terminal";

struct ClientTransportRuntimeOptions {
  TransportCallbackDispatcher callback_dispatcher{};  // empty: callbacks run at once on the lane
  std::function<bool()> ui_alive{};                   // empty: always alive
  std::int64_t max_control_queue = 32;                // below 1 counts as 1, as for the other two
  std::int64_t max_critical_telemetry = 16;
  std::int64_t max_terminal_history = 128;
  iso_time::MonotonicClock clock{};         // empty: the platform's monotonic clock
  TransportThreadFactory thread_factory{};  // empty: make_named_lane_thread
  // Receives "<step> failed safely: <error>" for everything a lane contains (an observer,
  // the liveness function, the dispatcher, a callback that raises inline); empty discards.
  LogSink log_sink{};
  // A test seam for work that must be done at once: no lane threads; each admission runs
  // its lane's queue on the submitting thread before it returns (work, observer, the
  // bookkeeping and the callback's hand-over to the dispatcher). The product never sets it.
  bool synchronous_lanes = false;
};

template <class R>
struct TransportSubmissionOf {
  std::string kind{};
  TransportPriority priority = TransportPriority::OPTIONAL;
  std::function<R()> work{};
  TransportCallbackOf<R> callback{};
  std::optional<std::string> session_id{};
  std::optional<std::int64_t> generation{};
  std::optional<std::string> dedupe_key{};
};

template <class R>
struct TransportStartSubmissionOf {
  std::int64_t generation = 0;
  std::optional<std::string> session_id{};
  std::function<R()> work{};
  TransportCallbackOf<R> callback{};
};

template <class R>
struct TransportFinishSubmissionOf {
  std::optional<std::string> session_id{};
  std::optional<std::string> dedupe_key{};
  std::function<R()> work{};
  TransportCallbackOf<R> callback{};
  TransportCallbackOf<R> result_observer{};
};

template <class R>
struct TransportTelemetrySubmissionOf {
  std::optional<std::string> session_id{};
  std::int64_t sequence = 0;  // 1 or more
  std::function<R()> work{};
  TransportCallbackOf<R> callback{};
  bool critical = false;
  std::int64_t preservation_rank = 0;  // negative counts as 0
  std::optional<std::string> semantic_key{};
};

using TransportSubmission = TransportSubmissionOf<TransportResult>;
using TransportStartSubmission = TransportStartSubmissionOf<TransportResult>;
using TransportFinishSubmission = TransportFinishSubmissionOf<TransportResult>;
using TransportTelemetrySubmission = TransportTelemetrySubmissionOf<TransportResult>;

namespace transport_detail {

template <class R>
concept Typed = TransportClassified<R> && !std::same_as<R, TransportResult>;

// A typed work and its callbacks as the runtime holds them. The work's value waits in one
// slot that the work fills on its lane before the observer and the callback read it (the
// lane's bookkeeping and the dispatcher's hand-over order the two), so each receives the
// value itself, as its own type.
struct ErasedWork {
  TransportWork work;
  TransportCallback callback;
  TransportCallback result_observer;
};

template <class R>
TransportCallback read_slot(const std::shared_ptr<std::optional<R>>& slot, TransportCallbackOf<R> typed) {
  if (!typed) return {};
  return [slot, typed = std::move(typed)](const std::optional<TransportResult>&,
                                          const std::optional<TransportError>& error,
                                          const TransportOperation& operation) { typed(*slot, error, operation); };
}

template <class R>
ErasedWork erase(std::function<R()> work, TransportCallbackOf<R> callback, TransportCallbackOf<R> observer = {}) {
  auto slot = std::make_shared<std::optional<R>>();
  ErasedWork out;
  if (work) {
    out.work = [slot, work = std::move(work)]() -> TransportResult {
      try {
        return transport_result_of(slot->emplace(work()));
      } catch (...) {
        slot->reset();  // what raised has no value: the callback sees the error alone
        throw;
      }
    };
  }
  out.callback = read_slot(slot, std::move(callback));
  out.result_observer = read_slot(slot, std::move(observer));
  return out;
}

}  // namespace transport_detail

struct TransportShutdownOptions {
  double join_timeout_sec = 0.25;  // one deadline for both lanes; negative or NaN counts as 0
  bool drain_terminal = true;      // a queued finish stays for the terminal lane
};

// One consistent snapshot of the runtime; to_dict gives the 30 keys in this order.
#define FLYVANE_TRANSPORT_DIAGNOSTICS_MEMBERS(X)              \
  X(bool, worker_alive)                                       \
  X(bool, general_worker_alive)                               \
  X(bool, terminal_worker_alive)                              \
  X(std::int64_t, queue_depth)                                \
  X(std::int64_t, queue_max)                                  \
  X(std::int64_t, queue_high_water_mark)                      \
  X(std::int64_t, critical_queue_depth)                       \
  X(std::int64_t, critical_queue_max)                         \
  X(std::optional<std::string>, current_operation)            \
  X(std::optional<double>, operation_age_sec)                 \
  X(std::int64_t, telemetry_coalesced_count)                  \
  X(std::int64_t, ordinary_dropped_or_coalesced_count)        \
  X(std::int64_t, critical_preserved_count)                   \
  X(std::int64_t, critical_evicted_count)                     \
  X(std::int64_t, critical_dropped_pressure_count)            \
  X(std::int64_t, telemetry_dropped_terminal)                 \
  X(std::int64_t, telemetry_dropped_stale_sequence)           \
  X(std::optional<double>, last_success_mono) /* monotonic */ \
  X(std::int64_t, consecutive_failures)                       \
  X(std::optional<std::int64_t>, last_http_status)            \
  X(std::optional<std::string>, last_error_class)             \
  X(std::int64_t, finish_attempts)                            \
  X(std::int64_t, logical_finish_count)                       \
  X(std::int64_t, finish_retry_dispatch_count)                \
  X(std::int64_t, pending_finish_count)                       \
  X(std::optional<std::string>, terminal_gate)                \
  X(std::int64_t, stale_callback_count)                       \
  X(std::int64_t, start_generation)                           \
  X(bool, start_inflight)                                     \
  X(bool, shutdown)

struct TransportDiagnostics {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_TRANSPORT_DIAGNOSTICS_MEMBERS)

  [[nodiscard]] Json to_dict() const;
};

class ClientTransportRuntime {
 public:
  explicit ClientTransportRuntime(ClientTransportRuntimeOptions options = {});
  // Shuts down without waiting: lanes finish what they run (and a queued finish) on their
  // own, holding the state they need.
  ~ClientTransportRuntime();
  ClientTransportRuntime(const ClientTransportRuntime&) = delete;
  ClientTransportRuntime& operator=(const ClientTransportRuntime&) = delete;

  // Calls `callback` at once on the calling thread and accepts it.
  static bool inline_callback_dispatcher(const std::function<void()>& callback);

  // General-lane work of any priority; false at the control-queue bound or after shutdown.
  [[nodiscard]] bool submit(TransportSubmission submission);
  template <transport_detail::Typed R>
  [[nodiscard]] bool submit(TransportSubmissionOf<R> submission) {
    transport_detail::ErasedWork erased =
        transport_detail::erase<R>(std::move(submission.work), std::move(submission.callback));
    return submit(TransportSubmission{std::move(submission.kind), submission.priority, std::move(erased.work),
                                      std::move(erased.callback), std::move(submission.session_id),
                                      submission.generation, std::move(submission.dedupe_key)});
  }
  // The one flight start; false while another start is queued or running.
  [[nodiscard]] bool submit_start(TransportStartSubmission submission);
  template <transport_detail::Typed R>
  [[nodiscard]] bool submit_start(TransportStartSubmissionOf<R> submission) {
    transport_detail::ErasedWork erased =
        transport_detail::erase<R>(std::move(submission.work), std::move(submission.callback));
    return submit_start(TransportStartSubmission{submission.generation, std::move(submission.session_id),
                                                 std::move(erased.work), std::move(erased.callback)});
  }
  // Declares every start generation below `generation` over: their callbacks are withheld.
  void invalidate_start_generation(std::int64_t generation);

  // The session's live telemetry is refused from now on; its pending ordinary sample drops.
  bool begin_terminal(std::optional<std::string_view> session_id);
  // "Open telemetry for a new session without disturbing active work."
  bool clear_terminal(std::optional<std::string_view> session_id = std::nullopt);
  // One finish at a time on the terminal lane; false while one is queued or running.
  [[nodiscard]] bool submit_finish(TransportFinishSubmission submission);
  template <transport_detail::Typed R>
  [[nodiscard]] bool submit_finish(TransportFinishSubmissionOf<R> submission) {
    transport_detail::ErasedWork erased = transport_detail::erase<R>(
        std::move(submission.work), std::move(submission.callback), std::move(submission.result_observer));
    return submit_finish(TransportFinishSubmission{std::move(submission.session_id),
                                                   std::move(submission.dedupe_key), std::move(erased.work),
                                                   std::move(erased.callback), std::move(erased.result_observer)});
  }

  [[nodiscard]] bool submit_telemetry(TransportTelemetrySubmission submission);
  template <transport_detail::Typed R>
  [[nodiscard]] bool submit_telemetry(TransportTelemetrySubmissionOf<R> submission) {
    transport_detail::ErasedWork erased =
        transport_detail::erase<R>(std::move(submission.work), std::move(submission.callback));
    return submit_telemetry(TransportTelemetrySubmission{std::move(submission.session_id), submission.sequence,
                                                         std::move(erased.work), std::move(erased.callback),
                                                         submission.critical, submission.preservation_rank,
                                                         std::move(submission.semantic_key)});
  }

  [[nodiscard]] TransportDiagnostics diagnostics() const;
  void shutdown(TransportShutdownOptions options = {});
  // A wait on the shutdown, for pauses inside lane work: it waits at most `timeout_sec`
  // seconds of real time and answers true as soon as the runtime is shut down. It keeps
  // the runtime's state, so the work may hold it past the runtime object.
  [[nodiscard]] std::function<bool(double timeout_sec)> stop_signal() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace flyvane_v2::core
