// The identity reconcile run on every consumed sample while a session is running: the
// per-sample form (the tracker's current summary, no new observation) with a detection
// that has not changed since the last sample, through the window's real component.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::launcher::WindowSessionIdentityContext;
using flyvane_v2::launcher::WindowSessionIdentity;

struct BenchIdentityWindow {
  Json summary = Json::object({{"configured_profile", "toliss"},
                               {"detected_profile", "toliss"},
                               {"effective_profile", "toliss"},
                               {"aircraft_icao", "A20N"},
                               {"aircraft_title", "ToLiSs Airbus A320neo (IAE) Sharklets"},
                               {"creator", "ToLiSs"},
                               {"confidence", "high"},
                               {"simulator", "xplane"},
                               {"identity_fingerprint", "xplane:toliss:a20n:0123456789abcdef"},
                               {"identity_generation", 3}});
  std::vector<Json> beacon;

  WindowSessionIdentityContext context() {
    return WindowSessionIdentityContext{
        .collect_settings = [] { return flyvane_v2::core::LauncherSettings{}; },
        .aircraft_detection_summary = [this](const flyvane_v2::core::LauncherSettings&,
                                             const flyvane_v2::core::ListenerPayload&) { return summary; },
        .detection_tracker_summary = [this]() -> std::optional<Json> { return summary; },
        .current_source_key = [](const flyvane_v2::core::LauncherSettings&) -> std::optional<std::string> {
          return std::string("xplane");
        },
        .append_log = [](std::string_view) {},
        .set_identity_status_text = [](std::string_view) {},
        .beacon_rule_diagnostics = [this]() -> const std::vector<Json>& { return beacon; },
        .last_terminal_landing_evidence = [] { return Json(); },
    };
  }
};

void BM_ReconcileActiveSessionIdentityUnchangedDetection(benchmark::State& state) {
  BenchIdentityWindow window;
  WindowSessionIdentity identity(window.context());
  const flyvane_v2::core::LauncherSettings settings;
  identity._begin_canonical_session_metadata("session-0123456789", "flt-0123456789", settings, Json());
  // The first reconcile takes the detection; every later one finds it unchanged.
  (void)identity._reconcile_active_session_identity(&settings, nullptr, false);
  for (auto _ : state) {
    const bool changed = identity._reconcile_active_session_identity(&settings, nullptr, false);
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_ReconcileActiveSessionIdentityUnchangedDetection);

}  // namespace
