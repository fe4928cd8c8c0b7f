// The terminal finish operation of a session: how its results are read, when a stored
// finish is given up, the private context one operation owns from its preparation on the
// Tk thread through its send on a worker back to its completion, and whether the session
// that started it is still the window's current one by then.
//
// Deleting a stored finish needs the backend's own word: a 404 counts as a lost session
// only when the backend's message says so, and a result made here in place of a send
// (a blocked send, a contained failure) never gives a finish up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"

namespace flyvane_v2::core {
class PendingFinishStore;
struct TerminalSuccessResult;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

class TerminalFinishGate;

// The owner of one terminal finish operation; kind is "manual_finish" or "pending_retry".
// Immutable, so owners serve as set members and keys.
struct TerminalOperationOwner {
  const std::string event_id;
  const std::string session_id;
  const std::string flight_id;
  const std::string kind;
  friend bool operator==(const TerminalOperationOwner&, const TerminalOperationOwner&) = default;
};

inline constexpr std::string_view FLIGHT_FINISH_ENDPOINT = "/api/flyvane/v2/flight-finish";
inline constexpr std::string_view FINISH_REQUEST_TYPE = "finish";

inline constexpr std::string_view OWNER_IS_STILL_CURRENT = "OWNER_IS_STILL_CURRENT";
inline constexpr std::string_view OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE = "OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE";
inline constexpr std::string_view OWNER_IS_DETACHED_NO_NEW_SESSION = "OWNER_IS_DETACHED_NO_NEW_SESSION";

// Error kinds of the results made on the client side, so the drop rule can tell them from
// the backend's answers (whose kinds the dispatch hook sets and never leaves empty).
inline constexpr std::string_view SEND_BLOCKED_ERROR_KIND = "send_blocked";
inline constexpr std::string_view CLIENT_FAILURE_ERROR_KIND = "client_failure";
// The lost-session result that replaced a backend answer saying the session is gone.
inline constexpr std::string_view BACKEND_SESSION_MISSING_ERROR_KIND = "backend_session_missing";

// One pause between two finish attempts: waits up to `seconds` and answers true when a
// stop cut it short (the transport runtime shutting down).
using TerminalPause = std::function<bool(double seconds)>;

// What the worker of one operation observed, for the Tk thread to apply later.
struct TerminalDispatchState {
  std::int64_t attempts = 0;        // the attempt under way or last made
  std::vector<Json> timings;        // one transport timing per attempt, in order
  std::vector<std::string> messages;  // log lines, in order
  // The result to report without sending anything, when sending was blocked at preparation.
  std::optional<integrations::BackendDispatchResult> blocked_result;
  std::optional<bool> session_missing;  // set when the backend said the session is gone
};

// The context one finish operation owns: a deep copy of the caller's mapping (its
// "finish_event_id", "active_session_id", "active_flight_id", "finish_mapping" and every
// other key, carried along unread), the operation's owner and its dispatch state. Nothing
// in it is shared with the caller; a copy of it is a new, independent context.
struct TerminalOperationContext {
  Json context = Json::object();
  TerminalOperationOwner terminal_owner;
  TerminalDispatchState dispatch_state;
  // How the worker pauses between attempts; a plain sleep when empty.
  TerminalPause pause;
};

// A finish as it is sent: a payload record, or a mapping (a stored or re-read finish).
// None, or a null mapping, is nothing to send.
struct FinishPayload {
  std::variant<std::monostate, core::FlightFinishedPayload, Json> value;
  // A mapping made by finish_payload_to_mapping, its metadata masked and bounded already:
  // sent as it stands. Any other mapping is sanitised before it is sent.
  bool sanitized = false;
  // A stored finish the pending retry sends again: it reaches the backend even when the
  // sender took an earlier answer for it as accepted, since that answer did not confirm it.
  bool resend = false;
};

// What the owner state is judged against: the session runtime and the window.
struct TerminalSessionView {
  std::string current_session_id;  // trimmed, empty when none
  std::string current_flight_id;
  bool session_active = false;
  bool flight_running = false;
};

// The result in place of an answer when a failure escaped a finish send: failed_safe, a
// retryable error "<type name>: <message>", a response naming the finish endpoint, the
// request type and the type name as the error class.
[[nodiscard]] integrations::BackendDispatchResult failed_safe_finish_result(std::string_view type_name,
                                                                            std::string_view message);

// Whether the backend itself said the finishing session is gone: an answer (not a result
// made here) to a session's send whose own message carries a missing-session phrase. A
// bare or generic 404 (a wrong address, a proxy page) is not that word.
[[nodiscard]] bool backend_said_session_missing(const integrations::BackendDispatchResult* result);

// Whether a stored finish that was not accepted is given up for good: the backend said its
// session is gone, or answered 409 or 422. A result made on the client side never is.
[[nodiscard]] bool should_drop_pending_finish_payload(const integrations::BackendDispatchResult* result);

// Why a finish's answer did not deliver it, for the log: the error's message; for an
// acceptance that confirmed nothing (no terminal success result came of it), what the
// answer lacked, with the backend's own status and message; "no detail" without a result.
[[nodiscard]] std::string finish_answer_detail(const integrations::BackendDispatchResult* result);

// The owner of an operation prepared from `context` (ids from the context, else from its
// "finish_mapping"; trimmed, empty when neither has them).
[[nodiscard]] TerminalOperationOwner terminal_operation_owner(const Json& context, std::string_view kind);

// A new context for `context`: the deep copy, the owner and a fresh dispatch state that
// carries `blocked_result` when sending is blocked.
[[nodiscard]] TerminalOperationContext prepare_terminal_operation(
    const Json& context, std::string_view kind, std::optional<integrations::BackendDispatchResult> blocked_result,
    TerminalPause pause = {});

// The result of a send blocked before it starts: the lost-session result when the backend
// session is known to be gone for the active session, else the auth result; both marked
// as made on the client side.
[[nodiscard]] integrations::BackendDispatchResult blocked_finish_result(std::string_view message,
                                                                        bool backend_session_invalid);

// "OWNER_IS_STILL_CURRENT", "OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE" or
// "OWNER_IS_DETACHED_NO_NEW_SESSION". An owner matches by its session id when it has one,
// else by its flight id; empty ids never match.
[[nodiscard]] std::string_view terminal_owner_state(const TerminalOperationOwner& owner,
                                                    const TerminalSessionView& current);

// One finish sent with bounded retries, on whatever thread the caller gives it (as a rule a
// worker). It touches nothing but the context's dispatch state, where it leaves the attempt
// count, one timing per attempt, the retry and recovery lines and whether the backend said
// the session is gone, for the Tk thread to apply. Answers none for nothing to send, the
// blocked result at once without a request, or the last answer: the first accepted or
// duplicate one, a refused key, the lost-session result once the backend said the session
// is gone (no further attempt), a failure that is not retryable, or the last retryable
// failure after `max_attempts` (at least 1) attempts. Between two attempts it pauses for
// the element of `retry_delays_sec` at the attempt's place, the last one repeating (no
// pause when empty); a pause cut short by a stop ends the cycle with the answer so far.
[[nodiscard]] std::optional<integrations::BackendDispatchResult> dispatch_finish_with_retry(
    integrations::FinishDispatchSender* hook, const FinishPayload& finish_payload, TerminalOperationContext& context,
    std::int64_t max_attempts = 3, const std::vector<double>& retry_delays_sec = {0.5, 1.0},
    const iso_time::MonotonicClock& monotonic = iso_time::monotonic_seconds);

// A finish send's answer as the terminal lane's work returns it: none for nothing to send.
using FinishSendAnswer = std::optional<integrations::BackendDispatchResult>;

// What the effects of a completed operation reach of the window. Tk thread only.
class TerminalDispatchWindow {
 public:
  virtual ~TerminalDispatchWindow() = default;
  virtual void append_log(const std::string& line) = 0;
  // The slow or timed-out send lines and freeze diagnostics of one timing.
  virtual void log_client_http_result(std::string_view action, const Json& timing) = 0;
  virtual void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::optional<std::string>& detail) = 0;
  virtual void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                            const std::string& session_id, const std::string& flight_id) = 0;
  // The pending finish store; none: a finish cannot be saved.
  [[nodiscard]] virtual core::PendingFinishStore* pending_finish_store() = 0;
  // The owner state at this moment (an OWNER_IS_... text).
  [[nodiscard]] virtual std::string terminal_owner_state(const TerminalOperationOwner& owner) = 0;
};

