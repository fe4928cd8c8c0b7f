// evaluate per sample: over the recorded whole flights of tests/fixtures/rules (an airliner
// with strict beacon evidence, a piston GA flight, a turboprop with unreliable engine
// evidence) and over a long synthetic flight, with the profile as a record and by name
// through the profile cache. Reports the per-sample median, 99th percentile and worst time,
// and the profile files the cache opened (a name must not read its file per sample).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/rules/rule_replay.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace {

using flyvane_v2::Json;
using namespace flyvane_v2::core;

// One evaluate call as the window makes it.
struct Step {
  // Steps own nothing: the sample and the evidence belong to the replay or synthetic flight they
  // came from, which must outlive them. A null beacon_evidence means the step has none.
  const TelemetrySample* sample;
  FlightPhase phase;
  const Json* beacon_evidence;
  bool authoritative = true;
  bool pending_descent = false;
};

// The name doubles as the stem of the profile's file in run_flights, so flights run together need
// distinct names.
struct Flight {
  std::string profile_name;
  Json profile_json;  // the profile's fields, also written as its file for the name form
  AircraftProfile profile;
  std::vector<Step> steps;
};

// ---- the recorded flights ----

struct RecordedFlights {
  // The flights' steps point into these replays, so the list must not change once the flights are
  // built.
  std::vector<flyvane_v2::test::RuleReplay> replays;
  std::vector<Flight> flights;

  RecordedFlights() {
    for (const char* name : {"airliner_strict_beacon.jsonl", "ga_piston.jsonl", "unreliable_engine_evidence.jsonl"}) {
      replays.push_back(flyvane_v2::test::load_rule_replay(name));
    }
    // Starts only after every replay is loaded, so no later push_back can disturb the addresses
    // taken here.
    for (const auto& replay : replays) {
      Flight flight{replay.profile.at("name").get<std::string>(), replay.profile,
                    RuleEngine::profile_from_mapping(replay.profile), {}};
      for (const auto& step : replay.steps) {
        flight.steps.push_back({&step.sample, step.phase, step.beacon_evidence ? &*step.beacon_evidence : nullptr,
                                step.authoritative, step.pending_descent});
      }
      flights.push_back(std::move(flight));
    }
  }
};

// Built on first use and kept for the whole program, so both recorded benchmarks share one load
// and the pointers into it stay valid.
const RecordedFlights& recorded() {
  static const RecordedFlights r;
  return r;
}

// ---- the synthetic flight: ground, takeoff, climb, cruise, descent, approach, landing,
// taxi-in and shutdown, one sample every 0.5 s ----

const Json& strict_evidence() {
  // One constant record serves every step of the synthetic flight. Its normalized state of "on"
  // agrees with the samples, whose beacon is on throughout.
  static const Json evidence = Json::parse(R"({"strict":true,"effective_profile":"bench","profile_generation":1,
    "source_generation":1,"source_instance_fingerprint":"f","selected_source":"beacon",
    "sensor":{"declared_status":"supported","runtime_status":"available","fresh":true},
    "dependencies":{"beacon_before_engine_start":{"status":"healthy"},"beacon_on_while_moving":{"status":"healthy"},
    "engine_shutdown_beacon":{"status":"healthy"}},"profile_generation_current":true,"source_instance_current":true,
    "normalized_state":"on","selected_source_accepted":true,"profile_active":true,"phase_transition_valid":true,
    "context":{"engine_evidence_reliable":true,"movement_evidence_reliable":true,"ground_evidence_reliable":true}})");
  return evidence;
}

// The steps point into samples, so a copy of this struct would still refer to the original's
// samples. It is used only as the static in synthetic().
struct SyntheticFlight {
  std::vector<TelemetrySample> samples;
  Flight flight;

