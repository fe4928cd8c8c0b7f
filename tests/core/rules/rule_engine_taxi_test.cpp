/*
 * Feeds hand-built taxi samples to a RuleEngine and compares its findings, flattened to
 * pipe-separated text, with exact expected lines. The scenarios cover the taxi-light, taxi-speed
 * and beacon rules, their time-based grace periods, and the conditions that skip a check or
 * suppress its penalty. A Taxi record becomes a TelemetrySample through sample(), evaluate() turns
 * that into results, and rule_lines() picks out those of the rule under test. The engine remembers
 * earlier samples, so the steps of a scenario must run in timestamp order on one engine, while
 * separate scenarios start with a new one.
 */
#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "rule_findings.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::finding_text;
using test::parse_json;
using Lines = std::vector<std::string>;

// Field order matters because the tests fill this positionally: {1.0, 12.0, true, 2, false} is 12
// kts at t = 1.0 with the taxi light on, two engines running and the beacon off. The defaults have
// both lights on and reliable evidence, so a test spells out the fields up to the one it varies.
// Inserting or moving a field would shift the values in the tables.
struct Taxi {
  double ts;
  std::optional<double> gs;
  std::optional<bool> light = true;
  std::optional<std::int64_t> engines = std::nullopt;
  std::optional<bool> beacon = true;
  bool reliable = true;
};

TelemetrySample sample(const Taxi& t) {
  TelemetrySample s("msfs", t.ts);
  s.gs_kts = t.gs;
  s.taxi_lights_on = t.light;
  s.engine_count_running = t.engines;
  s.beacon_on = t.beacon;
  s.on_ground = true;
  // The evidence carries just the reliability flag; its per-engine lists keep their defaults, and
  // the number of running engines is given through engine_count_running instead.
  EngineStateEvidence evidence;
  evidence.reliable = t.reliable;
  s.engine_state_evidence = Evidence::of(std::move(evidence));
  return s;
}

// Matches the name exactly and keeps the order of emission. Comparing the returned list with a
// one-element Lines therefore also proves that the rule reported once, and comparing it with
// Lines{} proves that it stayed silent.
Lines rule_lines(const std::vector<RuleResult>& results, std::string_view name) {
  Lines out;
  for (const auto& r : results) {
    if (r.name == name) out.push_back(finding_text(r));
  }
  return out;
}

TEST(RuleTaxi, SectionsRunInOrderOnEverySample) {
  RuleEngine engine;
  const auto results = engine.evaluate(sample({1.0, 12.0}), FlightPhase::TAXI_OUT);
  Lines names;
  for (const auto& r : results) names.push_back(r.name);
  // List equality fixes the set as well as the order, so an extra, missing or moved finding fails
  // here. The positional use of results[1] below relies on this order.
  EXPECT_EQ(names, (Lines{"taxi_light_on", "taxi_flight_controls_check", "taxi_beacon_on", "taxi_speed_limit"}));
  EXPECT_EQ(finding_text(results[1]),
            "taxi_flight_controls_check|PASS|info|Flight-controls telemetry unavailable in normalized sample; check "
            "skipped.|-|Flight controls check|=|taxi_out|-|-|1.0");
}

