// The window's per-sample pipeline on a real controller and session runtime (Tk under Xvfb).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/listeners/xplane_listener_collaborators.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_activation.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/diagnostics/msfs_nav_diagnostics_port.hpp"
#include "flyvane_v2/launcher/diagnostics/runway_geometry_diagnostics_port.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// The context holds the folder only as a path string and does not keep the TempDir alive, so the
// caller declares the TempDir before the window and lets it go after it.
app::LauncherBootstrapResult pipeline_bootstrap(const test::TempDir& dir) {
  return app::LauncherBootstrapResult{
      core::FlyvaneV2AppContext{"flyvane_v2_desktop", "Norvell Flyvane v2 Desktop", "2.4.147",
                                "flyvane_v2.desktop.2.4.147", "flyvane_v2.event.v1", "desktop_shell", "t",
                                dir.path().string(), Json::object()},
      core::SensorStatusSnapshot{},
      {},
      {}};
}

// A collector maker that shows the test the collector the window builds, as it is made.
template <class Port, class Config>
std::function<std::unique_ptr<DiagnosticsCollectorPort>(const Config&)> seen_as_made(
    std::function<std::unique_ptr<DiagnosticsCollectorPort>(const Config&)> make, Port*& seen) {
  // The lambda owns the wrapped maker but holds the caller's pointer by reference, so that pointer
  // variable has to outlive the call that builds the collector. Ownership of the collector goes on
  // to the window: the pointer is a plain view of it and dangles once the window is gone.
  return [make = std::move(make), &seen](const Config& config) {
    std::unique_ptr<DiagnosticsCollectorPort> built = make(config);
    // A collector of another type gives null here, which is why the tests assert the pointer
    // before they use it.
    seen = dynamic_cast<Port*>(built.get());
    return built;
  };
}

// The time stamp also moves the aircraft: at ts 100.0 the latitude is 47.4582, and half a second
// later it is 0.0000005 degrees further north. Consecutive samples are therefore close but not
// identical. The result points to a const sample, so a test that needs other fields copies it
// first.
std::shared_ptr<const core::TelemetrySample> taxiing_xplane_sample(double ts) {
  auto sample = std::make_shared<core::TelemetrySample>("xplane", ts);
  sample->lat = 47.4581 + ts * 1e-6;
  sample->lon = 8.5555;
  sample->alt_msl_ft = 1416.0;
  sample->gs_kts = 8.0;
  sample->ias_kts = 8.0;
  sample->heading_deg = 282.0;
  sample->on_ground = true;
  sample->beacon_on = true;
  return sample;
}

// A window on a temporary configuration folder that makes no listeners of its own. With
// `keep_points`, the points it builds are kept in `points` instead of being sent; with an
// X-Plane listener maker, every X-Plane listener is one the test made; with a probe, the
// research probe is enabled and is that probe.
struct ListenerlessWindow {
  // What a test may change about the window. It is handed over before the window exists, because
  // the collaborators are read while the window is being constructed.
  struct With {
    bool keep_points = false;
    std::function<std::unique_ptr<TelemetryListenerPort>()> xplane_listener;
    std::shared_ptr<core::NavFmaProbePort> nav_fma_probe;
    bool probe_switch = false;  // on without a probe of the test's: the window builds its own
    [[nodiscard]] static With kept_points() {
      With with;
      with.keep_points = true;
      return with;
    }
  };
  ListenerlessWindow() : ListenerlessWindow(With{}) {}
  explicit ListenerlessWindow(With with) : with_(std::move(with)) {}
  // Runs inside the initialiser of `window`, when `with_`, `points`, `dir` and `env` already
  // exist. The lambdas made here capture `this`, so the struct has to stay at the address where it
  // was built; moving it would leave the window calling into the old place.
  CockpitCollaborators collaborators() {
    CockpitCollaborators out = CockpitCollaborators::with_placeholders();
    test::use_offline_update_check(out);
    out.schedule_startup_prompts = false;  // no assistant or notice of its own
    // Both makers are emptied, so samples come in through the tests' own calls to consume; the
    // X-Plane one is filled again below if the test brought a maker.
    out.make_msfs_listener = nullptr;
    out.make_xplane_listener = nullptr;
    // Points are moved into the member vector in the order in which the window hands them over, so
    // front() is the first point and back() the newest.
    if (with_.keep_points)
      out.take_live_telemetry_point = [this](core::TelemetryPoint point) { points.push_back(std::move(point)); };
    if (with_.xplane_listener) out.make_xplane_listener = [this](const XPlaneListenerConfig&) { return with_.xplane_listener(); };
    // Hands out the same shared probe at each call, so a test that keeps its own pointer can
    // change the probe's behaviour while the window is using it.
    if (with_.nav_fma_probe) out.make_nav_fma_probe = [this] { return with_.nav_fma_probe; };
    return out;
  }
  // The order of the members is the order of construction, and it matters. Options, point store,
  // folder and environment come first and the window last; destruction runs backwards, so the
  // window ends while its point store, its folder and its environment settings are still there.
  With with_;
  std::vector<core::TelemetryPoint> points;
  test::TempDir dir;
  test::ScopedEnv env;
  // A member only so that its initialiser runs at this place in the order: after `dir` and `env`
  // exist and before the window is built. The comma expression sets the variable and yields true;
  // the value itself carries no information.
  bool config_dir_set = (env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string()), true);
  // The && stops before env.set when the test asked for neither a probe nor the switch, so the
  // variable is then left as it was.
  bool probe_switch_set =
      ((with_.nav_fma_probe || with_.probe_switch) && (env.set(core::NAV_FMA_PROBE_ENABLED_ENV, "1"), true));
  tk::Interp root;
  CockpitLauncherUI window{root, pipeline_bootstrap(dir), {}, collaborators()};
};

