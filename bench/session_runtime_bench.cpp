// Cost of the session intake per sample: update_latest_sample over a one-hour 2 Hz X-Plane
// flight (gate, taxi, takeoff, climb, cruise with a pause every ten minutes and a confirmed
// teleport, descent, approach, a landing, rollout and taxi-in), with the listener's landing
// rows on every tick. The window's one copy of the published sample is made before the clock
// starts; the intake itself copies no sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::core::SessionRuntimeOptions;
using flyvane_v2::core::SessionTelemetryRuntimeState;
using flyvane_v2::core::TelemetrySample;

// Degrees of latitude in one nautical mile, from an earth radius of 3440.065 NM: about 0.01666.
constexpr double kDegPerNm = 180.0 / (3440.065 * std::numbers::pi);

struct TracePoint {
  TelemetrySample sample;
  // Value the injected monotonic clock returns while this point is fed in; it equals the sample's
  // received_monotonic, 5000 + t.
  double mono;
  Json rows;  // the listener's landing rows for this tick
};

struct Profile {
  double gs_kts;
  double agl_ft;
  double vs_fpm;
  bool on_ground;
  bool parking;
};

// The flight, second by second.
Profile profile_at(double t) {
  if (t < 120.0) return {0.0, 0.0, 0.0, true, true};
  if (t < 300.0) return {15.0, 0.0, 0.0, true, false};
  // The roll gains 4.5 kt per second, so 30 s take it from the taxi speed of 15 kt to the 150 kt
  // at which the climb branch starts.
  if (t < 330.0) return {15.0 + (t - 300.0) * 4.5, 0.0, 0.0, true, false};
  // 570 s at 2000 ft/min end at 19000 ft, the height the cruise branch holds; change one and the
  // other must follow.
  if (t < 900.0) return {150.0 + (t - 330.0) * 0.2, (t - 330.0) * 2000.0 / 60.0, 2000.0, false, false};
  if (t < 2700.0) return {440.0, 19000.0, 0.0, false, false};
  if (t < 3300.0) return {300.0, 19000.0 - (t - 2700.0) * 1800.0 / 60.0 * 0.5, -900.0, false, false};
  // The height falls about 18.7 ft per second and the max holds it at zero from roughly t =
  // 3353.6; on_ground turns true only with the next branch, at 3390.
  if (t < 3390.0) return {150.0, std::max(0.0, 1000.0 - (t - 3300.0) * 700.0 / 60.0 * 1.6), -700.0, false, false};
  if (t < 3400.0) return {140.0, 0.0, -150.0, true, false};
  if (t < 3430.0) return {std::max(15.0, 140.0 - (t - 3400.0) * 4.5), 0.0, 0.0, true, false};
  return {15.0, 0.0, 0.0, true, t > 3580.0};
}

