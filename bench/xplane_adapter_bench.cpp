// Cost of one X-Plane listener payload through the adapter pass, over the recorded Zibo
// 737 and ToLiss A320 payloads (300+ datarefs with their freshness entries each). The
// profiles are given by name, as the listener gives them: after the first pass they come
// from the adapter's cache, so the loop does no file I/O.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "flyvane_v2/adapters/xplane.hpp"
#include "flyvane_v2/base/json.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::adapters::XPlaneAdapterOptions;
using flyvane_v2::adapters::XPlaneTelemetryAdapter;

struct Payload {
  std::string profile;
  Json payload;
};

const std::vector<Payload>& payloads() {
  static const std::vector<Payload> loaded = [] {
    std::vector<Payload> out;
    std::ifstream in(std::string(FLYVANE_FIXTURES_DIR) + "/xplane_payloads.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      Json row = Json::parse(line);
      out.push_back({row.at("profile").get<std::string>(), std::move(row.at("payload"))});
    }
    return out;
  }();
  return loaded;
}

XPlaneAdapterOptions options() {
  XPlaneAdapterOptions out;
  out.profiles_dir = std::string(FLYVANE_FIXTURES_DIR) + "/../../profiles";
  return out;
}

// One payload per iteration, cycling through the recording (both aircraft, all phases).
void BM_XPlaneNormalizeWithDiagnostics(benchmark::State& state) {
  const auto& all = payloads();
  XPlaneTelemetryAdapter adapter(options());
  std::size_t i = 0;
  for (auto _ : state) {
    const Payload& p = all[i++ % all.size()];
    auto result = adapter.normalize_with_diagnostics(p.payload, p.profile);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XPlaneNormalizeWithDiagnostics);

// One aircraft only, as in a real session (the profile and its overlay resolver stay put).
void BM_XPlaneNormalizeOneAircraft(benchmark::State& state) {
  const auto& all = payloads();
  XPlaneTelemetryAdapter adapter(options());
  const std::size_t first = static_cast<std::size_t>(state.range(0)) * 4;
  std::size_t i = 0;
  for (auto _ : state) {
    const Payload& p = all[first + (i++ % 4)];
    auto result = adapter.normalize_with_diagnostics(p.payload, p.profile);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XPlaneNormalizeOneAircraft)->Arg(0)->Arg(1)->ArgName("toliss");

}  // namespace
