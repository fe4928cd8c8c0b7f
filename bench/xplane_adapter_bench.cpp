// Cost of one X-Plane listener payload through the adapter pass, over the recorded Zibo
// 737 and ToLiss A320 payloads (300+ datarefs with their freshness entries each). The
// profiles are given by name, as the listener gives them: after the first pass they come
// from the adapter's cache, so the loop does no file I/O. Counters give the time and the
// allocations per payload; beside it, what a finished sample costs to copy, destroy and
// write out.
#include <benchmark/benchmark.h>

#include <span>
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

// One payload per iteration through one adapter, cycling through `payloads`.
void normalize_cycling(benchmark::State& state, std::span<const XPlanePayload> payloads) {
  XPlaneTelemetryAdapter adapter(xplane_options());
  std::size_t i = 0;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    const XPlanePayload& p = payloads[i++ % payloads.size()];
    auto result = adapter.normalize_with_diagnostics(p.payload, p.profile);
    benchmark::DoNotOptimize(result);
  }
  report_items(state, 1, before, "us_per_payload", "allocs_per_payload");
}

// The whole recording (both aircraft, all phases).
void BM_XPlaneNormalizeWithDiagnostics(benchmark::State& state) { normalize_cycling(state, xplane_payloads()); }
BENCHMARK(BM_XPlaneNormalizeWithDiagnostics)->Unit(benchmark::kMicrosecond);

// One aircraft only, as in a real session (the profile and its overlay resolver stay put).
void BM_XPlaneNormalizeOneAircraft(benchmark::State& state) {
  const std::size_t first = static_cast<std::size_t>(state.range(0)) * 4;
  normalize_cycling(state, std::span<const XPlanePayload>(xplane_payloads()).subspan(first, 4));
}
BENCHMARK(BM_XPlaneNormalizeOneAircraft)->Arg(0)->Arg(1)->ArgName("toliss")->Unit(benchmark::kMicrosecond);

// Payloads of one aircraft where only time passes: the recorded payload's values and
// verdicts stay, its time and every entry's age advance by 10 ms a payload. Most datagrams
// at the real rate are of this kind (no value or verdict changed since the one before), so
// a pass that skips what did not change is measured here against the row above.
std::vector<XPlanePayload> time_only_payloads(std::size_t recorded) {
  constexpr std::size_t kSteps = 16;
  constexpr double kStepSec = 0.01;
  const XPlanePayload& base = xplane_payloads()[recorded];
  std::vector<XPlanePayload> out;
  for (std::size_t step = 0; step < kSteps; ++step) {
    XPlanePayload p = base;
    const double later = kStepSec * static_cast<double>(step);
    if (auto ts = p.payload.find("ts"); ts != p.payload.end() && ts->is_number()) *ts = ts->get<double>() + later;
    if (auto map = p.payload.find("_field_freshness"); map != p.payload.end() && map->is_object()) {
      for (auto& entry : map->items()) {
        auto age = entry.value().find("age_sec");
        if (age != entry.value().end() && age->is_number()) *age = age->get<double>() + later;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

void BM_XPlaneNormalizeTimeOnly(benchmark::State& state) {
  normalize_cycling(state, time_only_payloads(static_cast<std::size_t>(state.range(0)) * 4));
}
BENCHMARK(BM_XPlaneNormalizeTimeOnly)->Arg(0)->Arg(1)->ArgName("toliss")->Unit(benchmark::kMicrosecond);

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
