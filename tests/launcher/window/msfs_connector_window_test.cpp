// The window and its MSFS connector on a real Tk root: the real MSFS listener on a free
// loopback port and the fake connector where FLYVANE_V2_MSFS_CONNECTOR_X64_PATH points.
// The window's tick launches it, restarts it after its back-off, a source change and the
// close stop it. One monotonic clock (window, connector manager, listener) runs with the
// steady clock plus a lead the test adds to, so a back-off passes without waiting for it.
#include <gtest/gtest.h>

#include <atomic>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"
#include "support/fake_listener.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/udp_peer.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

struct ConnectorSetup {
  const char* name;
  // Written as launcher_settings.json when not empty; the port comes from the environment.
  std::string settings_json;
  bool advanced_mode = false;
  std::string connector_mode = "stream";  // the fake connector's behaviour
  bool installed = true;                   // the connector is where the environment points
  bool fake_xplane = false;                // an X-Plane listener the test feeds, else none
};

// A new pilot: no settings file, so the AUTO source and the auto-start of a window without
// the advanced override.
const ConnectorSetup kNewPilot{"new pilot", "", false};
// The advanced override with MSFS chosen and the auto-start on.
const ConnectorSetup kMsfsMode{
    "msfs mode", R"({"sim_mode": "msfs2024", "msfs_connector_auto_start": true, "msfs_udp_bind_host": "127.0.0.1"})",
    true};

struct ConnectorWindow {
  test::WindowScope scope;
  tk::Interp root;
  std::shared_ptr<std::atomic<double>> lead = std::make_shared<std::atomic<double>>(0.0);
  std::filesystem::path exe;
  std::int64_t port = 0;
  std::shared_ptr<test::FakeFeed> xplane = std::make_shared<test::FakeFeed>();
  std::unique_ptr<CockpitLauncherUI> window;

  explicit ConnectorWindow(const ConnectorSetup& setup) {
    exe = scope.dir / "install" / "connector_x64" / std::string(platform::MSFS_CONNECTOR_EXECUTABLE_NAME);
    std::filesystem::create_directories(exe.parent_path());
    if (setup.installed) install();
    test::write_file(exe.parent_path() / "fake_mode", setup.connector_mode + "\n");
    xplane->key = "xplane";
    scope.env.set("FLYVANE_V2_MSFS_CONNECTOR_X64_PATH", exe.string());
    for (const char* unset : {"FLYVANE_V2_MSFS_CONNECTOR_X86_PATH", "FLYVANE_V2_MSFS_CONNECTOR_PATH",
                              "FLYVANE_V2_MSFS_CONNECTOR_AUTO_START", "FLYVANE_SIM_MODE"}) {
      scope.env.set(unset, std::nullopt);
    }
    scope.env.set("FLYVANE_V2_ADVANCED_MODE", setup.advanced_mode ? std::optional<std::string>("1") : std::nullopt);
    port = test::UdpPeer("127.0.0.1", 0).address().port;  // free a moment ago
    scope.env.set("FLYVANE_V2_MSFS_UDP_PORT", std::to_string(port));
    if (!setup.settings_json.empty()) test::write_file(scope.dir / "launcher_settings.json", setup.settings_json);

    const auto clock = [lead = lead] { return iso_time::monotonic_seconds() + lead->load(); };
    CockpitCollaborators collaborators = test::window_collaborators();
    collaborators.monotonic_clock = clock;
    collaborators.make_msfs_listener = [clock](MsfsListenerConfig config) {
      config.monotonic_clock = clock;
      return make_msfs_udp_listener(config);
    };
    if (setup.fake_xplane) {
      collaborators.make_xplane_listener = [feed = xplane](const XPlaneListenerConfig&) {
        return std::make_unique<test::FakeListener>(feed);
      };
    }
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
  }
  ~ConnectorWindow() { window.reset(); }

  void install() const { std::filesystem::copy_file(FLYVANE_FAKE_CONNECTOR, exe); }

  MsfsConnectorManager& connector() { return window->_sources()._msfs_connector_manager(); }
  // Lets the window's own 500 ms tick run until `done` holds; false when it never did.
  template <class Done>
  bool run_until(Done done, int limit_ms = 15000) {
    test::run_tk_for(root, limit_ms, done);
    return done();
  }
  // The managed child once its launch result has been applied and the stream elected it.
  std::shared_ptr<platform::ChildProcess> wait_for_streaming_child() {
    const bool streaming = run_until([&] {
      return connector().managed_process() != nullptr && connector().ownership_state() == "streaming";
    });
    return streaming ? connector().managed_process() : nullptr;
  }
  [[nodiscard]] std::filesystem::path connector_log() const { return scope.dir / "msfs_connector_x64.log"; }
};

