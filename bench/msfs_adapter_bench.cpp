// Cost of one MSFS connector packet through the adapter: the recorded takeoff and landing
// packets of tests/fixtures (about 250 keys each, PMDG 737 and Fenix A320), parsed from
// their JSON text and normalised with the profile the listener would hold. Counters give
// the time and the allocations per packet. Beside it: the packet parse alone, the same
// packets through simdjson's DOM parser (when the build found simdjson), and what a
// finished sample costs to copy, destroy and write out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "allocation_counter.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "sample_benchmarks.hpp"

#if defined(FLYVANE_HAVE_SIMDJSON)
#include <simdjson.h>
#endif

namespace {

using flyvane_bench::allocations;
using flyvane_bench::msfs_fixture;
using flyvane_bench::MsfsFixture;
using flyvane_bench::report_items;
using flyvane_v2::adapters::MSFSTelemetryAdapter;

void BM_MsfsParseAndNormalize(benchmark::State& state) {
  const MsfsFixture& f = msfs_fixture();
  MSFSTelemetryAdapter adapter;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
      auto parsed = flyvane_v2::pyjson::parse(f.lines[i]);
      auto result = adapter.normalize_with_diagnostics(*parsed, f.profile_of(i));
      benchmark::DoNotOptimize(result);
    }
  }
  report_items(state, f.lines.size(), before, "us_per_packet", "allocs_per_packet");
}
BENCHMARK(BM_MsfsParseAndNormalize)->Unit(benchmark::kMicrosecond);

void BM_MsfsNormalize(benchmark::State& state) {
  const MsfsFixture& f = msfs_fixture();
  MSFSTelemetryAdapter adapter;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.packets.size(); ++i) {
      auto result = adapter.normalize_with_diagnostics(f.packets[i], f.profile_of(i));
      benchmark::DoNotOptimize(result);
    }
  }
  report_items(state, f.packets.size(), before, "us_per_packet", "allocs_per_packet");
}
BENCHMARK(BM_MsfsNormalize)->Unit(benchmark::kMicrosecond);

// The packet parse alone, into the value the pass reads (built and freed per packet).
void BM_MsfsPacketParse(benchmark::State& state) {
  const MsfsFixture& f = msfs_fixture();
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    for (const auto& line : f.lines) {
      auto parsed = flyvane_v2::pyjson::parse(line);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  report_items(state, f.lines.size(), before, "us_per_packet", "allocs_per_packet");
}
BENCHMARK(BM_MsfsPacketParse)->Unit(benchmark::kMicrosecond);

// The same parse built in the previous packet's storage (parse with a spare), as a listener
// that hands its last packet back does: keys, members and index reused.
void BM_MsfsPacketParseIntoSpare(benchmark::State& state) {
  const MsfsFixture& f = msfs_fixture();
  flyvane_v2::Json spare;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    for (const auto& line : f.lines) {
      auto parsed = flyvane_v2::pyjson::parse(line, {}, std::move(spare));
      benchmark::DoNotOptimize(parsed);
      if (parsed.ok()) spare = std::move(*parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  report_items(state, f.lines.size(), before, "us_per_packet", "allocs_per_packet");
}
BENCHMARK(BM_MsfsPacketParseIntoSpare)->Unit(benchmark::kMicrosecond);

#if defined(FLYVANE_HAVE_SIMDJSON)
// The same packets through simdjson's DOM parser, as it is used: padded input and one
// parser whose buffers are reused from packet to packet.
void BM_MsfsPacketParseSimdjsonDom(benchmark::State& state) {
  const MsfsFixture& f = msfs_fixture();
  std::vector<simdjson::padded_string> padded;
  padded.reserve(f.lines.size());
  for (const auto& line : f.lines) padded.emplace_back(line);
  simdjson::dom::parser parser;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    for (const auto& text : padded) {
      simdjson::dom::element doc;
      if (parser.parse(text).get(doc) != simdjson::SUCCESS) {
        state.SkipWithError("simdjson refused a fixture packet");
        return;
      }
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  report_items(state, f.lines.size(), before, "us_per_packet", "allocs_per_packet");
}
BENCHMARK(BM_MsfsPacketParseSimdjsonDom)->Unit(benchmark::kMicrosecond);
#endif

const std::vector<flyvane_v2::core::TelemetrySample>* finished_samples() {
  static const std::vector<flyvane_v2::core::TelemetrySample> samples = [] {
    const MsfsFixture& f = msfs_fixture();
    MSFSTelemetryAdapter adapter;
    std::vector<flyvane_v2::core::TelemetrySample> out;
    out.reserve(f.packets.size());
    for (std::size_t i = 0; i < f.packets.size(); ++i) {
      out.push_back(adapter.normalize_with_diagnostics(f.packets[i], f.profile_of(i)).sample);
    }
    return out;
  }();
  return &samples;
}

const bool registered = [] {
  flyvane_bench::register_sample_benchmarks("BM_Msfs", &finished_samples);
  return true;
}();

}  // namespace
