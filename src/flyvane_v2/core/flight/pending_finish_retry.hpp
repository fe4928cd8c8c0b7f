// The pending finish retry: every finish the backend has not confirmed stays in the pending
// finish queue (memory and pending_flight_finish.json) and is sent again, one item at a
// time and one attempt per retry, until the backend confirms it or says it will never take
// it. Entered once with force from the window's construction and from every runtime tick;
// unforced retries start at least one interval apart and never during a flight, and no
// retry starts while a manual finish or another retry is in flight. The send runs on the
// transport runtime's terminal lane; the outcome is decided on the Tk thread.
//
// No item holds back the ones behind it: an item whose last answer was neither retryable
// nor a reason to drop it (a 400, an acceptance without the backend's public flight id)
// waits on its own backoff from that answer on, 5 s doubling up to 300 s, while retryable failures keep the
// common spacing; each retry takes the oldest item that is due. A retry sends the item
// even when the sender took an earlier answer for it as accepted (that answer did not
// confirm it), and a kept item's log says why its last answer did not deliver it, after a
// forced retry and after every answer it backs off on. An acceptance without a body (a
// 204) delivers the item like a confirmed one. The drop rule applies to
// the stored item whoever owns the session now (the detached completion applies it for a
// session that is gone). The window is reached through
// PendingFinishRetryWindow, so the component runs headless; the in-flight claim and its
// owner are its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "flyvane_v2/core/flight/terminal_success.hpp"

namespace flyvane_v2::core {
struct TerminalSuccessResult;
}

namespace flyvane_v2::core {

inline constexpr std::string_view PENDING_RETRY_KIND = "pending_retry";
// The backoff of an item the backend answered neither retryably nor with a drop.
inline constexpr double PENDING_FINISH_BACKOFF_INITIAL_SEC = 5.0;
inline constexpr double PENDING_FINISH_BACKOFF_MAX_SEC = 300.0;

// The terminal operation of one retry as the window prepared it: its owner, and the
// context that only the window reads (the component hands it back untouched). The send
// writes the context's dispatch state; the Tk thread reads it once the answer is back.
struct PendingRetryOperation {
  TerminalOperationOwner owner;
  std::shared_ptr<TerminalOperationContext> context;
};

using SharedTerminalSuccess = std::shared_ptr<core::TerminalSuccessResult>;
using FinishRetrySend = std::function<std::optional<integrations::BackendDispatchResult>()>;

// What the retry reaches of the window. Tk thread only, except where noted.
class PendingFinishRetryWindow {
 public:
  virtual ~PendingFinishRetryWindow() = default;

  // ---- the queue and the guards
  [[nodiscard]] virtual core::PendingFinishQueue pending_queue() = 0;
  // The queue stored in the file (empty without a file or a valid item); a non-empty one
  // becomes the in-memory queue as well.
  [[nodiscard]] virtual core::PendingFinishQueue reload_pending_queue() = 0;
  [[nodiscard]] virtual bool flight_running() = 0;
  [[nodiscard]] virtual bool api_key_auth_invalid() = 0;
  // The manual finish's own mark: no retry starts while a finish it scheduled runs.
  [[nodiscard]] virtual bool manual_finish_dispatch_inflight() = 0;
  [[nodiscard]] virtual double monotonic_now() = 0;
  // The settings' server address, trimmed; "" when unset.
  [[nodiscard]] virtual std::string server_url() = 0;

