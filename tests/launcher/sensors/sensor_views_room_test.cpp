// The Sensors room on its own: a real Tk root and kit, the sources room over fake listeners,
// and a context whose page switch, clock and sidebar the test holds. What the rows say is
// the row builders' tests' business; here it is what the room draws when, what it asks of
// its context, and what it takes from it.
#include "flyvane_v2/launcher/sensors/sensor_views.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/operation_timing.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/kit/tk_variable.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "support/fake_listener.hpp"
#include "support/fake_settings_reads.hpp"
#include "support/fake_sources_detection.hpp"
#include "support/fake_sources_flight.hpp"
#include "support/fake_sources_recorders.hpp"
#include "support/fake_sources_sensor_views.hpp"
#include "support/fake_sources_window.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FakeFeed;
using test::FakeListener;

// Member order matters here. The scope comes first because app is bootstrapped from it, tk comes
// before the variables made on it, and sources_window before the reference into it. The contexts'
// lambdas capture this, so a Room must stay where it was built.
struct Room {
  test::WindowScope scope;
  tk::Interp tk;
  core::FlyvaneV2AppContext app = scope.bootstrap().context;
  core::LauncherSettings settings;
  test::FakeSettingsReads form{settings};
  std::unique_ptr<WindowKit> kit;
  std::string shown = "flight";
  int sidebar_refreshes = 0;
  std::vector<std::string> log;
  test::FakeSourcesWindow sources_window;  // the sources' panels; their log goes nowhere
  std::map<SourcePanelText, std::string>& panels = sources_window.panels;
  // Feeds are held here as well as by their listeners, so a test can change a feed after the
  // sources have taken the listener over.
  std::vector<std::shared_ptr<FakeFeed>> msfs_made;
  TkVariable profile_note{tk, "room_profile_note", TkVariable::Kind::text};
  TkVariable stream_note{tk, "room_stream_note", TkVariable::Kind::text};
  TkVariable raw_json_toggle{tk, "room_raw_json_toggle", TkVariable::Kind::text};
  test::FakeSourcesDetection detection;
  test::FakeSourcesFlight flight;
  test::FakeSourcesSensorAudit sensor_audit;
  test::FakeSourcesNavFmaProbe nav_fma_probe;
  test::FakeSourcesSensorViews views;  // the sources' renders; the room below is drawn by the test
  std::unique_ptr<TelemetrySources> sources;
  std::unique_ptr<SensorViews> room;

  // Builds the sources and their listeners first, then the room that reaches them through its
  // context, then both pages, whose tables the tests count.
  Room() {
    settings.sim_mode = "msfs2024";
    TelemetrySourcesContext s;
    s.window = [this]() -> SourcesWindow& { return sources_window; };
    s.settings = [this]() -> SettingsReads& { return form; };
    s.sensor_views = [this]() -> SourcesSensorViews& { return views; };
    s.aircraft_detection = [this]() -> SourcesAircraftDetection& { return detection; };
    s.flight = [this]() -> SourcesFlight& { return flight; };
    s.sensor_audit = [this]() -> SourcesSensorAudit& { return sensor_audit; };
    s.nav_fma_probe = [this]() -> SourcesNavFmaProbe& { return nav_fma_probe; };
    // The feed takes its address and port from the configuration the sources pass, and is noted
    // before the listener is returned, so msfs() finds the newest one.
    s.make_msfs_listener = [this](const MsfsListenerConfig& config) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = "msfs";
      feed->status.bind_host = config.bind_host;
      feed->status.port = config.port;
      msfs_made.push_back(feed);
      return std::make_unique<FakeListener>(feed);
    };
    s.make_xplane_listener = [](const XPlaneListenerConfig&) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = "xplane";
      return std::make_unique<FakeListener>(feed);
    };
    // This clock stands still, so ages measured against it do not grow with the test's running
    // time.
    s.monotonic_clock = [] { return 100.0; };
    s.config_dir = scope.dir.path();
    s.client_version = app.client_version;
    sources = std::make_unique<TelemetrySources>(std::move(s));
    sources->make_initial_listeners(settings);

    core::SensorStatusSnapshot start;
    start.checks = {{"config_dir", "Config Directory", "ready", "writable"}};
    // The kit is made when first asked for and then reused. The wall clock is fixed, which lets
    // the export test expect an exact time and file name. There is no session: the runtime is null
    // and the diagnostics are an empty object.
    room = std::make_unique<SensorViews>(SensorViewsContext{
        .tk = &tk,
        .kit = [this]() -> WindowKit& {
          if (!kit) kit = std::make_unique<WindowKit>(tk);
          return *kit;
        },
        .app = &app,
        .timing = std::make_shared<core::OperationTimingSlot>(),
        .wall_clock = [] { return iso_time::parse_iso8601("2026-05-01T10:00:00+00:00").value(); },
        .sources = [this]() -> TelemetrySources& { return *sources; },
        .form_settings = [this] { return settings; },
        .effective_profile_name = [](const core::LauncherSettings&) { return std::string("default"); },
        .page_shown = [this](std::string_view key) { return shown == key; },
        .session_runtime = [] { return nullptr; },
        .sender_diagnostics = [] { return Json::object(); },
        .refresh_sidebar_status = [this] { ++sidebar_refreshes; },
        .log = [this](std::string_view line) { log.emplace_back(line); },
        .page_variables = {"room_v1", "room_v2", "room_v3", "room_v4", "room_v5", "room_v6", "room_v7", "room_v8"},
        .profile_note = &profile_note,
        .stream_note = &stream_note,
        .raw_json_toggle = &raw_json_toggle,
        .initial_snapshot = start,
    });
    // Tk needs the parent window to exist before the pages are built inside it.
    tk.call({"frame", ".holder"});
    (void)room->_build_sensors_page(".holder");
    (void)room->_build_fenix_debug_page(".holder");
  }
  // The room goes first because its context hands out the sources by reference. The listeners are
  // then released while the fakes are still alive.
  ~Room() {
    room.reset();
    sources->release_listeners();
  }
  // Needs at least one MSFS listener to have been made, as back() on an empty vector is undefined.
  FakeFeed& msfs() { return *msfs_made.back(); }
  // Asks the tree for the children of its root item, "", and counts the ids in the list Tk
  // returns, which works while ids hold no spaces. A table that was not built throws at value().
  std::string::size_type rows(const std::optional<std::string>& table) {
    return text::split_whitespace(tk.call({table.value(), "children", ""})).size();
  }
};

