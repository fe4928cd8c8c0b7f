// The Sensors and Sensor Debug pages on a real Tk root with fake listeners: the table
// writer's widget calls, the render cycle, "Refresh Sensors" and the Sensor Debug page
// with and without a source.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/msfs_source_freshness.hpp"
#include "flyvane_v2/core/sensors/sensor_status.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/sensors/sensor_table_writer.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FakeFeed;
using test::FakeListener;

// Splits a Tcl list by asking Tcl itself, so an element with spaces or an unbalanced brace comes
// back whole. It makes one call for the length and one per element, so a test that counts Tk calls
// must take its count after reading a table, not before.
std::vector<std::string> words(tk::Interp& tk, const std::string& list) {
  std::vector<std::string> out;
  const std::int64_t n = std::stoll(tk.call({"llength", list}));
  for (std::int64_t i = 0; i < n; ++i) out.push_back(tk.call({"lindex", list, std::to_string(i)}));
  return out;
}

// What a table shows: its items and each item's values.
std::vector<std::string> item_ids(tk::Interp& tk, const std::string& table) {
  // The empty string names the treeview's root item, so this lists the top-level rows in the order
  // shown.
  return words(tk, tk.call({table, "children", ""}));
}
std::vector<TextRow> shown_rows(tk::Interp& tk, const std::string& table) {
  std::vector<TextRow> out;
  // Item values come back as one Tcl list, which is split again into cells.
  for (const std::string& id : item_ids(tk, table)) out.push_back(words(tk, tk.call({table, "item", id, "-values"})));
  return out;
}

// Two data columns named a and b; showing the headings alone hides the tree column, so a row is
// exactly its values. The name is returned so that a call can make and render a table in one
// expression.
std::string make_table(tk::Interp& tk, const std::string& name) {
  tk.call({"ttk::treeview", name, "-columns", "a b", "-show", "headings"});
  return name;
}

TEST(SensorTableWriterTk, TouchesOnlyWhatDiffersAndKeepsItems) {
  tk::Interp tk;
  SensorTableWriter writer(tk);
  const std::string table = make_table(tk, ".t0");

  // A table that has never been written and gets no rows costs no call and leaves no entry behind.
  std::uint64_t before = tk.call_count();
  writer.render(table, {});
  EXPECT_EQ(tk.call_count(), before);
  EXPECT_EQ(writer.entry(table), nullptr);

  // Peer text is one value each, braces and brackets included, never list syntax.
  const std::vector<TextRow> rows{{"a", "{x"}, {"[exec rm]", "b c"}, {"tab\there", "3"}};
  writer.render(table, rows);
  // The tab inside a cell comes back as a space, while the lone brace and the bracketed text are
  // shown as they were given.
  EXPECT_EQ(shown_rows(tk, table), (std::vector<TextRow>{{"a", "{x"}, {"[exec rm]", "b c"}, {"tab here", "3"}}));
  const std::vector<std::string> ids = item_ids(tk, table);
  // The selection is a witness for the steps below: Tk drops it when the item is deleted, so it
  // survives only if the row is updated in place.
  tk.call({table, "selection", "set", ids[2]});

  // Rendering equal rows makes no call at all, so the comparison must run on the rows the writer
  // kept and not on values read back from Tk.
  before = tk.call_count();
  writer.render(table, rows);
  EXPECT_EQ(tk.call_count(), before);

  std::vector<TextRow> changed = rows;
  // One cell differs and the row count is the same, so exactly one call is allowed, and the item
  // ids and the selection stay.
  changed[2][1] = "4";
  before = tk.call_count();
  writer.render(table, changed);
  EXPECT_EQ(tk.call_count(), before + 1);
  EXPECT_EQ(item_ids(tk, table), ids);
  EXPECT_EQ(tk.call({table, "selection"}), ids[2]);
  EXPECT_EQ(shown_rows(tk, table)[2], (TextRow{"tab here", "4"}));

  // A different row count rebuilds the table: three rows become four, the first row gets a new id
  // although its text is unchanged, and the entry must hold the new ids for later updates to reach
  // live items.
  changed.push_back({"d", "5"});
  writer.render(table, changed);
  const std::vector<std::string> rebuilt = item_ids(tk, table);
  ASSERT_EQ(rebuilt.size(), 4u);
  EXPECT_NE(rebuilt[0], ids[0]);
  EXPECT_EQ(writer.entry(table)->item_ids, rebuilt);

  // A ninth table forgets the first one written.
  for (int i = 1; i <= 7; ++i) writer.render(make_table(tk, ".t" + std::to_string(i)), {{"x", "y"}});
  // The first table and .t1 to .t7 make eight, which is the limit but not past it, so the first is
  // still known; .t8 then pushes it out and the count stays at eight.
  EXPECT_NE(writer.entry(table), nullptr);
  writer.render(make_table(tk, ".t8"), {{"x", "y"}});
  EXPECT_EQ(writer.entry(table), nullptr);
  EXPECT_EQ(writer.entries().size(), 8u);
  EXPECT_EQ(writer.entries().back().table, ".t8");
}

