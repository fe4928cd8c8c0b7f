// evaluate over a whole synthetic flight (ground, takeoff, climb, cruise, descent, approach,
// landing, taxi-in, shutdown), with the profile as a record and by name through the cache.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace {

using flyvane_v2::Json;
using namespace flyvane_v2::core;

struct Step {
  TelemetrySample sample;
  FlightPhase phase;
};

std::vector<Step> flight() {
  struct Leg {
    FlightPhase phase;
    int samples;
    double agl, gs, vs;
    bool ground;
  };
  const std::vector<Leg> legs{
      {FlightPhase::PREFLIGHT, 60, 0, 0, 0, true},    {FlightPhase::TAXI_OUT, 240, 0, 14, 0, true},
      {FlightPhase::TAKEOFF_ROLL, 40, 0, 120, 0, true}, {FlightPhase::CLIMB, 600, 5000, 250, 2500, false},
      {FlightPhase::CRUISE, 1200, 35000, 450, 0, false}, {FlightPhase::DESCENT, 600, 8000, 280, -2000, false},
      {FlightPhase::APPROACH, 240, 900, 150, -700, false}, {FlightPhase::FLARE, 10, 20, 140, -300, false},
      {FlightPhase::ROLLOUT, 40, 0, 60, 0, true},     {FlightPhase::TAXI_IN, 240, 0, 12, 0, true},
      {FlightPhase::SHUTDOWN, 300, 0, 0, 0, true},
  };
  std::vector<Step> out;
  double ts = 0.0;
  for (const Leg& leg : legs) {
    for (int i = 0; i < leg.samples; ++i, ts += 0.5) {
      TelemetrySample s("msfs", ts);
      s.on_ground = leg.ground;
      s.alt_agl_ft = leg.agl;
      s.indicated_alt_ft = leg.agl + 500.0;
      s.gs_kts = leg.gs;
      s.ias_kts = leg.gs;
      s.vs_fpm = leg.vs;
      s.pitch_deg = 3.0;
      s.bank_deg = 5.0;
      s.beacon_on = true;
      s.strobe_on = !leg.ground || leg.phase == FlightPhase::TAKEOFF_ROLL;
      s.taxi_lights_on = true;
      s.transponder_mode = "TA/RA";
      s.gear_down = leg.agl < 10000.0;
      s.flap_ratio = 0.5;
      s.parking_brake_set = leg.phase == FlightPhase::SHUTDOWN;
      s.engine_count_running = leg.phase == FlightPhase::SHUTDOWN && i > 100 ? 0 : 2;
      EngineStateEvidence evidence;
      evidence.reliable = true;
      const bool running = *s.engine_count_running > 0;
      evidence.running_by_engine = {running, running};
      evidence.n1_pct_by_engine = {running ? 30.0 : 0.0, running ? 30.0 : 0.0};
      s.engine_state_evidence = Evidence::of(std::move(evidence));
      out.push_back({std::move(s), leg.phase});
    }
  }
  return out;
}

const Json& strict_evidence() {
  static const Json evidence = Json::parse(R"({"strict":true,"effective_profile":"bench","profile_generation":1,
    "source_generation":1,"source_instance_fingerprint":"f","selected_source":"beacon",
    "sensor":{"declared_status":"supported","runtime_status":"available","fresh":true},
    "dependencies":{"beacon_before_engine_start":{"status":"healthy"},"beacon_on_while_moving":{"status":"healthy"},
    "engine_shutdown_beacon":{"status":"healthy"}},"profile_generation_current":true,"source_instance_current":true,
    "normalized_state":"on","selected_source_accepted":true,"profile_active":true,"phase_transition_valid":true,
    "context":{"engine_evidence_reliable":true,"movement_evidence_reliable":true,"ground_evidence_reliable":true}})");
  return evidence;
}

void run_flight(benchmark::State& state, RuleEngine& engine, const RuleProfileArgument& profile) {
  static const std::vector<Step> steps = flight();
  std::size_t findings = 0;
  for (auto _ : state) {
    engine.reset_session();
    for (const Step& step : steps) findings += engine.evaluate(step.sample, step.phase, profile, &strict_evidence()).size();
  }
  benchmark::DoNotOptimize(findings);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * steps.size()));
}

void BM_RuleEngineFlightProfileObject(benchmark::State& state) {
  const AircraftProfile profile = RuleEngine::profile_from_mapping(
      Json::parse(R"({"name":"bench","category":"airliner","limits":{"below_10000_ias_max":250}})"));
  RuleEngine engine;
  run_flight(state, engine, std::cref(profile));
}
BENCHMARK(BM_RuleEngineFlightProfileObject)->Unit(benchmark::kMillisecond);

void BM_RuleEngineFlightProfileName(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "flyvane_rule_bench_profiles";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bench.json") << R"({"name":"bench","category":"airliner","limits":{"below_10000_ias_max":250}})";
  RuleEngine engine(std::nullopt, std::make_shared<ProfileCache>(dir));
  run_flight(state, engine, std::string_view("bench"));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RuleEngineFlightProfileName)->Unit(benchmark::kMillisecond);

}  // namespace
