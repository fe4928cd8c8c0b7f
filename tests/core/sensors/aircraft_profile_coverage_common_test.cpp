/*
 * Checks the fixed table CANONICAL_SENSOR_SPECS from several sides, so that an entry added, moved
 * or altered makes at least one view of it disagree. The first tests look at the whole table: its
 * length, name uniqueness, order of groups, totals by attribute, and rules on numeric ranges. The
 * later ones look at places in it: sampled entries are flattened to one line of text and compared
 * whole, and the engine block is recomputed from a position formula. The tests share no mutable
 * state and can run in any order, but the position-based ones index the table directly and so
 * depend on its length staying at 151.
 */
#include "flyvane_v2/core/sensors/aircraft_profile_coverage_common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace flyvane_v2::core {
namespace {

// An absent bound becomes "-", which can't be confused with a bound of zero, printed as "0".
// Present bounds lose their padding, so expected rows can say 70000 or 0.1.
std::string bound_text(const std::optional<double>& bound) {
  if (!bound) return "-";
  std::string text = std::to_string(*bound);
  // std::to_string writes six decimals, so the decimal point stops the trimming before it reaches
  // zeros of the whole part: 70000 goes from "70000.000000" to "70000." and then loses the point
  // below, while 0.1 goes from "0.100000" to "0.1". A bound finer than six decimals would be
  // rounded here and compare as its rounded text.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// One entry as "name|group|meaning|required|unit|kind|min|max|freshness|consumer,consumer".
std::string row_text(const CanonicalSensorSpec& spec) {
  // Consumers are joined in stored order, so a row comparison also fails when the same consumers
  // are merely listed in another order. The comma is added only once something has been written,
  // which leaves no leading separator.
  std::string consumers;
  for (std::string_view consumer : spec.consumers) consumers += (consumers.empty() ? "" : ",") + std::string(consumer);
  return std::string(spec.name) + "|" + std::string(spec.group) + "|" + std::string(spec.meaning) + "|" +
         std::string(spec.required) + "|" + std::string(spec.unit.value_or("<none>")) + "|" +
         std::string(spec.value_kind) + "|" + bound_text(spec.min_value) + "|" + bound_text(spec.max_value) + "|" +
         std::string(spec.freshness_class) + "|" + consumers;
}

// Tallies the table by whatever text the callable picks from an entry. A key's count starts at
// zero on first use, and values that never occur get no key, so comparing the whole map catches an
// unexpected new value as well as a wrong total.
template <class Field>
std::map<std::string, int> counts(Field field) {
  std::map<std::string, int> out;
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) ++out[std::string(field(spec))];
  return out;
}

TEST(CanonicalSensorInventory, GroupsStandInOrderWithTheirCounts) {
  // Fatal on purpose: front() and back() below need a non-empty table, and every later count in
  // this test is measured against 151.
  ASSERT_EQ(CANONICAL_SENSOR_SPECS.size(), 151U);
  EXPECT_EQ(CANONICAL_SENSOR_SPECS.front().name, "latitude");
  EXPECT_EQ(CANONICAL_SENSOR_SPECS.back().name, "doors");
  std::set<std::string_view> names;
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) names.insert(spec.name);
  // The set swallows repeats, so a size equal to the table length proves that no two entries share
  // a name.
  EXPECT_EQ(names.size(), 151U);

  // Groups in order of first appearance; only engines and reversers interleave.
  std::vector<std::pair<std::string, int>> runs;
  // A new run opens whenever the group differs from that of the previous entry, so a group that
  // returns later gets a second run instead of adding to its first. This is what lets the
  // comparison see order and interleaving, which plain totals would hide.
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) {
    if (runs.empty() || runs.back().first != spec.group) runs.emplace_back(spec.group, 0);
    ++runs.back().second;
  }
  // The leading groups take 24 + 16 + 14 = 54 entries, which is the offset the engine family test
  // starts from. Four engines of 8 + 4 bring that to 102, and the remaining groups add 49 to reach
  // 151.
  std::vector<std::pair<std::string, int>> expected = {{"Flight State", 24}, {"Gear/Flaps", 16}, {"Spoilers/Brakes", 14}};
  for (int engine = 1; engine <= 4; ++engine) {
    expected.emplace_back("Engines", 8);
    expected.emplace_back("Reversers", 4);
  }
  for (const auto& run : std::vector<std::pair<std::string, int>>{{"Lights", 15},
                                                                  {"Passenger Signs", 5},
                                                                  {"Transponder", 3},
                                                                  {"Anti-Ice", 4},
                                                                  {"Automation", 18},
                                                                  {"Optional Systems", 4}}) {
    expected.push_back(run);
  }
  EXPECT_EQ(runs, expected);
}

