// The main window's root configuration, layout and close on a real Tk root (under Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/pending_finish_status.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::WindowScope;

// The geometry is read while the window is being constructed, so a test calls this before it
// builds the window.
void save_settings(const WindowScope& scope, const std::string& json) {
  test::write_file(scope.dir / "launcher_settings.json", json);
}

// A PNG of that size written by Tk itself.
void write_picture(tk::Interp& tk, const std::filesystem::path& path, int width, int height) {
  // Tk answers with the generated name of the new image, which then serves as the command for the
  // calls below. The size has to be given here, as an empty photo would start at 0x0.
  const std::string photo =
      tk.call({"image", "create", "photo", "-width", std::to_string(width), "-height", std::to_string(height)});
  // The corner after -to is exclusive, so 0 0 width height fills the whole picture. Without a fill
  // the pixels would stay transparent.
  tk.call({photo, "put", "#3AA4D8", "-to", "0", "0", std::to_string(width), std::to_string(height)});
  tk.call({photo, "write", path.string(), "-format", "png"});
  // Tk keeps an image until it is deleted by name. With it gone, the interpreter holds only the
  // images the window loads itself.
  tk.call({"image", "delete", photo});
}

// Gives "WIDTHxHEIGHT", or "none" for an empty slot, so one string comparison covers both a loaded
// picture and a missing one.
std::string image_size(tk::Interp& tk, const CockpitLauncherUI::TkSlot& image) {
  if (!image) return "none";
  return tk.call({"image", "width", *image}) + "x" + tk.call({"image", "height", *image});
}

TEST(CockpitWindow, RootTakesTitleSavedOrStartupGeometryAndMinimumSize) {
  // The test screen is 1600 by 1000: the start-up window is 1408x880 centred, never below 1040x650.
  struct Case {
    const char* saved;
    const char* geometry;
  };
  // The start-up size is 88 percent of the screen, and centring it gives (1600-1408)/2 = 96 and
  // (1000-880)/2 = 60. A saved width of 600 lies under the minimum of 1040, so that whole saved
  // geometry is dropped, position included. Otherwise the saved size stays and only the position
  // is pulled in: the largest x for a width of 1100 is 1600-1100 = 500, the largest y for a height
  // of 700 is 1000-700 = 300, and negative values become 0.
  const Case cases[] = {
      {R"({"window_width": 1400, "window_height": 900, "window_x": 40, "window_y": 90})", "1400x900+40+90"},
      {R"({"window_width": 1400, "window_height": 900, "window_x": -40, "window_y": 90})", "1400x900+0+90"},
      {R"({"window_width": 600, "window_height": 900, "window_x": 10, "window_y": 10})", "1408x880+96+60"},
      {R"({"window_width": 1100, "window_height": 700, "window_x": 5000, "window_y": 3000})", "1100x700+500+300"},
      // Saved beside the screen, a monitor unplugged since: wholly back on it.
      {R"({"window_width": 1500, "window_height": 900, "window_x": 1520, "window_y": 920})", "1500x900+100+100"},
      {R"({"window_width": 1500, "window_height": 900, "window_x": -1420, "window_y": -820})", "1500x900+0+0"},
      {R"({})", "1408x880+96+60"},
  };
  for (const Case& c : cases) {
    // Each row gets its own directory, interpreter and window, so no geometry carries over. The
    // order matters: the window is declared last and therefore goes first, while the interpreter
    // it draws on still exists.
    WindowScope scope;
    save_settings(scope, c.saved);
    tk::Interp tk;
    CockpitLauncherUI window(tk, scope.bootstrap(), {}, test::window_collaborators());
    // Tk applies geometry when idle. Until the pending events have run, wm geometry would still
    // report the size from before the layout.
    tk.call({"update"});
    EXPECT_EQ(tk.call({"wm", "title", "."}), "Norvell Flyvane v2 Desktop");
    EXPECT_EQ(tk.call({"wm", "geometry", "."}), c.geometry) << c.saved;
    EXPECT_EQ(tk.call({"wm", "minsize", "."}), "1040 650");
    EXPECT_EQ(window._shell().minimum_size, (std::pair{1040, 650}));
    EXPECT_EQ(tk.call({"wm", "resizable", "."}), "1 1");
    EXPECT_EQ(tk.call({".", "cget", "-bg"}), "#E7F1FA");
    EXPECT_FALSE(window._shell().frame->_custom_window_shell_active());
  }
}

