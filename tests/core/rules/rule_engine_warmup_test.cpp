/*
 * Drives a RuleEngine through start, taxi, takeoff, landing and shutdown samples to check the
 * warm-up and cooldown findings and the clocks behind them. engines() builds a sample with
 * per-engine running, N1 and starter lists, evaluate() updates the engine's state and returns
 * findings, and named() extracts those of one rule. Results depend on earlier samples, such as
 * high N1 seen twice or a running flag that turns false, so calls on one engine must keep their
 * order. A further test checks that evidence given as plain JSON is read like the structured
 * record.
 */
#include <gtest/gtest.h>

#include <map>
#include <type_traits>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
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

// List position is the engine number minus one: running = {true, false} means engine 1 on and
// engine 2 off, and the state and findings speak of 1 and 2. The evidence is marked reliable, so
// gaps come from null entries in the lists. Leaving out starter gives an empty list, which does
// not stop a start from being recorded.
TelemetrySample engines(double ts, std::vector<std::optional<bool>> running, std::vector<std::optional<double>> n1,
                        std::vector<std::optional<bool>> starter = {}) {
  TelemetrySample s("msfs", ts);
  // Ground contact and zero speed are fixed even for takeoff and touchdown, because the phase goes
  // to evaluate() as its own argument.
  s.on_ground = true;
  s.gs_kts = 0.0;
  EngineStateEvidence evidence;
  evidence.reliable = true;
  evidence.running_by_engine = std::move(running);
  evidence.n1_pct_by_engine = std::move(n1);
  evidence.starter_by_engine = std::move(starter);
  s.engine_state_evidence = Evidence::of(std::move(evidence));
  return s;
}

// An empty list means that the rule said nothing for this sample, which the once-per-session
// checks below rely on.
Lines named(const std::vector<RuleResult>& results, std::string_view name) {
  Lines out;
  for (const auto& r : results) {
    if (r.name == name) out.push_back(finding_text(r));
  }
  return out;
}

TEST(RuleEngineWarmup, StableStartHighThrustAndTooShortOncePerSession) {
  RuleEngine engine;
  // Engines off, then a start: the starter is still engaged, then released with N1 above 8 %.
  (void)engine.evaluate(engines(0.0, {false, false}, {0.0, 0.0}), FlightPhase::PREFLIGHT);
  (void)engine.evaluate(engines(10.0, {true, false}, {15.0, 0.0}, {true, false}), FlightPhase::PREFLIGHT);
  // Running at 15 % N1 does not count as a stable start while the starter is engaged, so engine 1
  // has no start time yet.
  EXPECT_FALSE(engine.state().engine_start_ts_by_engine.contains(1));
  (void)engine.evaluate(engines(20.0, {true, false}, {20.0, 0.0}), FlightPhase::PREFLIGHT);
  // The warm-up clock starts at 20.0, the first sample with the starter released, and not at 10.0,
  // when the running flag first turned true. The elapsed times below count from here.
  EXPECT_EQ(engine.state().engine_start_ts_by_engine.at(1), 20.0);
  // High N1 inside the warm-up on two samples: one finding, once.
  EXPECT_TRUE(named(engine.evaluate(engines(30.0, {true, false}, {45.24, 0.0}), FlightPhase::TAXI_OUT),
                    "engine_warmup_high_thrust").empty());
  // This is 11 s after the recorded start and so inside the 180 s window, and 45.24 % is above the
  // 40 % limit. The finding prints one decimal.
  EXPECT_EQ(named(engine.evaluate(engines(31.0, {true, false}, {45.24, 0.0}), FlightPhase::TAXI_OUT),
                  "engine_warmup_high_thrust"),
            Lines{"engine_warmup_high_thrust|FAIL|warning|N1 exceeded warm-up thrust limit after stable engine running.|ENGINE_WARMUP_HIGH_THRUST|Engine warm-up thrust limit|=|taxi_out|E1 45.2%|<= 40% N1 during first 180s|31.0"});
  EXPECT_TRUE(named(engine.evaluate(engines(32.0, {true, false}, {45.24, 0.0}), FlightPhase::TAXI_OUT),
                    "engine_warmup_high_thrust").empty());
  // Takeoff 95 s after the stable start: too short, once.
  EXPECT_EQ(named(engine.evaluate(engines(115.0, {true, false}, {80.0, 0.0}), FlightPhase::TAKEOFF_ROLL),
                  "engine_warmup_too_short_before_takeoff"),
            Lines{"engine_warmup_too_short_before_takeoff|FAIL|warning|Takeoff began before required engine warm-up elapsed.|ENGINE_WARMUP_TOO_SHORT_BEFORE_TAKEOFF|Engine warm-up before takeoff|=|takeoff_roll|E1 95s|>= 180s after stable running|115.0"});
  // Only 96 s have passed, still less than 180, so the silence comes from the earlier report and
  // not from a completed warm-up.
  EXPECT_TRUE(named(engine.evaluate(engines(116.0, {true, false}, {80.0, 0.0}), FlightPhase::TAKEOFF_ROLL),
                    "engine_warmup_too_short_before_takeoff").empty());
  // An engine already running when observation begins counts as warmed up.
  RuleEngine late;
  EXPECT_TRUE(named(late.evaluate(engines(500.0, {true, true}, {60.0, 60.0}), FlightPhase::TAKEOFF_CONFIG),
                    "engine_warmup_too_short_before_takeoff").empty());
  // The start is backdated by the full warm-up time, 500 - 180 = 320, so the first sample already
  // has 180 s behind it. Recording 500 instead would make this takeoff look too early.
  EXPECT_EQ(late.state().engine_start_ts_by_engine.at(2), 320.0);
  // Unreliable N1 (one engine unknown) gives the note, every sample.
  EXPECT_EQ(named(late.evaluate(engines(501.0, {true, true}, {60.0, std::nullopt}), FlightPhase::TAKEOFF_CONFIG),
                  "engine_warmup_too_short_before_takeoff"),
            Lines{"engine_warmup_too_short_before_takeoff|PASS|info|N1 evidence missing or unreliable; warm-up check skipped.|ENGINE_WARMUP_TOO_SHORT_BEFORE_TAKEOFF|Engine warm-up before takeoff|=|takeoff_config|-|>= 180s after stable running|501.0"});
}

