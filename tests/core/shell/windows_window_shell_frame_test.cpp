// The custom window frame on the simulated Windows host, with a recording Tk root: binding
// and rebinding, subclassing and its lifetime probes, install and uninstall, the window
// procedure, the caption hit test, the title-bar actions, the header drag and the
// aspect-locked edge resize.
#include "flyvane_v2/core/shell/windows_window_shell_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/win32_sim.hpp"

namespace flyvane_v2::core {

// Reaches the frame's private state for these tests.
class WindowsWindowShellTestAccess {
 public:
  // These accessors read the private containers without going through the shell's public calls, so
  // a check here neither refreshes the binding nor writes a log line.
  static bool custom_mode(const WindowsWindowShell& s) { return s.custom_mode_; }
  static std::vector<std::int64_t> subclassed(const WindowsWindowShell& s) { return s.original_wndprocs_.keys(); }
  static std::size_t callbacks(const WindowsWindowShell& s) { return s.wndproc_callbacks_.size(); }
  static std::vector<std::int64_t> saved_styles(const WindowsWindowShell& s) { return s.original_styles_.keys(); }
  // Returns -1 when the handle has no counter. That differs from 0, which a subclassed window
  // reads until its first WM_NCHITTEST, so a test can tell "not subclassed" from "not hit yet".
  static std::int64_t hit_count(const WindowsWindowShell& s, std::int64_t h) {
    const std::int64_t* c = s.nchittest_counts_.find(h);
    return c ? *c : -1;
  }
  static void subclass(WindowsWindowShell& s, std::int64_t h) { s.subclass(h); }
  static void detach(WindowsWindowShell& s, std::int64_t h) { s.detach_subclass(h); }
  // Enters the window procedure directly instead of through the simulator's dispatch, which allows
  // a call with a handle that was not subclassed.
  static std::int64_t proc(WindowsWindowShell& s, std::int64_t h, std::uint32_t m, std::uint64_t w, std::int64_t l) {
    return s.window_proc(h, m, w, l);
  }
  static bool integrity(WindowsWindowShell& s, std::string_view point) { return s.record_wndproc_integrity(point); }
  static int hit_test(WindowsWindowShell& s, std::int64_t lparam) { return s.hit_test(lparam); }
  static void set_drag_moving(WindowsWindowShell& s, bool on) { s.drag_moving_ = on; }
  static bool resizing(const WindowsWindowShell& s) { return s.resize_edge_.has_value(); }
  static bool dwm_suppressed(const WindowsWindowShell& s) { return s.dwm_border_suppressed_; }
  static std::optional<std::int32_t> dwm_hresult(const WindowsWindowShell& s) { return s.dwm_border_hresult_; }
};

namespace frame_test {
namespace win32 = platform::win32;
using Access = WindowsWindowShellTestAccess;
using HWND = win32::HWND;

constexpr std::int64_t kNativeStyle = 0x16CF0000;  // visible, clip siblings, overlapped window
// The native style without the two bits of WS_CAPTION: 0x16CF0000 minus 0x00C00000 gives
// 0x160F0000. The bits for the sizing frame, the system menu and the minimize and maximize boxes
// stay set.
constexpr std::int64_t kCustomStyle = 0x160F0000;

// The Tk root as the frame sees it; timers, idle calls and bindings wait for the test.
class RecordingTkRoot final : public ShellTkHost {
 public:
  // Tk counts scaling in pixels per point, and a point is 1/72 inch, so 96 / 72 = 1.3333 stands
  // for 96 DPI.
  std::string scaling = "1.3333333333333333";
  std::int64_t id = 0;
  // When set, after() throws as a destroyed Tk application would, before the callback is stored,
  // so nothing is queued by the refused call.
  bool refuse_after = false;
  int updates = 0;
  std::vector<std::pair<int, std::function<void()>>> timers;
  std::vector<std::function<void()>> idle;
  std::vector<std::pair<std::string, ShellTkEventHandler>> bindings;
  std::vector<std::string> cursors;
  // Matches the initial window rectangle (100, 100, 1100, 767): 1000 wide and 667 high. It is a
  // plain field, so moves made in the simulator do not change it.
  ShellRootGeometry geometry{100, 100, 1000, 667};

  std::string tk_scaling() override { return scaling; }
  std::string window_id() override { return std::to_string(id); }
  void update_idletasks() override { ++updates; }
  void after(int ms, std::function<void()> fn) override {
    if (refuse_after) throw std::runtime_error("can't invoke \"after\" command: application has been destroyed");
    timers.emplace_back(ms, std::move(fn));
  }
  void after_idle(std::function<void()> fn) override { idle.push_back(std::move(fn)); }
  void bind_added(std::string_view sequence, ShellTkEventHandler handler) override {
    bindings.emplace_back(std::string(sequence), std::move(handler));
  }
  void set_cursor(std::string_view cursor) override { cursors.emplace_back(cursor); }
  ShellRootGeometry root_geometry() override { return geometry; }

  // Takes the queue away before running it, so an idle call scheduled by a callback lands in the
  // fresh queue and waits for the next run. The clear() is needed because a moved-from vector has
  // no guaranteed content. Returns how many callbacks ran.
  int run_idle() {
    auto batch = std::move(idle);
    idle.clear();
    for (auto& fn : batch) fn();
    return static_cast<int>(batch.size());
  }
  // Runs the timers of one delay, in order of scheduling.
  int run_timers(int ms) {
    // Due callbacks are collected first and run after the loop. A callback may call after(), and
    // growing the timer vector while it is being walked would invalidate the iterator. A timer
    // added that way waits for the next call, even with the same delay.
    std::vector<std::function<void()>> due;
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->first == ms) {
        due.push_back(std::move(it->second));
        // erase() already returns the following element, so the iterator is advanced by hand only
        // for timers that stay.
        it = timers.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& fn : due) fn();
    return static_cast<int>(due.size());
  }
  // Runs the handlers of one sequence in binding order and stops at the first that answers
  // "break", as Tk does. The empty result means that the event would go on to other bindings.
  std::string fire(std::string_view sequence, ShellTkEvent event) {
    for (auto& [seq, handler] : bindings) {
      if (seq == sequence && handler(event) == "break") return "break";
    }
    return "";
  }
  [[nodiscard]] std::vector<std::string> sequences() const {
    std::vector<std::string> out;
    for (const auto& b : bindings) out.push_back(b.first);
    return out;
  }
};

// Member order matters here: members are destroyed in reverse, so the shell goes first, while the
// simulator, the installed host, the Tk root and the vectors its callbacks write to are still
// alive.
struct Frame {
  test::Win32Sim sim;
  win32::ScopedHost host{sim};
  RecordingTkRoot tk;
  std::vector<std::string> lines;
  std::vector<bool> maximized_reports;
  std::vector<ShellMetrics> metric_reports;
  HWND top = 0, child = 0;
  std::unique_ptr<WindowsWindowShell> shell;

