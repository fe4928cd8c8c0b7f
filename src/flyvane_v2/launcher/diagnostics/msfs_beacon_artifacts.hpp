// Every MSFS connector, sensor coverage and aircraft detection artifact that the client
// diagnostics snapshot and the support bundle carry, gathered in one call: senders joined
// to connector processes, field instrumentation merged into the detection history, the
// evidence lists capped, and the coverage of the previously flown MSFS profile put back.
// Observational; the window's thread.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::launcher {

// A named diagnostic operation of a collaborator: nullopt when the collaborator or the
// operation does not exist; the operation's error is thrown.
using DiagnosticOperations = std::function<std::optional<Json>(std::string_view name)>;

// A tracker's two reads (coverage summary and transitions, or detection summary and
// history); either may throw.
struct DiagnosticTrackerReads {
  std::function<Json()> summary;
  std::function<Json()> history;
};

// The window's X-Plane coverage trackers, in this order.
inline constexpr std::array<std::string_view, 7> WINDOW_COVERAGE_TRACKERS = {
    "toliss", "toliss_a339", "c750", "zibo", "ff777", "felis742", "felis_tu154"};

struct MsfsBeaconArtifactSources {
  DiagnosticOperations msfs_listener;  // empty: no listener
  // Unguarded: its failure ends the call.
  std::function<Json()> process_inventory;
  std::optional<DiagnosticTrackerReads> aircraft_detection_tracker;
  std::array<std::optional<DiagnosticTrackerReads>, 7> coverage_trackers{};  // WINDOW_COVERAGE_TRACKERS
  const Json* toliss_detection_summary = nullptr;  // window attributes; null reads as unset
  const Json* c750_detection_summary = nullptr;
  // The session runtime's telemetry_integrity_snapshot; empty without a runtime.
  std::function<Json()> telemetry_integrity_snapshot;
};

// The 50-key mapping. Throws only what the process inventory throws.
[[nodiscard]] Json msfs_beacon_diagnostic_artifacts(const MsfsBeaconArtifactSources& sources);

// The last `limit` entries of a list, the mappings among them as one-level copies, in
// order; anything but a list gives an empty list.
[[nodiscard]] Json bounded_mapping_copies(const Json& value, std::size_t limit);

}  // namespace flyvane_v2::launcher
