// Start recovery on the Tk thread with recorded MSFS samples (tests/fixtures through the
// adapter): one pre-start append plus the candidate evaluation against a full 600-entry
// buffer (a taxiing aircraft, so every gate passes and the 45 s window is walked), the
// append alone of recorded X-Plane samples (their evidence records and a freshness map of
// 300+ datarefs each) into a buffer kept at its held bound, and preparing a 600-point replay
// (canonical copy, metadata and point body of each; nothing is sent: the hook has no
// transport and the worker's hand-back is dropped).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "adapter_fixtures.hpp"
#include "pre_start_buffer_host.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/flight/flight_window_port.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"

namespace {

using flyvane_v2::Json;
using flyvane_v2::core::TelemetrySample;

std::vector<TelemetrySample> taxi_samples() {
  const auto& f = flyvane_bench::msfs_fixture();
  flyvane_v2::adapters::MSFSTelemetryAdapter adapter;
  std::vector<TelemetrySample> out;
  for (std::size_t i = 0; i < f.packets.size(); ++i) {
    TelemetrySample sample = adapter.normalize_with_diagnostics(f.packets[i], f.profile_of(i)).sample;
    sample.on_ground = true;
    sample.wow = true;
    sample.gs_kts = 15.0;
    sample.engine_count_running = 2;
    out.push_back(std::move(sample));
  }
  return out;
}

using flyvane_bench::BenchBufferWindow;

class BenchRecoveryWindow final : public flyvane_v2::core::StartRecoveryFlight,
                                  public flyvane_v2::core::SettingsForm,
                                  public flyvane_v2::core::SessionPlanPayload,
                                  public flyvane_v2::core::FlightSources {
 public:
  explicit BenchRecoveryWindow(double& now) : now_(now) {}
  bool flight_running() const override { return false; }
  bool session_active() const override { return false; }
  bool start_dispatch_inflight() const override { return false; }
  std::vector<flyvane_v2::core::PreStartEntry> start_recovery_entries(std::string_view source_key,
                                                                      double now_mono) override {
    return buffer._buffered_pre_start_entries_for_source(source_key, now_mono);
  }
  std::vector<flyvane_v2::core::PreStartEntry> start_recovery_replay_entries(double now_mono) override {
    return buffer._pre_start_entries_for_replay(now_mono);
  }
  void clear_pre_start_buffer_for_start(std::string_view reason) override { buffer._clear_pre_start_buffer(reason); }
  flyvane_v2::core::LauncherSettings _collect_settings_from_vars() override { return settings; }
  flyvane_v2::Json resolve_payload_for_context() const override { return flyvane_v2::Json::object(); }
  std::pair<std::string, std::int64_t> auto_source_health(std::string_view) override { return {"healthy", 40}; }
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const flyvane_v2::Json> _active_listener_latest_payload() override { return nullptr; }
  std::string effective_active_profile_name(const flyvane_v2::core::LauncherSettings&) override {
    return "default";
  }
  bool start_flight(flyvane_v2::core::FlightStartOptions) override { return false; }

  double& now_;
  BenchBufferWindow buffer_window;
  flyvane_v2::core::PreStartBuffer buffer{buffer_window, buffer_window.port, buffer_window, [this] { return now_; }};
  flyvane_v2::core::StartRecoveryState state;
  flyvane_v2::core::LauncherSettings settings;

  // What the offer reads beyond the core: the form, the plans and the sources above; its window
  // port is left empty (nothing is logged, the prompt is ignored).
  flyvane_v2::core::StartRecoveryReads reads() {
    return flyvane_v2::core::StartRecoveryReads{.form = *this, .plans = *this, .sources = *this};
  }
};

// A sample with only a taxiing aircraft's few fields: its compact view is small enough for
// 600 entries to fit the byte bound, where the recorded samples (about 880 bytes each) stop
// the buffer at 339.
std::vector<TelemetrySample> light_taxi_samples() {
  TelemetrySample sample("msfs", 0.0);
  sample.lat = 47.4581;
  sample.lon = 8.5555;
  sample.gs_kts = 15.0;
  sample.on_ground = true;
  sample.wow = true;
  sample.engine_count_running = 2;
  return {sample};
}

// The recorded samples over and over at 2 Hz: each a copy 0.5 s after the one before, with
// the buffer's clock moved on as much.
class SampleFeed {
 public:
  SampleFeed(std::vector<TelemetrySample> base, double& now) : base_(std::move(base)), now_(now) {}
  std::shared_ptr<TelemetrySample> operator()() {
    auto sample = std::make_shared<TelemetrySample>(base_[i_ % base_.size()]);
    sample->ts = 500.0 + 0.5 * static_cast<double>(i_);
    ++i_;
    now_ += 0.5;
    return sample;
  }

