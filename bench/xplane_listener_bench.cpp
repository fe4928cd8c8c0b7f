// The X-Plane listener's decode of one datagram with the real adapter: a recorded-shape
// RREF cycle of a 600-index plan in datagrams of 150 entries, with the automatic FMA capture
// on as the listener starts by default: in a flight whose sensor audit subscribes the 14
// standard autopilot datarefs the capture strips (the audit runs once the pilot accepted the
// forensic notice), and without an audit, when the capture has nothing to strip. Also the
// legacy DATA path.
// Median and 99th percentile per datagram; no socket, no file I/O per datagram. The cycle
// without an audit also with the caches emptied before each datagram, as at the real rate. The
// adapter's pass over the published payloads of the cycle, timed alone, shows its share.
// What a sample of the cycle holds once the pre-start buffer keeps it, as at the gate. The
// window's read of the landing rows of half a second. The budget replay's X-Plane flight
// wakeup by wakeup (a frame's datagrams together): warm, with the caches emptied before each
// wakeup, and after the thread slept as long as it does between two wakeups at the real rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/sensors/universal_ap_liveness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "adapter_fixtures.hpp"
#include "cold_caches.hpp"
#include "pre_start_buffer_host.hpp"
#include "xplane_flight_datagrams.hpp"

namespace {

using namespace flyvane_v2;
using namespace flyvane_v2::core;

std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFFU);
  return out;
}
std::string le_float(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return le32(bits);
}

// A profiles folder whose "default" adds enough datarefs for a 600-index plan.
std::filesystem::path profiles_folder() {
  static const std::filesystem::path dir = [] {
    const auto path = std::filesystem::temp_directory_path() / "flyvane_bench_xplane_listener";
    std::filesystem::create_directories(path);
    std::string datarefs;
    for (int i = 0; i < 167; ++i) datarefs += (i ? ", " : "") + std::string("\"bench/extra_dataref_") + std::to_string(i) + "\"";
    std::ofstream(path / "default.json") << R"({"name": "default", "metadata": {"xplane_datarefs": [)" << datarefs << "]}}";
    return path;
  }();
  return dir;
}

// A sensor audit that only asks for the standard autopilot datarefs (its own work is not
// the listener's).
class IdleAudit : public XPlaneSensorAuditObserver {
 public:
  IdleAudit() {
    auto rows = std::make_shared<SensorAuditSubscriptionView>();
    for (const std::string_view source : XPLANE_STANDARD_AP_SOURCES) {
      rows->sources.push_back({"xplane", std::string(source), "dataref", true, 10.0});
    }
    catalog_ = std::move(rows);
  }
  std::shared_ptr<const SensorAuditSubscriptionView> catalog() const override { return catalog_; }
  bool active() const override { return true; }
  bool start() override { return true; }
  void finish(std::string_view) override {}
  void observe_payload(const Json&, const XPlaneObservedFreshness&, std::int64_t, std::int64_t,
                       std::optional<std::string_view>) override {}

 private:
  std::shared_ptr<const SensorAuditSubscriptionView> catalog_;
};

struct Rig {
  explicit Rig(bool audit = false) {
    XPlaneUdpListenerOptions options;
    options.profile_loader = std::make_shared<ProfileLoader>(profiles_folder());
    options.automatic_fma_enabled = true;
    if (audit) options.sensor_audit = std::make_shared<IdleAudit>();
    options.clocks.monotonic = [this] { return mono; };
    options.clocks.wall = [this] { return 1700000000.0 + mono; };
    listener = std::make_unique<XPlaneUdpTelemetryListener>(std::move(options));
    if (const auto error = listener->install_plan()) throw std::runtime_error("no plan: " + error->describe());
    const auto plan = listener->subscription_plan();
    const auto index = [&](std::string_view d) { return static_cast<std::uint32_t>(plan->find(d)->index); };
    std::vector<std::pair<std::uint32_t, float>> all;
    for (const auto& entry : plan->entries) {
      // The position and the clock ride in every datagram below (a clock value out of order
      // would read as a rewind of the simulator clock).
      if (entry.dataref == "sim/flightmodel/position/latitude" || entry.dataref == "sim/flightmodel/position/longitude" ||
          entry.dataref == "sim/time/total_running_time_sec") {
        continue;
      }
      float value = 0.5F;
      if (entry.dataref.rfind("sim/aircraft/view/acf_ICAO[", 0) == 0) value = entry.dataref == "sim/aircraft/view/acf_ICAO[0]" ? 'B' : 0.0F;
      all.emplace_back(static_cast<std::uint32_t>(entry.index), value);
    }
    for (std::size_t first = 0; first < all.size(); first += 147) {
      std::string datagram = "RREF,";
      datagram += le32(index("sim/flightmodel/position/latitude")) + le_float(50.0F);
      datagram += le32(index("sim/flightmodel/position/longitude")) + le_float(8.0F);
      datagram += le32(index("sim/time/total_running_time_sec")) + le_float(100.0F);
      for (std::size_t i = first; i < std::min(all.size(), first + 147); ++i) {
        datagram += le32(all[i].first) + le_float(all[i].second);
      }
      cycle.push_back(std::move(datagram));
    }
    data = "DATA*";
    for (const std::uint32_t group : {3U, 4U, 17U, 20U}) {
      data += le32(group);
      for (int slot = 0; slot < 8; ++slot) data += le_float(group == 20 ? 50.0F + static_cast<float>(slot) : 1.0F);
    }
  }
  std::unique_ptr<XPlaneUdpTelemetryListener> listener;
  std::vector<std::string> cycle;
  std::string data;
  double mono = 1000.0;
};

