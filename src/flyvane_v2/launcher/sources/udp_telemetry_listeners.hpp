// The real MSFS and X-Plane UDP listeners behind the sources' listener port.
#pragma once

#include <memory>

#include "flyvane_v2/launcher/sources/telemetry_listener_port.hpp"

namespace flyvane_v2::launcher {

[[nodiscard]] std::unique_ptr<TelemetryListenerPort> make_msfs_udp_listener(const MsfsListenerConfig& config);
[[nodiscard]] std::unique_ptr<TelemetryListenerPort> make_xplane_udp_listener(const XPlaneListenerConfig& config);

}  // namespace flyvane_v2::launcher
