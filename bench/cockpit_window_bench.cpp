// The main window on a real Tk root (run under Xvfb): constructing the controller, and
// the settings snapshot hit that window operations take about fifty times per tick.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_detail.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace {

using flyvane_v2::launcher::CockpitCollaborators;
using flyvane_v2::launcher::CockpitLauncherUI;

// One configuration folder of its own, so the benchmark never writes into the user's.
const std::filesystem::path& bench_config_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "flyvane_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    flyvane_v2::platform::Env::set("FLYVANE_V2_CONFIG_DIR", pattern);
    return std::filesystem::path(pattern);
  }();
  return dir;
}

flyvane_v2::app::LauncherBootstrapResult bootstrap() {
  (void)bench_config_dir();
  return flyvane_v2::app::bootstrap_launcher();
}

std::unique_ptr<flyvane_v2::tk::Interp> make_root(benchmark::State& state) {
  try {
    return std::make_unique<flyvane_v2::tk::Interp>();
  } catch (const flyvane_v2::tk::TclError& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

// An MSFS listener that shows what the benchmark sets: one running stream with a sample.
class StillMsfsListener final : public flyvane_v2::launcher::TelemetryListenerPort {
 public:
  explicit StillMsfsListener(std::shared_ptr<std::shared_ptr<const flyvane_v2::launcher::ListenerSnapshot>> shown)
      : shown_(std::move(shown)) {}
  flyvane_v2::Result<bool> start() override { return true; }
  bool stop(double) override { return true; }
  [[nodiscard]] bool running() const override { return true; }
  [[nodiscard]] std::shared_ptr<const flyvane_v2::launcher::ListenerSnapshot> snapshot() const override {
    return *shown_;
  }
  [[nodiscard]] std::vector<std::string> drain_logs() override { return {}; }

 private:
  std::shared_ptr<std::shared_ptr<const flyvane_v2::launcher::ListenerSnapshot>> shown_;
};

// The listeners are left out: the fixed default ports may be taken on a shared machine,
// and binding them is the activation's cost, not the construction's.
CockpitCollaborators placeholders_without_listeners() {
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  collaborators.make_msfs_listener = nullptr;
  collaborators.make_xplane_listener = nullptr;
  return collaborators;
}

void BM_ConstructWindowWithPlaceholders(benchmark::State& state) {
  auto root = make_root(state);
  if (!root) return;
  const auto result = bootstrap();
  for (auto _ : state) {
    CockpitLauncherUI window(*root, result, {}, placeholders_without_listeners());
    benchmark::DoNotOptimize(window._runtime_tick().count());
  }
}
BENCHMARK(BM_ConstructWindowWithPlaceholders)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_CollectSettingsSnapshotHit(benchmark::State& state) {
  auto root = make_root(state);
  if (!root) return;
  CockpitLauncherUI window(*root, bootstrap(), {}, placeholders_without_listeners());
  (void)window._settings()._collect_settings_from_vars();
  for (auto _ : state) {
    auto settings = window._settings()._collect_settings_from_vars();
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(BM_CollectSettingsSnapshotHit);

void BM_CollectSettingsRebuild(benchmark::State& state) {
  auto root = make_root(state);
  if (!root) return;
  CockpitLauncherUI window(*root, bootstrap(), {}, placeholders_without_listeners());
  for (auto _ : state) {
    window._settings()._invalidate_settings_snapshot();
    auto settings = window._settings()._collect_settings_from_vars();
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(BM_CollectSettingsRebuild);

// One tick's log drain: 200 distinct lines into the Logs page's widget, which keeps its
// newest LOG_PANEL_MAX_LINES lines (after the first iterations every batch also drops old lines).
void BM_AppendLog200DistinctLines(benchmark::State& state) {
  auto root = make_root(state);
  if (!root) return;
  CockpitLauncherUI window(*root, bootstrap(), {}, placeholders_without_listeners());  // builds the Logs page
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines.push_back("MSFS UDP listener | packet " + std::to_string(i) + " | fields=148 | age_ms=12 | source=connector");
  }
  // The widget write of the batch is queued on the event loop: it is timed with the lines.
  for (auto _ : state) {
    for (const std::string& line : lines) window.append_log(line);
    root->process_pending();
  }
}
BENCHMARK(BM_AppendLog200DistinctLines)->Unit(benchmark::kMillisecond);

// A flight tick's log: a line into a log of a few hundred, with the window's idle redraws,
// the Flight page in front (the Logs page behind it) or the Logs page.
void BM_AppendLogLineWithPageInFront(benchmark::State& state, const char* page) {
  auto root = make_root(state);
  if (!root) return;
  CockpitLauncherUI window(*root, bootstrap(), {}, placeholders_without_listeners());
  for (int i = 0; i < 300; ++i) window.append_log("Earlier line " + std::to_string(i) + " | phase=CLIMB | source=xplane");
  window.show_page(page);
  root->process_pending();
  std::int64_t n = 0;
  for (auto _ : state) {
    window.append_log("Telemetry integrity held xplane sample: action=hold, reason=sample " + std::to_string(++n));
    root->process_pending();
  }
}
BENCHMARK_CAPTURE(BM_AppendLogLineWithPageInFront, flight_page, "flight")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AppendLogLineWithPageInFront, logs_page, "logs")->Unit(benchmark::kMicrosecond);

// The two status refreshes every tick runs.
void BM_RefreshSidebarStatusAndRuntimeSummary(benchmark::State& state) {
  auto root = make_root(state);
  if (!root) return;
  CockpitLauncherUI window(*root, bootstrap(), {}, placeholders_without_listeners());
  window._flight_session_core().set_flight_running(true);
  window._flight_session_core().set_flight_clock(0.0, std::nullopt, 0.0);
  for (auto _ : state) {
    window._refresh_sidebar_status();
    window._refresh_runtime_summary();
  }
}
BENCHMARK(BM_RefreshSidebarStatusAndRuntimeSummary)->Unit(benchmark::kMicrosecond);

// The Sensors and Sensor Debug pages on a window in MSFS mode whose listener shows a
// 250-key packet. Each loop runs in a function of its own, so callgrind can be toggled on it
// (--toggle-collect=probe_sensor_*); tcl_calls counts the Tk layer's commands per loop.
struct SensorBench {
  std::unique_ptr<flyvane_v2::tk::Interp> root;
  std::shared_ptr<std::shared_ptr<const flyvane_v2::launcher::ListenerSnapshot>> shown =
      std::make_shared<std::shared_ptr<const flyvane_v2::launcher::ListenerSnapshot>>();
  std::unique_ptr<CockpitLauncherUI> window;
  int packet = 0;

  explicit SensorBench(benchmark::State& state) : root(make_root(state)) {
    if (!root) return;
    const std::filesystem::path dir = bench_config_dir() / "sensor_pages";
    std::filesystem::create_directories(dir);
    {
      std::FILE* file = std::fopen((dir / "launcher_settings.json").c_str(), "w");
      if (file == nullptr) std::abort();
      std::fputs("{\"sim_mode\": \"msfs2024\"}", file);
      std::fclose(file);
    }
    flyvane_v2::platform::Env::set("FLYVANE_V2_CONFIG_DIR", dir.string());
    flyvane_v2::platform::Env::set("FLYVANE_V2_ADVANCED_MODE", "1");
    auto result = flyvane_v2::app::bootstrap_launcher();
    CockpitCollaborators collaborators = placeholders_without_listeners();
    collaborators.make_msfs_listener = [this](const flyvane_v2::launcher::MsfsListenerConfig&) {
      return std::make_unique<StillMsfsListener>(shown);
    };
    next_packet();
    window = std::make_unique<CockpitLauncherUI>(*root, std::move(result), flyvane_v2::launcher::CockpitOptions{},
                                                 std::move(collaborators));
    flyvane_v2::platform::Env::set("FLYVANE_V2_CONFIG_DIR", bench_config_dir().string());
    flyvane_v2::platform::Env::unset("FLYVANE_V2_ADVANCED_MODE");
    window->_sensor_views()._render_sensor_views();
  }
  // A new packet: every one of its 250 values changed.
  void next_packet() {
    ++packet;
    auto read = std::make_shared<flyvane_v2::launcher::ListenerSnapshot>();
    read->status.running = true;
    read->status.has_sample = true;
    read->status.bind_host = "127.0.0.1";
    read->status.port = 49002;
    read->status.packet_count = packet;
    read->status.freshness_state = "fresh";
    read->status.last_packet_age_sec = 0.2;
    read->status.last_packet_ts_utc = "2026-05-01T10:00:00+00:00";
    auto sample = std::make_shared<flyvane_v2::core::TelemetrySample>("msfs", packet);
    sample->beacon_on = packet % 2 == 0;
    sample->lat = 47.0 + packet * 1e-5;
    read->sample = sample;
    read->raw_sample = sample;
    auto payload = std::make_shared<flyvane_v2::Json>(flyvane_v2::Json::object());
    for (int i = 0; i < 250; ++i) (*payload)["KEY_" + std::to_string(1000 + i)] = packet * 1000 + i;
    read->payload = flyvane_v2::core::ListenerPayload(std::shared_ptr<const flyvane_v2::Json>(payload));
    *shown = read;
  }
};

extern "C" [[gnu::noinline]] void probe_sensor_render_cycle(CockpitLauncherUI& window) { window._sensor_views()._render_sensor_views(); }
extern "C" [[gnu::noinline]] void probe_sensor_debug_render(CockpitLauncherUI& window) { window._sensor_views()._render_fenix_debug(); }
extern "C" [[gnu::noinline]] std::size_t probe_sensor_bundle_text(CockpitLauncherUI& window) {
  return flyvane_v2::launcher::sensor_debug_json_text(window._sensor_views()._build_sensor_debug_diagnostics_bundle()).size();
}

void BM_SensorRenderCycleUnchanged(benchmark::State& state) {
  SensorBench bench(state);
  if (!bench.window) return;
  const std::uint64_t calls = bench.root->call_count();
  for (auto _ : state) probe_sensor_render_cycle(*bench.window);
  state.counters["tcl_calls"] = benchmark::Counter(static_cast<double>(bench.root->call_count() - calls),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SensorRenderCycleUnchanged)->Unit(benchmark::kMicrosecond);

void BM_SensorRenderCycleNewPacket(benchmark::State& state) {
  SensorBench bench(state);
  if (!bench.window) return;
  std::uint64_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench.next_packet();
    const std::uint64_t before = bench.root->call_count();
    state.ResumeTiming();
    probe_sensor_render_cycle(*bench.window);
    calls += bench.root->call_count() - before;
  }
  state.counters["tcl_calls"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SensorRenderCycleNewPacket)->Unit(benchmark::kMicrosecond);

void BM_SensorDebugRenderWithRawJsonOpen(benchmark::State& state) {
  SensorBench bench(state);
  if (!bench.window) return;
  bench.window->_sensor_views()._open_sensor_debug_detail_window("raw_json");
  probe_sensor_debug_render(*bench.window);
  const std::uint64_t calls = bench.root->call_count();
  for (auto _ : state) probe_sensor_debug_render(*bench.window);
  state.counters["tcl_calls"] = benchmark::Counter(static_cast<double>(bench.root->call_count() - calls),
                                                   benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SensorDebugRenderWithRawJsonOpen)->Unit(benchmark::kMicrosecond);

void BM_SensorDebugBundleText(benchmark::State& state) {
  SensorBench bench(state);
  if (!bench.window) return;
  for (auto _ : state) benchmark::DoNotOptimize(probe_sensor_bundle_text(*bench.window));
}
BENCHMARK(BM_SensorDebugBundleText)->Unit(benchmark::kMicrosecond);

}  // namespace