TEST(SensorTableWriterTk, AWrappedColumnBreaksAtItsWidthAndFollowsIt) {
  tk::Interp tk;
  SensorTableWriter writer(tk);
  const std::string table = make_table(tk, ".wrapped");
  tk.call({table, "column", "b", "-width", "160"});
  // Column index 1 is b, set to 160 pixels above. The style is named because a ttk tree takes its
  // row height from the style, so the height cannot differ from row to row.
  writer.wrap_column(table, "Wrapped.Treeview", 1);
  const std::string detail = "Telemetry Stream: No active telemetry listener is configured.";
  writer.render(table, {{"WARNING", detail}, {"READY", "ok"}});

  const auto shown = [&] { return shown_rows(tk, table)[0][1]; };
  const auto row_height = [&] {
    return std::strtol(tk.call({"ttk::style", "lookup", "Wrapped.Treeview", "-rowheight"}).c_str(), nullptr, 10);
  };
  // Tk answers with text, hence the conversion. The line height is measured rather than assumed,
  // because it depends on the font of the machine the test runs on.
  const long linespace = std::strtol(tk.call({"font", "metrics", "TkDefaultFont", "-linespace"}).c_str(), nullptr, 10);
  // Each line fits the column, the lines put together are the text, and every row is tall enough for them.
  std::string joined = shown();
  // Counting starts at one because the last line has no newline after it: two breaks make three
  // lines.
  long lines = 1;
  std::size_t start = 0;
  for (std::size_t end; (end = joined.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    EXPECT_LE(std::strtol(tk.call({"font", "measure", "TkDefaultFont", joined.substr(start, end - start)}).c_str(),
                          nullptr, 10),
              160);
    // Putting a space where the break was keeps the length, so the offsets stay valid, and the
    // comparison with the full text below shows that a wrap replaces a space and neither adds nor
    // loses a character.
    joined[end] = ' ';
  }
  EXPECT_GE(lines, 2);
  EXPECT_EQ(joined, detail);
  EXPECT_GE(row_height(), lines * linespace);
  // The entry keeps the text unwrapped. Later renders compare against it, and a new width can be
  // wrapped from it without undoing old breaks.
  EXPECT_EQ(writer.entry(table)->rows[0][1], detail);
  EXPECT_EQ(shown_rows(tk, table)[1], (TextRow{"READY", "ok"}));

  // A wider column, as its table's layout sets on a resize: one line again, and rows of one line.
  tk.call({table, "column", "b", "-width", "900"});
  // The event is generated by hand and handled before the call returns, so the new wrapping can be
  // read on the next line without running the event loop.
  tk.call({"event", "generate", table, "<Configure>"});
  EXPECT_EQ(shown(), detail);
  EXPECT_LT(row_height(), 2 * linespace);
}

// A window whose listeners are fakes, with a readiness snapshot of five checks.
struct SensorRig {
  // Members are destroyed in reverse order, so the folder, the environment, the Tk root and the
  // feeds declared before the window outlive it.
  test::TempDir dir;
  test::ScopedEnv env;
  tk::Interp root;
  // The window's monotonic clock reads this field, so time stands still at 100 unless a test moves
  // it. The clock and the listener factories capture this object's address, so a rig must stay
  // where it was built.
  double now = 100.0;
  // Each listener the window makes gets a feed of its own, and the shared pointer kept here lets
  // that feed outlive its listener.
  std::vector<std::shared_ptr<FakeFeed>> msfs_made, xplane_made;
  std::unique_ptr<CockpitLauncherUI> window;

  explicit SensorRig(std::string_view sim_mode) {
    // The environment and the settings file must be in place before the window is built further
    // down, as that is when the start mode is taken from them.
    env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
    env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", (dir / "missing.png").string());
    // The mode is pasted into the JSON unescaped, so it must contain no quote or backslash.
    test::write_file(dir / "launcher_settings.json", "{\"sim_mode\": \"" + std::string(sim_mode) + "\"}");
    CockpitCollaborators collaborators = CockpitCollaborators::with_placeholders();
    test::use_offline_update_check(collaborators);
    collaborators.monotonic_clock = [this] { return now; };
    collaborators.make_msfs_listener = [this](const MsfsListenerConfig& config) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = "msfs";
      feed->status.bind_host = config.bind_host;
      feed->status.port = config.port;
      feed->status.freshness_state = "fresh";
      msfs_made.push_back(feed);
      return std::make_unique<FakeListener>(feed);
    };
    // Unlike the MSFS feed, which repeats the address it was configured with, this one reports a
    // fixed address; the AUTO test expects it in the listener's status text.
    collaborators.make_xplane_listener = [this](const XPlaneListenerConfig& config) {
      auto feed = std::make_shared<FakeFeed>();
      feed->key = "xplane";
      feed->xplane_config = config;
      feed->status.bind_host = "0.0.0.0";
      feed->status.port = 50000;
      xplane_made.push_back(feed);
      return std::make_unique<FakeListener>(feed);
    };
    core::SensorStatusSnapshot snapshot;
    snapshot.overall_ready = true;
    // Tests read these checks by row index, so their order matters: index 2 is the runway warning
    // and index 4 the stream. The stream's pending state is a starting value that a render
    // replaces with READY or WARNING according to the source followed.
    snapshot.checks = {{"config_dir", "Config Directory", "ready", "writable"},
                       {"profiles", "Aircraft Profiles", "ready", "3 profiles"},
                       {"runway_db", "Runway Database", "warning", "missing"},
                       {"api_key", "API Key", "ready", "set"},
                       {"telemetry_stream", "Telemetry Stream", "pending", "Waiting for listener"}};
    app::LauncherBootstrapResult result{
        core::FlyvaneV2AppContext{"flyvane_v2_desktop", "Norvell Flyvane v2 Desktop", "2.4.147",
                                  "flyvane_v2.desktop.2.4.147", "flyvane_v2.event.v1", "desktop_shell", "t",
                                  dir.path().string(), Json::object()},
        snapshot,
        {},
        {}};
    // Lines logged during construction are taken and dropped right after this, so a test that
    // searches the log looks at what it caused itself.
    window = std::make_unique<CockpitLauncherUI>(root, std::move(result), CockpitOptions{}, std::move(collaborators));
    (void)window->_log_panel()._take_pending_logs();
  }
  // The window goes first and explicitly, while the root it draws on and the feeds its listeners
  // use still exist.
  ~SensorRig() { window.reset(); }
  // The cast holds because the factory above makes nothing but fakes. The window must have an MSFS
  // listener when this is called, since the pointer is dereferenced unchecked.
  FakeFeed& msfs() { return *static_cast<FakeListener&>(*window->_sources().msfs_udp_listener()).feed_; }
  const SensorViews::SensorTables& tables() const { return window->_sensor_views()._sensor_tables(); }
  // What the tables show, a wrapped cell's lines joined again as they were written.
  std::vector<TextRow> rows(const std::optional<std::string>& table) {
    // Throws if the table was never built, which fails the test at once instead of reading from an
    // empty widget name.
    std::vector<TextRow> shown = shown_rows(root, table.value());
    for (TextRow& row : shown) {
      for (std::string& cell : row) std::replace(cell.begin(), cell.end(), '\n', ' ');
    }
    return shown;
  }
};

