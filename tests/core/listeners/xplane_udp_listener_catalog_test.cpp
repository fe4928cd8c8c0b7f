/*
 * Pins the listener's static dataref tables, the mapping from a dataref name to its field policy,
 * and the summary of critical field freshness in a payload. The table checks fix sizes and chosen
 * positions, so an added, dropped or moved entry shows up even where the names remain valid. The
 * policy and freshness checks feed in names and payloads directly, without a running listener.
 */
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core::xplane_listener {
namespace {

TEST(XPlaneListenerCatalog, TablesHaveTheirSizesOrderAndNoRepeats) {
  const XPlaneDatarefCatalog& c = catalog();
  // The size is asserted, not just expected, because the fixed positions below would read past the
  // end of a shorter table.
  ASSERT_EQ(c.core_datarefs.size(), 129U);
  // A set drops repeats, so an equal size proves that all 129 names differ.
  EXPECT_EQ(std::set<std::string>(c.core_datarefs.begin(), c.core_datarefs.end()).size(), 129U);
  EXPECT_EQ(c.core_datarefs[0], "sim/flightmodel/position/latitude");
  EXPECT_EQ(c.core_datarefs[33], "sim/flightmodel2/engines/engine_is_burning_fuel[0]");
  EXPECT_EQ(c.core_datarefs[77], "sim/cockpit2/engine/actuators/throttle_ratio[0]");
  EXPECT_EQ(c.core_datarefs[96], "sim/cockpit2/ice/ice_inlet_heat_on_per_engine[0]");
  EXPECT_EQ(c.core_datarefs[105], "sim/cockpit2/annunciators/reverser_on[0]");
  EXPECT_EQ(c.core_datarefs[128], "sim/time/total_running_time_sec");
  ASSERT_EQ(c.generic_engine_datarefs.size(), 60U);
  // Positions pin the element order too: entry 3 is element [3] of its array, and entry 44 is
  // element [0] of another.
  EXPECT_EQ(c.generic_engine_datarefs[3], "sim/flightmodel2/engines/engine_is_burning_fuel[3]");
  EXPECT_EQ(c.generic_engine_datarefs[44], "sim/cockpit2/ice/ice_inlet_heat_on_per_engine[0]");
  EXPECT_EQ(c.generic_egt_datarefs[2], "sim/flightmodel2/engines/EGT_deg_cel[2]");
  EXPECT_EQ(c.selected_generic_rref_datarefs.size(), 14U);
  EXPECT_EQ(c.data_non_inherited_rref_datarefs.size(), 19U);
  EXPECT_EQ(c.rref_alias_sources.size(), 54U);
  EXPECT_EQ(c.forensic_rref_sources.size(), 17U);
  EXPECT_EQ(c.generic_engine_system_set.size(), 64U);
  // No input names must give an empty result, not a default set.
  EXPECT_TRUE(indexed_generic_datarefs({}).empty());
  // Aliases that only other inputs bring into a plan.
  for (const char* outside : {"sim/cockpit/electrical/landing_lights_on", "sim/cockpit/switches/no_smoking",
                              "laminar/B738/FMS/vref"}) {
    EXPECT_EQ(c.core_dataref_set.count(outside), 0U) << outside;
  }
}

TEST(XPlaneListenerCatalog, FieldPolicyGroups) {
  struct Row {
    const char* dataref;
    const char* group;
  };
  // Many names fit more than one group, so these rows pin which one wins. A reverser ratio under
  // an engine path is REVERSERS, inlet heat per engine is ANTI_ICE, and y_agl under position is
  // AIR_DATA. Near matches matter as well: speedbrake_ratio is CONFIGURATION although it contains
  // "brake", and m_fuel_total is not WEIGHT_BALANCE. Upper case gives the same group, and an empty
  // or unmatched name falls back to OTHER_SYSTEM.
  const Row rows[] = {
      {"", "OTHER_SYSTEM"},
      {"sim/time/total_running_time_sec", "OTHER_SYSTEM"},
      {"sim/flightmodel2/gear/on_ground[0]", "GROUND_CONTACT"},
      {"SIM/FLIGHTMODEL2/GEAR/ON_GROUND[0]", "GROUND_CONTACT"},
      {"sim/flightmodel/failures/onground_any", "GROUND_CONTACT"},
      {"sim/flightmodel/position/y_agl", "AIR_DATA"},
      {"sim/cockpit2/gauges/indicators/radio_altimeter_height_ft_pilot", "AIR_DATA"},
      {"sim/flightmodel/position/latitude", "CORE_MOTION"},
      {"sim/cockpit2/engine/actuators/thrust_reverser_deploy_ratio[0]", "REVERSERS"},
      {"sim/cockpit2/ice/ice_inlet_heat_on_per_engine[2]", "ANTI_ICE"},
      {"sim/cockpit2/controls/parking_brake_ratio", "BRAKES"},
      {"sim/cockpit2/controls/speedbrake_ratio", "CONFIGURATION"},
      {"sim/cockpit2/autopilot/flight_director_mode", "AUTOPILOT"},
      {"sim/flightmodel2/controls/slat1_deploy_ratio", "CONFIGURATION"},
      {"sim/cockpit2/switches/landing_lights_switch[0]", "LIGHTS_SIGNS"},
      {"sim/cockpit/switches/no_smoking", "LIGHTS_SIGNS"},
      {"sim/flightmodel/engine/ENGN_running[0]", "ENGINE"},
      {"sim/flightmodel2/gear/deploy_ratio[1]", "CONFIGURATION"},
      {"sim/flightmodel2/misc/gforce_normal", "CORE_MOTION"},
      {"sim/flightmodel/position/vh_ind_fpm", "CORE_MOTION"},
      {"sim/flightmodel2/engines/EGT_deg_cel[2]", "ENGINE"},
      {"sim/flightmodel/weight/m_total", "WEIGHT_BALANCE"},
      {"sim/flightmodel/weight/m_fuel_total", "OTHER_SYSTEM"},
      {"on_ground", "GROUND_CONTACT"},
      {"radio_alt_ft", "AIR_DATA"},
      {"lat", "OTHER_SYSTEM"},
      {"ias_kts", "OTHER_SYSTEM"},
  };
  // Rate and age limit are the same for every row, so here the group does not change when a field
  // counts as too old.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dataref);
    const XPlaneRrefFieldPolicy& policy = rref_field_policy(row.dataref);
    EXPECT_EQ(policy.group, row.group);
    EXPECT_EQ(policy.expected_subscription_hz, 20);
    EXPECT_EQ(policy.max_age_sec, 2.5);
  }
  // Comparing addresses shows that names of one group share a single policy object rather than
  // getting a new one per call.
  EXPECT_EQ(&rref_field_policy("lat"), &rref_field_policy("lon"));
  EXPECT_EQ(rref_field_policy("sim/cockpit/radios/nav1_hdef_dot").criticality, "approach");
  EXPECT_EQ(rref_field_policies().size(), 13U);
}

TEST(XPlaneListenerCatalog, CriticalFreshnessState) {
  using State = CriticalFreshnessState;
  // A missing payload, one that is not an object, and an object without the freshness map all give
  // the default state instead of an error.
  EXPECT_EQ(critical_freshness_state(nullptr), State{});
  const Json text = "payload";
  EXPECT_EQ(critical_freshness_state(&text), State{});
  const Json none = test::parse_json(R"({"lat": 1})");
  EXPECT_EQ(critical_freshness_state(&none), State{});
  // Each entry has a different shape: a negative age, an age that is text, no fresh flag, a NaN
  // age with a numeric flag, and a value that is no object at all. The helper must get through
  // them all without failing. The bare NaN is not standard JSON, so the parser used has to accept
  // it.
  const Json payload = test::parse_json(R"({"_field_freshness": {
      "lat": {"age_sec": -3.0, "fresh": true},
      "lon": {"age_sec": "abc", "fresh": false},
      "ias_kts": {"age_sec": 0.4},
      "gs_kts": {"age_sec": 3.1, "fresh": false},
      "vs_fpm": {"age_sec": NaN, "fresh": 0},
      "alt_ft": {"age_sec": 99.0, "fresh": false},
      "wow": "not an entry"}})");
  // The oldest age is 3.1 from gs_kts; the 99.0 of alt_ft would win if that field were counted as
  // critical. The 2 matches lon and gs_kts, the other entries with a literal false, so an unusable
  // age does not keep lon from being stale.
  EXPECT_EQ(critical_freshness_state(&payload), (State{3.1, 2}));
}

}  // namespace
}  // namespace flyvane_v2::core::xplane_listener
