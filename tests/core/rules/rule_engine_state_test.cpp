/*
 * Tests the memory that the rule engine keeps between samples and the small functions that feed
 * it. Timed runs are checked first, because many rules rest on them: a run has a start, an
 * optional hold time and a count of active samples. Then come the readings for ground state and
 * height, the altitude bands, and the events that clear state, namely a phase change, a landing, a
 * new beacon context and a session reset. Several tests plant runs through mutable_state and then
 * look at which of them survive. The order of calls matters wherever one engine is used for more
 * than one sample.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
namespace {

// A sample with nothing but a source and a time, so each test sets exactly the signals it depends
// on.
TelemetrySample at(double ts) {
  return TelemetrySample("msfs", ts);
}

// The three values of a state are the start of the run, the time until which it is held, and the
// number of active samples. The function returns the start while the run lives and nothing once it
// has ended.
TEST(RuleTimedState, UpdateLatchGraceAndSustainedCases) {
  TimedRuleState state;
  // Latch of 5 s: the bound is inclusive and the count does not grow while held.
  EXPECT_EQ(RuleEngine::update_timed_state(state, true, at(10.0), 5.0), 10.0);
  // Inactive but still inside the hold from 10.0 to 15.0, so the original start is returned.
  EXPECT_EQ(RuleEngine::update_timed_state(state, false, at(14.0), 5.0), 10.0);
  EXPECT_EQ(RuleEngine::update_timed_state(state, false, at(15.0), 5.0), 10.0);
  EXPECT_EQ(state, (TimedRuleState{10.0, 15.0, 1}));
  // Past the hold the run ends and the whole state is cleared, count included, so the next active
  // sample begins at 1 again.
  EXPECT_EQ(RuleEngine::update_timed_state(state, false, at(15.1), 5.0), std::nullopt);
  EXPECT_EQ(state, TimedRuleState{});
  // Held and resumed: one run.
  RuleEngine::update_timed_state(state, true, at(10.0), 5.0);
  RuleEngine::update_timed_state(state, true, at(11.0), 5.0);
  RuleEngine::update_timed_state(state, false, at(12.0), 5.0);
  RuleEngine::update_timed_state(state, true, at(13.0), 5.0);
  // Three active samples at 10.0, 11.0 and 13.0 count, the held one at 12.0 does not. The last
  // active sample moves the hold to 13.0 + 5.0 = 18.0, while the start stays at 10.0.
  EXPECT_EQ(state, (TimedRuleState{10.0, 18.0, 3}));
  // No latch: the first inactive sample ends the run.
  TimedRuleState plain;
  RuleEngine::update_timed_state(plain, true, at(1.0));
  EXPECT_EQ(RuleEngine::update_timed_state(plain, false, at(1.5)), std::nullopt);
  // Without a usable time no start is recorded, so a NaN start can never stick.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {nan, std::numeric_limits<double>::infinity()}) {
    TimedRuleState s;
    EXPECT_EQ(RuleEngine::update_timed_state(s, true, at(bad), 5.0), std::nullopt);
    // The sample is still counted although it has no start. When the sample at 50.0 supplies one,
    // the count is 1 again and not 2, so the untimed sample does not help to satisfy a minimum.
    EXPECT_EQ(s, (TimedRuleState{std::nullopt, std::nullopt, 1}));
    EXPECT_EQ(RuleEngine::update_timed_state(s, true, at(50.0)), 50.0);  // the next timed sample begins again
    EXPECT_EQ(s, (TimedRuleState{50.0, std::nullopt, 1}));
    EXPECT_FALSE(RuleEngine::sample_ts(at(bad)).has_value());
  }

  // Only 2.9 s of 3.0 have passed here; at exactly 3.0 s the grace is over.
  EXPECT_FALSE(RuleEngine::grace_elapsed(at(102.9), 100.0, 3.0));
  EXPECT_TRUE(RuleEngine::grace_elapsed(at(103.0), 100.0, 3.0));
  // Without a usable time the answer depends on the rest: no grace to wait for, or no recorded
  // start, counts as elapsed, while a real grace of 3.0 s with a known start does not.
  EXPECT_TRUE(RuleEngine::grace_elapsed(at(nan), 100.0, 0.0));
  EXPECT_TRUE(RuleEngine::grace_elapsed(at(nan), std::nullopt, 3.0));
  EXPECT_FALSE(RuleEngine::grace_elapsed(at(nan), 100.0, 3.0));

  // Two samples but only 0.5 s: the count alone is enough by default. With the last argument true
  // the duration must be met as well, which happens at 103.0.
  const TimedRuleState two{100.0, std::nullopt, 2};
  EXPECT_TRUE(RuleEngine::sustained_rule_elapsed(at(100.5), two, 100.0, 3.0, 2));
  EXPECT_FALSE(RuleEngine::sustained_rule_elapsed(at(100.5), two, 100.0, 3.0, 2, true));
  EXPECT_TRUE(RuleEngine::sustained_rule_elapsed(at(103.0), two, 100.0, 3.0, 2, true));
  // A minimum of zero or less is raised to 1, so a run with a single sample already satisfies it
  // after 0.1 s.
  const TimedRuleState one{100.0, std::nullopt, 1};
  EXPECT_TRUE(RuleEngine::sustained_rule_elapsed(at(100.1), one, 100.0, 3.0, 0));   // 0 counts as 1
  EXPECT_TRUE(RuleEngine::sustained_rule_elapsed(at(100.1), one, 100.0, 3.0, -4));
}

// Sources are asked in a fixed order, and the first that has an answer decides.
TEST(RuleGroundState, FlagsThenLandingHeight) {
  struct Row {
    std::optional<bool> on_ground, wow;
    std::optional<double> agl;
    std::optional<bool> expected;
  };
  // A false on_ground beats a true wow, and wow beats a height of 900 ft. With neither flag, 5 ft
  // means on the ground and 80 ft airborne, while 40 ft lies between the two limits and stays
  // undecided.
  const std::vector<Row> rows{
      {false, true, std::nullopt, false}, {std::nullopt, true, 900.0, true},  {std::nullopt, std::nullopt, 5.0, true},
      {std::nullopt, std::nullopt, 80.0, false}, {std::nullopt, std::nullopt, 40.0, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    TelemetrySample s = at(1.0);
    s.on_ground = row.on_ground;
    s.wow = row.wow;
    s.alt_agl_ft = row.agl;
    EXPECT_EQ(RuleEngine::ground_state(s), row.expected);
  }
}

TEST(RuleAltitudeAccessors, LandingHeightSources) {
  // Takes a function that fills in a blank sample, so every case lists only the sources it is
  // about.
  const auto height = [](auto&& fill) {
    TelemetrySample s = at(1.0);
    fill(s);
    return RuleEngine::landing_agl_ft(s);
  };
  // At 140 kt a radio height of 50 ft is passed over in favour of the 800 ft AGL value. The next
  // two cases keep those heights and let the radio value win, once through lower speeds and once
  // through weight on wheels.
  EXPECT_EQ(height([](TelemetrySample& s) { s.radio_alt_ft = 50.0; s.alt_agl_ft = 800.0; s.gs_kts = 140.0; }), 800.0);
  EXPECT_EQ(height([](TelemetrySample& s) { s.radio_alt_ft = 50.0; s.alt_agl_ft = 800.0; s.gs_kts = 90.0; s.ias_kts = 95.0; }), 50.0);
  EXPECT_EQ(height([](TelemetrySample& s) { s.radio_alt_ft = 50.0; s.alt_agl_ft = 800.0; s.gs_kts = 140.0; s.wow = true; }), 50.0);
  // A negative radio height is raised to zero, but a negative AGL value in the next case is
  // returned as it is.
  EXPECT_EQ(height([](TelemetrySample& s) { s.radio_alt_ft = -3.0; }), 0.0);
  EXPECT_EQ(height([](TelemetrySample& s) { s.alt_agl_ft = -12.0; }), -12.0);
  // Evidence that forbids its use blocks the radio height too: neither 20 ft nor 30 ft is
  // returned.
  EXPECT_EQ(height([](TelemetrySample& s) {
              s.radio_alt_ft = 30.0;
              s.low_altitude_evidence = Json::object({{"sop_marker_use_allowed", false}, {"selected_height_ft", 20.0}});
            }),
            std::nullopt);
  // A height taken from the evidence is also raised to zero when negative.
  EXPECT_EQ(height([](TelemetrySample& s) {
              s.low_altitude_evidence = Json::object({{"sop_marker_use_allowed", true}, {"selected_height_ft", -4.0}});
            }),
            0.0);
  // Wrong types count as not given, never as a failure.
  EXPECT_EQ(height([](TelemetrySample& s) {
              s.low_altitude_evidence = Json::object({{"sop_marker_use_allowed", true}, {"selected_height_ft", "12"}});
            }),
            std::nullopt);
  // With no other altitude set the trend falls back to the height above ground. When both
  // indicated and MSL altitude are present, the indicated one is preferred.
  TelemetrySample trend = at(1.0);
  trend.alt_agl_ft = 44.0;
  EXPECT_EQ(RuleEngine::trend_altitude_ft(trend), 44.0);
  trend.indicated_alt_ft = 5000.0;
  trend.alt_msl_ft = 5100.0;
  EXPECT_EQ(RuleEngine::indicated_or_baro_alt_ft(trend), 5000.0);
}

// The same altitude of 10,000 ft gives three different answers: unknown on a fresh engine, true
// after 8000 ft and false after 12,000 ft. Between its two limits the band repeats what it decided
// last.
TEST(RuleEngineState, AltitudeBandsHysteresisAndIasBand) {
  struct Step {
    double alt;
    std::optional<bool> below_10000, ias_band;
  };
  // The below-10,000 band switches on below 9200 and off above 11000; the IAS band at 9000.
  const std::vector<std::vector<Step>> runs{
      {{10000.0, std::nullopt, false}},
      {{8000.0, true, true}, {9500.0, true, false}, {10000.0, true, false}, {11000.0, true, false}, {11000.1, false, false}},
      {{12000.0, false, false}, {10000.0, false, false}, {9000.0, true, false}, {8999.9, true, true}},
  };
  for (const auto& run : runs) {
    // One engine per run and not per step, since the hysteresis lives in the engine and each step
    // builds on the previous one.
    RuleEngine engine;
    for (const Step& step : run) {
      TelemetrySample s = at(1.0);
      s.indicated_alt_ft = step.alt;
      // The IAS band is asked on the same sample but has no such memory in these runs: at 9500 ft
      // it is already false while the wider band still holds, and at exactly 9000 ft it is false
      // too.
      EXPECT_EQ(engine.update_below_10000_state(s), step.below_10000) << step.alt;
      EXPECT_EQ(engine.update_below_8000_ias_state(s), step.ias_band) << step.alt;
    }
  }
}

// The airborne period begins with the first sample known to be off the ground and ends with one
// known to be on it.
TEST(RuleEngineState, AirborneTrackerAndPostTakeoffGrace) {
  RuleEngine engine;
  TelemetrySample air = at(1000.0);
  air.on_ground = false;
  engine.observe_airborne_state(air);
  TelemetrySample unknown = at(1010.0);
  engine.observe_airborne_state(unknown);  // neither starts nor ends the period
  EXPECT_EQ(engine.state().airborne_since_ts, 1000.0);
  // Counted from 1000.0, the grace covers 59.9 s and has ended at exactly 60 s.
  EXPECT_TRUE(engine.within_post_takeoff_vs_grace(at(1059.9)));
  EXPECT_FALSE(engine.within_post_takeoff_vs_grace(at(1060.0)));
  // Planted by hand so that the landing below has a climb run to clear; a run left over from this
  // flight would otherwise count toward the next climb.
  engine.mutable_state().climb_extreme_vs_state = {1.0, std::nullopt, 2};
  TelemetrySample ground = at(1100.0);
  ground.on_ground = true;
  engine.observe_airborne_state(ground);
  EXPECT_FALSE(engine.state().airborne_since_ts.has_value());
  EXPECT_EQ(engine.state().climb_extreme_vs_state, TimedRuleState{});
}

// Markers are found inside longer text and without regard to case, as "POSITION JUMP detected"
// shows. A marker that appears as a key does not count, and a sample without a trace is not a
// recovery sample.
TEST(RuleEngineState, DataQualityRecoveryMarkersInValuesOnly) {
  TelemetrySample s = at(1.0);
  s.altitude_trace = Json::object({{"reason", "POSITION JUMP detected"}});
  EXPECT_TRUE(RuleEngine::is_data_quality_recovery_sample(s));
  s.altitude_trace = Json::object({{"plausibility_recovered", "steady"}});
  EXPECT_FALSE(RuleEngine::is_data_quality_recovery_sample(s));
  s.altitude_trace = Json::object({{"a", "plausibility_recovered_after_suppression"}});
  EXPECT_TRUE(RuleEngine::is_data_quality_recovery_sample(s));
  s.altitude_trace = std::nullopt;
  EXPECT_FALSE(RuleEngine::is_data_quality_recovery_sample(s));
}

// Every phase-scoped run set, then one sample of the next phase: which runs survive.
TEST(RuleEngineState, PhaseScopedResets) {
  // Differs from a default state in both start and count, so a cleared run cannot be mistaken for
  // a kept one.
  const TimedRuleState run{5.0, std::nullopt, 2};
  struct Row {
    FlightPhase from, to;
    bool engine_start_beacon, taxi, departure, shutdown;  // survives
  };
  // TAXI_IN keeps the taxi and engine-start runs but drops the departure ones, and TAKEOFF_CONFIG
  // does the reverse. Shutdown runs live only while the phase stays SHUTDOWN; even PARKED clears
  // them.
  const std::vector<Row> rows{
      {FlightPhase::TAXI_OUT, FlightPhase::TAKEOFF_CONFIG, false, false, true, false},
      {FlightPhase::TAXI_OUT, FlightPhase::TAXI_IN, true, true, false, false},
      {FlightPhase::APPROACH, FlightPhase::FLARE, false, false, false, false},
      {FlightPhase::CLIMB, FlightPhase::CRUISE, false, false, true, false},
      {FlightPhase::SHUTDOWN, FlightPhase::PARKED, false, false, false, false},
      {FlightPhase::SHUTDOWN, FlightPhase::SHUTDOWN, false, false, false, true},
  };
  for (const Row& row : rows) {
    RuleEngine engine;
    // A reference into the engine, so the checks after the reset see the live state and not a
    // copy.
    auto& s = engine.mutable_state();
    s.beacon_required_state = s.beacon_violation_state = run;
    s.taxi_beacon_required_state = s.taxi_beacon_violation_state = s.taxi_light_violation_state =
        s.taxi_speed_violation_state = run;
    s.strobe_required_state = s.transponder_required_state = run;
    s.shutdown_phase_state = s.shutdown_engines_off_state = s.shutdown_engines_running_state =
        s.shutdown_beacon_violation_state = run;
    s.pitch_violation_state = run;
    // An entry without content is enough, since the test asks only whether the key is still there.
    // It must vanish together with the taxi runs, or a confirmation could outlast the run it
    // belongs to.
    s.beacon_confirmation_keys["taxi_beacon_on"] = {};
    engine.reset_phase_scoped_states(row.to);
    const auto kept = [&](const TimedRuleState& st) { return st == run; };
    EXPECT_EQ(kept(s.beacon_required_state) && kept(s.beacon_violation_state), row.engine_start_beacon);
    EXPECT_EQ(kept(s.taxi_beacon_required_state) && kept(s.taxi_beacon_violation_state) &&
                  kept(s.taxi_light_violation_state) && kept(s.taxi_speed_violation_state),
              row.taxi);
    EXPECT_EQ(s.beacon_confirmation_keys.contains("taxi_beacon_on"), row.taxi);
    EXPECT_EQ(kept(s.strobe_required_state) && kept(s.transponder_required_state), row.departure);
    EXPECT_EQ(kept(s.shutdown_phase_state) && kept(s.shutdown_engines_off_state) &&
                  kept(s.shutdown_engines_running_state) && kept(s.shutdown_beacon_violation_state),
              row.shutdown);
    EXPECT_TRUE(kept(s.pitch_violation_state));  // shared by the airborne phases: never phase-scoped
  }
}

// The fields that identify where beacon evidence comes from. Callers vary only the selected
// source, so a change of context has a single cause.
Json strict_evidence(std::string_view selected_source) {
  return Json::object({{"strict", true}, {"effective_profile", "fenix"}, {"profile_generation", 1},
                       {"source_generation", 2}, {"source_instance_fingerprint", "abc"},
                       {"selected_source", selected_source}});
}

// A confirmation run must not mix samples from two beacon sources, so a changed context drops all
// beacon runs. Runs of other rules and the codes already reported stay.
TEST(RuleEngineState, BeaconContextChangeClearsEveryBeaconRunOnly) {
  RuleEngine engine;
  const TimedRuleState run{5.0, std::nullopt, 2};
  const Json first = strict_evidence("beacon_l");
  (void)engine.evaluate(at(1.0), FlightPhase::TAXI_OUT, {}, &first);
  // Stops the test here if no context was recorded, because the comparisons below would then have
  // nothing to change from.
  ASSERT_TRUE(engine.state().beacon_context_key.has_value());
  auto& s = engine.mutable_state();
  // Planted after the first evaluation, so that the call which records the initial context cannot
  // clear them.
  s.beacon_required_state = s.taxi_beacon_required_state = s.taxi_beacon_violation_state =
      s.pitch_violation_state = run;
  s.beacon_emitted_codes.insert("BEACON_OFF_MOVING_OR_AIR");
  // The same context (1 == 1.0) and non-strict evidence change nothing.
  Json same = strict_evidence("beacon_l");
  same["profile_generation"] = 1.0;
  // The text "true" does not make evidence strict, so its different source is ignored and the
  // context stays as it was.
  const Json loose = Json::object({{"strict", "true"}, {"selected_source", "other"}});
  (void)engine.evaluate(at(2.0), FlightPhase::TAXI_OUT, {}, &same);
  (void)engine.evaluate(at(3.0), FlightPhase::TAXI_OUT, {}, &loose);
  EXPECT_EQ(s.taxi_beacon_required_state, run);
  // Only the selected source differs from the first evidence, and that alone is enough to clear
  // the runs.
  const Json changed = strict_evidence("beacon_r");
  (void)engine.evaluate(at(4.0), FlightPhase::TAXI_OUT, {}, &changed);
  EXPECT_EQ(s.beacon_required_state, TimedRuleState{});
  EXPECT_EQ(s.taxi_beacon_required_state, TimedRuleState{});
  EXPECT_EQ(s.taxi_beacon_violation_state, TimedRuleState{});
  EXPECT_EQ(s.pitch_violation_state, run);
  EXPECT_TRUE(s.beacon_emitted_codes.contains("BEACON_OFF_MOVING_OR_AIR"));
  EXPECT_EQ(engine.beacon_evidence(), json_empty_object());  // not held past the call
}

// The per-engine flags are fixed at one running and one stopped whatever the count says, so a test
// can tell which of the two inputs reached the engine's memory.
TelemetrySample with_engines(double ts, std::int64_t running, std::optional<bool> reliable) {
  TelemetrySample s = at(ts);
  s.engine_count_running = running;
  EngineStateEvidence evidence;
  evidence.reliable = reliable;
  evidence.running_by_engine = {true, false};
  s.engine_state_evidence = Evidence::of(std::move(evidence));
  return s;
}

// The engine remembers the last count, its reliability and the per-engine flags even in phases
// that produce no findings.
TEST(RuleEngineDispatch, EngineMemoryParkedAndUnauthoritativePreflight) {
  RuleEngine engine;
  // Beacon evidence that is a list and not a mapping must be tolerated like missing evidence,
  // without stopping the engine memory from being updated.
  const Json list = Json::array({1});
  EXPECT_TRUE(engine.evaluate(with_engines(1.0, 2, true), FlightPhase::PARKED, {}, &list).empty());
  EXPECT_EQ(engine.state().last_engine_count_running, 2);
  EXPECT_EQ(engine.state().last_engine_count_running_reliable, true);
  EXPECT_EQ(engine.state().last_running_by_engine, (std::vector<std::optional<bool>>{true, false}));
  EngineStateEvidence partial;
  partial.reliable = true;
  partial.running_by_engine = {true, std::nullopt};  // one engine unknown: no per-engine answer
  TelemetrySample unknown("msfs", 1.5);
  unknown.engine_state_evidence = Evidence::of(std::move(partial));
  EXPECT_FALSE(RuleEngine::engine_running_by_engine(unknown).has_value());
  // Unauthoritative preflight leaves the engine count; the per-engine flags always follow.
  (void)engine.evaluate(with_engines(2.0, 0, false), FlightPhase::PREFLIGHT, {}, nullptr, false);
  // The count of 2 from the PARKED sample is still there: the zero arrived with the authoritative
  // flag off and was not taken over.
  EXPECT_EQ(engine.state().last_engine_count_running, 2);
  EXPECT_FALSE(engine.state().last_running_by_engine.has_value());  // unreliable evidence
  (void)engine.evaluate(with_engines(3.0, 0, std::nullopt), FlightPhase::PREFLIGHT);
  // With the default authoritative flag the zero is stored. Its missing reliability is remembered
  // as false, not as unknown.
  EXPECT_EQ(engine.state().last_engine_count_running, 0);
  EXPECT_EQ(engine.state().last_engine_count_running_reliable, false);
}

// A reset must clear everything learned from samples but keep what the engine was configured with.
TEST(RuleEngineDispatch, ResetSessionBehavesAsNewEngineWithSameThresholds) {
  RuleThresholds thresholds;
  thresholds.taxi_speed_max_kts = 25.0;
  RuleEngine engine(thresholds);
  // Together with the climb altitude, the airborne flag and the strict evidence, this one
  // evaluation fills the altitude band, the airborne start, the beacon context and the engine
  // count.
  TelemetrySample s = with_engines(1.0, 2, true);
  s.indicated_alt_ft = 3000.0;
  s.on_ground = false;
  const Json evidence = strict_evidence("beacon_l");
  (void)engine.evaluate(s, FlightPhase::CLIMB, {}, &evidence);
  // Set by hand, since the single climb sample is not meant to trigger a warm-up report.
  engine.mutable_state().warmup_high_thrust_reported = true;
  engine.reset_session();
  EXPECT_EQ(engine.thresholds(), thresholds);
  EXPECT_EQ(engine.engine_sop_policy(), EngineSopPolicy{});
  // Joined with "or", so a single leftover among these five makes the check fail.
  EXPECT_FALSE(engine.state().below_10000_restrictions_active || engine.state().airborne_since_ts ||
               engine.state().beacon_context_key || engine.state().last_engine_count_running ||
               engine.state().warmup_high_thrust_reported);
}

}  // namespace
}  // namespace flyvane_v2::core
