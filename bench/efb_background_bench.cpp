// The EFB background refitted to the window (run under Xvfb): one nearest-neighbour pass
// from a 2400x1600 tablet picture into the size each of five window sizes asks for. Each
// run also reports the extra resident memory its first refit needed at its peak.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "flyvane_v2/launcher/kit/efb_layout.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "resident_memory.hpp"

namespace {

using flyvane_v2::bench::resident_kb;

// Lets the peak start again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_BackgroundRefit(benchmark::State& state) {
  std::unique_ptr<flyvane_v2::tk::Interp> tk;
  try {
    tk = std::make_unique<flyvane_v2::tk::Interp>();
  } catch (const flyvane_v2::tk::TclError& error) {
    state.SkipWithError(error.what());
    return;
  }
  const std::string picture = tk->call({"image", "create", "photo", "-width", "2400", "-height", "1600"});
  tk->call({picture, "put", "#3AA4D8", "-to", "0", "0", "2400", "1600"});
  tk->call({picture, "put", "#0E2335", "-to", "200", "100", "2200", "1500"});
  flyvane_v2::launcher::EfbLayout layout(*tk, ".", picture);
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  // The peak is taken over the first refit, which also creates the resampled photo: run
  // one size per process (--benchmark_filter) for a figure of that size alone.
  reset_peak();
  const long before = resident_kb().first;
  benchmark::DoNotOptimize(layout.scale_background_to_contain(width, height));
  // Google Benchmark runs the function more than once; later runs reuse the heap the first
  // one left, so the first run's figure is the one kept.
  static std::map<std::pair<int, int>, long> first_peak_kb;
  const long peak_extra_kb = first_peak_kb.try_emplace({width, height}, resident_kb().second - before).first->second;
  for (auto _ : state) {
    benchmark::DoNotOptimize(layout.scale_background_to_contain(width, height));
  }
  state.counters["peak_extra_MB"] = static_cast<double>(peak_extra_kb) / 1024.0;
  tk->call({"image", "delete", picture});
}
BENCHMARK(BM_BackgroundRefit)
    ->Args({1024, 700})
    ->Args({1280, 800})
    ->Args({1600, 1000})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Unit(benchmark::kMillisecond);

}  // namespace
