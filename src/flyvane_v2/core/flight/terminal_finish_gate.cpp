#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/log_safe_text.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"

namespace flyvane_v2::core {

std::string normalized_gate_session_id(std::optional<std::string_view> session_id) {
  return session_id ? text::strip(*session_id) : std::string();
}

TerminalFinishGate::TerminalFinishGate(FlightOutbound* outbound, const FlightWindowPort* window,
                                       TerminalGateReplay* replay, iso_time::WallClock wall)
    : outbound_(outbound), window_(window), replay_(replay), wall_(std::move(wall)) {}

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
  if (core::ClientTransportRuntime* runtime = outbound_ != nullptr ? outbound_->transport_runtime() : nullptr) {
    (void)runtime->begin_terminal(id);
  }
  // No point waits on this side, nor is a send of its own under way: both read 0.
  const LogSink log = [this](std::string_view line) {
    if (window_ != nullptr) window_->log(line);
  };
  log_contained(log, "Finish reliability | terminal_gate_entered session=" + core::log_safe_text(id) +
                         " pending_dropped=0 inflight=0");
  // The replay is the caller's, so it stops with no lock of the gate held.
  if (replay_ != nullptr) replay_->stop_session_replay(id);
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

}  // namespace flyvane_v2::core
