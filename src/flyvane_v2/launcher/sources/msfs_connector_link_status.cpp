/*
 * Holds the connector's launch and status decisions as functions of their arguments, with no
 * shared state. A listener status is first reduced to a stream report, and the report to one
 * healthy flag. That flag then feeds both the auto-start decision and the link text, where a
 * healthy stream outranks what the simulator mode or the last launch message says.
 */
#include "flyvane_v2/launcher/sources/msfs_connector_link_status.hpp"

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"

namespace flyvane_v2::launcher {

std::string resolve_connector_target_host(std::string_view bind_host) {
  std::string host = text::strip(bind_host);
  if (host.empty() || host == "*" || host == "0.0.0.0" || host == "::") return "127.0.0.1";
  return host;
}

ListenerStreamReport stream_report_of(const core::MSFSUdpListenerStatus& status) {
  return ListenerStreamReport{status.running, status.has_sample, status.freshness_state, status.last_packet_age_sec};
}

// The freshness verdict, when present, decides alone and the packet age is ignored. With neither
// verdict nor age, a running listener that has a sample counts as healthy.
bool is_listener_stream_healthy(const ListenerStreamReport& report) {
  if (!report.running || !report.has_sample) return false;
  if (report.freshness_state) return *report.freshness_state == "fresh";
  if (!report.last_packet_age_sec) return true;
  return *report.last_packet_age_sec <= MSFS_STREAM_HEALTH_MAX_AGE_SEC;
}

bool is_msfs_sim_mode(std::string_view sim_mode) { return sim_mode.starts_with("msfs"); }

// Each condition can veto the start: a healthy stream or a running connector makes another launch
// pointless, and a healthy alternate source does so as well.
bool should_auto_start_connector(const AutoStartInputs& inputs) {
  return inputs.auto_enabled && (is_msfs_sim_mode(inputs.sim_mode) || is_auto_sim_mode(inputs.sim_mode)) &&
         inputs.connector_found && !inputs.listener_stream_healthy && !inputs.connector_running &&
         !inputs.alternate_source_healthy;
}

// The checks run from strongest evidence to weakest and the first match wins, so reordering them
// changes what the user sees.
std::pair<std::string, std::string> derive_msfs_link_status(const LinkStatusInputs& inputs) {
  const std::string message = text::strip(inputs.last_launch_result);
  const std::string lowered = text::to_lower(message);
  if (inputs.listener_stream_healthy) return {"Live stream active", "MSFS UDP telemetry is arriving."};
  if (!is_msfs_sim_mode(inputs.sim_mode)) {
    if (is_auto_sim_mode(inputs.sim_mode)) return {"AUTO probe standby", "AUTO mode is probing MSFS and X-Plane."};
    return {"MSFS mode inactive", "Selected simulator mode is not MSFS."};
  }
  // Tested before connector_running, so a recorded failure is shown even while a connector runs.
  // The match uses the lowered copy, while the user gets the message in its own case.
  if (lowered.starts_with("failed to start") || lowered.find("both connectors failed") != std::string::npos) {
    return {"Start failed", message};
  }
  if (inputs.connector_running) return {"Waiting for data", "Connector started. Waiting for UDP telemetry."};
  if (inputs.connector_found && (lowered.starts_with("started") || lowered.starts_with("using "))) {
    return {"Waiting for data", "Start attempted. Waiting for UDP telemetry."};
  }
  if (inputs.connector_found) return {"Connector ready", "Bundled connector found. Start it if needed."};
  if (lowered.find("not found") != std::string::npos) {
    return {"No connector found",
            "Bundled connector is missing. For split-PC setups, run the connector on the MSFS machine."};
  }
  return {"Remote setup likely", "For split-PC setups, run the connector on the MSFS machine."};
}

bool is_connector_endpoint_ownership_waiting(std::string_view ownership_state, double owned_since_mono,
                                             double now_mono) {
  if (ownership_state != "endpoint_already_owned" || owned_since_mono == 0.0) return false;
  // With the 60 s limit, ownership seen at 100.0 still waits at 159.9 and stops waiting at 160.0.
  return now_mono - owned_since_mono < MSFS_CONNECTOR_ENDPOINT_OWNED_RECOVERY_SEC;
}

std::string normalized_launch_result(std::string_view message) {
  std::string text = text::strip(message);
  return text.empty() ? "not attempted" : text;
}

}  // namespace flyvane_v2::launcher