  // ---- the terminal operation
  [[nodiscard]] virtual PendingRetryOperation prepare_terminal_operation(const Json& retry_context) = 0;
  // One attempt for `pending`, without pauses, as a call that needs nothing of the window
  // (a lane may run it after the window is gone); none when there is nothing to send. The
  // call may throw. Any thread.
  [[nodiscard]] virtual FinishRetrySend finish_send(Json pending, const PendingRetryOperation& operation) = 0;
  // Whether the prepared operation carried a result the send gate made locally (nothing
  // was sent).
  [[nodiscard]] virtual bool blocked_locally(const PendingRetryOperation& operation) = 0;
  // Any thread: the observer the terminal lane calls with the send's answer; it records
  // the terminal success of an acknowledged finish.
  [[nodiscard]] virtual TerminalResultObserver terminal_result_observer(const PendingRetryOperation& operation) = 0;
  [[nodiscard]] virtual SharedTerminalSuccess terminal_success_for_event(const std::string& event_id) = 0;
  [[nodiscard]] virtual std::string terminal_owner_state(const TerminalOperationOwner& owner) = 0;
  [[nodiscard]] virtual bool should_drop_pending_finish(const integrations::BackendDispatchResult& result) = 0;
  virtual void apply_terminal_dispatch_effects(const PendingRetryOperation& operation,
                                               const std::optional<integrations::BackendDispatchResult>& result) = 0;
  // For an owner that is no longer current: clears an acknowledged finish and consumes its
  // success, or gives the stored finish up when the drop rule says so; logs the completion.
  virtual void complete_detached_terminal_operation(const TerminalOperationOwner& owner,
                                                    const SharedTerminalSuccess& success,
                                                    const integrations::BackendDispatchResult* result) = 0;
  virtual void clear_terminal_owner_pending(const TerminalOperationOwner& owner) = 0;
  virtual void consume_terminal_success(const SharedTerminalSuccess& success) = 0;
  // The session runtime's flight id becomes the backend's.
  virtual void set_current_flight_id(const std::string& flight_id) = 0;
  virtual void append_log(std::string_view line) = 0;

  // ---- transport
  [[nodiscard]] virtual bool ui_root_destroyed() = 0;
  // The runtime the send goes to; its callbacks come back on the Tk thread.
  [[nodiscard]] virtual core::ClientTransportRuntime& transport_runtime() = 0;
};

// Trimmed text of the entry's `key`; "-" when absent, null, empty or blank.
[[nodiscard]] std::string pending_finish_retry_id(const Json& pending, std::string_view key);

class PendingFinishRetry {
 public:
  // `interval_sec` is the spacing of unforced retries (never below 1.0 s).
  PendingFinishRetry(PendingFinishRetryWindow& window, double interval_sec);

  void _retry_pending_finish_delivery(bool force = false);
  [[nodiscard]] Json _pending_terminal_success_context(const Json& pending, const std::string& event_id,
                                                       const std::string& session_id);
  void _start_pending_finish_retry_worker(const Json& pending, std::size_t queue_before, const std::string& event_id,
                                          const std::string& session_id, bool force,
                                          std::shared_ptr<const PendingRetryOperation> terminal_context);
  void _complete_pending_finish_retry(const std::optional<integrations::BackendDispatchResult>& result,
                                      std::size_t queue_before, const std::string& event_id,
                                      const std::string& session_id, bool force,
                                      const std::shared_ptr<const PendingRetryOperation>& context = nullptr);

  // When the item may be sent again, if it is backing off.
  [[nodiscard]] std::optional<double> backoff_due_mono(const std::string& event_id) const;
  // Start time of the last retry on the window's monotonic clock; 0.0 before the first.
  [[nodiscard]] double last_retry_mono() const { return last_retry_mono_; }
  // Tests and benches: a retry that started at `mono`.
  void seed_last_retry(double mono) { last_retry_mono_ = mono; }
  // A retry claimed and not yet completed: no other one starts meanwhile.
  [[nodiscard]] bool retry_inflight() const;

 private:
  struct Backoff {
    double due_mono = 0.0;
    double delay_sec = 0.0;
  };
  // The oldest item that is not backing off at `now`; none when all are. Forgets the
  // backoff of items that have left the queue.
  [[nodiscard]] core::PendingFinishEntry oldest_due_item(const core::PendingFinishQueue& queue, double now);
  // The item waits from its answer on: 5 s the first time, then twice the last wait.
  void back_off(const std::string& event_id);
  // The claim alone, or with the owner of the retry that holds it; false when one is held.
  [[nodiscard]] bool claim();
  void record_owner(const TerminalOperationOwner& owner);
  // Lets the claim go unless a newer retry holds it.
  void release_claim(const TerminalOperationOwner& owner);
  void release_claim();
  void log_outcome(const std::string& event_id, const std::string& session_id, const std::string& status,
                   bool cleared, std::size_t queue_before, bool flight_id_missing);

  PendingFinishRetryWindow& window_;
  // Claimed on the Tk thread, released there or on the lane where a hand-over runs at once.
  mutable std::mutex claim_lock_;
  bool retry_inflight_ = false;
  std::optional<TerminalOperationOwner> owner_;
  double interval_sec_;
  double last_retry_mono_ = 0.0;
  std::unordered_map<std::string, Backoff> backoff_;
};

}  // namespace flyvane_v2::core