TEST(SensorPagesWindow, RenderCycleDrawsTheFourTablesAndStaysStill) {
  SensorRig rig("msfs2024");
  // The tables exist as soon as the window is built, before any render; the optional names
  // dereferenced below rely on that.
  ASSERT_TRUE(rig.tables().sensor_check && rig.tables().fenix_signal);
  FakeFeed& msfs = rig.msfs();
  msfs.status.running = true;
  msfs.deliver(5.0);
  msfs.status.last_packet_age_sec = 0.4;
  msfs.status.last_packet_ts_utc = "2026-05-01T10:00:00+00:00";
  // The delivered sample is copied, changed and swapped in as a new object, the way a listener
  // replaces its sample with the next packet's.
  auto sample = std::make_shared<core::TelemetrySample>(*msfs.sample);
  sample->beacon_on = true;
  sample->gear_down = true;
  msfs.sample = sample;
  Json payload = Json::object();
  // With the beacon key the payload has 251 keys. The raw table shows 120 of them and one closing
  // row, which counts the remaining 251 - 120 = 131.
  for (int i = 0; i < 250; ++i) payload["KEY_" + std::to_string(1000 + i)] = i;
  payload["LIGHT BEACON"] = 1;
  msfs.payload = std::make_shared<const Json>(payload);

  rig.window->_sensor_views()._render_sensor_views();
  const std::vector<TextRow> checks = rig.rows(rig.tables().sensor_check);
  ASSERT_EQ(checks.size(), 5u);
  EXPECT_EQ(checks[2], (TextRow{"WARNING", "Runway Database: missing"}));
  // The rig's snapshot called this check pending; the running listener with a recent packet turns
  // it to READY and replaces the detail.
  EXPECT_EQ(checks[4][0], "READY");
  EXPECT_TRUE(checks[4][1].starts_with("Telemetry Stream: Live MSFS")) << checks[4][1];
  EXPECT_EQ(rig.rows(rig.tables().live_value).size(), 25u);
  const std::vector<TextRow> raw = rig.rows(rig.tables().raw_payload);
  ASSERT_EQ(raw.size(), 121u);
  EXPECT_EQ(raw[120], (TextRow{"...", "131 additional keys hidden"}));
  const std::vector<TextRow> states = rig.rows(rig.tables().sensor_state);
  ASSERT_EQ(states.size(), 16u);
  EXPECT_EQ(states[10], (TextRow{"Gear", "DOWN", "true"}));
  const std::vector<TextRow> signals = rig.rows(rig.tables().fenix_signal);
  ASSERT_EQ(signals.size(), 7u);
  EXPECT_EQ(signals[0], (TextRow{"Beacon", "ON", "LIGHT BEACON", "-"}));
  EXPECT_EQ(rig.rows(rig.tables().fenix_context).size(), 11u);

  // Unchanged data: no widget call. One changed value: one item update.
  const std::vector<std::string> ids = item_ids(rig.root, *rig.tables().sensor_state);
  // Counted after the ids were read, since reading them calls Tk too. A full render of unchanged
  // data must then make no call, the note texts included.
  const std::uint64_t steady = rig.root.call_count();
  rig.window->_sensor_views()._render_sensor_views();
  EXPECT_EQ(rig.root.call_count(), steady);
  auto next = std::make_shared<core::TelemetrySample>(*sample);
  // Gear changes two cells, DOWN to UP and true to false, yet costs one call because a row's
  // values are written together.
  next->gear_down = false;
  msfs.sample = next;
  const std::uint64_t before = rig.root.call_count();
  rig.window->_sensor_views()._render_sensor_states();
  EXPECT_EQ(rig.root.call_count(), before + 1);
  EXPECT_EQ(item_ids(rig.root, *rig.tables().sensor_state), ids);
  EXPECT_EQ(rig.rows(rig.tables().sensor_state)[10], (TextRow{"Gear", "UP", "false"}));
}