void record(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void run(benchmark::State& state, bool rref, bool audit = false, bool cold = false) {
  Rig rig(audit);
  std::vector<double> micros;
  std::size_t produced = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      flyvane_bench::empty_the_caches();
      state.ResumeTiming();
    }
    const std::string& datagram = rref ? rig.cycle[micros.size() % rig.cycle.size()] : rig.data;
    rig.mono += 0.05;
    const auto start = std::chrono::steady_clock::now();
    XPlaneDecodedPacket packet = rig.listener->decode_packet(datagram);
    if (packet.payload) rig.listener->adopt_payload(packet.payload);
    const auto stop = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    produced += packet.sample ? 1 : 0;
    benchmark::DoNotOptimize(packet);
  }
  record(state, micros);
  state.counters["samples"] = static_cast<double>(produced);
  state.counters["plan_entries"] = static_cast<double>(rig.listener->subscription_plan()->entries.size());
}

// The adapter alone on the payloads the listener published for one pass of the cycle.
void adapter_share(benchmark::State& state, bool rref) {
  Rig rig;
  std::vector<std::shared_ptr<const Json>> payloads;
  for (std::size_t i = 0; i < (rref ? 2 * rig.cycle.size() : 2); ++i) {
    rig.mono += 0.05;
    XPlaneDecodedPacket packet = rig.listener->decode_packet(rref ? rig.cycle[i % rig.cycle.size()] : rig.data);
    if (packet.payload == nullptr) continue;
    rig.listener->adopt_payload(packet.payload);
    payloads.push_back(packet.payload.shared_json());
  }
  if (payloads.empty()) throw std::runtime_error("the cycle published nothing");
  adapters::XPlaneTelemetryAdapter adapter;
  const std::string profile_name = "default";  // the listener's applied profile
  const adapters::ProfileArgument profile(profile_name);
  std::vector<double> micros;
  for (auto _ : state) {
    const Json& payload = *payloads[micros.size() % payloads.size()];
    const auto start = std::chrono::steady_clock::now();
    adapters::XPlaneNormalization normalized = adapter.normalize_with_diagnostics(payload, profile);
    const auto stop = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    benchmark::DoNotOptimize(normalized);
  }
  record(state, micros);
}

// The window's read of the landing rows: half a second of datagrams (50 at the real rate)
// decoded, then the rows since the last read written out, as the window takes them twice a
// second. Each iteration times the read alone.
void landing_rows_read(benchmark::State& state) {
  Rig rig;
  std::vector<double> micros;
  std::size_t datagram = 0;
  std::int64_t last = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 50; ++i) {
      rig.mono += 0.01;
      XPlaneDecodedPacket packet = rig.listener->decode_packet(rig.cycle[datagram++ % rig.cycle.size()]);
      if (packet.payload) rig.listener->adopt_payload(packet.payload);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::vector<Json> read = rig.listener->landing_evidence_samples_since(last);
    const auto stop = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    if (!read.empty()) last = read.back()["evidence_sequence"].get<std::int64_t>();
    rows += read.size();
    benchmark::DoNotOptimize(read);
  }
  record(state, micros);
  state.counters["rows_per_read"] = static_cast<double>(rows) / static_cast<double>(micros.size());
}

// The cycle at 60 datagrams a second with the automatic capture on, as the listener runs at
// the gate; every 30th sample (the poll's two a second) appended to the buffer. Each
// iteration is one appended sample; the counters tell what an entry holds by the buffer's
// count, and how many its held bound keeps.
void gate_buffer(benchmark::State& state) {
  Rig rig;  // the capture on, no audit: the gate before the forensic notice is accepted
  double now = 0.0;
  flyvane_bench::BenchBufferWindow gate;
  core::PreStartBuffer buffer(gate, gate.port, gate, [&now] { return now; });
  std::size_t datagram = 0;
  for (auto _ : state) {
    std::shared_ptr<const TelemetrySample> sample;
    for (int i = 0; i < 30; ++i) {
      rig.mono += 1.0 / 60.0;
      XPlaneDecodedPacket packet = rig.listener->decode_packet(rig.cycle[datagram++ % rig.cycle.size()]);
      if (packet.payload) rig.listener->adopt_payload(packet.payload);
      if (packet.sample) sample = std::move(packet.sample);
    }
    now += 0.5;
    buffer._append_pre_start_sample(sample, "xplane");
  }
  const double entries = static_cast<double>(buffer.entries().size());
  state.counters["buffer_entries"] = entries;
  state.counters["entry_kb"] = entries > 0 ? static_cast<double>(buffer.held_bytes()) / 1e3 / entries : 0.0;
}

