// The sender diagnostics snapshot: a read-only view of the outbound dispatch state for the
// diagnostics views (the live sender's queue, counters and last send, the transport
// runtime's own diagnostics, the runtime tick timing, both upload statistics, the terminal
// finish gate and the forensic delivery state), from what each owner read out. Each group
// is read at one moment under its owner's lock; no figure of one group is judged against
// another's. The mapping it answers is the caller's own. It never carries the gated
// session's id, only whether one is set.
#pragma once

#include <functional>
#include <optional>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"

namespace flyvane_v2::core {
class ClientTransportRuntime;
class SessionTelemetryRuntimeState;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

struct SenderDiagnosticsSources {
  // Asked with no outbound lock held.
  const core::ClientTransportRuntime* transport_runtime = nullptr;
  const core::SessionTelemetryRuntimeState* session_runtime = nullptr;
  // The forensic delivery's status mapping; none when there is no delivery or no status.
  std::function<std::optional<Json>()> forensic_status;
  // Each owner's figures, as it read them out; a sender not yet built has its first ones.
  TelemetrySenderFields sender{};
  RuntimeLoopTiming runtime_loop{};
  Json teleport_marker_upload = new_client_teleport_marker_upload_stats();
  Json freeze_diagnostic_uploads = new_client_freeze_diagnostic_upload_stats();
  core::TerminalGateFields gate{};
};

// The 29-key snapshot. A failing teleport marker view gives an empty mapping; an error of
// the transport runtime's diagnostics reaches the caller.
[[nodiscard]] Json telemetry_sender_diagnostics(const SenderDiagnosticsSources& sources);

}  // namespace flyvane_v2::launcher
