// What the window needs of a UDP telemetry listener, and the real listeners adapted to it.
// Kept apart from the window header: the listener headers and the settings header both
// name the MSFS UDP defaults, so no source includes both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "flyvane_v2/base/result.hpp"

namespace flyvane_v2::launcher {

// What the window needs of a UDP telemetry listener; the real listeners are adapted to it.
class TelemetryListenerPort {
 public:
  virtual ~TelemetryListenerPort() = default;
  // Binds and starts receiving; the socket error when the port is taken.
  [[nodiscard]] virtual Result<bool> start() = 0;
  virtual bool stop(double join_timeout_sec) = 0;
  [[nodiscard]] virtual bool running() const = 0;
  [[nodiscard]] virtual std::int64_t packet_count() const = 0;
};

struct MsfsListenerConfig {
  std::string bind_host;
  std::int64_t port = 0;
  std::string profile_name;
};

struct XPlaneListenerConfig {
  std::string profile_name;
  std::int64_t profile_generation = 0;
  // The window keeps the listener's own host and port; tests choose theirs.
  std::optional<std::string> bind_host{};
  std::optional<std::int64_t> port{};
};

// The real MSFS and X-Plane listeners behind the port.
[[nodiscard]] std::unique_ptr<TelemetryListenerPort> make_msfs_udp_listener(const MsfsListenerConfig& config);
[[nodiscard]] std::unique_ptr<TelemetryListenerPort> make_xplane_udp_listener(const XPlaneListenerConfig& config);

}  // namespace flyvane_v2::launcher