TEST(CanonicalSensorInventory, CountsByClassKindUnitFreshnessAndConsumers) {
  using Counts = std::map<std::string, int>;
  // Each of the three tallies sums to 151, for example 116 + 10 + 4 + 21 here. Reclassifying one
  // entry therefore changes two numbers in the same map, and adding an entry changes one number in
  // each map.
  EXPECT_EQ(counts([](const auto& s) { return s.required; }),
            (Counts{{"analysis", 116}, {"critical", 10}, {"optional", 4}, {"sop", 21}}));
  EXPECT_EQ(counts([](const auto& s) { return s.value_kind; }),
            (Counts{{"bool", 76}, {"int", 1}, {"number", 38}, {"positive_bool", 4}, {"ratio", 20}, {"scalar", 12}}));
  EXPECT_EQ(counts([](const auto& s) { return s.freshness_class; }), (Counts{{"event", 51}, {"fast", 22}, {"medium", 78}}));
  std::set<std::string> units;
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) {
    // Must be fatal, because the next line dereferences the optional. It also makes a unit
    // mandatory, even for on/off entries, which use "bool".
    ASSERT_TRUE(spec.unit.has_value()) << spec.name;
    units.emplace(*spec.unit);
  }
  EXPECT_EQ(units, (std::set<std::string>{"bool", "degC", "deg", "dots", "fpm", "ft", "g", "index", "kg_s", "kt", "mach",
                                          "mode", "pct", "psi", "ratio", "state"}));

  std::vector<std::string> named_consumers;
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) {
    const std::vector<std::string_view> consumers(spec.consumers.begin(), spec.consumers.end());
    // Vector comparison is ordered, so an entry listing "evidence" before "diagnostics" would also
    // land in this list. The names are collected in table order, and the expectation below
    // therefore fixes their relative order too.
    if (consumers != std::vector<std::string_view>{"diagnostics", "evidence"}) named_consumers.emplace_back(spec.name);
  }
  EXPECT_EQ(named_consumers, (std::vector<std::string>{"latitude", "longitude", "radio_altitude", "on_ground",
                                                       "vertical_g", "engine_1_running", "engine_2_running",
                                                       "engine_3_running", "engine_4_running"}));
}

TEST(CanonicalSensorInventory, RangesAreWholeExceptSimRateAndAbsentOnDiscreteAndAutomationEntries) {
  for (const CanonicalSensorSpec& spec : CANONICAL_SENSOR_SPECS) {
    SCOPED_TRACE(std::string(spec.name));
    // A range is given with both ends or not at all; a one-sided limit fails here.
    EXPECT_EQ(spec.min_value.has_value(), spec.max_value.has_value());
    const bool discrete = spec.value_kind == "bool" || spec.value_kind == "positive_bool" || spec.value_kind == "scalar";
    // The rule runs one way only: these entries must have no range, but a number outside
    // Automation is not forced to have one by this check.
    if (discrete || spec.group == "Automation") { EXPECT_FALSE(spec.min_value.has_value()); }
    // Truncation leaves a whole number unchanged, including negatives such as -90. The exception
    // is needed because sim_rate starts at 0.1, which truncates to 0; its upper bound of 128 is
    // whole and gets no exception below.
    if (spec.min_value && spec.name != "sim_rate") { EXPECT_EQ(*spec.min_value, std::trunc(*spec.min_value)); }
    if (spec.max_value) { EXPECT_EQ(*spec.max_value, std::trunc(*spec.max_value)); }
    // An empty optional never equals 0.0, so this demands that a range exists as well as that it
    // starts at zero. speedbrake_handle is left out because its range runs from -1 to 1.
    if (spec.value_kind == "ratio" && spec.name != "speedbrake_handle") { EXPECT_EQ(spec.min_value, 0.0); }
  }
}

