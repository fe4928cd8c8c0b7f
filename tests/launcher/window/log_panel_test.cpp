// The window's log panel, Logs and About pages and status refreshes on a real Tk root
// (under Xvfb), with the window's clocks under the test's hand.
#include <regex>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/window/cockpit_status.hpp"
#include "flyvane_v2/launcher/pages/flight_page.hpp"
#include "flyvane_v2/launcher/kit/window_navigation.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

struct LogPanelWindow {
  test::WindowScope scope;
  const std::filesystem::path& dir = scope.dir.path();
  double mono = 1000.0;
  tk::Interp root;
  std::unique_ptr<CockpitLauncherUI> window;

  explicit LogPanelWindow(bool advanced_mode = false) {
    if (advanced_mode) scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    CockpitCollaborators collaborators = test::window_collaborators();
    collaborators.monotonic_clock = [this] { return mono; };
    collaborators.wall_clock = [] { return iso_time::from_unix_seconds(1766150000.0); };  // 13:13:20Z
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    root.process_pending();
  }
  // Takes the window's log widget away, as before its Logs page exists.
  void without_widget() {
    window->_log_panel()._detach_log_widget();
  }
  std::string fresh_holder() {
    const std::string holder = ".holder" + std::to_string(++holders);
    root.call({"frame", holder});
    return holder;
  }
  int holders = 0;
  std::vector<std::string> widget_lines() {
    const std::string content = window->_log_panel()._current_log_text();
    std::vector<std::string> lines;
    for (std::string_view line : text::split_lines(content)) lines.emplace_back(line);
    return lines;
  }
};

TEST(LogPanel, RepeatsAreCountedAndHeldLinesReachTheWidgetInOrder) {
  LogPanelWindow w;
  auto& ui = *w.window;
  // The window built its Logs page: the lines of its construction are shown.
  ASSERT_TRUE(ui._log_panel().log_text().has_value());
  EXPECT_TRUE(ui._log_panel()._pending_logs().empty());
  const auto shown = w.widget_lines();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "[13:13:20Z] NAV/FMA research probe | enabled=false"), shown.end());

  w.without_widget();
  // Within 2.0 s of its last occurrence a line only counts; the count is written before
  // the next different line. Blank messages are not logged.
  const std::pair<double, const char*> steps[] = {
      {0.0, "Listener started"}, {1.0, "Listener started"}, {2.9, " Listener started\n"}, {4.0, "   "},
      {9.0, "Flight loaded"},    {11.5, "Flight loaded"},
  };
  for (const auto& [t, message] : steps) {
    w.mono = 1000.0 + t;
    ui.append_log(message);
  }
  std::vector<std::string> expected;
  for (const char* line :
       {"[13:13:20Z] Listener started", "[13:13:20Z] Previous log repeated 2 more time(s): Listener started",
        "[13:13:20Z] Flight loaded", "[13:13:20Z] Flight loaded"}) {
    expected.emplace_back(line);
  }
  EXPECT_EQ(ui._log_panel()._pending_logs(), expected);
  EXPECT_EQ(ui._log_panel()._current_log_text(), text::join(expected, "\n"));

  const std::string page = ui._log_panel()._build_logs_page(w.fresh_holder());
  EXPECT_EQ(w.root.call({"winfo", "manager", page}), "");
  EXPECT_EQ(w.root.call({page, "cget", "-bg"}), "#F1F7FD");
  EXPECT_EQ(ui.window_kit()->scroll_canvas_of(page), std::nullopt);
  EXPECT_TRUE(ui._log_panel()._pending_logs().empty());
  EXPECT_EQ(w.widget_lines(), expected);
  // With the widget there, a line waits only for the next pass of the event loop, yet
  // counts as part of the log text at once.
  w.mono += 10.0;
  ui.append_log("Straight to the widget");
  expected.emplace_back("[13:13:20Z] Straight to the widget");
  EXPECT_EQ(w.widget_lines(), expected);
  w.root.process_pending();
  EXPECT_TRUE(ui._log_panel()._pending_logs().empty());
  EXPECT_EQ(w.widget_lines(), expected);
  EXPECT_EQ(w.root.call({*ui._log_panel().log_text(), "cget", "-state"}), "disabled");  // the pilot cannot type into it

  // A batch still queued when the window goes is dropped, not written through it.
  ui.append_log("Last words");
  w.window.reset();
  w.root.process_pending();
}