// What comes before each wakeup: nothing, the caches emptied, or the 48 ms the live thread
// sleeps between two frames that carry datagrams.
enum class BeforeWakeup { nothing, empty_caches, sleep };

// The budget replay's X-Plane flight (the Zibo plan, each dataref at the rate it asks for, 60
// frames a second, no audit) after 10 s of it to warm up: each iteration is one wakeup, the
// datagrams of one frame that holds any, timed together; what `before` asks is done before
// each, outside the timing. us_per_datagram is the mean.
void flight_wakeups(benchmark::State& state, BeforeWakeup before) {
  double clock_sec = 0.0;
  XPlaneUdpListenerOptions options;
  options.profile_name = "zibo";
  options.profile_loader = std::make_shared<ProfileLoader>(flyvane_bench::profiles_dir());
  options.clocks.monotonic = [&clock_sec] { return 1000.0 + clock_sec; };
  options.clocks.wall = [&clock_sec] { return 1'797'000'000.0 + clock_sec; };
  XPlaneUdpTelemetryListener listener(std::move(options));
  if (const auto error = listener.install_plan()) throw std::runtime_error("no plan: " + error->describe());
  constexpr std::size_t kWarm = 600;
  std::vector<flyvane_bench::XPlaneFrame> frames =
      flyvane_bench::scripted_xplane_frames(*listener.subscription_plan(), kWarm + 3600);
  const auto take = [&](const flyvane_bench::XPlaneFrame& frame) {
    clock_sec += 1.0 / 60.0;
    for (const std::string& datagram : frame.datagrams) {
      XPlaneDecodedPacket packet = listener.decode_packet(datagram);
      if (packet.payload) listener.adopt_payload(packet.payload);
      benchmark::DoNotOptimize(packet);
    }
  };
  for (std::size_t i = 0; i < kWarm; ++i) take(frames[i]);
  (void)listener.drain_logs(512);
  std::size_t next = kWarm;
  double spent_us = 0.0;
  std::size_t datagrams = 0;
  std::size_t wakeups = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Frames without datagrams wake nobody; their time passes all the same.
    while (frames[next].datagrams.empty()) {
      clock_sec += 1.0 / 60.0;
      next = next + 1 < frames.size() ? next + 1 : kWarm;
    }
    if (++wakeups % 256 == 0) (void)listener.drain_logs(512);
    if (before == BeforeWakeup::empty_caches) flyvane_bench::empty_the_caches();
    if (before == BeforeWakeup::sleep) std::this_thread::sleep_for(std::chrono::milliseconds(48));
    const flyvane_bench::XPlaneFrame& frame = frames[next];
    next = next + 1 < frames.size() ? next + 1 : kWarm;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    take(frame);
    spent_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    datagrams += frame.datagrams.size();
  }
  state.counters["us_per_datagram"] = datagrams != 0 ? spent_us / static_cast<double>(datagrams) : 0.0;
  state.counters["datagrams_per_wakeup"] = wakeups != 0 ? static_cast<double>(datagrams) / static_cast<double>(wakeups) : 0.0;
}

void BM_XPlaneListenerDecodeRrefCycle(benchmark::State& state) { run(state, true, true); }
void BM_XPlaneListenerDecodeRrefCycleNoAudit(benchmark::State& state) { run(state, true); }
void BM_XPlaneListenerDecodeRrefCycleCold(benchmark::State& state) { run(state, true, false, true); }
void BM_XPlaneListenerDecodeData(benchmark::State& state) { run(state, false); }
void BM_XPlaneListenerAdapterShareRrefCycle(benchmark::State& state) { adapter_share(state, true); }
void BM_XPlaneListenerAdapterShareData(benchmark::State& state) { adapter_share(state, false); }
void BM_XPlaneListenerGateBufferEntry(benchmark::State& state) { gate_buffer(state); }
void BM_XPlaneListenerLandingRowsRead(benchmark::State& state) { landing_rows_read(state); }
void BM_XPlaneListenerFlightWakeup(benchmark::State& state) { flight_wakeups(state, BeforeWakeup::nothing); }
void BM_XPlaneListenerFlightWakeupCold(benchmark::State& state) { flight_wakeups(state, BeforeWakeup::empty_caches); }
void BM_XPlaneListenerFlightWakeupAfterSleep(benchmark::State& state) { flight_wakeups(state, BeforeWakeup::sleep); }

BENCHMARK(BM_XPlaneListenerDecodeRrefCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerDecodeRrefCycleNoAudit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerDecodeRrefCycleCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerDecodeData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerAdapterShareRrefCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerAdapterShareData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerGateBufferEntry)->Iterations(240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XPlaneListenerLandingRowsRead)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerFlightWakeup)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerFlightWakeupCold)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XPlaneListenerFlightWakeupAfterSleep)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace
