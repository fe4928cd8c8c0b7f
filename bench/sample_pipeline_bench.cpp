// One sample through the window's per-sample pipeline and the telemetry point of an active
// session: 1,000 MSFS samples and 1,000 X-Plane samples (the recorded packets through their
// adapters, moved along one slow track so the integrity gates take them), each timed alone.
// The host takes the real session runtime's intake and builds the real metadata; it takes the
// window's real aircraft detection where the window does (the AUTO poll's profile hint and
// X-Plane profile sync before the consume, the pipeline's hint and summary, the point's
// effective profile and runtime detection metadata); the
// window's other neighbours are the placeholders they are in the window today, and the live
// dispatch is a fake transport that keeps a frozen copy of each point's sample and hands
// the point's metadata to its work, as the sender does. Reported: median and p99 per sample, and the share of the two sample copies
// (the pipeline's runtime copy and the point's frozen copy) in the total.
// Also the whole road a pilot feels, datagram to telemetry point: 1,000 recorded MSFS
// connector datagrams (on the same slow track), and 1,000 X-Plane RREF datagrams of 150
// values (the real default plan answered with a recorded Zibo payload's values, position and
// clock in each), through the real listener's per-datagram steps, then the pipeline and the
// point, which hands each point to the real transport runtime's submit_telemetry (its work
// returns at once, as a fake transport would). On the X-Plane road the session runtime takes
// the listener's landing rows, as the window's listener port hands them on, and the payload
// is handed on as published: the window's per-sample readers (the detection among them) read
// its freshness typed, so nothing on this road writes its JSON. On the MSFS road it takes the
// listener's rate feed, as the window's listener port hands it on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "adapter_fixtures.hpp"
#include "allocation_counter.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/adapters/msfs.hpp"
#include "flyvane_v2/core/adapters/xplane.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener.hpp"
#include "flyvane_v2/core/detection/xplane_profile_application.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_catalog.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_planning.hpp"
#include "flyvane_v2/core/profiles/profile_cache.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection_metadata.hpp"
#include "flyvane_v2/launcher/identity/simbrief_plans.hpp"
#include "flyvane_v2/core/flight/point_metadata_spares.hpp"
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/core/flight/track_plausibility_history.hpp"
#include "flyvane_v2/launcher/outbound/point_request_spares.hpp"
#include "flyvane_v2/launcher/reactions/passenger_reaction_window.hpp"
#include "flyvane_v2/platform/audio_output.hpp"
#include "support/little_endian.hpp"
#include "support/detection_context.hpp"

