// The window's telemetry sources on a real Tk root with fake listeners and a manual
// monotonic clock: probes, the tick's guarded steps, listener starts and panels, and the
// AUTO selection with its lock, cleanup, release and resume.
#include <gtest/gtest.h>

#include <regex>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/kit/periodic_task.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/fake_xplane.hpp"
#include "support/files.hpp"
#include "support/msfs_connector_packets.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"
#include "support/udp_peer.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FakeFeed;
using test::FakeListener;

// A window whose listeners are fakes (every start builds a new one) and whose monotonic
// clock the test moves.
struct SourceRig {
  test::TempDir dir;
  test::ScopedEnv env;
  tk::Interp root;
  double now = 100.0;
  std::vector<std::shared_ptr<FakeFeed>> msfs_made, xplane_made;
  std::optional<std::string> next_start_error;  // copied into every listener built
  std::unique_ptr<CockpitLauncherUI> window;

  explicit SourceRig(std::string_view sim_mode = "auto", std::string_view settings_json = "") {
    env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
    env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", (dir / "missing.png").string());
    test::write_file(dir / "launcher_settings.json",
                     settings_json.empty() ? "{\"sim_mode\": \"" + std::string(sim_mode) + "\"}"
                                           : std::string(settings_json));
    CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
    test::use_offline_update_check(collaborators);
    collaborators.schedule_startup_prompts = false;  // no assistant or notice of its own
    collaborators.monotonic_clock = [this] { return now; };
    collaborators.make_msfs_listener = [this](const MsfsListenerConfig& config) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = "msfs";
      feed->start_error = next_start_error;
      feed->status.bind_host = config.bind_host;
      feed->status.port = config.port;
      feed->status.profile_name = config.profile_name;
      feed->status.freshness_state = "unknown";
      msfs_made.push_back(feed);
      return std::make_unique<FakeListener>(feed);
    };
    collaborators.make_xplane_listener = [this](const XPlaneListenerConfig& config) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = "xplane";
      feed->start_error = next_start_error;
      feed->xplane_config = config;
      feed->status.bind_host = "0.0.0.0";
      feed->status.port = 50000;
      feed->status.profile_name = config.profile_name;
      feed->status.profile_generation = config.profile_generation;
      feed->status.source_mode = "rref";
      xplane_made.push_back(feed);
      return std::make_unique<FakeListener>(feed);
    };
    app::LauncherBootstrapResult result{
        core::FlyvaneV2AppContext{"flyvane_v2_desktop", "Norvell Flyvane v2 Desktop", "2.4.147",
                                  "flyvane_v2.desktop.2.4.147", "flyvane_v2.event.v1", "desktop_shell", "t",
                                  dir.path().string(), Json::object()},
        core::SensorStatusSnapshot{},
        {},
        {}};
    window = std::make_unique<CockpitLauncherUI>(root, std::move(result), CockpitOptions{}, std::move(collaborators));
    (void)window->_log_panel()._take_pending_logs();
  }
  ~SourceRig() { window.reset(); }
  FakeFeed& msfs() { return *static_cast<FakeListener&>(*window->_sources().msfs_udp_listener()).feed_; }
  FakeFeed& xplane() { return *static_cast<FakeListener&>(*window->_sources().xplane_udp_listener()).feed_; }
  // The log lines written since the last call, without their time stamps.
  std::vector<std::string> new_lines() {
    std::vector<std::string> out;
    for (const std::string& line : window->_log_panel()._pending_logs()) {
      out.push_back(std::regex_replace(line, std::regex(R"(^\[\d\d:\d\d:\d\dZ\] )"), ""));
    }
    (void)window->_log_panel()._take_pending_logs();
    return out;
  }
  void tick(double seconds = 0.5) {
    now += seconds;
    window->_tick_runtime();
  }
};

