// The AUTO runtime tick on a real Tk root (run under Xvfb) with two fake listeners that
// each took 30 packets since the last tick (60 Hz over the 500 ms period): both probes and
// grades, the selection, the consume hand-over, both panels, the periodic-task runner.
// Beside it, the tick's update step with nothing to do against the periodic-task runner
// around an empty callback, each in a loop of its own for callgrind (scripts/bench
// --instructions; target: the update step at most 1.1 times the empty task).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/fake_listener.hpp"

namespace {

using flyvane_v2::launcher::CockpitCollaborators;
using flyvane_v2::launcher::CockpitLauncherUI;
using flyvane_v2::test::FakeFeed;
using flyvane_v2::test::FakeListener;

const std::filesystem::path& tick_bench_config_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "flyvane_tick_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    flyvane_v2::platform::Env::set("FLYVANE_V2_CONFIG_DIR", pattern);
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// The Tk root in the bench's configuration folder; none (the run skipped) without a display.
std::unique_ptr<flyvane_v2::tk::Interp> bench_root(benchmark::State& state) {
  (void)tick_bench_config_dir();
  try {
    return std::make_unique<flyvane_v2::tk::Interp>();
  } catch (const flyvane_v2::tk::TclError& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

// The start-up check fails at once on the Tk thread, as offline: no run reaches the server,
// and the first tick settles the start-up decision.
CockpitCollaborators offline_collaborators() {
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  collaborators.run_update_check = [](const flyvane_v2::core::UpdateCheckRequest&) {
    flyvane_v2::core::UpdateCheckResult result;
    result.error = "URLError: offline";
    result.error_kind = "failed";
    return result;
  };
  collaborators.run_update_check_inline = true;
  return collaborators;
}

void BM_AutoTickWithTwoListenersAt60Hz(benchmark::State& state) {
  const std::unique_ptr<flyvane_v2::tk::Interp> root = bench_root(state);
  if (!root) return;
  double now = 1000.0;
  std::vector<std::shared_ptr<FakeFeed>> feeds;
  const auto factory = [&feeds](const char* key) {
    return [&feeds, key](const auto&) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = key;
      feed->status.bind_host = "0.0.0.0";
      feed->status.profile_name = "default";
      feeds.push_back(feed);
      return std::make_unique<FakeListener>(feed);
    };
  };
  CockpitCollaborators collaborators = offline_collaborators();
  collaborators.monotonic_clock = [&now] { return now; };
  collaborators.make_msfs_listener = factory("msfs");
  collaborators.make_xplane_listener = factory("xplane");
  CockpitLauncherUI window(*root, flyvane_v2::app::bootstrap_launcher(), {}, std::move(collaborators));
  std::vector<double> ms;
  double ts = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    now += 0.5;
    ts += 0.5;
    for (const auto& feed : {window._sources().msfs_udp_listener(), window._sources().xplane_udp_listener()}) {
      FakeFeed& shown = *static_cast<FakeListener&>(*feed).feed_;
      shown.deliver(ts);
      shown.status.packet_count += 29;
    }
    (void)window._log_panel()._take_pending_logs();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    window._tick_runtime();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    state.PauseTiming();
    window._runtime_tick().cancel();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}
BENCHMARK(BM_AutoTickWithTwoListenersAt60Hz)->Iterations(2000);

constexpr int kIdleSteps = 2000;

extern "C" [[gnu::noinline]] int probe_update_drain_idle(CockpitLauncherUI& window) {
  for (int i = 0; i < kIdleSteps; ++i) window._updates()._drain_update_check_results();
  return kIdleSteps;
}

extern "C" [[gnu::noinline]] int probe_periodic_task_empty(CockpitLauncherUI& window) {
  for (int i = 0; i < kIdleSteps; ++i) window._runtime_tick().run_task("runtime_tick.drain_update_check_results", [] {});
  return kIdleSteps;
}

// A window without listeners whose start-up check is over: the queue is empty and no check runs.
template <int (*Probe)(CockpitLauncherUI&)>
void BM_IdleUpdateStep(benchmark::State& state) {
  const std::unique_ptr<flyvane_v2::tk::Interp> root = bench_root(state);
  if (!root) return;
  CockpitCollaborators collaborators = offline_collaborators();
  collaborators.make_msfs_listener = nullptr;
  collaborators.make_xplane_listener = nullptr;
  CockpitLauncherUI window(*root, flyvane_v2::app::bootstrap_launcher(), {}, std::move(collaborators));
  window._tick_runtime();
  window._runtime_tick().cancel();
  if (window._updates()._update_check_in_progress() || window._updates()._pending_update_check_results().size() != 0) {
    state.SkipWithError("the start-up check did not settle");
    return;
  }
  (void)Probe(window);  // warm
  for (auto _ : state) benchmark::DoNotOptimize(Probe(window));
  state.SetItemsProcessed(state.iterations() * kIdleSteps);
}
BENCHMARK(BM_IdleUpdateStep<probe_update_drain_idle>)->Name("BM_UpdateDrainIdle")->Iterations(1);
BENCHMARK(BM_IdleUpdateStep<probe_periodic_task_empty>)->Name("BM_PeriodicTaskEmpty")->Iterations(1);

}  // namespace

