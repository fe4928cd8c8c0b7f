// The small decisions the connector launch, status refresh and auto-start share: the
// connector's target host, stream health, the auto-start policy, the MSFS link texts and
// the endpoint-ownership wait. Functions of their arguments alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace flyvane_v2::core {
struct MSFSUdpListenerStatus;
}

namespace flyvane_v2::launcher {

// Where the connector sends: a wildcard or empty bind host means this machine.
[[nodiscard]] std::string resolve_connector_target_host(std::string_view bind_host);

// The listener's report of a stream: running with a sample, and fresh by its freshness
// verdict, or (without one) a last packet no older than 3.0 s.
struct ListenerStreamReport {
  bool running = false;
  bool has_sample = false;
  std::optional<std::string> freshness_state;
  std::optional<double> last_packet_age_sec;
};
[[nodiscard]] ListenerStreamReport stream_report_of(const core::MSFSUdpListenerStatus& status);
[[nodiscard]] bool is_listener_stream_healthy(const ListenerStreamReport& report);

// A mode beginning "msfs" (in its own case) is an MSFS mode; the probing mode is
// telemetry_source_modes' `is_auto_sim_mode`.
[[nodiscard]] bool is_msfs_sim_mode(std::string_view sim_mode);

struct AutoStartInputs {
  bool auto_enabled = false;
  std::string sim_mode;
  bool connector_found = false;
  bool listener_stream_healthy = false;
  bool connector_running = false;
  bool alternate_source_healthy = false;
};
[[nodiscard]] bool should_auto_start_connector(const AutoStartInputs& inputs);

struct LinkStatusInputs {
  std::string sim_mode;
  bool connector_found = false;
  bool connector_running = false;
  bool listener_stream_healthy = false;
  std::string last_launch_result;
};
// Headline and subtext of the MSFS link.
[[nodiscard]] std::pair<std::string, std::string> derive_msfs_link_status(const LinkStatusInputs& inputs);

// The wait after an "endpoint_already_owned" outcome: true while fewer than 60 s have passed
// since `owned_since_mono` (0.0 means never set).
[[nodiscard]] bool is_connector_endpoint_ownership_waiting(std::string_view ownership_state, double owned_since_mono,
                                                           double now_mono);

// The stored last-launch text: trimmed, "not attempted" when empty.
[[nodiscard]] std::string normalized_launch_result(std::string_view message);

}  // namespace flyvane_v2::launcher
