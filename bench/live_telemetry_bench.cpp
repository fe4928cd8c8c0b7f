// One live telemetry point through the window's dispatch on the Tk thread: the validity
// check, the classification against the previous point, the frozen copies of a recorded
// Fenix sample (217 fields, evidence records as the adapter wrote them) and of ~150
// metadata keys, and the real transport runtime's submit_telemetry. The runtime's lanes
// are never started, so the figure is the dispatching thread's alone: ordinary points
// coalesce into the one waiting slot, every 25th point changes phase and waits as a
// critical one (the oldest giving way when 16 wait). Reported: per-point median_us and
// p99_us over 2,000 points, and the share of critical points.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "support/idle_lanes.hpp"

namespace flyvane_v2::launcher {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<const core::TelemetrySample> fenix_sample() {
  const flyvane_bench::MsfsFixture& f = flyvane_bench::msfs_fixture();
  adapters::MSFSTelemetryAdapter adapter;
  const std::size_t last = f.packets.size() - 1;
  auto sample = std::make_shared<core::TelemetrySample>(
      adapter.normalize_with_diagnostics(f.packets[last], f.profile_of(last)).sample);
  sample->lat = 47.45;
  sample->lon = 8.56;
  return sample;
}

// About 150 keys of the kinds the window sends: texts, numbers, flags and small mappings,
// with the keys the classification reads.
Json point_metadata(const std::string& phase) {
  Json out = Json::object();
  out["phase"] = phase;
  out["touchdown_sequence"] = nullptr;
  out["touchdown_detected"] = false;
  out["has_confirmed_airborne"] = true;
  out["score_event_seq"] = 3;
  for (int i = 0; i < 145; ++i) {
    const std::string key = "meta_" + std::to_string(i);
    switch (i % 4) {
      case 0: out[key] = "value " + std::to_string(i); break;
      case 1: out[key] = i * 1.25; break;
      case 2: out[key] = i % 3 == 0; break;
      default: out[key] = Json::object({{"count", i}, {"state", "ok"}}); break;
    }
  }
  return out;
}

// The window around the sender: the bench's runtime and transport, every effect a no-op.
struct BenchWindow {
  explicit BenchWindow(core::ClientTransportRuntime& transport) : transport_(transport) {}
  core::SessionTelemetryRuntimeState runtime;

  LiveTelemetryContext context() {
    return LiveTelemetryContext{
        .transport_runtime = [this]() -> core::ClientTransportRuntime& { return transport_; },
        .session_runtime = [this] { return &runtime; },
        .client_version = "2.5.0",
        .terminal_finish_gate_blocks = [](std::string_view) { return false; },
        .log_client_http_result = [](std::string_view, const Json&, const std::optional<std::string>&) {},
        .adopt_backend_public_flight_id = [](const integrations::BackendDispatchResult&) {},
        .marks = UploadRejectionMarks{.mark_api_key_invalid = [](std::string_view, std::optional<std::int64_t>,
                                                                 const std::optional<std::string>&) {},
                                      .mark_backend_session_invalid = [](std::string_view, std::optional<std::int64_t>,
                                                                         const std::optional<std::string>&,
                                                                         const std::optional<std::string>&) {},
                                      .append_log = [](const std::string&) {}},
        .clear_flight_running_state = [] {},
        .set_session_state_text = [](std::string_view) {},
        .reset_auto_source_session_lock = [](std::string_view) {},
        .reset_live_score_history = [] {},
        .set_phase_display = [](std::string_view) {},
        .refresh_sidebar_status = [] {}};
  }

 private:
  core::ClientTransportRuntime& transport_;
};

void BM_LiveDispatchPerPoint(benchmark::State& state) {
  const std::shared_ptr<const core::TelemetrySample> sample = fenix_sample();
  const Json cruise = point_metadata("cruise");
  const Json descent = point_metadata("descent");
  constexpr std::int64_t kPoints = 2000;
  std::vector<double> per_point;
  std::int64_t critical = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Lanes that never run: the queued points stay where submit_telemetry put them.
    core::ClientTransportRuntime transport(test::idle_lane_options());
    OutboundDispatchState outbound;
    BenchWindow window(transport);
    window.runtime.activate("bench-session", "42");
    core::ClientDiagnosticLogThrottle throttle;
    LiveTelemetrySender sender(outbound, window.context(), throttle);
    std::vector<core::TelemetryPoint> points;
    points.reserve(kPoints);
    for (std::int64_t i = 1; i <= kPoints; ++i) {
      points.push_back(
          core::TelemetryPoint{"bench-session", std::string("42"), sample, i, (i / 25) % 2 ? descent : cruise});
    }
    state.ResumeTiming();
    for (const core::TelemetryPoint& point : points) {
      const auto started = Clock::now();
      sender._dispatch_live_telemetry_sample(point);
      per_point.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    state.PauseTiming();
    critical += transport.diagnostics().critical_preserved_count;
    transport.shutdown({0.0, false});
    state.ResumeTiming();
  }
  std::sort(per_point.begin(), per_point.end());
  state.counters["median_us"] = per_point[per_point.size() / 2];
  state.counters["p99_us"] = per_point[per_point.size() * 99 / 100];
  state.counters["critical_share"] = static_cast<double>(critical) / static_cast<double>(per_point.size());
}
BENCHMARK(BM_LiveDispatchPerPoint)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace flyvane_v2::launcher