// The ticks' render draws only what the context says is shown; a hidden Sensor Debug page
// still tracks the followed listener's signal changes, and a cleared memory fills again.
TEST(SensorViewsRoom, TheShownPageIsDrawnAndAHiddenOneOnlyTracks) {
  Room r;
  FakeFeed& msfs = r.msfs();
  msfs.status.running = true;
  msfs.deliver(5.0);
  msfs.status.last_packet_ts_utc = "2026-05-01T10:00:00+00:00";
  const SensorViews::SensorTables& tables = r.room->_sensor_tables();

  // "flight" is shown, so both tables stay empty, yet this render already takes the first sample
  // as the baseline for the next one.
  r.room->_render_shown_sensor_views();
  EXPECT_EQ(r.rows(tables.raw_payload), 0u);
  EXPECT_EQ(r.rows(tables.fenix_signal), 0u);
  // A changed copy replaces the sample, so the one the room has already seen keeps its old values
  // and the strobe's change can be noticed.
  auto next = std::make_shared<core::TelemetrySample>(*msfs.sample);
  next->strobe_on = true;
  msfs.sample = next;
  msfs.status.last_packet_ts_utc = "2026-05-01T10:00:01+00:00";
  r.room->_render_shown_sensor_views();
  // One signal changed, so there is one row. Its time is the packet's, with +00:00 written as Z.
  EXPECT_EQ(r.room->_fenix_recent_changes(),
            (std::vector<SignalChange>{{"2026-05-01T10:00:01Z", "strobe", "UNKNOWN -> ON"}}));

  r.shown = "sensors";
  r.room->_render_shown_sensor_views();
  EXPECT_EQ(r.rows(tables.raw_payload), 1u);
  EXPECT_EQ(r.rows(tables.sensor_check), 1u);  // the start's checks, until a refresh
  EXPECT_EQ(r.rows(tables.fenix_signal), 0u);
  r.shown = "fenix_debug";
  r.room->_render_shown_sensor_views();
  EXPECT_EQ(r.rows(tables.fenix_signal), 7u);
  EXPECT_TRUE(r.stream_note.get_text().starts_with("MSFS UDP: LIVE")) << r.stream_note.get_text();

  // The reset forgets the changes seen so far. The hidden render below then fills the memory again
  // from the same sample, without a new packet.
  r.room->_reset_fenix_signal_cache();
  EXPECT_TRUE(r.room->_fenix_recent_changes().empty());
  r.shown = "flight";
  r.room->_render_shown_sensor_views();
  EXPECT_TRUE(r.room->_fenix_signal_last_update().contains("strobe"));
}

// "Refresh Sensors" runs the checks again, asks for the sidebar and the sources' panels and
// logs; the export and the bundle take their time from the context's clock.
TEST(SensorViewsRoom, RefreshAndExportGoThroughTheContext) {
  Room r;
  // The shown page is still "flight": a refresh fills the check table without waiting for its page
  // to be opened.
  r.room->_refresh_sensor_views();
  EXPECT_EQ(r.sidebar_refreshes, 1);
  EXPECT_TRUE(r.panels.contains(SourcePanelText::msfs_status));
  EXPECT_TRUE(r.panels.contains(SourcePanelText::xplane_status));
  const core::SensorStatusSnapshot& snapshot = r.room->sensor_snapshot();
  ASSERT_FALSE(r.log.empty());
  // The expected line is put together from the snapshot itself, so the test holds for whatever
  // number of checks the room runs.
  EXPECT_EQ(r.log.back(), "Sensor panels refreshed: checks=" + std::to_string(snapshot.checks.size()) +
                              ", overall_ready=" + (snapshot.overall_ready ? "True" : "False") + ".");
  EXPECT_EQ(r.rows(r.room->_sensor_tables().sensor_check), snapshot.checks.size());

  EXPECT_EQ(r.room->_build_sensor_debug_diagnostics_bundle().at("exported_at_utc"), "2026-05-01T10:00:00+00:00");
  std::string initial;
  const std::filesystem::path target = r.scope.dir / "timeline.txt";
  // The replaced prompt notes the suggested name and answers with a path in the temporary folder.
  // It captures initial by reference, so that string must outlive the save.
  r.room->_set_sensor_debug_path_prompt([&](const std::string&, const std::string& file) {
    initial = file;
    return std::optional<std::string>(target.string());
  });
  r.room->_save_sensor_debug_panel_to_file("timeline");
  // The suggested name joins the panel and the fixed clock's time: 10:00:00 on 2026-05-01 becomes
  // 20260501_100000Z. The file itself goes to the path the prompt answered.
  EXPECT_EQ(initial, "flyvane_v2_sensor_debug_timeline_20260501_100000Z.txt");
  EXPECT_FALSE(test::read_file(target).empty());
  EXPECT_EQ(r.log.back(), "Sensor Debug exported (timeline): " + target.string());
}

}  // namespace
}  // namespace flyvane_v2::launcher