TEST(LogPanel, KeepsTheNewestLinesHeldOrShown) {
  LogPanelWindow w;
  auto& ui = *w.window;
  w.without_widget();
  const std::size_t cap = CockpitLauncherUI::LOG_PANEL_MAX_LINES;
  for (std::size_t i = 0; i < cap + 3; ++i) ui.append_log("held " + std::to_string(i));
  ASSERT_EQ(ui._log_panel()._pending_logs().size(), cap);
  EXPECT_EQ(ui._log_panel()._pending_logs().front(), "[13:13:20Z] held 3");
  (void)ui._log_panel()._build_logs_page(w.fresh_holder());
  for (std::size_t i = 0; i < 5; ++i) ui.append_log("shown " + std::to_string(i));
  w.root.process_pending();
  ASSERT_TRUE(ui._log_panel()._pending_logs().empty());
  auto lines = w.widget_lines();
  ASSERT_EQ(lines.size(), cap);
  EXPECT_EQ(lines.front(), "[13:13:20Z] held 8");
  EXPECT_EQ(lines.back(), "[13:13:20Z] shown 4");

  // At the bound a repeat still only counts, and its count line takes a place of its own.
  ui.append_log("shown 4");
  ui.append_log("shown 4");
  ui.append_log("after the repeats");
  w.root.process_pending();
  lines = w.widget_lines();
  ASSERT_EQ(lines.size(), cap);
  EXPECT_EQ(lines.front(), "[13:13:20Z] held 10");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"[13:13:20Z] shown 4", "[13:13:20Z] Previous log repeated 2 more time(s): shown 4",
                                      "[13:13:20Z] after the repeats"}));
}

// The log follows its end while the Logs page is in front. Behind another page the lines still
// reach the widget, and the page shows its end when it comes back, unless nothing came since
// the pilot scrolled it.
TEST(LogPanel, ShowsTheEndOfLinesThatCameWhileThePageWasBehind) {
  LogPanelWindow w;
  auto& ui = *w.window;
  const std::string text = *ui._log_panel().log_text();
  // A character's box is empty while it is scrolled out of view.
  const auto in_view = [&](const std::string& index) {
    w.root.call({"update", "idletasks"});
    return !w.root.call({text, "bbox", index}).empty();
  };
  const auto log_lines = [&](const std::string& prefix) {
    for (int i = 0; i < 80; ++i) ui.append_log(prefix + " " + std::to_string(i));
    w.root.process_pending();
  };
  ui.show_page("logs");
  log_lines("in front");
  EXPECT_TRUE(in_view("end - 1 chars"));
  EXPECT_FALSE(in_view("1.0"));

  ui.show_page("flight");
  log_lines("behind");
  EXPECT_EQ(w.widget_lines().back(), "[13:13:20Z] behind 79");
  EXPECT_EQ(w.root.call({text, "get", "end - 2 lines", "end - 1 chars"}), "[13:13:20Z] behind 79\n");
  EXPECT_FALSE(in_view("end - 1 chars"));
  ui.show_page("logs");
  EXPECT_TRUE(in_view("end - 1 chars"));

  // Scrolled to the top by the pilot, with no line since: the page comes back as it was left.
  w.root.call({text, "yview", "moveto", "0"});
  ui.show_page("flight");
  ui.show_page("logs");
  EXPECT_TRUE(in_view("1.0"));
  // One line behind the page is enough to owe the end again.
  ui.show_page("flight");
  ui.append_log("one more");
  w.root.process_pending();
  EXPECT_TRUE(in_view("1.0"));
  ui.show_page("logs");
  EXPECT_FALSE(in_view("1.0"));
  EXPECT_TRUE(in_view("end - 1 chars"));
}