TEST(TelemetrySourceWindow, ProbesReadEachListenerOnceAndMarkMissingOnesDead) {
  SourceRig rig("msfs2024");
  FakeFeed& msfs = rig.msfs();
  msfs.logs = {"msfs line one", "msfs line two"};
  // A retained packet older than the freshness limit: no operational sample.
  auto retained = std::make_shared<const core::TelemetrySample>("msfs", 1.0);
  auto stale = std::make_shared<core::MSFSFreshnessQualification>();
  stale->raw_diagnostic_sample = retained;
  stale->listener_packet_count = 5;
  msfs.snapshot = stale;
  msfs.status.packet_count = 9;  // a later read: the snapshot's count wins
  rig.window->_sources()._auto_source_state("msfs").last_consumed_packet_count = 4;
  const core::ListenerProbe probe = rig.window->_sources()._gather_listener_probe("msfs");
  EXPECT_EQ(rig.new_lines(), (std::vector<std::string>{"msfs line one", "msfs line two"}));
  EXPECT_EQ(probe.sample, nullptr);
  EXPECT_EQ(probe.raw_diagnostic_sample, retained);
  EXPECT_EQ(probe.qualification, stale);
  EXPECT_EQ(probe.packet_count, 5);
  EXPECT_TRUE(probe.has_unconsumed_packet);
  EXPECT_EQ(probe.state->last_seen_packet_count, 9);  // the status's count, read later
  rig.window->_sources()._auto_source_state("msfs").last_consumed_packet_count = 5;
  EXPECT_FALSE(rig.window->_sources()._gather_listener_probe("msfs").has_unconsumed_packet);

  // X-Plane: the count comes from the status, the raw sample is the sample itself.
  rig.window->_sources()._start_xplane_listener();
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{"X-Plane listener start ignored: simulator mode is neither xplane-rref nor AUTO."});
  rig.xplane().deliver(2.0);
  const core::ListenerProbe xplane = rig.window->_sources()._gather_listener_probe("xplane");
  EXPECT_EQ(xplane.raw_diagnostic_sample, xplane.sample);
  EXPECT_EQ(xplane.qualification, nullptr);
  EXPECT_EQ(xplane.packet_count, 1);

  const core::ListenerProbe other = rig.window->_sources()._gather_listener_probe("p3d");
  EXPECT_EQ(other.source_key, "p3d");
  EXPECT_FALSE(other.status.has_value());
  EXPECT_EQ(other.packet_count, 0);
  EXPECT_FALSE(other.has_unconsumed_packet);
  EXPECT_EQ(other.state->health_state + "/" + other.state->health_reason, "dead/listener_missing");
  EXPECT_EQ(&rig.window->_sources()._auto_source_state("p3d"), other.state);
  EXPECT_EQ(rig.window->_sources()._auto_source_selection().source_states().size(), 3u);

  // The diagnostics accessor turns a listener's failure into none, silently.
  msfs.diagnostics_throw = true;
  EXPECT_EQ(rig.window->_sources()._active_listener_latest_diagnostics(), nullptr);
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{});
  EXPECT_EQ(rig.window->_sources()._active_telemetry_source_label(), "MSFS UDP");
}

