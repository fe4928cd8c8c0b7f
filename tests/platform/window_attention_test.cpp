// Window attention and the notification sound on the X server the GUI tests run under: the
// Tk root's wrapper window found, its urgency hint read back with XGetWMHints, focus given
// and taken, the window manager's active window and WM_STATE, and the sound's fallback.
#include "flyvane_v2/platform/window_attention.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "flyvane_v2/core/shell/shell_services.hpp"
#include "flyvane_v2/launcher/chat/pilot_chat_window.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/platform/notification_sound.hpp"
#include "flyvane_v2/tk/tk.hpp"
#include "support/env_guard.hpp"

namespace flyvane_v2::platform {
namespace {

// The test's own connection, as a window manager or another client would see the window.
struct Observer {
  Display* display = XOpenDisplay(nullptr);
  ~Observer() {
    if (display != nullptr) XCloseDisplay(display);
  }
  [[nodiscard]] std::optional<XWMHints> hints(NativeWindowId window) const {
    XWMHints* read = XGetWMHints(display, static_cast<Window>(window));
    if (read == nullptr) return std::nullopt;
    XWMHints copy = *read;
    XFree(read);
    return copy;
  }
  void set_window_property(Window on, const char* name, Atom type, unsigned long value) const {
    const Atom property = XInternAtom(display, name, False);
    XChangeProperty(display, on, property, type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display, False);
  }
  void delete_property(Window on, const char* name) const {
    XDeleteProperty(display, on, XInternAtom(display, name, False));
    XSync(display, False);
  }
};

NativeWindowId inner_window(tk::Interp& tk, const std::string& path) {
  return std::strtoull(tk.call({"winfo", "id", path}).c_str(), nullptr, 0);
}

TEST(WindowAttention, TheRootsWrapperCarriesTheUrgencyHintBesideItsOtherHints) {
  tk::Interp tk;
  tk.call({"update"});
  Observer observer;
  ASSERT_NE(observer.display, nullptr);
  const NativeWindowId inner = inner_window(tk, ".");
  const NativeWindowId top = top_level_window_of(inner);
  ASSERT_NE(top, 0u);
  // Tk's wrapper: the parent of the root's own window, the one with WM_CLASS.
  EXPECT_NE(top, inner);
  EXPECT_EQ(top_level_window_of(top), top);
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(observer.display, static_cast<Window>(top), &hint), 0);
  XFree(hint.res_name);
  XFree(hint.res_class);

  XWMHints input{};
  input.flags = InputHint;
  input.input = True;
  XSetWMHints(observer.display, static_cast<Window>(top), &input);
  XSync(observer.display, False);
  EXPECT_EQ(window_attention_requested(top), false);
  ASSERT_TRUE(request_window_attention(top));
  auto hints = observer.hints(top);
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->flags & XUrgencyHint, 0);
  EXPECT_NE(hints->flags & InputHint, 0);  // kept
  EXPECT_EQ(window_attention_requested(top), true);
  ASSERT_TRUE(clear_window_attention(top));
  hints = observer.hints(top);
  ASSERT_TRUE(hints);
  EXPECT_EQ(hints->flags & XUrgencyHint, 0);
  EXPECT_NE(hints->flags & InputHint, 0);

  // A window that has gone answers "no such window", and the program goes on.
  tk.call({"toplevel", ".gone"});
  tk.call({"update"});
  const NativeWindowId gone = top_level_window_of(inner_window(tk, ".gone"));
  ASSERT_NE(gone, 0u);
  EXPECT_TRUE(window_exists(gone));
  tk.call({"destroy", ".gone"});
  tk.call({"update"});
  EXPECT_FALSE(window_exists(gone));
  EXPECT_FALSE(request_window_attention(gone));
  EXPECT_FALSE(clear_window_attention(gone));
  EXPECT_EQ(window_attention_requested(gone), std::nullopt);
  EXPECT_EQ(window_attention_state(gone), std::nullopt);
  EXPECT_EQ(top_level_window_of(gone), 0u);
  EXPECT_EQ(top_level_window_of(0), 0u);
}