// Engines whose runs began on the same sample are named in engine order, otherwise in the
// order their runs began: engine 2 started first here.
TEST(RuleEngineWarmup, HighThrustNamesEnginesInTheOrderTheirRunsBegan) {
  RuleEngine engine;
  (void)engine.evaluate(engines(0.0, {false, false}, {0.0, 0.0}), FlightPhase::PREFLIGHT);
  (void)engine.evaluate(engines(10.0, {false, true}, {0.0, 20.0}), FlightPhase::TAXI_OUT);
  (void)engine.evaluate(engines(20.0, {true, true}, {20.0, 20.0}), FlightPhase::TAXI_OUT);
  // The map is sorted by engine number, so its order does not tell which run began first; the
  // stored times do, 10.0 for engine 2 and 20.0 for engine 1.
  EXPECT_EQ(engine.state().engine_start_ts_by_engine, (std::map<std::int64_t, double>{{1, 20.0}, {2, 10.0}}));
  (void)engine.evaluate(engines(30.0, {true, true}, {41.0, 45.0}), FlightPhase::TAXI_OUT);
  // Both engines are above 40 % for the second sample in a row, 21 s and 11 s into their runs, and
  // they share one finding.
  EXPECT_EQ(named(engine.evaluate(engines(31.0, {true, true}, {41.0, 45.0}), FlightPhase::TAXI_OUT),
                  "engine_warmup_high_thrust"),
            Lines{"engine_warmup_high_thrust|FAIL|warning|N1 exceeded warm-up thrust limit after stable engine running.|ENGINE_WARMUP_HIGH_THRUST|Engine warm-up thrust limit|=|taxi_out|E2 45.0%, E1 41.0%|<= 40% N1 during first 180s|31.0"});
}

