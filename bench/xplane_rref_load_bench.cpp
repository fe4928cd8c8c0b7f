// Cost of the X-Plane RREF load diagnostics: the accounting calls of one RREF datagram
// (received, four stage timings, the generation triple, 150 entries, normalisation,
// processed) and the snapshot of a 600-index subscription whose every ring is full. The
// lock is held only while the raw state is copied (capture); the document is built after.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cold_caches.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/xplane_rref_load_diagnostics.hpp"

namespace {

using flyvane_v2::Json;
using namespace flyvane_v2::core;

constexpr std::int64_t kIndices = 600;
constexpr std::int64_t kEntriesPerDatagram = 150;

XPlaneRrefFieldPolicy policy_for(std::string_view dataref) {
  static const char* const groups[] = {"CORE_MOTION", "ENGINE", "LIGHTS_SIGNS", "AUTOPILOT", "NAVIGATION"};
  return {groups[dataref.size() % 5], 20, 2.5, "critical"};
}

void configure(XPlaneRrefLoadDiagnostics& diag) {
  XPlaneRrefLoadConfigure args;
  args.profile = "zibo_738";
  for (std::int64_t i = 0; i < kIndices; ++i) {
    args.index_to_dataref.emplace_back(i, "sim/bench/dataref_" + std::to_string(i) + (i % 3 == 0 ? "_x" : ""));
  }
  args.policy_for_dataref = policy_for;
  (void)diag.configure(args);
}

// One RREF datagram as the listener reports it; `first` picks which 150 indices it carries.
void account_datagram(XPlaneRrefLoadDiagnostics& diag, const std::vector<std::int64_t>& indices, double now) {
  static const std::int64_t triple[3] = {1, 0, 1};
  diag.datagram_received("rref", 5 + 8 * kEntriesPerDatagram, now);
  diag.timing("rref_parse_ms", 0.05);
  diag.timing("rref_observation_update_ms", 0.03);
  diag.timing("rref_cache_materialization_ms", 0.02);
  diag.timing("identity_profile_processing_ms", 0.04);
  diag.bind_generation(triple);
  diag.rref_entries(kEntriesPerDatagram, indices, 0, now);
  diag.timing("adapter_normalization_ms", 0.2);
  diag.datagram_processed({.kind = "rref", .emitted = true, .duration_ms = 0.4, .critical_max_age_sec = 0.05,
                           .now = now});
}

std::vector<std::vector<std::int64_t>> index_batches() {
  std::vector<std::vector<std::int64_t>> batches(kIndices / kEntriesPerDatagram);
  for (std::int64_t i = 0; i < kIndices; ++i) batches[static_cast<std::size_t>(i / kEntriesPerDatagram)].push_back(i);
  return batches;
}

// `cold`: the caches emptied before each datagram, as at the real rate.
void accounting(benchmark::State& state, bool cold) {
  XPlaneRrefLoadDiagnostics diag;
  configure(diag);
  const auto batches = index_batches();
  double now = 1000.0;
  std::size_t k = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      flyvane_bench::empty_the_caches();
      state.ResumeTiming();
    }
    now += 0.05;
    account_datagram(diag, batches[k++ % batches.size()], now);
  }
}

void BM_RrefLoadAccountingPerDatagram(benchmark::State& state) { accounting(state, false); }
void BM_RrefLoadAccountingPerDatagramCold(benchmark::State& state) { accounting(state, true); }
BENCHMARK(BM_RrefLoadAccountingPerDatagram);
BENCHMARK(BM_RrefLoadAccountingPerDatagramCold)->Iterations(3000);

struct FullState {
  XPlaneRrefLoadDiagnostics diag;
  XPlaneRrefFieldObservations observations;
  Json freshness = Json::object();

  FullState() {
    configure(diag);
    const auto batches = index_batches();
    double now = 1000.0;
    // Every distribution ring full (2048 datagrams and more) and 24 closed windows.
    for (int i = 0; i < 5000; ++i) {
      now += 0.05;
      account_datagram(diag, batches[static_cast<std::size_t>(i) % batches.size()], now);
      diag.begin_resubscribe(now, 0.1);
      diag.end_resubscribe({.requested = 600, .success = 600, .errors = 0, .duration_ms = 2.0, .now = now});
    }
    for (std::int64_t i = 0; i < kIndices; ++i) {
      observations[i] = XPlaneRrefFieldObservation{.observed_monotonic = now - 0.01 * static_cast<double>(i % 7)};
      Json entry = Json::object();
      entry["fresh"] = i % 4 != 0;
      freshness["sim/bench/dataref_" + std::to_string(i) + (i % 3 == 0 ? "_x" : "")] = std::move(entry);
    }
  }
  [[nodiscard]] XPlaneRrefLoadSnapshotInputs inputs() const {
    XPlaneRrefLoadSnapshotInputs in;
    in.observations = &observations;
    in.freshness = &freshness;
    in.generations = {1, 0, 1};
    return in;
  }
};

void BM_RrefLoadSnapshot600Rows(benchmark::State& state) {
  const FullState full;
  const auto inputs = full.inputs();
  for (auto _ : state) {
    Json doc = full.diag.snapshot(inputs);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_RrefLoadSnapshot600Rows)->Unit(benchmark::kMillisecond);

// The part of the snapshot that holds the lock.
void BM_RrefLoadSnapshotLockHeld(benchmark::State& state) {
  const FullState full;
  for (auto _ : state) {
    auto capture = full.diag.capture();
    benchmark::DoNotOptimize(capture);
  }
}
BENCHMARK(BM_RrefLoadSnapshotLockHeld)->Unit(benchmark::kMicrosecond);

}  // namespace