// Follows six taxiing samples, stamped 100.0 to 102.5, through one consume call each and then
// looks at each place they should have reached. An active session, a followed source and an API
// key are set up first, since points are expected only with all three in place.
TEST(CockpitSamplePipeline, XPlaneSamplesReachTheRuntimeTheHistoryTheAuditAndThePoint) {
  ListenerlessWindow w(ListenerlessWindow::With::kept_points());
  CockpitLauncherUI& window = w.window;
  window._flight_session_core().session_runtime()->activate("sess-1", "F-1");
  window._sources()._promote_auto_source("xplane", "stable_probe_flow");          // AUTO follows X-Plane
  test::enter_window_var(window.interp(), "api_key_var", std::string("fv_key"));  // without a key the send gate holds every point back
  std::vector<core::TelemetryPoint>& points = w.points;

  // Keeps the published samples alive and reachable, so the test can later check that the pipeline
  // did not write into them.
  std::vector<std::shared_ptr<const core::TelemetrySample>> published;
  for (int i = 0; i < 6; ++i) {
    published.push_back(taxiing_xplane_sample(100.0 + 0.5 * i));
    // The third argument is the listener's packet count and the fourth the source the sample
    // belongs to. The count runs from 1 to 6 here, which is the 6 expected of the source state
    // below.
    window._flight_session_core().consume(
        published.back(),
        core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, i + 1, "xplane", false});
  }

  EXPECT_EQ(window._sources()._auto_source_state("xplane").last_consumed_packet_count, 6);
  // All six samples enter the history; it does not depend on how many points were made from them.
  EXPECT_EQ(window._flight_session_core().track_plausibility_history().size(), 6U);
  // Stops the test here if no point was made, because front() on an empty vector is undefined.
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.front().point_sequence, 1);
  EXPECT_EQ(points.front().session_id, "sess-1");
  EXPECT_EQ(points.front().metadata["source"], "launcher_udp_xplane");
  // The listener's samples stay as published; the window keeps its own stamped copy.
  for (const auto& sample : published) EXPECT_FALSE(sample->logical_ts.has_value());
  ASSERT_NE(window._flight_session_core().latest_sample(), nullptr);
  // Compares addresses, not contents: the window's latest sample has to be another object than the
  // one published last.
  EXPECT_NE(window._flight_session_core().latest_sample().get(), published.back().get());
  EXPECT_EQ(test::window_var(w.root, "phase_var"),
            window._flight_session_core().session_runtime()->phase().detected_phase);
  EXPECT_TRUE(std::filesystem::exists(w.dir.path() / "xplane_sop_audit.jsonl"));
  // The counter and the kept points have to agree, so a point is counted exactly when it is handed
  // over, whichever samples the pipeline chose to make points from.
  EXPECT_EQ(window._outbound().live_telemetry_points_handed_over(), static_cast<std::int64_t>(points.size()));
}

// The core only tells the window of the hint's payload; the detection room takes it. Without
// that room's handling the hint stays empty.
TEST(CockpitSamplePipeline, AnMsfsSamplesPayloadReachesTheDetectionRoomAsItsProfileHint) {
  ListenerlessWindow w;
  CockpitLauncherUI& window = w.window;
  window._sources()._promote_auto_source("msfs", "stable_probe_flow");
  // The hint has to be empty beforehand, otherwise the value checked below could stem from
  // something other than this sample.
  ASSERT_EQ(window._aircraft_detection().detected_profile_hint(), std::nullopt);
  const auto payload = std::make_shared<const Json>(test::parse_json(R"({"title":"PMDG 737-800","identity_generation":1})"));
  window._flight_session_core().consume(std::make_shared<const core::TelemetrySample>("msfs", 100.0),
                                        core::ConsumeArguments{payload, nullptr, 3, "msfs", false});
  EXPECT_EQ(window._aircraft_detection().detected_profile_hint(), "pmdg737");
  // Reads 3 after a single sample: the state stores the packet count passed to consume and does
  // not tally the calls.
  EXPECT_EQ(window._sources()._auto_source_state("msfs").last_consumed_packet_count, 3);
}