TEST(TelemetrySourceWindow, AFailingStepIsReportedOncePerIntervalAndTheTickGoesOn) {
  SourceRig rig("msfs2024");
  FakeFeed& msfs = rig.msfs();
  msfs.deliver(1.0);
  // The poll's read of the listener fails; the steps after it still run: each tick writes
  // the runtime summary afresh.
  const auto tick_failing_read = [&](double seconds, std::function<void()> failure) {
    msfs.after_next_read = std::move(failure);
    test::enter_window_var(rig.root, "runtime_summary_var", "-");
    rig.tick(seconds);
    return test::window_var(rig.root, "runtime_summary_var");
  };
  const auto locked = [] { throw std::runtime_error("listener snapshot locked"); };
  std::vector<std::string> summaries;
  summaries.push_back(tick_failing_read(0.5, locked));
  summaries.push_back(tick_failing_read(10.0, locked));
  summaries.push_back(tick_failing_read(20.0, locked));  // 30 s after the first report
  EXPECT_EQ(summaries, std::vector<std::string>(3, "Runtime: 00:00:00"));
  EXPECT_EQ(rig.new_lines(),
            (std::vector<std::string>{
                "Runtime tick step poll_active_telemetry_source failed safely: std::runtime_error: listener snapshot locked",
                "Runtime tick step poll_active_telemetry_source failed safely: std::runtime_error: listener snapshot locked"}));
  EXPECT_TRUE(rig.window->_runtime_tick().next_tick().has_value());
  const std::string log = test::read_file(rig.dir / "periodic_tasks.log");
  std::size_t errors = 0;
  for (std::size_t at = log.find("periodic_task_error"); at != std::string::npos; at = log.find("periodic_task_error", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 3u);
  EXPECT_NE(log.find(R"("error": "std::runtime_error: listener snapshot locked")"), std::string::npos);

  // Something thrown that is no error object at all: reported the same way, and re-armed.
  EXPECT_EQ(tick_failing_read(30.0, [] { throw 7; }), "Runtime: 00:00:00");
  const std::vector<std::string> lines = rig.new_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Runtime tick step poll_active_telemetry_source failed safely: ")) << lines[0];
  EXPECT_TRUE(rig.window->_runtime_tick().next_tick().has_value());
  // Once the listener reads again, the poller consumes the packet it held all along, once.
  rig.tick();
  rig.tick();
  EXPECT_EQ(rig.window->_sources()._auto_source_state("msfs").last_consumed_packet_count, 1);
}

TEST(TelemetrySourceWindow, ListenerStartsKeepReloadOrDeferAndPanelsShowTheListener) {
  SourceRig rig("xplane-rref", R"({"sim_mode": "xplane-rref", "xplane_profile": " Zibo "})");
  ASSERT_EQ(rig.xplane_made.size(), 2u);  // the constructor's, then the activation's
  EXPECT_EQ(rig.xplane().xplane_config.profile_name, "zibo");
  EXPECT_EQ(rig.xplane().xplane_config.profile_generation, 1);
  EXPECT_EQ(test::window_var(rig.root, "xplane_udp_status_var"), "X-Plane listener: LISTENING (0.0.0.0:50000)");
  EXPECT_EQ(test::window_var(rig.root, "xplane_udp_note_var"), "Listening for X-Plane UDP telemetry via RREF.");

  // Same profile, overlay not reported: kept.
  rig.window->_sources()._start_xplane_listener();
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{"X-Plane listener start ignored: already running."});
  // The overlay differs: reloaded with the next generation.
  rig.xplane().status.applied_overlay_profile = "default";
  rig.xplane().status.profile_generation = 4;
  rig.window->_sources()._start_xplane_listener(true);
  ASSERT_EQ(rig.xplane_made.size(), 3u);
  EXPECT_EQ(rig.xplane().xplane_config.profile_generation, 5);
  EXPECT_FALSE(rig.xplane_made[1]->status.running);

  // During an active session with a firm lock: deferred, even for the program's own start.
  core::SessionRuntimeTestAccess::identity(*rig.window->_flight_session_core().session_runtime()).session_active = true;
  rig.xplane().status.applied_overlay_profile = "default";
  rig.window->_sources()._start_xplane_listener(true);
  EXPECT_EQ(rig.new_lines(),
            std::vector<std::string>{"X-Plane profile reload deferred: flight session is active and profile is locked."});
  EXPECT_EQ(rig.xplane_made.size(), 3u);
  core::SessionRuntimeTestAccess::identity(*rig.window->_flight_session_core().session_runtime()).session_active =
      false;

  // A start that fails: the line, the counters reset, the panel stopped; the failed
  // start still used up its generation.
  rig.window->_sources()._auto_source_state("xplane").last_consumed_packet_count = 7;
  rig.xplane().status.applied_overlay_profile = "default";
  rig.next_start_error = "[Errno 98] Address already in use";
  rig.window->_sources()._start_xplane_listener();
  EXPECT_EQ(rig.new_lines(),
            std::vector<std::string>{"X-Plane UDP listener failed to start: [Errno 98] Address already in use"});
  EXPECT_EQ(rig.window->_sources()._auto_source_state("xplane").last_consumed_packet_count, 0);
  EXPECT_EQ(test::window_var(rig.root, "xplane_udp_status_var"), "X-Plane listener: STOPPED (0.0.0.0:50000)");
  rig.next_start_error.reset();
  rig.window->_sources()._start_xplane_listener();
  EXPECT_EQ(rig.xplane().xplane_config.profile_generation, 7);
  EXPECT_TRUE(rig.xplane().status.running);

  rig.window->_sources()._stop_xplane_listener();
  rig.window->_sources()._stop_xplane_listener();
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{"X-Plane UDP listener stop ignored: listener already stopped."});
  EXPECT_EQ(test::window_var(rig.root, "xplane_udp_status_var"), "X-Plane listener: STOPPED (0.0.0.0:50000)");
  EXPECT_EQ(test::window_var(rig.root, "xplane_udp_note_var"), "AUTO probing X-Plane UDP telemetry.");
}