  // The three callbacks replace whatever the caller put in the options; the other option values
  // pass through. They capture this, so a Frame has to stay where it was constructed. No install
  // happens here, which lets a test change the simulator first.
  explicit Frame(WindowsWindowShellOptions options = {}, std::string scaling = "1.3333333333333333") {
    tk.scaling = std::move(scaling);
    sim.add_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    top = sim.add_window({"TkTopLevel", 0, kNativeStyle, 0, {100, 100, 1100, 767}});
    child = sim.add_window({"TkChild", top, 0x56000000, 0, {100, 100, 1100, 767}});
    // Tk reports the child's handle, not that of the top-level window, so the shell has to find
    // the top through the parent chain. Both windows start with the same rectangle, which means
    // the child covers the whole top-level window.
    tk.id = child;
    options.diagnostic_log = [this](std::string_view line) { lines.emplace_back(line); };
    options.on_maximized_changed = [this](bool on) { maximized_reports.push_back(on); };
    options.on_metrics_changed = [this](const ShellMetrics& m) { metric_reports.push_back(m); };
    shell = std::make_unique<WindowsWindowShell>(tk, std::move(options));
  }
  WindowsWindowShell& s() { return *shell; }
  // Matches by prefix, so a caller can count one kind of line or, with a longer prefix, only the
  // lines for one point or reason.
  [[nodiscard]] int count(std::string_view prefix) const {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  // Returns the first match only. A test that wants a later line of the same kind has to clear the
  // lines beforehand. The placeholder names the missing prefix, so a failed comparison explains
  // itself.
  [[nodiscard]] std::string line(std::string_view prefix) const {
    for (const std::string& l : lines)
      if (l.starts_with(prefix)) return l;
    return "<no line " + std::string(prefix) + ">";
  }
  [[nodiscard]] win32::RECT rect(HWND h) { return sim.window(h).rect; }
  [[nodiscard]] std::string rect_of(HWND h) {
    const win32::RECT r = rect(h);
    return rect_text(WindowRect{r.left, r.top, r.right, r.bottom});
  }
  // A second top-level window with its own Tk child, as Tk makes when it replaces them.
  std::pair<HWND, HWND> replacement_windows() {
    // Placed and sized unlike the first pair, 900 by 600 at (300, 200), so a rectangle read after
    // rebinding shows which window it came from. The shell sees the pair only once the test puts
    // the new child's handle in tk.id.
    const HWND new_top = sim.add_window({"TkTopLevel", 0, kNativeStyle, 0, {300, 200, 1200, 800}});
    const HWND new_child = sim.add_window({"TkChild", new_top, 0x56000000, 0, {300, 200, 1200, 800}});
    return {new_top, new_child};
  }
  std::int64_t send(HWND h, std::uint32_t message, std::uint64_t wparam = 0, std::int64_t lparam = 0) {
    return sim.send_message(h, message, wparam, lparam);
  }
};

// Handles appear in most log lines in decimal, so the expected text is built with this. It is
// separate from Frame::s(), which returns the shell.
std::string s(HWND h) { return std::to_string(h); }

TEST(WindowsWindowShellState, ConstructionClampsItsInputsAndNeedsAWindowsHost) {
  struct Case {
    double ratio;
    std::pair<double, double> minimum;
    double stored_ratio;
    int narrowest;  // the width a resize far to the left stops at
  };
  // Minimum sizes are cut to whole pixels and raised to at least 1, and the stop width is the
  // larger of minimum width and minimum height times ratio. {0, -20} becomes 1 by 1, giving 1.
  // 900.7 becomes 900, equal to 600 * 1.5. {-0.9, 400.9} becomes 1 by 400, and 400 * 0.5 gives
  // 200. Both 0.2 and NaN are stored as a ratio of 0.5.
  const Case cases[] = {{0.2, {0, -20}, 0.5, 1},
                        {1.5, {900.7, 600.2}, 1.5, 900},
                        {std::numeric_limits<double>::quiet_NaN(), {-0.9, 400.9}, 0.5, 200}};
  for (const Case& c : cases) {
    WindowsWindowShellOptions options;
    options.tablet_aspect_ratio = c.ratio;
    options.minimum_size = c.minimum;
    Frame f(options);
    EXPECT_TRUE(f.sim.call_log().empty()) << "construction makes no Windows call";
    EXPECT_TRUE(f.lines.empty());
    // What the resize start line reports shows the stored ratio.
    ASSERT_TRUE(f.s().install());
    // x 1099 is the last column inside the window, whose right side of 1100 is exclusive.
    ASSERT_TRUE(f.s().begin_resize("right", 1099, 400));
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.6f", c.stored_ratio);
    EXPECT_TRUE(f.line("Windows shell resize start").ends_with(std::string(" tablet_ratio=") + ratio));
    // Far past the minimum to the left: the width stops at the larger of the minimum width
    // and the minimum height times the ratio.
    (void)f.s().resize_motion(-5000, 400);
    const win32::RECT r = f.rect(f.top);
    EXPECT_EQ(r.right - r.left, c.narrowest);
  }
  RecordingTkRoot tk;
  {
    WindowsWindowShellOptions options;
    // An infinite minimum is refused with an exception, unlike a NaN ratio, which is replaced. The
    // host is installed in this block, so the missing-host error cannot be what is thrown.
    options.minimum_size = {std::numeric_limits<double>::infinity(), 600};
    test::Win32Sim sim;
    win32::ScopedHost host(sim);
    EXPECT_THROW(WindowsWindowShell(tk, options), std::invalid_argument);
  }
  try {
    // The scoped host of the block above is gone by now, so construction finds none and has to
    // throw.
    WindowsWindowShell shell(tk);
    ADD_FAILURE() << "constructed without a Windows host";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "WindowsWindowShell is available only on Windows");
  }
}

TEST(WindowsWindowShellState, TextHelpers) {
  EXPECT_EQ(WindowsWindowShell::style_flags(0x00CF0000),
            "ws_caption=True ws_thickframe=True ws_minimizebox=True ws_maximizebox=True ws_sysmenu=True");
  // 0x00800000 is WS_BORDER, just one of the two bits that make up WS_CAPTION, and it already
  // reads as a caption. The test is therefore for either bit, not for both.
  EXPECT_EQ(WindowsWindowShell::style_flags(0x00800000),
            "ws_caption=True ws_thickframe=False ws_minimizebox=False ws_maximizebox=False ws_sysmenu=False");
  EXPECT_EQ(WindowsWindowShell::style_flags(0),
            "ws_caption=False ws_thickframe=False ws_minimizebox=False ws_maximizebox=False ws_sysmenu=False");
  // A 16-bit word is read as two's complement: values from 32768 up have 65536 subtracted, so
  // 65534 becomes -2. Screen coordinates need this, since monitors left of or above the primary
  // one have negative positions.
  for (auto [word, value] : {std::pair{0, 0}, {32767, 32767}, {32768, -32768}, {65534, -2}, {65535, -1}}) {
    EXPECT_EQ(WindowsWindowShell::signed_word(word), value) << word;
  }
  // x goes into the low word and y into the high word: 100 is 0x64 and 200 is 0xC8. Negative
  // values are cut to 16 bits, so -5 and -3 give 0xFFFB and 0xFFFD. The result stays a positive
  // 64-bit number and is not sign-extended.
  EXPECT_EQ(WindowsWindowShell::screen_lparam(100, 200), 0x00C80064);
  EXPECT_EQ(WindowsWindowShell::screen_lparam(-5, -3), 0xFFFDFFFB);
  EXPECT_EQ(WindowsWindowShell::screen_lparam(-1920, 300), 0x012CF880);
  // The lookup wants the exact edge name: "Left" and " top" give the empty cursor. Trimming and
  // lower-casing an edge is done by begin_resize, not here.
  const std::pair<std::optional<std::string_view>, std::string_view> cursors[] = {
      {"left", "size_we"},         {"bottom", "size_ns"},   {"top_left", "size_nw_se"}, {"bottom_right", "size_nw_se"},
      {"bottom_left", "size_ne_sw"}, {"Left", ""},           {std::nullopt, ""},          {" top", ""}};
  for (const auto& [edge, cursor] : cursors) EXPECT_EQ(WindowsWindowShell::resize_cursor(edge), cursor);
}

// ---------------------------------------------------------------------------------------
// Install and uninstall

TEST(WindowsWindowShellInstall, BindsStylesSubclassesBothWindowsAndLogsTheResult) {
  Frame f;
  // Tk's scaling still says 96 DPI, so metrics for 144 below prove that the window's own DPI wins.
  f.sim.window(f.top).dpi = 144;
  ASSERT_TRUE(f.s().install());
  EXPECT_EQ(f.tk.updates, 1);
  EXPECT_TRUE(Access::custom_mode(f.s()));
  EXPECT_EQ(f.s().hwnd(), f.top);
  // Only the caption bits have gone from the style.
  EXPECT_EQ(f.sim.window(f.top).style, kCustomStyle);
  EXPECT_TRUE(f.sim.procedure_id(f.top).has_value());
  EXPECT_TRUE(f.sim.procedure_id(f.child).has_value());
  // The two windows get different procedures, so removing the callback of one leaves the other's
  // in place.
  EXPECT_NE(f.sim.procedure_id(f.top), f.sim.procedure_id(f.child));
  ASSERT_EQ(f.sim.dwm_attributes().size(), 1u);
  // DWMWA_COLOR_NONE asks the desktop window manager to draw no border round the window.
  EXPECT_EQ(f.sim.dwm_attributes()[0].value, DWMWA_COLOR_NONE);
  EXPECT_EQ(f.s().metrics(), ShellMetrics::from_dpi(144));
  // The lifetime line already shows style 0x160F0000, so that probe runs after the restyle. The
  // install line lists the top-level window before the child, and the same order returns in the
  // counter texts.
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "Windows shell HWND lifetime | point=install tk=" + s(f.child) + " parent=" + s(f.top) +
                             " top=" + s(f.top) + " tk_class=TkChild parent_class=TkTopLevel top_class=TkTopLevel" +
                             " style=0x160F0000 exstyle=0x00000000 is_window=true is_visible=true" +
                             " window_rect=(100, 100, 1100, 767)",
                         "Windows shell HWND topology | tk=" + s(f.child) + " class=TkChild parent=" + s(f.top) +
                             " class=TkTopLevel top=" + s(f.top) +
                             " class=TkTopLevel style=0x160F0000 exstyle=0x00000000",
                         "Windows shell install | subclassed_hwnds=" + s(f.top) + "," + s(f.child) +
                             " custom_styles=true framechanged=true dwm_border_result=true"
                             " dwm_border_hresult=0x00000000"}));
  // Observers and pointer bindings, in their order; probes wait for their time.
  EXPECT_EQ(f.tk.sequences(), (std::vector<std::string>{"<Map>", "<Configure>", "<Motion>", "<ButtonPress-1>",
                                                          "<B1-Motion>", "<ButtonRelease-1>", "<Leave>"}));
  // One probe waits for idle time and three wait on timers. Nothing beyond the install-point probe
  // has been logged yet, because the recording root runs callbacks only when asked.
  EXPECT_EQ(f.tk.idle.size(), 1u);
  ASSERT_EQ(f.tk.timers.size(), 3u);
  EXPECT_EQ(f.tk.timers[0].first, 100);
  EXPECT_EQ(f.tk.timers[2].first, 1500);
  // Only the top-level window was restyled; its frame change came before the subclass, so
  // the window's own procedure answered it.
  EXPECT_EQ(f.sim.call_count("SetWindowPos"), 1);
  // SetWindowPos with a frame change makes Windows send WM_NCCALCSIZE. Had the subclass been in
  // place already, the frame would have answered a non-zero wParam itself and this message would
  // be missing here.
  EXPECT_EQ(f.sim.native_messages().back().message, WM_NCCALCSIZE);
  EXPECT_EQ(f.sim.native_messages().back().hwnd, f.top);
}

