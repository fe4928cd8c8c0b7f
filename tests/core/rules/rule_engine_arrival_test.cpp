/*
 * Checks the gear and flap findings of a rule engine for hand-built arrival samples. The gear rule
 * is first called directly, with its height gate and disabled set as arguments; the other tests go
 * through evaluate, which picks rules by flight phase. Findings are compared as pipe-separated
 * text, so a changed wording, severity or order of findings fails a test.
 */
#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "rule_findings.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::finding_texts;
using test::parse_json;
using Lines = std::vector<std::string>;

// The timestamp 7.0 returns as the last field of findings made through evaluate; direct calls to
// the gear rule show a dash there.
TelemetrySample arrival(std::optional<double> agl, std::optional<bool> gear, std::optional<double> ratio = std::nullopt,
                        std::optional<std::int64_t> index = std::nullopt) {
  TelemetrySample s("msfs", 7.0);
  s.alt_agl_ft = agl;
  s.gear_down = gear;
  s.flap_ratio = ratio;
  s.flap_index = index;
  return s;
}

TEST(RuleLandingGear, GateIsExclusiveAndMissingHeightDoesNotHoldBack) {
  const RuleEngine engine;
  const RuleBehaviorHints hints;
  struct Row {
    std::optional<double> agl;
    std::optional<bool> gear;
    std::string line;
  };
  // The gate is 1500 ft: 1600 is too high to judge, while exactly 1500 is judged and fails with
  // the gear up. An unknown height is judged too, so a lost reading cannot hide a raised gear.
  const std::vector<Row> rows{
      {1600.0, false, "approach_gear_down|PASS|info|Landing-gear check not yet applicable at current AGL.|-|Landing gear on approach|=|approach|-|GEAR DOWN|-"},
      {1500.0, false, "approach_gear_down|FAIL|warning|Landing gear should be DOWN.|-|Landing gear on approach|=|approach|OFF|ON|-"},
      {std::nullopt, false, "approach_gear_down|FAIL|warning|Landing gear should be DOWN.|-|Landing gear on approach|=|approach|OFF|ON|-"},
      {900.0, std::nullopt, "approach_gear_down|PASS|info|Landing-gear telemetry missing; gear check skipped.|-|Landing gear on approach|=|approach|-|ON|-"},
  };
  for (const Row& row : rows) {
    std::vector<RuleResult> results;
    engine.evaluate_landing_gear_required(arrival(row.agl, row.gear), results, "approach_gear_down", {}, hints,
                                          "approach", 1500.0);
    EXPECT_EQ(finding_texts(results), Lines{row.line});
  }
  std::vector<RuleResult> none;
  // Disabling goes by check name, not by the finding name approach_gear_down, and drops even the
  // info note that 1600 ft gave above.
  engine.evaluate_landing_gear_required(arrival(1600.0, false), none, "approach_gear_down", {"landing_gear_required"},
                                        hints, "approach", 1500.0);
  EXPECT_TRUE(none.empty());
}

TEST(RuleLandingFlaps, GatesMinimumsAndTexts) {
  // The rows point at this profile, so it must outlive the loop.
  const AircraftProfile ga =
      RuleEngine::profile_from_mapping(parse_json(R"({"category":"ga","limits":{"approach_flap_index_500_min":0}})"));
  struct Row {
    std::optional<double> agl;
    std::optional<double> ratio;
    std::optional<std::int64_t> index;
    const AircraftProfile* profile;
    std::string line;
  };
  const std::string p = "descent_landing_flaps_required|";
  const std::string tail = "|-|Landing flaps on approach|=|flare|";
  // At 1000.1 ft nothing is judged yet, 1000.0 falls under the 1000 ft minimums and 500.0 already
  // under the stricter 500 ft ones. Ratio 0.65 with index 1 fails because it misses both 0.70 and
  // 2; either one would do. An absent reading is left out of the observed text.
  const std::vector<Row> rows{
      {std::nullopt, 0.5, 2, nullptr, p + "PASS|info|Landing AGL unavailable; landing flap check skipped." + tail + "-|-|7.0"},
      {1000.1, 0.0, 0, nullptr, p + "PASS|info|Landing flap check becomes applicable at or below 1000 ft AGL." + tail + "-|-|7.0"},
      {800.0, std::nullopt, std::nullopt, nullptr, p + "PASS|info|Flap telemetry missing; landing flap check skipped." + tail + "-|-|7.0"},
      // The index alone meets the 1000 ft minimum.
      {1000.0, 0.45, 1, nullptr, p + "PASS|warning|Landing flap configuration meets <= 1000 ft AGL minimums." + tail + "<= 1000 ft AGL, ratio=0.45, index=1|ratio >= 0.50 or index >= 1|7.0"},
      {500.0, 0.65, 1, nullptr, p + "FAIL|warning|Landing flap configuration is below <= 500 ft AGL minimums." + tail + "<= 500 ft AGL, ratio=0.65, index=1|ratio >= 0.70 or index >= 2|7.0"},
      {400.0, 0.3, std::nullopt, nullptr, p + "FAIL|warning|Landing flap configuration is below <= 500 ft AGL minimums." + tail + "<= 500 ft AGL, ratio=0.30|ratio >= 0.70 or index >= 2|7.0"},
      {300.0, std::nullopt, 0, &ga, p + "PASS|warning|Landing flap configuration meets <= 500 ft AGL minimums." + tail + "<= 500 ft AGL, index=0|ratio >= 0.25 or index >= 0|7.0"},
  };
  for (const Row& row : rows) {
    // A new engine per row keeps state from carrying over.
    RuleEngine fresh;
    const RuleProfileArgument profile =
        row.profile != nullptr ? RuleProfileArgument(std::cref(*row.profile)) : RuleProfileArgument();
    const auto results = fresh.evaluate(arrival(row.agl, true, row.ratio, row.index), FlightPhase::FLARE, profile);
    // Guards the indexing below; the gear finding comes first, the flap finding second.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(test::finding_text(results[1]), row.line);
    EXPECT_EQ(test::finding_text(results[0]),
              "flare_gear_down|PASS|warning|Landing gear is DOWN.|-|Landing gear in flare|=|flare|ON|ON|7.0");
  }
}

TEST(RuleArrivalDispatch, TouchdownRolloutAndDisabledGear) {
  RuleEngine engine;
  EXPECT_EQ(finding_texts(engine.evaluate(arrival(0.0, true, 0.0), FlightPhase::TOUCHDOWN)),
            Lines{"touchdown_gear_down|PASS|warning|Landing gear is DOWN.|-|Landing gear at touchdown|=|touchdown|ON|ON|7.0"});
  EXPECT_EQ(finding_texts(engine.evaluate(arrival(0.0, false), FlightPhase::ROLLOUT)),
            Lines{"rollout_gear_down|FAIL|warning|Landing gear should be DOWN.|-|Landing gear during rollout|=|rollout|OFF|ON|7.0"});
  const Json disabled = parse_json(R"({"disabled_checks":["landing_gear_required","landing_flaps_required"]})");
  // Gear up fails in the rollout case above, so the empty results come from the disabled list.
  for (FlightPhase phase : {FlightPhase::FLARE, FlightPhase::TOUCHDOWN, FlightPhase::ROLLOUT}) {
    EXPECT_TRUE(engine.evaluate(arrival(0.0, false, 0.0), phase, std::cref(disabled)).empty());
  }
}

}  // namespace
}  // namespace flyvane_v2::core