  SyntheticFlight() {
    struct Leg {
      FlightPhase phase;
      int samples;
      double agl, gs, vs;
      bool ground;
    };
    // The legs add up to 3570 samples, which at 0.5 s apart run from 0 to 1784.5 s.
    const std::vector<Leg> legs{
        {FlightPhase::PREFLIGHT, 60, 0, 0, 0, true},      {FlightPhase::TAXI_OUT, 240, 0, 14, 0, true},
        {FlightPhase::TAKEOFF_ROLL, 40, 0, 120, 0, true}, {FlightPhase::CLIMB, 600, 5000, 250, 2500, false},
        {FlightPhase::CRUISE, 1200, 35000, 450, 0, false}, {FlightPhase::DESCENT, 600, 8000, 280, -2000, false},
        {FlightPhase::APPROACH, 240, 900, 150, -700, false}, {FlightPhase::FLARE, 10, 20, 140, -300, false},
        {FlightPhase::ROLLOUT, 40, 0, 60, 0, true},       {FlightPhase::TAXI_IN, 240, 0, 12, 0, true},
        {FlightPhase::SHUTDOWN, 300, 0, 0, 0, true},
    };
    // Runs index for index with samples until the steps join the two.
    std::vector<FlightPhase> phases;
    double ts = 0.0;
    for (const Leg& leg : legs) {
      // The clock carries on from leg to leg: preflight's 60 samples end at 29.5 s and taxi-out
      // begins at 30.0 s.
      for (int i = 0; i < leg.samples; ++i, ts += 0.5) {
        TelemetrySample s("msfs", ts);
        s.on_ground = leg.ground;
        s.alt_agl_ft = leg.agl;
        s.indicated_alt_ft = leg.agl + 500.0;
        s.gs_kts = leg.gs;
        // Airspeed simply follows ground speed. The descent leg therefore has 280 kt at 8500 ft
        // indicated, over the profile's limit of 250, while the climb sits exactly on 250.
        s.ias_kts = leg.gs;
        s.vs_fpm = leg.vs;
        s.pitch_deg = 3.0;
        s.bank_deg = 5.0;
        s.beacon_on = true;
        s.strobe_on = !leg.ground || leg.phase == FlightPhase::TAKEOFF_ROLL;
        s.taxi_lights_on = true;
        s.transponder_mode = "TA/RA";
        // Of all the legs only the cruise, at 35000 ft, has the gear up.
        s.gear_down = leg.agl < 10000.0;
        s.flap_ratio = 0.5;
        s.parking_brake_set = leg.phase == FlightPhase::SHUTDOWN;
        // The engines keep running for the first 101 shutdown samples (i from 0 to 100) and are
        // off for the remaining 199, so the leg covers both states.
        s.engine_count_running = leg.phase == FlightPhase::SHUTDOWN && i > 100 ? 0 : 2;
        EngineStateEvidence evidence;
        evidence.reliable = true;
        // Taken from the count just set, so the evidence for each engine cannot disagree with it.
        const bool running = *s.engine_count_running > 0;
        evidence.running_by_engine = {running, running};
        evidence.n1_pct_by_engine = {running ? 30.0 : 0.0, running ? 30.0 : 0.0};
        s.engine_state_evidence = Evidence::of(std::move(evidence));
        samples.push_back(std::move(s));
        phases.push_back(leg.phase);
      }
    }
    flight.profile_name = "bench";
    flight.profile_json = Json::parse(R"({"name":"bench","category":"airliner","limits":{"below_10000_ias_max":250}})");
    flight.profile = RuleEngine::profile_from_mapping(flight.profile_json);
    // The addresses are taken only now that samples has stopped growing; earlier ones would dangle
    // when the vector reallocated. The last two step fields keep their defaults.
    for (std::size_t i = 0; i < samples.size(); ++i) flight.steps.push_back({&samples[i], phases[i], &strict_evidence()});
  }
};

const SyntheticFlight& synthetic() {
  static const SyntheticFlight f;
  return f;
}

// ---- timing ----

enum class ProfileForm { record, name };