TEST(CockpitWindow, PicturesLoadWhenPresentAndSmallLogosAreEnlargedByAWholeFactor) {
  struct Case {
    int w, h;
    const char* sidebar_logo;
  };
  // The rows fit the smallest whole factor that brings the width to at least 56: 32 takes 2, 19
  // takes 3 (twice would be only 38), 55 takes 2, and 56 stays as it is. The height follows the
  // same factor and does not decide it, since 56x20 is left alone.
  const Case cases[] = {{32, 32, "64x64"}, {19, 19, "57x57"}, {55, 10, "110x20"}, {56, 20, "56x20"}};
  for (const Case& c : cases) {
    WindowScope scope;
    tk::Interp tk;
    write_picture(tk, scope.dir / "logo.png", c.w, c.h);
    write_picture(tk, scope.dir / "background.png", 300, 200);
    // Both paths must be in the environment before the window is constructed, because the pictures
    // are expected in their slots right after that.
    scope.env.set("FLYVANE_V2_LOGO_PATH", (scope.dir / "logo.png").string());
    scope.env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", (scope.dir / "background.png").string());
    CockpitLauncherUI window(tk, scope.bootstrap(), {}, test::window_collaborators());
    EXPECT_EQ(image_size(tk, window._shell().images.logo_image()), c.sidebar_logo) << c.w;
    // The icon and the title bar keep the logo as loaded.
    EXPECT_EQ(image_size(tk, window._shell().images.logo_icon_image()),
              std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(image_size(tk, window._shell().images.background_image()), "300x200");
    EXPECT_EQ(window._shell().images.background_image_path(), (scope.dir / "background.png").string());
  }
  // Files that are no pictures leave the fields empty, and the window opens all the same.
  WindowScope scope;
  // These files exist and can be read, so it is the decoding that fails here, not the lookup of
  // the path.
  test::write_file(scope.dir / "logo.png", "not a picture");
  test::write_file(scope.dir / "background.png", "not a picture");
  scope.env.set("FLYVANE_V2_LOGO_PATH", (scope.dir / "logo.png").string());
  scope.env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", (scope.dir / "background.png").string());
  tk::Interp tk;
  CockpitLauncherUI window(tk, scope.bootstrap(), {}, test::window_collaborators());
  EXPECT_EQ(image_size(tk, window._shell().images.logo_image()), "none");
  EXPECT_EQ(image_size(tk, window._shell().images.logo_icon_image()), "none");
  EXPECT_EQ(image_size(tk, window._shell().images.background_image()), "none");
  // The path is empty too, although the variable names an existing file: it tells which picture
  // was loaded, not which one was asked for.
  EXPECT_EQ(window._shell().images.background_image_path(), "");
  // The page title is set, which shows that construction ran on past the failed pictures to the
  // first page.
  EXPECT_EQ(test::window_var(window.interp(), "page_title_var"), "Flight");
}

TEST(CockpitWindow, LayoutStacksTheSevenPagesAndABurstOfRootResizesRefreshesOnce) {
  WindowScope scope;
  tk::Interp tk;
  // Held by pointer so that the window can be destroyed in mid-test while the interpreter and its
  // root live on.
  auto window =
      std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, test::window_collaborators());
  ASSERT_TRUE(window->efb_layout() && window->window_navigation());
  std::vector<std::string> keys;
  for (const auto& [key, frame] : window->window_navigation()->pages()) {
    keys.push_back(key);
    EXPECT_EQ(tk.call({"winfo", "exists", frame}), "1") << key;
  }
  // The comparison covers the order as well as the names, so a new or moved page has to be entered
  // here in its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"flight", "chat", "settings", "sensors", "fenix_debug", "logs", "about"}));
  window->show_page("chat");
  EXPECT_EQ(test::window_var(tk, "page_title_var"), "Chat");
  EXPECT_TRUE(window->window_navigation()->chat_page_active());
  // An unknown key is ignored: no error, and the page shown before stays, so the title is still
  // Chat.
  window->show_page("no_such_page");
  EXPECT_EQ(test::window_var(tk, "page_title_var"), "Chat");
  window->show_page("flight");
  EXPECT_FALSE(window->window_navigation()->chat_page_active());

  // The constructor armed the first refresh; then a burst of root resizes gives one more.
  test::run_tk_for(tk, 150);
  // Read only after the event loop has run for a while. A refresh still pending from construction
  // would otherwise be counted with the burst below.
  const int first = window->efb_layout()->refresh_count();
  EXPECT_GE(first, 1);
  // Tk handles a generated event at once, so all twelve handlers run before any timer can. Twelve
  // events must therefore end in one shared delayed refresh, which the count of first + 1 shows.
  for (int i = 0; i < 12; ++i) tk.call({"event", "generate", ".", "<Configure>"});
  test::run_tk_for(tk, 150);
  EXPECT_EQ(window->efb_layout()->refresh_count(), first + 1);

  // A window taken down leaves an empty root behind, on which the next one builds again.
  window.reset();
  // Children left on the root would collide with the second window, as widget paths must be unique
  // within an interpreter.
  EXPECT_EQ(tk.call({"winfo", "children", "."}), "");
  // The root outlives the window, so a binding or timer left on it would now call into a destroyed
  // object. The events try the bindings and the wait gives late timers time to fire.
  for (int i = 0; i < 3; ++i) tk.call({"event", "generate", ".", "<Configure>"});
  test::run_tk_for(tk, 80);
  CockpitLauncherUI again(tk, scope.bootstrap(), {}, test::window_collaborators());
  EXPECT_EQ(again.window_navigation()->pages().size(), 7u);
}

