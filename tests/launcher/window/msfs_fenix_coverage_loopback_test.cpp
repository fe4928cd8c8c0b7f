// The Fenix A320 coverage of the MSFS listener the window builds: a fake connector on
// 127.0.0.1 sends the recorded Fenix packets, wrapped in its identity block, from one source
// port, and the port's read-outs show the coverage, its archive at an identity change and
// its clear at a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fenix_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/msfs_loopback_listener.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::recorded_fenix_packets;

class FenixCoverageLoopback : public test::MsfsLoopbackListener {
 protected:
  FenixCoverageLoopback() : MsfsLoopbackListener("fenix") {}

  // Sends one recorded packet of the identity generation and waits for its snapshot.
  void send(const Json& recorded, std::int64_t identity_generation) {
    Json extra = recorded;
    extra["aircraft_identity_generation"] = identity_generation;
    publish(extra);
    // Coverage is recorded after the sample is published: wait for this packet's snapshot.
    const std::string stamped = core::fenix_sensor_coverage::utc_iso(wall_->load());
    ASSERT_TRUE(test::eventually([&] {
      return coverage().sensor_coverage_summary(core::MSFSCoverageAircraft::fenix).value("generated_at_utc", "") ==
             stamped;
    }));
    wall_->store(wall_->load() + 1.0);
  }
};

TEST_F(FenixCoverageLoopback, TheFenixSlotKeepsCoverageArchivesItAtANewIdentityAndClearsAtARestart) {
  const std::vector<Json> packets = recorded_fenix_packets();
  ASSERT_GE(packets.size(), 3U);
  // Unlocked: a locked session keeps its coverage across identity changes.
  beacon().set_aircraft_profile_context("fenix", std::string("fenix"), "fenix", false, 1);
  for (std::size_t i = 0; i + 1 < packets.size(); ++i) send(packets[i], 1);

  for (const std::string& line : port_->drain_logs()) EXPECT_EQ(line.find("failed safely"), std::string::npos) << line;
  const Json summary = coverage().sensor_coverage_summary(core::MSFSCoverageAircraft::fenix);
  EXPECT_EQ(summary["schema"], "flyvane_v2.fenix_sensor_coverage.v1");
  EXPECT_EQ(summary["effective_profile"], "fenix");
  EXPECT_EQ(summary["manifest"].size(), 73U);
  const Json& latitude = summary["groups"]["Flight State"][0];
  EXPECT_EQ(latitude["name"], "latitude");
  EXPECT_EQ(latitude["support"], "supported");
  EXPECT_EQ(latitude["value"], *port_->snapshot()->raw_sample->lat);  // the last sample's
  EXPECT_EQ(latitude["selected_source"], "lat");  // the connector sends no "LATITUDE"
  const Json transitions = coverage().sensor_transitions(core::MSFSCoverageAircraft::fenix);
  ASSERT_GE(transitions.size(), 73U);
  EXPECT_EQ(transitions[0]["event"], "sensor_first_observation");

  // A new identity generation: the Fenix coverage so far is archived, then cleared.
  send(packets.back(), 2);
  const Json archive = coverage().previous_profile_coverage_artifacts();
  ASSERT_TRUE(archive.is_object() && archive.contains("coverage")) << archive.dump();
  EXPECT_EQ(archive["profile"], "fenix");
  EXPECT_EQ(archive["coverage"], summary);
  EXPECT_EQ(archive["transitions"], transitions);
  const Json fresh = coverage().sensor_transitions(core::MSFSCoverageAircraft::fenix);
  ASSERT_EQ(fresh.size(), 73U);  // only the new identity's first packet
  for (const Json& event : fresh) EXPECT_EQ(event["event"], "sensor_first_observation");

  // A restart clears the coverage.
  ASSERT_TRUE(port_->stop(2.0));
  start();
  EXPECT_EQ(coverage().sensor_coverage_summary(core::MSFSCoverageAircraft::fenix), Json::object());
  EXPECT_EQ(coverage().sensor_transitions(core::MSFSCoverageAircraft::fenix), Json::array());
}

}  // namespace
}  // namespace flyvane_v2::launcher
