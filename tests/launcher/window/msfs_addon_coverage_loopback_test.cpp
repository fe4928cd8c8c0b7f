// The add-on coverage members of the MSFS listener the window builds: a fake connector on
// 127.0.0.1 sends recorded packets, the test sets the profile context as the window would,
// and the port's read-outs show which member kept the coverage and what was archived when
// the aircraft changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/profile_sensor_coverage_detail.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"

#include "support/json.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/msfs_loopback_listener.hpp"

namespace flyvane_v2::launcher {
namespace {

using core::MSFSCoverageAircraft;

// The profile-gated add-on members (the Fenix tracker records every packet, gated or not).
constexpr MSFSCoverageAircraft kAddonAircraft[] = {
    MSFSCoverageAircraft::fbw_a32nx, MSFSCoverageAircraft::fslabs_a321,    MSFSCoverageAircraft::pmdg737,
    MSFSCoverageAircraft::pmdg777,   MSFSCoverageAircraft::inibuilds_a359, MSFSCoverageAircraft::md82,
    MSFSCoverageAircraft::md83};

// Packets arrive through the listener while the test reads coverage from outside, so a read made
// straight after a send may see the state before it. The fixture therefore uses its hand-moved
// wall clock as a marker: each recorded packet gets its own time stamp, and a summary carrying
// that stamp shows the packet has been processed.
class AddonCoverageLoopback : public test::MsfsLoopbackListener {
 protected:
  AddonCoverageLoopback() : MsfsLoopbackListener("default") {}