// No session is activated at first, so the three samples stamped 100.0, 100.5 and 101.0 go into
// the buffer. After the activation a fourth sample must leave it untouched, and only the explicit
// clear empties it.
TEST(CockpitSamplePipeline, SamplesBeforeStartFillThePreStartBufferUntilASessionIsActive) {
  ListenerlessWindow w;
  CockpitLauncherUI& window = w.window;
  window._sources()._promote_auto_source("xplane", "stable_probe_flow");
  for (int i = 0; i < 3; ++i) {
    window._flight_session_core().consume(
        taxiing_xplane_sample(100.0 + 0.5 * i),
        core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, i + 1, "xplane", false});
  }
  // The runtime exists before any session does; it is the missing activation, not a missing
  // runtime, that sends the samples to the buffer.
  ASSERT_NE(window._flight_session_core().session_runtime(), nullptr);
  ASSERT_EQ(window._flight_session_core().pre_start_buffer().entries().size(), 3U);
  EXPECT_EQ(window._flight_session_core().pre_start_buffer().source_key(), "xplane");
  // The buffer holds its own copy of the pipeline's stamped sample.
  EXPECT_NE(window._flight_session_core().pre_start_buffer().entries().back().sample.get(),
            window._flight_session_core().latest_sample().get());
  // The third sample has i = 2, so its time is 100.0 + 0.5 * 2 = 101.0; seeing it at the back
  // shows that the newest sample is added at the end.
  EXPECT_EQ(window._flight_session_core().pre_start_buffer().entries().back().sample->ts, 101.0);
  EXPECT_NE(window._log_panel()._current_log_text().find("pre_start_buffer_started"), std::string::npos);

  window._flight_session_core().session_runtime()->activate("sess-1", "F-1");
  window._flight_session_core().consume(
      taxiing_xplane_sample(101.5),
      core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, 4, "xplane", false});
  // Still three: activating the session neither empties the buffer nor lets the sample at 101.5
  // join it.
  EXPECT_EQ(window._flight_session_core().pre_start_buffer().entries().size(), 3U);
  // That the clear lets the recovery offer come again is shown with the offer's own prompt
  // (start_recovery_window_test.cpp).
  window._flight_session_core().clear_pre_start_buffer("flight_reset", true);
  EXPECT_TRUE(window._flight_session_core().pre_start_buffer().entries().empty());
  EXPECT_NE(window._log_panel()._current_log_text().find("pre_start_buffer_cleared reason=flight_reset"), std::string::npos);
}

// The window's own poll keeps the buffer: with no source to follow it lets the samples go.
TEST(CockpitSamplePipeline, APollWithoutAFollowedSourceLetsThePreStartBufferGo) {
  ListenerlessWindow w;
  CockpitLauncherUI& window = w.window;
  window._sources()._promote_auto_source("xplane", "stable_probe_flow");
  for (int i = 0; i < 2; ++i) {
    window._flight_session_core().consume(
        taxiing_xplane_sample(100.0 + 0.5 * i),
        core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, i + 1, "xplane", false});
  }
  ASSERT_EQ(window._flight_session_core().pre_start_buffer().entries().size(), 2U);
  window._sources()._reset_auto_source_session_lock("flight_reset");  // nothing followed any more
  // Called directly, so the test does not have to run the event loop and wait for the window's
  // timer.
  window._poll_active_telemetry_source();
  EXPECT_TRUE(window._flight_session_core().pre_start_buffer().entries().empty());
  // The reason tells the two steps apart. The lock was reset with `flight_reset`, so a line with
  // `no_active_source` can only come from the poll having let the samples go.
  EXPECT_NE(window._log_panel()._current_log_text().find("pre_start_buffer_cleared reason=no_active_source"), std::string::npos)
      << window._log_panel()._current_log_text();
}

TEST(CockpitSamplePipeline, StreamedPointsCarryTheRunningSessionsCanonicalIdentity) {
  ListenerlessWindow w(ListenerlessWindow::With::kept_points());
  CockpitLauncherUI& window = w.window;
  window._flight_session_core().session_runtime()->activate("sess-1", "F-1");
  window._sources()._promote_auto_source("xplane", "stable_probe_flow");
  test::enter_window_var(window.interp(), "api_key_var", std::string("fv_key"));  // without a key the send gate holds every point back
  std::vector<core::TelemetryPoint>& points = w.points;
  // Starts from what the window's own fields hold and changes just the route. The codes are given
  // in lower case, and the points further down are expected to carry them in upper case.
  core::LauncherSettings start = window._settings()._collect_settings_from_vars();
  start.dep = "eddf";
  start.arr = "lowi";
  WindowSessionIdentity& identity = window._session_identity_state();
  identity._begin_canonical_session_metadata("sess-1", "F-1", start, Json());
  // Read before any sample is consumed, so this is the text that the start metadata alone
  // produces.
  EXPECT_EQ(test::window_var(w.root, "session_identity_status_var"),
            "Detected aircraft: A320\nEffective profile: default\nProfile state: Provisional\n"
            "Identity source: Provisional start\nSimBrief: Not attached");

  for (int i = 0; i < 6; ++i) {
    // Copies the shared const sample into a new one that can be changed; the departure set next
    // differs from Start's, so the check can tell which of the two won.
    auto sample = std::make_shared<core::TelemetrySample>(*taxiing_xplane_sample(100.0 + 0.5 * i));
    sample->departure_icao = "LSZH";
    window._flight_session_core().consume(
        sample, core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, i + 1, "xplane", false});
  }
  ASSERT_FALSE(points.empty());
  // The route of Start replaces the sample's; the simulator placeholder keeps the sample's.
  EXPECT_EQ(points.back().sample->departure_icao, "EDDF");
  // The samples carry no arrival at all, so LOWI shows that the route of Start also fills a
  // missing field and does not merely replace one.
  EXPECT_EQ(points.back().sample->arrival_icao, "LOWI");
  EXPECT_EQ(points.back().sample->sim, "xplane");
  EXPECT_EQ(points.back().metadata["outbound_metadata_summary"]["route"], "EDDF->LOWI");
  // The placeholder detection never changes the identity: no reconcile line.
  EXPECT_EQ(window._log_panel()._current_log_text().find("Session aircraft identity reconciled"), std::string::npos);

  // Metadata of another session is not this session's.
  identity._begin_canonical_session_metadata("sess-other", "F-2", start, Json());
  // Emptied so that back() below can only be a point made after the metadata of the other session
  // was put in place.
  points.clear();
  window._flight_session_core().consume(
      taxiing_xplane_sample(104.0),
      core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, 7, "xplane", false});
  ASSERT_FALSE(points.empty());
  // The sample itself has no departure and the metadata belongs to `sess-other` while `sess-1` is
  // running, so the field must stay empty rather than take EDDF.
  EXPECT_FALSE(points.back().sample->departure_icao.has_value());
  EXPECT_FALSE(points.back().metadata.contains("outbound_metadata_summary"));
}