// Sampled rows, each family's rule among them, at their positions (1-based).
TEST(CanonicalSensorInventory, SampledRowsAtTheirPositions) {
  // Positions count from 1, so inserting or removing an entry shifts every sampled row after it
  // and reports them all. Position 86, for instance, is 54 + 12 * 2 + 8, the eighth entry of
  // engine 3.
  const std::vector<std::pair<std::size_t, std::string>> rows = {
      {1, "latitude|Flight State|Aircraft latitude.|critical|deg|number|-90|90|fast|position,diagnostics"},
      {3,
       "pressure_altitude|Flight State|Pressure/MSL altitude, never a radio-altitude replacement.|analysis|ft|number|"
       "-2000|70000|fast|diagnostics,evidence"},
      {5,
       "radio_altitude|Flight State|Radio altitude; missing airborne zero stays unavailable.|critical|ft|number|0|"
       "10000|fast|phase,stable approach,touchdown,diagnostics"},
      {17, "wow|Flight State|Aggregate weight-on-wheels state.|critical|bool|bool|-|-|fast|diagnostics,evidence"},
      {18, "wow_nose|Flight State|Nose gear weight-on-wheels state.|analysis|bool|bool|-|-|fast|diagnostics,evidence"},
      {20, "wow_right|Flight State|Right gear weight-on-wheels state.|analysis|bool|bool|-|-|fast|diagnostics,evidence"},
      {21, "sim_rate|Flight State|Simulator time rate.|analysis|ratio|number|0.1|128|fast|diagnostics,evidence"},
      {24, "vertical_g|Flight State|Vertical acceleration.|critical|g|number|-5|10|fast|touchdown,diagnostics"},
      {27,
       "left_main_gear_position|Gear/Flaps|Actual left main gear deploy ratio.|sop|ratio|ratio|0|1|medium|"
       "diagnostics,evidence"},
      {34, "flap_handle_index|Gear/Flaps|Raw flap handle index.|analysis|index|int|0|20|medium|diagnostics,evidence"},
      {40,
       "landing_configuration|Gear/Flaps|Validated aircraft landing configuration.|sop|mode|scalar|-|-|medium|"
       "diagnostics,evidence"},
      {41, "speedbrake_handle|Spoilers/Brakes|Speedbrake handle position.|analysis|ratio|ratio|-1|1|medium|"
           "diagnostics,evidence"},
      {55, "engine_1_running|Engines|Engine 1 combustion/running state.|sop|bool|bool|-|-|medium|phase,SOP,diagnostics"},
      {59, "engine_1_egt|Engines|Engine 1 exhaust-gas temperature.|analysis|degC|number|-100|1500|medium|"
           "diagnostics,evidence"},
      {67, "engine_2_running|Engines|Engine 2 combustion/running state.|sop|bool|bool|-|-|medium|phase,SOP,diagnostics"},
      {86, "engine_3_anti_ice|Engines|Engine 3 anti-ice state.|analysis|bool|bool|-|-|event|diagnostics,evidence"},
      {89, "reverser_3_deployed|Reversers|Engine 3 actual reverser deployment.|analysis|bool|positive_bool|-|-|medium|"
           "diagnostics,evidence"},
      {91, "engine_4_running|Engines|Engine 4 combustion/running state.|sop|bool|bool|-|-|medium|phase,SOP,diagnostics"},
      {97, "throttle_4|Engines|Engine 4 throttle lever position.|analysis|ratio|ratio|0|1|medium|diagnostics,evidence"},
      {102, "reverser_4_ratio|Reversers|Engine 4 reverser deploy ratio.|analysis|ratio|ratio|0|1|medium|"
            "diagnostics,evidence"},
      {103, "beacon|Lights|Beacon light state.|sop|bool|bool|-|-|event|diagnostics,evidence"},
      {106, "strobe_mode|Lights|Strobe technical selector mode.|analysis|mode|scalar|-|-|event|diagnostics,evidence"},
      {116, "landing_lights|Lights|Validated aggregate landing-light state.|sop|bool|bool|-|-|event|diagnostics,evidence"},
      {117, "wing_light|Lights|Wing light state.|analysis|bool|bool|-|-|event|diagnostics,evidence"},
      {118, "seatbelt_mode|Passenger Signs|Seatbelt technical selector mode.|analysis|mode|scalar|-|-|event|"
            "diagnostics,evidence"},
      {119, "seatbelt_on|Passenger Signs|Validated seatbelt sign state.|sop|bool|bool|-|-|event|diagnostics,evidence"},
      {122, "ped_no_mobile|Passenger Signs|PED/no-mobile or emergency-exit sign state.|analysis|bool|bool|-|-|event|"
            "diagnostics,evidence"},
      {123, "transponder_mode|Transponder|Transponder operating mode.|sop|mode|scalar|-|-|event|diagnostics,evidence"},
      {124, "altitude_reporting|Transponder|Transponder altitude-reporting state.|analysis|bool|bool|-|-|event|"
            "diagnostics,evidence"},
      {125, "transponder_ta_ra|Transponder|Validated TA/RA state.|sop|bool|bool|-|-|event|diagnostics,evidence"},
      {129, "pitot_static_heat|Anti-Ice|Pitot/static heat state.|analysis|bool|bool|-|-|event|diagnostics,evidence"},
      {140, "lateral_mode|Automation|Active lateral mode.|analysis|mode|scalar|-|-|event|diagnostics,evidence"},
      {142, "selected_speed|Automation|Selected speed.|analysis|kt|number|-|-|medium|diagnostics,evidence"},
      {147, "glideslope_deviation|Automation|Glideslope deviation.|analysis|dots|number|-|-|medium|diagnostics,evidence"},
      {150, "external_power|Optional Systems|External power state.|optional|bool|bool|-|-|event|diagnostics,evidence"},
      {151, "doors|Optional Systems|Door states/indexes.|optional|state|scalar|-|-|event|diagnostics,evidence"},
  };
  for (const auto& [position, expected] : rows) {
    // Subtracting one turns the position into an array index. Indexing is not guarded here, so a
    // sampled position must stay between 1 and the table length.
    EXPECT_EQ(row_text(CANONICAL_SENSOR_SPECS[position - 1]), expected) << "position " << position;
  }
}