TEST(WindowAttention, ForegroundFollowsTheFocusOrTheManagersActiveWindowAndIconicIsWmState) {
  tk::Interp tk;
  tk.call({"toplevel", ".other"});
  tk.call({"update"});
  Observer observer;
  ASSERT_NE(observer.display, nullptr);
  const NativeWindowId top = top_level_window_of(inner_window(tk, "."));
  const NativeWindowId other = top_level_window_of(inner_window(tk, ".other"));
  ASSERT_NE(top, other);

  const auto focus_on = [&](const std::string& path) {
    tk.call({"focus", "-force", path});
    tk.call({"update"});
  };
  focus_on(".");
  EXPECT_EQ(window_attention_state(top), (WindowAttentionState{true, false}));
  focus_on(".other");
  EXPECT_EQ(window_attention_state(top), (WindowAttentionState{false, false}));
  EXPECT_EQ(window_attention_state(other), (WindowAttentionState{true, false}));

  // Where a window manager publishes its active window, that decides.
  const Window root = DefaultRootWindow(observer.display);
  observer.set_window_property(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, static_cast<unsigned long>(top));
  EXPECT_TRUE(window_attention_state(top)->foreground);
  EXPECT_FALSE(window_attention_state(other)->foreground);
  observer.set_window_property(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 0);
  EXPECT_FALSE(window_attention_state(other)->foreground);
  observer.delete_property(root, "_NET_ACTIVE_WINDOW");
  EXPECT_TRUE(window_attention_state(other)->foreground);

  // Iconified as the window manager records it.
  const Atom wm_state = XInternAtom(observer.display, "WM_STATE", False);
  observer.set_window_property(static_cast<Window>(top), "WM_STATE", wm_state, IconicState);
  EXPECT_EQ(window_attention_state(top), (WindowAttentionState{false, true}));
  observer.set_window_property(static_cast<Window>(top), "WM_STATE", wm_state, NormalState);
  EXPECT_FALSE(window_attention_state(top)->iconified);
}

TEST(WindowAttention, ChatDesktopFormsWorkOnTheRealWindowAndTheSoundFallsBackToTheBell) {
  tk::Interp tk;
  tk.call({"update"});
  // The desktop's forms behind the shell's services, as program start installs them.
  launcher::install_desktop_window_attention();
  struct Neutral {
    ~Neutral() { core::set_native_window_attention(nullptr); }
  } neutral_after;
  launcher::PilotChatDesktop desktop = launcher::platform_pilot_chat_desktop(tk);
  const std::int64_t hwnd = desktop.resolve_tk_top_level_hwnd();
  EXPECT_EQ(static_cast<NativeWindowId>(hwnd), top_level_window_of(inner_window(tk, ".")));
  tk.call({"focus", "-force", "."});
  tk.call({"update"});
  EXPECT_EQ(desktop.windows_window_notification_state(hwnd), (std::pair<bool, bool>{true, false}));
  EXPECT_EQ(desktop.windows_window_notification_state(0), (std::pair<bool, bool>{false, false}));
  EXPECT_TRUE(desktop.request_windows_taskbar_flash(hwnd, false, 5));
  EXPECT_EQ(window_attention_requested(static_cast<NativeWindowId>(hwnd)), true);
  EXPECT_TRUE(desktop.request_windows_taskbar_flash(hwnd, true, 0));
  EXPECT_EQ(window_attention_requested(static_cast<NativeWindowId>(hwnd)), false);
  EXPECT_FALSE(desktop.request_windows_taskbar_flash(0, false, 5));

  // No sound driver to be had: libcanberra refuses, and the bell stands in.
  test::ScopedEnv env;
  env.set("CANBERRA_DRIVER", "flyvane-no-such-driver");
  const SoundPlayOutcome refused = play_notification_sound();
  EXPECT_FALSE(refused.played);
  EXPECT_FALSE(refused.error.empty());
  EXPECT_TRUE(desktop.play_windows_notification_sound());
}

}  // namespace
}  // namespace flyvane_v2::platform
