// The offline landing analysis: LandingEngine.update per sample over a whole landing (a
// stable approach through both markers, touchdown, rollout and runway exit, 10 samples a
// second) with the profile as a record, and ScoringEngine.score of that landing with 200
// SOP findings under a profile with disabled and non-penalizing checks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/landing/centerline_engine.hpp"
#include "flyvane_v2/core/landing/landing_engine.hpp"
#include "flyvane_v2/core/landing/scoring_engine.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rules.hpp"
#include "sample_benchmarks.hpp"
#include "support/landing_flight.hpp"

namespace {

using namespace flyvane_v2::core;
using flyvane_bench::report_items;
using flyvane_v2::Json;

// Both benchmarks in this file take their profile from here, so a change to a limit or a check
// list shifts both sets of figures. The rules object is created inside behavior_hints before its
// list of check names is set.
AircraftProfile airliner_profile() {
  AircraftProfile profile;
  profile.name = "bench_airliner";
  profile.category = "airliner";
  profile.limits = Json::object();
  profile.limits["approach_ias_1000_min"] = 125.0;
  profile.limits["approach_vs_500_max_fpm"] = 900.0;
  profile.disabled_checks = {"climb_vs_limit", "ped_required"};
  profile.behavior_hints = Json::object();
  profile.behavior_hints["rules"] = Json::object();
  profile.behavior_hints["rules"]["non_penalizing_checks"] = Json::array({"seatbelt_required", "beacon_required"});
  return profile;
}

// One iteration is a whole landing, fed to the engine in sample order. The flight, the profile and
// the starting allocation count are all made ahead of the loop, so building the inputs is in
// neither the time nor the allocation figures.
void BM_LandingEngineUpdate(benchmark::State& state) {
  const auto samples = flyvane_v2::test::landing_flight();
  const AircraftProfile profile = airliner_profile();
  const std::uint64_t before = flyvane_bench::allocations();
  for (auto _ : state) {
    // The engine holds the state of the landing it has seen, so each iteration starts a new one.
    // Its construction and destruction are therefore part of the measured time.
    LandingEngine engine;
    for (const auto& sample : samples) benchmark::DoNotOptimize(engine.update(sample, profile));
    // A flight that never completes its rollout would give the time of a partial analysis, so the
    // run is marked as failed instead of reporting it.
    if (!engine.report()->rollout->rollout_completed) state.SkipWithError("the landing was not analysed");
  }
  // The item count is the number of samples in one iteration, which makes the counters per sample
  // although the timed unit is a landing.
  report_items(state, samples.size(), before, "us_per_sample", "allocs_per_sample");
}
BENCHMARK(BM_LandingEngineUpdate)->Unit(benchmark::kMillisecond);

// The fields cycle with periods 8, 3, 5 and 6, so the whole pattern repeats after 120 findings.
// With 200 findings, 67 fail (i = 0, 3, ... 198), and 14 of those, the multiples of 15, are only
// "info".
std::vector<RuleResult> findings(std::size_t count) {
  const char* names[] = {"taxi_beacon_on",    "descent_seatbelt_on_below_10000",
                         "climb_vs_max",      "descent_ias_below_10000",
                         "takeoff_strobe_on", "shutdown_engines_off",
                         "taxi_speed_limit",  "takeoff_landing_lights_on"};
  const char* messages[] = {"Beacon on before engine start.",
                            "Seatbelt sign off below 10,000 ft.",
                            "Climb rate within limits.",
                            "IAS 262 kt above 250 kt below 10,000 ft.",
                            "Strobe check skipped: signal missing.",
                            "Engines running at shutdown. Marked as non-penalizing by profile hint."};
  std::vector<RuleResult> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(RuleResult{.name = names[i % 8],
                             .passed = i % 3 != 0,
                             .severity = i % 5 == 0 ? "info" : "warning",
                             .message = messages[i % 6]});
  }
  return out;
}

// The landing is analysed once before the loop, so only scoring is timed. The engine stays in
// scope throughout because landing is a reference obtained through its report.
void BM_ScoringEngineScore(benchmark::State& state) {
  LandingEngine engine;
  for (const auto& sample : flyvane_v2::test::landing_flight()) (void)engine.update(sample);
  const LandingReport& landing = *engine.report();
  const AircraftProfile profile = airliner_profile();
  const std::vector<RuleResult> rules = findings(static_cast<std::size_t>(state.range(0)));
  const CenterlineDeviationResult centerline{.valid = true, .lateral_deviation_m = 3.2};
  const ScoringEngine scoring;
  const std::uint64_t before = flyvane_bench::allocations();
  for (auto _ : state) {
    // The landing and the centerline result are passed by address and are the same objects in each
    // iteration, so both must outlive the loop.
    benchmark::DoNotOptimize(scoring.score(&landing, rules, {.centerline_result = &centerline, .profile = profile}));
  }
  report_items(state, 1, before, "us_per_score", "allocs_per_score");
}
BENCHMARK(BM_ScoringEngineScore)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
