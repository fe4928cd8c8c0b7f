// Per-sample costs of the session evidence: the landing sensor projection (run for every
// received X-Plane packet, on the recorded payloads and on the same payloads padded with
// thousands of extra datarefs, to show its allocations do not grow with the payload), the
// low-altitude tracker's observe, the recorder's ingest of one tick's rows, and the window
// document of a full capture.
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "allocation_counter.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"
#include "flyvane_v2/core/sensors/low_altitude_evidence.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "sample_benchmarks.hpp"

namespace {

using flyvane_bench::allocations;
using flyvane_bench::report_items;
using flyvane_v2::Json;
using flyvane_v2::core::compact_landing_sensor_projection;
using flyvane_v2::core::LandingEvidenceRecorder;
using flyvane_v2::core::LowAltitudeEvidenceTracker;
using flyvane_v2::core::TelemetrySample;

struct Packet {
  TelemetrySample sample;
  Json payload;
};

// The recorded payloads through the adapter, each sample carrying the listener's freshness
// entries as the X-Plane listener stores them.
const std::vector<Packet>& packets(bool padded) {
  static const auto build = [](bool pad) {
    flyvane_v2::adapters::XPlaneTelemetryAdapter adapter(flyvane_bench::xplane_options());
    std::vector<Packet> out;
    for (const auto& recorded : flyvane_bench::xplane_payloads()) {
      Packet packet{adapter.normalize_with_diagnostics(recorded.payload, recorded.profile).sample, recorded.payload};
      if (const auto it = recorded.payload.find("_field_freshness"); it != recorded.payload.end()) {
        packet.sample.field_freshness = *it;
      }
      packet.sample.listener_packet_sequence = static_cast<std::int64_t>(out.size() + 1);
      packet.sample.received_monotonic = 100.0 + static_cast<double>(out.size()) * 0.05;
      packet.sample.received_at_utc = "2026-12-19T08:00:00.250000Z";
      if (pad) {
        for (int i = 0; i < 5000; ++i) packet.payload["sim/padding/dataref_" + std::to_string(i)] = i * 0.5;
      }
      out.push_back(std::move(packet));
    }
    return out;
  };
  static const std::vector<Packet> recorded = build(false);
  static const std::vector<Packet> padded_payloads = build(true);
  return padded ? padded_payloads : recorded;
}

void BM_CompactLandingSensorProjection(benchmark::State& state) {
  const auto& all = packets(state.range(0) != 0);
  std::size_t i = 0;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    const Packet& p = all[i++ % all.size()];
    Json row = compact_landing_sensor_projection(p.sample, &p.payload, "rref");
    benchmark::DoNotOptimize(row);
  }
  report_items(state, 1, before, "us_per_packet", "allocs_per_packet");
}
BENCHMARK(BM_CompactLandingSensorProjection)->Arg(0)->Arg(1)->ArgName("padded")->Unit(benchmark::kMicrosecond);

void BM_LowAltitudeObserve(benchmark::State& state) {
  const auto& all = packets(false);
  LowAltitudeEvidenceTracker tracker;
  std::size_t i = 0;
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    auto evidence = tracker.observe(all[i++ % all.size()].sample);
    benchmark::DoNotOptimize(evidence);
  }
  report_items(state, 1, before, "us_per_sample", "allocs_per_sample");
}
BENCHMARK(BM_LowAltitudeObserve)->Unit(benchmark::kMicrosecond);

// One tick's 25 ring rows into a capture that is already full (the cap drops a row from the
// middle for each new one): the steady state at touchdown.
void BM_LandingEvidenceIngestTick(benchmark::State& state) {
  const auto& all = packets(false);
  constexpr std::int64_t kRowsPerTick = 25;
  std::vector<Json> tick;
  for (std::int64_t k = 0; k < kRowsPerTick; ++k) {
    const Packet& p = all[static_cast<std::size_t>(k) % all.size()];
    tick.push_back(compact_landing_sensor_projection(p.sample, &p.payload, "rref"));
  }
  LandingEvidenceRecorder recorder;
  recorder.arm_from_confirmed_airborne();
  recorder.begin_attempt(all[0].sample);
  std::int64_t sequence = 0;
  for (int fill = 0; fill < 12; ++fill) {
    for (auto& row : tick) row["evidence_sequence"] = ++sequence;
    recorder.ingest(tick);
  }
  const std::uint64_t before = allocations();
  for (auto _ : state) {
    for (auto& row : tick) row["evidence_sequence"] = ++sequence;
    recorder.ingest(tick);
  }
  report_items(state, 1, before, "us_per_tick", "allocs_per_tick");
}
BENCHMARK(BM_LandingEvidenceIngestTick)->Unit(benchmark::kMicrosecond);