// Every flight once per iteration, each in a fresh session; every evaluate call timed alone.
void run_flights(benchmark::State& state, const std::vector<const Flight*>& flights, ProfileForm form) {
  // The process id keeps two runs at the same time from sharing a folder, which matters because it
  // is deleted at the end.
  const auto dir = std::filesystem::temp_directory_path() / ("flyvane_rule_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Written for both profile forms, so the setup is the same whichever one is timed.
  for (const Flight* flight : flights) {
    std::ofstream(dir / (flight->profile_name + ".json")) << flyvane_v2::pyjson::dumps(flight->profile_json);
  }
  // A new cache for each call, so the files opened are counted for this run alone.
  auto cache = std::make_shared<ProfileCache>(dir);
  RuleEngine engine(std::nullopt, cache);
  std::vector<double> us;
  std::size_t findings = 0;
  std::size_t samples = 0;
  for (auto _ : state) {
    for (const Flight* flight : flights) {
      // Without the reset, the engine's session state from one flight would carry over into the
      // next flight or iteration.
      engine.reset_session();
      // Both forms only refer to the flight's own data, which outlives the loop, so no profile is
      // copied here.
      const RuleProfileArgument profile = form == ProfileForm::record
                                              ? RuleProfileArgument(std::cref(flight->profile))
                                              : RuleProfileArgument(std::string_view(flight->profile_name));
      for (const Step& step : flight->steps) {
        // The clock reads enclose evaluate alone; storing the time and counting the findings fall
        // outside the figure for each sample, though still inside the iteration time.
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<RuleResult> results = engine.evaluate(*step.sample, step.phase, profile, step.beacon_evidence,
                                                                step.authoritative, step.pending_descent);
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        findings += results.size();
      }
      samples += flight->steps.size();
    }
  }
  std::sort(us.begin(), us.end());
  // The indexes need at least one timed call. One pass over the synthetic flight gives 3570 times,
  // so the median is us[1785] and the 99th percentile us[3534].
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
  state.counters["findings_per_sample"] = static_cast<double>(findings) / static_cast<double>(samples);
  // In the name form this should stay near the number of profiles; a figure that grows with the
  // samples means the cache is reading files again.
  state.counters["profile_files_opened"] = static_cast<double>(cache->file_loads());
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  std::filesystem::remove_all(dir);
}

// The pointers lead into the static from recorded(), so they stay valid after this returns. The
// call is made before run_flights starts, which keeps loading out of the timings.
std::vector<const Flight*> recorded_flights() {
  std::vector<const Flight*> out;
  for (const Flight& flight : recorded().flights) out.push_back(&flight);
  return out;
}

void BM_RuleEngineRecordedFlightsProfileRecord(benchmark::State& state) {
  run_flights(state, recorded_flights(), ProfileForm::record);
}
BENCHMARK(BM_RuleEngineRecordedFlightsProfileRecord)->Unit(benchmark::kMicrosecond);

void BM_RuleEngineRecordedFlightsProfileName(benchmark::State& state) {
  run_flights(state, recorded_flights(), ProfileForm::name);
}
BENCHMARK(BM_RuleEngineRecordedFlightsProfileName)->Unit(benchmark::kMicrosecond);

void BM_RuleEngineSyntheticFlightProfileRecord(benchmark::State& state) {
  run_flights(state, {&synthetic().flight}, ProfileForm::record);
}
// An iteration is the whole flight of 3570 evaluations, hence milliseconds here; the counters
// remain in microseconds per evaluation.
BENCHMARK(BM_RuleEngineSyntheticFlightProfileRecord)->Unit(benchmark::kMillisecond);

void BM_RuleEngineSyntheticFlightProfileName(benchmark::State& state) {
  run_flights(state, {&synthetic().flight}, ProfileForm::name);
}
BENCHMARK(BM_RuleEngineSyntheticFlightProfileName)->Unit(benchmark::kMillisecond);

}  // namespace