TEST(RuleTaxi, TaxiLightGateDebounceAndHint) {
  // The hint names the check id taxi_light_required, which differs from the rule name
  // taxi_light_on seen in the finding. The document is handed over through std::cref, so it has to
  // outlive the evaluate() calls that use it.
  const Json lenient = parse_json(R"({"behavior_hints":{"rules":{"non_penalizing_checks":["taxi_light_required"]}}})");
  struct Step {
    Taxi taxi;
    std::string line;
  };
  // The bool says whether the lenient profile is passed. In the first run the light is first OFF
  // above the 8 kts gate at 1.0; it is still tolerated at 3.4, 2.4 s later, and fails at 3.5, 2.5
  // s later. In the hinted run a single OFF sample already gets the non-penalizing text, so the
  // hint takes effect without waiting for the debounce.
  const std::vector<std::pair<bool, std::vector<Step>>> runs{
      {false,
       {{{0.0, 6.0, false}, "taxi_light_on|PASS|info|Taxi light OFF penalty suppressed at low taxi speed (<= 8 kts).|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|-|ON during taxi movement above low-speed gate|0.0"},
        {{1.0, 12.0, false}, "taxi_light_on|PASS|info|Taxi light OFF detected but still within short debounce window.|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|OFF|ON|1.0"},
        {{3.4, 12.0, false}, "taxi_light_on|PASS|info|Taxi light OFF detected but still within short debounce window.|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|OFF|ON|3.4"},
        {{3.5, 12.0, false}, "taxi_light_on|FAIL|warning|Taxi light should be ON during taxi.|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|OFF|ON|3.5"},
        {{4.0, 12.0, true}, "taxi_light_on|PASS|warning|Taxi light is ON during taxi.|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|ON|ON|4.0"},
        // One ON sample restarts the debounce.
        {{5.0, 12.0, false}, "taxi_light_on|PASS|info|Taxi light OFF detected but still within short debounce window.|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|OFF|ON|5.0"},
        {{6.0, std::nullopt, std::nullopt}, "taxi_light_on|PASS|info|Taxi light signal missing; taxi light check skipped.|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|-|ON|6.0"}}},
      {true,
       {{{1.0, 12.0, false}, "taxi_light_on|PASS|info|Taxi light should be ON during taxi. Marked as non-penalizing by profile hint.|TAXI_LIGHT_OFF_TAXI_OUT|Taxi light during taxi|=|taxi_out|OFF|ON|1.0"}}},
  };
  for (const auto& [hinted, steps] : runs) {
    // A new engine per run keeps the OFF time gathered in one run out of the next, whose
    // timestamps also start earlier.
    RuleEngine engine;
    for (const Step& step : steps) {
      const RuleProfileArgument profile = hinted ? RuleProfileArgument(std::cref(lenient)) : RuleProfileArgument();
      EXPECT_EQ(rule_lines(engine.evaluate(sample(step.taxi), FlightPhase::TAXI_OUT, profile), "taxi_light_on"),
                Lines{step.line});
    }
  }
}

TEST(RuleTaxi, TaxiSpeedBoundariesGraceAndSuppressions) {
  struct Step {
    FlightPhase phase;
    double ts;
    std::optional<double> gs;
    std::string_view flags;  // "intent", "rollout" or ""
    std::string line;
  };
  // In the first run 30.0 kts is still within the limit, while 35.24 kts is tolerated at 3.0 and
  // 4.9 and fails at 5.0, 2.0 s after the first of those samples. The rollout flag on that failing
  // step does not help, because it suppresses the penalty in taxi-in and not in taxi-out. Speeds
  // are printed with one decimal, hence 35.2.
  const std::vector<std::vector<Step>> runs{
      {{FlightPhase::TAXI_OUT, 1.0, 30.0, "", "taxi_speed_limit|PASS|warning|Taxi speed 30.0 kts is within limit.|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_out|30.0 kts|< 31 kts|1.0"},
       // Above the limit but below the penalty speed, with takeoff intent: suppressed.
       {FlightPhase::TAXI_OUT, 2.0, 30.5, "intent", "taxi_speed_limit|PASS|info|Taxi speed 30.5 kts looks like an active takeoff roll; taxi-speed penalty suppressed.|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_out|30.5 kts|<= 30 kts or takeoff roll candidate (lined_up)|2.0"},
       {FlightPhase::TAXI_OUT, 3.0, 35.24, "", "taxi_speed_limit|PASS|info|Taxi speed 35.2 kts is above limit but still within operational grace.|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_out|35.2 kts|< 31 kts|3.0"},
       {FlightPhase::TAXI_OUT, 4.9, 35.24, "", "taxi_speed_limit|PASS|info|Taxi speed 35.2 kts is above limit but still within operational grace.|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_out|35.2 kts|< 31 kts|4.9"},
       {FlightPhase::TAXI_OUT, 5.0, 35.24, "rollout", "taxi_speed_limit|FAIL|warning|Taxi speed 35.2 kts exceeds 30 kts limit.|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_out|35.2 kts|< 31 kts|5.0"}},
      {{FlightPhase::TAXI_IN, 1.0, 35.2, "rollout", "taxi_speed_limit|PASS|info|Taxi speed 35.2 kts is in the post-touchdown rollout/vacating window; taxi-speed penalty suppressed.|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_in|35.2 kts|< 31 kts or taxi_speed_suppressed_landing_rollout_or_vacating|1.0"},
       // The takeoff-intent flags do nothing in taxi-in.
       {FlightPhase::TAXI_IN, 2.0, 35.2, "intent", "taxi_speed_limit|PASS|info|Taxi speed 35.2 kts is above limit but still within operational grace.|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_in|35.2 kts|< 31 kts|2.0"},
       {FlightPhase::TAXI_IN, 3.0, std::nullopt, "", "taxi_speed_limit|PASS|info|Taxi speed signal missing; taxi speed check skipped.|TAXI_SPEED_OVER_30|Taxi speed limit|=|taxi_in|-|<= 30 kts|3.0"}},
  };
  for (const auto& run : runs) {
    RuleEngine engine;
    for (const Step& step : run) {
      TelemetrySample s = sample({step.ts, step.gs});
      if (step.flags == "intent") {
        s.takeoff_intent_active = true;
        // This text comes back in the finding's expected value, as in "takeoff roll candidate
        // (lined_up)".
        s.takeoff_intent_reason = "lined_up";
      }
      if (step.flags == "rollout") s.landing_rollout_taxi_speed_suppressed = true;
      // All steps share this assertion, so the streamed timestamp tells which one failed.
      EXPECT_EQ(rule_lines(engine.evaluate(s, step.phase), "taxi_speed_limit"), Lines{step.line}) << step.ts;
    }
  }
}

