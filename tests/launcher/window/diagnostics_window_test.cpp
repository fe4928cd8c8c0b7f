// The Diagnostics window and the client diagnostics snapshot on a real window (Tk under
// Xvfb): one instance, raise and refresh, both close paths, and the snapshot of the
// window's own state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/sensors/sensor_audit.hpp"
#include "support/fake_listener.hpp"
#include "support/fake_nav_fma_evidence.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// Within this unnamed namespace the plain name means this fixture, which hides the launcher's own
// class of the same name. The window is declared last so that it is destroyed before the
// interpreter and the directory.
struct DiagnosticsWindow {
  test::WindowScope scope;
  tk::Interp tk;
  std::unique_ptr<CockpitLauncherUI> window;
  DiagnosticsWindow() {
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, test::window_collaborators());
    // With the periodic tick held, nothing scheduled there changes the window's state between
    // building a snapshot and checking it.
    test::hold_runtime_tick(*window);
    tk.call({"update"});
  }
  // Needs an open Diagnostics window, as the widget path is empty otherwise. Tk always keeps a
  // newline at the end of a text widget, and end-1c leaves it out.
  [[nodiscard]] std::string shown_text() {
    return tk.call({*window->_diagnostics()._diagnostics_text(), "get", "1.0", "end-1c"});
  }
};

