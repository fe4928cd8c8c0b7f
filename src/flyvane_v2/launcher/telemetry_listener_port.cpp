/*
 * Wraps each core UDP listener in a small adapter, so a caller that holds only the abstract port
 * can start, stop and poll it without knowing the listener's type. The two factory functions copy
 * the config into the listener's options, build the listener and hand it over inside the adapter.
 * Calling start() is left to the caller.
 */
#include "flyvane_v2/launcher/telemetry_listener_port.hpp"

#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"

namespace flyvane_v2::launcher {

namespace {

template <class Listener>
class ListenerPort final : public TelemetryListenerPort {
 public:
  // Takes ownership; the calls below forward without a null check, so the pointer must not be
  // null.
  explicit ListenerPort(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}
  Result<bool> start() override { return listener_->start(); }
  bool stop(double join_timeout_sec) override { return listener_->stop(join_timeout_sec); }
  [[nodiscard]] bool running() const override { return listener_->running(); }
  [[nodiscard]] std::int64_t packet_count() const override { return listener_->status().packet_count; }

 private:
  std::unique_ptr<Listener> listener_;
};

}  // namespace

std::unique_ptr<TelemetryListenerPort> make_msfs_udp_listener(const MsfsListenerConfig& config) {
  core::MSFSUdpListenerOptions options;
  options.bind_host = config.bind_host;
  options.port = config.port;
  options.profile_name = config.profile_name;
  return std::make_unique<ListenerPort<core::MSFSUdpTelemetryListener>>(
      std::make_unique<core::MSFSUdpTelemetryListener>(std::move(options)));
}

std::unique_ptr<TelemetryListenerPort> make_xplane_udp_listener(const XPlaneListenerConfig& config) {
  core::XPlaneUdpListenerOptions options;
  options.profile_name = config.profile_name;
  options.profile_generation = config.profile_generation;
  // The test is for presence, not value: an unset host or port keeps the default of the options
  // type, while a port set to 0 is still passed on.
  if (config.bind_host) options.bind_host = Json(*config.bind_host);
  if (config.port) options.port = Json(*config.port);
  return std::make_unique<ListenerPort<core::XPlaneUdpTelemetryListener>>(
      std::make_unique<core::XPlaneUdpTelemetryListener>(std::move(options)));
}

}  // namespace flyvane_v2::launcher