// The ticks draw only the page shown; a hidden Sensor Debug page still records the signal
// changes, and a page is drawn the moment it is shown. Kept rows follow the settings.
TEST(SensorPagesWindow, TicksDrawTheShownPageAndKeepTrackingTheHiddenOne) {
  SensorRig rig("msfs2024");
  FakeFeed& msfs = rig.msfs();
  msfs.status.running = true;
  msfs.deliver(5.0);
  msfs.status.last_packet_ts_utc = "2026-05-01T10:00:00+00:00";
  rig.window->show_page("flight");
  // The first tick gives the hidden page its baseline. Signals seen for the first time make no
  // change row, so the strobe change below is the sole one recorded.
  rig.window->_sensor_views()._render_shown_sensor_views();
  EXPECT_TRUE(rig.rows(rig.tables().raw_payload).empty());
  EXPECT_TRUE(rig.rows(rig.tables().fenix_signal).empty());
  auto next = std::make_shared<core::TelemetrySample>(*msfs.sample);
  next->strobe_on = true;
  msfs.sample = next;
  // The change row carries this packet's time, with the +00:00 offset shortened to Z.
  msfs.status.last_packet_ts_utc = "2026-05-01T10:00:01+00:00";
  rig.window->_sensor_views()._render_shown_sensor_views();
  EXPECT_EQ(rig.window->_sensor_views()._fenix_recent_changes(),
            (std::vector<SignalChange>{{"2026-05-01T10:00:01Z", "strobe", "UNKNOWN -> ON"}}));
  EXPECT_TRUE(rig.rows(rig.tables().fenix_signal).empty());

  rig.window->show_page("fenix_debug");
  // No tick runs between showing the page and reading it, so the rows must come from show_page
  // itself; the Sensors table stays empty until its own page is shown.
  EXPECT_EQ(rig.rows(rig.tables().fenix_signal).size(), 7u);
  EXPECT_TRUE(rig.rows(rig.tables().raw_payload).empty());
  rig.window->show_page("sensors");
  const std::vector<TextRow> raw = rig.rows(rig.tables().raw_payload);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0][0], "k");

  // The same payload object under another manual profile: the context follows the setting.
  const auto manual_row = [&] {
    // A missing row gives an empty string, which fails the ending check below rather than passing
    // unnoticed.
    for (const TextRow& row : rig.rows(rig.tables().fenix_context)) {
      if (row[0] == "Focus / Manual Profile") return row[1];
    }
    return std::string();
  };
  rig.window->show_page("fenix_debug");
  const std::string before = manual_row();
  test::enter_window_var(rig.root, "msfs_profile_var", "pmdg777");
  rig.window->_sensor_views()._render_shown_sensor_views();
  EXPECT_NE(manual_row(), before);
  EXPECT_TRUE(manual_row().ends_with("PMDG777")) << manual_row();

  // A cleared signal memory is filled again from the sample shown.
  rig.window->_sensor_views()._reset_fenix_signal_cache();
  // Neither sample nor payload has changed since the last tick, so the reset must also clear
  // whatever lets a tick skip known data, or the memory would stay empty.
  rig.window->_sensor_views()._render_shown_sensor_views();
  EXPECT_TRUE(rig.window->_sensor_views()._fenix_signal_last_update().contains("strobe"));
}

