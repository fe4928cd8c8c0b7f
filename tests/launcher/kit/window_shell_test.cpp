// The window's side of the frame, title bar and website opener against recording fakes,
// and the custom-frame path end to end with the real frame on the simulated Windows host
// paired with a real Tk root; the frame's rules are tested in core/shell.
#include "flyvane_v2/launcher/kit/window_shell.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/kit/flyvane_titlebar.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/win32_sim.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// Writes a rectangle as left, top, right, bottom without spaces, so {40, 30, 940, 80} becomes
// (40,30,940,80). The expected call lines further down depend on this exact form.
std::string short_rect_text(const ShellRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// Joins the four rectangles in array order with no separator, so two controls that change places
// also change the text.
std::string rects_text(const std::array<ShellRect, 4>& rects) {
  std::string out;
  for (const ShellRect& r : rects) out += short_rect_text(r);
  return out;
}

TEST(WindowShellRules, SitePagesJoinBelowTheServerAddress) {
  const std::string origin = "https://flyvane.norvell.app";
  // A server address of nothing but blanks counts as unset, and the default origin takes its
  // place.
  EXPECT_EQ(site_url("  ", origin, "/dashboard"), "https://flyvane.norvell.app/dashboard");
  // The outer spaces and the closing slash go before the join, but the path /base stays part of
  // the address.
  EXPECT_EQ(site_url(" https://flyvane.norvell.app/base/ ", origin, "/dashboard"),
            "https://flyvane.norvell.app/base/dashboard");
  // The page is joined below the server address as a relative reference (RFC 3986).
  EXPECT_EQ(site_url("https://ops.example/a/b", origin, "//dashboard"), "https://ops.example/a/b/dashboard");
  // Dot segments are resolved during the join: in /a/./b/../c the "." disappears and "b/.."
  // cancels out, which leaves /a/c with the page below it.
  EXPECT_EQ(site_url("https://ops.example/a/./b/../c", origin, "profile"), "https://ops.example/a/c/profile");
  // An empty page still gives the address a path, the root slash.
  EXPECT_EQ(site_url("https://ops.example", origin, ""), "https://ops.example/");
}

// Tk's scaling is pixels per point, with 72 points to the inch, while a logical scale of 1 means
// 96 pixels to the inch. The expected values therefore follow scaling * 72 / 96, down to a lower
// bound.
TEST(TkShellRoot, ARealRootPairsWithTheSimulatedWindowsHost) {
  tk::Interp tk;
  tk.call({"update"});
  TkShellRoot root(tk);
  // Tk keeps its scaling in whole screen millimetres, so it reads back near the value set.
  tk.call({"tk", "scaling", "2.0"});
  // 2.0 * 72 / 96 = 1.5, with a tolerance for Tk's rounding.
  EXPECT_NEAR(core::tk_logical_scale(&root), 1.5, 0.01);
  tk.call({"tk", "scaling", "0.5"});
  // 0.5 would work out at 0.375, but the result stops at the lower bound of 0.75. The bound itself
  // is not read back from Tk, so an exact comparison holds.
  EXPECT_EQ(core::tk_logical_scale(&root), 0.75);
  tk.call({"tk", "scaling", "1.3333333333333333"});
  EXPECT_NEAR(core::tk_logical_scale(&root), 1.0, 0.01);

  test::Win32Sim sim;
  sim.add_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  // The second monitor starts where the first ends, at x = 1920. The window below spans x 2000 to
  // 3140 and so lies wholly on it, which keeps a lookup that just returns the first monitor from
  // passing.
  sim.add_monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1040});
  // Tk gives the id as text that may carry a 0x prefix; base 0 makes stoll take the number base
  // from that prefix.
  const std::int64_t tk_id = std::stoll(tk.call({"winfo", "id", "."}), nullptr, 0);
  const auto wrapper = sim.add_window({"TkTopLevel", 0, 0x16CF0000, 0, {2000, 100, 3140, 860}});
  // The id Tk reports belongs to a child window, and the wrapper above it is the real top level.
  // The handle lookup has to climb from one to the other.
  sim.adopt_tk_window(tk_id, {"TkChild", wrapper, 0x56000000, 0, {2000, 130, 3140, 860}});
  EXPECT_EQ(core::monitor_work_area_for_tk(&root), std::nullopt) << "no Windows host here";
  // Up to here the simulator was filled but not installed, so the lookup above found no host. From
  // this line on, the same root resolves against the simulated windows and monitors.
  platform::win32::ScopedHost host(sim);
  EXPECT_EQ(core::resolve_tk_top_level_hwnd(&root), wrapper);
  EXPECT_EQ(core::monitor_work_area_for_tk(&root), (WindowRect{1920, 0, 3840, 1040}));
  // An explicit point wins over the window's own position: (10, 10) is on the first monitor
  // although the window sits on the second.
  EXPECT_EQ(core::monitor_work_area_for_tk(&root, core::ScreenPoint{10, 10}), (WindowRect{0, 0, 1920, 1040}));
  // With the root gone the two lookups differ: the work area lets the Tcl error through, while the
  // handle lookup answers 0. A caller has to be ready for both.
  tk.destroy_root();
  EXPECT_THROW((void)core::monitor_work_area_for_tk(&root), tk::TclError) << "a destroyed root reaches the caller";
  EXPECT_EQ(core::resolve_tk_top_level_hwnd(&root), 0);
}