// A producer may set the engine-state evidence as a plain mapping instead of the builder's
// record; it is read by the same rules: only an exact true is reliable, running and starter
// entries are true, false or null, N1 entries numbers or numeric text.
TEST(RuleEngineEvidence, PlainMappingReadsAsTheRecord) {
  struct Row {
    std::string_view evidence;
    std::string running;  // "-" for no answer
    std::string n1;
    std::string starter;
  };
  // Renders the flag lists and the N1 list alike, so one table can hold both. A dash means the
  // reader gave no answer, while an answered but empty list prints as nothing. Flags become T, F
  // or, for unknown, a question mark.
  const auto text = [](const auto& list) {
    if (!list) return std::string("-");
    std::string out;
    for (const auto& v : *list) {
      if (!out.empty()) out += ",";
      // The branch has to be chosen at compile time: N1 entries are plain doubles, and the other
      // branch dereferences v, which would not compile for them.
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>) {
        out += pyfloat::repr(v);
      } else {
        out += v ? (*v ? "T" : "F") : "?";
      }
    }
    return out;
  };
  // One unusable entry discards the whole list and not just that engine: "idle" beside 21.4 leaves
  // no N1 at all. Null depends on the list: it voids the running and N1 answers but survives as
  // unknown among the starters. Likewise an empty starter list is an answer, while an empty
  // running list is not.
  const std::vector<Row> rows{
      {R"({"reliable":true,"running_by_engine":[true,false],"n1_pct_by_engine":[21.4,"22.0"],"starter_by_engine":[true,null]})",
       "T,F", "21.4,22.0", "T,?"},
      {R"({"reliable":1,"running_by_engine":[true],"n1_pct_by_engine":[21.4],"starter_by_engine":[]})", "-", "-", "-"},
      {R"({"reliable":true,"running_by_engine":[1,0],"n1_pct_by_engine":[21.4,"idle"],"starter_by_engine":[true,"on"]})",
       "-", "-", "-"},
      {R"({"reliable":true,"running_by_engine":[true,null],"n1_pct_by_engine":[21.4,null],"starter_by_engine":[]})",
       "-", "-", ""},
      {R"({"reliable":true,"running_by_engine":[],"n1_pct_by_engine":[true,"nan"]})", "-", "-", "-"},
  };
  for (const Row& row : rows) {
    TelemetrySample s("msfs", 1.0);
    s.engine_state_evidence = parse_json(row.evidence);
    EXPECT_EQ(text(RuleEngine::engine_running_by_engine(s)), row.running) << row.evidence;
    EXPECT_EQ(text(RuleEngine::engine_n1_by_engine(s)), row.n1) << row.evidence;
    EXPECT_EQ(text(RuleEngine::engine_starter_by_engine(s)), row.starter) << row.evidence;
  }
  TelemetrySample s("msfs", 1.0);
  s.engine_count_running = 0;
  s.engine_state_evidence = parse_json(R"({"reliable":true,"coverage_complete":false})");
  // A count of zero does not prove that all engines are off while coverage_complete is false, so
  // the answer is unknown.
  EXPECT_EQ(RuleEngine::engine_all_off_state(s), std::nullopt);
  // Through a taxi sample: reliable running engines from a mapping open the engine-start window.
  RuleEngine engine;
  TelemetrySample taxi("msfs", 5.0);
  taxi.on_ground = true;
  taxi.gs_kts = 3.0;
  taxi.engine_count_running = 2;
  taxi.beacon_on = true;
  taxi.engine_state_evidence = parse_json(R"({"reliable":true,"running_by_engine":[true,true],"n1_pct_by_engine":[20,20]})");
  EXPECT_EQ(named(engine.evaluate(taxi, FlightPhase::TAXI_OUT), "engine_start_beacon_on"),
            Lines{"engine_start_beacon_on|PASS|info|Beacon check deferred during engine-start / engine-running grace.|BEACON_OFF_ENGINE_START|Beacon after engine start|=|taxi_out|ON|ON before engine start and during engine running|5.0"});
  // The flags read from the mapping are also kept in the engine's state, in the same per-engine
  // form.
  EXPECT_EQ(engine.state().last_running_by_engine, (std::vector<std::optional<bool>>{true, true}));
}

TEST(RuleEngineCooldown, ClockFromReverseAndHighThrustThenShutdownJudgedOnce) {
  RuleEngine engine;
  (void)engine.evaluate(engines(1000.0, {true, true}, {30.0, 30.0}), FlightPhase::TOUCHDOWN);
  // Touchdown starts the clock as a fallback, and later high thrust moves it forward.
  EXPECT_EQ(engine.state().cooldown_start_ts, 1000.0);
  EXPECT_EQ(engine.state().cooldown_start_reason, "touchdown_fallback");
  TelemetrySample reverse = engines(1005.0, {true, true}, {70.0, 70.0});
  reverse.reverser_deployed = true;
  (void)engine.evaluate(reverse, FlightPhase::ROLLOUT);
  (void)engine.evaluate(engines(1010.0, {true, true}, {40.0, 39.0}), FlightPhase::ROLLOUT);  // 40 % counts as high
  // Engine 1 at exactly 40 % is enough to move the clock from 1000.0 to 1010.0, although engine 2
  // is at 39 %.
  EXPECT_EQ(engine.state().cooldown_start_ts, 1010.0);
  EXPECT_EQ(engine.state().cooldown_start_reason, "high_n1");
  (void)engine.evaluate(engines(1100.0, {true, true}, {20.0, 20.0}), FlightPhase::SHUTDOWN);
  // The sample at 1100.0 showed both engines running, so this one shows them going off. Counted
  // from 1010.0 that is 95 s, short of 300; counted from touchdown it would have read 105 s.
  EXPECT_EQ(named(engine.evaluate(engines(1105.0, {false, false}, {5.0, 5.0}), FlightPhase::SHUTDOWN),
                  "engine_shutdown_before_cooldown"),
            Lines{"engine_shutdown_before_cooldown|FAIL|warning|Engine shutdown occurred before required post-landing cooldown elapsed.|ENGINE_SHUTDOWN_BEFORE_COOLDOWN|Engine cooldown before shutdown|=|shutdown|E1,2 shutdown after 95s|>= 300s cooldown|1105.0"});
  EXPECT_TRUE(engine.state().cooldown_shutdown_reported);
  // Unknown previous flags: the note, until a verdict silences the check.
  RuleEngine fresh;
  // The first sample this engine sees already has its one engine off, so there is no earlier
  // running flag to show a shutdown.
  EXPECT_EQ(named(fresh.evaluate(engines(1.0, {false}, {0.0}), FlightPhase::SHUTDOWN), "engine_shutdown_before_cooldown"),
            Lines{"engine_shutdown_before_cooldown|PASS|info|Engine shutdown evidence missing or unreliable; cooldown check skipped.|ENGINE_SHUTDOWN_BEFORE_COOLDOWN|Engine cooldown before shutdown|=|shutdown|-|>= 300s cooldown before shutdown|1.0"});
}

}  // namespace
}  // namespace flyvane_v2::core