TEST(TelemetrySourceWindow, MsfsPanelAndStartFollowTheListenerAndXpuipcStopsBoth) {
  SourceRig rig("msfs2024");
  FakeFeed& msfs = rig.msfs();
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_port_var"), "55001");
  msfs.deliver(1.0);
  msfs.payload = std::make_shared<const Json>(Json{{"a", 1}, {"b", 2}, {"c", {{"d", 3}}}});
  msfs.status.freshness_state = "stale";
  msfs.status.last_packet_ts_utc = "2026-05-01T10:00:00.250000+00:00";
  rig.window->_sources()._refresh_msfs_listener_status();
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_listener_status_var"),
            "MSFS listener: STALE (0.0.0.0:55001) | Profile: default");
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_last_packet_var"), "Last packet: 2026-05-01T10:00:00.250000Z");
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_payload_keys_var"), "Raw payload keys: 3");
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_packet_count_var"), "Packets: 1");

  // Same endpoint and profile: kept; another profile name, even by case only: restarted.
  rig.window->_sources()._start_msfs_listener();
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{"MSFS UDP listener start ignored: already running on 0.0.0.0:55001."});
  // The pilot picks another profile: the start's detection takes it as the effective one.
  test::enter_window_var(rig.window->interp(), "msfs_profile_var", "Fenix");
  rig.next_start_error = "[Errno 98] Address already in use";
  rig.window->_sources()._start_msfs_listener();
  EXPECT_EQ(rig.new_lines(), (std::vector<std::string>{
                                 "Aircraft detection updated: configured=fenix detected=unknown effective=fenix "
                                 "confidence=unknown reason=identity_missing locked=False.",
                                 "MSFS UDP listener failed to start on 0.0.0.0:55001: [Errno 98] Address already in use"}));
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_listener_status_var"),
            "MSFS listener: STOPPED (0.0.0.0:55001) | Profile: fenix");
  rig.next_start_error.reset();

  // To xpuipc: both listeners stopped quietly, the sample dropped, one line.
  rig.window->_sources()._start_msfs_listener();
  rig.window->_flight_session_core().set_latest_sample(std::make_shared<core::TelemetrySample>("msfs", 1.0));
  core::SessionRuntimeTestAccess::intake(*rig.window->_flight_session_core().session_runtime())
      .last_listener_packet_count = 12;
  test::enter_window_var(rig.window->interp(), "sim_mode_var", std::string_view("xpuipc"));
  (void)rig.new_lines();
  rig.window->_sources()._activate_selected_telemetry_source();
  // The sensor views redrawn after the MSFS listener stops look the effective profile up,
  // which reports the switch to the default profile.
  EXPECT_EQ(rig.new_lines(),
            (std::vector<std::string>{"Aircraft detection updated: configured=default detected=unknown effective=default "
                                      "confidence=unknown reason=identity_missing locked=False.",
                                      "X-Plane mode selected, but xpuipc path is not wired in Flyvane v2 yet."}));
  EXPECT_FALSE(rig.msfs().status.running);
  EXPECT_EQ(rig.window->_flight_session_core().latest_sample(), nullptr);
  EXPECT_EQ(rig.window->_flight_session_core().session_runtime()->intake().last_listener_packet_count, 0);
  EXPECT_EQ(test::window_var(rig.root, "xplane_udp_note_var"), "X-Plane xpuipc mode is not wired in Flyvane v2 yet.");
  // The tick then polls nothing but still refreshes the panels and the sidebar.
  for (const char* name : {"msfs_udp_listener_status_var", "xplane_udp_note_var", "selected_sim_var"}) {
    test::enter_window_var(rig.root, name, "-");
  }
  rig.tick();
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_listener_status_var"),
            "MSFS listener: STOPPED (0.0.0.0:55001) | Profile: fenix");
  EXPECT_EQ(test::window_var(rig.root, "xplane_udp_note_var"), "X-Plane xpuipc mode is not wired in Flyvane v2 yet.");
  EXPECT_EQ(test::window_var(rig.root, "selected_sim_var"), "XPLANE");
}