TEST(WindowsWindowShellInstall, DpiAndBorderColourVariants) {
  struct Case {
    const char* name;
    std::function<void(Frame&)> setup;
    ShellMetrics metrics;
    const char* install_tail;
  };
  const Case cases[] = {
      {"no GetDpiForWindow keeps Tk's scaling",
       [](Frame& f) { f.sim.set_export("GetDpiForWindow", false); }, ShellMetrics::from_scale(2.0),
       "dwm_border_result=true dwm_border_hresult=0x00000000"},
      {"a DPI of 0 counts as 96", [](Frame& f) { f.sim.fail("GetDpiForWindow", 1400); }, ShellMetrics::from_dpi(96),
       "dwm_border_result=true dwm_border_hresult=0x00000000"},
      {"no dwmapi", [](Frame& f) { f.sim.set_dwmapi(false); }, ShellMetrics::from_dpi(96),
       "dwm_border_result=false dwm_border_hresult=unavailable"},
      {"DWM refuses", [](Frame& f) { f.sim.fail("DwmSetWindowAttribute", 0); }, ShellMetrics::from_dpi(96),
       "dwm_border_result=false dwm_border_hresult=0x80004005"},
  };
  // Tk's 2x scale survives only when GetDpiForWindow does not exist. A call that exists but
  // answers 0 counts as 96 DPI, even though Tk says otherwise. In the two cases without a working
  // border call install still returns true, and only the tail of its line tells the difference:
  // "unavailable" without a result code, or the failing code itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f({}, "2.6666666666666665");  // Tk at 2x, used only where Windows gives no DPI
    // The fault is set after construction but before install. That is early enough, because the
    // constructor makes no Windows call.
    c.setup(f);
    ASSERT_TRUE(f.s().install());
    EXPECT_EQ(f.s().metrics(), c.metrics);
    EXPECT_TRUE(f.line("Windows shell install").ends_with(c.install_tail)) << f.line("Windows shell install");
  }
}

TEST(WindowsWindowShellInstall, FailedBindingRollsEverythingBack) {
  {
    // The Tk window handle is no window: nothing changes and no install line is written.
    Frame f;
    // The shell asks Tk for its handle during install, so changing it now is enough to make the
    // binding fail.
    f.tk.id = 0x7777;
    EXPECT_FALSE(f.s().install());
    EXPECT_FALSE(Access::custom_mode(f.s()));
    EXPECT_EQ(f.count("Windows shell install"), 0);
    EXPECT_EQ(f.sim.window(f.top).style, kNativeStyle);
  }
  {
    // The Tk child goes away while the top-level window is restyled: its subclass fails,
    // and the top-level window gets its own procedure and style back.
    Frame f;
    // The handle is copied into the procedure below, so it keeps naming the first child for as
    // long as the procedure lives.
    const HWND child = f.child;
    // This procedure stands in for the window's own one. The frame change after the restyle sends
    // WM_NCCALCSIZE, which gives a hook at exactly the moment between the restyle and the
    // subclassing of the child.
    auto watcher = std::make_shared<const win32::WindowProcedure>(
        [&f, child, native = f.sim.native_procedure(f.top)](HWND h, std::uint32_t m, std::uint64_t w, std::int64_t l) {
          // The check makes the destruction happen once, as a further WM_NCCALCSIZE can arrive
          // when the old style is put back.
          if (m == WM_NCCALCSIZE && f.sim.has_window(child)) f.sim.destroy_window(child);
          return f.sim.CallWindowProcW(native, h, m, w, l);
        });
    const auto watcher_address = f.sim.window_procedure_address(watcher);
    f.sim.window(f.top).wndproc = watcher_address;
    EXPECT_FALSE(f.s().install());
    EXPECT_FALSE(Access::custom_mode(f.s()));
    // The procedures, callbacks and saved styles all have to be empty. An entry left behind would
    // make a later install or uninstall act on state that no longer belongs to a window.
    EXPECT_TRUE(Access::subclassed(f.s()).empty());
    EXPECT_EQ(Access::callbacks(f.s()), 0u);
    EXPECT_TRUE(Access::saved_styles(f.s()).empty());
    // The procedure put back is the one found at install time, here the test's own, not the
    // simulator's native one.
    EXPECT_EQ(f.sim.window(f.top).wndproc, watcher_address);
    EXPECT_EQ(f.sim.window(f.top).style, kNativeStyle);
    // The last border write is the default colour, which hands the border back to the window
    // manager after install had turned it off.
    EXPECT_EQ(f.sim.dwm_attributes().back().value, DWMWA_COLOR_DEFAULT);
    EXPECT_EQ(f.count("Windows shell install"), 0);
  }
}