TEST(MsfsConnectorWindow, TheTickLaunchesTheConnectorTheEnvironmentNamesAndTheCloseStopsIt) {
  for (const ConnectorSetup& setup : {kNewPilot, kMsfsMode}) {
    SCOPED_TRACE(setup.name);
    ConnectorWindow w(setup);
    const std::shared_ptr<platform::ChildProcess> child = w.wait_for_streaming_child();
    ASSERT_NE(child, nullptr);
    const MsfsConnectorManager::Record& record = w.connector().record();
    ASSERT_TRUE(record.managed_launch_id.has_value());

    // The connector's log holds what it was started with: its first line is its argv.
    const std::string port = std::to_string(w.port);
    const Json argv = test::parse_json(text::split_lines(test::read_file(w.connector_log())).front());
    EXPECT_EQ(argv, Json({w.exe.string(), "--host", "127.0.0.1", "--port", port, "--control-port",
                          std::to_string(w.port + 1), "--client-version", "flyvane_v2.desktop.2.4.147",
                          "--reconnect-diagnostics-path",
                          (w.scope.dir / "msfs_connector_reconnect_diagnostics.json").string(), "--managed-launch-id",
                          *record.managed_launch_id}));
    EXPECT_EQ(record.managed_launch_id->size(), 32U);

    // What the Sensors page shows, read from the manager and mirrored in the window's texts.
    EXPECT_EQ(record.path, w.exe);
    EXPECT_EQ(record.architecture, "x64");
    EXPECT_TRUE(record.started_by_launcher);
    EXPECT_EQ(record.owned_pid, child->pid());
    EXPECT_EQ(record.last_launch_result, "Using x64 connector (msfs_connector) -> 127.0.0.1:" + port);
    EXPECT_TRUE(w.run_until([&] { return w.connector().connector_text(ConnectorText::link_headline) == "Live stream active"; }));
    EXPECT_EQ(test::window_var(w.root, "msfs_link_headline_var"), "Live stream active");
    EXPECT_EQ(test::window_var(w.root, "msfs_connector_status_var"),
              "Connector status: RUNNING (launcher-managed, x64)");
    EXPECT_EQ(test::window_var(w.root, "msfs_connector_detect_var"), "MSFS connectors: x64=connector_x64");
    EXPECT_EQ(test::window_var(w.root, "msfs_connector_last_launch_var"), "Last launch: " + record.last_launch_result);
    // The listener's arbiter counts reach the note.
    EXPECT_NE(test::window_var(w.root, "msfs_connector_note_var").find(" Packets: received="), std::string::npos);
    // The launch log: the result's lines in the log panel.
    EXPECT_TRUE(test::has_line(*w.window, "Using MSFS connector: x64"));
    // The session's version block names the connector in use.
    const Json connector = test::flight_evidence_bundle(*w.window, {.profile_name = "default"})["payload"]["versions"]
                               ["connector_version"];
    EXPECT_TRUE(connector.is_string() && connector.get<std::string>().starts_with("x64:msfs_connector:")) << connector;

    // Closing stops the connector this window launched, before the root goes.
    w.window->_close({WindowCloseReason::close_box});
    EXPECT_FALSE(w.root.root_exists());
    EXPECT_EQ(child->poll(), -15);
    EXPECT_EQ(w.connector().managed_process(), nullptr);
    EXPECT_EQ(w.connector().record().last_launch_result, "Stopped launcher-managed connector (exit=-15).");
    EXPECT_TRUE(w.connector().shutdown_requested());
  }
}

TEST(MsfsConnectorWindow, ADeadConnectorStartsAgainAfterItsBackOffAndLeavingMsfsStopsIt) {
  ConnectorWindow w(kMsfsMode);
  const std::shared_ptr<platform::ChildProcess> first = w.wait_for_streaming_child();
  ASSERT_NE(first, nullptr);
  first->kill();
  ASSERT_TRUE(first->wait(5.0).has_value());
  ASSERT_TRUE(w.run_until([&] { return w.connector().record().last_launch_result == "Connector exited (x64, code=-9)."; }));
  EXPECT_EQ(w.connector().managed_process(), nullptr);

  // Three seconds before the back-off ends: the stream has long gone stale, yet nothing starts.
  const auto now = [&] { return iso_time::monotonic_seconds() + w.lead->load(); };
  const double scheduled = w.connector().last_autostart_mono();
  w.lead->fetch_add(scheduled + MSFS_CONNECTOR_AUTOSTART_RETRY_SEC - 3.0 - now());
  test::run_tk_for(w.root, 1100);
  EXPECT_FALSE(w.connector().launch_in_progress());
  EXPECT_EQ(w.connector().managed_process(), nullptr);
  EXPECT_EQ(w.connector().last_autostart_mono(), scheduled);

  w.lead->fetch_add(3.0);
  const std::shared_ptr<platform::ChildProcess> second = w.wait_for_streaming_child();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->pid(), first->pid());
  EXPECT_GE(w.connector().last_autostart_mono(), scheduled + MSFS_CONNECTOR_AUTOSTART_RETRY_SEC);

  // The pilot leaves MSFS (the settings apply activates the new source): the connector
  // stops, and no tick starts it again however long it waits.
  test::enter_window_var(w.root, "sim_mode_var", "xpuipc");
  w.window->_sources()._activate_selected_telemetry_source();
  EXPECT_EQ(second->poll(), -15);
  EXPECT_EQ(w.connector().record().last_launch_result, "Stopped launcher-managed connector (exit=-15).");
  w.lead->fetch_add(60.0);
  test::run_tk_for(w.root, 1100);
  EXPECT_EQ(w.connector().managed_process(), nullptr);
  EXPECT_FALSE(w.connector().launch_in_progress());
  EXPECT_TRUE(test::window_var(w.root, "msfs_connector_note_var")
                  .starts_with("Simulator mode is not MSFS; connector auto-start is inactive."));
}