// A datagram that arrives while a tick runs waits for the next tick: every read of the tick
// answers from the snapshot its probe took, the panels included, and the first read after the
// tick sees the new datagram. The MSFS freshness gate alone asks the listener afresh: the
// probe's sample, replaced meanwhile, is not consumed, and the next tick consumes the newer
// one.
TEST(TelemetrySourceWindow, OneTickWorksOnTheDatagramItsProbeRead) {
  SourceRig rig("msfs2024");
  FakeFeed& msfs = rig.msfs();
  msfs.snapshot = std::make_shared<core::MSFSFreshnessQualification>();
  msfs.deliver(1.0);
  // The next datagram lands right after the probe's read, before its sample is consumed; its
  // payload has one key more, so the panel tells which read it shows.
  msfs.after_next_read = [&msfs] {
    msfs.deliver(2.0);
    msfs.payload = std::make_shared<const Json>(Json{{"k", 2.0}, {"extra", true}});
  };
  rig.tick();
  EXPECT_EQ(rig.window->_sources()._auto_source_state("msfs").last_consumed_packet_count, 0);
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_packet_count_var"), "Packets: 1");
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_payload_keys_var"), "Raw payload keys: 1");
  EXPECT_EQ(rig.window->_sources()._active_listener_latest_sample(), msfs.sample);
  EXPECT_EQ(rig.window->_sources()._active_listener_status()->packet_count, 2);
  EXPECT_EQ(rig.window->_sources()._active_listener_published_payload().json(), msfs.payload.get());
  rig.tick();
  EXPECT_EQ(rig.window->_sources()._auto_source_state("msfs").last_consumed_packet_count, 2);
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_payload_keys_var"), "Raw payload keys: 2");
}

TEST(TelemetrySourceWindow, AutoPromotesAndLocksTheFirstStableSourceAndReleasesOnlyOutsideASession) {
  SourceRig rig("auto");
  ASSERT_TRUE(rig.msfs().status.running && rig.xplane().status.running);
  // X-Plane delivers; MSFS only sends packets the window cannot use. Two connector
  // launches finish just before the third tick.
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {
      rig.window->_sources()._msfs_connector_manager().hand_over_msfs_connector_launch_result(
          MSFSConnectorLaunchResult{});
      rig.window->_sources()._msfs_connector_manager().hand_over_msfs_connector_launch_result(
          MSFSConnectorLaunchResult{});
    }
    rig.xplane().deliver(10.0 + i);
    rig.msfs().status.packet_count += 1;
    rig.tick();
  }
  EXPECT_EQ(rig.new_lines(), (std::vector<std::string>{
                                 "AUTO simulator source selected: XPLANE (stable_probe_flow).",
                                 "AUTO simulator source locked for session: XPLANE.",
                                 "AUTO inactive-source cleanup: discarded 2 stale MSFS connector launch result(s) "
                                 "(stable_probe_flow).",
                                 "AUTO inactive-source cleanup: MSFS path stopped after XPLANE lock (stable_probe_flow).",
                                 "pre_start_buffer_started",  // the promoting tick's sample, before Start
                             }));
  EXPECT_TRUE(rig.window->_sources()._msfs_connector_manager().lifecycle_paused());
  EXPECT_FALSE(rig.msfs().status.running);
  // Stopped in the middle of the tick, the MSFS listener is read afresh from then on: its
  // panel, written after the stop, shows it stopped.
  EXPECT_EQ(test::window_var(rig.root, "msfs_udp_listener_status_var"),
            "MSFS listener: STOPPED (0.0.0.0:55001) | Profile: default");
  EXPECT_EQ(rig.window->_sources()._auto_source_selection().selected_source_key(), "xplane");
  EXPECT_EQ(rig.window->_sources()._auto_source_selection().locked_source_key(), "xplane");
  // The promoting tick already consumed X-Plane's third packet; MSFS was never consumed.
  EXPECT_EQ(rig.window->_sources()._auto_source_state("xplane").last_consumed_packet_count, 3);
  EXPECT_EQ(rig.window->_sources()._auto_source_state("msfs").last_consumed_packet_count, 0);

  // A session is active: MSFS turning healthy changes nothing, and no release happens.
  core::SessionRuntimeTestAccess::identity(*rig.window->_flight_session_core().session_runtime()).session_active = true;
  rig.window->_sources()._reset_auto_source_session_lock("settings_applied");
  rig.window->_sources()._reset_auto_source_session_lock("flight_finished");
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{
                                 "Aircraft/source settings changed during active session; locked source and effective "
                                 "adapter remain unchanged."});
  EXPECT_EQ(rig.window->_sources()._auto_source_selection().locked_source_key(), "xplane");

  // The flight is reset outside a session: released, and both simulators are probed again.
  core::SessionRuntimeTestAccess::identity(*rig.window->_flight_session_core().session_runtime()).session_active =
      false;
  // The aircraft profile, locked as a Start locks it, is released with the source lock.
  const auto unlock_reasons = [&rig] {
    std::vector<std::string> out;
    for (const Json& row : rig.window->_aircraft_detection().tracker().history()) {
      if (row["event"] == "session_unlock") out.push_back(row["reason"].get<std::string>());
    }
    return out;
  };
  ASSERT_TRUE(rig.window->_aircraft_detection().lock_for_session("s-1"));
  (void)rig.new_lines();
  rig.window->_sources()._reset_auto_source_session_lock("flight_reset");
  // The restarted listeners' detection reports the profile still locked; the unlock follows.
  std::vector<std::string> auto_lines;
  for (const std::string& line : rig.new_lines()) {
    if (line.starts_with("AUTO ")) auto_lines.push_back(line);
  }
  EXPECT_EQ(auto_lines, (std::vector<std::string>{"AUTO simulator source lock released: flight_reset.",
                                                  "AUTO simulator probing resumed: flight_reset."}));
  EXPECT_FALSE(rig.window->_sources()._auto_source_selection().selected_source_key() ||
               rig.window->_sources()._auto_source_selection().locked_source_key());
  EXPECT_FALSE(rig.window->_sources()._msfs_connector_manager().lifecycle_paused());
  EXPECT_TRUE(rig.msfs().status.running);
  EXPECT_EQ(unlock_reasons(), std::vector<std::string>{"flight_reset"});
  EXPECT_FALSE(rig.window->_aircraft_detection().tracker().state().session_locked);
  // Nothing locked: no release line, but the aircraft-profile lock is released again.
  ASSERT_TRUE(rig.window->_aircraft_detection().lock_for_session("s-2"));
  (void)rig.new_lines();
  rig.window->_sources()._reset_auto_source_session_lock("settings_applied");
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{});
  EXPECT_EQ(unlock_reasons(), (std::vector<std::string>{"flight_reset", "settings_applied"}));
}

