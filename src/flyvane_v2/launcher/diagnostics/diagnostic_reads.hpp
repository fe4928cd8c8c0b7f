// The diagnostics snapshot's reads, by name, of what the window holds: a listener's
// capabilities, a diagnostics collector, a coverage tracker and the session runtime.
// Tk thread only.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/launcher/diagnostics/msfs_beacon_artifacts.hpp"

namespace flyvane_v2::core {
class SessionTelemetryRuntimeState;
}

namespace flyvane_v2::launcher {

class DiagnosticsCollectorPort;
class TelemetryListenerPort;

// The operations a telemetry listener offers the diagnostics, by name; what the port does
// not offer reads as a missing operation. Empty without a listener.
[[nodiscard]] DiagnosticOperations listener_diagnostic_operations(
    const std::shared_ptr<TelemetryListenerPort>& listener);

// The collector's own named reads; empty without a collector.
[[nodiscard]] DiagnosticOperations collector_diagnostic_operations(const DiagnosticsCollectorPort* collector);

// A coverage tracker's summary and transitions; the tracker outlives the reads.
template <class Tracker>
[[nodiscard]] DiagnosticTrackerReads coverage_tracker_reads(const Tracker& tracker) {
  return DiagnosticTrackerReads{[&tracker] { return tracker.summary(); }, [&tracker] { return tracker.transitions(); }};
}

// The session runtime's values the snapshot reads under their names; none for another name.
[[nodiscard]] std::optional<Json> session_runtime_value(const core::SessionTelemetryRuntimeState& runtime,
                                                        std::string_view name);

}  // namespace flyvane_v2::launcher