TEST(MsfsConnectorWindow, ChoosingMsfsAfterAutoFollowedXPlaneLaunchesTheConnectorAgain) {
  // AUTO with no connector installed yet, and X-Plane streaming: AUTO follows X-Plane and
  // holds the MSFS path down.
  ConnectorSetup setup{
      "auto", R"({"sim_mode": "auto", "msfs_connector_auto_start": true, "msfs_udp_bind_host": "127.0.0.1"})", true};
  setup.installed = false;
  setup.fake_xplane = true;
  ConnectorWindow w(setup);
  const auto locked = [&] { return w.window->_sources()._auto_source_selection().locked_source_key(); };
  ASSERT_TRUE(w.run_until([&] {
    w.xplane->deliver(iso_time::monotonic_seconds());
    return locked() == "xplane";
  }));
  EXPECT_TRUE(w.connector().lifecycle_paused());

  // The pilot installs the connector and chooses MSFS: the tick launches it, with no flight
  // and no return to AUTO needed first.
  w.install();
  test::enter_window_var(w.root, "sim_mode_var", "msfs2024");
  w.window->_sources()._activate_selected_telemetry_source();
  EXPECT_FALSE(w.xplane->status.running);
  EXPECT_EQ(locked(), std::nullopt);
  EXPECT_TRUE(test::has_line(*w.window, "AUTO simulator source lock released: settings_applied."));
  const std::shared_ptr<platform::ChildProcess> child = w.wait_for_streaming_child();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(w.connector().record().last_launch_result, "Using x64 connector (msfs_connector) -> 127.0.0.1:" +
                                                           std::to_string(w.port));
}

TEST(MsfsConnectorWindow, ClosingDuringABackgroundLaunchWaitsForTheWorkerAndLeavesNoChild) {
  // A connector that runs but never streams: its launch waits for telemetry until the close.
  ConnectorSetup setup = kMsfsMode;
  setup.connector_mode = "run";
  ConnectorWindow w(setup);
  ASSERT_TRUE(w.run_until([&] { return w.connector().inflight_process() != nullptr; }));
  const std::shared_ptr<platform::ChildProcess> inflight = w.connector().inflight_process();
  EXPECT_TRUE(w.connector().launch_worker_alive());

  w.window->_close({WindowCloseReason::close_box});
  EXPECT_FALSE(w.connector().launch_worker_alive());
  EXPECT_TRUE(inflight->poll().has_value());
  EXPECT_EQ(w.connector().pending_result_count(), 0U);
  EXPECT_FALSE(w.connector().launch_in_progress());
  // The result of a launch cut short by the close is never applied.
  EXPECT_EQ(w.connector().managed_process(), nullptr);
  EXPECT_EQ(w.connector().record().last_launch_result, "not attempted");
}

TEST(MsfsConnectorWindow, WithAutoStartOffNothingStartsUntilThePilotAsks) {
  ConnectorSetup setup = kMsfsMode;
  setup.settings_json =
      R"({"sim_mode": "msfs2024", "msfs_connector_auto_start": false, "msfs_udp_bind_host": "127.0.0.1"})";
  ConnectorWindow w(setup);
  test::run_tk_for(w.root, 1100);
  w.lead->fetch_add(60.0);
  test::run_tk_for(w.root, 1100);
  EXPECT_EQ(w.connector().last_autostart_mono(), 0.0);
  EXPECT_FALSE(w.connector().launch_in_progress());
  EXPECT_FALSE(std::filesystem::exists(w.connector_log()));
  EXPECT_EQ(test::window_var(w.root, "msfs_connector_note_var"),
            "Auto-start is disabled. Manual connector start remains available.");
  EXPECT_EQ(test::window_var(w.root, "msfs_link_headline_var"), "Connector ready");

  // The Sensors page's Start still launches it, on the Tk thread; destroying the window
  // without its close sequence stops it all the same.
  EXPECT_TRUE(w.window->_sources()._start_msfs_connector());
  const std::shared_ptr<platform::ChildProcess> child = w.connector().managed_process();
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(test::has_line(*w.window, "Using MSFS connector: x64"));
  w.window.reset();
  EXPECT_TRUE(child->poll().has_value());
}

}  // namespace
}  // namespace flyvane_v2::launcher
