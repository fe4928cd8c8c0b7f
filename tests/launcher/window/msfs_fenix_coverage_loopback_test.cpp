// The Fenix A320 coverage of the MSFS listener the window builds: a fake connector on
// 127.0.0.1 sends the recorded Fenix packets, wrapped in its identity block, from one source
// port, and the port's read-outs show the coverage, its archive at an identity change and
// its clear at a restart.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/telemetry_listener_port.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::recorded_fenix_packets;

class FenixCoverageLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = make_msfs_udp_listener(MsfsListenerConfig{.bind_host = "127.0.0.1",
                                                      .port = 0,
                                                      .profile_name = "fenix",
                                                      .wall_clock = [wall = wall_] { return wall->load(); }});
    start();
  }
  void TearDown() override { port_->stop(2.0); }

  void start() {
    const Result<bool> started = port_->start();
    ASSERT_TRUE(started.ok() && started.value());
    to_ = {"127.0.0.1", static_cast<std::uint16_t>(port_->snapshot()->status.port)};
  }
  // Sends one recorded packet in the connector's envelope until it is published: the
  // listener elects a sender only after a few packets of it.
  void send(const Json& recorded, std::int64_t identity_generation) {
    Json extra = recorded;
    extra["aircraft_identity_generation"] = identity_generation;
    const std::int64_t published = status().packet_count;
    for (int attempt = 0; attempt < 5 && status().packet_count == published; ++attempt) {
      const std::int64_t received = status().received_packet_count;
      ASSERT_TRUE(connector_.send(pyjson::dumps_compact(source_.next(extra)), to_));
      ASSERT_TRUE(test::eventually([&] { return status().received_packet_count > received; }));
    }
    ASSERT_GT(status().packet_count, published);
    // Coverage is recorded after the sample is published: wait for this packet's snapshot.
    const std::string stamped = core::fenix_sensor_coverage::utc_iso(wall_->load());
    ASSERT_TRUE(test::eventually(
        [&] { return port_->fenix_sensor_coverage_summary().value("generated_at_utc", "") == stamped; }));
    wall_->store(wall_->load() + 1.0);
  }
  ListenerStatusView status() const { return port_->snapshot()->status; }

  std::shared_ptr<std::atomic<double>> wall_ = std::make_shared<std::atomic<double>>(1800000000.0);
  std::unique_ptr<TelemetryListenerPort> port_;
  test::UdpPeer connector_{"127.0.0.1", 0};  // one source port for every packet
  test::ConnectorPacketSource source_;
  platform::Ipv4Address to_;
};

TEST_F(FenixCoverageLoopback, TheFenixSlotKeepsCoverageArchivesItAtANewIdentityAndClearsAtARestart) {
  const std::vector<Json> packets = recorded_fenix_packets();
  ASSERT_GE(packets.size(), 3U);
  // Unlocked: a locked session keeps its coverage across identity changes.
  port_->set_aircraft_profile_context("fenix", std::string("fenix"), "fenix", false, 1);
  for (std::size_t i = 0; i + 1 < packets.size(); ++i) send(packets[i], 1);

  for (const std::string& line : port_->drain_logs()) EXPECT_EQ(line.find("failed safely"), std::string::npos) << line;
  const Json summary = port_->fenix_sensor_coverage_summary();
  EXPECT_EQ(summary["schema"], "flyvane_v2.fenix_sensor_coverage.v1");
  EXPECT_EQ(summary["effective_profile"], "fenix");
  EXPECT_EQ(summary["manifest"].size(), 73U);
  const Json& latitude = summary["groups"]["Flight State"][0];
  EXPECT_EQ(latitude["name"], "latitude");
  EXPECT_EQ(latitude["support"], "supported");
  EXPECT_EQ(latitude["value"], *port_->snapshot()->raw_sample->lat);  // the last sample's
  EXPECT_EQ(latitude["selected_source"], "lat");  // the connector sends no "LATITUDE"
  const Json transitions = port_->fenix_sensor_transitions();
  ASSERT_GE(transitions.size(), 73U);
  EXPECT_EQ(transitions[0]["event"], "sensor_first_observation");

  // A new identity generation: the Fenix coverage so far is archived, then cleared.
  send(packets.back(), 2);
  const Json archive = port_->previous_profile_coverage_artifacts();
  ASSERT_TRUE(archive.is_object() && archive.contains("coverage")) << archive.dump();
  EXPECT_EQ(archive["profile"], "fenix");
  EXPECT_EQ(archive["coverage"], summary);
  EXPECT_EQ(archive["transitions"], transitions);
  const Json fresh = port_->fenix_sensor_transitions();
  ASSERT_EQ(fresh.size(), 73U);  // only the new identity's first packet
  for (const Json& event : fresh) EXPECT_EQ(event["event"], "sensor_first_observation");

  // A restart clears the coverage.
  ASSERT_TRUE(port_->stop(2.0));
  start();
  EXPECT_EQ(port_->fenix_sensor_coverage_summary(), Json::object());
  EXPECT_EQ(port_->fenix_sensor_transitions(), Json::array());
}

}  // namespace
}  // namespace flyvane_v2::launcher