// A window whose flight stop is recorded, and whose close prompt is answered by pressing the
// button with the given text once it shows.
struct ClosingWindow {
  // Members are destroyed in reverse order, so the window goes first, while the interpreter, the
  // directory and the lists its callbacks write to are still there. Keep the window last.
  WindowScope scope;
  tk::Interp tk;
  std::vector<core::FlightStopRequest> stops;
  // Read when the stop is called, not when the window is built, so a test may change it at any
  // moment before the close.
  bool stop_result = true;
  std::optional<std::string> answer;
  bool prompt_seen = false;
  // Shared with each collector, because the window owns the collectors and a test reads the list
  // after the close.
  std::shared_ptr<std::vector<std::string>> collector_stops = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<CockpitLauncherUI> window;

  // Stands in for both diagnostics collectors and notes its name when stopped, so the list shows
  // which ones were stopped and in what order.
  struct RecordingCollector final : DiagnosticsCollectorPort {
    std::shared_ptr<std::vector<std::string>> stops;
    std::string name;
    RecordingCollector(std::shared_ptr<std::vector<std::string>> s, std::string n)
        : stops(std::move(s)), name(std::move(n)) {}
    void stop() override { stops->push_back(name); }
  };

  ClosingWindow() {
    // The size is known in advance, so a test that does not resize the window can expect 1300x860
    // in the saved settings.
    save_settings(scope, R"({"window_width": 1300, "window_height": 860, "window_x": -40, "window_y": 70})");
    CockpitCollaborators collaborators = test::window_collaborators();
    collaborators.make_msfs_nav_diagnostics = [stops = collector_stops](const MsfsNavDiagnosticsConfig&) {
      return std::make_unique<RecordingCollector>(stops, "navigation");
    };
    collaborators.make_runway_geometry_diagnostics = [stops = collector_stops](const RunwayGeometryDiagnosticsConfig&) {
      return std::make_unique<RecordingCollector>(stops, "runway geometry");
    };
    // The callback holds the address of this object, so a ClosingWindow has to stay where it was
    // constructed. The whole request is kept for comparison.
    collaborators.stop_flight = [this](const core::FlightStopRequest& request) {
      stops.push_back(request);
      return stop_result;
    };
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    tk.call({"update"});
  }
  // Call this before _close: with a prompt open, _close does not return until there is an answer,
  // so the press has to come from a timer that fires inside that wait. If no prompt is up after
  // 150 ms nothing is pressed and prompt_seen stays false.
  void press_when_prompted(std::string text, std::function<void()> first = {}) {
    tk.after(150, [this, text = std::move(text), first = std::move(first)] {
      const std::string row = ".exit_guard_prompt.buttons";
      if (tk.call({"winfo", "exists", row}) != "1") return;
      prompt_seen = true;
      // Runs while the prompt is still on screen, which is what lets a test take a picture of it.
      if (first) first();
      // The button is found by its label, so the test does not depend on widget names or on the
      // order in the row. The loop ends right after the press, since that may destroy the
      // remaining buttons.
      for (const std::string& button : text::split_whitespace(tk.call({"winfo", "children", row}))) {
        if (tk.call({button, "cget", "-text"}) == text) {
          tk.call({button, "invoke"});
          return;
        }
      }
    });
  }
};

