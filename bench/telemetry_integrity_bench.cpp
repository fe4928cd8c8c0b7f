// Cost of judging one sample: the integrity tracker's observe plus the track state's observe
// over a one-hour 2 Hz trace (cruise with turns, pauses, a confirmed teleport, glitches that
// fill the teleport decision history and pause cycles that fill the 512-event ring), and the
// byte-bounded integrity summary with both rings full.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "flyvane_v2/core/telemetry/track_navigation.hpp"

namespace {

using flyvane_v2::core::TelemetryIntegrityDecision;
using flyvane_v2::core::TelemetryIntegrityTracker;
using flyvane_v2::core::TelemetryObserveArguments;
using flyvane_v2::core::TelemetrySample;
using flyvane_v2::core::TrackNavigationState;

constexpr double kDegPerNm = 180.0 / (3440.065 * std::numbers::pi);

struct TracePoint {
  TelemetrySample sample;
  double mono;
  std::int64_t sequence;
};

// 7200 samples at 2 Hz: 440 kt cruise with a slow turn, a 60 s pause every 10 minutes, a
// teleport at 30 minutes confirmed by the samples after it, 40 one-sample glitches (each a
// rejected candidate) and 220 quick pause cycles (three events each).
std::vector<TracePoint> one_hour_trace() {
  std::vector<TracePoint> trace;
  trace.reserve(7200);
  double lat = 47.0;
  double lon = 8.0;
  double heading = 270.0;
  for (int i = 0; i < 7200; ++i) {
    const double t = i * 0.5;
    const bool long_pause = (i % 1200) >= 1080 && (i % 1200) < 1200;
    const bool quick_cycles = i >= 4000 && i < 4660;
    const bool paused = long_pause || (quick_cycles && i % 3 == 0);
    if (!paused) {
      heading = std::fmod(heading + 0.02, 360.0);
      const double step_nm = 440.0 / 7200.0;
      lat += step_nm * std::cos(heading * std::numbers::pi / 180.0) * kDegPerNm;
      lon += step_nm * std::sin(heading * std::numbers::pi / 180.0) * kDegPerNm / std::cos(lat * std::numbers::pi / 180.0);
    }
    if (i == 3600) lat += 2.0;  // the teleport: the track continues from there
    const bool glitch = i >= 5000 && i < 6600 && i % 40 == 0;
    TelemetrySample s("msfs", 1000.0 + t);
    s.lat = glitch ? lat + 1.0 : lat;
    s.lon = lon;
    s.alt_msl_ft = 36000.0;
    s.radio_alt_ft = 34000.0;
    s.gs_kts = 440.0;
    s.ias_kts = 260.0;
    s.vs_fpm = 0.0;
    s.on_ground = false;
    s.wow = false;
    s.heading_true_deg = heading;
    s.heading_magnetic_deg = heading - 2.5;
    s.sim_rate = 1.0;
    s.paused = paused;
    s.source_instance_id = "msfs-connector-7f3a";
    s.source_generation = 1;
    s.aircraft_identity_generation = 1;
    s.profile_generation = 1;
    trace.push_back(TracePoint{std::move(s), 5000.0 + t, i + 1});
  }
  return trace;
}

const std::vector<TracePoint>& trace() {
  static const std::vector<TracePoint> kTrace = one_hour_trace();
  return kTrace;
}

// What the session runtime does per sample: observe, stamp, hand the typed distances to the track.
void judge(TelemetryIntegrityTracker& tracker, TrackNavigationState& track, TelemetrySample& sample, double mono,
           std::int64_t sequence) {
  const TelemetryIntegrityDecision decision =
      tracker.observe(sample, TelemetryObserveArguments{.receive_wall_timestamp = 1800000000.0 + mono,
                                                        .receive_monotonic_timestamp = mono,
                                                        .listener_packet_sequence = sequence,
                                                        .active_session = true});
  sample.ts = decision.logical_timestamp;
  sample.logical_ts = decision.logical_timestamp;
  sample.track_segment_id = decision.track_segment_id;
  sample.track_rebase = decision.track_rebase;
  sample.integrity_state = decision.clock_state;
  sample.integrity_confidence = decision.confidence;
  sample.integrity_reason = decision.reason;
  track.observe(sample, decision, tracker.distance_summary());
}

// Per-sample times of the whole trace; reports the median, the 99th percentile and the worst.
void BM_IntegrityAndTrackPerSample(benchmark::State& state) {
  const auto& points = trace();
  std::vector<double> micros(points.size());
  std::vector<double> medians;
  for (auto _ : state) {
    TelemetryIntegrityTracker tracker;
    TrackNavigationState track;
    double total = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      TelemetrySample sample = points[i].sample;
      const auto start = std::chrono::steady_clock::now();
      judge(tracker, track, sample, points[i].mono, points[i].sequence);
      const auto stop = std::chrono::steady_clock::now();
      micros[i] = std::chrono::duration<double, std::micro>(stop - start).count();
      total += micros[i];
      benchmark::DoNotOptimize(sample);
    }
    state.SetIterationTime(total / 1e6);
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    medians.push_back(sorted[sorted.size() / 2]);
    state.counters["p99_us"] = sorted[sorted.size() * 99 / 100];
    state.counters["max_us"] = sorted.back();
    state.counters["events"] = tracker.summary()["event_sequence"].get<double>();
    const auto detection = tracker.teleport_detection_summary();
    state.counters["teleports_confirmed"] = detection["confirmed_count"].get<double>();
    state.counters["teleport_records"] =
        static_cast<double>(tracker.teleport_confirmation_summary()["history_count"].get<std::int64_t>());
  }
  std::sort(medians.begin(), medians.end());
  state.counters["median_us"] = medians[medians.size() / 2];
  state.counters["samples"] = static_cast<double>(points.size());
}
BENCHMARK(BM_IntegrityAndTrackPerSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

TelemetryIntegrityTracker tracker_after_trace() {
  TelemetryIntegrityTracker tracker;
  TrackNavigationState track;
  for (const TracePoint& point : trace()) {
    TelemetrySample sample = point.sample;
    judge(tracker, track, sample, point.mono, point.sequence);
  }
  return tracker;
}

// Full rings: 512 recent events, 32 teleport records. The default budget keeps every event;
// 120 kB makes it drop most of them.
void BM_BoundedSummaryFullRings(benchmark::State& state) {
  const TelemetryIntegrityTracker tracker = tracker_after_trace();
  const auto budget = static_cast<std::int64_t>(state.range(0));
  std::size_t kept = 0;
  for (auto _ : state) {
    const auto summary = tracker.bounded_summary(budget);
    kept = summary["recent_events"].size();
    benchmark::DoNotOptimize(summary);
  }
  state.counters["events_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_BoundedSummaryFullRings)->Arg(TelemetryIntegrityTracker::MAX_SERIALIZED_BYTES)->Arg(120000)
    ->Unit(benchmark::kMillisecond);

// The 34-key summary the per-sample path no longer builds, for comparison.
void BM_IntegritySummaryFullRings(benchmark::State& state) {
  const TelemetryIntegrityTracker tracker = tracker_after_trace();
  for (auto _ : state) benchmark::DoNotOptimize(tracker.summary());
}
BENCHMARK(BM_IntegritySummaryFullRings)->Unit(benchmark::kMillisecond);

}  // namespace