// Records every call the window makes on its frame and title bar.
struct ShellRecord {
  // Frame and title bar append to this one list, so a test can check the order of calls across the
  // two, not just within each.
  std::vector<std::string> calls;
  // Set this before activate(), since install() hands it back as its result.
  bool install_result = true;
  bool maximized = false;
  // The options the window passed to each factory. Tests call the callbacks in them to play the
  // part of the frame or the title bar.
  std::optional<WindowShellOptions> options;
  std::optional<TitleBarOptions> titlebar;
};

// Stands in for the frame. Actions are noted as text, while the plain queries for metrics,
// rectangle and maximized state answer without leaving an entry, so extra queries do not disturb
// the expected call lists.
class RecordingShell final : public WindowShell {
 public:
  explicit RecordingShell(ShellRecord& record) : record_(&record) {}
  // The comma operator notes the call first and then yields the scripted result.
  bool install() override { return note("install"), record_->install_result; }
  void uninstall() override { note("uninstall"); }
  // A fixed scale other than 1, so metrics taken from the frame can be told apart from unscaled
  // defaults.
  [[nodiscard]] ShellMetrics metrics() const override { return ShellMetrics::from_scale(1.5); }
  bool refresh_window_binding(std::string_view reason) override {
    note("refresh " + std::string(reason));
    return true;
  }
  // This rectangle comes back in the start-up geometry log line as live_top_rect=(260, 90, 1660,
  // 990).
  std::optional<ShellRect> current_window_rect() override { return ShellRect{260, 90, 1660, 990}; }
  void minimize() override { note("minimize"); }
  void toggle_maximize() override { note("toggle_maximize"); }
  void begin_drag(int x, int y) override { note("begin_drag " + std::to_string(x) + " " + std::to_string(y)); }
  void drag_motion(int x, int y) override { note("drag_motion " + std::to_string(x) + " " + std::to_string(y)); }
  void end_drag() override { note("end_drag"); }
  void cancel_drag() override { note("cancel_drag"); }
  void set_caption_hit_test_regions(ShellRect header, const std::array<ShellRect, 4>& controls) override {
    note("regions " + short_rect_text(header) + " " + rects_text(controls));
  }
  bool prepare_action(std::string_view action) override { return note("prepare " + std::string(action)), true; }
  bool is_maximized() override { return record_->maximized; }

 private:
  void note(const std::string& call) const { record_->calls.push_back(call); }
  ShellRecord* record_;
};

// Notes what the window tells its title bar in the list shared with the frame. The "bar" prefix
// keeps these entries apart from the frame's own.
class RecordingTitleBar final : public TitleBar {
 public:
  explicit RecordingTitleBar(ShellRecord& record) : record_(&record) {}
  void build() override { record_->calls.push_back("bar build"); }
  void update_metrics(const ShellMetrics& m) override {
    // One metric is enough to show which scale arrived: scale 2 gives a height of 100.
    record_->calls.push_back("bar metrics " + std::to_string(m.titlebar_height));
  }
  void set_maximized(bool on) override { record_->calls.push_back(std::string("bar maximized ") + (on ? "1" : "0")); }
  void set_connected(bool on) override { record_->calls.push_back(std::string("bar connected ") + (on ? "1" : "0")); }