TEST(WindowsWindowShellInstall, UninstallLogsTheCountersAndRestoresTheNativeFrame) {
  {
    Frame f;
    // Uninstalling a shell that was not installed still writes its line. The two counter texts
    // differ when empty: the size counters print "{}" and the hit counters print "none".
    f.s().uninstall();
    EXPECT_EQ(f.lines, (std::vector<std::string>{"Windows shell uninstall | wm_nccalcsize_count=0 "
                                                 "wm_nccalcsize_counts={} wm_nchittest_counts=none"}));
  }
  Frame f;
  // Read before install, because afterwards the windows carry the shell's procedures and these are
  // the values the restore has to match.
  const auto native_top = f.sim.native_procedure(f.top);
  const auto native_child = f.sim.native_procedure(f.child);
  ASSERT_TRUE(f.s().install());
  f.send(f.top, WM_NCHITTEST, 0, WindowsWindowShell::screen_lparam(600, 400));
  f.send(f.top, WM_NCHITTEST, 0, WindowsWindowShell::screen_lparam(600, 400));
  f.send(f.child, WM_NCHITTEST, 0, WindowsWindowShell::screen_lparam(600, 400));
  f.lines.clear();
  f.s().uninstall();
  ASSERT_EQ(f.lines.size(), 1u);
  // The hits are 2 and 1 as sent above. The size counters are 0 because the frame change of
  // install came before the subclass and that of the restore comes after the detach. The text must
  // be built before the counters are dropped.
  EXPECT_EQ(f.lines[0], "Windows shell uninstall | wm_nccalcsize_count=0 wm_nccalcsize_counts={" + s(f.top) +
                            ": 0, " + s(f.child) + ": 0} wm_nchittest_counts=" + s(f.top) + ":2," + s(f.child) +
                            ":1");
  EXPECT_FALSE(Access::custom_mode(f.s()));
  EXPECT_EQ(f.sim.window(f.top).wndproc, native_top);
  EXPECT_EQ(f.sim.window(f.child).wndproc, native_child);
  EXPECT_EQ(f.sim.window(f.top).style, kNativeStyle);
  // The restore's frame change reached the window's own procedure, not the frame's.
  EXPECT_EQ(f.sim.native_messages().back().message, WM_NCCALCSIZE);
  f.lines.clear();
  EXPECT_TRUE(f.s().refresh_window_binding()) << "outside custom mode the refresh only reports validity";
  EXPECT_EQ(f.sim.window(f.top).style, kNativeStyle);
  EXPECT_TRUE(f.lines.empty());
  // Installed again: bound and subclassed again, the observers of the first install stay.
  ASSERT_TRUE(f.s().install());
  EXPECT_EQ(f.sim.window(f.top).style, kCustomStyle);
  EXPECT_EQ(Access::hit_count(f.s(), f.top), 0) << "counters restart with the new subclass";
  // Seven bindings and three timers are the numbers of the first install, so the second one adds
  // neither. Binding again would run a handler twice for one event.
  EXPECT_EQ(f.tk.bindings.size(), 7u);
  EXPECT_EQ(f.tk.timers.size(), 3u);
  // A window destroyed before uninstall is only forgotten.
  f.sim.destroy_window(f.child);
  f.s().uninstall();
  EXPECT_EQ(f.sim.window(f.top).wndproc, native_top);
  EXPECT_EQ(f.sim.dead_procedure_calls(), 0);
}

// ---------------------------------------------------------------------------------------
// Binding refresh

TEST(WindowsWindowShellBinding, RefreshRejectsInvalidWindowsOncePerReason) {
  Frame f;
  EXPECT_FALSE(f.s().refresh_window_binding("manual")) << "hwnd 0 outside custom mode";
  EXPECT_TRUE(f.lines.empty());
  ASSERT_TRUE(f.s().install());
  f.lines.clear();
  // A topology can be handed in, which replaces the query. Neither handle exists in the simulator;
  // the log prints them in decimal, 0x9980 as 39296 and 0x9990 as 39312.
  WindowTopology gone{0x9990, "TkChild", 0, "", 0x9980, "", kNativeStyle, 0};
  EXPECT_FALSE(f.s().refresh_window_binding("after_idle", gone));
  // The second call with the same reason is rejected too but adds no line, whereas "map" gets a
  // line of its own. Without this a repeating probe could fill the log.
  EXPECT_FALSE(f.s().refresh_window_binding("after_idle", gone));
  EXPECT_FALSE(f.s().refresh_window_binding("map", gone));
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "Windows shell refresh rejected | reason=after_idle top=39296 tk=39312 invalid_hwnd=true",
                         "Windows shell refresh rejected | reason=map top=39296 tk=39312 invalid_hwnd=true"}));
  // A rejected refresh keeps the old binding instead of clearing it.
  EXPECT_EQ(f.s().hwnd(), f.top);
  // The same windows, unchanged: no style is written and no SetWindowPos made.
  f.sim.clear_call_log();
  EXPECT_TRUE(f.s().refresh_window_binding("before_drag"));
  // Writing an unchanged style would cause a needless frame change on each refresh, and refreshes
  // run before drags, resizes and other actions.
  EXPECT_EQ(f.sim.call_count("SetWindowLongPtrW"), 0);
  EXPECT_EQ(f.sim.call_count("SetWindowPos"), 0);
  EXPECT_EQ(f.line("Windows shell live style"),
            "Windows shell live style | reason=before_drag top=" + s(f.top) +
                " ws_caption=False ws_thickframe=True ws_minimizebox=True ws_maximizebox=True ws_sysmenu=True");
  // The live-style line is written once per reason, so the second refresh succeeds without adding
  // one.
  EXPECT_TRUE(f.s().refresh_window_binding("before_drag"));
  EXPECT_EQ(f.count("Windows shell live style"), 1);
  // A failing query inside the refresh reads as false, without a line.
  f.sim.raise("GetParent");
  f.lines.clear();
  // The exception of the query stops inside the refresh. Callers only have to test the result.
  EXPECT_FALSE(f.s().refresh_window_binding("geometry_query"));
  EXPECT_TRUE(f.lines.empty());
}

TEST(WindowsWindowShellBinding, ReplacedWindowsAreReboundAndDriftIsRepaired) {
  Frame f;
  ASSERT_TRUE(f.s().install());
  const auto native_child = f.sim.native_procedure(f.child);
  // A new Tk child under the same top-level window.
  const HWND child2 = f.sim.add_window({"TkChild", f.top, 0x56000000, 0, {100, 100, 1100, 767}});
  // Nothing notifies the shell of the new child. The refresh finds it by asking Tk for its handle
  // again.
  f.tk.id = child2;
  EXPECT_TRUE(f.s().refresh_window_binding("configure"));
  EXPECT_EQ(f.line("Windows shell Tk child rebound"),
            "Windows shell Tk child rebound | reason=configure top=" + s(f.top) + " tk=" + s(child2));
  EXPECT_EQ(f.s().hwnd(), f.top);
  EXPECT_TRUE(f.sim.procedure_id(child2).has_value());
  // The old child still exists, so it must get its own procedure back and not keep one that
  // belongs to the shell.
  EXPECT_EQ(f.sim.window(f.child).wndproc, native_child);
  EXPECT_EQ(Access::subclassed(f.s()), (std::vector<std::int64_t>{f.top, child2}));

  // A new top-level window: the old windows are detached and the old top restored.
  const auto [top2, child3] = f.replacement_windows();
  f.tk.id = child3;
  EXPECT_TRUE(f.s().refresh_window_binding("map"));
  EXPECT_EQ(f.line("Windows shell HWND rebound"), "Windows shell HWND rebound | reason=map old_top=" + s(f.top) +
                                                      " new_top=" + s(top2) + " tk=" + s(child3) +
                                                      " window_rect=(300, 200, 1200, 800)");
  EXPECT_EQ(f.s().hwnd(), top2);
  // The old top-level window is alive as well. It gets its caption back from the style saved for
  // it, and its entry leaves the saved styles, where only the new window remains.
  EXPECT_EQ(f.sim.window(f.top).style, kNativeStyle);
  EXPECT_EQ(f.sim.window(f.top).wndproc, f.sim.native_procedure(f.top));
  EXPECT_EQ(f.sim.window(child2).wndproc, f.sim.native_procedure(child2));
  EXPECT_EQ(f.sim.window(top2).style, kCustomStyle);
  EXPECT_EQ(Access::subclassed(f.s()), (std::vector<std::int64_t>{top2, child3}));
  EXPECT_EQ(Access::saved_styles(f.s()), (std::vector<std::int64_t>{top2}));
  EXPECT_EQ(f.s().current_window_rect(), (WindowRect{300, 200, 1200, 800}));

  // Style drift on the bound window, also when read back sign-extended.
  for (auto [live, before, after] :
       {std::tuple{kNativeStyle, "16CF0000", "160F0000"},
        std::tuple{static_cast<std::int64_t>(static_cast<std::int32_t>(0x96CF0000u)), "96CF0000", "960F0000"}}) {
    // The second value has bit 31 set and is stored as a negative 64-bit number. The shell has to
    // work on the low 32 bits: 0x96CF0000 without 0x00C00000 is 0x960F0000, and the log prints
    // eight digits without the sign extension.
    f.sim.window(top2).style = live;
    f.lines.clear();
    EXPECT_TRUE(f.s().refresh_window_binding("after_500ms"));
    EXPECT_EQ(f.lines.at(0), "Windows shell style drift repaired | reason=after_500ms top=" + s(top2) +
                                 " before=0x" + before + " after=0x" + after);
    // The mask drops the upper half, so the comparison holds whether or not the style was written
    // back sign-extended.
    EXPECT_EQ(f.sim.window(top2).style & 0xFFFFFFFF, std::stoll(after, nullptr, 16));
  }
}

