// The main window's guarded services: the trusted website address rules, and the Windows
// forms of work area, top-level window, notification state, flash and DPI awareness on the
// simulated host, against their neutral answers and the native forms without one.
#include "flyvane_v2/core/shell/shell_services.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/win32_sim.hpp"

namespace flyvane_v2::core {
namespace shell_services_test {
namespace win32 = platform::win32;

TEST(TrustedWebsiteAddress, EveryRuleOfTheCheck) {
  const std::string origin = "https://flyvane.norvell.app";
  struct Case {
    const char* candidate;
    std::optional<std::string> opened;
    const char* origin = "https://flyvane.norvell.app";
  };
  const Case cases[] = {
      {"https://flyvane.norvell.app/dashboard", "https://flyvane.norvell.app/dashboard"},
      {"  https://flyvane.norvell.app/dashboard\n", "https://flyvane.norvell.app/dashboard"},
      // Host case and trailing dots do not matter; the result names the origin as written.
      {"HTTPS://FlyVane.Norvell.App./dashboard", "https://flyvane.norvell.app/dashboard"},
      {"https://flyvane.norvell.app/x", "https://FlyVane.Norvell.App:443/x", "https://FlyVane.Norvell.App:443"},
      // A missing port, 443 and 0 are one port.
      {"https://flyvane.norvell.app:443/dashboard", "https://flyvane.norvell.app/dashboard"},
      {"https://flyvane.norvell.app:0/dashboard", "https://flyvane.norvell.app/dashboard"},
      {"https://flyvane.norvell.app:/dashboard", "https://flyvane.norvell.app/dashboard"},
      {"https://flyvane.norvell.app:8443/dashboard", std::nullopt},
      {"https://ops.example:8443/a", "https://ops.example:8443/a", "https://ops.example:8443"},
      {"https://flyvane.norvell.app:65536/", std::nullopt},
      {"https://flyvane.norvell.app:44x/", std::nullopt},
      {"https://flyvane.norvell.app/", std::nullopt, "https://flyvane.norvell.app:99999"},
      // No path: the origin's authority and "/"; the path is kept as written.
      {"https://flyvane.norvell.app", "https://flyvane.norvell.app/"},
      {"https://flyvane.norvell.app/a/../b%20c", "https://flyvane.norvell.app/a/../b%20c"},
      // Bare markers are dropped; any query or fragment text is refused.
      {"https://flyvane.norvell.app/dashboard?", "https://flyvane.norvell.app/dashboard"},
      {"https://flyvane.norvell.app/dashboard#", "https://flyvane.norvell.app/dashboard"},
      {"https://flyvane.norvell.app/dashboard?next=x", std::nullopt},
      {"https://flyvane.norvell.app/dashboard#top", std::nullopt},
      // User information, even empty.
      {"https://pilot:secret@flyvane.norvell.app/dashboard", std::nullopt},
      {"https://@flyvane.norvell.app/dashboard", std::nullopt},
      // Scheme and host.
      {"http://flyvane.norvell.app/dashboard", std::nullopt},
      {"https://flyvane.norvell.app/dashboard", std::nullopt, "http://flyvane.norvell.app"},
      {"https://evil.example/dashboard", std::nullopt},
      {"https://flyvane.norvell.app.evil.example/dashboard", std::nullopt},
      {"https:///dashboard", std::nullopt},
      {"", std::nullopt},
      {"not an address", std::nullopt},
      {"https://flyvane.norvell.app/", std::nullopt, ""},
      // What the desktop's opener could read differently.
      {"https://flyvane.norvell.app/dash board", std::nullopt},
      {"https://flyvane.norvell.app\\@evil.example/", std::nullopt},
      {"https://flyvane.norvell.app/\x01", std::nullopt},
      {"https://flyvane.norvell.app/caf\xc3\xa9", std::nullopt},
      {"https://[::1/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_trusted_website_url(c.candidate, c.origin), c.opened) << c.candidate << " on " << c.origin;
  }
}

// A Tk root that answers a window id, or fails as a destroyed root does.
class FakeRoot final : public ShellTkRoot {
 public:
  explicit FakeRoot(std::string id, bool destroyed = false) : id_(std::move(id)), destroyed_(destroyed) {}
  std::string tk_scaling() override { return "1.3333333333333333"; }
  std::string window_id() override {
    ++reads;
    if (destroyed_) throw std::runtime_error("bad window path name \".\"");
    return id_;
  }
  int reads = 0;

 private:
  std::string id_;
  bool destroyed_;
};

// Two monitors side by side, the second left of the primary, and the Tk window (0x40 as Tk
// names it) inside its wrapper 0x50.
struct Desk {
  test::Win32Sim sim;
  win32::HWND wrapper = 0, tk = 0;
  Desk() {
    sim.add_monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96);
    sim.add_monitor({-1920, 0, 0, 1080}, {-1872, 0, 0, 1080}, 144);  // taskbar on its left
    wrapper = sim.adopt_tk_window(0x50, {"TkTopLevel", 0, 0x16CF0000, 0, {100, 100, 1240, 860}});
    tk = sim.adopt_tk_window(0x40, {"TkChild", wrapper, 0x56000000, 0, {100, 130, 1240, 860}});
  }
};

TEST(WorkArea, ByPointByWindowAndTheNeutralAnswers) {
  Desk desk;
  FakeRoot root("0x40");
  EXPECT_EQ(monitor_work_area_for_tk(&root), std::nullopt) << "no host installed";
  EXPECT_EQ(root.reads, 0);
  win32::ScopedHost host(desk.sim);
  EXPECT_EQ(monitor_work_area_for_tk(&root), (WindowRect{0, 0, 1920, 1040}));
  EXPECT_EQ(desk.sim.call_count("MonitorFromWindow"), 1);
  EXPECT_EQ(desk.sim.call_log().front(), "GetAncestor(0x40, 2) -> 0x50");
  EXPECT_EQ(monitor_work_area_for_tk(&root, ScreenPoint{-500, 300}), (WindowRect{-1872, 0, 0, 1080}));
  EXPECT_EQ(monitor_work_area_for_tk(&root, ScreenPoint{-5000, 300}), (WindowRect{-1872, 0, 0, 1080})) << "nearest";
  EXPECT_EQ(monitor_work_area_for_tk(nullptr, ScreenPoint{10, 10}), std::nullopt);
  FakeRoot bad_id("not-a-window");
  EXPECT_EQ(monitor_work_area_for_tk(&bad_id, ScreenPoint{10, 10}), std::nullopt);
  desk.sim.fail("GetMonitorInfoW", 87);
  EXPECT_EQ(monitor_work_area_for_tk(&root), std::nullopt);
  desk.sim.raise("MonitorFromPoint");
  EXPECT_EQ(monitor_work_area_for_tk(&root, ScreenPoint{10, 10}), std::nullopt);
  FakeRoot destroyed("0x40", true);
  EXPECT_THROW((void)monitor_work_area_for_tk(&destroyed, ScreenPoint{10, 10}), std::runtime_error);
}

TEST(WorkArea, AWindowWithoutARootAncestorIsItsOwnTopLevel) {
  Desk desk;
  desk.sim.window(desk.tk).root_ancestor = 0;
  desk.sim.window(desk.tk).rect = {-900, 100, -100, 700};
  win32::ScopedHost host(desk.sim);
  FakeRoot root("0x40");
  EXPECT_EQ(monitor_work_area_for_tk(&root), (WindowRect{-1872, 0, 0, 1080}));
  EXPECT_EQ(resolve_tk_top_level_hwnd(&root), 0x40);
}

// Records what the native window-attention forms were asked.
class RecordingAttention final : public NativeWindowAttention {
 public:
  std::int64_t top_level_window(ShellTkRoot* root) override {
    calls.push_back(root ? "top_level root" : "top_level none");
    return 0x2a00007;
  }
  WindowNotificationState notification_state(std::int64_t window) override {
    calls.push_back("state " + std::to_string(window));
    return {true, false};
  }
  bool request_flash(std::int64_t window, bool stop, double count) override {
    calls.push_back("flash " + std::to_string(window) + (stop ? " stop " : " ") + std::to_string(count));
    return true;
  }
  std::vector<std::string> calls;
};

struct NativeAttentionScope {
  explicit NativeAttentionScope(NativeWindowAttention& forms) { set_native_window_attention(&forms); }
  ~NativeAttentionScope() { set_native_window_attention(nullptr); }
};

TEST(WindowAttention, WindowsFormsWithAHostNativeFormsWithoutOneNeutralWithNeither) {
  FakeRoot root("0x40");
  // Neither: the neutral answers.
  EXPECT_EQ(resolve_tk_top_level_hwnd(&root), 0);
  EXPECT_EQ(windows_window_notification_state(0x50), (WindowNotificationState{false, false}));
  EXPECT_FALSE(request_windows_taskbar_flash(0x50));
  EXPECT_FALSE(enable_per_monitor_v2_dpi_awareness());

  RecordingAttention native;
  NativeAttentionScope scope(native);
  EXPECT_EQ(resolve_tk_top_level_hwnd(&root), 0x2a00007);
  EXPECT_EQ(windows_window_notification_state(0x2a00007), (WindowNotificationState{true, false}));
  EXPECT_TRUE(request_windows_taskbar_flash(0x2a00007, false, 3));
  EXPECT_TRUE(request_windows_taskbar_flash(0x2a00007, true));
  EXPECT_EQ(native.calls, (std::vector<std::string>{"top_level root", "state 44040199", "flash 44040199 3.000000",
                                                    "flash 44040199 stop 5.000000"}));

  // With a Windows host the Windows forms answer and the native ones are not asked.
  Desk desk;
  win32::ScopedHost host(desk.sim);
  native.calls.clear();
  EXPECT_EQ(resolve_tk_top_level_hwnd(&root), 0x50);
  EXPECT_EQ(windows_window_notification_state(0x50), (WindowNotificationState{false, false}));
  EXPECT_TRUE(request_windows_taskbar_flash(0x50));
  EXPECT_TRUE(native.calls.empty());
}

TEST(WindowAttention, TopLevelWindowAndNotificationStateOnTheHost) {
  Desk desk;
  win32::ScopedHost host(desk.sim);
  FakeRoot root("0x40");
  EXPECT_EQ(resolve_tk_top_level_hwnd(&root), 0x50);
  desk.sim.window(desk.tk).root_ancestor = 0;
  EXPECT_EQ(resolve_tk_top_level_hwnd(&root), 0x40) << "no root ancestor: the Tk window itself";
  FakeRoot no_id("");
  EXPECT_EQ(resolve_tk_top_level_hwnd(&no_id), 0);
  FakeRoot destroyed("0x40", true);
  EXPECT_EQ(resolve_tk_top_level_hwnd(&destroyed), 0);
  EXPECT_EQ(resolve_tk_top_level_hwnd(nullptr), 0);
  desk.sim.raise("GetAncestor");
  EXPECT_EQ(resolve_tk_top_level_hwnd(&root), 0);

  desk.sim.clear_call_log();
  EXPECT_EQ(windows_window_notification_state(0), (WindowNotificationState{false, false}));
  EXPECT_EQ(windows_window_notification_state(0x999), (WindowNotificationState{false, false}));
  EXPECT_EQ(desk.sim.call_count("GetForegroundWindow"), 0) << "no foreground query for no window";
  desk.sim.set_foreground(0x50);
  EXPECT_EQ(windows_window_notification_state(0x50), (WindowNotificationState{true, false}));
  desk.sim.set_foreground(0x40);
  desk.sim.window(0x50).iconic = true;
  EXPECT_EQ(windows_window_notification_state(0x50), (WindowNotificationState{false, true}));
  desk.sim.raise("IsIconic");
  EXPECT_EQ(windows_window_notification_state(0x50), (WindowNotificationState{false, false}));
}

TEST(TaskbarFlash, FlagsAndCountClamping) {
  Desk desk;
  win32::ScopedHost host(desk.sim);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double count;
    bool stop;
    win32::DWORD flags;
    win32::UINT sent;
  };
  const Case cases[] = {{5, false, 2, 5},   {0, false, 2, 1},   {25, false, 2, 10}, {-3, false, 2, 1},
                        {2.9, false, 2, 2}, {10, false, 2, 10}, {7, true, 0, 0},    {nan, true, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.stop ? " stop" : ""));
    ASSERT_TRUE(request_windows_taskbar_flash(0x50, c.stop, c.count));
    const win32::FLASHWINFO& sent = desk.sim.flashes().back();
    EXPECT_EQ(sent.cbSize, sizeof(win32::FLASHWINFO));
    EXPECT_EQ(sent.hwnd, 0x50);
    EXPECT_EQ(sent.dwFlags, c.flags);
    EXPECT_EQ(sent.uCount, c.sent);
    EXPECT_EQ(sent.dwTimeout, 0u);
  }
  const std::size_t sent = desk.sim.flashes().size();
  desk.sim.clear_call_log();
  EXPECT_FALSE(request_windows_taskbar_flash(0));
  EXPECT_TRUE(desk.sim.call_log().empty()) << "no call for no window";
  EXPECT_FALSE(request_windows_taskbar_flash(0x999));
  EXPECT_FALSE(request_windows_taskbar_flash(0x50, false, nan));
  desk.sim.raise("FlashWindowEx");
  EXPECT_FALSE(request_windows_taskbar_flash(0x50));
  EXPECT_EQ(desk.sim.flashes().size(), sent);
  // The answer of FlashWindowEx itself is not the result: a handed-over request is true.
  desk.sim.fail("FlashWindowEx", 5);
  EXPECT_TRUE(request_windows_taskbar_flash(0x50));
}

TEST(DpiAwareness, PresentOnceAbsentAndFailing) {
  {
    Desk desk;
    win32::ScopedHost host(desk.sim);
    EXPECT_TRUE(enable_per_monitor_v2_dpi_awareness());
    EXPECT_EQ(desk.sim.dpi_awareness_context(), std::optional<win32::LONG_PTR>(-4));
    EXPECT_EQ(static_cast<std::uint64_t>(*desk.sim.dpi_awareness_context()), 0xFFFFFFFFFFFFFFFCull);
    EXPECT_FALSE(enable_per_monitor_v2_dpi_awareness()) << "the awareness was already set";
  }
  {
    Desk desk;
    desk.sim.set_export("SetProcessDpiAwarenessContext", false);
    win32::ScopedHost host(desk.sim);
    EXPECT_FALSE(enable_per_monitor_v2_dpi_awareness());
    EXPECT_EQ(desk.sim.dpi_awareness_context(), std::nullopt);
  }
  {
    Desk desk;
    win32::ScopedHost host(desk.sim);
    desk.sim.raise("SetProcessDpiAwarenessContext");
    EXPECT_FALSE(enable_per_monitor_v2_dpi_awareness());
  }
}

}  // namespace shell_services_test
}  // namespace flyvane_v2::core