// The engine family: position 54 + 12 (n - 1) + k holds the k-th entry of engine n.
TEST(CanonicalSensorInventory, EngineFamilyRepeatsOneTablePerEngine) {
  // The order is significant: the first eight suffixes belong to the Engines group and the last
  // four to Reversers, and k selects from them by place.
  const std::vector<std::string> suffixes = {"running",  "starter",   "n1",         "n2",         "egt",      "fuel_flow",
                                             "throttle", "anti_ice",  "commanded",  "in_transit", "deployed", "ratio"};
  for (int n = 1; n <= 4; ++n) {
    for (std::size_t k = 1; k <= 12; ++k) {
      // The final -1 converts the 1-based position to an index. For n = 3 and k = 8 it gives 54 +
      // 24 + 8 - 1 = 85, which holds engine_3_anti_ice.
      const CanonicalSensorSpec& spec = CANONICAL_SENSOR_SPECS[54 + 12 * (n - 1) + k - 1];
      const std::string index = std::to_string(n);
      // The seventh entry breaks the naming pattern: it is "throttle_3" and not
      // "engine_3_throttle", so it has to be tested before the k <= 8 case that would otherwise
      // claim it.
      const std::string expected = k == 7   ? "throttle_" + index
                                   : k <= 8 ? "engine_" + index + "_" + suffixes[k - 1]
                                            : "reverser_" + index + "_" + suffixes[k - 1];
      EXPECT_EQ(spec.name, expected);
      // The space after the number makes the match exact, so text beginning "Engine 10" could not
      // pass for engine 1. Reverser entries must open with the engine number as well.
      EXPECT_TRUE(spec.meaning.starts_with("Engine " + index + " ")) << spec.meaning;
      EXPECT_EQ(spec.group, k <= 8 ? "Engines" : "Reversers") << expected;
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::core