TEST(SensorPagesWindow, RefreshRunsTheChecksAgainAndLogs) {
  SensorRig rig("msfs2024");
  rig.window->_sensor_views()._refresh_sensor_views();
  const core::SensorStatusSnapshot& snapshot = rig.window->_sensor_views().sensor_snapshot();
  // The rig's handmade snapshot sets no generation time, so a filled one shows that the checks
  // really ran again.
  EXPECT_FALSE(snapshot.generated_ts_utc.empty());
  const std::string expected = "Sensor panels refreshed: checks=" + std::to_string(snapshot.checks.size()) +
                               ", overall_ready=" + (snapshot.overall_ready ? "True" : "False") + ".";
  bool logged = false;
  // The end of the line is compared because a log line may carry a prefix before the message.
  for (const std::string& line : rig.window->_log_panel()._pending_logs()) logged = logged || line.ends_with(expected);
  EXPECT_TRUE(logged) << expected;
  EXPECT_EQ(rig.rows(rig.tables().sensor_check).size(), snapshot.checks.size());
}

TEST(SensorPagesWindow, SensorDebugWithAStoppedListenerAndTheXPlaneTracking) {
  SensorRig rig("msfs2024");
  FakeFeed& msfs = rig.msfs();
  // A stopped source is still a source: the note says STOPPED and the seven signal rows are drawn,
  // unlike the single placeholder row when no source is followed.
  msfs.status.running = false;
  rig.window->_sensor_views()._render_fenix_debug();
  EXPECT_TRUE(test::window_var(rig.root, "fenix_stream_note_var").starts_with("MSFS UDP: STOPPED"))
      << test::window_var(rig.root, "fenix_stream_note_var");
  EXPECT_EQ(rig.rows(rig.tables().fenix_signal).size(), 7u);

  // The X-Plane poll's tracking: one change row per changed signal.
  core::TelemetrySample sample("xplane", 1.0);
  core::ListenerProbe probe;
  probe.source_key = "xplane";
  probe.status = core::ListenerStatusView{};
  probe.status->last_packet_ts_utc = "2026-05-01T10:00:00+00:00";
  probe.sample = std::make_shared<core::TelemetrySample>(sample);
  // The first probe is the baseline and records nothing. The second has the same packet time but a
  // new sample object, so the change is found by comparing signals, not timestamps.
  rig.window->_sensor_views()._track_xplane_debug_signal_changes(probe);
  sample.strobe_on = true;
  probe.sample = std::make_shared<core::TelemetrySample>(sample);
  rig.window->_sensor_views()._track_xplane_debug_signal_changes(probe);
  EXPECT_EQ(rig.window->_sensor_views()._fenix_recent_changes(),
            (std::vector<SignalChange>{{"2026-05-01T10:00:00Z", "strobe", "UNKNOWN -> ON"}}));
}