TEST(DiagnosticsWindow, OpensOnceShowsTheSnapshotTextAndClosesBothWays) {
  DiagnosticsWindow w;
  w.window->_diagnostics()._refresh_diagnostics_window();  // no window: nothing is built or shown
  EXPECT_FALSE(w.window->_diagnostics()._diagnostics_window().has_value());

  w.window->_diagnostics()._show_diagnostics_dialog();
  ASSERT_TRUE(w.window->_diagnostics()._diagnostics_window().has_value());
  // Copied, because the window forgets both paths on closing and the test still has to ask Tk
  // afterwards whether the widget is gone.
  const std::string top = *w.window->_diagnostics()._diagnostics_window();
  const std::string text_widget = *w.window->_diagnostics()._diagnostics_text();
  EXPECT_EQ(w.tk.call({"wm", "title", top}), "Diagnostics");
  EXPECT_EQ(w.tk.call({"wm", "minsize", top}), "620 420");
  EXPECT_EQ(w.tk.call({text_widget, "cget", "-state"}), "disabled");
  EXPECT_EQ(w.tk.call({text_widget, "cget", "-wrap"}), "none");
  std::string text = w.shown_text();
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // beginning of the text and not merely that the words occur.
  EXPECT_EQ(text.rfind("Generated UTC: ", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("Client: flyvane_v2.desktop.2.4.147 | Product: Norvell Flyvane v2 Desktop"), std::string::npos);
  EXPECT_NE(text.find("\"schema\": \"flyvane_v2.client_diagnostics.v1\""), std::string::npos);

  // The pilot cannot type into it; a second open raises and refreshes the same window.
  w.tk.call({text_widget, "insert", "1.0", "typed"});
  // Tk silently ignores an insert into a disabled text widget, so the call above raises no error
  // and the text must be unchanged.
  EXPECT_EQ(w.shown_text(), text);
  w.tk.call({"wm", "title", top, "stale"});
  w.window->_diagnostics()._show_diagnostics_dialog();
  // The same path means the open window was used again. A second one would have a path of its own,
  // as the reopening further down shows.
  EXPECT_EQ(*w.window->_diagnostics()._diagnostics_window(), top);
  EXPECT_EQ(w.tk.call({"winfo", "exists", top}), "1");

  // The title-bar close runs the same handler as Close.
  w.tk.call({w.tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW"})});
  // The stored paths must be cleared together with the widget. Otherwise the next open would take
  // the destroyed window for a live one and try to raise it.
  EXPECT_FALSE(w.window->_diagnostics()._diagnostics_window().has_value());
  EXPECT_FALSE(w.window->_diagnostics()._diagnostics_text().has_value());
  EXPECT_EQ(w.tk.call({"winfo", "exists", top}), "0");

  w.window->_diagnostics()._show_diagnostics_dialog();
  ASSERT_TRUE(w.window->_diagnostics()._diagnostics_window().has_value());
  const std::string second = *w.window->_diagnostics()._diagnostics_window();
  // After a close a new window is built under a new path, so a path kept from before must not be
  // used again.
  EXPECT_NE(second, top);
  // The last button of the row is Close.
  const std::string buttons = w.tk.call({"pack", "slaves", second + ".body.buttons"});
  // Pack lists its widgets in packing order, separated by spaces, so the last one follows the last
  // space. With a single button there is no space, and npos + 1 wraps to 0, which takes the whole
  // string.
  const std::string close_button = buttons.substr(buttons.rfind(' ') + 1);
  EXPECT_EQ(w.tk.call({close_button, "cget", "-text"}), "Close");
  w.tk.call({close_button, "invoke"});
  EXPECT_FALSE(w.window->_diagnostics()._diagnostics_window().has_value());
  EXPECT_EQ(w.tk.call({"winfo", "exists", second}), "0");
}

TEST(DiagnosticsWindow, ASnapshotOfTheWindowsOwnStateKeepsSecretsAndPathsOut) {
  DiagnosticsWindow w;
  // Entered in the window's own variable, as if typed into the settings page, so the snapshot is
  // built with a key actually present.
  test::enter_window_var(w.tk, "api_key_var", "fv_live_abcdef0123456789");
  const Json snapshot = w.window->_diagnostics()._build_diagnostics_snapshot();
  // Counts the top-level sections. Adding or removing one means changing this number, and is the
  // moment to check what the new section reveals.
  ASSERT_EQ(snapshot.size(), 60u);
  EXPECT_EQ(snapshot["client"]["client_version"], "flyvane_v2.desktop.2.4.147");
  // Only the last part of the directory's path may appear. The search for the full path below is
  // the other half of this rule.
  EXPECT_EQ(snapshot["client"]["config_dir_basename"], w.scope.dir.path().filename().string());
  EXPECT_EQ(snapshot["paths"]["settings_file"]["path_basename"], "launcher_settings.json");
  EXPECT_EQ(snapshot["paths"]["support_export_dir_basename"], "diagnostics");
  EXPECT_EQ(snapshot["session"]["session_active"], false);
  EXPECT_EQ(snapshot["files"]["periodic_tasks_log_backups"], 2);
  // The search runs over the whole serialized snapshot, so a key or path is found in whatever
  // section it turns up, including ones added later.
  const std::string json = pyjson::dumps(snapshot);
  EXPECT_EQ(json.find("fv_live_abcdef0123456789"), std::string::npos);
  EXPECT_EQ(json.find(w.scope.dir.path().string()), std::string::npos);
  // The qualifier reaches past the fixture of the same name to the launcher's class, whose static
  // function formats the text.
  EXPECT_FALSE(launcher::DiagnosticsWindow::_format_diagnostics_snapshot_text(snapshot).empty());
}

// A window whose listeners are fakes answering their diagnostic operations, with a
// recorder in each sensor-audit slot.
struct LiveSourcesWindow {
  test::WindowScope scope;
  tk::Interp tk;
  // The feeds are shared with the listeners, so a test can set the answers after the window has
  // been built and its listeners are running.
  std::shared_ptr<test::FakeFeed> msfs = std::make_shared<test::FakeFeed>();
  std::shared_ptr<test::FakeFeed> xplane = std::make_shared<test::FakeFeed>();
  test::Journal journal;  // outlives the window, which closes the recorders
  std::unique_ptr<CockpitLauncherUI> window;
  LiveSourcesWindow() {
    msfs->key = "msfs";
    xplane->key = "xplane";
    CockpitCollaborators collaborators = test::window_collaborators();
    // Each factory keeps its own reference to the feed, and a listener that is started again would
    // answer from the same one.
    collaborators.make_msfs_listener = [feed = msfs](const MsfsListenerConfig&) {
      return std::make_unique<test::FakeListener>(feed);
    };
    collaborators.make_xplane_listener = [feed = xplane](const XPlaneListenerConfig&) {
      return std::make_unique<test::FakeListener>(feed);
    };
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    test::hold_runtime_tick(*window);
    tk.call({"update"});
    // Started here only if the window has not done so itself. The tests then find both listeners
    // present, whatever mode the window opened in.
    if (!window->_sources().msfs_udp_listener()) window->_sources()._start_msfs_listener();
    if (!window->_sources().xplane_udp_listener()) window->_sources()._start_xplane_listener();
  }
  // Puts a recorder with prepared statistics into the simulator's slot, replacing what the slot
  // held. Its journal belongs to the fixture and has to outlive it.
  std::shared_ptr<test::RecordingRecorder> recorder(std::string_view simulator, Json stats) {
    NavFmaEvidenceConfig config;
    config.simulator = std::string(simulator);
    auto made = std::make_shared<test::RecordingRecorder>(config, journal);
    made->recorded_stats = std::move(stats);
    made->evidence_lines = "{\"schema_version\": \"flyvane_v2.nav_fma_passive.v1\"}\n";
    window->_sensor_audit_component().recorder_slot(simulator) = made;
    return made;
  }
};

TEST(DiagnosticsWindow, TheSnapshotCarriesTheListenersRecordersAndWindowStateAsTheyStand) {
  LiveSourcesWindow w;
  // Without both listeners the prepared answers below would never be asked for, so the test stops
  // here.
  ASSERT_TRUE(w.window->_sources().msfs_udp_listener() && w.window->_sources().xplane_udp_listener());
  // The two queues differ only in the dropped count, 3 against 7, so that mixing up the simulators
  // would show.
  const Json msfs_queue = {{"log_queue_max_items", 500}, {"log_messages_dropped_total", 3}};
  const Json xplane_queue = {{"log_queue_max_items", 500}, {"log_messages_dropped_total", 7}};
  // Each answer is filed under the name of the operation that asks for it. The transitions hold
  // one entry that is not an object, which the snapshot has to leave out.
  w.msfs->diagnostic_operations = {
      {"log_queue_diagnostics", msfs_queue},
      {"active_sender_inventory", Json::array({Json{{"connector_instance_id", "c-1"}}})},
      {"field_instrumentation_summary", {{"fields_seen", 12}}},
      {"air_ground_field_evidence_summary", {{"on_ground_field", "SIM ON GROUND"}}},
      {"air_ground_field_evidence_transitions", Json::array({Json{{"to", "air"}}, "not a mapping"})},
      {"nav_guidance_evidence_summary", {{"loc_gs_parity", "agree"}}},
      {"slat_sensor_evidence_summary", {{"simulator", "msfs"}}},
      {"beacon_sensor_health_history", Json::array({Json{{"state", "healthy"}}})},
      {"beacon_diagnostics_history", Json::array({Json{{"beacon", 1}}})}};
  w.xplane->diagnostic_operations = {{"log_queue_diagnostics", xplane_queue},
                                     {"rref_load_diagnostics", {{"subscribed_count", 140}}},
                                     {"slat_sensor_evidence_summary", {{"simulator", "xplane"}}}};
  w.recorder("xplane", {{"simulator", "xplane"}, {"observations", 4}});
  w.recorder("msfs", {{"simulator", "msfs"}, {"observations", 9}});
  // The blanks around the session id are deliberate: it is stored trimmed, and the snapshot shows
  // "s-1".
  w.window->_outbound().send_blocks()->_mark_backend_session_invalid("/api/flyvane/v2/telemetry-point", 404, " s-1 ",
                                                                  "f-1");
  // Two X-Plane samples through the window's pipeline, each leaving a plausibility verdict.
  w.window->_flight_session_core().session_runtime()->activate("sess-1", "F-1");
  // The samples below come from X-Plane, so that source is made the active one before they are
  // consumed.
  w.window->_sources()._promote_auto_source("xplane", "stable_probe_flow");
  for (int i = 0; i < 2; ++i) {
    // The timestamps are 100.0 and 101.0. The second history entry is later expected to read
    // 101.0, so the history runs from oldest to newest.
    auto sample = std::make_shared<core::TelemetrySample>("xplane", 100.0 + i);
    sample->lat = 47.4581;
    sample->lon = 8.5555;
    sample->on_ground = true;
    w.window->_flight_session_core().consume(
        sample, core::ConsumeArguments{std::make_shared<const Json>(Json::object()), nullptr, i + 1, "xplane", false});
  }
  // Checked at the source first. If the snapshot later lacks the two entries, the fault lies in
  // the snapshot and not in the pipeline.
  ASSERT_EQ(w.window->_flight_session_core().track_plausibility_history().size(), 2u);
  w.window->_simbrief()._clear_pending_simbrief_start("simbrief_username_missing");

  const Json snapshot = w.window->_diagnostics()._build_diagnostics_snapshot();
  const Json& telemetry = snapshot.at("simulator_telemetry");
  EXPECT_EQ(telemetry.at("msfs_listener_log_queue"), msfs_queue);
  EXPECT_EQ(telemetry.at("xplane_listener_log_queue"), xplane_queue);
  ASSERT_EQ(telemetry.at("track_plausibility_history").size(), 2u);
  EXPECT_EQ(telemetry.at("track_plausibility_history")[1].at("simulator_ts"), 101.0);
  EXPECT_EQ(snapshot.at("xplane_rref_load"), (Json{{"subscribed_count", 140}}));
  EXPECT_EQ(snapshot.at("field_instrumentation"), (Json{{"fields_seen", 12}}));
  EXPECT_EQ(snapshot.at("msfs_air_ground_field_evidence").at("on_ground_field"), "SIM ON GROUND");
  // Only the object is left of the two entries that were set.
  EXPECT_EQ(snapshot.at("msfs_air_ground_field_transitions"), Json::array({Json{{"to", "air"}}}));
  EXPECT_EQ(snapshot.at("msfs_nav_guidance_evidence").at("loc_gs_parity"), "agree");
  // The slat evidence is the selected source's.
  const bool xplane_selected = snapshot.at("session").at("source_selected").get<std::string>().starts_with("xplane");
  EXPECT_EQ(snapshot.at("slat_sensor_evidence").at("simulator"), xplane_selected ? "xplane" : "msfs");
  // Compared as a whole, so for X-Plane the summary must be the only entry. The MSFS section is
  // checked by one field and may hold more.
  EXPECT_EQ(snapshot.at("xplane_passive_evidence"),
            (Json{{"sensor_audit_lifecycle_summary", {{"simulator", "xplane"}, {"observations", 4}}}}));
  EXPECT_EQ(snapshot.at("msfs_automatic_evidence").at("sensor_audit_lifecycle_summary").at("observations"), 9);
  const Json& backend = snapshot.at("network_backend");
  EXPECT_EQ(backend.at("backend_session_invalid_session_id"), "s-1");
  EXPECT_EQ(backend.at("backend_session_invalid_flight_id"), "f-1");
  EXPECT_EQ(snapshot.at("simbrief").at("auto_capture_attempted"), false);
  EXPECT_EQ(snapshot.at("simbrief").at("auto_capture_result"), "simbrief_username_missing");

  // The beacon artifacts are built by a separate call and not read from the snapshot, though they
  // draw on the same listener answers.
  const Json artifacts = w.window->_diagnostics()._msfs_beacon_diagnostic_artifacts();
  EXPECT_EQ(artifacts.at("sender_inventory")[0].at("connector_instance_id"), "c-1");
  EXPECT_EQ(artifacts.at("sensor_health_history"), Json::array({Json{{"state", "healthy"}}}));
  EXPECT_EQ(artifacts.at("beacon_history"), Json::array({Json{{"beacon", 1}}}));

  // Cleared on the window, gone from the next snapshot.
  w.window->_outbound().send_blocks()->_clear_backend_session_invalid_state();
  // Emptying the slot is all it takes: the snapshot looks at the slots each time it is built and
  // keeps nothing from the one before.
  w.window->_sensor_audit_component().recorder_slot("xplane") = nullptr;
  const Json after = w.window->_diagnostics()._build_diagnostics_snapshot();
  // The two kinds of absence differ: a cleared session id stays in place as null, while the
  // evidence without a recorder becomes an empty object.
  EXPECT_TRUE(after.at("network_backend").at("backend_session_invalid_session_id").is_null());
  EXPECT_EQ(after.at("xplane_passive_evidence"), Json::object());
}

TEST(DiagnosticsWindow, TheDetectionSummariesAreTheWindowsLatestXPlaneObservation) {
  LiveSourcesWindow w;
  core::LauncherSettings settings = w.window->_settings()._collect_settings_from_vars();
  // Changes this copy only. The window's own mode stays as it was, and the detection goes by the
  // settings it is handed.
  settings.sim_mode = "xplane";
  const auto payload = std::make_shared<const Json>(
      Json{{"sim", "xplane"}, {"aircraft_title", "Cessna Citation X"}, {"aircraft_icao", "C750"}});
  (void)w.window->_aircraft_detection().observe(settings, core::ListenerPayload(payload));
  const Json& c750 = w.window->_aircraft_detection().c750_detection_summary();
  // Makes sure that something was detected. Without this, the comparison below could pass on two
  // empty summaries.
  ASSERT_TRUE(c750.is_object() && !c750.empty());
  const Json artifacts = w.window->_diagnostics()._msfs_beacon_diagnostic_artifacts();
  EXPECT_EQ(artifacts.at("c750_detection_summary"), c750);
  const Json& toliss = w.window->_aircraft_detection().toliss_detection_summary();
  // The payload describes a C750, so this summary may well be empty. The artifacts then show an
  // empty object.
  EXPECT_EQ(artifacts.at("toliss_detection_summary"), toliss.empty() ? Json::object() : toliss);
}

}  // namespace
}  // namespace flyvane_v2::launcher