 private:
  std::vector<TelemetrySample> base_;
  double& now_;
  std::size_t i_ = 0;
};

// Each iteration: one more sample at 2 Hz into a buffer kept full at its bound (range 0:
// recorded samples, the byte bound; 1: light samples, the 600-entry bound).
void BM_PreStartAppendAndCandidate(benchmark::State& state) {
  double now = 1000.0;
  SampleFeed next(state.range(0) == 0 ? taxi_samples() : light_taxi_samples(), now);
  BenchRecoveryWindow window(now);
  flyvane_v2::core::StartRecovery recovery(window, window.state, window.reads(), {}, [&now] { return now; });
  for (int warm = 0; warm < 600; ++warm) window.buffer._append_pre_start_sample(next(), "msfs");
  std::vector<double> micros;
  std::int64_t candidates = 0;
  for (auto _ : state) {
    const std::shared_ptr<TelemetrySample> sample = next();
    const auto start = std::chrono::steady_clock::now();
    window.buffer._append_pre_start_sample(sample, "msfs");
    const auto candidate = recovery._evaluate_start_recovery_candidate(sample.get(), "msfs");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    candidates += candidate ? 1 : 0;
    benchmark::DoNotOptimize(candidate);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["buffer_entries"] = static_cast<double>(window.buffer.entries().size());
  state.counters["candidate_share"] = static_cast<double>(candidates) / static_cast<double>(micros.size());
}
BENCHMARK(BM_PreStartAppendAndCandidate)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The JSON text of each typed record a sample holds, written only to be measured: what the
// buffer's count once did per record, timed beside the append for the ratio.
std::size_t record_text_bytes(const TelemetrySample& sample) {
  std::size_t bytes = 0;
  const auto measure = [&bytes](const auto& field) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, flyvane_v2::core::Evidence>) {
      if (!field || field.json() != nullptr || field.deferred() != nullptr) return;
      flyvane_v2::pyjson::TextWriter writer;
      field.write_json(writer);
      bytes += writer.take().size();
    }
  };
#define FLYVANE_TELEMETRY_FIELD(type, name) measure(sample.name);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  return bytes;
}

