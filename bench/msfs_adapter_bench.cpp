// Cost of one MSFS connector packet through the adapter: the recorded takeoff and landing
// packets of tests/fixtures (about 250 keys each, PMDG 737 and Fenix A320), parsed from
// their JSON text and normalised with the profile the listener would hold. Time per packet
// is the reported time divided by the packet count (also shown as the items rate).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "flyvane_v2/adapters/msfs.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::adapters::MSFSTelemetryAdapter;

struct Fixture {
  std::vector<std::string> lines;
  std::vector<Json> packets;
  flyvane_v2::core::AircraftProfile pmdg737;
  flyvane_v2::core::AircraftProfile fenix;

  Fixture() {
    std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/msfs_packets.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      packets.push_back(*flyvane_v2::pyjson::parse(line));
      lines.push_back(std::move(line));
    }
    // The source tree's profiles: a benchmark build does not copy the shipped data.
    const flyvane_v2::core::ProfileLoader loader(std::string(FLYVANE_FIXTURES_DIR) + "/../../profiles");
    pmdg737 = loader.load_profile("pmdg737");
    fenix = loader.load_profile("fenix");
  }

  // The first half of the recording is the PMDG flight, the second the Fenix one.
  const flyvane_v2::core::AircraftProfile& profile_of(std::size_t index) const {
    return index < packets.size() / 2 ? pmdg737 : fenix;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_MsfsParseAndNormalize(benchmark::State& state) {
  const Fixture& f = fixture();
  MSFSTelemetryAdapter adapter;
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
      auto parsed = flyvane_v2::pyjson::parse(f.lines[i]);
      auto result = adapter.normalize_with_diagnostics(*parsed, f.profile_of(i));
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.lines.size()));
  state.counters["us_per_packet"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.lines.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_MsfsParseAndNormalize)->Unit(benchmark::kMicrosecond);

void BM_MsfsNormalize(benchmark::State& state) {
  const Fixture& f = fixture();
  MSFSTelemetryAdapter adapter;
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.packets.size(); ++i) {
      auto result = adapter.normalize_with_diagnostics(f.packets[i], f.profile_of(i));
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.packets.size()));
  state.counters["us_per_packet"] = benchmark::Counter(
      static_cast<double>(state.iterations() * f.packets.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_MsfsNormalize)->Unit(benchmark::kMicrosecond);

}  // namespace