TEST(RuleTaxiBeaconFallback, GraceConfirmationAndOncePerSession) {
  RuleEngine engine;
  // The grace findings differ in their timestamp alone, which the loop appends in the form the
  // findings use, such as 0.0.
  const std::string grace =
      "taxi_beacon_on|PASS|info|Beacon taxi fallback is in grace until taxi movement is stable.|BEACON_OFF_MOVING_OR_AIR|Beacon during taxi fallback|=|taxi_out|OFF|ON during taxi with engines running|";
  for (double t : {0.0, 1.0, 2.0}) {
    EXPECT_EQ(rule_lines(engine.evaluate(sample({t, 12.0, true, 2, false}), FlightPhase::TAXI_OUT), "taxi_beacon_on"),
              Lines{grace + pyfloat::repr(t)});
  }
  // The OFF samples of the grace count: the first judged sample is confirmed at once.
  EXPECT_EQ(rule_lines(engine.evaluate(sample({3.0, 12.0, true, 2, false}), FlightPhase::TAXI_OUT), "taxi_beacon_on"),
            Lines{"taxi_beacon_on|FAIL|warning|Beacon light should be on before engine start and during taxi with engines running.|BEACON_OFF_MOVING_OR_AIR|Beacon during taxi fallback|=|taxi_out|OFF|ON|3.0"});
  // The same violation one second later gives no finding, since it was already reported. The
  // silence covers the violation and not the whole rule: the samples at 5.0 and 6.0 still produce
  // PASS findings.
  EXPECT_EQ(rule_lines(engine.evaluate(sample({4.0, 12.0, true, 2, false}), FlightPhase::TAXI_OUT), "taxi_beacon_on"),
            Lines{});
  // A stop keeps the fallback's start; moving again gives no new grace.
  EXPECT_EQ(rule_lines(engine.evaluate(sample({5.0, 4.9, true, 2, true}), FlightPhase::TAXI_OUT), "taxi_beacon_on"),
            Lines{"taxi_beacon_on|PASS|info|Beacon taxi check becomes applicable once actual taxi movement starts.|BEACON_OFF_MOVING_OR_AIR|Beacon during taxi fallback|=|taxi_out|-|ON during taxi with engines running|5.0"});
  EXPECT_EQ(rule_lines(engine.evaluate(sample({6.0, 12.0, true, 2, true}), FlightPhase::TAXI_OUT), "taxi_beacon_on"),
            Lines{"taxi_beacon_on|PASS|warning|Beacon is ON during taxi with engines running.|BEACON_OFF_MOVING_OR_AIR|Beacon during taxi fallback|=|taxi_out|ON|ON during taxi with engines running|6.0"});
}