// One tick's 25 X-Plane listener rows on the consume road into a full capture: the copy the
// ring hands out, their rate feed and the recorder's ingest; the rows carried typed (1) or
// written as JSON on the way (0).
void BM_LandingRowsTickRoad(benchmark::State& state) {
  const bool typed = state.range(0) == 1;
  const auto& all = packets(false);
  constexpr std::int64_t kRowsPerTick = 25;
  std::vector<flyvane_v2::core::LandingRowInputs> held;
  for (std::int64_t k = 0; k < kRowsPerTick; ++k) {
    const Packet& p = all[static_cast<std::size_t>(k) % all.size()];
    held.push_back(flyvane_v2::core::landing_row_inputs(p.sample, &p.payload, "rref"));
  }
  LandingEvidenceRecorder recorder;
  recorder.arm_from_confirmed_airborne();
  recorder.begin_attempt(all[0].sample);
  std::int64_t sequence = 0;
  const auto tick = [&] {
    flyvane_v2::core::LandingSensorRows rows;
    rows.reserve(held.size());
    for (const auto& inputs : held) rows.push_back({++sequence, inputs});
    if (typed) {
      const auto feed = flyvane_v2::core::rate_feed_of_landing_rows(rows);
      benchmark::DoNotOptimize(feed.data());
      recorder.ingest_listener_rows(rows);
      return;
    }
    Json written = flyvane_v2::core::landing_sensor_rows_json(rows);
    const auto feed = flyvane_v2::core::rate_feed_of_landing_rows(flyvane_v2::core::landing_sensor_rows_of(written));
    benchmark::DoNotOptimize(feed.data());
    auto& items = written.get_ref<Json::array_t&>();
    recorder.ingest_taken(std::span<Json>(items.data(), items.size()));
  };
  for (int fill = 0; fill < 12; ++fill) tick();
  const std::uint64_t before = allocations();
  for (auto _ : state) tick();
  report_items(state, 1, before, "us_per_tick", "allocs_per_tick");
}
BENCHMARK(BM_LandingRowsTickRoad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A full window: 256 rows with every text at its limit, 32 transitions and 4 attempt
// summaries of 32 transitions each.
void BM_LandingEvidenceSnapshotFullWindow(benchmark::State& state) {
  const auto& all = packets(false);
  const std::string text(96, 'x');
  TelemetrySample event_sample = all[0].sample;
  event_sample.received_at_utc = std::string(40, '9');
  LandingEvidenceRecorder recorder;
  std::int64_t sequence = 0;
  const auto attempt = [&](int rows) {
    recorder.arm_from_confirmed_airborne();
    recorder.begin_attempt(event_sample);
    for (std::size_t e = 1; e < flyvane_v2::core::MAX_TRANSITION_EVENTS; ++e) {
      recorder.record_transition(text, event_sample,
                                 {.reason = text, .airborne_dwell_ms = 1234, .bounce_count = 2, .ground_state = true,
                                  .ground_source = text});
    }
    std::vector<Json> batch;
    for (int r = 0; r < rows; ++r) {
      const Packet& p = all[static_cast<std::size_t>(r) % all.size()];
      Json row = compact_landing_sensor_projection(p.sample, &p.payload, text);
      row["evidence_sequence"] = ++sequence;
      row["received_monotonic"] = 100.0 + static_cast<double>(r) * 0.02;
      for (const char* key : {"observed_at_utc", "on_ground_source", "selected_ground_source", "vertical_g_source",
                              "vertical_g_source_mode", "data_g_candidate_reason", "data_g_candidate_suppressed_by",
                              "continuity_status", "continuity_break_reason"}) {
        row[key] = text;
      }
      batch.push_back(std::move(row));
    }
    recorder.ingest(batch);
  };
  for (int archived = 0; archived < 4; ++archived) {
    attempt(8);
    recorder.archive_attempt(text);
  }
  attempt(static_cast<int>(flyvane_v2::core::MAX_HIGH_RATE_SAMPLES));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    Json document = recorder.snapshot();
    bytes = document["serialized_bytes"].get<std::int64_t>();
    benchmark::DoNotOptimize(document);
  }
  state.counters["serialized_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LandingEvidenceSnapshotFullWindow)->Unit(benchmark::kMillisecond);

}  // namespace