TEST(SensorPagesWindow, SensorDebugWithoutASource) {
  // A simulator mode with no UDP listener behind it: no active source.
  SensorRig rig("xpuipc");
  ASSERT_FALSE(rig.window->_sources()._active_listener_status().has_value());
  rig.window->_sensor_views()._render_sensor_views();
  // One row of dashes stands in for the seven signals. The context and state tables keep their
  // usual 11 and 16 rows, while the live values shrink from 25 to 3.
  EXPECT_EQ(rig.rows(rig.tables().fenix_signal), (std::vector<TextRow>{{"-", "-", "-", "-"}}));
  EXPECT_EQ(test::window_var(rig.root, "fenix_stream_note_var"),
            "Listener: STOPPED | Endpoint: - | Packet age: - | Last packet UTC: -");
  EXPECT_TRUE(test::window_var(rig.root, "fenix_profile_note_var").ends_with("No active telemetry source is selected."));
  EXPECT_TRUE(rig.window->_sensor_views()._fenix_recent_changes().empty());
  EXPECT_EQ(rig.rows(rig.tables().fenix_context).size(), 11u);
  EXPECT_EQ(rig.rows(rig.tables().sensor_check)[4],
            (TextRow{"WARNING",
                     "Telemetry Stream: X-Plane mode selected, but no active X-Plane telemetry source is wired."}));
  EXPECT_EQ(rig.rows(rig.tables().live_value).size(), 3u);
  EXPECT_EQ(rig.rows(rig.tables().sensor_state).size(), 16u);
}

// An idle AUTO start: both listeners wait and no source is followed yet. The X-Plane panel
// shows its own listener, which listens; the stream check and Sensor Debug show the followed
// source, of which there is none. Every page names the one profile the window runs with.
TEST(SensorPagesWindow, EveryPageNamesTheProfileTheWindowRunsWith) {
  const auto runtime_row = [](SensorRig& rig) {
    for (const TextRow& row : rig.rows(rig.tables().fenix_context)) {
      if (row[0] == "Runtime Profile") return row[1];
    }
    return std::string();
  };
  const auto about_profile = [](SensorRig& rig) {
    rig.window->_about_page()._refresh_about_page();
    const std::string about = test::window_var(rig.root, "about_profile_var");
    const std::size_t at = about.find("Active profile: ");
    // Cuts out the one line that names the profile. If it is the last line, the search finds no
    // newline and the huge length is clamped to the end of the text; if it is absent, the whole
    // text is returned so that the failure shows it.
    return at == std::string::npos ? about : about.substr(at, about.find('\n', at) - at);
  };
  {
    // The block ends this rig's life before the next one is built, since both set the same
    // environment variables and each opens its own Tk root.
    SensorRig rig("auto");
    ASSERT_TRUE(rig.msfs().status.running);
    ASSERT_FALSE(rig.window->_sources()._active_listener_status().has_value());
    rig.window->_sensor_views()._render_sensor_views();
    // The sensor render does not stand in for this call: the X-Plane panel's status text belongs
    // to the sources and is refreshed on its own.
    rig.window->_sources()._refresh_xplane_listener_status();
    EXPECT_EQ(test::window_var(rig.root, "xplane_udp_status_var"), "X-Plane listener: LISTENING (0.0.0.0:50000)");
    EXPECT_EQ(rig.rows(rig.tables().sensor_check)[4],
              (TextRow{"WARNING", "Telemetry Stream: No active telemetry listener is configured."}));
    EXPECT_EQ(test::window_var(rig.root, "fenix_stream_note_var"),
              "Listener: STOPPED | Endpoint: - | Packet age: - | Last packet UTC: -");
    EXPECT_EQ(runtime_row(rig), "DEFAULT");
    EXPECT_EQ(about_profile(rig), "Active profile: default");
  }
  // A chosen profile reaches both pages alike.
  SensorRig rig("msfs2024");
  test::enter_window_var(rig.root, "msfs_profile_var", "pmdg777");
  // The kept settings are dropped by hand, so the render below collects them again and sees the
  // profile just entered.
  rig.window->_settings()._invalidate_settings_snapshot();
  rig.window->_sensor_views()._render_sensor_views();
  EXPECT_EQ(runtime_row(rig), "PMDG777");
  EXPECT_EQ(about_profile(rig), "Active profile: pmdg777");
}

