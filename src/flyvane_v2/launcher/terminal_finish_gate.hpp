// The terminal finish gate: once a session's finish is about to be sent, its live telemetry
// stream is closed, on the window side here and in the transport runtime, so no further
// point of that session is queued. The gate also keeps the small record of that finish the
// diagnostics report. One gate at a time; it stays closed until the next flight boundary
// resets the outbound dispatch state. Its fields live in that state, under the sender lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
}

namespace flyvane_v2::launcher {

class OutboundDispatchState;

// A session id as the gate compares it: trimmed; none counts as empty.
[[nodiscard]] std::string normalized_gate_session_id(std::optional<std::string_view> session_id);

class TerminalFinishGate {
 public:
  // `transport_runtime` answers the window's runtime at the moment of asking (none without one).
  TerminalFinishGate(OutboundDispatchState& state, std::function<core::ClientTransportRuntime*()> transport_runtime,
                     LogSink log, iso_time::WallClock wall = iso_time::now_utc);

  // Closes the stream of `session_id`: the entry is recorded and logged, and the transport
  // runtime drops the session's waiting point and refuses the session from now on (a send
  // already taken completes). False, with nothing changed, for an empty id. Tk thread.
  bool _enter_terminal_finish_gate(std::optional<std::string_view> session_id);
  // Whether a sample of `session_id` belongs to the closed session; each blocked check
  // counts as one dropped point. An empty id is never blocked. Tk thread.
  bool _terminal_finish_gate_blocks(std::optional<std::string_view> session_id);

 private:
  OutboundDispatchState& state_;
  std::function<core::ClientTransportRuntime*()> transport_runtime_;
  LogSink log_;
  iso_time::WallClock wall_;
};

}  // namespace flyvane_v2::launcher