TEST(LogPanel, ClearExportCopySelectAllAndTheMenu) {
  LogPanelWindow w;
  auto& ui = *w.window;
  ui._log_panel()._clear_log();
  EXPECT_EQ(ui._log_panel()._current_log_text(), "");
  ui.append_log("first");
  ui.append_log("second");
  const std::string text = *ui._log_panel().log_text();

  ui._log_panel()._copy_log();  // nothing selected: the whole log
  EXPECT_EQ(w.root.call({"clipboard", "get"}), "[13:13:20Z] first\n[13:13:20Z] second");
  w.root.call({text, "tag", "add", "sel", "2.0", "2.0 lineend"});
  ui._log_panel()._copy_log();
  EXPECT_EQ(w.root.call({"clipboard", "get"}), "[13:13:20Z] second");
  ui._log_panel()._select_all_log();
  EXPECT_EQ(w.root.call({text, "tag", "ranges", "sel"}), "1.0 3.0");

  const auto exported = w.dir / "flight.log";
  EXPECT_FALSE(ui._log_panel()._export_log_to(exported).has_value());
  EXPECT_EQ(test::read_file(exported), "[13:13:20Z] first\n[13:13:20Z] second\n");
  const auto refused = ui._log_panel()._export_log_to(w.dir / "missing" / "flight.log");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(w.widget_lines().back(), "[13:13:20Z] Log export failed: FileNotFoundError");
  EXPECT_EQ(w.widget_lines().at(2), "[13:13:20Z] Logs exported: " + exported.string());

  std::vector<std::string> items;
  const std::string menu = *ui._log_panel().log_context_menu();
  for (int i = 0; i <= std::stoi(w.root.call({menu, "index", "end"})); ++i) {
    items.push_back(w.root.call({menu, "type", std::to_string(i)}) == "separator"
                        ? "-"
                        : w.root.call({menu, "entrycget", std::to_string(i), "-label"}));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"Copy", "Select All", "-", "Clear", "Export..."}));
  w.root.call({menu, "invoke", "3"});
  EXPECT_EQ(ui._log_panel()._current_log_text(), "");
}

TEST(LogPanel, WindowBuildsItsFlightLogsAndAboutPages) {
  {
    LogPanelWindow w;
    auto& ui = *w.window;
    const auto& nav_pages = ui.window_navigation()->pages();
    std::map<std::string, std::string> pages(nav_pages.begin(), nav_pages.end());
    EXPECT_EQ(
        w.root.call({"winfo", "parent", w.root.call({"winfo", "parent", *ui._log_panel().log_text()})}).rfind(pages.at("logs"), 0),
        0u);
    EXPECT_TRUE(ui.window_kit()->scroll_canvas_of(pages.at("about")).has_value());
    EXPECT_TRUE(ui.window_kit()->scroll_canvas_of(pages.at("flight")).has_value());
    // Without an API key Start is disabled and says why first.
    ASSERT_TRUE(ui._flight_page().widgets().has_value());
    EXPECT_EQ(w.root.call({ui._flight_page().widgets()->start_flight_button, "cget", "-state"}), "disabled");
    EXPECT_EQ(test::window_var(w.root, "start_button_state_var"), "Start unavailable");
    EXPECT_EQ(test::window_var(w.root, "start_button_reason_var"),
              std::string(CockpitLauncherUI::API_KEY_MISSING_GUIDANCE));
    // With one every check passes: the reason line is painted in the card colour.
    test::enter_window_var(w.root, "api_key_var", std::string("fv_key"));
    ui._refresh_sidebar_status();
    EXPECT_EQ(w.root.call({ui._flight_page().widgets()->start_reason_label, "cget", "-fg"}), "#FBFDFF");

    EXPECT_EQ(test::window_var(w.root, "about_profile_var"),
              "Telemetry source: auto\nActive profile: default\nFallback category: airliner\nFlight mode: sop");
    EXPECT_EQ(test::window_var(w.root, "about_paths_var"),
              "Settings file: " + (w.dir / "launcher_settings.json").string() +
                  "\n.env: not found\nUpdate log: " + (w.dir / "client_update.log").string());
  }
  // Only advanced mode takes the simulator and profile from the form.
  LogPanelWindow w(/*advanced_mode=*/true);
  auto& ui = *w.window;
  test::enter_window_var(w.root, "sim_mode_var", std::string("msfs2024"));
  test::enter_window_var(w.root, "msfs_profile_var", std::string("fenix"));
  ui._settings()._invalidate_settings_snapshot();
  ui._about_page()._refresh_about_page();
  EXPECT_NE(test::window_var(w.root, "about_profile_var").find("Active profile: fenix"), std::string::npos)
      << test::window_var(w.root, "about_profile_var");
}

// ---- sidebar status and runtime summary ----