// A listener that never receives; the fakes below add the one surface each test reads.
class IdlePort : public TelemetryListenerPort {
 public:
  // Reports a successful start although running() stays false. No thread is started, so these
  // fakes add no samples beside the ones the tests feed in by hand.
  Result<bool> start() override { return true; }
  bool stop(double) override { return false; }
  [[nodiscard]] bool running() const override { return false; }
  // Gives a fresh empty snapshot rather than null, so a caller can read its fields without a
  // check.
  [[nodiscard]] std::shared_ptr<const ListenerSnapshot> snapshot() const override {
    return std::make_shared<const ListenerSnapshot>();
  }
  [[nodiscard]] std::vector<std::string> drain_logs() override { return {}; }
};

// An X-Plane listener whose landing sensor ring the test fills; it records each cursor the
// window asks from, or fails the read.
class LandingRingPort final : public IdlePort, public launcher::ListenerLandingSamples {
 public:
  // Announces the landing samples through the inherited capabilities, which hold a plain pointer
  // to this very object. The port must therefore not be copied or moved; the window holds it
  // through a unique_ptr, which keeps its address fixed.
  LandingRingPort() { capabilities_.landing_samples = this; }
  std::vector<std::int64_t> ring;  // evidence sequences, oldest first
  // Mutable because the read that records here is const in the interface.
  mutable std::vector<std::int64_t> cursors;
  bool fail = false;
  [[nodiscard]] std::vector<core::LandingSensorRow> landing_rows_since(std::int64_t source_sequence) const override {
    // Noted before the failure is thrown, so a failed read still leaves its cursor for the test to
    // check.
    cursors.push_back(source_sequence);
    if (fail) throw std::runtime_error("ring unavailable");
    Json rows = Json::array();
    for (const std::int64_t sequence : ring) {
      // Strictly greater, so the row at the cursor itself is not given twice: with a ring of 2, 3,
      // 4, 5 and a cursor of 3, only 4 and 5 come back.
      if (sequence > source_sequence) rows.push_back(Json{{"evidence_sequence", sequence}, {"on_ground", false}});
    }
    return core::landing_sensor_rows_of(rows);
  }
};

// The runtime remembers the last evidence sequence it took in, and the window uses it as the
// cursor of the next read. The ring is refilled between the samples to show an overlap, then a
// sample of the other simulator, then a failing read.
TEST(CockpitSamplePipeline, XPlaneLandingSensorRowsReachTheRuntimeFromItsLastSequence) {
  ListenerlessWindow::With with;
  with.xplane_listener = [] { return std::make_unique<LandingRingPort>(); };
  ListenerlessWindow w(std::move(with));
  CockpitLauncherUI& window = w.window;
  window._flight_session_core().session_runtime()->activate("sess-1");
  // The window owns the listener; this pointer only borrows it and needs the window to keep the
  // same one for the whole test.
  auto* port = dynamic_cast<LandingRingPort*>(window._sources().xplane_udp_listener().get());
  ASSERT_NE(port, nullptr);
  std::int64_t packets = 0;
  const auto consume = [&](const std::string& source) {
    // One counter serves both sources and also sets the time: the first sample has packet 1 and
    // time 300.5, the fourth packet 4 and time 302.0.
    ++packets;
    window._flight_session_core().consume(
        taxiing_xplane_sample(300.0 + 0.5 * packets),
        core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, packets, source, false});
  };

  port->ring = {1, 2, 3};
  consume("xplane");
  EXPECT_EQ(window._flight_session_core().session_runtime()->landing_evidence_last_source_sequence(), 3);
  port->ring = {2, 3, 4, 5};
  consume("xplane");
  EXPECT_EQ(window._flight_session_core().session_runtime()->landing_evidence_last_source_sequence(), 5);
  // The first read asks from 0, as nothing has been taken yet. The second asks from 3, the last
  // sequence of the first ring, although rows 2 and 3 are still in the new one.
  EXPECT_EQ(port->cursors, (std::vector<std::int64_t>{0, 3}));

  // MSFS samples never read the X-Plane ring.
  consume("msfs");
  // Two cursors as before, so the third sample did not cause a read at all, not even one without
  // result.
  EXPECT_EQ(port->cursors.size(), 2U);

  // A failing read leaves the intake to run without rows, silently.
  port->fail = true;
  port->ring = {6};
  (void)window._log_panel()._take_pending_logs();
  consume("xplane");
  EXPECT_EQ(port->cursors.back(), 5);
  // The ring holds 6 by now, but the read threw before giving it out, so the last sequence stays
  // at 5 and a later read can ask from there again.
  EXPECT_EQ(window._flight_session_core().session_runtime()->landing_evidence_last_source_sequence(), 5);
  EXPECT_EQ(window._sources()._auto_source_state("xplane").last_consumed_packet_count, packets);
  ASSERT_NE(window._flight_session_core().session_runtime()->intake().latest_telemetry_sample, nullptr);
  // The sample itself arrived in spite of the failed read: packet 4 at 300.0 + 0.5 * 4 = 302.0.
  EXPECT_EQ(window._flight_session_core().session_runtime()->intake().latest_telemetry_sample->ts,
            300.0 + 0.5 * packets);
  // The pending lines were taken out just before the failing sample, so these are the ones logged
  // since then; the text of the exception must not be among them.
  for (const std::string& line : window._log_panel()._pending_logs()) EXPECT_EQ(line.find("ring unavailable"), std::string::npos) << line;
}