// ---------------------------------------------------------------------------------------
// Subclassing and lifetime probes

TEST(WindowsWindowShellSubclass, FailureCarriesTheCodeAndAnOverlaidProcedureKeepsTheCallback) {
  Frame f;
  // The injected error makes Windows refuse the new procedure. The code is 5, which the exception
  // has to carry together with the handle.
  f.sim.fail("SetWindowLongPtrW", win32::ERROR_ACCESS_DENIED);
  try {
    Access::subclass(f.s(), f.top);
    ADD_FAILURE() << "subclassing succeeded";
  } catch (const win32::OsError& error) {
    EXPECT_EQ(error.code().value(), 5);
    EXPECT_TRUE(std::string(error.what()).starts_with("Could not subclass Flyvane HWND " + s(f.top) + ":"))
        << error.what();
  }
  EXPECT_TRUE(Access::subclassed(f.s()).empty());
  // No counter remains for a window whose subclass failed. Install succeeds on the same window
  // right after, so the failed attempt leaves nothing in its way.
  EXPECT_EQ(Access::hit_count(f.s(), f.top), -1);

  ASSERT_TRUE(f.s().install());
  f.tk.run_timers(1500);  // the 1500 ms probe checks the procedure after its refresh
  EXPECT_EQ(f.line("Windows shell WndProc integrity"),
            "Windows shell WndProc integrity | point=after_1500ms hwnd=" + s(f.top) +
                " cached_callback_ptr=" + std::to_string(f.sim.window(f.top).wndproc) +
                " live_wndproc_ptr=" + std::to_string(f.sim.window(f.top).wndproc) +
                " callback_still_installed=true wm_nchittest_count=0");
  // Another procedure installed over the frame's, forwarding to it.
  const auto ours = f.sim.window(f.top).wndproc;
  // Behaves like another component that subclasses the window later: it keeps the address it found
  // and forwards messages to it.
  auto overlay = std::make_shared<const win32::WindowProcedure>(
      [&f, ours](HWND h, std::uint32_t m, std::uint64_t w, std::int64_t l) { return f.sim.CallWindowProcW(ours, h, m, w, l); });
  const auto overlay_address = f.sim.window_procedure_address(overlay);
  f.sim.window(f.top).wndproc = overlay_address;
  // The check compares the live procedure with the one the shell installed, so an overlay reads as
  // "not installed" although messages still arrive through it.
  EXPECT_FALSE(Access::integrity(f.s(), "manual_resize_begin"));
  EXPECT_TRUE(f.line("Windows shell WndProc integrity | point=manual_resize_begin")
                  .ends_with(" live_wndproc_ptr=" + std::to_string(overlay_address) +
                             " callback_still_installed=false wm_nchittest_count=0"));
  f.s().uninstall();
  // Restoring the original here would cut the overlay out of the chain, so the shell leaves the
  // procedure alone when the live one is not its own.
  EXPECT_EQ(f.sim.window(f.top).wndproc, overlay_address) << "the overlaid procedure stays";
  // The overlay still forwards to the frame's callback, which stays callable.
  f.send(f.top, WM_NCHITTEST, 0, WindowsWindowShell::screen_lparam(600, 400));
  EXPECT_EQ(f.sim.dead_procedure_calls(), 0);
  Access::detach(f.s(), f.top);  // nothing left to detach
  EXPECT_EQ(f.sim.window(f.top).wndproc, overlay_address);
}

TEST(WindowsWindowShellSubclass, LifetimeProbesRunAtTheirPointsAndBurstsCollapse) {
  Frame f;
  ASSERT_TRUE(f.s().install());
  f.lines.clear();
  // The probes queued by install are run here one delay at a time: idle, then 100, 500 and 1500
  // ms, which gives one lifetime line for each point.
  EXPECT_EQ(f.tk.run_idle(), 1);
  EXPECT_TRUE(f.lines.at(0).starts_with("Windows shell HWND lifetime | point=after_idle tk=" + s(f.child) + " "));
  for (int delay : {100, 500}) EXPECT_EQ(f.tk.run_timers(delay), 1);
  EXPECT_EQ(f.count("Windows shell HWND lifetime"), 3);
  EXPECT_EQ(f.count("Windows shell WndProc integrity"), 0) << "only the 1500 ms probe checks the procedure";
  f.tk.run_timers(1500);
  EXPECT_EQ(f.count("Windows shell WndProc integrity | point=after_1500ms"), 1);

  // A map then a configure of the root before idle time: one probe, under "map".
  f.tk.fire("<Map>", {".", 0, 0});
  f.tk.fire("<Configure>", {".", 0, 0});
  // A binding on the Tk root also receives the events of its child widgets, so the handler has to
  // look at the widget path and ignore paths other than ".".
  f.tk.fire("<Configure>", {".!frame", 0, 0});
  EXPECT_EQ(f.tk.idle.size(), 1u);
  f.tk.run_idle();
  EXPECT_EQ(f.count("Windows shell HWND lifetime | point=map"), 1);
  EXPECT_EQ(f.count("Windows shell HWND lifetime | point=configure"), 0);
  // A child widget's configure schedules nothing; during a drag the probe is dropped.
  f.tk.fire("<Configure>", {".!frame", 0, 0});
  EXPECT_TRUE(f.tk.idle.empty());
  // Sets the drag flag directly, which spares the test a full press and motion sequence.
  Access::set_drag_moving(f.s(), true);
  f.tk.fire("<Configure>", {".", 0, 0});
  f.tk.run_idle();
  EXPECT_EQ(f.count("Windows shell HWND lifetime | point=configure"), 0);
  Access::set_drag_moving(f.s(), false);
  // A probe whose topology query fails logs its rejection once per point.
  f.sim.raise("GetParent", 2);
  f.tk.fire("<Configure>", {".", 0, 0});
  f.tk.run_idle();
  f.tk.fire("<Configure>", {".", 0, 0});
  f.tk.run_idle();
  EXPECT_EQ(f.count("Windows shell HWND lifetime rejected | point=configure reason=topology_unavailable"), 1);
  // After uninstall the observers stay but do nothing.
  f.s().uninstall();
  f.lines.clear();
  f.tk.fire("<Map>", {".", 0, 0});
  EXPECT_TRUE(f.tk.idle.empty());
  EXPECT_TRUE(f.lines.empty());
}

// ---------------------------------------------------------------------------------------
// Window procedure and hit test

