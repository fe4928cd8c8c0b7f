// The window's outbound dispatch state: what is pending, in flight, counted and last seen
// for the live telemetry sender, the runtime tick timing, the teleport marker and freeze
// diagnostic uploads, the terminal finish gate and the transport classification of the live stream, with the
// dispatch hook every sender uses. Workers and the Tk thread both reach these fields, so
// every one of them is read and written only inside `locked`, under the one non-re-entrant
// sender lock. Lock order: this lock first, then the transport runtime's. Whoever holds it
// does short in-memory work only: no callback, log line or network call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::integrations {
class BackendDispatchHook;
struct TelemetryPointRequest;
}

namespace flyvane_v2::launcher {

// The owner of one terminal finish operation; kind is "manual_finish" or "pending_retry".
// Immutable, so owners serve as set members and keys.
struct TerminalOperationOwner {
  const std::string event_id;
  const std::string session_id;
  const std::string flight_id;
  const std::string kind;
  friend bool operator==(const TerminalOperationOwner&, const TerminalOperationOwner&) = default;
};

// One live telemetry point from its dispatch to its result: frozen copies of its sample
// and metadata (in the request, which borrows the sample), the hook in effect at the
// dispatch, and the measured duration of the send. Whoever sends it writes only
// dispatch_elapsed_ms, before the item is handed on.
struct LiveTelemetryDispatchItem {
  std::string session_id;
  std::int64_t point_sequence = 0;
  std::shared_ptr<const core::TelemetrySample> sample;
  std::shared_ptr<integrations::BackendDispatchHook> backend_dispatch_hook;
  std::shared_ptr<const integrations::TelemetryPointRequest> dispatch_kwargs;
  std::string endpoint = "/api/flyvane/v2/telemetry-point";
  std::string request_type = "telemetry";
  std::optional<double> dispatch_elapsed_ms;
};

// Results of every telemetry point; the points waiting to be sent are the transport runtime's.
struct TelemetrySenderFields {
  std::optional<std::string> last_success_utc;
  std::int64_t consecutive_failures = 0;
  std::string last_error;
  std::optional<double> last_send_elapsed_ms;
  std::optional<std::int64_t> last_send_http_status;
  std::optional<std::string> last_send_endpoint;
  std::optional<std::string> last_send_request_type;
};

// Waiting freeze diagnostics, their per-rate-key admission times and the upload counters.
struct FreezeDiagnosticFields {
  std::deque<Json> queue;  // oldest first
  bool upload_inflight = false;
  // Whether the upload thread last created has not yet ended; the thread clears it itself.
  bool upload_thread_alive = false;
  std::unordered_map<std::string, double> last_mono_by_type;
  Json upload_stats;
};

// The terminal finish gate's record; the gate keeps it (launcher/flight), the snapshot
// reports a copy.
struct TerminalGateFields {
  std::string finish_session_id;  // empty while the gate is open
  std::optional<std::string> entered_utc;
  std::int64_t telemetry_dropped = 0;
  std::int64_t finish_attempts = 0;
  std::optional<std::string> finish_outcome;
};

struct OutboundDispatchFields {
  // Shared: a lane still inside a replaced hook keeps it alive.
  std::shared_ptr<integrations::BackendDispatchHook> dispatch_hook;
  TelemetrySenderFields sender;
  RuntimeLoopTiming runtime_loop;
  Json teleport_marker_upload_stats;
  FreezeDiagnosticFields freeze;
  std::optional<std::string> transport_semantic_session_id;
  std::optional<Json> transport_semantic_snapshot;
};

// Zeroed statistics records, a new one at every call.
[[nodiscard]] Json new_client_teleport_marker_upload_stats();
[[nodiscard]] Json new_client_freeze_diagnostic_upload_stats();

class OutboundDispatchState {
 public:
  OutboundDispatchState();
  OutboundDispatchState(const OutboundDispatchState&) = delete;
  OutboundDispatchState& operator=(const OutboundDispatchState&) = delete;

  // Runs `fn` on the fields under the sender lock and answers what it answers. `fn` must
  // not take the lock again, call out of this state or block.
  template <class Fn>
  decltype(auto) locked(Fn&& fn) {
    const std::lock_guard guard(lock_);
    return std::forward<Fn>(fn)(fields_);
  }

  // The hook in effect, taken under the lock; a caller sends through its own copy.
  [[nodiscard]] std::shared_ptr<integrations::BackendDispatchHook> dispatch_hook();
  void set_dispatch_hook(std::shared_ptr<integrations::BackendDispatchHook> hook);

  // The per-flight part back to its initial values (the flight boundaries): the sender
  // counters, both statistics records, the freeze queue, mark and rate keys and the live
  // stream's classification. The hook, the runtime tick timing and the
  // upload thread's liveness survive it, as do the marks the finish, retry and evidence
  // workers keep themselves.
  void reset_per_flight();

 private:
  std::mutex lock_;
  OutboundDispatchFields fields_;
};

}  // namespace flyvane_v2::launcher

template <>
struct std::hash<flyvane_v2::launcher::TerminalOperationOwner> {
  std::size_t operator()(const flyvane_v2::launcher::TerminalOperationOwner& owner) const noexcept {
    std::size_t seed = 0;
    for (const std::string* part : {&owner.event_id, &owner.session_id, &owner.flight_id, &owner.kind}) {
      seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};
