// Aircraft detection per sample: the X-Plane profile detection trace on a full listener
// payload (answered from its cache several times per sample, computed afresh when the
// detection inputs change) and the MSFS add-on detection of one connector payload.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/detection/xplane_profile_detection.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "support/detection_context.hpp"

namespace {

using flyvane_v2::Json;
namespace core = flyvane_v2::core;

// 300 keys: the Zibo identity, its probes with freshness, and telemetry datarefs.
Json xplane_payload() {
  Json payload = Json::object();
  payload["aircraft_icao"] = "B738";
  payload["aircraft_author"] = "Laminar Research & Zibo";
  payload["aircraft_ui_name"] = "Boeing 737-800 (Zibo)";
  payload["aircraft_tailnum"] = "N738ZB";
  payload["laminar/B738/knob/transponder_pos"] = 3;
  payload["laminar/B738/toggle_switch/seatbelt_sign_pos"] = 1;
  payload["laminar/B738/electric/battery_pos"] = 1;
  Json freshness = Json::object();
  for (int i = 0; static_cast<int>(payload.size()) < 298; ++i) {
    const std::string key = "sim/flightmodel/dataref_" + std::to_string(i);
    payload[key] = 1000.0 + i;
    freshness[key] = Json::object({{"fresh", true}});
  }
  payload["_aircraft_identity"] =
      Json::object({{"state", "stable"}, {"identity_generation", 2}, {"profile_probe_generation", 2}});
  payload["_field_freshness"] = std::move(freshness);
  return payload;
}

void BM_XPlaneTraceCacheHit(benchmark::State& state) {
  Json payload = xplane_payload();
  (void)core::trace_xplane_profile_detection(payload);
  double altitude = 0.0;
  for (auto _ : state) {
    payload["sim/flightmodel/dataref_0"] = (altitude += 1.0);  // telemetry moves, detection inputs do not
    Json trace = core::trace_xplane_profile_detection(payload);
    benchmark::DoNotOptimize(trace);
  }
}
BENCHMARK(BM_XPlaneTraceCacheHit)->Unit(benchmark::kMicrosecond);

void BM_XPlaneTraceCacheMiss(benchmark::State& state) {
  Json payload = xplane_payload();
  std::int64_t n = 0;
  for (auto _ : state) {
    payload["aircraft_tailnum"] = "N" + std::to_string(++n);  // a new identity every time
    Json trace = core::trace_xplane_profile_detection(payload);
    benchmark::DoNotOptimize(trace);
  }
}
BENCHMARK(BM_XPlaneTraceCacheMiss)->Unit(benchmark::kMicrosecond);

void BM_DetectAircraftMsfs(benchmark::State& state) {
  Json payload = Json::object();
  payload["TITLE"] = "FenixA320 IAE - Fenix Simulations Livery";
  payload["ATC MODEL"] = "A320";
  payload["ATC TYPE"] = "A320";
  payload["publisher"] = "Fenix Simulations";
  payload["adapter_hint"] = "fenix";
  for (int i = 0; i < 120; ++i) payload["L:S_OH_SWITCH_" + std::to_string(i)] = i % 3;
  for (auto _ : state) {
    core::AircraftDetectionResult result = core::detect_aircraft(payload, "msfs2024");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_DetectAircraftMsfs)->Unit(benchmark::kMicrosecond);

// The window's effective profile name with the X-Plane source followed: one observation
// (evidence from the cache, the tracker, the profile application mirror) per call.
class BenchDetectionWindow final {
 public:
  std::shared_ptr<const Json> payload;
  core::XPlaneProfileApplicationTracker application{"default"};
  core::LauncherSettings collected_settings() { return {}; }
  std::optional<std::string> current_source_key(const core::LauncherSettings&) { return "xplane"; }
  bool advanced_profile_override_enabled() { return false; }
  flyvane_v2::core::ListenerPayload active_listener_latest_payload() { return payload; }
  void append_log(std::string_view) {}
  flyvane_v2::launcher::MsfsAircraftProfileContext* msfs_profile_context() { return nullptr; }
  core::XPlaneProfileApplicationTracker* xplane_profile_application() { return &application; }
  bool session_active() { return false; }
  std::string detected_phase() { return "preflight"; }
  bool pre_start_buffer_has_entries() { return false; }
  void clear_pre_start_buffer(std::string_view, bool) {}
  void reset_detection_caches() {}
  void commit_active_session_identity(std::string_view) {}
  std::optional<flyvane_v2::core::ListenerStatusView> xplane_listener_status() { return std::nullopt; }
  bool flight_running() { return false; }
  void start_xplane_listener_automatic() {}
};

void BM_EffectiveActiveProfileNameXPlane(benchmark::State& state) {
  BenchDetectionWindow window;
  window.payload = std::make_shared<const Json>(xplane_payload());
  flyvane_v2::launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  const core::LauncherSettings settings{};
  (void)detection.effective_active_profile_name(settings);
  for (auto _ : state) {
    std::string name = detection.effective_active_profile_name(settings);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_EffectiveActiveProfileNameXPlane)->Unit(benchmark::kMicrosecond);

// The same with each call on a newly published payload of the same aircraft (the first
// ask after a new sample): the evidence comes from the detection cache by its subset.
void BM_EffectiveActiveProfileNameXPlaneNewSample(benchmark::State& state) {
  BenchDetectionWindow window;
  std::vector<std::shared_ptr<const Json>> samples;
  Json payload = xplane_payload();
  for (int i = 0; i < 16; ++i) {
    payload["sim/flightmodel/dataref_0"] = 2000.0 + i;
    samples.push_back(std::make_shared<const Json>(payload));
  }
  window.payload = samples.front();
  flyvane_v2::launcher::CockpitAircraftDetection detection(flyvane_v2::test::detection_context(window));
  const core::LauncherSettings settings{};
  (void)detection.effective_active_profile_name(settings);
  std::size_t n = 0;
  for (auto _ : state) {
    window.payload = samples[++n % samples.size()];
    std::string name = detection.effective_active_profile_name(settings);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_EffectiveActiveProfileNameXPlaneNewSample)->Unit(benchmark::kMicrosecond);

}  // namespace