TEST(SidebarStatus, ConnectionTextsFollowTheirPriority) {
  const struct {
    bool stale, running, listening, sample;
    const char* expected;
  } cases[] = {
      {true, true, true, true, "STALE"},        {false, true, true, true, "RUNNING"},
      {false, false, true, true, "LIVE"},       {false, false, true, false, "LISTENING"},
      {false, false, false, true, "LISTENING"},
  };
  for (const auto& c : cases) {
    SidebarStatusInputs in;
    in.msfs_stream_stale = c.stale;
    in.flight_running = c.running;
    in.listener_running = c.listening;
    in.has_sample = c.sample;
    EXPECT_EQ(sidebar_status_texts(in).connection, c.expected);
  }
  const struct {
    bool auto_mode;
    std::optional<std::string> source;
    const char* expected;
  } sims[] = {{false, std::string("msfs"), "MSFS"},
              {false, std::string("xplane"), "XPLANE"},
              {true, std::string("msfs"), "AUTO -> MSFS"},
              {true, std::string("xplane"), "AUTO -> XPLANE"},
              {true, std::nullopt, "AUTO"}};
  for (const auto& c : sims) {
    SidebarStatusInputs in;
    in.auto_mode = c.auto_mode;
    in.source_key = c.source;
    EXPECT_EQ(sidebar_status_texts(in).sim, c.expected);
  }
}

TEST(SidebarStatus, RouteTexts) {
  EXPECT_EQ(route_summary_text(" eddf", "loww ", "a20n", ""), "Route: EDDF -> LOWW | AC A20N | RWY -");
  EXPECT_EQ(route_summary_text("", "  ", "", "25c"), "Route: ---- -> ---- | AC ---- | RWY 25C");
}

TEST(SidebarStatus, WindowRefreshesWriteTheStatusCardAndRuntimeRows) {
  LogPanelWindow w;
  auto& ui = *w.window;
  test::enter_window_var(w.root, "api_key_var", std::string(""));
  ui._refresh_sidebar_status();
  const auto card = [&] {
    return test::window_var(w.root, "connection_status_var") + " | " + test::window_var(w.root, "selected_sim_var") +
           " | " + test::window_var(w.root, "selected_profile_var") + " | " +
           test::window_var(w.root, "api_status_var") + " | " + test::window_var(w.root, "setup_hint_var");
  };
  // AUTO before it has chosen a source, and without listeners.
  EXPECT_EQ(card(), "LISTENING | AUTO | - | MISSING | Setup incomplete: add API key.");
  ui._sources()._promote_auto_source("msfs", "stable_probe_flow");
  test::enter_window_var(ui.interp(), "api_key_var", std::string("fv_key"));
  ui._outbound().send_blocks()->_mark_api_key_invalid("/api/flyvane/v2/telemetry-point", 401);
  ui._refresh_sidebar_status();
  // A rejected key is the API status's to say; the setup hint speaks only of a missing key.
  EXPECT_EQ(card(), "LISTENING | AUTO -> MSFS | default | INVALID | ");
  test::enter_window_var(w.root, "api_key_var", std::string("a newer key"));  // the verdict was for another key
  ui._flight_session_core().set_flight_running(true);
  ui._refresh_sidebar_status();
  EXPECT_EQ(card(), "RUNNING | AUTO -> MSFS | default | CONFIGURED | ");

  test::enter_window_var(w.root, "dep_var", std::string("eddf"));
  test::enter_window_var(w.root, "arr_var", std::string(""));
  ui._flight_session_core().set_flight_clock(w.mono - 3725.0, std::nullopt, 0.0);
  ui._refresh_runtime_summary();
  EXPECT_EQ(
      test::window_var(w.root, "route_summary_var"),
      "Route: EDDF -> ---- | AC " + text::to_upper(test::window_var(w.root, "aircraft_var")) + " | RWY " +
          (test::window_var(w.root, "runway_var").empty() ? std::string("-")
                                                          : text::to_upper(test::window_var(w.root, "runway_var"))));
  EXPECT_EQ(test::window_var(w.root, "runtime_summary_var"), "Runtime: 01:02:05");
  ui._flight_session_core().set_flight_running(false);
  // A stopped flight shows its recorded time.
  ui._flight_session_core().set_flight_clock(w.mono - 3725.0, std::nullopt, 42.0);
  ui._refresh_runtime_summary();
  EXPECT_EQ(test::window_var(w.root, "runtime_summary_var"), "Runtime: 00:00:42");
}

}  // namespace
}  // namespace flyvane_v2::launcher