TEST(TelemetrySourceWindow, SessionBootstrapReportsAnInconclusiveSelection) {
  SourceRig rig("auto");
  rig.window->_sources()._stop_msfs_listener(true);
  rig.xplane().status.packet_count = 1;  // a packet without a usable sample
  (void)rig.new_lines();
  rig.window->_sources()._bootstrap_auto_source_selection_for_session();
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{
                                 "AUTO simulator source selection inconclusive at session start "
                                 "(msfs=dead/listener_stopped, xplane=suspect/awaiting_stronger_liveness)."});
  // With MSFS locked, a bootstrap takes no probe and logs nothing. The lock stops the X-Plane
  // path, which starts its record afresh.
  rig.window->_sources()._lock_auto_source_after_selection("msfs", "session_lock");
  (void)rig.new_lines();
  const std::int64_t seen_at_lock = rig.window->_sources()._auto_source_state("xplane").last_seen_packet_count;
  rig.xplane().status.packet_count = 2;
  rig.window->_sources()._bootstrap_auto_source_selection_for_session();
  EXPECT_EQ(rig.new_lines(), std::vector<std::string>{});
  EXPECT_EQ(rig.window->_sources()._auto_source_state("xplane").last_seen_packet_count, seen_at_lock);
}

TEST(TelemetrySourceWindow, XPlaneHeavyViewsRenderOnTheFirstPollThenOncePerSecondOrOnAChange) {
  SourceRig rig("xplane-rref");
  const auto due = [&rig] {
    return rig.window->_sources()._xplane_heavy_ui_due("xplane", rig.xplane().status, nullptr);
  };
  // The constructor's tick rendered already; with the time cleared, as applying the
  // settings clears it, the next poll renders.
  rig.window->_sources()._forget_xplane_heavy_ui_render();
  EXPECT_TRUE(due());
  rig.now += 0.5;
  EXPECT_FALSE(due());
  rig.now += 0.5;  // exactly 1.0 s after the last render
  EXPECT_TRUE(due());
  rig.now += 0.1;
  rig.xplane().status.last_packet_age_sec = 5.0;  // not stale yet: no change
  EXPECT_FALSE(due());
  rig.xplane().status.last_packet_age_sec = 5.1;
  EXPECT_TRUE(due());
  rig.now -= 3.0;  // the clock reads earlier than the last render
  EXPECT_TRUE(due());
  // The poller renders through the throttle: within the second, nothing changed.
  const std::optional<double> rendered_at = rig.window->_sources()._xplane_heavy_ui_last_render_monotonic();
  rig.now += 0.2;
  rig.window->_sources()._poll_xplane_listener();
  rig.window->_sources()._poll_xplane_listener();
  EXPECT_EQ(rig.window->_sources()._xplane_heavy_ui_last_render_monotonic(), rendered_at);
  rig.now += 1.0;
  rig.window->_sources()._poll_xplane_listener();
  EXPECT_EQ(rig.window->_sources()._xplane_heavy_ui_last_render_monotonic(), rig.now);
}

