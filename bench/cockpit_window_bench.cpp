// The main window on a real Tk root (run under Xvfb): constructing the controller, and
// the settings snapshot hit that window operations take about fifty times per tick.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"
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
    benchmark::DoNotOptimize(window.runtime_tick_count());
  }
}
BENCHMARK(BM_ConstructWindowWithPlaceholders)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_CollectSettingsSnapshotHit(benchmark::State& state) {
  auto root = make_root(state);
  if (!root) return;
  CockpitLauncherUI window(*root, bootstrap(), {}, placeholders_without_listeners());
  (void)window._collect_settings_from_vars();
  for (auto _ : state) {
    auto settings = window._collect_settings_from_vars();
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(BM_CollectSettingsSnapshotHit);

void BM_CollectSettingsRebuild(benchmark::State& state) {
  auto root = make_root(state);
  if (!root) return;
  CockpitLauncherUI window(*root, bootstrap(), {}, placeholders_without_listeners());
  for (auto _ : state) {
    window._invalidate_settings_snapshot();
    auto settings = window._collect_settings_from_vars();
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

// The two status refreshes every tick runs.
void BM_RefreshSidebarStatusAndRuntimeSummary(benchmark::State& state) {
  auto root = make_root(state);
  if (!root) return;
  CockpitLauncherUI window(*root, bootstrap(), {}, placeholders_without_listeners());
  window._set_flight_running(true);
  window._set_flight_clock(0.0, std::nullopt, 0.0);
  for (auto _ : state) {
    window._refresh_sidebar_status();
    window._refresh_runtime_summary();
  }
}
BENCHMARK(BM_RefreshSidebarStatusAndRuntimeSummary)->Unit(benchmark::kMicrosecond);

}  // namespace