void screenshot(const std::string& name) {
  // For a person to look at; nothing compares it.
  const std::filesystem::path dir = FLYVANE_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  const std::string xwd = (dir / (name + ".xwd")).string(), png = (dir / (name + ".png")).string();
  // The dump of the whole screen is removed only once it has been converted. A failing command
  // fails no test, so a machine without these tools can still run the suite.
  if (std::system(("xwd -root -silent -out '" + xwd + "' && convert '" + xwd + "' '" + png + "'").c_str()) == 0) {
    std::filesystem::remove(xwd);
  }
}

TEST(CockpitWindowClose, WithoutAFlightTheGeometryIsSavedAndTheWindowClosesInOrder) {
  ClosingWindow w;
  // Gives the buffer one entry, so that finding it empty after the close means the close cleared
  // it.
  w.window->_flight_session_core().append_pre_start_sample(
      std::make_shared<core::TelemetrySample>("msfs", 100.0), "msfs");
  // In Tk's notation +-30 puts the left edge 30 pixels beyond the left of the screen, whereas -30
  // would count from the right edge.
  w.tk.call({"wm", "geometry", ".", "1200x800+-30+50"});
  w.tk.call({"update"});
  w.window->_close({WindowCloseReason::close_box});
  EXPECT_FALSE(w.prompt_seen);
  EXPECT_TRUE(w.window->_flight_session_core().pre_start_buffer().entries().empty());
  // No flight and no session is active, so the close neither asks nor calls the stop.
  EXPECT_TRUE(w.stops.empty());
  EXPECT_FALSE(w.tk.root_exists());
  EXPECT_FALSE(w.window->ui_alive());
  EXPECT_TRUE(w.window->_sources()._msfs_connector_manager().lifecycle_paused());
  // Forensic retention is stopped by the close, ahead of the collectors.
  ASSERT_TRUE(w.window->_outbound().forensic_retention_stop());
  // The flag shows that the stop was requested, and the wait on the next line that the work then
  // came to its end.
  EXPECT_TRUE(w.window->_outbound().forensic_retention_stop()->is_set());
  EXPECT_TRUE(w.window->_outbound().forensic_retention_stop()->wait_finished(30));
  EXPECT_EQ(*w.collector_stops, (std::vector<std::string>{"navigation", "runway geometry"}));
  // Loaded from disk again, so this checks what the next start would find and not what the window
  // holds in memory.
  const core::LauncherSettings saved = core::load_launcher_settings(w.scope.bootstrap().context).settings;
  // The x of -30 is saved as it stands. Pulling a window back onto the screen belongs to opening,
  // where a saved -40 becomes 0.
  EXPECT_EQ(Json({saved.window_width, saved.window_height, saved.window_x, saved.window_y, saved.window_maximized,
                  saved.tablet_window_geometry_saved})
                .dump(),
            "[1200,800,-30,50,false,false]");
}

