// What a finished sample costs after the pass that built it: one copy, one destroy, and
// dumps(to_dict()) and to_dict_text (the form a sample leaves the program in, two ways). Each adapter's bench program
// registers these over the samples its own fixtures produce.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_bench {

using flyvane_v2::core::TelemetrySample;

// Time per item (µs) and, when named, allocations per item of a loop that handles `items`
// items per iteration; `allocations_before` is the count taken before the loop.
inline void report_items(benchmark::State& state, std::size_t items, std::uint64_t allocations_before,
                         const char* time_name, const char* allocations_name) {
  const auto total = static_cast<double>(state.iterations()) * static_cast<double>(items);
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
  state.counters[time_name] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                 benchmark::Counter::OneK::kIs1000);
  if (allocations_name != nullptr) {
    state.counters[allocations_name] =
        benchmark::Counter(static_cast<double>(allocations() - allocations_before) / total);
  }
}

// Copies are made into slots kept outside the timed region, so the copy is timed without
// the destroy (and the destroy without the copy).
inline void sample_copy(benchmark::State& state, const std::vector<TelemetrySample>& samples) {
  std::vector<std::optional<TelemetrySample>> slots(samples.size());
  const std::uint64_t before = allocations();  // the resets below free and never allocate
  for (auto _ : state) {
    for (std::size_t i = 0; i < samples.size(); ++i) slots[i].emplace(samples[i]);
    benchmark::DoNotOptimize(slots.data());
    state.PauseTiming();
    for (auto& slot : slots) slot.reset();
    state.ResumeTiming();
  }
  report_items(state, samples.size(), before, "us_per_copy", "allocs_per_copy");
}

inline void sample_destroy(benchmark::State& state, const std::vector<TelemetrySample>& samples) {
  std::vector<std::optional<TelemetrySample>> slots(samples.size());
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < samples.size(); ++i) slots[i].emplace(samples[i]);
    state.ResumeTiming();
    for (auto& slot : slots) slot.reset();
    benchmark::DoNotOptimize(slots.data());
  }
  report_items(state, samples.size(), 0, "us_per_destroy", nullptr);
}

// The dumped text of every sample: through the tree (dumps(to_dict())) or written straight
// from the records (to_dict_text, the same text).
template <class Dump>
void sample_text(benchmark::State& state, const std::vector<TelemetrySample>& samples, Dump dump) {
  std::size_t bytes = 0;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    for (const auto& sample : samples) {
      std::string text = dump(sample);
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  report_items(state, samples.size(), before, "us_per_sample", "allocs_per_sample");
}

inline void sample_dumps_to_dict(benchmark::State& state, const std::vector<TelemetrySample>& samples) {
  sample_text(state, samples, [](const TelemetrySample& sample) { return flyvane_v2::pyjson::dumps(sample.to_dict()); });
}

inline void sample_to_dict_text(benchmark::State& state, const std::vector<TelemetrySample>& samples) {
  sample_text(state, samples, [](const TelemetrySample& sample) { return sample.to_dict_text(); });
}

// Registers the four under "<prefix>SampleCopy", "<prefix>SampleDestroy", "<prefix>SampleDumpsToDict",
// "<prefix>SampleToDictText".
// `samples` must outlive the benchmark run.
inline void register_sample_benchmarks(const std::string& prefix, const std::vector<TelemetrySample>* (*samples)()) {
  benchmark::RegisterBenchmark((prefix + "SampleCopy").c_str(),
                               [samples](benchmark::State& s) { sample_copy(s, *samples()); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((prefix + "SampleDestroy").c_str(),
                               [samples](benchmark::State& s) { sample_destroy(s, *samples()); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((prefix + "SampleDumpsToDict").c_str(),
                               [samples](benchmark::State& s) { sample_dumps_to_dict(s, *samples()); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((prefix + "SampleToDictText").c_str(),
                               [samples](benchmark::State& s) { sample_to_dict_text(s, *samples()); })
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace flyvane_bench