// A runway geometry collector as the window builds it, offering the feed's interface.
class RecordingRunwayCollector final : public DiagnosticsCollectorPort, public core::RunwayGeometryCollector {
 public:
  // Points to the test's vector without owning it. The test declares the vector before the window,
  // so it is still there when the window destroys this collector.
  std::vector<core::RunwayGeometryObservation>* observations;
  explicit RecordingRunwayCollector(std::vector<core::RunwayGeometryObservation>* out) : observations(out) {}
  void stop() override {}
  void set_enabled(bool) override {}
  // The only call with an effect. Switch, transport and session end are ignored, so whatever the
  // window hands over is recorded.
  void observe(const core::RunwayGeometryObservation& observation) override { observations->push_back(observation); }
  void request_post_landing(const core::RunwayGeometryPostLandingRequest&) override {}
  void set_transport(std::shared_ptr<core::DiagnosticTransport>) override {}
  void end_session() override {}
  [[nodiscard]] core::RunwayGeometryReadings readings() const override { return {}; }
};

// Builds the window by hand because it needs its own maker for the runway collector. The first
// part gives samples with a profile and an arrival of their own, the second adds start metadata
// and checks which arrival wins.
TEST(CockpitSamplePipeline, EveryAcceptedSampleWithAPayloadReachesTheRunwayCollector) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
  tk::Interp root;
  std::vector<core::RunwayGeometryObservation> observations;
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  test::use_offline_update_check(collaborators);
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  collaborators.make_msfs_listener = nullptr;
  collaborators.make_xplane_listener = nullptr;
  // The collector is made by the window, so the test shares only the vector with it and reads the
  // observations there.
  collaborators.make_runway_geometry_diagnostics = [&observations](const RunwayGeometryDiagnosticsConfig&) {
    return std::make_unique<RecordingRunwayCollector>(&observations);
  };
  CockpitLauncherUI window(root, pipeline_bootstrap(dir), {}, std::move(collaborators));
  window._flight_session_core().session_runtime()->activate("sess-1");
  for (int i = 0; i < 6; ++i) {
    auto sample = std::make_shared<core::TelemetrySample>(*taxiing_xplane_sample(200.0 + 0.5 * i));
    // Profile, generation and arrival come with the sample itself, since nothing else in this test
    // detects an aircraft; the confidence expected below names the sample as the source of the
    // profile.
    sample->aircraft_profile = "zibo";
    sample->profile_generation = 1;
    sample->arrival_icao = "lszh";
    window._flight_session_core().consume(
        sample, core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, i + 1, "xplane", false});
  }
  ASSERT_FALSE(observations.empty());
  EXPECT_EQ(observations.back().simulator, "xplane");
  EXPECT_EQ(observations.back().profile, "zibo");
  EXPECT_EQ(observations.back().profile_confidence, "sample_profile");
  // The sample said `lszh`; the observation carries the code in upper case.
  EXPECT_EQ(observations.back().arrival_icao, "LSZH");
  EXPECT_EQ(observations.back().session_id, "sess-1");
  EXPECT_EQ(observations.back().msfs_request, nullptr);

  // With the session's canonical metadata the arrival of Start comes first.
  core::LauncherSettings start = window._settings()._collect_settings_from_vars();
  start.arr = "lowi";
  window._session_identity_state()._begin_canonical_session_metadata("sess-1", "F-1", start, Json());
  // Carries `lszh` again, so LOWI in the last observation can only have come from the metadata of
  // Start.
  auto sample = std::make_shared<core::TelemetrySample>(*taxiing_xplane_sample(204.0));
  sample->arrival_icao = "lszh";
  window._flight_session_core().consume(
      sample, core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, 7, "xplane", false});
  EXPECT_EQ(observations.back().arrival_icao, "LOWI");
}

// An MSFS listener whose connector answers runway geometry requests with its own name.
class RunwayAnsweringPort final : public IdlePort, public launcher::ListenerRunwayControl {
 public:
  explicit RunwayAnsweringPort(std::string name) : name_(std::move(name)) { capabilities_.runway_control = this; }
  [[nodiscard]] core::RunwayControlAnswer request_runway_geometry(std::string_view, std::string_view,
                                                                  std::string_view) const override {
    // Accepted, yet with the listener's name in the failure reason. That field is the one piece of
    // text in the answer, so it serves to tell which listener object replied.
    return core::RunwayControlAnswer{true, name_};
  }

 private:
  std::string name_;
};