TEST(RuleTaxiBeaconFallback, StandAsideCases) {
  const Json strict = parse_json(R"({"strict":true})");
  // A null evidence pointer passes no trigger evidence; otherwise it points to a Json owned by the
  // test body.
  struct Row {
    Taxi taxi;
    const Json* evidence;
    bool engine_start_window_open;
    std::string line;
  };
  // The first two rows share one unreliable sample. Without evidence the fallback is skipped under
  // its usual code; with the strict document the finding switches to BEACON_EVIDENCE_INSUFFICIENT,
  // gets its own reason and shows the beacon as OFF. The third row has reliable evidence but no
  // running engine, and the fourth yields to the engine-start rule.
  const std::vector<Row> rows{
      {{1.0, 12.0, true, 1, false, false}, nullptr, false,
       "taxi_beacon_on|PASS|info|Engine-running evidence is unreliable; taxi beacon fallback skipped.|BEACON_OFF_MOVING_OR_AIR|Beacon during taxi fallback|=|taxi_in|-|ON during taxi with engines running|1.0"},
      {{1.0, 12.0, true, 1, false, false}, &strict, false,
       "taxi_beacon_on|PASS|info|Beacon check not scored \u2014 reliable switch evidence was not available.|BEACON_EVIDENCE_INSUFFICIENT|Beacon during taxi fallback|beacon_evidence_insufficient|taxi_in|OFF|ON during taxi with engines running|1.0"},
      {{1.0, 12.0, true, 0, false}, nullptr, false,
       "taxi_beacon_on|PASS|info|Taxi beacon fallback requires reliable engine-running evidence; check skipped.|BEACON_OFF_MOVING_OR_AIR|Beacon during taxi fallback|=|taxi_in|-|ON during taxi with engines running|1.0"},
      {{1.0, 12.0, true, 2, false}, nullptr, true,
       "taxi_beacon_on|PASS|info|Taxi beacon fallback skipped because engine-running beacon rule is active.|BEACON_OFF_MOVING_OR_AIR|Beacon during taxi fallback|=|taxi_in|-|ON during taxi with engines running|1.0"},
  };
  for (const Row& row : rows) {
    RuleEngine engine;
    // Seeding the state puts the engine-start beacon rule in force without replaying a start. The
    // sample at 1.0 lies between the seeded times 0.5 and 5.5.
    if (row.engine_start_window_open) engine.mutable_state().beacon_required_state = {0.5, 5.5, 1};
    EXPECT_EQ(rule_lines(engine.evaluate(sample(row.taxi), FlightPhase::TAXI_IN, {}, row.evidence), "taxi_beacon_on"),
              Lines{row.line});
  }
  RuleEngine engine;  // disabled: no finding and no state change
  // The profile disables the check by its id, beacon_required, and not by the finding name
  // taxi_beacon_on.
  const Json disabled = parse_json(R"({"disabled_checks":["beacon_required"]})");
  // Recognisable values make the comparison below meaningful: the sample at 2.0 is moving with its
  // beacon off, so a check that still ran could advance or clear them.
  engine.mutable_state().taxi_beacon_violation_state = {1.0, std::nullopt, 1};
  EXPECT_TRUE(rule_lines(engine.evaluate(sample({2.0, 12.0, true, 2, false}), FlightPhase::TAXI_OUT, std::cref(disabled)),
                         "taxi_beacon_on")
                  .empty());
  EXPECT_EQ(engine.state().taxi_beacon_violation_state, (TimedRuleState{1.0, std::nullopt, 1}));
}

}  // namespace
}  // namespace flyvane_v2::core