namespace flyvane_v2::launcher {
namespace {

using core::RuleResult;
using core::TelemetrySample;
using Clock = std::chrono::steady_clock;

double now_us() {
  return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

// The MSFS listener's profile context, as the window's listener port forwards it.
class BenchMsfsProfileContext final : public MsfsAircraftProfileContext {
 public:
  std::shared_ptr<flyvane_v2::core::MSFSUdpTelemetryListener> listener;

  Json connector_ownership_diagnostics() const override { return listener->connector_ownership_diagnostics(); }
  std::optional<std::pair<bool, bool>> connector_duplicates() const override { return listener->connector_duplicates(); }
  Json beacon_diagnostics_summary() const override { return listener->beacon_diagnostics_summary(); }
  Json beacon_profile_history() const override { return listener->beacon_profile_history(); }
  void set_aircraft_profile_context(std::string_view configured_profile, const std::optional<std::string>& detected_profile,
                                    std::string_view effective_profile, bool session_profile_locked,
                                    std::optional<std::int64_t> identity_generation) override {
    listener->set_aircraft_profile_context(Json(configured_profile), detected_profile ? Json(*detected_profile) : Json(),
                                           Json(effective_profile), session_profile_locked, identity_generation);
  }
  void reconfigure(std::string_view profile_name) override { listener->reconfigure(Json(profile_name)); }
  void reset_profile_trackers(std::string_view reason, std::optional<std::int64_t> identity_generation) override {
    listener->reset_profile_trackers(reason, identity_generation);
  }
};

// The window's aircraft detection component with the window's adapter around it: settings in
// AUTO mode with the bench's source followed, the X-Plane profile application, the MSFS
// listener's profile context when there is a listener.
class BenchDetection final {
 public:
  const std::string* source = nullptr;
  const core::ListenerPayload* latest_payload = nullptr;
  BenchMsfsProfileContext msfs_context;
  flyvane_v2::core::XPlaneProfileApplicationTracker application{"default"};
  CockpitAircraftDetection detection{flyvane_v2::test::detection_context(*this)};
  flyvane_v2::core::LauncherSettings settings = [] {
    flyvane_v2::core::LauncherSettings out;
    out.sim_mode = "auto";
    return out;
  }();

  flyvane_v2::core::LauncherSettings collected_settings() { return settings; }
  std::optional<std::string> current_source_key(const flyvane_v2::core::LauncherSettings&) { return *source; }
  bool advanced_profile_override_enabled() { return false; }
  core::ListenerPayload active_listener_latest_payload() { return *latest_payload; }
  void append_log(std::string_view) {}
  MsfsAircraftProfileContext* msfs_profile_context() {
    return msfs_context.listener ? &msfs_context : nullptr;
  }
  flyvane_v2::core::XPlaneProfileApplicationTracker* xplane_profile_application() { return &application; }
  bool session_active() { return true; }
  std::string detected_phase() { return "taxi_out"; }
  bool pre_start_buffer_has_entries() { return false; }
  void clear_pre_start_buffer(std::string_view, bool) {}
  void reset_detection_caches() {}
  void commit_active_session_identity(std::string_view) {}
  std::optional<core::ListenerStatusView> xplane_listener_status() {
    core::ListenerStatusView status;
    status.running = true;
    status.profile_name = "default";
    status.profile_generation = 1;
    return status;
  }
  bool flight_running() { return true; }
  void start_xplane_listener_automatic() {}
  // Unread while the window observes through its tracker.
};

// The road's transport as a fake: it takes each submission and lets go of it at once, on the
// submitting thread, with no lane to wake.
struct FakeTransport {
  bool submit_telemetry(flyvane_v2::core::TransportTelemetrySubmission submission) {
    const auto taken = std::move(submission);
    return taken.session_id.has_value() && taken.sequence > 0;
  }
};

class BenchHost final : public core::SamplePipelineState,
                        public core::TelemetryPointFlight,
                        public core::FlightSessionEvents,
                        public core::FlightSources,
                        public core::CanonicalSessionReads,
                        public core::FlightAircraftDetection,
                        public core::SettingsForm {
 public:
  flyvane_v2::core::SessionTelemetryRuntimeState runtime;
  core::TrackPlausibilityHistory history;
  std::vector<RuleResult> rules;
  std::vector<Json> score_history;
  std::int64_t consumed = 0;
  std::string source;
  double frozen_copy_us = 0.0;
  std::int64_t points = 0;
  // The window's SimBrief plans: every point carries the resolved payload, as the window's do.
  flyvane_v2::launcher::SimBriefPlans simbrief;
  std::shared_ptr<const TelemetrySample> frozen;
  flyvane_v2::core::ClientTransportRuntime* transport = nullptr;  // when set, points are submitted to it
  FakeTransport* fake_transport = nullptr;                          // or, when set, to this
  std::int64_t submitted = 0;
  core::PipelineSample latest;
  core::TelemetryPointStreamer* streamer = nullptr;
  // The listener's latest payload and diagnostics, which the window's point reads.
  core::ListenerPayload latest_payload;
  std::shared_ptr<const Json> latest_diagnostics;
  // The X-Plane listener's landing rows, as the window's listener port hands them on.
  std::function<core::LandingSensorRows(std::int64_t)> xplane_landing_rows;
  BenchDetection detection;

  BenchHost() {
    detection.source = &source;
    detection.latest_payload = &latest_payload;
  }

  // The AUTO poll's detection before it hands the sample on: the X-Plane profile sync, then
  // the profile hint.
  void poll_detection(const core::ListenerPayload& payload) {
    if (source == "xplane") detection.detection.maybe_sync_xplane_auto_profile(payload.body());
    detection.detection.update_detected_profile_hint(payload);
  }

  flyvane_v2::core::SessionTelemetryRuntimeState& flight_runtime() override { return runtime; }
  // Nothing is logged.
  core::FlightWindowPort port{};
  std::optional<core::PublishedSample> msfs_operational_sample() override { return std::nullopt; }
  void phase_changed(const core::FlightPhaseChanged&) override {}
  void score_panel_changed(const flyvane_v2::core::live_score::ScorePanelTexts&) override {}
  bool intake(const core::PipelineSample& sample, std::int64_t count, std::optional<bool> locked,
              core::LandingSensorRows* landing,
              std::span<const flyvane_v2::core::RateFeedEntry> rate_feed) override {
    if (landing == nullptr) return runtime.update_latest_sample(sample, count, locked, nullptr, rate_feed);
    return runtime.update_latest_sample(sample, count, locked, std::move(*landing), rate_feed);
  }
  std::optional<core::LandingSensorRows> xplane_landing_rows_since(std::int64_t source_sequence) override {
    if (!xplane_landing_rows) return std::nullopt;
    return xplane_landing_rows(source_sequence);
  }
  std::vector<flyvane_v2::core::RateFeedEntry> msfs_rate_feed_since(std::int64_t listener_packet_sequence) override {
    if (!detection.msfs_context.listener) return {};
    return detection.msfs_context.listener->rate_feed_since(listener_packet_sequence);
  }
  void note_consumed_packet_count(std::string_view, std::int64_t count) override { consumed = std::max(consumed, count); }
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  void set_latest_sample(const core::PipelineSample& sample) override { latest = sample; }
  void set_latest_rule_results(std::vector<RuleResult> results) override { rules = std::move(results); }
  const std::vector<RuleResult>& latest_rule_results() const override { return rules; }
  void profile_hint_observed(const core::ProfileHintObserved& event) override {
    detection.detection.update_detected_profile_hint(event.raw_payload);
  }
  flyvane_v2::core::AircraftDetectionSummary aircraft_detection_summary() override {
    return detection.detection.shared_summary(nullptr, {});
  }
  void record_track_plausibility_history(const TelemetrySample& sample, const TelemetrySample* previous, bool accepted,
                                         std::optional<std::string_view> reason) override {
    history.record(sample, previous, accepted, reason);
  }
  void clear_pre_start_buffer(std::string_view, bool) override {}
  void append_pre_start_sample(const core::PipelineSample&, std::string_view) override {}
  void offer_start_recovery(const core::PipelineSample&, std::string_view) override {}
  void stream_sample_for_active_session(const core::PipelineSample& sample, const Json* extra) override {
    streamer->stream(sample, extra);
  }
  void log_msfs_landing_pipeline_sample(const TelemetrySample&, bool) override {}
  void maybe_finalize_post_landing(const core::PipelineSample&) override {}
  // The window's reaction hook when set; empty is the reference of its budget.
  std::function<void()> reaction_hook;
  void passenger_reaction_due(const core::PassengerReactionDue&) override {
    if (reaction_hook) reaction_hook();
  }
  Json attach_beacon_rule_evidence(const TelemetrySample&, const core::ListenerPayload&, const Json*) override {
    return Json();
  }
  std::vector<RuleResult> evaluate_local_rule_results(const TelemetrySample&, std::int64_t, const Json&) override {
    return {};
  }
  void remember_failed_rule_results(const std::vector<RuleResult>&) override {}
  void log_local_failed_rule_results(const std::vector<RuleResult>&) override {}
  void update_live_score_from_raw_payload(const core::ListenerPayload&, const TelemetrySample&,
                                          const std::vector<RuleResult>&) override {}

  std::string active_source_key() override { return source; }
  bool should_block_backend_dispatch(std::string_view, std::string_view) override { return false; }
  bool terminal_finish_gate_blocks(std::string_view) override { return false; }
  flyvane_v2::core::LauncherSettings _collect_settings_from_vars() override {
    flyvane_v2::core::LauncherSettings form;
    form.sim_mode = "auto";
    return form;
  }
  std::string effective_active_profile_name(const flyvane_v2::core::LauncherSettings&) override {
    return detection.detection.effective_active_profile_name(detection.collected_settings());
  }
  core::ListenerPayload _active_listener_published_payload() override { return latest_payload; }
  std::shared_ptr<const Json> _active_listener_latest_diagnostics() override { return latest_diagnostics; }
  std::string _active_telemetry_metadata_source() override { return "launcher_udp_" + source; }
  const std::vector<Json>* live_score_history() override { return &score_history; }
  Json current_failed_rule_results() override { return Json::array(); }
  Json current_visible_sop_events() override { return Json::array(); }
  Json runtime_detection_metadata(const core::ListenerPayload& payload, std::string_view profile,
                                  std::string_view sim_mode) override {
    const Json* body = payload.body();
    return detection.detection.metadata().runtime_detection_metadata(
        body == nullptr || body->is_null() ? core::ListenerPayload() : payload, profile, sim_mode);
  }
  std::optional<core::CanonicalSessionView> canonical_session_view(std::optional<std::string_view>) override {
    return {};
  }
  core::PublishedSample _canonical_outbound_telemetry_sample(const core::PublishedSample& sample,
                                                             std::optional<std::string_view>) override {
    return sample;
  }
  Json canonical_aircraft_identity() override { return Json::object(); }
  void log_sop_dispatch_state(const Json&, const Json&) override {}
  bool msfs_landing_debug_focus(const TelemetrySample&) override { return false; }
  void point_ready(core::TelemetryPoint point) override {
    const double started = now_us();
    frozen = std::make_shared<const TelemetrySample>(*point.sample);
    frozen_copy_us += now_us() - started;
    ++points;
    if (transport != nullptr || fake_transport != nullptr) {
      flyvane_v2::core::TransportTelemetrySubmission submission;
      submission.session_id = point.session_id;
      submission.sequence = point.point_sequence;
      // The sender's request holds the point's metadata, moved from the point, and gives it
      // back for a later point once it is let go of.
      auto request = std::make_shared<SpareReturningPointRequest>();
      request->metadata = std::move(point.metadata);
      submission.work = [request = std::shared_ptr<const flyvane_v2::integrations::TelemetryPointRequest>(
                             std::move(request))] { return flyvane_v2::core::TransportResult{}; };
      if (transport != nullptr ? transport->submit_telemetry(std::move(submission))
                               : fake_transport->submit_telemetry(std::move(submission))) {
        ++submitted;
      }
    }
  }
  std::optional<double> flight_started_mono() override { return std::nullopt; }
  std::optional<std::string> flight_started_utc() override { return std::nullopt; }
  bool flight_running() const override { return true; }
  void stop_flight(std::string_view) override {}
  void reset_auto_source_session_lock(std::string_view) override {}
  void reset_live_score_history() override {}
};

struct Recorded {
  std::vector<std::shared_ptr<const TelemetrySample>> samples;
  std::vector<Json> payloads;
  // Each payload as its listener hands it on: borrowed from `payloads`, or as the X-Plane
  // listener publishes one.
  std::vector<core::ListenerPayload> handed;
};

// 1,000 published samples cycling through the recording, on one slow straight track.
Recorded thousand(const std::vector<TelemetrySample>& base, const std::vector<Json>& payloads) {
  Recorded out;
  for (int i = 0; i < 1000; ++i) {
    auto sample = std::make_shared<TelemetrySample>(base[static_cast<std::size_t>(i) % base.size()]);
    sample->ts = 1000.0 + 0.5 * i;
    sample->source_ts = sample->ts;
    sample->lat = 47.0 + 1e-5 * i;
    sample->lon = 8.0;
    sample->listener_packet_sequence = i + 1;
    out.samples.push_back(std::move(sample));
    out.payloads.push_back(payloads[static_cast<std::size_t>(i) % payloads.size()]);
  }
  for (const Json& payload : out.payloads) out.handed.emplace_back(&payload);
  return out;
}

const Recorded& msfs_recorded() {
  static const Recorded recorded = [] {
    const auto& f = flyvane_bench::msfs_fixture();
    flyvane_v2::adapters::MSFSTelemetryAdapter adapter;
    std::vector<TelemetrySample> samples;
    for (std::size_t i = 0; i < f.packets.size(); ++i) {
      samples.push_back(adapter.normalize_with_diagnostics(f.packets[i], f.profile_of(i)).sample);
    }
    return thousand(samples, f.packets);
  }();
  return recorded;
}

const Recorded& xplane_recorded() {
  static const Recorded recorded = [] {
    flyvane_v2::adapters::XPlaneTelemetryAdapter adapter(flyvane_bench::xplane_options());
    std::vector<TelemetrySample> samples;
    std::vector<Json> payloads;
    for (const auto& recorded_payload : flyvane_bench::xplane_payloads()) {
      samples.push_back(adapter.normalize_with_diagnostics(recorded_payload.payload, recorded_payload.profile).sample);
      payloads.push_back(recorded_payload.payload);
    }
    Recorded out = thousand(samples, payloads);
    // The X-Plane listener publishes every payload, one it adopts whole: the window's readers
    // (the detection's carry among them) read it as published.
    for (std::size_t i = 0; i < out.payloads.size(); ++i) {
      out.handed[i] = core::ListenerPayload(
          flyvane_v2::core::XPlanePublishedPayload::whole(std::make_shared<const Json>(out.payloads[i])));
    }
    return out;
  }();
  return recorded;
}

// A linked plan as a capture before Start leaves it: the running session's payload.
Json linked_session_plan() {
  return flyvane_v2::pyjson::parse(R"({"status": "linked", "username": "pilot", "user_id": null, "ofp_id": "148822331",
      "ofp_pdf_url": "https://www.simbrief.com/ofp/flightplans/EDDFEGLL_PDF_1700000000.pdf",
      "capture_source": "files_pdf_link", "identity_match": true, "flight_number": "400", "callsign": "DLH4AB",
      "aircraft_icao": "A20N", "departure_icao": "EDDF", "arrival_icao": "EGLL", "runway_dep": "25C",
      "runway_arr": "27L", "route": "SULUS Z10 GIBSA UL607 KONAN", "response_ofp_id": "148822331",
      "response_request_id": "148822331", "response_static_id": "FLY-TEST_01", "attached": true,
      "active_session_snapshot_present": true, "session_id": "bench-session", "rejection_reason": null})").value();
}

// The window's passenger reactions as in flight: switched on, the session running, no
// touchdown yet, so no reaction is due; clips go to a recording output.
std::unique_ptr<flyvane_v2::launcher::PassengerReactionWindow> bench_reactions(BenchHost& host) {
  return std::make_unique<flyvane_v2::launcher::PassengerReactionWindow>(
      flyvane_v2::launcher::PassengerReactionWindowHost{
          .append_log = [](std::string_view) {},
          .reactions_enabled = [] { return true; },
          .reactions_volume = [] { return std::int64_t{35}; },
          .session_runtime = [&host] { return &host.runtime; },
          .xplane_profile_setting = [] { return std::string("default"); },
      },
      std::make_unique<flyvane_v2::core::LandingReactionGate>(),
      std::make_unique<flyvane_v2::core::WindowsReactionPlayer>(
          std::make_shared<flyvane_v2::platform::RecordingAudioOutput>(), std::filesystem::path()));
}

void run_pipeline(benchmark::State& state, const Recorded& recorded, const char* source, bool linked_plan = false,
                  bool reactions = false) {
  std::vector<double> per_sample;
  double total_us = 0.0;
  double runtime_copy_us = 0.0;
  double frozen_copy_us = 0.0;
  std::int64_t points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    BenchHost host;
    host.source = source;
    core::SamplePipeline pipeline(host.port, host, host, host, host, [] { return 0.0; });
    core::TelemetryPointStreamer streamer(host.port, host, host, host, host, host.simbrief, host, host,
                                          [] { return 0.0; }, {});
    host.streamer = &streamer;
    host.runtime.activate("bench-session", "42");
    if (linked_plan) host.simbrief.set_active_session(linked_session_plan());
    std::unique_ptr<flyvane_v2::launcher::PassengerReactionWindow> hook;
    if (reactions) {
      hook = bench_reactions(host);
      host.reaction_hook = [&hook] { hook->maybe_play_passenger_reaction(); };
    }
    state.ResumeTiming();
    for (std::size_t i = 0; i < recorded.samples.size(); ++i) {
      host.latest_payload = recorded.handed[i];
      const double started = now_us();
      pipeline.consume(recorded.samples[i], {recorded.handed[i], nullptr, static_cast<std::int64_t>(i + 1), source,
                                             std::string_view(source) == "msfs"});
      const double elapsed = now_us() - started;
      per_sample.push_back(elapsed);
      total_us += elapsed;
      // The pipeline's own copy, measured beside it on the same sample.
      const double copy_started = now_us();
      auto copy = std::make_shared<TelemetrySample>(*recorded.samples[i]);
      runtime_copy_us += now_us() - copy_started;
      benchmark::DoNotOptimize(copy);
    }
    frozen_copy_us += host.frozen_copy_us;
    points += host.points;
  }
  std::sort(per_sample.begin(), per_sample.end());
  state.counters["median_us"] = per_sample[per_sample.size() / 2];
  state.counters["p99_us"] = per_sample[per_sample.size() * 99 / 100];
  state.counters["runtime_copy_share"] = runtime_copy_us / total_us;
  state.counters["frozen_copy_share"] = frozen_copy_us / total_us;
  state.counters["points_per_sample"] =
      static_cast<double>(points) / static_cast<double>(per_sample.size());
}

// 1,000 connector datagrams of the recording, moved along the same slow track.
const std::vector<std::string>& msfs_datagrams() {
  static const std::vector<std::string> datagrams = [] {
    const auto& f = flyvane_bench::msfs_fixture();
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      Json packet = f.packets[static_cast<std::size_t>(i) % (f.packets.size() / 2)];  // one aircraft
      for (const char* key : {"ts", "ABSOLUTE TIME"}) packet[key] = 1000.0 + 0.5 * i;
      for (const char* key : {"lat", "PLANE LATITUDE"}) packet[key] = 47.0 + 1e-5 * i;
      for (const char* key : {"lon", "PLANE LONGITUDE"}) packet[key] = 8.0;
      out.push_back(flyvane_v2::pyjson::dumps_compact(packet));
    }
    return out;
  }();
  return datagrams;
}

