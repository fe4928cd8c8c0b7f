// The sensor audit on a real window: a start the loopback backend accepts builds the
// flight's recorder, starts it, binds it to the source's listener and hands it the public
// flight id; a failing recorder never stops that start; the settings step and the
// listener start's hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "flyvane_v2/base/exit_joiner.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/telemetry_source_modes.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "flyvane_v2/audit/nav_evidence.hpp"
#include "flyvane_v2/launcher/sensors/nav_fma_evidence_adapter.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_listener.hpp"
#include "support/fake_nav_fma_evidence.hpp"
#include "support/files.hpp"
#include "support/time.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

struct SensorAuditWindowFixture {
  test::WindowScope scope;
  tk::Interp root;
  test::Journal journal;
  std::vector<std::shared_ptr<test::RecordingRecorder>> built;
  std::shared_ptr<test::FakeFeed> xplane_feed = std::make_shared<test::FakeFeed>();
  bool start_fails = false;
  bool real_recorders = false;  // the window's own factory builds the audit package's recorder
  // The pilot accepted the forensic notice in an earlier run.
  bool consent_saved = [this] {
    test::write_file(scope.dir / "launcher_settings.json",
                     R"({"forensic_notice_policy": ")" + std::string(core::FORENSIC_NOTICE_POLICY) + "\"}");
    return true;
  }();
  std::unique_ptr<CockpitLauncherUI> window = advanced_window();

  // In advanced mode, so that the simulator mode of the Settings page holds.
  std::unique_ptr<CockpitLauncherUI> advanced_window() {
    scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    return std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, recording_collaborators());
  }

  CockpitCollaborators recording_collaborators() {
    CockpitCollaborators collaborators = test::window_collaborators();
    // Every X-Plane listener the window makes shows the one feed.
    collaborators.make_xplane_listener = [this](const XPlaneListenerConfig& config) {
      xplane_feed->key = "xplane";
      xplane_feed->xplane_config = config;
      xplane_feed->status.profile_name = config.profile_name;
      xplane_feed->status.profile_generation = config.profile_generation;
      return std::make_unique<test::FakeListener>(xplane_feed);
    };
    collaborators.nav_fma_evidence_factory =
        [this](const NavFmaEvidenceConfig& config) -> std::shared_ptr<NavFmaEvidence> {
      if (real_recorders) return make_nav_fma_evidence(config);
      auto recorder = std::make_shared<test::RecordingRecorder>(config, journal);
      recorder->fail_start = start_fails;
      built.push_back(recorder);
      return recorder;
    };
    return collaborators;
  }

  SensorAuditWindowFixture() {
    CockpitLauncherUI& ui = *window;
    // The listener AUTO started confirms its profile with live packets, so Start is not held
    // for the profile's application.
    xplane_feed->deliver(1.0);
    xplane_feed->deliver(2.0);
    ui._sources()._refresh_xplane_listener_status();
    test::enter_window_var(ui.interp(), "sim_mode_var", std::string("xplane-rref"));
    test::enter_window_var(ui.interp(), "forensic_enabled_var", true);
  }

  // Starts a flight from the Start button against `backend` and waits for its outcome.
  void start_flight(test::FakeBackend& backend) {
    CockpitLauncherUI& ui = *window;
    test::enter_window_var(root, "api_key_var", std::string("fv_key"));
    test::enter_window_var(root, "dep_var", std::string("EDDF"));
    test::enter_window_var(root, "arr_var", std::string("EGLL"));
    core::LauncherSettings settings = ui._settings()._collect_settings_from_vars();
    settings.server_url = backend.base_url();
    ui._rebuild_backend_dispatch_hook(settings);
    ui._refresh_sidebar_status();
    root.call({ui._flight_page().widgets()->start_flight_button, "invoke"});
    test::run_tk_for(root, 15000,
                     [&] { return test::window_var(ui.interp(), "session_state_var") != "Session: STARTING"; });
    root.call({"update", "idletasks"});
  }
};