// Consumes an acknowledged finish's result: opens its report page at most once.
using TerminalSuccessConsumer = std::function<void(const std::shared_ptr<core::TerminalSuccessResult>&)>;

// The Tk-thread end of a finish operation: what its worker observed applied to the window
// for an owner that is still current, and the detached completion for one that is not.
// Only the last finish applied sets the terminal gate's attempts and outcome, through the
// gate's own record.
class TerminalDispatchEffects {
 public:
  TerminalDispatchEffects(TerminalDispatchWindow& window, TerminalFinishGate& gate);

  // Removes the owner's finish from the store; nothing for an event id that is empty or "-".
  void _clear_terminal_owner_pending(const TerminalOperationOwner& owner);
  // For a current owner: the attempts, the lines in order, one client HTTP result per
  // timing, then the outcome "accepted", the key or session mark (outcome left as it was),
  // or "failed". A null result is never ok.
  void _apply_terminal_dispatch_effects(const TerminalOperationContext& context,
                                        const integrations::BackendDispatchResult* result);
  // For an owner that is no longer current. An acknowledged finish (a terminal success
  // result, or an acceptance without a body) is cleared and a terminal success result
  // handed to `consume`; otherwise the answer, when there is one,
  // still gives the stored finish up under the drop rule and marks a refused key, so
  // neither waits for a session that is gone. Then one log line; nothing else changes.
  void _complete_detached_terminal_operation(const TerminalOperationOwner& owner,
                                             const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
                                             const integrations::BackendDispatchResult* result,
                                             const TerminalSuccessConsumer& consume);

 private:
  void mark_key_from(const integrations::BackendDispatchResult& result, std::string_view endpoint,
                     std::optional<std::int64_t> http_status);

  TerminalDispatchWindow& window_;
  TerminalFinishGate& gate_;
};

}  // namespace flyvane_v2::core

template <>
struct std::hash<flyvane_v2::core::TerminalOperationOwner> {
  std::size_t operator()(const flyvane_v2::core::TerminalOperationOwner& owner) const noexcept {
    std::size_t seed = 0;
    for (const std::string* part : {&owner.event_id, &owner.session_id, &owner.flight_id, &owner.kind}) {
      seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};