TEST(CockpitWindowClose, ActiveFlightAsksFirstAndCancelLeavesEverythingAsItWas) {
  ClosingWindow w;
  w.window->_flight_session_core().append_pre_start_sample(
      std::make_shared<core::TelemetrySample>("msfs", 100.0), "msfs");
  // This flag is what makes the close ask before it does anything else.
  w.window->_flight_session_core().set_flight_running(true);
  // The window's tick clears a pre-start buffer once a flight runs, and on a slow machine it
  // falls due while the prompt waits: this test is about the close alone, so it is held off.
  test::hold_runtime_tick(*w.window);
  // Taken after construction, so that anything written while the window opened does not count as a
  // change made by the close.
  const std::string before = test::read_file(w.scope.dir / "launcher_settings.json");
  // Differs from the saved geometry, so a close that saved before asking would alter the file and
  // show up below.
  w.tk.call({"wm", "geometry", ".", "1200x800+10+20"});
  w.press_when_prompted("Cancel", [] { screenshot("close_prompt"); });
  w.window->_close({WindowCloseReason::close_box});
  EXPECT_TRUE(w.prompt_seen);
  EXPECT_TRUE(w.tk.root_exists());
  EXPECT_TRUE(w.stops.empty());
  EXPECT_TRUE(w.collector_stops->empty());
  EXPECT_EQ(test::read_file(w.scope.dir / "launcher_settings.json"), before);
  // The sample is still there: the buffer is cleared only when the close goes ahead, not when it
  // is merely requested.
  EXPECT_EQ(w.window->_flight_session_core().pre_start_buffer().entries().size(), 1U);
  EXPECT_FALSE(w.window->_sources()._msfs_connector_manager().lifecycle_paused());
  // A prompt left behind would also take the widget path that the second prompt of this test
  // needs.
  EXPECT_EQ(w.tk.call({"winfo", "exists", ".exit_guard_prompt"}), "0");
  // Closing the prompt itself counts as cancel.
  w.tk.after(150, [&] {
    if (w.tk.call({"winfo", "exists", ".exit_guard_prompt"}) == "1") {
      w.prompt_seen = true;
      // The inner call returns the handler registered for the title-bar close and the outer one
      // runs it, just as the window manager's message would.
      w.tk.call({w.tk.call({"wm", "protocol", ".exit_guard_prompt", "WM_DELETE_WINDOW"})});
    }
  });
  w.window->_close({WindowCloseReason::close_box});
  EXPECT_TRUE(w.tk.root_exists());
  EXPECT_TRUE(w.stops.empty());
}

TEST(CockpitWindowClose, ADesktopRequestClosesWithoutAskingAndAnswersAPromptAlreadyOpen) {
  // Against "Finish and close", this request carries another reason and false in the third field.
  const core::FlightStopRequest unfinished{"client_exit_guard_close_without_completion", false, false, 1, {}};
  for (const bool prompt_open : {false, true}) {
    SCOPED_TRACE(prompt_open ? "prompt open" : "no prompt");
    ClosingWindow w;
    w.window->_flight_session_core().set_flight_running(true);
    test::hold_runtime_tick(*w.window);
    bool asked_again = false;
    if (prompt_open) {
      // The pilot's close box asked; the desktop's request comes while the prompt waits.
      w.tk.after(150, [&] {
        if (w.tk.call({"winfo", "exists", ".exit_guard_prompt"}) != "1") return;
        w.prompt_seen = true;
        // This runs inside the first _close, which is still waiting for its answer. The system
        // request has to settle that prompt and not open a second one.
        w.window->_close({WindowCloseReason::system_request, "SIGTERM"});
        // A second request while the close runs changes nothing.
        w.window->_close({WindowCloseReason::system_request, "SIGTERM"});
      });
      w.window->_close({WindowCloseReason::close_box});
      EXPECT_TRUE(w.prompt_seen);
    } else {
      // Nobody is there to answer: a prompt that opened anyway would be cancelled here.
      w.tk.after(150, [&] {
        if (w.tk.call({"winfo", "exists", ".exit_guard_prompt"}) != "1") return;
        asked_again = true;
        w.tk.call({w.tk.call({"wm", "protocol", ".exit_guard_prompt", "WM_DELETE_WINDOW"})});
      });
      // The timer above can fire only while something runs the event loop, so asked_again becomes
      // true only if this close stops to wait on a prompt.
      w.window->_close({WindowCloseReason::system_request, "SIGTERM"});
      EXPECT_FALSE(asked_again);
    }
    // One stop in both rounds, although _close is called three times when the prompt was open: the
    // calls join into a single close.
    EXPECT_EQ(w.stops, std::vector<core::FlightStopRequest>{unfinished});
    EXPECT_TRUE(test::has_line(*w.window, "Close requested by the system (SIGTERM)."));
    EXPECT_FALSE(w.tk.root_exists());
    EXPECT_TRUE(w.window->_sources()._msfs_connector_manager().shutdown_requested());
  }
}