// A sender is tied to the listener it was made for. The test keeps the first sender across a
// restart: it must answer as unavailable from then on, while a newly fetched sender reaches the
// new listener.
TEST(CockpitSamplePipeline, RunwayControlSenderOfAReplacedMsfsListenerAnswersUnavailable) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
  tk::Interp root;
  int made = 0;
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  test::use_offline_update_check(collaborators);
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  // Counts the listeners and gives each its own name, `listener-1`, `listener-2` and so on, so
  // that an old and a new one can be told apart.
  collaborators.make_msfs_listener = [&made](const MsfsListenerConfig&) -> std::unique_ptr<TelemetryListenerPort> {
    return std::make_unique<RunwayAnsweringPort>("listener-" + std::to_string(++made));
  };
  collaborators.make_xplane_listener = nullptr;
  CockpitLauncherUI window(root, pipeline_bootstrap(dir), {}, std::move(collaborators));
  window._sources()._start_msfs_listener(true);
  // Held by shared_ptr, so the sender object outlives the listener behind it and can still be
  // asked after the replacement.
  const std::shared_ptr<core::RunwayControlSender> first = window._sources().runway_control_sender();
  const std::string first_name = first->request("u1", "EDDF", "arrival_context").failure_reason;
  // Only the prefix is checked, so the test does not depend on how many listeners the window has
  // made up to this point.
  EXPECT_TRUE(first_name.starts_with("listener-"));

  window._sources()._start_msfs_listener(true);  // a new listener object replaces the first
  EXPECT_EQ(first->request("u2", "EDDF", "post_landing").failure_reason, "control_callback_unavailable");
  const core::RunwayControlAnswer second =
      window._sources().runway_control_sender()->request("u3", "EDDF", "post_landing");
  EXPECT_TRUE(second.accepted);
  // Accepted answers carry the name of their listener, so a different text means that a different
  // object replied.
  EXPECT_NE(second.failure_reason, first_name);
}

// A research probe that reports fixed diagnostics, or fails to.
class FixedDiagnosticsProbe final : public core::NavFmaProbePort {
 public:
  bool fail = false;
  bool start(std::string_view) override { return true; }
  void record_start_error(std::string_view) override {}
  [[nodiscard]] Json diagnostics() const override {
    if (fail) throw std::runtime_error("probe gone");
    Json out = Json::object();
    // Fills the text fields with empty strings first; the readiness is then overwritten, and the
    // counts below are all zero.
    for (const char* key : {"ready_state", "research_profile_status", "probe_session_id", "output_dir"}) out[key] = "";
    out["ready_state"] = "READY_FOR_NATURAL_MAPPING";
    for (const char* key : {"candidate_sources_in_subscription_index", "probe_only_subscription_count",
                            "already_existing_subscription_count", "missing_candidate_count", "marker_count"}) {
      out[key] = 0;
    }
    return out;
  }
  void stop(std::string_view, double) override {}
  [[nodiscard]] bool active() const override { return true; }
  [[nodiscard]] std::vector<std::string> extra_datarefs(std::string_view) const override { return {}; }
  // Three names, which the panel shows as `Candidate catalog: 3;` further down. Their content does
  // not matter here.
  [[nodiscard]] std::vector<std::string> candidate_datarefs() const override { return {"a", "b", "c"}; }
  void set_subscription_accounting(const Json&) override {}
  void observe_packet(std::span<const std::pair<std::int64_t, double>>,
                      std::span<const std::pair<std::int64_t, std::string>>, const core::NavFmaProbePacket&) override {}
};

