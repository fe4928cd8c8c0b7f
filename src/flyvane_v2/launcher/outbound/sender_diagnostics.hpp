// The sender diagnostics snapshot: a read-only view of the outbound dispatch state for the
// diagnostics views (the live sender's queue, counters and last send, the transport
// runtime's own diagnostics, the runtime tick timing, both upload statistics, the terminal
// finish gate and the forensic delivery state). It is taken under the sender lock, so it
// shows every field at one moment, and the mapping it answers is the caller's own. It never
// carries the gated session's id, only whether one is set.
#pragma once

#include <functional>
#include <optional>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
class SessionTelemetryRuntimeState;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

struct SenderDiagnosticsSources {
  // Asked under the sender lock (the lock order: the sender lock first, then the runtime's).
  const core::ClientTransportRuntime* transport_runtime = nullptr;
  const core::SessionTelemetryRuntimeState* session_runtime = nullptr;
  // The forensic delivery's status mapping; none when there is no delivery or no status.
  std::function<std::optional<Json>()> forensic_status;
  // The terminal finish gate's record, as the gate read it out.
  TerminalGateFields gate{};
};

// The 29-key snapshot. A failing teleport marker view gives an empty mapping; an error of
// the transport runtime's diagnostics reaches the caller (the lock is released).
[[nodiscard]] Json telemetry_sender_diagnostics(OutboundDispatchState& state, const SenderDiagnosticsSources& sources);

}  // namespace flyvane_v2::launcher
