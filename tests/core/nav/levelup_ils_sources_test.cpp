/*
 * Checks the list of X-Plane data names for the LevelUp profile and the snapshot built from it.
 * The snapshot walks the PFD rows of that list and takes a row when the payload has a value and
 * the freshness entry marks it fresh. Malformed freshness input comes back as an error result, not
 * as a partial snapshot.
 */
#include "flyvane_v2/core/nav/levelup_ils_sources.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::levelup_ils_sources {
namespace {

TEST(LevelUpIlsSources, SourcesAreTheFieldsThenThePfdRows) {
  EXPECT_EQ(SOURCES.front(), "laminar/B738/FMS/vref");
  EXPECT_EQ(SOURCES[6], "sim/cockpit2/radios/indicators/nav1_display_vertical");
  EXPECT_EQ(SOURCES[7], "laminar/B738/autopilot/pfd_hdg_mode[0]");
  EXPECT_EQ(SOURCES.back(), "laminar/B738/autopilot/pfd_spd_mode[0]");
}

// Rows come out in list order, so heading leads although the payload has altitude first. The armed
// heading row is left out because its fresh is 1 and not true, the armed altitude row because it
// has no value, and the speed row because it has no freshness entry.
TEST(LevelUpIlsSources, SnapshotTakesFreshPfdRowsOnly) {
  const Json payload = test::parse_json(R"({
      "laminar/B738/autopilot/pfd_alt_mode[0]": 3.0,
      "laminar/B738/autopilot/pfd_hdg_mode[0]": 2.0,
      "laminar/B738/autopilot/pfd_hdg_mode_arm[0]": 1.0,
      "laminar/B738/autopilot/pfd_spd_mode[0]": 4.0,
      "laminar/B738/autopilot/pfd_spd_mode[1]": 9.0,
      "laminar/B738/FMS/vref": 140.0})");
  const Json freshness = test::parse_json(R"({
      "laminar/B738/autopilot/pfd_alt_mode[0]": {"fresh": true},
      "laminar/B738/autopilot/pfd_hdg_mode[0]": {"fresh": true, "age_sec": 0.2},
      "laminar/B738/autopilot/pfd_hdg_mode_arm[0]": {"fresh": 1, "age_sec": 0.2},
      "laminar/B738/autopilot/pfd_alt_mode_arm[0]": {"fresh": true, "age_sec": 0.2},
      "laminar/B738/autopilot/pfd_spd_mode[1]": {"fresh": true},
      "laminar/B738/FMS/vref": {"fresh": true}})");
  const Result<Json> snapshot = observation_snapshot(payload, freshness, 3, 4, 5);
  ASSERT_TRUE(snapshot.ok());
  // A fresh row without an age is kept, with null for the age.
  EXPECT_EQ(pyjson::dumps((*snapshot)["sources"]),
            R"([{"source": "laminar/B738/autopilot/pfd_hdg_mode[0]", "raw": 2.0, "age_sec": 0.2}, )"
            R"({"source": "laminar/B738/autopilot/pfd_alt_mode[0]", "raw": 3.0, "age_sec": null}])");
  EXPECT_EQ((*snapshot)["profile"], "levelup");
  EXPECT_EQ((*snapshot)["source_instance_id"], "xplane-udp");
  EXPECT_EQ((*snapshot)["profile_generation"], 5);
  EXPECT_FALSE(observation_snapshot(payload, Json::array(), 3, 4, 5).ok());
  const Json bad_entry = test::parse_json(R"({"laminar/B738/autopilot/pfd_spd_mode[0]": "x"})");
  EXPECT_EQ(observation_snapshot(payload, bad_entry, 3, 4, 5).error().kind_name, "TypeError");
}

}  // namespace
}  // namespace flyvane_v2::core::levelup_ils_sources