  // Publishes a packet and waits until `aircraft`'s member has recorded it.
  void record(const Json& packet, MSFSCoverageAircraft aircraft) {
    // The clock must stand still from here until the wait ends, because the stamp expected below
    // is worked out from the same reading the tracker should use.
    publish(packet);
    const std::string stamped = core::profile_sensor_coverage::utc_iso(wall_->load());
    // A member that has recorded nothing returns an empty object, so the lookup falls back to an
    // empty string and the wait goes on. On a timeout the assertion leaves only this helper,
    // before the clock moves, and the calling test carries on.
    ASSERT_TRUE(test::eventually(
        [&] { return coverage().sensor_coverage_summary(aircraft).value("generated_at_utc", "") == stamped; }));
    // Moving on one second gives the next packet a different stamp. Without it, the summary left
    // by this packet would satisfy the next wait at once.
    wall_->store(wall_->load() + 1.0);
  }
  // Checks only that the other members are empty. The active one is skipped, so callers check its
  // contents themselves.
  void expect_only(MSFSCoverageAircraft active) {
    for (const MSFSCoverageAircraft aircraft : kAddonAircraft) {
      if (aircraft == active) continue;
      SCOPED_TRACE(static_cast<int>(aircraft));
      EXPECT_EQ(coverage().sensor_coverage_summary(aircraft), Json::object());
      EXPECT_EQ(coverage().sensor_transitions(aircraft), Json::array());
    }
  }
};

// The recorded stream retitled as the FlyByWire A32NX, with its adapter hint.
Json as_fbw(Json packet, std::int64_t identity_generation) {
  // The packet is a by-value copy, so the recording stays intact for reuse. Only identity fields
  // change; the recorded flight data stays as it was.
  packet["aircraft_title"] = "FlyByWire A320neo";
  packet["TITLE"] = "FlyByWire A320neo";
  packet["ATC MODEL"] = "A20N";
  packet["ATC TYPE"] = "AIRBUS";
  packet["runtime_adapter_hint"] = "fbw_a32nx";
  packet["aircraft_identity_generation"] = identity_generation;
  return packet;
}

TEST_F(AddonCoverageLoopback, ThePmdg737CoverageIsArchivedWhenTheFbwArrivesAndTheFbwMemberTakesOver) {
  const std::vector<Json> packets = test::recorded_pmdg737_packets();
  // The first packet is spent on triggering the aircraft change, so four leave at least three for
  // the FBW member to record.
  ASSERT_GE(packets.size(), 4U);
  // The last argument is the identity generation, and the packets below carry the same 1.
  beacon().set_aircraft_profile_context("default", std::string("pmdg737"), "pmdg737", false, 1);
  for (const Json& recorded : packets) {
    Json packet = recorded;
    packet["aircraft_identity_generation"] = 1;
    record(packet, MSFSCoverageAircraft::pmdg737);
  }
  for (const std::string& line : port_->drain_logs()) EXPECT_EQ(line.find("failed safely"), std::string::npos) << line;
  // Kept as a copy, since the live member is emptied later and the archive is compared with this.
  const Json pmdg = coverage().sensor_coverage_summary(MSFSCoverageAircraft::pmdg737);
  EXPECT_EQ(pmdg["schema"], "flyvane_v2.pmdg737_sensor_coverage.v1");
  EXPECT_EQ(pmdg["adapter_profile"], "pmdg737");
  EXPECT_EQ(pmdg["variant"], "b738");
  EXPECT_EQ(pmdg["manifest"].size(), 118U);
  const Json& on_ground = pmdg["groups"]["Flight State"][0];
  EXPECT_EQ(on_ground["support"], "supported");
  EXPECT_EQ(on_ground["selected_source"], "SIM ON GROUND");
  const Json pmdg_transitions = coverage().sensor_transitions(MSFSCoverageAircraft::pmdg737);
  ASSERT_GE(pmdg_transitions.size(), 118U);
  expect_only(MSFSCoverageAircraft::pmdg737);

  // A new identity generation: the PMDG 737 coverage is archived and every member emptied.
  publish(as_fbw(packets[0], 2));
  // The context still names the PMDG 737 at generation 1, so the wait is on the archive rather
  // than on an FBW stamp.
  ASSERT_TRUE(test::eventually([&] { return coverage().previous_profile_coverage_artifacts().contains("coverage"); }));
  const Json archive = coverage().previous_profile_coverage_artifacts();
  EXPECT_EQ(archive["profile"], "pmdg737");
  // The clock moved on after the last recorded packet, so equality, stamp included, also shows
  // that the generation 2 packet did not leak into the old coverage.
  EXPECT_EQ(archive["coverage"], pmdg);
  EXPECT_EQ(archive["transitions"], pmdg_transitions);
  EXPECT_EQ(archive["next_generation"], 2);
  expect_only(MSFSCoverageAircraft::fbw_a32nx);

  // The window names the new aircraft; the FBW member records it in an exact context.
  beacon().set_aircraft_profile_context("default", std::string("fbw_a32nx"), "fbw_a32nx", false, 2);
  // Starts at 1 because packet 0 already announced the change.
  for (std::size_t i = 1; i < packets.size(); ++i) record(as_fbw(packets[i], 2), MSFSCoverageAircraft::fbw_a32nx);
  const Json fbw = coverage().sensor_coverage_summary(MSFSCoverageAircraft::fbw_a32nx);
  EXPECT_EQ(fbw["schema"], "flyvane_v2.fbw_a32nx_sensor_coverage.v1");
  EXPECT_EQ(fbw["adapter_profile"], "fbw_a32nx");
  EXPECT_EQ(fbw["variant"], "a32nx");
  EXPECT_EQ(fbw["aircraft_detection"]["identity_generation"], 2);
  EXPECT_EQ(fbw["aircraft_detection"]["identity_fresh"], true);
  EXPECT_EQ(fbw["real_validation_status"], "pending_controlled_fbw_a32nx_flight");
  EXPECT_EQ(fbw["groups"]["Flight State"][0]["support"], "supported");
  const Json fbw_transitions = coverage().sensor_transitions(MSFSCoverageAircraft::fbw_a32nx);
  ASSERT_FALSE(fbw_transitions.empty());
  EXPECT_EQ(fbw_transitions[0]["schema"], "flyvane_v2.fbw_a32nx_sensor_transitions.v1");
  expect_only(MSFSCoverageAircraft::fbw_a32nx);
  for (const std::string& line : port_->drain_logs()) EXPECT_EQ(line.find("failed safely"), std::string::npos) << line;
}

TEST_F(AddonCoverageLoopback, AnMd82StreamFillsTheMd82TrackerAlone) {
  const std::vector<Json> packets = test::recorded_pmdg737_packets();
  beacon().set_aircraft_profile_context("default", std::string("md82"), "md82", false, 1);
  for (std::size_t i = 0; i < 3; ++i) {
    Json packet = packets[i];
    // Unlike the FBW packets, these get no adapter hint here; the title, model and ICAO code are
    // rewritten instead.
    packet["aircraft_title"] = "McDonnell Douglas MD-82 Flyvane";
    packet["TITLE"] = "McDonnell Douglas MD-82 Flyvane";
    packet["ATC MODEL"] = "MD82";
    packet["aircraft_icao"] = "MD82";
    packet["aircraft_identity_generation"] = 1;
    record(packet, MSFSCoverageAircraft::md82);
  }
  const Json md82 = coverage().sensor_coverage_summary(MSFSCoverageAircraft::md82);
  EXPECT_EQ(md82["schema"], "flyvane_v2.md82_sensor_coverage.v1");
  EXPECT_EQ(md82["adapter_profile"], "md82");
  EXPECT_EQ(md82["variant"], "md82");
  EXPECT_EQ(md82["md80_detection"]["selected_profile"], "md82");
  EXPECT_EQ(md82["profile_consistency"], "mismatch");  // the listener passes no profile application
  EXPECT_EQ(md82["groups"]["Flight State"][0]["support"], "supported");
  // The MD-83 is among the members checked, so this also proves the closely related variant stayed
  // empty.
  expect_only(MSFSCoverageAircraft::md82);
  for (const std::string& line : port_->drain_logs()) EXPECT_EQ(line.find("failed safely"), std::string::npos) << line;
}

}  // namespace
}  // namespace flyvane_v2::launcher
