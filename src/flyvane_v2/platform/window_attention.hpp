// Window attention on this platform's desktop (X11), in place of the Windows taskbar calls:
// which top-level window holds a widget, whether that window is in front or iconified, and
// the urgency hint that asks the desktop to draw the pilot's eye to it (the taskbar flash).
// Windows are X11 ids (0: none), on the display that DISPLAY names; the layer keeps its own
// connection to it. X errors of a window that has gone are answered as "no such window",
// never passed to the process-wide handler (whose default ends the program).
// Tk thread (or any one thread at a time).
#pragma once

#include <cstdint>
#include <optional>

namespace flyvane_v2::platform {

using NativeWindowId = std::uint64_t;

// The top-level client window that holds `window` (itself or the nearest ancestor that
// carries WM_CLASS, the one a window manager manages; for Tk the wrapper of a toplevel),
// else the ancestor just below the root; 0 when the window or the display is unknown.
[[nodiscard]] NativeWindowId top_level_window_of(NativeWindowId window);

[[nodiscard]] bool window_exists(NativeWindowId window);

struct WindowAttentionState {
  // The window manager's active window (_NET_ACTIVE_WINDOW, where it publishes one) is this
  // window, else the X input focus lies in it.
  bool foreground = false;
  // WM_STATE, as the window manager records it, is IconicState.
  bool iconified = false;
  friend bool operator==(const WindowAttentionState&, const WindowAttentionState&) = default;
};

// None when the window does not exist or the display cannot be reached.
[[nodiscard]] std::optional<WindowAttentionState> window_attention_state(NativeWindowId window);

// Sets (or clears) the urgency hint of WM_HINTS on the window, keeping its other hints; false
// when the window does not exist or the display cannot be reached. The desktop decides how
// it shows it (and for how long): a flash count has no meaning here.
bool request_window_attention(NativeWindowId window);
bool clear_window_attention(NativeWindowId window);
// The urgency hint as the window carries it now; none as above.
[[nodiscard]] std::optional<bool> window_attention_requested(NativeWindowId window);

}  // namespace flyvane_v2::platform