TEST(TelemetrySourceWindow, XPlanePollTimingsCountOnlyForTheSessionThatOwnedThePoll) {
  SourceRig rig("xplane-rref");
  core::SessionTelemetryRuntimeState& session = *rig.window->_flight_session_core().session_runtime();
  const core::SessionRuntimeStageProfiler& profiler = rig.window->_poll_stage_profile().profiler();
  // No session: the timing is kept for a slow-poll report, but not profiled.
  rig.window->_sources()._poll_xplane_listener();
  EXPECT_TRUE(rig.window->_poll_stage_profile().last_timing().has_value());
  EXPECT_EQ(rig.window->_poll_stage_profile().active_timer(), nullptr);
  EXPECT_EQ(profiler.callback_count(), 0);
  session.activate("s-1");
  rig.window->_sources()._poll_xplane_listener();
  EXPECT_EQ(profiler.callback_count(), 1);
  // The session ends during the poll: neither kept nor profiled.
  // The tick's poll task forgets the last poll's timing before it polls.
  rig.window->_runtime_tick().run_task(POLL_TASK_NAME, [] {});
  rig.xplane().after_next_read = [&session] { session.deactivate(); };
  rig.window->_sources()._poll_xplane_listener();
  EXPECT_FALSE(rig.window->_poll_stage_profile().last_timing().has_value());
  EXPECT_EQ(profiler.callback_count(), 1);
  // A failing step still closes the timer before the failure leaves the poll.
  rig.xplane().after_next_read = [] { throw std::runtime_error("listener read failed"); };
  EXPECT_THROW(rig.window->_sources()._poll_xplane_listener(), std::runtime_error);
  EXPECT_EQ(rig.window->_poll_stage_profile().active_timer(), nullptr);
}

// The real MSFS listener on a free loopback port, fed by a fake connector over UDP.
TEST(TelemetrySourceWindow, RealMsfsListenerOnLoopbackIsPolledGradedAndConsumed) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
  env.set("FLYVANE_V2_ADVANCED_MODE", "1");
  env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", (dir / "missing.png").string());
  std::int64_t port = 0;
  {
    const test::UdpPeer probe_port("127.0.0.1", 0);
    port = probe_port.address().port;
  }
  test::write_file(dir / "launcher_settings.json", R"({"sim_mode": "msfs2024", "msfs_udp_bind_host": "127.0.0.1", )"
                                                   R"("msfs_udp_port": )" + std::to_string(port) + "}");
  tk::Interp root;
  app::LauncherBootstrapResult result{
      core::FlyvaneV2AppContext{"flyvane_v2_desktop", "Norvell Flyvane v2 Desktop", "2.4.147",
                                "flyvane_v2.desktop.2.4.147", "flyvane_v2.event.v1", "desktop_shell", "t",
                                dir.path().string(), Json::object()},
      core::SensorStatusSnapshot{},
      {},
      {}};
  CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
  test::use_offline_update_check(collaborators);
  CockpitLauncherUI window(root, std::move(result), {}, std::move(collaborators));
  ASSERT_TRUE(window._sources().msfs_udp_listener()->running());
  EXPECT_FALSE(window._sources().xplane_udp_listener()->running());  // the MSFS mode does not start it

  test::UdpPeer connector("127.0.0.1", 0);
  Json identity = test::connector_identity("connector-alpha-01");
  identity["target_port"] = port;
  test::ConnectorPacketSource source(identity);
  const platform::Ipv4Address to{"127.0.0.1", static_cast<std::uint16_t>(port)};
  core::AutoSimSourceState& state = window._sources()._auto_source_state("msfs");
  double ts = 10.0;
  ASSERT_TRUE(test::eventually([&] {
    const Json packet = source.next(Json{{"ts", ts += 0.5}, {"lat", 47.45}, {"lon", 8.56}, {"alt_msl_ft", 1416.0},
                                         {"ias_kts", 0.0}, {"gs_kts", 0.0}, {"on_ground", true}});
    (void)connector.send(pyjson::dumps_compact(packet), to);
    window._tick_runtime();
    return state.last_consumed_packet_count >= 2 && state.health_state == "healthy";
  })) << state.health_state << "/" << state.health_reason << " consumed=" << state.last_consumed_packet_count;
  EXPECT_EQ(test::window_var(root, "msfs_udp_listener_status_var"),
            "MSFS listener: LIVE (127.0.0.1:" + std::to_string(port) + ") | Profile: default");

  // The same port taken by another program: the restart reports it and the panel stops.
  const std::shared_ptr<TelemetryListenerPort> old = window._sources().msfs_udp_listener();
  window._sources()._stop_msfs_listener(true);
  const test::UdpPeer squatter("127.0.0.1", static_cast<std::uint16_t>(port));
  (void)window._log_panel()._take_pending_logs();
  window._sources()._start_msfs_listener();
  ASSERT_FALSE(window._log_panel()._pending_logs().empty());
  EXPECT_NE(window._log_panel()._pending_logs().back().find("MSFS UDP listener failed to start on 127.0.0.1:" + std::to_string(port) + ": "),
            std::string::npos)
      << window._log_panel()._pending_logs().back();
  EXPECT_EQ(test::window_var(root, "msfs_udp_listener_status_var"),
            "MSFS listener: STOPPED (127.0.0.1:" + std::to_string(port) + ") | Profile: default");
  EXPECT_NE(window._sources().msfs_udp_listener(), old);
}

