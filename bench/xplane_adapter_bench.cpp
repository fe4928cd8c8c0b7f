// Cost of one X-Plane listener payload through the adapter pass, over the recorded Zibo
// 737 and ToLiss A320 payloads (300+ datarefs with their freshness entries each). The
// profiles are given by name, as the listener gives them: after the first pass they come
// from the adapter's cache, so the loop does no file I/O. Counters give the time and the
// allocations per payload; beside it, what a finished sample costs to copy, destroy and
// write out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "allocation_counter.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "sample_benchmarks.hpp"

namespace {

using flyvane_bench::allocations;
using flyvane_bench::xplane_options;
using flyvane_bench::xplane_payloads;
using flyvane_bench::XPlanePayload;
using flyvane_bench::report_items;
using flyvane_v2::adapters::XPlaneTelemetryAdapter;

// One payload per iteration, cycling through the recording (both aircraft, all phases).
void BM_XPlaneNormalizeWithDiagnostics(benchmark::State& state) {
  const auto& all = xplane_payloads();
  XPlaneTelemetryAdapter adapter(xplane_options());
  std::size_t i = 0;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    const XPlanePayload& p = all[i++ % all.size()];
    auto result = adapter.normalize_with_diagnostics(p.payload, p.profile);
    benchmark::DoNotOptimize(result);
  }
  report_items(state, 1, before, "us_per_payload", "allocs_per_payload");
}
BENCHMARK(BM_XPlaneNormalizeWithDiagnostics)->Unit(benchmark::kMicrosecond);

// One aircraft only, as in a real session (the profile and its overlay resolver stay put).
void BM_XPlaneNormalizeOneAircraft(benchmark::State& state) {
  const auto& all = xplane_payloads();
  XPlaneTelemetryAdapter adapter(xplane_options());
  const std::size_t first = static_cast<std::size_t>(state.range(0)) * 4;
  std::size_t i = 0;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    const XPlanePayload& p = all[first + (i++ % 4)];
    auto result = adapter.normalize_with_diagnostics(p.payload, p.profile);
    benchmark::DoNotOptimize(result);
  }
  report_items(state, 1, before, "us_per_payload", "allocs_per_payload");
}
BENCHMARK(BM_XPlaneNormalizeOneAircraft)->Arg(0)->Arg(1)->ArgName("toliss")->Unit(benchmark::kMicrosecond);

const std::vector<flyvane_v2::core::TelemetrySample>* finished_samples() {
  static const std::vector<flyvane_v2::core::TelemetrySample> samples = [] {
    XPlaneTelemetryAdapter adapter(xplane_options());
    std::vector<flyvane_v2::core::TelemetrySample> out;
    for (const XPlanePayload& p : xplane_payloads()) out.push_back(adapter.normalize_with_diagnostics(p.payload, p.profile).sample);
    return out;
  }();
  return &samples;
}

const bool registered = [] {
  flyvane_bench::register_sample_benchmarks("BM_XPlane", &finished_samples);
  return true;
}();

}  // namespace