TEST(WindowsWindowShellWndProc, EachMessageRule) {
  Frame f;
  ASSERT_TRUE(f.s().install());
  // The regions are in client coordinates. With the window at (100, 100), the header covers screen
  // y from 100 up to 149.
  const HitTestRect header{0, 0, 1000, 50};
  const auto controls = caption_control_rects(header, f.s().metrics());
  f.s().set_caption_hit_test_regions(header, {controls.begin(), controls.end()});
  const auto lp = [](int x, int y) { return WindowsWindowShell::screen_lparam(x, y); };
  // Three different answers for three messages, so a result shows at once whether it came from the
  // native procedure or from the frame.
  f.sim.set_native_answer(WM_NCHITTEST, 77);
  f.sim.set_native_answer(WM_NCCALCSIZE, 55);
  f.sim.set_native_answer(WM_GETMINMAXINFO, 44);

  // Hit testing: the bound window answers, the child hands edges through and passes the rest on.
  EXPECT_EQ(f.send(f.top, WM_NCHITTEST, 0, lp(103, 400)), HTLEFT);
  // HTTRANSPARENT makes Windows ask the window underneath in the same thread. The child covers the
  // whole top-level window, so without this answer the pointer would not reach the resize edges.
  EXPECT_EQ(f.send(f.child, WM_NCHITTEST, 0, lp(103, 400)), HTTRANSPARENT);
  EXPECT_EQ(f.send(f.child, WM_NCHITTEST, 0, lp(600, 120)), 77) << "the caption over the child is Tk's";
  EXPECT_EQ(f.send(f.top, WM_NCHITTEST, 0, lp(600, 120)), HTCAPTION);
  // Both child messages are counted, including the one that was passed on to the native procedure.
  EXPECT_EQ(Access::hit_count(f.s(), f.child), 2);

  // Non-client size: custom answer only for the bound window with a non-zero wParam.
  const std::size_t before = f.sim.native_messages().size();
  // Answering 0 to a non-zero wParam makes the whole window rectangle client area, which is what
  // removes the native frame while the sizing style stays set. The native procedure must not see
  // the message, or it would reserve space for its frame.
  EXPECT_EQ(f.send(f.top, WM_NCCALCSIZE, 1, 0), 0);
  EXPECT_EQ(f.sim.native_messages().size(), before);
  EXPECT_EQ(f.send(f.top, WM_NCCALCSIZE, 0, 0), 55);
  EXPECT_EQ(f.send(f.child, WM_NCCALCSIZE, 1, 0), 55);

  // Min/max: filled only for the bound window.
  win32::MINMAXINFO info{};
  // Windows passes the structure by address in lParam and reads the maximum size back from it.
  // 1920 by 1040 is the work area, so a maximized window leaves the taskbar strip free.
  EXPECT_EQ(f.send(f.top, WM_GETMINMAXINFO, 0, reinterpret_cast<std::int64_t>(&info)), 0);
  EXPECT_EQ(info.ptMaxSize.x, 1920);
  EXPECT_EQ(info.ptMaxSize.y, 1040);
  win32::MINMAXINFO child_info{};
  EXPECT_EQ(f.send(f.child, WM_GETMINMAXINFO, 0, reinterpret_cast<std::int64_t>(&child_info)), 44);
  EXPECT_EQ(child_info.ptMaxSize.x, 0);

  // Size kinds: maximized and restored are reported later, from the Tk loop.
  f.send(f.top, WM_SIZE, win32::SIZE_MAXIMIZED);
  f.send(f.top, WM_SIZE, win32::SIZE_RESTORED);
  f.send(f.top, WM_SIZE, test::Win32Sim::SIZE_MINIMIZED);
  f.send(f.child, WM_SIZE, win32::SIZE_MAXIMIZED);
  EXPECT_TRUE(f.maximized_reports.empty());
  // Of the four messages only two queue a report: the minimized one and the child's are ignored.
  // The callbacks run from the Tk loop and not inside the window procedure, and they keep the
  // order in which the messages came.
  EXPECT_EQ(f.tk.run_timers(0), 2);
  EXPECT_EQ(f.maximized_reports, (std::vector<bool>{true, false}));

  // DPI change: metrics, a move to the suggested rectangle, a queued report; then passed on.
  for (auto [wparam, dpi] : {std::pair{std::uint64_t{0x00900090}, 144}, {std::uint64_t{0}, 96}}) {
    win32::RECT suggested{50, 60, 1550, 1060};
    f.sim.set_native_answer(WM_DPICHANGED, 9);
    EXPECT_EQ(f.send(f.top, WM_DPICHANGED, wparam, reinterpret_cast<std::int64_t>(&suggested)), 9);
    EXPECT_EQ(f.s().metrics(), ShellMetrics::from_dpi(dpi));
    EXPECT_EQ(f.rect_of(f.top), "(50, 60, 1550, 1060)");
    // The metrics change at once, but their report waits in a timer of delay 0, so it has to be
    // run before the check.
    f.tk.run_timers(0);
    EXPECT_EQ(f.metric_reports.back(), ShellMetrics::from_dpi(dpi));
  }
  // A handle without a recorded procedure answers 0.
  EXPECT_EQ(Access::proc(f.s(), 0x4242, WM_SIZE, 0, 0), 0);

  // A failure never crosses back into Windows: 0, logged once per message.
  f.sim.raise("GetWindowRect", 2);
  EXPECT_EQ(f.send(f.top, WM_NCHITTEST, 0, lp(600, 120)), 0);
  EXPECT_EQ(f.send(f.top, WM_NCHITTEST, 0, lp(600, 120)), 0);
  EXPECT_EQ(f.count("Windows shell window procedure failed safely: OSError"), 1);
  // Tk refusing the deferred report drops it.
  f.tk.refuse_after = true;
  EXPECT_EQ(f.send(f.top, WM_SIZE, win32::SIZE_MAXIMIZED), 0);
}

TEST(WindowsWindowShellWndProc, CaptionHitTestGeometry) {
  Frame f;
  // Without a bound window there is no rectangle to test against, so the answer is plain client
  // area.
  EXPECT_EQ(Access::hit_test(f.s(), WindowsWindowShell::screen_lparam(103, 400)), HTCLIENT) << "unbound";
  ASSERT_TRUE(f.s().install());
  const auto lp = [](int x, int y) { return WindowsWindowShell::screen_lparam(x, y); };
  EXPECT_EQ(Access::hit_test(f.s(), lp(600, 120)), HTCLIENT) << "no regions yet";
  const HitTestRect header{0, 0, 1000, 50};
  const auto controls = caption_control_rects(header, f.s().metrics());
  f.s().set_caption_hit_test_regions(header, {controls.begin(), controls.end()});
  const std::pair<std::int64_t, int> cases[] = {
      {lp(103, 400), HTLEFT},          {lp(600, 120), HTCAPTION}, {lp(1062, 120), HTCLIENT},
      {lp(600, 300), HTCLIENT},        {lp(1095, 105), HTTOPRIGHT},
      {lp(1099, 766), HTBOTTOMRIGHT}};
  // Subtract 100 from each coordinate for client points. (962, 20) lies on a caption button and
  // stays client area so that Tk gets the click. (995, 5) lies in a corner that is also part of
  // the header, and the resize answer wins, so edges are tested before caption and buttons.
  for (const auto& [lparam, code] : cases) EXPECT_EQ(Access::hit_test(f.s(), lparam), code) << lparam;
  // A sign-extended lParam decodes to the same point as its 32-bit form, (1090, -10).
  EXPECT_EQ(lp(1090, -10), 0xFFF60442);
  // Windows may deliver the 32-bit value sign-extended to 64 bits. Only the two low words may be
  // used for the point.
  EXPECT_EQ(Access::hit_test(f.s(), static_cast<std::int32_t>(0xFFF60442u)), Access::hit_test(f.s(), 0xFFF60442));
  f.sim.window(f.top).zoomed = true;
  EXPECT_EQ(Access::hit_test(f.s(), lp(103, 400)), HTCLIENT);
  // Client y is 5, which belongs to the top resize band of a normal window. A maximized window has
  // no bands, so the same point is caption.
  EXPECT_EQ(Access::hit_test(f.s(), lp(600, 105)), HTCAPTION);
  // Without a client point the resize answer stands.
  f.sim.window(f.top).zoomed = false;
  // The resize test needs only the window rectangle, while the caption test needs the client
  // point. With the conversion failing twice, the edge is still found and the header point falls
  // back to client area.
  f.sim.fail("ScreenToClient", 1400, 2);
  EXPECT_EQ(Access::hit_test(f.s(), lp(103, 400)), HTLEFT);
  EXPECT_EQ(Access::hit_test(f.s(), lp(600, 120)), HTCLIENT);
}

// ---------------------------------------------------------------------------------------
// Actions

