// The beacon diagnostics of the MSFS listener the window builds, fed over loopback by fake
// connectors sending the recorded Fenix A320 packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::recorded_fenix_packets;

using test::ConnectorPacketSource;
using test::UdpPeer;

constexpr const char* WARNING =
    "Multiple MSFS connector instances detected. Telemetry source may alternate between connectors.";

// The listener on 127.0.0.1 with clocks the test moves: the arbiter's monotonic clock, and
// the wall clock the beacon tracker reads.
struct BeaconLoopback : ::testing::Test {
  std::shared_ptr<std::atomic<double>> mono = std::make_shared<std::atomic<double>>(1000.0);
  std::shared_ptr<std::atomic<double>> wall = std::make_shared<std::atomic<double>>(1'800'000'000.0);
  std::unique_ptr<TelemetryListenerPort> listener;
  platform::Ipv4Address to{};
  std::vector<std::string> logs;

  void SetUp() override {
    MsfsListenerConfig config;
    config.bind_host = "127.0.0.1";
    config.port = 0;
    config.profile_name = "fenix_a320";
    config.monotonic_clock = [mono = mono] { return mono->load(); };
    config.wall_clock = [wall = wall] { return wall->load(); };
    listener = make_msfs_udp_listener(config);
    start();
  }
  void TearDown() override { listener->stop(2.0); }

  void start() {
    const auto started = listener->start();
    ASSERT_TRUE(started.ok()) << started.error().describe();
    to = {"127.0.0.1", static_cast<std::uint16_t>(listener->status().port)};
  }
  // Sends one recorded packet wrapped as `source`'s and waits until the listener counted it.
  void send(UdpPeer& from, ConnectorPacketSource& source, const Json& packet) {
    const auto before = listener->status().received_packet_count;
    ASSERT_TRUE(from.send(pyjson::dumps_compact(source.next(packet)), to));
    ASSERT_TRUE(test::eventually([&] { return listener->status().received_packet_count > before; }));
  }
  std::int64_t warnings() {
    for (std::string& line : listener->drain_logs()) logs.push_back(std::move(line));
    return std::count(logs.begin(), logs.end(), WARNING);
  }
};

TEST_F(BeaconLoopback, SummaryListsTheSenderAndASecondInstanceWarnsOnceUntilARestart) {
  const std::vector<Json> packets = recorded_fenix_packets();
  ASSERT_GE(packets.size(), 6U);
  const std::uint16_t alpha_port = test::free_udp_port();
  UdpPeer alpha("127.0.0.1", alpha_port);
  ConnectorPacketSource alpha_source;
  for (std::size_t i = 0; i < 3; ++i) send(alpha, alpha_source, packets[i]);

  // The arbiter elects alpha at its second packet: the beacon tracker sees the accepted two.
  Json summary;
  ASSERT_TRUE(test::eventually([&] {
    summary = listener->capabilities().beacon_diagnostics->beacon_diagnostics_summary();
    return summary["udp_sender_inventory"].size() == 1 && summary["udp_sender_inventory"][0]["packet_count"] == 2;
  })) << summary.dump();
  const Json& sender = summary["udp_sender_inventory"][0];
  EXPECT_EQ(sender["sender_ip"], "127.0.0.1");
  EXPECT_EQ(sender["sender_port"], alpha_port);
  EXPECT_EQ(sender["connector_instance_id"], "connector-alpha-01");
  EXPECT_EQ(sender["connector_identity"]["executable_basename"], "msfs_connector.exe");
  EXPECT_FALSE(sender["connector_identity"].contains("target_host"));  // outside the whitelist
  EXPECT_EQ(summary["current"]["sender"]["port"], alpha_port);
  EXPECT_EQ(summary["current"]["profile"]["configured"], "fenix_a320");
  EXPECT_FALSE(summary["duplicate_connector_active"].get<bool>());
  EXPECT_EQ(warnings(), 0);

  // A twin instance takes over once alpha looks stale to the arbiter, and alpha takes it back:
  // within ten wall seconds both fed the client.
  UdpPeer twin;
  ConnectorPacketSource twin_source(test::connector_identity("connector-twin-02"));
  mono->store(1010.0);
  wall->store(1'800'000'001.0);
  for (std::size_t i = 3; i < 5; ++i) send(twin, twin_source, packets[i]);
  mono->store(1020.0);
  wall->store(1'800'000'002.0);
  for (std::size_t i = 0; i < 4; ++i) send(alpha, alpha_source, packets[5 + (i % (packets.size() - 5))]);
  ASSERT_TRUE(test::eventually([&] {
    return listener->capabilities().beacon_diagnostics->beacon_diagnostics_summary()["duplicate_connector_active"] ==
           true;
  }));
  summary = listener->capabilities().beacon_diagnostics->beacon_diagnostics_summary();
  EXPECT_EQ(summary["warning"], WARNING);
  EXPECT_EQ(summary["duplicate_first_seen_utc"], "2027-01-15T08:00:02Z");
  EXPECT_EQ(summary["active_udp_senders"].size(), 2U);
  EXPECT_TRUE(test::eventually([&] { return warnings() >= 1; }));
  EXPECT_EQ(warnings(), 1);  // raised on the rising edge only

  // A restart clears the tracker.
  ASSERT_TRUE(listener->stop(2.0));
  start();
  summary = listener->capabilities().beacon_diagnostics->beacon_diagnostics_summary();
  EXPECT_EQ(summary["history_entry_count"], 0);
  EXPECT_EQ(summary["udp_sender_inventory"].size(), 0U);
  EXPECT_FALSE(summary["duplicate_connector_active"].get<bool>());
  EXPECT_EQ(summary["duplicate_first_seen_utc"], nullptr);
}

}  // namespace
}  // namespace flyvane_v2::launcher
