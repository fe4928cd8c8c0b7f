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
using Lines = std::vector<std::string>;

TelemetrySample engines(double ts, std::vector<std::optional<bool>> running, std::vector<std::optional<double>> n1,
                        std::vector<std::optional<bool>> starter = {}) {
  TelemetrySample s("msfs", ts);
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
  EXPECT_FALSE(engine.state().engine_start_ts_by_engine.contains(1));
  (void)engine.evaluate(engines(20.0, {true, false}, {20.0, 0.0}), FlightPhase::PREFLIGHT);
  EXPECT_EQ(engine.state().engine_start_ts_by_engine.at(1), 20.0);
  // High N1 inside the warm-up on two samples: one finding, once.
  EXPECT_TRUE(named(engine.evaluate(engines(30.0, {true, false}, {45.24, 0.0}), FlightPhase::TAXI_OUT),
                    "engine_warmup_high_thrust").empty());
  EXPECT_EQ(named(engine.evaluate(engines(31.0, {true, false}, {45.24, 0.0}), FlightPhase::TAXI_OUT),
                  "engine_warmup_high_thrust"),
            Lines{"engine_warmup_high_thrust|FAIL|warning|N1 exceeded warm-up thrust limit after stable engine running.|ENGINE_WARMUP_HIGH_THRUST|Engine warm-up thrust limit|=|taxi_out|E1 45.2%|<= 40% N1 during first 180s|31.0"});
  EXPECT_TRUE(named(engine.evaluate(engines(32.0, {true, false}, {45.24, 0.0}), FlightPhase::TAXI_OUT),
                    "engine_warmup_high_thrust").empty());
  // Takeoff 95 s after the stable start: too short, once.
  EXPECT_EQ(named(engine.evaluate(engines(115.0, {true, false}, {80.0, 0.0}), FlightPhase::TAKEOFF_ROLL),
                  "engine_warmup_too_short_before_takeoff"),
            Lines{"engine_warmup_too_short_before_takeoff|FAIL|warning|Takeoff began before required engine warm-up elapsed.|ENGINE_WARMUP_TOO_SHORT_BEFORE_TAKEOFF|Engine warm-up before takeoff|=|takeoff_roll|E1 95s|>= 180s after stable running|115.0"});
  EXPECT_TRUE(named(engine.evaluate(engines(116.0, {true, false}, {80.0, 0.0}), FlightPhase::TAKEOFF_ROLL),
                    "engine_warmup_too_short_before_takeoff").empty());
  // An engine already running when observation begins counts as warmed up.
  RuleEngine late;
  EXPECT_TRUE(named(late.evaluate(engines(500.0, {true, true}, {60.0, 60.0}), FlightPhase::TAKEOFF_CONFIG),
                    "engine_warmup_too_short_before_takeoff").empty());
  EXPECT_EQ(late.state().engine_start_ts_by_engine.at(2), 320.0);
  // Unreliable N1 (one engine unknown) gives the note, every sample.
  EXPECT_EQ(named(late.evaluate(engines(501.0, {true, true}, {60.0, std::nullopt}), FlightPhase::TAKEOFF_CONFIG),
                  "engine_warmup_too_short_before_takeoff"),
            Lines{"engine_warmup_too_short_before_takeoff|PASS|info|N1 evidence missing or unreliable; warm-up check skipped.|ENGINE_WARMUP_TOO_SHORT_BEFORE_TAKEOFF|Engine warm-up before takeoff|=|takeoff_config|-|>= 180s after stable running|501.0"});
}

TEST(RuleEngineCooldown, ClockFromReverseAndHighThrustThenShutdownJudgedOnce) {
  RuleEngine engine;
  (void)engine.evaluate(engines(1000.0, {true, true}, {30.0, 30.0}), FlightPhase::TOUCHDOWN);
  EXPECT_EQ(engine.state().cooldown_start_ts, 1000.0);
  EXPECT_EQ(engine.state().cooldown_start_reason, "touchdown_fallback");
  TelemetrySample reverse = engines(1005.0, {true, true}, {70.0, 70.0});
  reverse.reverser_deployed = true;
  (void)engine.evaluate(reverse, FlightPhase::ROLLOUT);
  (void)engine.evaluate(engines(1010.0, {true, true}, {40.0, 39.0}), FlightPhase::ROLLOUT);  // 40 % counts as high
  EXPECT_EQ(engine.state().cooldown_start_ts, 1010.0);
  EXPECT_EQ(engine.state().cooldown_start_reason, "high_n1");
  (void)engine.evaluate(engines(1100.0, {true, true}, {20.0, 20.0}), FlightPhase::SHUTDOWN);
  EXPECT_EQ(named(engine.evaluate(engines(1105.0, {false, false}, {5.0, 5.0}), FlightPhase::SHUTDOWN),
                  "engine_shutdown_before_cooldown"),
            Lines{"engine_shutdown_before_cooldown|FAIL|warning|Engine shutdown occurred before required post-landing cooldown elapsed.|ENGINE_SHUTDOWN_BEFORE_COOLDOWN|Engine cooldown before shutdown|=|shutdown|E1,2 shutdown after 95s|>= 300s cooldown|1105.0"});
  EXPECT_TRUE(engine.state().cooldown_shutdown_reported);
  // Unknown previous flags: the note, until a verdict silences the check.
  RuleEngine fresh;
  EXPECT_EQ(named(fresh.evaluate(engines(1.0, {false}, {0.0}), FlightPhase::SHUTDOWN), "engine_shutdown_before_cooldown"),
            Lines{"engine_shutdown_before_cooldown|PASS|info|Engine shutdown evidence missing or unreliable; cooldown check skipped.|ENGINE_SHUTDOWN_BEFORE_COOLDOWN|Engine cooldown before shutdown|=|shutdown|-|>= 300s cooldown before shutdown|1.0"});
}

}  // namespace
}  // namespace flyvane_v2::core