TEST(WindowsWindowShellActions, MaximizeMinimizeAndActionPreparation) {
  Frame f;
  // With no window bound the answer is false without asking Windows.
  EXPECT_FALSE(f.s().is_maximized(false));
  EXPECT_EQ(f.sim.call_count("IsZoomed"), 0);
  ASSERT_TRUE(f.s().install());
  f.lines.clear();
  EXPECT_TRUE(f.s().toggle_maximize());
  EXPECT_TRUE(f.sim.window(f.top).zoomed);
  EXPECT_EQ(f.rect_of(f.top), "(0, 0, 1920, 1040)") << "the work area, through WM_GETMINMAXINFO";
  EXPECT_TRUE(f.s().is_maximized());
  EXPECT_EQ(f.line("Windows shell maximize input"), "Windows shell maximize input | cached_hwnd=" + s(f.top) +
                                                        " resolved_top_hwnd=" + s(f.top) +
                                                        " rebound=false showwindow_result=true");
  EXPECT_TRUE(f.s().toggle_maximize());
  EXPECT_FALSE(f.sim.window(f.top).zoomed);
  EXPECT_EQ(f.rect_of(f.top), "(100, 100, 1100, 767)");
  // The second toggle restores the window and returns true as well, but the input line is written
  // once per shell.
  EXPECT_EQ(f.count("Windows shell maximize input"), 1);
  f.tk.run_timers(0);
  EXPECT_EQ(f.maximized_reports, (std::vector<bool>{true, false}));

  EXPECT_TRUE(f.s().minimize());
  EXPECT_TRUE(f.sim.window(f.top).iconic);
  EXPECT_TRUE(f.s().minimize());
  EXPECT_EQ(f.count("Windows shell minimize input"), 1);

  // A blank name is accepted and logged under the word "action", once for both calls. " Site " is
  // trimmed and lower-cased, and the refresh behind it uses the reason "before_site".
  for (const char* action : {"", "   "}) EXPECT_TRUE(f.s().prepare_action(action));
  EXPECT_TRUE(f.s().prepare_action(" Site "));
  EXPECT_EQ(f.count("Windows shell action input | cached_hwnd="), 1);
  EXPECT_EQ(f.line("Windows shell site input"),
            "Windows shell site input | cached_hwnd=" + s(f.top) + " resolved_top_hwnd=" + s(f.top));
  EXPECT_EQ(f.count("Windows shell live style | reason=before_site"), 1);

  // No topology: no refresh, no ShowWindow, and the line says so.
  Frame g;
  ASSERT_TRUE(g.s().install());
  g.sim.raise("GetParent");
  g.sim.clear_call_log();
  // If the windows cannot be determined, toggling has to fail before ShowWindow, as the cached
  // handle may be stale. The line still names that cached handle next to a resolved one of 0.
  EXPECT_FALSE(g.s().toggle_maximize());
  EXPECT_EQ(g.sim.call_count("ShowWindow"), 0);
  EXPECT_EQ(g.line("Windows shell maximize input"), "Windows shell maximize input | cached_hwnd=" + s(g.top) +
                                                        " resolved_top_hwnd=0 rebound=false showwindow_result=false");
}

// ---------------------------------------------------------------------------------------
// Drag

TEST(WindowsWindowShellDrag, ThresholdMovementNativeMoveAndEnd) {
  Frame f;
  EXPECT_FALSE(f.s().drag_motion(10, 10)) << "no drag armed";
  ASSERT_TRUE(f.s().install());
  f.lines.clear();
  // A press and release without motion changes nothing.
  EXPECT_TRUE(f.s().begin_drag(600, 120));
  // end_drag tells whether the window was moved, so a plain click on the header gives false
  // although a drag was armed.
  EXPECT_FALSE(f.s().end_drag());
  EXPECT_EQ(f.rect_of(f.top), "(100, 100, 1100, 767)");
  EXPECT_EQ(f.line("Windows shell drag end"),
            "Windows shell drag end | moved=false before=(100, 100, 1100, 767) after=(100, 100, 1100, 767)"
            " wm_nccalcsize_count=0 wm_nccalcsize_counts={" +
                s(f.top) + ": 0, " + s(f.child) + ": 0} wm_nchittest_counts={" + s(f.top) + ": 0, " + s(f.child) +
                ": 0}");
  EXPECT_TRUE(f.line("Windows shell drag input").starts_with("Windows shell drag input | screen=600,120 cached_hwnd="));
  EXPECT_EQ(f.line("Windows shell drag start"),
            "Windows shell drag start | pointer=600,120 maximized=false window_rect=(100, 100, 1100, 767)");

  ASSERT_TRUE(f.s().begin_drag(600, 120));
  EXPECT_FALSE(f.s().drag_motion(603, 120)) << "inside the threshold";
  // 3 pixels across stay inside the threshold, but 3 across and 3 down pass it, so both axes count
  // together. The window then moves by the full distance from the press point, 3 and 3, without
  // losing the pixels used up by the threshold.
  EXPECT_TRUE(f.s().drag_motion(603, 123));
  EXPECT_EQ(f.rect_of(f.top), "(103, 103, 1103, 770)");
  // Tk captures the mouse on a press. The capture has to be released so that the posted caption
  // press can start the system's own move, which gives the window the usual snapping.
  EXPECT_TRUE(f.sim.capture_released());
  ASSERT_EQ(f.sim.posted().size(), 1u);
  EXPECT_EQ(f.sim.posted()[0].message, WM_NCLBUTTONDOWN);
  EXPECT_EQ(f.sim.posted()[0].lparam, WindowsWindowShell::screen_lparam(603, 123));
  EXPECT_EQ(f.line("Windows shell drag movement"),
            "Windows shell drag movement | manual_setwindowpos=true native_move_posted=true");
  // The posted caption press reaches the window's own procedure through the frame's tail.
  const std::size_t native_before = f.sim.native_messages().size();
  EXPECT_EQ(f.sim.pump_messages(), 1);
  EXPECT_EQ(f.sim.native_messages().at(native_before).message, WM_NCLBUTTONDOWN);
  // Once moving the threshold is 0: back to the start point is back to the start.
  EXPECT_TRUE(f.s().drag_motion(600, 120));
  EXPECT_EQ(f.rect_of(f.top), "(100, 100, 1100, 767)");
  // The queue was pumped empty above and this motion posts nothing, so the native move is
  // requested once per drag.
  EXPECT_EQ(f.sim.posted().size(), 0u);
  // The drag counts as moved even though the window is back at its start: the result follows the
  // motion, not the difference between the rectangles.
  EXPECT_TRUE(f.s().end_drag());
  EXPECT_EQ(f.count("Windows shell drag end"), 1) << "once per shell";
  f.s().cancel_drag();
  EXPECT_FALSE(f.s().drag_motion(700, 200));

  // A window that dies during a drag ends it.
  ASSERT_TRUE(f.s().begin_drag(600, 120));
  f.sim.destroy_window(f.child);
  f.sim.destroy_window(f.top);
  // The first motion finds the window gone and ends the drag. The second meets no armed drag, so
  // the stale-window line appears only once.
  EXPECT_FALSE(f.s().drag_motion(650, 150));
  EXPECT_FALSE(f.s().drag_motion(660, 150));
  EXPECT_EQ(f.count("Windows shell drag rejected | reason=stale_hwnd_during_motion"), 1);
  EXPECT_FALSE(f.s().begin_drag(600, 120));
  EXPECT_EQ(f.count("Windows shell drag rejected | reason=window_binding_unavailable cached_hwnd="), 1);
}

TEST(WindowsWindowShellDrag, DragOutOfTheMaximizedStateRestoresUnderThePointer) {
  for (auto [pointer, restored] : {std::pair{std::pair{1440, 24}, "(540, 0, 1740, 800)"},
                                   {std::pair{1440, 120}, "(540, 70, 1740, 870)"}}) {
    Frame f;
    // 1200 by 800 makes the numbers easy to follow. The pointer at x 1440 is at 1440 / 1920 = 0.75
    // of the maximized width, and 0.75 * 1200 = 900, so the restored left side is 1440 - 900 =
    // 540. With the pointer at y 120 the top is 70, which is 50 above it; at y 24 that would give
    // -26, and the top is 0 instead.
    f.sim.window(f.top).rect = {100, 100, 1300, 900};
    f.sim.window(f.child).rect = {100, 100, 1300, 900};
    ASSERT_TRUE(f.s().install());
    ASSERT_TRUE(f.s().toggle_maximize());
    f.tk.run_timers(0);
    ASSERT_EQ(f.rect_of(f.top), "(0, 0, 1920, 1040)");
    ASSERT_TRUE(f.s().begin_drag(1440, 20));
    EXPECT_EQ(f.rect_of(f.top), "(0, 0, 1920, 1040)") << "a press alone restores nothing";
    EXPECT_TRUE(f.s().drag_motion(pointer.first, pointer.second));
    EXPECT_FALSE(f.sim.window(f.top).zoomed);
    EXPECT_EQ(f.rect_of(f.top), restored);
    f.tk.run_timers(0);
    EXPECT_EQ(f.maximized_reports, (std::vector<bool>{true, false})) << "the glyph follows the restore";
    // Further motion is measured from the restored window.
    EXPECT_TRUE(f.s().drag_motion(pointer.first + 10, pointer.second));
    // 10 pixels further right gives 540 + 10 = 550. The start rectangle and start point were thus
    // taken anew at the restore; measured from the maximized window the result would be wrong.
    EXPECT_EQ(f.sim.window(f.top).rect.left, 550);
  }
}