// One listener's datagrams through the pipeline and the point to the transport: `decode`
// takes datagram i and returns the published sample and payload.
template <class Decode>
void run_datagram_road(benchmark::State& state, const char* source, std::size_t count, Decode&& decode,
                       bool real_transport = true) {
  std::vector<double> per_datagram;
  std::int64_t points = 0;
  std::int64_t submitted = 0;
  // Blocks taken and given back on this thread, the road's and the consume's alone: a cold
  // free costs more time than its instructions tell.
  std::uint64_t road_allocs = 0;
  std::uint64_t road_frees = 0;
  std::uint64_t consume_allocs = 0;
  std::uint64_t consume_frees = 0;
  for (auto _ : state) {
    state.PauseTiming();
    flyvane_v2::core::ClientTransportRuntime transport;
    FakeTransport fake;
    BenchHost host;
    host.source = source;
    if (real_transport) {
      host.transport = &transport;
    } else {
      host.fake_transport = &fake;
    }
    core::SamplePipeline pipeline(host.port, host, host, host, host, [] { return 0.0; });
    core::TelemetryPointStreamer streamer(host.port, host, host, host, host, host.simbrief, host, host,
                                          [] { return 0.0; }, {});
    host.streamer = &streamer;
    host.runtime.activate("bench-session", "42");
    auto road = decode.start(host);
    state.ResumeTiming();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t allocs_before = flyvane_bench::allocations();
      const std::uint64_t frees_before = flyvane_bench::frees();
      const double started = now_us();
      const auto [sample, payload, diagnostics] = road(i);
      host.latest_payload = payload;
      host.latest_diagnostics = diagnostics;
      host.poll_detection(payload);
      if (sample) {
        const std::uint64_t consume_allocs_before = flyvane_bench::allocations();
        const std::uint64_t consume_frees_before = flyvane_bench::frees();
        pipeline.consume(sample, {payload, diagnostics.get(), static_cast<std::int64_t>(i + 1), source,
                                  std::string_view(source) == "msfs"});
        consume_allocs += flyvane_bench::allocations() - consume_allocs_before;
        consume_frees += flyvane_bench::frees() - consume_frees_before;
      }
      per_datagram.push_back(now_us() - started);
      road_allocs += flyvane_bench::allocations() - allocs_before;
      road_frees += flyvane_bench::frees() - frees_before;
    }
    state.PauseTiming();
    points += host.points;
    submitted += host.submitted;
    transport.shutdown({});
    state.ResumeTiming();
  }
  std::sort(per_datagram.begin(), per_datagram.end());
  state.counters["median_us"] = per_datagram[per_datagram.size() / 2];
  state.counters["p99_us"] = per_datagram[per_datagram.size() * 99 / 100];
  state.counters["points_per_datagram"] = static_cast<double>(points) / static_cast<double>(per_datagram.size());
  state.counters["submitted_per_datagram"] = static_cast<double>(submitted) / static_cast<double>(per_datagram.size());
  const auto per = [&](std::uint64_t n) { return static_cast<double>(n) / static_cast<double>(per_datagram.size()); };
  state.counters["allocs_per_datagram"] = per(road_allocs);
  state.counters["frees_per_datagram"] = per(road_frees);
  state.counters["consume_allocs_per_datagram"] = per(consume_allocs);
  state.counters["consume_frees_per_datagram"] = per(consume_frees);
}