TEST(CockpitSamplePipeline, ReadinessPanelFollowsTheProbeAndAFailingProbeIsContained) {
  {
    // This window has its own scope, so it is gone before the second one is built with a probe.
    ListenerlessWindow w;
    CockpitLauncherUI& window = w.window;
    const std::string before = test::window_var(window.interp(), "nav_fma_probe_status_var");
    window._nav_fma_probe().refresh_readiness(true, "zibo");  // no probe: nothing changes
    EXPECT_EQ(test::window_var(window.interp(), "nav_fma_probe_status_var"), before);
  }

  // The test keeps a share of the probe so that it can turn on the failure later, while the window
  // is using the same object.
  auto probe = std::make_shared<FixedDiagnosticsProbe>();
  ListenerlessWindow::With with;
  with.nav_fma_probe = probe;
  ListenerlessWindow w(std::move(with));
  CockpitLauncherUI& window = w.window;
  ASSERT_EQ(window._nav_fma_probe().probe(), probe);
  // The profile is given as `Zibo` and shown as `zibo`. With the listener not running, the panel
  // reports WRITER_NOT_ACTIVE even though the probe calls itself READY_FOR_NATURAL_MAPPING.
  window._nav_fma_probe().refresh_readiness(false, "Zibo");
  const std::string text = test::window_var(w.root, "nav_fma_probe_status_var");
  EXPECT_TRUE(text.starts_with("Probe: ENABLED / NOT RECORDING\nProfile: zibo / EXACT_ZIBO;")) << text;
  EXPECT_NE(text.find("Readiness: WRITER_NOT_ACTIVE; listener_running=false"), std::string::npos);
  EXPECT_NE(text.find("Candidate catalog: 3;"), std::string::npos);

  probe->fail = true;
  (void)window._log_panel()._take_pending_logs();
  window._nav_fma_probe().refresh_readiness();
  // The failed refresh leaves the last good text standing instead of blanking the panel or showing
  // half of a new one.
  EXPECT_EQ(test::window_var(w.root, "nav_fma_probe_status_var"), text);
  bool logged = false;
  for (const std::string& line : window._log_panel()._pending_logs()) {
    // The line names the kind of the exception, `runtime_error`, and the search does not ask for
    // its message. Any one of the pending lines may be the match.
    logged = logged || line.find("NAV/FMA probe readiness failed safely: runtime_error") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// Switched on, the window's own probe: its readiness in the panel and a pilot's marker in
// its part file.
TEST(CockpitSamplePipeline, TheWindowsProbeShowsItsReadinessAndRecordsAMarker) {
  ListenerlessWindow::With with;
  with.probe_switch = true;
  ListenerlessWindow w(std::move(with));
  CockpitLauncherUI& window = w.window;
  // The cast to the concrete class proves that the window built the real probe, and gives the test
  // a borrowed pointer for the direct calls below.
  auto* probe = dynamic_cast<core::NavFmaProbe*>(window._nav_fma_probe().probe().get());
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(probe->start("zibo"));  // what the X-Plane listener's start does
  window._nav_fma_probe().refresh_readiness(true, "zibo");
  EXPECT_NE(test::window_var(w.root, "nav_fma_probe_status_var").find("version=flyvane_v2.nav_fma_probe.v3"),
            std::string::npos);
  EXPECT_TRUE(window._sensor_audit_component().mark_probe("LOC_CAPTURED"));
  EXPECT_NE(test::window_var(w.root, "nav_fma_probe_status_var")
                .find("Marker queued: LOC_CAPTURED \u2014 operator observation only, local"),
            std::string::npos);
  // The marker is only reported as queued so far. The probe is stopped before its file is opened,
  // so the reading does not race with the writing.
  probe->stop("xplane_listener_stopped");
  const Json diagnostics = probe->diagnostics();
  // Exactly one part file is expected; the check also guards the access to the first path below.
  ASSERT_EQ(diagnostics["paths"].size(), 1U);
  EXPECT_EQ(std::filesystem::path(diagnostics["paths"][0].get<std::string>()).parent_path(),
            w.dir.path() / "diagnostics" / "nav_fma_probe");
  EXPECT_NE(test::read_file(diagnostics["paths"][0].get<std::string>()).find(R"("marker_type":"LOC_CAPTURED")"),
            std::string::npos);
}

// Records what the runway geometry collector sends and acknowledges it.
class AcknowledgingTransport final : public integrations::BackendTransport {
 public:
  // Called from the collector's worker while the test polls sent() from its own thread, hence the
  // lock in both. The answer is a fixed acknowledgement, whatever the body was.
  Result<Json> send(std::string_view endpoint, const Json& body) override {
    const std::lock_guard lock(mutex_);
    sent_.emplace_back(std::string(endpoint), body);
    return Json::parse(R"({"ok": true, "accepted": 1})");
  }
  [[nodiscard]] std::vector<std::pair<std::string, Json>> sent() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the test can go through the list while further sends
    // arrive.
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> sent_;
};

// The window's own runway geometry collector: the factory builds it with its worker, the
// transport reaches it through the window's interface, arrival samples reach it and their
// snapshot is uploaded, the flight evidence carries its readings, and the window's end
// stops the worker.
TEST(CockpitSamplePipeline, ArrivalSamplesReachTheRealRunwayGeometryCollector) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
  env.set("FLYVANE_V2_DIAGNOSTIC_TELEMETRY_ENABLED", "true");
  env.set("HOME", dir.path().string());  // no X-Plane installation is found
  // The settings apply below publishes the settings as environment variables: each goes back.
  for (const auto& entry : core::LauncherSettings{}.to_env_updates()) {
    // Writes back the value the variable already has. Nothing changes at this moment, but the
    // guard now knows the variable and restores it at the end of the test.
    env.set(entry.first, platform::Env::get(entry.first));
  }
  tk::Interp root;
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  test::use_offline_update_check(collaborators);
  collaborators.make_msfs_listener = nullptr;
  collaborators.make_xplane_listener = nullptr;
  ASSERT_TRUE(collaborators.make_runway_geometry_diagnostics);
  RunwayGeometryDiagnosticsPort* port = nullptr;
  // The maker is passed by value, so the wrapper holds a copy of the original one. Putting the
  // wrapper into the same field therefore does not make it call itself.
  collaborators.make_runway_geometry_diagnostics = seen_as_made(collaborators.make_runway_geometry_diagnostics, port);
  {
    CockpitLauncherUI window(root, pipeline_bootstrap(dir), {}, std::move(collaborators));
    ASSERT_NE(port, nullptr);
    // Compared with exactly one, so a second worker under the same name would fail the test as
    // well.
    EXPECT_TRUE(std::ranges::count(live_thread_names(), std::string("runway-geometry-diagnostics")) == 1);
    const auto transport = std::make_shared<AcknowledgingTransport>();
    static_cast<core::RunwayGeometryCollector*>(port)->set_transport(transport);

    window._flight_session_core().session_runtime()->activate("sess-1", "F-1");
    // Written straight into the runtime, because the sample used here is on the ground at 8 knots
    // and does not describe a descent.
    core::SessionRuntimeTestAccess::phase(*window._flight_session_core().session_runtime()).detected_phase = "descent";
    auto sample = std::make_shared<core::TelemetrySample>(*taxiing_xplane_sample(300.0));
    sample->arrival_icao = "lszh";
    window._flight_session_core().consume(
        sample, core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, 1, "xplane", false});
    // Checked right after consume without waiting: the attempt is counted on the calling thread,
    // whereas the upload below happens on the worker and needs the wait.
    EXPECT_EQ(port->collector().diagnostics()["runway_diag_query_attempts"].get<std::int64_t>() >= 1, true);
    ASSERT_TRUE(test::within(10.0, [&] { return !transport->sent().empty(); }));
    // One copy is taken and used for all three checks, so they speak of the same upload.
    const auto sent = transport->sent();
    EXPECT_EQ(sent[0].first, "/api/flyvane/v2/diagnostics/runway-geometry");
    EXPECT_EQ(sent[0].second["arrival_icao"], "LSZH");
    EXPECT_EQ(sent[0].second["simulator"], "xplane");

    Json evidence = test::flight_evidence_bundle(window, core::FlightEvidenceUploadArgs{.session_id = "sess-1"});
    // Compares the evidence with the collector's own figure instead of a fixed number, as the
    // number of attempts is only known to be at least one.
    EXPECT_EQ(evidence["payload"]["msfs_facilitydata"]["collector"]["runway_diag_query_attempts"],
              port->collector().diagnostics()["runway_diag_query_attempts"]);
    EXPECT_EQ(evidence["payload"]["msfs_facilitydata"]["lifecycle"]["schema"], "flyvane_v2.msfs_facilitydata_request_lifecycle.v1");

    // The settings apply reaches the real collector: the diagnostics switch turns it off.
    test::enter_window_var(root, "diagnostic_telemetry_enabled_var", false);
    window._settings()._apply_settings(false);
    EXPECT_EQ(port->collector().diagnostics()["runway_diag_enabled"], false);
  }
  // The window has been destroyed at the closing brace, so `port` must not be used any more. What
  // is left to see is the thread name going away, for which the test allows up to ten seconds.
  EXPECT_TRUE(test::within(10.0, [] {
    return std::ranges::count(live_thread_names(), std::string("runway-geometry-diagnostics")) == 0;
  }));
}