bool has_line_starting(const CockpitLauncherUI& ui, const std::string& prefix) {
  for (const std::string& line : test::log_lines(ui)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

TEST(SensorAuditWindow, AnAcceptedStartBuildsAndBindsTheFlightsRecorder) {
  test::FakeBackend backend;
  backend.script("/api/flyvane/v2/flight-started", {{200, {}, R"({"status": "accepted", "flight_id": 4242})", 0.1}});
  SensorAuditWindowFixture w;
  CockpitLauncherUI& ui = *w.window;
  w.start_flight(backend);

  ASSERT_EQ(test::window_var(w.root, "session_state_var"), "Session: RUNNING");
  ASSERT_EQ(w.built.size(), 1u);
  const test::RecordingRecorder& recorder = *w.built[0];
  EXPECT_EQ(ui._sensor_audit_component().recorder(XPLANE_SOURCE_KEY).get(), &recorder);
  EXPECT_EQ(recorder.config.simulator, "xplane");
  EXPECT_EQ(recorder.config.operational_session_id,
            ui._flight_session_core().session_runtime()->identity().current_session_id);
  EXPECT_EQ(recorder.config.config_dir, w.scope.dir.path().string());
  EXPECT_TRUE(recorder.config.privacy_managed);
  // Built under the client's own flight id, then given the backend's public one.
  ASSERT_TRUE(recorder.config.client_flight_id.has_value());
  EXPECT_TRUE(recorder.config.client_flight_id->starts_with("flt-"));
  EXPECT_EQ(recorder.config.flight_id, std::nullopt);
  EXPECT_EQ(w.journal, (test::Journal{"xplane.start", "xplane.metadata:4242", "xplane.metadata:4242"}));
  ASSERT_EQ(w.xplane_feed->sensor_audit_bindings.size(), 1u);
  EXPECT_EQ(w.xplane_feed->sensor_audit_bindings[0].get(), &recorder);

  // The stop's call finishes it; a new X-Plane listener is handed it no more.
  ui._sensor_audit_component().finish_sessions("flight_finished");
  EXPECT_EQ(w.journal.back(), "xplane.finish:flight_finished");
  EXPECT_EQ(ui._sensor_audit_component().take_active("xplane"), nullptr);
  EXPECT_EQ(ui._sensor_audit_component().recorder(XPLANE_SOURCE_KEY), nullptr);
}

TEST(SensorAuditWindow, TheRealRecorderIsBuiltBoundFinishedAndClosedOnItsShutdownThread) {
  test::FakeBackend backend;
  backend.script("/api/flyvane/v2/flight-started", {{200, {}, R"({"status": "accepted", "flight_id": 4243})", 0.1}});
  SensorAuditWindowFixture w;
  CockpitLauncherUI& ui = *w.window;
  w.real_recorders = true;
  w.start_flight(backend);

  ASSERT_EQ(test::window_var(w.root, "session_state_var"), "Session: RUNNING");
  const std::shared_ptr<NavFmaEvidence> slot = ui._sensor_audit_component().recorder(XPLANE_SOURCE_KEY);
  ASSERT_TRUE(slot);
  const std::shared_ptr<audit::nav_evidence::NavFmaEvidence> recorder = audit_recorder(*slot);
  ASSERT_TRUE(recorder);
  EXPECT_TRUE(recorder->active());
  EXPECT_TRUE(recorder->privacy_managed());
  ASSERT_EQ(w.xplane_feed->sensor_audit_bindings.size(), 1u);
  EXPECT_EQ(w.xplane_feed->sensor_audit_bindings[0], slot);
  EXPECT_EQ(slot->xplane_feed().get(), recorder.get()) << "the listener is fed the recorder itself";
  EXPECT_EQ(slot->msfs_feed(), nullptr);
  // The worker claims the flight's folder; with the pilot's audit setting on, the runtime the
  // window withholds reads as the factory's refusal.
  ASSERT_TRUE(test::within(30.0, [&] {
    return std::filesystem::exists(recorder->session_dir() / audit::nav_evidence::SUMMARY_NAME) &&
           recorder->stats()["disabled_reason"] == "collection_disabled_cooldown";
  })) << recorder->stats().dump();
  EXPECT_EQ(recorder->stats()["privacy_policy"], "forensic_privacy_v1_30_90");
  EXPECT_EQ(recorder->stats()["backend_flight_id"], 4243);
  EXPECT_EQ(recorder->runtime(), nullptr) << "the window gives it no uploading runtime";

  // Closing the window closes the live recorder on its own "flyvane_nav_shutdown" thread, one
  // the process waits for before it ends.
  ui._close({WindowCloseReason::past_prompts});
  const std::vector<std::string> pending = ExitJoiner::process().pending_names();
  EXPECT_EQ(std::count(pending.begin(), pending.end(), "flyvane_nav_shutdown"), 1) << testing::PrintToString(pending);
  ASSERT_TRUE(test::within(30.0, [&] { return !recorder->worker_alive(); }));
  EXPECT_FALSE(recorder->active());
  EXPECT_EQ(recorder->stats()["detach_reason"], "client_shutdown");
  const Json disk = audit::nav_evidence::read_persisted_projection(w.scope.dir.path());
  ASSERT_EQ(disk["retrieved_from_disk"], true);
  EXPECT_EQ(disk["sensor_audit_lifecycle_summary"]["finish_state"], "local_only");
}

TEST(SensorAuditWindow, AFailingRecorderNeverStopsTheStart) {
  test::FakeBackend backend;
  backend.script("/api/flyvane/v2/flight-started", {{200, {}, R"({"status": "accepted", "flight_id": 77})", 0.1}});
  SensorAuditWindowFixture w;
  CockpitLauncherUI& ui = *w.window;
  w.start_fails = true;  // the recorder's worker cannot start
  w.start_flight(backend);

  EXPECT_EQ(test::window_var(w.root, "session_state_var"), "Session: RUNNING");
  EXPECT_TRUE(has_line_starting(ui, "Session activated: "));
  EXPECT_TRUE(has_line_starting(ui, "Sensor audit wiring failed safely: runtime_error"));
  EXPECT_EQ(ui._flight_session_core().session_runtime()->identity().current_flight_id, "77");
}

TEST(SensorAuditWindow, TheSettingsStepFollowsTheDiagnosticsSwitch) {
  SensorAuditWindowFixture w;
  CockpitLauncherUI& ui = *w.window;
  core::LauncherSettings settings = ui._settings()._collect_settings_from_vars();
  // Switched on on the ground: nothing is started.
  settings.sensor_audit_enabled = true;
  ui._sensor_audit_component().apply_setting(settings);
  EXPECT_TRUE(w.built.empty());
  // During a session the recorder follows.
  ui._flight_session_core().session_runtime()->activate("sess-9", "flt-9");
  ui._sensor_audit_component().apply_setting(settings);
  ASSERT_EQ(w.built.size(), 1u);
  // Switched off: finished, detached and gone.
  settings.sensor_audit_enabled = false;
  ui._sensor_audit_component().apply_setting(settings);
  EXPECT_EQ(w.journal, (test::Journal{"xplane.start", "xplane.finish:user_disabled"}));
  EXPECT_EQ(ui._sensor_audit_component().recorder(XPLANE_SOURCE_KEY), nullptr);
  ASSERT_EQ(w.xplane_feed->sensor_audit_bindings.size(), 2u);
  EXPECT_EQ(w.xplane_feed->sensor_audit_bindings[1], nullptr);
}

TEST(SensorAuditWindow, ARecorderHeldInBothAuditFieldsClosesOnce) {
  SensorAuditWindowFixture w;
  CockpitLauncherUI& ui = *w.window;
  NavFmaEvidenceConfig config;
  config.simulator = "xplane";
  const auto recorder = std::make_shared<test::RecordingRecorder>(config, w.journal);
  ui._sensor_audit_component().recorder_slot(XPLANE_SOURCE_KEY) = recorder;
  ui._sensor_audit_component().recorder_slot(MSFS_SOURCE_KEY) = recorder;
  ui._close({WindowCloseReason::past_prompts});
  (void)ExitJoiner::process().join_all();
  EXPECT_EQ(std::count(w.journal.begin(), w.journal.end(), "xplane.close"), 1) << testing::PrintToString(w.journal);
}

}  // namespace
}  // namespace flyvane_v2::launcher
