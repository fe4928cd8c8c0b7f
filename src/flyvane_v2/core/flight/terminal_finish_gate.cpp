#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"

namespace flyvane_v2::launcher {

std::string normalized_gate_session_id(std::optional<std::string_view> session_id) {
  return session_id ? text::strip(*session_id) : std::string();
}

TerminalFinishGate::TerminalFinishGate(std::function<core::ClientTransportRuntime*()> transport_runtime, LogSink log,
                                       iso_time::WallClock wall)
    : transport_runtime_(std::move(transport_runtime)), log_(std::move(log)), wall_(std::move(wall)) {}

bool TerminalFinishGate::_enter_terminal_finish_gate(std::optional<std::string_view> session_id) {
  const std::string id = normalized_gate_session_id(session_id);
  if (id.empty()) return false;
  const std::string entered_utc = iso_time::iso_z(wall_());
  {
    const std::lock_guard guard(lock_);
    fields_.finish_session_id = id;
    fields_.entered_utc = entered_utc;
    fields_.telemetry_dropped = 0;
    fields_.finish_attempts = 0;
    fields_.finish_outcome = "finalizing";
  }
  // After the gate's lock, as the lock order asks; a runtime already shut down refuses,
  // and the window-side gate is closed all the same. The runtime drops the session's
  // waiting point and counts it itself.
  if (core::ClientTransportRuntime* runtime = transport_runtime_ ? transport_runtime_() : nullptr) {
    (void)runtime->begin_terminal(id);
  }
  // No point waits on this side, nor is a send of its own under way: both read 0.
  log_contained(log_, "Finish reliability | terminal_gate_entered session=" + log_safe_text(id) +
                          " pending_dropped=0 inflight=0");
  return true;
}

bool TerminalFinishGate::_terminal_finish_gate_blocks(std::optional<std::string_view> session_id) {
  const std::string id = normalized_gate_session_id(session_id);
  if (id.empty()) return false;
  const std::lock_guard guard(lock_);
  if (fields_.finish_session_id != id) return false;
  ++fields_.telemetry_dropped;
  return true;
}

void TerminalFinishGate::record_finish_attempts(std::int64_t attempts) {
  const std::lock_guard guard(lock_);
  fields_.finish_attempts = attempts;
}

void TerminalFinishGate::record_finish_outcome(std::string_view outcome) {
  const std::lock_guard guard(lock_);
  fields_.finish_outcome = std::string(outcome);
}

TerminalGateFields TerminalFinishGate::record() const {
  const std::lock_guard guard(lock_);
  return fields_;
}

void TerminalFinishGate::reset() {
  const std::lock_guard guard(lock_);
  fields_ = TerminalGateFields{};
}

}  // namespace flyvane_v2::launcher