// The window's own MSFS navigation collector: MSFS samples reach it, the flight reset ends
// its session, and the window's end joins its worker.
TEST(CockpitSamplePipeline, MsfsNavigationSamplesReachTheRealCollectorUntilTheReset) {
  // The folder and the environment guard come before the window here too, so that both are still
  // in place while the window shuts its worker down.
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
  env.set("FLYVANE_V2_DIAGNOSTIC_TELEMETRY_ENABLED", "true");
  tk::Interp root;
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  test::use_offline_update_check(collaborators);
  collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
  collaborators.make_msfs_listener = nullptr;
  collaborators.make_xplane_listener = nullptr;
  ASSERT_TRUE(collaborators.make_msfs_nav_diagnostics);
  MsfsNavDiagnosticsPort* port = nullptr;
  collaborators.make_msfs_nav_diagnostics = seen_as_made(collaborators.make_msfs_nav_diagnostics, port);
  {
    CockpitLauncherUI window(root, pipeline_bootstrap(dir), {}, std::move(collaborators));
    ASSERT_NE(port, nullptr);
    // A reference into the collector the window owns, valid only inside this block.
    core::msfs_nav_diagnostics::MsfsNavDiagnosticCollector& collector = port->collector();
    EXPECT_EQ(collector.diagnostics()["nav_diag_enabled"], false);  // built off, without a transport
    EXPECT_TRUE(std::ranges::count(live_thread_names(), std::string("msfs-nav-diagnostics")) == 1);

    window._flight_session_core().session_runtime()->activate("sess-1", "F-1");
    // The three samples share this one payload, so the navigation state in it, nav1 at 110.5, is
    // the same each time.
    const auto payload = std::make_shared<const Json>(Json::parse(R"({
      "TITLE": "FBW A320",
      "connector_identity": {"connector_instance_id": "conn-1"},
      "msfs_nav_diagnostics": {"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1",
                               "raw_nav": {"nav1_frequency_mhz": 110.5}}})"));
    for (int i = 0; i < 3; ++i) {
      auto sample = std::make_shared<core::TelemetrySample>("msfs", 300.0 + i);
      sample->lat = 47.45;
      sample->lon = 8.55;
      // Set again before each sample, so that a phase detected from the sample before cannot
      // change the conditions for the next one.
      core::SessionRuntimeTestAccess::phase(*window._flight_session_core().session_runtime()).detected_phase =
          "descent";
      window._flight_session_core().consume(sample, core::ConsumeArguments{payload, nullptr, i + 1, "msfs", false});
    }
    const Json stats = collector.diagnostics();
    // It was off when built and is on after the samples, so the window switched it on in between.
    EXPECT_EQ(stats["nav_diag_enabled"], true);
    // Descent: the first state only, unchanged navigation after it.
    EXPECT_EQ(stats["nav_diag_samples_collected"], 1);

    // The reset hands the pending sample over; the worker meets no transport and counts it.
    window._flight_session_core().stop_sequence()._reset_flight();
    // Three samples went in and one was collected, so the reset has a single batch to hand over.
    // The worker handles it on its own thread, which is why the count is waited for.
    EXPECT_TRUE(test::within(10.0, [&] { return collector.diagnostics()["nav_diag_batches_failed"] == 1; }));
  }
  EXPECT_TRUE(test::within(10.0, [] {
    return std::ranges::count(live_thread_names(), std::string("msfs-nav-diagnostics")) == 0;
  }));
}

}  // namespace
}  // namespace flyvane_v2::launcher
