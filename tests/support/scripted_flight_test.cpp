// The scripted flight other tests fly: continuous, its contact where it says, parked at the end.
#include "support/scripted_flight.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace flyvane_v2::test {
namespace {

// Steps through the whole flight at 0.02 s and compares each moment with the one before; a stage
// is recorded only when it changes, so climb is listed twice, around the level segment.
TEST(ScriptedFlight, HeightFollowsTheVerticalSpeedAndEveryStageComesInOrder) {
  const ScriptedFlight flight;
  std::vector<ScriptedStage> stages;
  FlightMoment last = flight.at(0.0);
  double max_glideslope_agl = 0.0;
  for (double t = 0.02; t <= flight.end_sec(); t += 0.02) {
    const FlightMoment m = flight.at(t);
    if (stages.empty() || stages.back() != m.stage) stages.push_back(m.stage);
    // Both moments must be airborne, which leaves out the step across liftoff. The mean of the two
    // speeds gives the height change: at a steady -780 fpm, -0.26 ft a step.
    if (!m.on_ground && !last.on_ground && t < flight.contact_sec()) {
      // A step across a change of slope is off by a ten-thousandth of a foot at most.
      EXPECT_NEAR(m.agl_ft - last.agl_ft, (m.vs_fpm + last.vs_fpm) / 2.0 * 0.02 / 60.0, 1e-3) << "t=" << t;
    }
    EXPECT_NEAR(m.alt_msl_ft, ScriptedFlight::kFieldElevationFt + m.agl_ft, 1e-9);
    // The exact comparison skips moments where the speed is still changing. A linear change from 0
    // to -780 fpm over 5 s loses 390 / 60 * 5 = 32.5 ft.
    if (m.stage == ScriptedStage::glideslope && m.vs_fpm == -780.0) max_glideslope_agl = std::max(max_glideslope_agl, m.agl_ft);
    if (m.stage == ScriptedStage::approach_level) {
      EXPECT_NEAR(m.agl_ft, 3000.0, 1e-6) << "t=" << t;
    }
    last = m;
  }
  using S = ScriptedStage;
  EXPECT_EQ(stages, (std::vector<S>{S::gate, S::taxi_out, S::takeoff_roll, S::climb, S::level, S::climb, S::cruise,
                                    S::descent, S::approach_level, S::glideslope, S::flare, S::rollout, S::taxi_in,
                                    S::parked}));
  EXPECT_NEAR(max_glideslope_agl, 3000.0 - 32.5, 0.5);
  // The summed steps may stop just short of the end, so the end is asked for directly.
  const FlightMoment end = flight.at(flight.end_sec());
  EXPECT_EQ(end.stage, S::parked);
  EXPECT_EQ(end.gs_kts, 0.0);
  EXPECT_TRUE(end.on_ground && end.parking_brake_set);
  EXPECT_FALSE(end.engines_running || end.beacon_on);
}

TEST(ScriptedFlight, TheContactFallsOnADatagramAndSettlesWithinItsTime) {
  const ScriptedFlight flight({.sim_rate = 4.0, .contact_vs_fpm = -165.0, .contact_g = 1.27});
  const double contact = flight.contact_sec();
  EXPECT_EQ(std::fmod(contact, 4.0), 0.0);
  // At rate 4 a contact at 4n s is datagram 20n at 20 Hz and 60n at 60 Hz.
  for (const double hz : {20.0, 60.0}) {
    const std::int64_t k = flight.first_datagram_at(contact, hz);
    EXPECT_EQ(flight.datagram_sim_sec(k, hz), contact) << hz;
  }
  // One datagram earlier at 60 Hz and rate 4; 165 fpm covers about 0.18 ft in that time.
  const FlightMoment before = flight.at(contact - 1.0 / 15.0);
  EXPECT_FALSE(before.on_ground);
  EXPECT_GT(before.agl_ft, 0.0);
  EXPECT_LT(before.agl_ft, 0.5);
  const FlightMoment at = flight.at(contact);
  EXPECT_TRUE(at.on_ground);
  EXPECT_EQ(at.agl_ft, 0.0);
  EXPECT_EQ(at.vs_fpm, -165.0);
  EXPECT_DOUBLE_EQ(at.vertical_g, 1.27);
  // Just past the default `settle_sec` of 0.3.
  const FlightMoment settled = flight.at(contact + 0.31);
  EXPECT_EQ(settled.vs_fpm, 0.0);
  EXPECT_EQ(settled.vertical_g, 1.0);
  EXPECT_TRUE(settled.on_ground);

  const ScriptedFlight bouncing({.bounce = true});
  // Midway through the hop, its highest point.
  const FlightMoment hop = bouncing.at(bouncing.contact_sec() + 0.8);
  EXPECT_FALSE(hop.on_ground);
  EXPECT_NEAR(hop.agl_ft, 1.5, 1e-9);
  EXPECT_TRUE(bouncing.at(bouncing.contact_sec() + 1.2).on_ground);
}

}  // namespace
}  // namespace flyvane_v2::test