struct Published {
  std::shared_ptr<const TelemetrySample> sample;
  core::ListenerPayload payload;
  std::shared_ptr<const Json> diagnostics;
};

struct MsfsRoad {
  // A fresh listener with its sender elected, as in flight.
  auto start(BenchHost& host) const {
    auto cache = std::make_shared<flyvane_v2::core::ProfileCache>(flyvane_bench::profiles_dir());
    flyvane_v2::core::MSFSUdpListenerOptions options;
    options.profile_cache = cache;
    // The automatic NAV/FMA capture as the window leaves it: the environment's flag, on unless
    // FLYVANE_V2_NAV_FMA_AUTO_CAPTURE_ENABLED turns it off.
    auto listener = std::make_shared<flyvane_v2::core::MSFSUdpTelemetryListener>(std::move(options));
    listener->process_datagram(msfs_datagrams().back(), "127.0.0.1", 50000);
    host.detection.msfs_context.listener = listener;
    return [listener](std::size_t i) {
      listener->process_datagram(msfs_datagrams()[i], "127.0.0.1", 50000);
      if (i % 256 == 0) (void)listener->drain_logs(512);
      // The datagram as published, read once as the window's probe reads it: the freshness
      // qualification it asks needs a running listener, which a benchmark without a socket
      // does not have, so the retained sample is taken.
      const std::shared_ptr<const flyvane_v2::core::MSFSListenerSnapshot> published = listener->snapshot();
      return Published{published->sample, published->payload, published->diagnostics};
    };
  }
};