// ---------------------------------------------------------------------------------------
// Resize

TEST(WindowsWindowShellResize, BindingsDriveAnAspectLockedResize) {
  Frame f;
  ASSERT_TRUE(f.s().install());
  f.lines.clear();
  // Pointer over the right band of the root (client x 992..999): sizing cursor, press breaks.
  EXPECT_EQ(f.tk.fire("<Motion>", {".!frame", 1095, 400}), "");
  EXPECT_EQ(f.tk.cursors.back(), "size_we");
  f.tk.fire("<Motion>", {".!frame", 600, 400});
  EXPECT_EQ(f.tk.cursors.back(), "");
  EXPECT_EQ(f.tk.fire("<ButtonPress-1>", {".!frame", 600, 400}), "") << "no band, no resize";
  // "break" keeps the press from the widget's other bindings, so grabbing an edge does not also
  // act as a click on the content.
  EXPECT_EQ(f.tk.fire("<ButtonPress-1>", {".!frame", 1095, 400}), "break");
  EXPECT_EQ(f.lines.at(0), "Windows shell resize input | edge=right screen=1095,400 hwnd=" + s(f.top) +
                               " window_rect=(100, 100, 1100, 767)");
  EXPECT_EQ(f.line("Windows shell resize start"),
            "Windows shell resize start | edge=right start_pointer=(1095, 400) start_rect=(100, 100, 1100, 767)"
            " tablet_ratio=1.500000");
  EXPECT_EQ(f.count("Windows shell WndProc integrity | point=manual_resize_begin"), 1);
  // A motion whose target is the press rectangle sends nothing but still breaks.
  f.sim.clear_call_log();
  EXPECT_EQ(f.tk.fire("<B1-Motion>", {".!frame", 1095, 400}), "break");
  EXPECT_EQ(f.sim.call_count("SetWindowPos"), 0);
  EXPECT_EQ(f.tk.fire("<B1-Motion>", {".!frame", 1195, 400}), "break");
  // 100 pixels to the right make the width 1100, and 1100 / 1.5 = 733.33 is rounded to 733, so the
  // bottom is 100 + 733 = 833. The next motion is measured from the press point again: 1200 wide,
  // 800 high, bottom 900.
  EXPECT_EQ(f.rect_of(f.top), "(100, 100, 1200, 833)");
  EXPECT_EQ(f.tk.fire("<B1-Motion>", {".!frame", 1295, 400}), "break");
  EXPECT_EQ(f.count("Windows shell resize movement"), 1);
  EXPECT_EQ(f.line("Windows shell resize movement"),
            "Windows shell resize movement | edge=right setwindowpos=true rect=(100, 100, 1200, 833)");
  EXPECT_EQ(f.tk.fire("<ButtonRelease-1>", {".!frame", 1295, 400}), "break");
  EXPECT_EQ(f.tk.cursors.back(), "");
  // The ratio error is 0 because 1200 / 800 is exactly 1.5. The size counter of the top-level
  // window is 2, one for each motion that changed the rectangle; the motion at the press point
  // made no call.
  EXPECT_EQ(f.line("Windows shell resize end"),
            "Windows shell resize end | edge=right before=(100, 100, 1100, 767) after=(100, 100, 1300, 900)"
            " aspect_ratio_error=0.000000 wm_nchittest_counts={" +
                s(f.top) + ": 0, " + s(f.child) + ": 0} wm_nccalcsize_counts={" + s(f.top) + ": 2, " + s(f.child) +
                ": 0}");
  EXPECT_FALSE(Access::resizing(f.s()));
  EXPECT_EQ(f.tk.fire("<B1-Motion>", {".!frame", 1395, 400}), "") << "the resize is over";
  EXPECT_EQ(f.tk.fire("<ButtonRelease-1>", {".!frame", 1395, 400}), "");
  // Leaving a child widget keeps the cursor; leaving the root resets it.
  f.tk.fire("<Motion>", {".!frame", 1299, 500});
  f.tk.fire("<Leave>", {".!frame", 0, 0});
  EXPECT_EQ(f.tk.cursors.back(), "size_we");
  f.tk.fire("<Leave>", {".", 0, 0});
  EXPECT_EQ(f.tk.cursors.back(), "");
  EXPECT_FALSE(f.s().end_resize());
}

TEST(WindowsWindowShellResize, RejectionsAndMotionTimeEnds) {
  Frame f;
  ASSERT_TRUE(f.s().install());
  struct Case {
    const char* edge;
    std::function<void(Frame&)> setup;
    const char* reason;
  };
  const Case cases[] = {
      {"", {}, "invalid_edge"},
      {"middle", {}, "invalid_edge"},
      {"right", [](Frame& g) { g.sim.raise("GetParent"); }, "window_binding_unavailable"},
      {"right", [](Frame& g) { g.sim.window(g.top).zoomed = true; }, "maximized"},
      {"right", [](Frame& g) { g.sim.fail("GetMonitorInfoW", 1400); }, "window_or_work_area_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The first two cases have an empty function, and calling one would throw.
    if (c.setup) c.setup(f);
    f.lines.clear();
    EXPECT_FALSE(f.s().begin_resize(c.edge, 1095, 400));
    // The reason is in the last line, because the input line and any refresh lines come before it.
    EXPECT_EQ(f.lines.back(), std::string("Windows shell resize rejected | reason=") + c.reason);
    EXPECT_FALSE(Access::resizing(f.s()));
    f.sim.window(f.top).zoomed = false;
  }
  // The input line is written before the checks, so a rejected resize still shows where it was
  // tried.
  EXPECT_TRUE(f.lines.front().starts_with("Windows shell resize input | edge=right"));
  f.lines.clear();
  f.s().begin_resize("", 1, 2);
  EXPECT_TRUE(f.lines.front().starts_with("Windows shell resize input | edge=unknown screen=1,2"));

  // Mixed case and blanks arm the edge; maximized during motion ends it.
  ASSERT_TRUE(f.s().begin_resize(" Bottom_Right ", 1095, 760));
  f.sim.window(f.top).zoomed = true;
  f.lines.clear();
  // The drag to a new size must not go on in a maximized window. The motion itself ends the resize
  // and clears the edge, so no button release is needed for that.
  EXPECT_FALSE(f.s().resize_motion(1200, 800));
  EXPECT_EQ(f.lines.at(0), "Windows shell resize rejected | reason=maximized_during_motion");
  EXPECT_TRUE(f.lines.at(1).starts_with("Windows shell resize end | edge=bottom_right"));
  EXPECT_FALSE(Access::resizing(f.s()));
  // While maximized no band exists: the press passes through.
  EXPECT_EQ(f.tk.fire("<ButtonPress-1>", {".!frame", 1095, 400}), "");
  f.sim.window(f.top).zoomed = false;

  // A window that dies mid-resize ends it with a stale-window line and an end line.
  ASSERT_TRUE(f.s().begin_resize("left", 101, 400));
  f.sim.destroy_window(f.child);
  f.sim.destroy_window(f.top);
  f.lines.clear();
  EXPECT_FALSE(f.s().resize_motion(50, 400));
  // The refresh that tried to rebind says why, then the resize ends.
  ASSERT_EQ(f.lines.size(), 3u);
  EXPECT_TRUE(f.lines.at(0).starts_with("Windows shell refresh rejected | reason=resize_motion "));
  EXPECT_EQ(f.lines.at(1), "Windows shell resize rejected | reason=stale_hwnd_during_motion");
  // The window rectangle can no longer be read, so the end line prints None for it and has no
  // ratio to compare.
  EXPECT_NE(f.lines.at(2).find(" after=None aspect_ratio_error=unavailable "), std::string::npos) << f.lines.at(2);
}

}  // namespace frame_test
}  // namespace flyvane_v2::core