// Each iteration: one more recorded X-Plane sample (both aircraft, every phase) at 2 Hz into a
// buffer kept at its held bound; the append alone, which counts what the entry holds (range
// 1: the append plus writing each of the sample's records as text, as the count once did).
void BM_PreStartAppendXPlane(benchmark::State& state) {
  std::vector<TelemetrySample> base;
  flyvane_v2::adapters::XPlaneTelemetryAdapter adapter(flyvane_bench::xplane_options());
  for (const auto& p : flyvane_bench::xplane_payloads()) {
    base.push_back(adapter.normalize_with_diagnostics(p.payload, p.profile).sample);
  }
  double now = 1000.0;
  SampleFeed next(std::move(base), now);
  BenchBufferWindow window;
  flyvane_v2::core::PreStartBuffer buffer(window, window.port, window, [&now] { return now; });
  for (int warm = 0; warm < 200; ++warm) buffer._append_pre_start_sample(next(), "xplane");
  std::vector<double> micros;
  std::size_t text_bytes = 0;
  for (auto _ : state) {
    const std::shared_ptr<TelemetrySample> sample = next();
    const auto start = std::chrono::steady_clock::now();
    buffer._append_pre_start_sample(sample, "xplane");
    if (state.range(0) == 1) text_bytes = record_text_bytes(*sample);
    benchmark::DoNotOptimize(text_bytes);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["buffer_entries"] = static_cast<double>(buffer.entries().size());
  state.counters["entry_kb"] = static_cast<double>(buffer.held_bytes()) / 1e3 / static_cast<double>(buffer.entries().size());
  state.counters["record_text_kb"] = static_cast<double>(text_bytes) / 1e3;
}
BENCHMARK(BM_PreStartAppendXPlane)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The flight core's part of the replay and the rooms it reads.
class BenchReplayWindow final : public flyvane_v2::core::PreStartReplayFlight,
                                public flyvane_v2::core::FlightSources,
                                public flyvane_v2::core::CanonicalSessionReads,
                                public flyvane_v2::core::SessionSendBlocks,
                                public flyvane_v2::core::FlightOutbound {
 public:
  flyvane_v2::core::SessionTelemetryRuntimeState* replay_session_runtime() override { return &runtime; }
  std::shared_ptr<flyvane_v2::integrations::TelemetryPointSender> telemetry_point_sender() override { return hook; }
  flyvane_v2::core::ClientTransportRuntime* transport_runtime() override { return nullptr; }
  std::shared_ptr<flyvane_v2::integrations::FinishDispatchSender> finish_sender() override { return nullptr; }
  void dispatch_flight_evidence(const flyvane_v2::core::FlightEvidenceUploadArgs&) override {}
  std::string _active_telemetry_metadata_source() override { return "launcher_udp_msfs"; }
  std::shared_ptr<const TelemetrySample> _canonical_outbound_telemetry_sample(
      const std::shared_ptr<const TelemetrySample>& sample, std::optional<std::string_view>) override {
    // The identity's canonical copy: the sample copied and stamped with the session's route.
    auto canonical = std::make_shared<TelemetrySample>(*sample);
    canonical->departure_icao = "EDDF";
    canonical->arrival_icao = "EGLL";
    return canonical;
  }
  const flyvane_v2::core::CanonicalSessionMetadata* active_canonical_session_metadata(std::string_view) override {
    return &metadata;
  }
  void adopt_replayed_public_flight_id(const flyvane_v2::integrations::BackendDispatchResult&) override {}
  void stream_replayed_sample(const std::shared_ptr<TelemetrySample>&, const Json&) override {}
  void set_replay_in_progress(bool) override {}
  void _mark_api_key_invalid(std::string_view, std::optional<std::int64_t>, const std::optional<std::string>&,
                             bool) override {}
  void _clear_backend_session_invalid_state() override {}
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  std::string effective_active_profile_name(const flyvane_v2::core::LauncherSettings&) override { return "default"; }
  std::optional<flyvane_v2::core::CanonicalSessionView> canonical_session_view(
      std::optional<std::string_view>) override {
    return std::nullopt;
  }
  Json canonical_aircraft_identity() override { return Json::object(); }

  flyvane_v2::core::SessionTelemetryRuntimeState runtime;
  std::shared_ptr<flyvane_v2::integrations::BackendDispatchHook> hook =
      std::make_shared<flyvane_v2::integrations::BackendDispatchHook>();
  flyvane_v2::core::CanonicalSessionMetadata metadata{flyvane_v2::core::CanonicalSessionMetadataInit{
      .session_id = "sess-bench",
      .flight_id = "flt-bench",
      .departure_icao = "EDDF",
      .arrival_icao = "EGLL",
      .aircraft = Json(),
      .simulator = "msfs",
      .detection = Json(),
      .simbrief_snapshot = Json::parse(R"({"status": "linked", "route": "EDDF EGLL"})"),
  }};
  // A Tk thread that drops the worker's hand-back.
  flyvane_v2::core::FlightWindowPort port{
      .tk_hand_over = [] { return [](std::function<void()>) { return false; }; },
  };
  std::unique_ptr<flyvane_v2::core::PreStartReplay> make_replay() {
    return std::make_unique<flyvane_v2::core::PreStartReplay>(
        *this, port, *this, *this, *this, *this, "2.4.147");
  }
};

void BM_PrepareReplayOf600Points(benchmark::State& state) {
  const std::vector<TelemetrySample> base = taxi_samples();
  std::vector<flyvane_v2::core::PreStartEntry> entries;
  for (int i = 0; i < 600; ++i) {
    flyvane_v2::core::PreStartEntry entry;
    auto sample = std::make_shared<TelemetrySample>(base[static_cast<std::size_t>(i) % base.size()]);
    sample->ts = 500.0 + 0.5 * i;
    entry.sample = std::move(sample);
    entry.captured_mono = 1000.0 + 0.5 * i;
    entries.push_back(std::move(entry));
  }
  std::vector<double> millis;
  for (auto _ : state) {
    BenchReplayWindow window;
    window.runtime.activate("sess-bench", "flt-bench");
    const std::unique_ptr<flyvane_v2::core::PreStartReplay> replay = window.make_replay();
    const auto start = std::chrono::steady_clock::now();
    const auto error = replay->_queue_pre_start_buffer_replay(entries, "taxi_movement", "medium");
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(error);
    state.PauseTiming();
    (void)replay->join_workers(10.0);
    state.ResumeTiming();
  }
  std::sort(millis.begin(), millis.end());
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["max_ms"] = millis.back();
}
BENCHMARK(BM_PrepareReplayOf600Points)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