// The byte an identity text dataref's element "name[i]" carries for the recorded texts
// (0 past the text's end), so the aircraft's identity becomes stable as in a flight.
std::optional<float> identity_byte(std::string_view dataref, const Json& recorded) {
  for (const auto& row : flyvane_v2::core::xplane_listener::XPLANE_IDENTITY_STRING_DATAREFS) {
    if (!dataref.starts_with(row.dataref) || dataref.size() < row.dataref.size() + 3 ||
        dataref[row.dataref.size()] != '[' || dataref.back() != ']') {
      continue;
    }
    const std::size_t index = std::stoul(std::string(dataref.substr(row.dataref.size() + 1)));
    const auto text = recorded.find(row.payload_key);
    const std::string value = text != recorded.end() && text->is_string() ? text->get<std::string>() : std::string();
    return index < value.size() ? static_cast<float>(static_cast<unsigned char>(value[index])) : 0.0F;
  }
  return std::nullopt;
}

struct XPlaneRoad {
  double* mono;
  auto start(BenchHost& host) const {
    flyvane_v2::core::XPlaneUdpListenerOptions options;
    options.profile_loader = std::make_shared<flyvane_v2::core::ProfileLoader>(flyvane_bench::profiles_dir());
    // The automatic NAV/FMA capture as the window leaves it (see MsfsRoad).
    double* clock = mono;
    options.clocks.monotonic = [clock] { return *clock; };
    options.clocks.wall = [clock] { return 1700000000.0 + *clock; };
    auto listener = std::make_shared<flyvane_v2::core::XPlaneUdpTelemetryListener>(std::move(options));
    if (const auto error = listener->install_plan()) throw std::runtime_error("no plan: " + error->describe());
    host.xplane_landing_rows = [listener](std::int64_t source_sequence) {
      return listener->landing_rows_since(source_sequence);
    };
    const auto plan = listener->subscription_plan();
    const auto index = [&](std::string_view d) { return static_cast<std::uint32_t>(plan->find(d)->index); };
    const Json& recorded = flyvane_bench::xplane_payloads().front().payload;
    std::vector<std::string> values;
    for (const auto& entry : plan->entries) {
      if (entry.dataref == "sim/flightmodel/position/latitude" || entry.dataref == "sim/flightmodel/position/longitude" ||
          entry.dataref == "sim/time/total_running_time_sec") {
        continue;
      }
      const auto found = recorded.find(entry.dataref);
      const float value = identity_byte(entry.dataref, recorded)
                              .value_or(found != recorded.end() && found->is_number() ? found->get<float>() : 0.0F);
      values.push_back(flyvane_v2::test::le32(static_cast<std::uint32_t>(entry.index)) + flyvane_v2::test::le_float(value));
    }
    // 1,000 datagrams of 147 recorded values each (cycling through the plan, the aircraft's
    // identity texts among them) with the position moving along a slow taxi track and the
    // clock advancing with the monotonic clock.
    auto datagrams = std::make_shared<std::vector<std::string>>();
    for (std::size_t i = 0; i < 1000; ++i) {
      std::string datagram = "RREF,";
      const auto step = static_cast<double>(i);
      datagram += flyvane_v2::test::le32(index("sim/flightmodel/position/latitude")) + flyvane_v2::test::le_float(static_cast<float>(47.0 + 1e-6 * step));
      datagram += flyvane_v2::test::le32(index("sim/flightmodel/position/longitude")) + flyvane_v2::test::le_float(8.0F);
      datagram += flyvane_v2::test::le32(index("sim/time/total_running_time_sec")) + flyvane_v2::test::le_float(static_cast<float>(100.0 + 0.05 * step));
      for (std::size_t k = 0; k < 147; ++k) datagram += values[(i * 147 + k) % values.size()];
      datagrams->push_back(std::move(datagram));
    }
    return [listener, datagrams, clock](std::size_t i) {
      *clock += 0.05;
      flyvane_v2::core::XPlaneDecodedPacket packet = listener->decode_packet((*datagrams)[i]);
      if (packet.payload) listener->adopt_payload(packet.payload);
      // As published, the way the window's probe reads it: the JSON is written by a reader.
      return Published{packet.sample, core::ListenerPayload(packet.payload.published()), packet.diagnostics};
    };
  }
};

