// Cost of one MSFS connector datagram through the listener's per-packet steps with the real
// adapter (decode, arbitration, annotations, profile from the shared cache, normalisation,
// stamps, evidence, publication) on recorded packets: a plain airliner of about 7 KB (also
// as a 30 Hz stream, each recorded moment repeated for a second), a
// Fenix packet of about 12 KB with its identity and probe evidence blocks, and a 60 KB worst
// case; per-packet median, 99th percentile and worst time, and the profile files opened. The
// tracked rows also run at the connector's 20 packets a second, where the budget is measured.
// Also the sender arbiter: observe with two senders, and the ownership document with 32; and
// the probe-evidence check of an 8 KB block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter_fixtures.hpp"
#include "allocation_counter.hpp"
#include "cold_caches.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/listeners/msfs_connector_ownership.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_probe_evidence.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "msfs_listener_datagrams.hpp"
#include "msfs_window_trackers.hpp"

namespace {

using flyvane_bench::airliner_datagrams;
using flyvane_bench::airliner_stream_datagrams;
using flyvane_bench::fenix_datagrams;
using flyvane_bench::fenix_steady_layout_datagrams;
using flyvane_bench::identity_block;
using flyvane_bench::probe_block;
using flyvane_bench::worst_case_datagrams;
using flyvane_v2::Json;
using flyvane_v2::core::MSFSConnectorSenderArbiter;
using flyvane_v2::core::MSFSUdpListenerOptions;
using flyvane_v2::core::MSFSUdpTelemetryListener;
using flyvane_v2::core::ProfileCache;

const flyvane_bench::MsfsFixture& fixture() {
  static const flyvane_bench::MsfsFixture f;
  return f;
}

// `flown`: with every tracker the window's listener factory installs and the profile context
// the window commits once a flight of that profile is started, as a pilot's client runs it
// (the beacon tracker and the coverage members on the listener's thread).
// `pace`: the time between two packets. Back to back, a packet finds the caches as the last
// one left them; at the connector's 20 a second the rest of the machine has run in between,
// and the same packet costs two to three times as much. The listener's budget is set there.
// `cold`: the caches emptied before each packet, as that rest of the machine leaves them,
// which shows the real rate's cost without its wait.
void run_pipeline(benchmark::State& state, const std::vector<std::string>& datagrams,
                  std::optional<std::string> flown = std::nullopt,
                  std::chrono::milliseconds pace = std::chrono::milliseconds(0), bool cold = false) {
  auto cache = std::make_shared<ProfileCache>(flyvane_bench::profiles_dir());
  MSFSUdpListenerOptions options;
  options.profile_cache = cache;
  options.automatic_fma_enabled = false;
  if (flown) flyvane_bench::install_window_trackers(options);
  MSFSUdpTelemetryListener listener(std::move(options));
  // Elect the sender and warm the caches before timing.
  for (int i = 0; i < 3; ++i) listener.process_datagram(datagrams[0], "127.0.0.1", 50000);
  if (flown) listener.set_aircraft_profile_context("default", *flown, *flown, true, std::nullopt);
  const auto loads_before = cache->file_loads();
  std::vector<double> us;
  std::size_t i = 0;
  std::size_t bytes = 0;
  const std::uint64_t allocations_before = flyvane_bench::allocations();
  for (auto _ : state) {
    const std::string& datagram = datagrams[i++ % datagrams.size()];
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
    if (cold) {
      state.PauseTiming();
      flyvane_bench::empty_the_caches();
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    listener.process_datagram(datagram, "127.0.0.1", 50000);
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    bytes += datagram.size();
    if (us.size() % 256 == 0) (void)listener.drain_logs(512);
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
  state.counters["profile_files_opened"] = static_cast<double>(cache->file_loads() - loads_before);
  state.counters["published"] = static_cast<double>(listener.status().packet_count);
  state.counters["allocations"] =
      static_cast<double>(flyvane_bench::allocations() - allocations_before) / static_cast<double>(us.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The two parts of the per-packet time that are not the listener's own steps' logic: the
// JSON decode of the datagram, and the adapter's pass on the decoded payload with the
// profile the listener hands it (the listener's share is the pipeline minus the pass).
void run_decode(benchmark::State& state, const std::vector<std::string>& datagrams) {
  std::vector<double> us;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& datagram = datagrams[i++ % datagrams.size()];
    const auto t0 = std::chrono::steady_clock::now();
    auto parsed = flyvane_v2::pyjson::parse(datagram, flyvane_v2::pyjson::ParseOptions{.strict_utf8 = false});
    benchmark::DoNotOptimize(parsed);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
}

void run_adapter_pass(benchmark::State& state, const std::vector<std::string>& datagrams) {
  auto cache = std::make_shared<ProfileCache>(flyvane_bench::profiles_dir());
  flyvane_v2::adapters::MSFSTelemetryAdapter adapter(flyvane_v2::adapters::MSFSAdapterOptions{.profile_cache = cache});
  const auto profile = cache->load("default");
  std::vector<Json> payloads;
  for (const auto& datagram : datagrams) payloads.push_back(*flyvane_v2::pyjson::parse(datagram));
  std::vector<double> us;
  std::size_t i = 0;
  for (auto _ : state) {
    const Json& payload = payloads[i++ % payloads.size()];
    const auto t0 = std::chrono::steady_clock::now();
    auto normalized = profile ? adapter.normalize_with_diagnostics(payload, *profile) : adapter.normalize_with_diagnostics(payload);
    benchmark::DoNotOptimize(normalized);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
}

void BM_ListenerPacket_Airliner(benchmark::State& state) { run_pipeline(state, airliner_datagrams()); }
void BM_ListenerPacket_Airliner_DecodeOnly(benchmark::State& state) { run_decode(state, airliner_datagrams()); }
void BM_ListenerPacket_Airliner_AdapterPassOnly(benchmark::State& state) {
  run_adapter_pass(state, airliner_datagrams());
}
BENCHMARK(BM_ListenerPacket_Airliner_DecodeOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerPacket_Airliner_AdapterPassOnly)->Unit(benchmark::kMicrosecond);
void BM_ListenerPacket_AirlinerStream(benchmark::State& state) { run_pipeline(state, airliner_stream_datagrams()); }
void BM_ListenerPacket_Fenix12k(benchmark::State& state) { run_pipeline(state, fenix_datagrams()); }
void BM_ListenerPacket_Worst60k(benchmark::State& state) { run_pipeline(state, worst_case_datagrams()); }
void BM_ListenerPacket_Fenix12kSteadyLayout(benchmark::State& state) {
  run_pipeline(state, fenix_steady_layout_datagrams());
}
void BM_ListenerPacket_AirlinerTracked(benchmark::State& state) { run_pipeline(state, airliner_datagrams(), "pmdg737"); }
void BM_ListenerPacket_Fenix12kTracked(benchmark::State& state) { run_pipeline(state, fenix_datagrams(), "fenix"); }
void BM_ListenerPacket_AirlinerTrackedAt20Hz(benchmark::State& state) {
  run_pipeline(state, airliner_datagrams(), "pmdg737", std::chrono::milliseconds(50));
}
void BM_ListenerPacket_Fenix12kTrackedAt20Hz(benchmark::State& state) {
  run_pipeline(state, fenix_datagrams(), "fenix", std::chrono::milliseconds(50));
}
void BM_ListenerPacket_AirlinerTrackedCold(benchmark::State& state) {
  run_pipeline(state, airliner_datagrams(), "pmdg737", std::chrono::milliseconds(0), true);
}
BENCHMARK(BM_ListenerPacket_Airliner)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerPacket_AirlinerTracked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerPacket_Fenix12kTracked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerPacket_AirlinerTrackedCold)->Unit(benchmark::kMicrosecond)->Iterations(400);
// 200 packets at 20 a second each: 10 s of the connector's stream.
BENCHMARK(BM_ListenerPacket_AirlinerTrackedAt20Hz)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ListenerPacket_Fenix12kTrackedAt20Hz)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ListenerPacket_AirlinerStream)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerPacket_Fenix12k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerPacket_Fenix12kSteadyLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListenerPacket_Worst60k)->Unit(benchmark::kMicrosecond);

void BM_ArbiterObserveTwoSenders(benchmark::State& state) {
  MSFSConnectorSenderArbiter arbiter;
  Json authority = fixture().packets.front();
  authority["connector_identity"] = identity_block("connector-alpha-01");
  Json duplicate = authority;
  duplicate["connector_identity"] = identity_block("connector-twin-02");
  for (int i = 0; i < 2; ++i) (void)arbiter.observe(authority, "127.0.0.1", 50000);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(arbiter.observe(flip ? authority : duplicate, "127.0.0.1", flip ? 50000 : 50001));
  }
}
BENCHMARK(BM_ArbiterObserveTwoSenders)->Unit(benchmark::kMicrosecond);

void BM_ArbiterDiagnostics32Senders(benchmark::State& state) {
  MSFSConnectorSenderArbiter arbiter;
  Json packet = fixture().packets.front();
  for (int s = 0; s < 32; ++s) {
    packet["connector_identity"] = identity_block("connector-sender-" + std::to_string(100 + s));
    for (int i = 0; i < 2; ++i) (void)arbiter.observe(packet, "127.0.0.1", 50000 + s);
  }
  for (auto _ : state) benchmark::DoNotOptimize(arbiter.diagnostics());
}
BENCHMARK(BM_ArbiterDiagnostics32Senders)->Unit(benchmark::kMicrosecond);

// The probe-evidence check of one block just under the size limit: the serialised size, every
// member rule and the rebuilt block.
void BM_ProbeEvidenceNormalize8k(benchmark::State& state) {
  Json block = probe_block();
  block["connector_notes"] = "";
  const std::size_t base = flyvane_v2::pyjson::dumps_size(block, {});
  block["connector_notes"] = std::string(flyvane_v2::core::msfs_probe_evidence::MAX_BYTES - base, 'n');
  state.counters["block_bytes"] = static_cast<double>(flyvane_v2::pyjson::dumps_size(block, {}));
  for (auto _ : state) {
    auto out = flyvane_v2::core::msfs_probe_evidence::normalize_aircraft_identity_probe_evidence(block, 7, 1200);
    if (!out.block) state.SkipWithError(out.reason.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ProbeEvidenceNormalize8k)->Unit(benchmark::kMicrosecond);

}  // namespace