TEST(SensorPagesWindow, DetailWindowsOpenRefreshFilterAndClose) {
  SensorRig rig("msfs2024");
  FakeFeed& msfs = rig.msfs();
  msfs.status.running = true;
  msfs.deliver(5.0);
  msfs.payload = std::make_shared<const Json>(Json{{"LIGHT BEACON", 1}, {"altitude", 2}, {"gear_handle", 1}});
  SensorDebugDetailWindows& windows = *rig.window->_sensor_views()._sensor_debug_windows();

  rig.window->_sensor_views()._open_sensor_debug_detail_window("raw_json");
  // Panel names are trimmed and lower-cased before the lookup, so this finds the window already
  // open instead of making a second one.
  rig.window->_sensor_views()._open_sensor_debug_detail_window(" RAW_JSON ");
  ASSERT_EQ(windows.entries().size(), 1u);
  const SensorDebugDetailWindows::Entry raw = windows.entries().at("raw_json");
  EXPECT_EQ(rig.root.call({"wm", "title", raw.window}), "Sensor Debug - Raw JSON");
  // A Tk text widget always ends in a newline of its own; end-1c leaves it out.
  EXPECT_TRUE(rig.root.call({raw.text, "get", "1.0", "end-1c"}).find("\"LIGHT BEACON\": 1") != std::string::npos);
  EXPECT_EQ(rig.root.call({raw.text, "cget", "-state"}), "disabled");

  // No name gives the empty key and the plain title, and an unknown name gets a window with a
  // note, so with the raw panel three entries are open.
  rig.window->_sensor_views()._open_sensor_debug_detail_window(std::nullopt);
  rig.window->_sensor_views()._open_sensor_debug_detail_window("nonsense");
  EXPECT_EQ(windows.entries().size(), 3u);
  EXPECT_EQ(rig.root.call({"wm", "title", windows.entries().at("").window}), "Sensor Debug");
  EXPECT_EQ(rig.root.call({windows.entries().at("nonsense").text, "get", "1.0", "end-1c"}),
            "{\n  \"note\": \"Unknown detail panel\"\n}");

  // An unchanged packet replaces no text: the selection survives the page render.
  rig.root.call({raw.text, "tag", "add", "sel", "2.0", "2.5"});
  const std::uint64_t before = rig.root.call_count();
  windows.render("raw_json");
  // Zero calls means that the widget is not even read to find out whether its text is current.
  EXPECT_EQ(rig.root.call_count(), before);
  EXPECT_EQ(rig.root.call({raw.text, "tag", "ranges", "sel"}), "2.0 2.5");

  // Typing in one filter refreshes that window alone.
  rig.window->_sensor_views()._open_sensor_debug_detail_window("overlay_keys");
  const SensorDebugDetailWindows::Entry overlay = windows.entries().at("overlay_keys");
  // Altitude is left out of this panel. The two keys are ordered without regard to case: by plain
  // byte order the capital L would come before the g.
  EXPECT_EQ(rig.root.call({overlay.text, "get", "1.0", "end-1c"}), "gear_handle: 1\nLIGHT BEACON: 1");
  // Setting the variable is enough, as the filter follows its changes without a render call. The
  // match ignores case too, so GEAR finds gear_handle.
  rig.root.set_var(overlay.search_var, "GEAR");
  EXPECT_EQ(rig.root.call({overlay.text, "get", "1.0", "end-1c"}), "gear_handle: 1");
  EXPECT_EQ(rig.root.call({raw.text, "tag", "ranges", "sel"}), "2.0 2.5");

  // Copy All takes what is shown; Save to File the whole panel.
  windows.copy_all(overlay.text);
  EXPECT_EQ(rig.root.call({"clipboard", "get"}), "gear_handle: 1");
  // With nothing selected the clipboard keeps its content, and the returned break stops Tk from
  // running its further bindings for the key.
  EXPECT_EQ(windows.copy_selection(overlay.text), "break");
  EXPECT_EQ(rig.root.call({"clipboard", "get"}), "gear_handle: 1");
  const std::filesystem::path target = rig.dir / "overlay.txt";
  std::string initial;
  // The prompt takes the place of the file dialog. It notes the suggested name and answers with a
  // path in the temporary folder.
  rig.window->_sensor_views()._set_sensor_debug_path_prompt([&](const std::string&, const std::string& file) {
    initial = file;
    return std::optional<std::string>(target.string());
  });
  rig.window->_sensor_views()._save_sensor_debug_panel_to_file("Overlay_Keys");
  // The filter still reads GEAR and hides the beacon line on screen, yet the file has both lines.
  EXPECT_EQ(test::read_file(target), "gear_handle: 1\nLIGHT BEACON: 1");
  EXPECT_TRUE(initial.starts_with("flyvane_v2_sensor_debug_overlay_keys_") && initial.ends_with("Z.txt")) << initial;
  bool exported = false;
  for (const std::string& line : rig.window->_log_panel()._pending_logs()) {
    exported = exported || line.ends_with("Sensor Debug exported (overlay_keys): " + target.string());
  }
  EXPECT_TRUE(exported);
  // A failed write keeps the file there and says so.
  rig.window->_sensor_views()._set_sensor_debug_path_prompt(
      [&](const std::string&, const std::string&) { return std::optional<std::string>((rig.dir / "no" / "x.txt").string()); });
  // The folder in the answered path does not exist, so the file cannot be opened; the failure ends
  // as a log line and not as an exception.
  rig.window->_sensor_views()._save_sensor_debug_panel_to_file("timeline");
  bool failed = false;
  for (const std::string& line : rig.window->_log_panel()._pending_logs()) failed = failed || line.find("Sensor Debug save failed (timeline): ") != std::string::npos;
  EXPECT_TRUE(failed);

  // One page render refreshes every open window; closing forgets the entry.
  windows.close("overlay_keys");
  EXPECT_EQ(windows.entries().count("overlay_keys"), 0u);
  rig.window->_sensor_views()._render_fenix_debug();
  rig.window->_sensor_views()._open_sensor_debug_detail_window("overlay_keys");
  // The reopened window starts with an empty filter, so GEAR went away with the closed one.
  EXPECT_EQ(rig.root.get_text(windows.entries().at("overlay_keys").search_var), "");
}

TEST(SensorPagesWindow, BundleGoesToTheClipboard) {
  SensorRig rig("msfs2024");
  rig.root.call({"clipboard", "clear"});
  // Old content is put there first, so the check that the text begins with the bundle's opening
  // brace also shows that it was replaced and not appended to.
  rig.root.call({"clipboard", "append", "old"});
  rig.window->_sensor_views()._copy_sensor_debug_bundle_to_clipboard();
  const std::string text = rig.root.call({"clipboard", "get"});
  // This test delivers no packet, so the bundle must come out complete without one, indented by
  // two spaces.
  ASSERT_TRUE(text.starts_with("{\n  \"aircraft_specific_keys\": {")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_NE(text.find("\"schema\": \"flyvane_v2.sensor_debug.diagnostics.v1\""), std::string::npos);
  bool logged = false;
  for (const std::string& line : rig.window->_log_panel()._pending_logs()) logged = logged || line.ends_with("Sensor Debug diagnostics copied to clipboard.");
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace flyvane_v2::launcher