void BM_DatagramToSubmitMsfs(benchmark::State& state) {
  run_datagram_road(state, "msfs", msfs_datagrams().size(), MsfsRoad{});
}
void BM_DatagramToSubmitXPlane(benchmark::State& state) {
  double mono = 1000.0;
  run_datagram_road(state, "xplane", 1000, XPlaneRoad{&mono});
}

// The same roads ending in a fake transport, as the road's figure is defined: the real
// runtime's admission and the wake of its lane left out.
void BM_DatagramToFakeSubmitMsfs(benchmark::State& state) {
  run_datagram_road(state, "msfs", msfs_datagrams().size(), MsfsRoad{}, false);
}
void BM_DatagramToFakeSubmitXPlane(benchmark::State& state) {
  double mono = 1000.0;
  run_datagram_road(state, "xplane", 1000, XPlaneRoad{&mono}, false);
}

void BM_SamplePipelineMsfs(benchmark::State& state) { run_pipeline(state, msfs_recorded(), "msfs"); }
void BM_SamplePipelineXPlane(benchmark::State& state) { run_pipeline(state, xplane_recorded(), "xplane"); }
// Beside BM_SamplePipelineMsfs: the same points, each carrying a linked SimBrief plan.
void BM_SamplePipelineMsfsLinkedPlan(benchmark::State& state) { run_pipeline(state, msfs_recorded(), "msfs", true); }

// With the passenger reaction hook (no reaction due): at most 1 % more instructions per
// consumed sample than BM_SamplePipelineMsfs (callgrind, see bench/README.md).
void BM_SamplePipelineMsfsReactionHook(benchmark::State& state) {
  run_pipeline(state, msfs_recorded(), "msfs", false, true);
}
BENCHMARK(BM_SamplePipelineMsfs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SamplePipelineMsfsLinkedPlan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SamplePipelineXPlane)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SamplePipelineMsfsReactionHook)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DatagramToSubmitMsfs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatagramToSubmitXPlane)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatagramToFakeSubmitMsfs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatagramToFakeSubmitXPlane)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace flyvane_v2::launcher
