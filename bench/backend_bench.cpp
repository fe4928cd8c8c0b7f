// Cost of one telemetry point on its way out: the body of a recorded Fenix sample (evidence
// records as the adapter wrote them) with ~150 metadata keys, the privacy projection and
// the JSON text, per point with its median and 99th percentile; the same for a cruise sample
// as the X-Plane listener publishes it (its field freshness map of a few hundred entries),
// the same as the hook sends it (that map kept typed and written straight into the text,
// each entry's slow members copied from the text the sending thread kept of the last point),
// and that map's step alone: copied whole and stripped of its raw values, as the body takes
// it; and 1,000 sequential points from one thread through the dispatch hook and the HTTP
// transport to the loopback fake backend over one kept-alive connection (the Fenix sample, and
// the X-Plane flight's samples as the listener publishes them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_privacy.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "support/fake_backend.hpp"
#include "support/flight_ticks.hpp"

namespace {

using namespace flyvane_v2;
using namespace flyvane_v2::integrations;

const core::TelemetrySample& fenix_sample() {
  static const core::TelemetrySample sample = [] {
    const flyvane_bench::MsfsFixture& f = flyvane_bench::msfs_fixture();
    adapters::MSFSTelemetryAdapter adapter;
    const std::size_t last = f.packets.size() - 1;
    core::TelemetrySample out = adapter.normalize_with_diagnostics(f.packets[last], f.profile_of(last)).sample;
    out.logical_ts = 1234.5;
    out.received_monotonic = iso_time::monotonic_seconds();
    return out;
  }();
  return sample;
}

// About 150 keys of the kinds the window sends: texts, numbers, flags and small mappings.
const Json& window_metadata() {
  static const Json metadata = [] {
    Json out = Json::object();
    for (int i = 0; i < 150; ++i) {
      const std::string key = "meta_" + std::to_string(i);
      switch (i % 4) {
        case 0: out[key] = "value " + std::to_string(i); break;
        case 1: out[key] = i * 1.25; break;
        case 2: out[key] = i % 3 == 0; break;
        default: out[key] = Json::object({{"count", i}, {"state", "ok"}}); break;
      }
    }
    return out;
  }();
  return metadata;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// A cruise sample of the scripted flight through the X-Plane listener's decode, its freshness
// JSON written once as the first whole-map reader of a published payload writes it.
const core::TelemetrySample& xplane_cruise_sample() {
  static const std::shared_ptr<const core::TelemetrySample> sample = [] {
    const test::ScriptedFlight flight;
    test::FlightTicks ticks(test::FlightSimulator::xplane, flight);
    std::shared_ptr<const core::TelemetrySample> out = test::first_sample_in(ticks, test::ScriptedStage::cruise);
    (void)out->field_freshness.json();
    return out;
  }();
  return *sample;
}

void point_body_projection_and_text(benchmark::State& state, const core::TelemetrySample& sample) {
  const BackendPayloadAdapter adapter;
  pyjson::DumpsOptions wire;
  wire.non_finite_as_null = true;
  std::vector<double> micros;
  std::int64_t sequence = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TelemetryPointRequest request;
    request.session_id = "S-1";
    request.sample = &sample;
    request.point_sequence = ++sequence;
    request.metadata = window_metadata();
    Json body = *adapter.build_telemetry_point_body(request);
    (void)core::diagnostic_privacy::apply_to_envelope(body, nullptr, 0.0);
    const std::string text = pyjson::dumps(body, wire);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
void BM_TelemetryPointBodyProjectionAndText(benchmark::State& state) { point_body_projection_and_text(state, fenix_sample()); }
BENCHMARK(BM_TelemetryPointBodyProjectionAndText)->Unit(benchmark::kMicrosecond);

void BM_TelemetryPointBodyXPlaneCruise(benchmark::State& state) {
  point_body_projection_and_text(state, xplane_cruise_sample());
}
BENCHMARK(BM_TelemetryPointBodyXPlaneCruise)->Unit(benchmark::kMicrosecond);

// The same body for each new sample of the flight as the sender meets it: nobody has asked
// for its freshness JSON yet. Only the body, its privacy projection and its text are timed:
// as one tree, or as the hook sends it, the freshness map written straight into the text
// (one thread, so each point finds the texts the one before it kept).
void point_body_of_unwritten_samples(benchmark::State& state, bool spliced) {
  const BackendPayloadAdapter adapter;
  pyjson::DumpsOptions wire;
  wire.non_finite_as_null = true;
  const test::ScriptedFlight flight;
  std::unique_ptr<test::FlightTicks> ticks;
  std::vector<double> micros;
  std::int64_t sequence = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<test::FlightTick> tick = ticks ? ticks->next() : std::nullopt;
    if (!tick) {
      ticks = std::make_unique<test::FlightTicks>(test::FlightSimulator::xplane, flight);
      tick = ticks->next();
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    TelemetryPointRequest request;
    request.session_id = "S-1";
    request.sample = tick->sample.get();
    request.point_sequence = ++sequence;
    request.metadata = window_metadata();
    std::string text;
    if (spliced) {
      SplicedBody body = *adapter.build_spliced_telemetry_point_body(request);
      core::BodySplice* splice = body.splice.block ? &body.splice : nullptr;
      (void)core::diagnostic_privacy::apply_to_envelope(body.body, splice, nullptr, 0.0);
      text = splice != nullptr ? core::spliced_wire_text(body.body, *splice) : pyjson::dumps(body.body, wire);
    } else {
      Json body = *adapter.build_telemetry_point_body(request);
      (void)core::diagnostic_privacy::apply_to_envelope(body, nullptr, 0.0);
      text = pyjson::dumps(body, wire);
    }
    benchmark::DoNotOptimize(text.data());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
}
void BM_TelemetryPointBodyXPlaneUnwritten(benchmark::State& state) { point_body_of_unwritten_samples(state, false); }
BENCHMARK(BM_TelemetryPointBodyXPlaneUnwritten)->Unit(benchmark::kMicrosecond)->Iterations(400);
void BM_TelemetryPointBodyXPlaneUnwrittenSpliced(benchmark::State& state) {
  point_body_of_unwritten_samples(state, true);
}
BENCHMARK(BM_TelemetryPointBodyXPlaneUnwrittenSpliced)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The body's copy of the X-Plane sample's freshness map, its entries' raw values cut out.
void BM_PointFreshnessCopiedAndStripped(benchmark::State& state) {
  const core::TelemetrySample& sample = xplane_cruise_sample();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Json freshness = sample.field_freshness.to_json();
    for (auto& [name, entry] : freshness.get_ref<Json::object_t&>()) {
      if (entry.is_object()) entry.get_ref<Json::object_t&>().erase(std::string_view{"raw_value"});
    }
    benchmark::DoNotOptimize(freshness);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["entries"] = static_cast<double>(sample.field_freshness->size());
}
BENCHMARK(BM_PointFreshnessCopiedAndStripped)->Unit(benchmark::kMicrosecond);

// The dispatch hook over the HTTP transport, telemetry on one kept-alive connection to `backend`.
BackendDispatchHookOptions kept_alive_to(const test::FakeBackend& backend) {
  HttpJsonBackendTransportOptions options;
  options.base_url = backend.base_url();
  options.api_key = "bench-key";
  options.persistent_telemetry = true;
  BackendDispatchHookOptions hook_options;
  hook_options.transport = std::make_shared<HttpJsonBackendTransport>(options);
  return hook_options;
}

void BM_ThousandPointsOverOneConnection(benchmark::State& state) {
  test::FakeBackend backend;
  BackendDispatchHook hook(kept_alive_to(backend));
  const core::TelemetrySample& sample = fenix_sample();
  std::int64_t sequence = 0;
  std::int64_t accepted = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      TelemetryPointRequest request;
      request.session_id = "S-1";
      request.sample = &sample;
      request.point_sequence = ++sequence;
      request.metadata = window_metadata();
      Result<BackendDispatchResult> sent = hook.dispatch_telemetry_point(request);
      if (sent->status == BackendDispatchStatus::ACCEPTED) ++accepted;
      // As the live lane lets go of a sent point.
      BackendPayloadAdapter::give_back_telemetry_point_body(std::move(sent->envelope.body));
    }
  }
  state.counters["accepted"] = static_cast<double>(accepted);
  state.counters["connections"] = static_cast<double>(backend.connection_count());
}
BENCHMARK(BM_ThousandPointsOverOneConnection)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same for the X-Plane flight's points as the listener publishes them (each a new sample,
// its freshness map written straight into the text): what the transport thread does per
// point in a live X-Plane flight, short of TLS.
void BM_ThousandXPlanePointsOverOneConnection(benchmark::State& state) {
  test::FakeBackend backend;
  BackendDispatchHook hook(kept_alive_to(backend));
  const test::ScriptedFlight flight;
  std::vector<std::shared_ptr<const core::TelemetrySample>> samples;
  for (test::FlightTicks ticks(test::FlightSimulator::xplane, flight); samples.size() < 1000;) {
    std::optional<test::FlightTick> tick = ticks.next();
    if (!tick) break;
    samples.push_back(tick->sample);
  }
  std::int64_t sequence = 0;
  std::int64_t accepted = 0;
  for (auto _ : state) {
    for (const std::shared_ptr<const core::TelemetrySample>& sample : samples) {
      TelemetryPointRequest request;
      request.session_id = "S-1";
      request.sample = sample.get();
      request.point_sequence = ++sequence;
      request.metadata = window_metadata();
      Result<BackendDispatchResult> sent = hook.dispatch_telemetry_point(request);
      if (sent->status == BackendDispatchStatus::ACCEPTED) ++accepted;
      BackendPayloadAdapter::give_back_telemetry_point_body(std::move(sent->envelope.body));
    }
  }
  state.counters["points"] = static_cast<double>(samples.size());
  state.counters["accepted"] = static_cast<double>(accepted);
}
BENCHMARK(BM_ThousandXPlanePointsOverOneConnection)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
