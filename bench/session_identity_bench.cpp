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
using flyvane_v2::launcher::SessionIdentityWindow;
using flyvane_v2::launcher::WindowSessionIdentity;

struct BenchIdentityWindow final : SessionIdentityWindow {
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

  flyvane_v2::core::LauncherSettings collect_settings() override { return {}; }
  Json aircraft_detection_summary(const flyvane_v2::core::LauncherSettings&, const flyvane_v2::launcher::ListenerPayload&) override {
    return summary;
  }
  std::optional<Json> detection_tracker_summary() override { return summary; }
  std::optional<std::string> current_source_key(const flyvane_v2::core::LauncherSettings&) override {
    return std::string("xplane");
  }
  void append_log(std::string_view) override {}
  void set_identity_status_text(std::string_view) override {}
  const std::vector<Json>& beacon_rule_diagnostics() override { return beacon; }
  Json last_terminal_landing_evidence() override { return Json(); }
};

void BM_ReconcileActiveSessionIdentityUnchangedDetection(benchmark::State& state) {
  BenchIdentityWindow window;
  WindowSessionIdentity identity(window);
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
