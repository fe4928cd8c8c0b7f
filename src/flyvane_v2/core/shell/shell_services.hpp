// The main window's guarded services around the custom frame: the monitor work area under
// a point or the Tk window, the trusted website address check, the taskbar-level window,
// its foreground and minimized state, the taskbar flash and per-monitor-v2 DPI awareness.
// The Windows forms run when a Windows host is present (platform/win32.hpp); each answers a
// neutral value (none, 0, (false, false), false) instead of an error. Without a host the
// three window-attention services go to the native forms below. Tk thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/shell/windows_window_shell.hpp"

namespace flyvane_v2::core {

// A Tk window id as Tk writes it ("0x2a00007" under X11, decimal elsewhere); none when it
// is no integer.
[[nodiscard]] std::optional<std::int64_t> parse_window_id(std::string_view text);

// The work area of the monitor nearest to `point`, or to the Tk window without one; none
// without a Windows host, without a root, or when a call fails. An error the interpreter
// reports while reading the root's window id reaches the caller.
[[nodiscard]] std::optional<WindowRect> monitor_work_area_for_tk(ShellTkRoot* root,
                                                                 std::optional<ScreenPoint> point = std::nullopt);

// Allow one credential-free HTTPS URL on the configured Flyvane origin: "https://", the
// origin's authority as written and the candidate's path; none for every refusal. The
// address goes to the desktop's opener, so a control character, an inner blank, a
// backslash or a non-ASCII character in either text is refused as well.
[[nodiscard]] std::optional<std::string> validate_trusted_website_url(std::string_view candidate,
                                                                      std::string_view trusted_origin);

// Resolve Tk's real taskbar-level HWND without assuming its child handle; 0 when none.
[[nodiscard]] std::int64_t resolve_tk_top_level_hwnd(ShellTkRoot* root);

struct WindowNotificationState {
  bool foreground = false;
  bool minimized = false;
  friend bool operator==(const WindowNotificationState&, const WindowNotificationState&) = default;
};
// Return (foreground, minimized) for a guarded top-level HWND.
[[nodiscard]] WindowNotificationState windows_window_notification_state(std::int64_t hwnd);

// Request or stop a bounded taskbar flash without changing window focus/state. The count
// is truncated and held to 1..10; true when the request was handed over.
bool request_windows_taskbar_flash(std::int64_t hwnd, bool stop = false, double count = 5);

// Request per-monitor-v2 awareness before Tk creates a window; false without a Windows host.
bool enable_per_monitor_v2_dpi_awareness();

// The forms of the three window-attention services where no Windows host exists: the Tk
// wrapper window, the urgency hint, the window manager's state and the input focus. Until
// a native layer is installed they answer the neutral values.
class NativeWindowAttention {
 public:
  virtual ~NativeWindowAttention() = default;
  [[nodiscard]] virtual std::int64_t top_level_window(ShellTkRoot* root) = 0;
  [[nodiscard]] virtual WindowNotificationState notification_state(std::int64_t window) = 0;
  virtual bool request_flash(std::int64_t window, bool stop, double count) = 0;
};
// Null puts the neutral forms back. Tk thread only.
void set_native_window_attention(NativeWindowAttention* forms) noexcept;

}  // namespace flyvane_v2::core