// The real X-Plane listener on a free port of its bind host and a fake X-Plane that
// answers the subscription with RREF values.
TEST(TelemetrySourceWindow, RealXPlaneListenerOnAFreePortIsPolledAndConsumed) {
  const std::unique_ptr<test::FakeXPlane> sim = test::FakeXPlane::on_free_port();
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
  env.set("FLYVANE_V2_ADVANCED_MODE", "1");
  env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", (dir / "missing.png").string());
  test::write_file(dir / "launcher_settings.json", R"({"sim_mode": "xplane-rref"})");
  tk::Interp root;
  app::LauncherBootstrapResult result{
      core::FlyvaneV2AppContext{"flyvane_v2_desktop", "Norvell Flyvane v2 Desktop", "2.4.147",
                                "flyvane_v2.desktop.2.4.147", "flyvane_v2.event.v1", "desktop_shell", "t",
                                dir.path().string(), Json::object()},
      core::SensorStatusSnapshot{},
      {},
      {}};
  CockpitLauncherUI window(root, std::move(result), {}, test::collaborators_with_xplane_at(sim->address()));
  ASSERT_TRUE(window._sources().xplane_udp_listener()->running());
  EXPECT_FALSE(window._sources().msfs_udp_listener()->running());
  const std::int64_t port = window._sources().xplane_udp_listener()->status().port;
  EXPECT_NE(port, 0);  // the port the listener bound, not the one it asked for

  // The subscription: one request per dataref, with its index.
  const std::vector<std::string> core_refs{"sim/flightmodel/position/latitude", "sim/flightmodel/position/longitude",
                                           "sim/time/total_running_time_sec"};
  ASSERT_TRUE(test::eventually([&] {
    const auto& index_of = sim->read_requests();
    return std::all_of(core_refs.begin(), core_refs.end(), [&](const std::string& ref) { return index_of.count(ref) != 0; });
  }));
  core::AutoSimSourceState& state = window._sources()._auto_source_state("xplane");
  float clock = 100.0F;
  ASSERT_TRUE(test::eventually([&] {
    clock += 0.5F;
    // Position and clock, and speeds and height so the sample counts as a usable one.
    sim->send_values({{core_refs[0], 47.45F},
                      {core_refs[1], 8.56F},
                      {core_refs[2], clock},
                      {"sim/flightmodel/position/elevation", 431.0F},
                      {"sim/flightmodel/position/indicated_airspeed", 431.0F},
                      {"sim/flightmodel/position/groundspeed", 431.0F}});
    window._tick_runtime();
    return state.last_consumed_packet_count >= 2 && state.stable_valid_packets >= 2;
  })) << state.health_state
      << "/" << state.health_reason << " consumed=" << state.last_consumed_packet_count
      << " packets=" << window._sources().xplane_udp_listener()->status().packet_count << " sample: "
      << (window._sources().xplane_udp_listener()->snapshot()->sample
              ? window._sources().xplane_udp_listener()->snapshot()->sample->repr()
              : "none");
  EXPECT_EQ(test::window_var(window.interp(), "xplane_udp_status_var"), "X-Plane listener: LIVE (0.0.0.0:" + std::to_string(port) + ")");
  EXPECT_EQ(test::window_var(window.interp(), "xplane_udp_note_var"), "Listening for X-Plane UDP telemetry via RREF.");
  EXPECT_TRUE(window._poll_stage_profile().last_timing().has_value());
}

}  // namespace
}  // namespace flyvane_v2::launcher
