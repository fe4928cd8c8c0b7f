// The MSFS listener the window builds, on 127.0.0.1 with a fake connector that sends from
// one source port: the fixture of the listener's loopback tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"

#include "support/msfs_connector_packets.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::test {

class MsfsLoopbackListener : public ::testing::Test {
 protected:
  explicit MsfsLoopbackListener(std::string profile_name) : profile_name_(std::move(profile_name)) {}

  void SetUp() override {
    port_ = launcher::make_msfs_udp_listener(launcher::MsfsListenerConfig{
        .bind_host = "127.0.0.1", .port = 0, .profile_name = profile_name_,
        .wall_clock = [wall = wall_] { return wall->load(); }});
    start();
  }
  void TearDown() override { port_->stop(2.0); }

  void start() {
    const Result<bool> started = port_->start();
    ASSERT_TRUE(started.ok() && started.value());
    to_ = {"127.0.0.1", static_cast<std::uint16_t>(port_->snapshot()->status.port)};
  }
  // Sends one packet in the connector's envelope until it is published: the listener elects
  // a sender only after a few packets of it.
  void publish(const Json& packet) {
    const std::int64_t published = status().packet_count;
    for (int attempt = 0; attempt < 5 && status().packet_count == published; ++attempt) {
      const std::int64_t received = status().received_packet_count;
      ASSERT_TRUE(connector_.send(pyjson::dumps_compact(source_.next(packet)), to_));
      ASSERT_TRUE(eventually([&] { return status().received_packet_count > received; }));
      // A packet is counted as received before it is published: wait for the publication
      // before sending again, or a slow listener gets the packet twice (sent again only when
      // the arbiter really held it back, as it does while electing its connector).
      (void)within(1.0, [&] { return status().packet_count > published; });
    }
    ASSERT_GT(status().packet_count, published);
  }
  [[nodiscard]] core::ListenerStatusView status() const { return port_->snapshot()->status; }
  // The MSFS listener offers both; a listener that did not fails here, not in a test body.
  [[nodiscard]] launcher::ListenerCoverage& coverage() const {
    launcher::ListenerCoverage* offered = port_->capabilities().coverage;
    if (offered == nullptr) throw std::logic_error("the MSFS listener offers no coverage");
    return *offered;
  }
  [[nodiscard]] launcher::ListenerBeaconDiagnostics& beacon() const {
    launcher::ListenerBeaconDiagnostics* offered = port_->capabilities().beacon_diagnostics;
    if (offered == nullptr) throw std::logic_error("the MSFS listener offers no beacon diagnostics");
    return *offered;
  }

  std::string profile_name_;
  std::shared_ptr<std::atomic<double>> wall_ = std::make_shared<std::atomic<double>>(1800000000.0);
  std::unique_ptr<launcher::TelemetryListenerPort> port_;
  UdpPeer connector_{"127.0.0.1", 0};  // one source port for every packet
  ConnectorPacketSource source_;
  platform::Ipv4Address to_;
};

}  // namespace flyvane_v2::test