std::vector<TracePoint> one_hour_trace() {
  std::vector<TracePoint> trace;
  trace.reserve(7200);
  double lat = 48.0;
  double lon = 11.0;
  const double heading = 270.0;
  for (int i = 0; i < 7200; ++i) {
    const double t = i * 0.5;
    Profile p = profile_at(t);
    // Within the cruise this covers the last minute of each ten: 1140 to 1200, 1740 to 1800 and
    // 2340 to 2400. Position stands still then, while gs_kts keeps its cruise value.
    const bool paused = t >= 900.0 && t < 2700.0 && std::fmod(t, 600.0) >= 540.0;
    if (!paused) {
      // Distance flown in one half-second sample: 440 kt gives about 0.061 NM.
      const double step_nm = p.gs_kts * 0.5 / 3600.0;
      lat += step_nm * std::cos(heading * std::numbers::pi / 180.0) * kDegPerNm;
      // A degree of longitude shrinks with the cosine of latitude, hence the extra division.
      // Heading 270 makes the sine -1, so the track runs west.
      lon += step_nm * std::sin(heading * std::numbers::pi / 180.0) * kDegPerNm / std::cos(lat * std::numbers::pi / 180.0);
    }
    // Sample 3600 is t = 1800, the first one after the second pause. One degree is about 60 NM,
    // and it stays in lat for the rest of the trace.
    if (i == 3600) lat += 1.0;  // the teleport: the flight continues from there
    TelemetrySample s("xplane", 1000.0 + t);
    s.lat = lat;
    s.lon = lon;
    s.alt_msl_ft = 1500.0 + p.agl_ft;
    s.alt_agl_ft = p.agl_ft;
    // Above 2500 ft the field keeps its default instead of carrying a height.
    if (p.agl_ft <= 2500.0) s.radio_alt_ft = p.agl_ft;
    s.gs_kts = p.gs_kts;
    s.ias_kts = std::max(0.0, p.gs_kts - 5.0);
    s.vs_fpm = p.vs_fpm;
    s.vertical_g = 1.0;
    s.on_ground = p.on_ground;
    s.wow = p.on_ground;
    s.heading_deg = heading;
    s.heading_true_deg = heading;
    s.sim_rate = 1.0;
    s.paused = paused;
    s.parking_brake_set = p.parking;
    s.beacon_on = true;
    s.strobe_on = !p.on_ground || p.gs_kts > 30.0;
    s.landing_lights_on = s.strobe_on;
    s.flap_ratio = p.agl_ft < 2000.0 ? 0.3 : 0.0;
    s.runway_ident = "27";
    s.total_fuel_kg = 6000.0 - t * 0.5;
    s.engine_count_running = 2;
    s.source_instance_id = "xplane-udp";
    s.source_generation = 1;
    s.received_monotonic = 5000.0 + t;
    s.listener_packet_sequence = i + 1;
    // Projected once the fields above are filled and before s is moved into the trace below.
    Json row = flyvane_v2::core::compact_landing_sensor_projection(s);
    row["evidence_sequence"] = i + 1;
    Json rows = Json::array();
    rows.push_back(std::move(row));
    trace.push_back(TracePoint{std::move(s), 5000.0 + t, std::move(rows)});
  }
  return trace;
}

const std::vector<TracePoint>& trace() {
  // Built on the first call and shared afterwards, so later passes replay identical points.
  static const std::vector<TracePoint> kTrace = one_hour_trace();
  return kTrace;
}

// Per-sample times of the whole flight; reports the median, the 99th percentile and the worst.
void BM_SessionIntakePerSample(benchmark::State& state) {
  const auto& points = trace();
  std::vector<double> micros(points.size());
  std::vector<double> medians;
  for (auto _ : state) {
    double mono = 0.0;
    // The clock lambda holds a reference to mono, which therefore has to be declared before the
    // runtime. A new runtime for each pass keeps state from one flight out of the next.
    SessionTelemetryRuntimeState runtime(SessionRuntimeOptions{.monotonic_clock = [&mono] { return mono; }});
    runtime.activate("bench-session", "BENCH1");
    double total = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // The clock must be moved on before the intake call, so that the runtime reads this sample's
      // time.
      mono = points[i].mono;
      auto sample = std::make_shared<TelemetrySample>(points[i].sample);  // the window's one copy
      const auto start = std::chrono::steady_clock::now();
      const bool changed = runtime.update_latest_sample(sample, static_cast<std::int64_t>(i + 1), true, &points[i].rows);
      const auto stop = std::chrono::steady_clock::now();
      micros[i] = std::chrono::duration<double, std::micro>(stop - start).count();
      total += micros[i];
      benchmark::DoNotOptimize(changed);
    }
    // Manual time takes seconds, and only the summed intake calls count; copying, sorting and
    // setup stay out.
    state.SetIterationTime(total / 1e6);
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    medians.push_back(sorted[sorted.size() / 2]);
    // With 7200 samples this is index 7128. These counters are overwritten on each pass, so the
    // last pass is what gets reported.
    state.counters["p99_us"] = sorted[sorted.size() * 99 / 100];
    state.counters["max_us"] = sorted.back();
    state.counters["touchdown"] = runtime.touchdown().touchdown_detected ? 1.0 : 0.0;
    state.counters["markers"] = static_cast<double>(runtime.teleport().teleport_marker_sequence);
  }
  std::sort(medians.begin(), medians.end());
  // The median of the per-pass medians: five passes give index 2, so one slow pass does not shift
  // it much.
  state.counters["median_us"] = medians[medians.size() / 2];
  state.counters["samples"] = static_cast<double>(points.size());
}
BENCHMARK(BM_SessionIntakePerSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