// A close the desktop asks for has nobody at the window: a running flight is ended as the
// unattended close ends it, also when the display is gone (its finish then saved for the
// next start), and a finish that could not be saved is logged without the warning dialog,
// which would hold a logout until the close's watchdog ended the process.
TEST(CockpitWindowClose, AnUnattendedCloseEndsTheFlightAndLogsAnUnsavedFinishWithoutADialog) {
  const core::FlightStopRequest unfinished{"client_exit_guard_close_without_completion", false, false, 1, {}};
  // The count is that of the finishes still unsaved. One entry is queued below, hence count=1.
  const std::string warning = std::string("Finish reliability | close_with_unsaved_pending count=1: ") +
                              core::UNSAVED_FINISH_WARNING_MESSAGE;
  struct Case {
    const char* name;
    WindowCloseRequest request;
  };
  const Case cases[] = {{"SIGTERM", {WindowCloseReason::system_request, "SIGTERM"}},
                        {"display lost", {WindowCloseReason::display_lost}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool dialog_seen = false;
    ClosingWindow w;
    w.window->_flight_session_core().set_flight_running(true);
    test::hold_runtime_tick(*w.window);
    // A finish the backend has not confirmed, in memory only: the file could not take it.
    w.window->_flight_session_core().pending_finish_store()->set_queue(
        {std::make_shared<const Json>(Json{{"event_id", "ev-unsaved"}})});
    // Were a dialog to open, it is answered here so that the test goes on to say so.
    w.tk.after(150, [&] {
      // This is the path Tk's own message box takes on X11 when its parent is the root, with the
      // OK button beneath it.
      if (w.tk.call({"winfo", "exists", ".__tk__messagebox"}) != "1") return;
      dialog_seen = true;
      w.tk.call({".__tk__messagebox.ok", "invoke"});
    });
    (void)w.window->_close(c.request);
    EXPECT_FALSE(dialog_seen);
    EXPECT_EQ(w.stops, std::vector<core::FlightStopRequest>{unfinished});
    // Prints the whole log on failure, since a missing line alone would not show how far the close
    // got.
    EXPECT_TRUE(test::has_line(*w.window, warning)) << testing::PrintToString(test::log_lines(*w.window));
    EXPECT_TRUE(w.window->_sources()._msfs_connector_manager().shutdown_requested());
  }
}

TEST(CockpitWindowClose, FinishingOrNotCallsTheStopWithTheGuardsArgumentsThenCloses) {
  struct Case {
    const char* button;
    bool stop_result;
    core::FlightStopRequest request;
    // Null means that neither of the two failure lines may appear.
    const char* failure_line;
  };
  // The second row repeats the first with a stop that fails: the request is the same, a line is
  // logged and the window closes all the same. An unsuccessful stop never keeps the window open.
  const Case cases[] = {
      {"Finish and close", true, {"client_exit_guard", false, true, 1, {}}, nullptr},
      {"Finish and close", false, {"client_exit_guard", false, true, 1, {}}, "exit_guard_finish_failed_or_timeout"},
      {"Close without finishing",
       false,
       {"client_exit_guard_close_without_completion", false, false, 1, {}},
       "exit_guard_terminalization_failed_or_queued"},
  };
  for (const Case& c : cases) {
    ClosingWindow w;
    // No flight is marked as running here. An active session alone is enough to bring up the
    // prompt.
    core::SessionRuntimeTestAccess::identity(*w.window->_flight_session_core().session_runtime()).session_active = true;
    // Pretends that a check is under way, so the close has something to cancel and to log.
    w.window->_updates()._set_update_check_in_progress(true);
    w.stop_result = c.stop_result;
    w.press_when_prompted(c.button);
    w.window->_close({WindowCloseReason::close_box});
    EXPECT_TRUE(w.prompt_seen) << c.button;
    ASSERT_EQ(w.stops.size(), 1u) << c.button;
    EXPECT_EQ(w.stops[0], c.request) << c.button;
    // Holds both ways: a failed stop must log one of the lines, and a successful one must log
    // neither. The check after it tells which.
    EXPECT_EQ(test::has_line(*w.window, "exit_guard_finish_failed_or_timeout") ||
                  test::has_line(*w.window, "exit_guard_terminalization_failed_or_queued"),
              c.failure_line != nullptr);
    if (c.failure_line) {
      EXPECT_TRUE(test::has_line(*w.window, c.failure_line));
    }
    EXPECT_TRUE(test::has_line(*w.window, "Update | Update check cancelled because the client is closing."));
    EXPECT_FALSE(w.window->_updates()._update_check_in_progress());
    EXPECT_FALSE(w.tk.root_exists()) << c.button;
    const core::LauncherSettings saved = core::load_launcher_settings(w.scope.bootstrap().context).settings;
    // The geometry is saved in each row, also when the stop failed. It is the size the constructor
    // put into the settings.
    EXPECT_EQ(std::to_string(saved.window_width) + "x" + std::to_string(saved.window_height), "1300x860");
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