 private:
  ShellRecord* record_;
};

// Builds a launcher window whose frame, title bar and browser are fakes. The window is declared
// last and so is destroyed first, while the interpreter, the record and the list its callbacks
// write to still exist.
struct ShellWindow {
  test::WindowScope scope;
  tk::Interp tk;
  ShellRecord record;
  std::vector<std::string> opened;
  bool browser_accepts = true;
  std::unique_ptr<CockpitLauncherUI> window;

  explicit ShellWindow(std::function<void(CockpitCollaborators&)> adjust = {}) {
    CockpitCollaborators collaborators = test::window_collaborators();
    // The factories capture this fixture by address, so it has to stay where it was constructed
    // for as long as the window lives.
    collaborators.make_window_shell = [this](tk::Interp&, WindowShellOptions options) {
      record.options = options;
      return std::make_unique<RecordingShell>(record);
    };
    collaborators.make_titlebar = [this](tk::Interp&, TitleBarOptions options) {
      record.titlebar = options;
      return std::make_unique<RecordingTitleBar>(record);
    };
    // Notes the address even when the browser is set to refuse, so a refused link still counts in
    // opened.
    collaborators.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return platform::UrlOpenOutcome{browser_accepts, {}};
    };
    // Runs after the fakes are in place, which lets a test replace one of them and keep the rest.
    // An empty function is skipped, as calling it would throw.
    if (adjust) adjust(collaborators);
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
  }
  // The frame as the activation puts it in place where the constructor requests it.
  void activate() { window->_shell().frame->_install_custom_window_shell(); }
  // Picks out the log lines about the frame, in log order, so that other start-up messages do not
  // upset the exact comparisons.
  [[nodiscard]] std::vector<std::string> shell_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : test::log_lines(*window)) {
      // Not "shell" alone: a log line may name a path that holds it.
      if (line.find("Windows shell") != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

TEST(CockpitWindowShell, NativeFrameWindowNeverAsksForTheFrameAndItsHandlersChangeNothing) {
  ShellWindow w;
  // Constructing the window alone must not touch the frame; activate() is what requests it.
  EXPECT_TRUE(w.record.calls.empty());
  EXPECT_TRUE(w.shell_lines().empty());
  // The handlers still answer "break", which in Tk stops further bindings for the event, even
  // though there is no frame to move.
  EXPECT_EQ(w.window->_shell().frame->_begin_shell_drag({5, 6}), "break");
  EXPECT_EQ(w.window->_shell().frame->_move_shell_drag({5, 6}), "break");
  EXPECT_EQ(w.window->_shell().frame->_end_shell_drag({}), "break");
  EXPECT_EQ(w.window->_shell().frame->_double_click_shell_header({}), "break");
  w.window->_shell().frame->_minimize_from_shell();
  // A full layout is passed, so the missing regions entry is due to the missing frame and not to
  // an empty size.
  w.window->_shell().frame->_update_shell_hit_test_regions(TabletViewportLayout{0, 0, 900, 700, 50, 649, 212, true});
  w.window->_shell().frame->_refresh_shell_status();
  w.window->_shell().frame->_restore_native_window_shell();
  EXPECT_TRUE(w.record.calls.empty());
  // The text has no bullet here; the same refresh with an active frame and title bar writes one in
  // front.
  EXPECT_EQ(test::window_var(w.tk, "shell_status_var"), "Disconnected");
}

TEST(CockpitWindowShell, ActivationFallsBackToTheNativeFrameOnRefusalOrFailedInstall) {
  {
    // The platform's own frame refuses here.
    ShellWindow w([](CockpitCollaborators& c) { c.make_window_shell = nullptr; });
    // A null factory selects the platform's frame, which cannot start without a Windows host. The
    // exception must end inside the activation and show up as the kind named in the log line.
    w.activate();
    EXPECT_FALSE(w.window->_shell().frame->_custom_window_shell_active());
    EXPECT_EQ(
        w.shell_lines(),
        (std::vector<std::string>{"Custom Windows shell unavailable; using the native window frame (RuntimeError)."}));
  }
  {
    ShellWindow w;
    // Here nothing throws: install() reports false. The log line therefore has no kind in
    // brackets, and the frame object and the start-up geometry job must both be gone.
    w.record.install_result = false;
    w.activate();
    EXPECT_FALSE(w.window->_shell().frame->_custom_window_shell_active());
    EXPECT_FALSE(w.window->_shell().frame->_window_shell());
    EXPECT_FALSE(w.window->_shell().frame->_shell_startup_geometry_job());
    EXPECT_EQ(w.shell_lines(),
              (std::vector<std::string>{"Custom Windows shell unavailable; using the native window frame."}));
  }
  {
    // An exception from the factory itself is caught too, and std::invalid_argument is logged as
    // ValueError.
    ShellWindow w([](CockpitCollaborators& c) {
      c.make_window_shell = [](tk::Interp&, WindowShellOptions) -> std::unique_ptr<WindowShell> {
        throw std::invalid_argument("bad aspect");
      };
    });
    w.activate();
    EXPECT_EQ(
        w.shell_lines(),
        (std::vector<std::string>{"Custom Windows shell unavailable; using the native window frame (ValueError)."}));
  }
}

TEST(CockpitWindowShell, ActiveFrameDrivesTitleBarHandlersRegionsStatusAndRestore) {
  ShellWindow w;
  // Set before the title bar is built, so its first maximized report has to come from the frame's
  // state: "bar maximized 1".
  w.record.maximized = true;
  w.activate();
  ASSERT_TRUE(w.window->_shell().frame->_custom_window_shell_active());
  ASSERT_TRUE(w.record.options);
  // The window hands its minimum size to the frame in the options.
  EXPECT_EQ(w.record.options->minimum_size, (std::pair{1040, 650}));
  EXPECT_EQ(w.window->_shell().frame->_window_shell_metrics(), ShellMetrics::from_scale(1.5));
  EXPECT_EQ(w.shell_lines(), (std::vector<std::string>{"Custom Flyvane Windows shell enabled."}));
  // The frame's diagnostic lines go to the window log.
  w.record.options->diagnostic_log("Windows shell install | ok");
  EXPECT_TRUE(test::has_line(*w.window, "Windows shell install | ok"));

  // The trailing space is deliberate: "live " still counts as connected. From "AUTO -> MSFS" the
  // status text keeps just the part after the arrow.
  test::enter_window_var(w.window->interp(), "connection_status_var", std::string_view("live "));
  test::enter_window_var(w.window->interp(), "selected_sim_var", std::string_view("AUTO -> MSFS"));
  // Building the bar also brings it up to date, which gives three entries in order: build,
  // maximized, connected.
  w.window->_shell().frame->_build_custom_titlebar(w.window->efb_layout()->frames()->screen_root);
  ASSERT_TRUE(w.record.titlebar);
  EXPECT_EQ(w.record.titlebar->status_var, launcher::window_variable_name("shell_status_var"));
  EXPECT_EQ(w.record.titlebar->background, "#EAF3FB");
  EXPECT_EQ(test::window_var(w.tk, "shell_status_var"), "\u25cf  Connected  \u00b7  MSFS");

  // From here the test acts as the title bar and then as the frame, calling the callbacks each was
  // given.
  const TitleBarOptions& bar = *w.record.titlebar;
  EXPECT_EQ(bar.on_drag_press({100, 200}), "break");
  EXPECT_EQ(bar.on_drag_motion({110, 205}), "break");
  EXPECT_EQ(bar.on_drag_release({}), "break");
  // A double click follows a press that may have begun a drag, so the window cancels the drag
  // before it toggles; the list shows cancel_drag, then toggle_maximize.
  EXPECT_EQ(bar.on_drag_double_click({}), "break");
  bar.on_minimize();
  bar.on_maximize();
  // A scale change reaches the title bar and also sets the metrics for the regions computed two
  // lines further down.
  w.record.options->on_metrics_changed(ShellMetrics::from_scale(2.0));
  // The bar learns its maximized state through this callback. The toggles above add no "bar
  // maximized" entry of their own.
  w.record.options->on_maximized_changed(false);
  // The header runs from 40 to 40 + 900 = 940 and from 30 to 30 + 50 = 80. The controls are laid
  // out from the right edge: 940 - 96 = 844, then 748 and 652, and 652 - 168 = 484 for the
  // website.
  w.window->_shell().frame->_update_shell_hit_test_regions(TabletViewportLayout{40, 30, 900, 700, 50, 649, 212, true});
  // Losing the connection also removes the simulator name from the text, though the selected
  // simulator is unchanged.
  test::enter_window_var(w.tk, "connection_status_var", std::string_view("STALE"));
  w.window->_shell().frame->_refresh_shell_status();
  EXPECT_EQ(test::window_var(w.tk, "shell_status_var"), "\u25cf  Disconnected");
  // The geometry line first refreshes the window binding, noted as "refresh startup_geometry", and
  // takes its rectangle from the frame.
  w.window->_shell().frame->_log_shell_startup_geometry();
  EXPECT_TRUE(test::has_line(*w.window,
                             "Windows shell startup geometry | persisted_window_maximized=false "
                             "tk_root_state=normal live_top_rect=(260, 90, 1660, 990)"))
      << text::join(test::log_lines(*w.window), "\n");
  w.window->_shell().frame->_restore_native_window_shell();
  // Restoring twice must be harmless: the list below holds a single uninstall.
  w.window->_shell().frame->_restore_native_window_shell();
  EXPECT_FALSE(w.window->_shell().frame->_custom_window_shell_active());
  EXPECT_EQ(w.record.calls, (std::vector<std::string>{
                                "install", "bar build", "bar maximized 1", "bar connected 1", "begin_drag 100 200",
                                "drag_motion 110 205", "end_drag", "cancel_drag", "toggle_maximize", "minimize",
                                "toggle_maximize", "bar metrics 100", "bar maximized 0",
                                // The scale 2 metrics: website 168, controls 96 each.
                                "regions (40,30,940,80) (484,30,652,80)(652,30,748,80)(748,30,844,80)(844,30,940,80)",
                                "bar connected 0", "refresh startup_geometry", "uninstall"}));
}

TEST(CockpitWindowShell, WebsiteOpensOnlyTheTrustedDashboardOnAWorkerAndReportsBack) {
  ShellWindow w;
  w.activate();
  // An empty server setting means the built-in default site.
  test::enter_window_var(w.tk, "server_var", std::string_view(""));
  // True means that the request was handed on, not that the browser took it. The outcome arrives
  // later as a log line, so the Tk loop has to run until then.
  ASSERT_TRUE(w.window->_shell().frame->_open_website_from_shell());
  test::run_tk_for(w.tk, 30000, [&] {
    return test::has_line(*w.window, "Opened Website link in system browser: https://flyvane.norvell.app/dashboard");
  });
  EXPECT_EQ(w.opened, (std::vector<std::string>{"https://flyvane.norvell.app/dashboard"}));
  // The frame is told about the website action under the name "site".
  EXPECT_EQ(w.record.calls.back(), "prepare site");

  // A browser that refuses, and a configured origin that is not trusted, each end in the
  // error box (answered here once it is up: the refusal comes back from the worker, on a
  // loaded machine long after the click) and a log line.
  const auto answer_box = [&] { test::answer_message_box(w.tk); };
  w.browser_accepts = false;
  answer_box();
  // Still true, because the refusal is not known until the opener has run.
  ASSERT_TRUE(w.window->_shell().frame->_open_website_from_shell());
  test::run_tk_for(w.tk, 30000,
                   [&] { return test::has_line(*w.window, "The default browser did not accept the Website link."); });
  EXPECT_TRUE(test::has_line(*w.window, "The default browser did not accept the Website link."));
  // One address has another host, one the plain http scheme and one another port; a match on the
  // host name alone would let the last two through.
  for (const char* server :
       {"https://evil.example", "http://flyvane.norvell.app", "https://flyvane.norvell.app:8443"}) {
    test::enter_window_var(w.tk, "server_var", std::string_view(server));
    answer_box();
    // These are turned down before any opener runs, so the answer is an immediate false.
    EXPECT_FALSE(w.window->_shell().frame->_open_website_from_shell()) << server;
  }
  // The accepted and the refused link make two; the three rejected origins added none.
  EXPECT_EQ(w.opened.size(), 2u);
  EXPECT_TRUE(test::has_line(
      *w.window, "Website link is unavailable because the configured Flyvane origin is not a trusted HTTPS origin."));
}

// The real title bar, with its maximize reports recorded.
class ObservedTitleBar final : public TitleBar {
 public:
  // Takes ownership of the inner bar but just points at the list, which must outlive this object.
  ObservedTitleBar(std::unique_ptr<TitleBar> inner, std::vector<std::string>& calls)
      : inner_(std::move(inner)), calls_(&calls) {}
  void build() override { inner_->build(); }
  void update_metrics(const ShellMetrics& m) override { inner_->update_metrics(m); }
  void set_maximized(bool on) override {
    // Noted before the call is passed on, so the entry exists even if the real bar fails.
    calls_->push_back(std::string("bar maximized ") + (on ? "1" : "0"));
    inner_->set_maximized(on);
  }
  void set_connected(bool on) override { inner_->set_connected(on); }
  // The cast is unchecked. It holds because the test wraps what make_flyvane_titlebar returns;
  // wrapping another kind of title bar would be undefined behaviour.
  [[nodiscard]] FlyvaneTitleBar& bar() { return static_cast<FlyvaneTitleBar&>(*inner_); }

 private:
  std::unique_ptr<TitleBar> inner_;
  std::vector<std::string>* calls_;
};

// Runs the real frame and title bar from activation through hit tests, maximizing and timers to
// the restore. The simulator and the call list are declared before the window so that they outlive
// it.
TEST(CockpitWindowShell, CustomFramePathOnTheSimulatedWindowsHost) {
  test::Win32Sim sim;
  sim.add_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
  ObservedTitleBar* bar = nullptr;
  std::vector<std::string> bar_calls;
  ShellWindow w([&](CockpitCollaborators& c) {
    c.make_window_shell = nullptr;  // the platform's frame
    c.make_titlebar = [&](tk::Interp& interp, TitleBarOptions options) -> std::unique_ptr<TitleBar> {
      auto observed = std::make_unique<ObservedTitleBar>(make_flyvane_titlebar(interp, std::move(options)), bar_calls);
      // The plain pointer is taken before ownership passes to the window, and is valid just as
      // long as the window keeps its title bar.
      bar = observed.get();
      return observed;
    };
  });
  w.tk.call({"update"});
  const std::int64_t tk_id = std::stoll(w.tk.call({"winfo", "id", "."}), nullptr, 0);
  const auto wrapper = sim.add_window({"TkTopLevel", 0, 0x16CF0000, 0, {100, 100, 1100, 767}});
  sim.adopt_tk_window(tk_id, {"TkChild", wrapper, 0x56000000, 0, {100, 100, 1100, 767}});
  // Read before activation, which replaces the window procedure; the restore at the end is
  // compared with this value.
  const auto native_wrapper = sim.native_procedure(wrapper);
  // Declared after the window and so removed before it. That is why the test restores the native
  // frame itself while the host is still installed.
  platform::win32::ScopedHost host(sim);

  w.activate();
  ASSERT_TRUE(w.window->_shell().frame->_custom_window_shell_active()) << text::join(w.shell_lines(), "\n");
  EXPECT_TRUE(test::has_line(*w.window, "Windows shell install | subclassed_hwnds=" + std::to_string(wrapper) + "," +
                                            std::to_string(tk_id) +
                                            " custom_styles=true framechanged=true dwm_border_result=true"
                                            " dwm_border_hresult=0x00000000"));
  // 0x16CF0000 without 0x00C00000, the WS_CAPTION bits, is 0x160F0000. The sizing border, system
  // menu and minimize and maximize bits stay set.
  EXPECT_EQ(sim.window(wrapper).style, 0x160F0000);
  // The frame belongs to the wrapper, not to the child window whose id Tk reports.
  EXPECT_EQ(w.window->_shell().frame->_window_shell()->hwnd(), wrapper);
  // The pointer bindings sit beside the root's own.
  EXPECT_NE(w.tk.call({"bind", ".", "<B1-Motion>"}).find("::flyvane::cb"), std::string::npos);

  w.window->_shell().frame->_build_custom_titlebar(w.window->efb_layout()->frames()->screen_root);
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->bar().maximize_button());
  // The bar gets exactly one report while it is built. The wait after maximizing relies on this
  // count.
  EXPECT_EQ(bar_calls, (std::vector<std::string>{"bar maximized 0"}));

  // The caption regions reach the window procedure's hit test.
  w.window->_shell().frame->_update_shell_hit_test_regions(TabletViewportLayout{0, 0, 1000, 667, 50, 617, 212, false});
  // WM_NCHITTEST carries the screen position in one number, y in the high word and x in the low
  // one: (600, 120) becomes 120 * 65536 + 600 = 7864920.
  const auto lparam = [](int x, int y) { return static_cast<std::int64_t>((y & 0xFFFF) << 16 | (x & 0xFFFF)); };
  // The wrapper starts at (100, 100), so this is (500, 20) inside the window, within the header of
  // height 50.
  EXPECT_EQ(sim.send_message(wrapper, core::WM_NCHITTEST, 0, lparam(600, 120)), core::HTCAPTION);
  // Three pixels from the left edge the Tk child answers HTTRANSPARENT, which makes Windows pass
  // the hit test on to the window beneath, here the wrapper.
  EXPECT_EQ(sim.send_message(tk_id, core::WM_NCHITTEST, 0, lparam(103, 400)), core::HTTRANSPARENT);

  // Maximize from the title bar: Windows reports the size, and the glyph follows from Tk's loop.
  w.window->_shell().frame->_toggle_maximize_from_shell();
  // The simulated window is zoomed at once, but the title bar's report needs the Tk loop, so one
  // is checked directly and the other awaited.
  EXPECT_TRUE(sim.window(wrapper).zoomed);
  test::run_tk_for(w.tk, 30000, [&] { return bar_calls.size() >= 2; });
  EXPECT_EQ(bar_calls.back(), "bar maximized 1");
  EXPECT_EQ(w.tk.call({*bar->bar().maximize_button(), "cget", "-text"}), "\u2750");

  // The lifetime probes and the start-up geometry line run on the real root's timers and its
  // idle queue (a generous limit: a loaded machine runs them late, the idle one after the
  // timers that came due meanwhile).
  const auto after_idle_logged = [&] {
    const auto lines = test::log_lines(*w.window);
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("Windows shell HWND lifetime | point=after_idle ");
    });
  };
  // Waits for three independent things: the idle probe, the 1500 ms probe and the end of the
  // geometry job. The count of 1 in the probe line is the hit test sent to the wrapper above;
  // sending it another one would change the expected text.
  test::run_tk_for(w.tk, 30000, [&] {
    return after_idle_logged() && test::has_line(*w.window, "Windows shell WndProc integrity | point=after_1500ms hwnd=" +
                                         std::to_string(wrapper) + " cached_callback_ptr=" +
                                         std::to_string(sim.window(wrapper).wndproc) + " live_wndproc_ptr=" +
                                         std::to_string(sim.window(wrapper).wndproc) +
                                         " callback_still_installed=true wm_nchittest_count=1") &&
           !w.window->_shell().frame->_shell_startup_geometry_job();
  });
  const auto lines = test::log_lines(*w.window);
  EXPECT_TRUE(after_idle_logged()) << text::join(lines, "\n");
  // The rectangle is the monitor's work area because the window was maximized before the job ran,
  // while Tk still reports the root as normal.
  EXPECT_TRUE(test::has_line(*w.window, "Windows shell startup geometry | persisted_window_maximized=false "
                                        "tk_root_state=normal live_top_rect=(0, 0, 1920, 1040)"))
      << text::join(lines, "\n");

  // Before the root goes, the native frame comes back.
  w.window->_shell().frame->_restore_native_window_shell();
  EXPECT_FALSE(w.window->_shell().frame->_custom_window_shell_active());
  // The restore has to bring back both the original procedure and the original style, including
  // the caption bits.
  EXPECT_EQ(sim.window(wrapper).wndproc, native_wrapper);
  EXPECT_EQ(sim.window(wrapper).style, 0x16CF0000);
  // Counts calls into procedures that no longer exist; a callback left behind by the uninstall
  // would show up here.
  EXPECT_EQ(sim.dead_procedure_calls(), 0);
  const auto after = test::log_lines(*w.window);
  // Compared by its beginning, since the message counts that follow depend on how many messages
  // were handled.
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const std::string& l) {
    return l.starts_with("Windows shell uninstall | wm_nccalcsize_count=");
  }));
  // Root events after the frame went are answered by nobody and break nothing.
  w.tk.call({"event", "generate", ".", "<Motion>", "-x", "5", "-y", "5"});
  test::run_tk_for(w.tk, 100);
}

}  // namespace
}  // namespace flyvane_v2::launcher
