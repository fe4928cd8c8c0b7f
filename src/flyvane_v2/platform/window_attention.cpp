#include "flyvane_v2/platform/window_attention.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

namespace flyvane_v2::platform {
namespace {

// Counts the X errors of one guarded stretch. Xlib's handler is process-wide, so it is set
// only for the stretch and the previous one is put back after the requests are synced.
int g_x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

std::mutex g_display_mutex;

// The layer's own connection, opened on first use and kept: each poll of the chat asks
// again while a flash is active, and a new connection each time would cost a round trip
// and a server resource. None while no display can be opened (asked again next time).
Display* display_locked() {
  static Display* display = nullptr;
  if (display == nullptr) display = XOpenDisplay(nullptr);
  return display;
}

// Runs `fn(display)` with X errors counted; answers false when the display is missing or
// any request of `fn` failed.
template <class Fn>
bool guarded(Fn&& fn) {
  std::lock_guard lock(g_display_mutex);
  Display* display = display_locked();
  if (display == nullptr) return false;
  XSync(display, False);
  g_x_errors = 0;
  XErrorHandler previous = XSetErrorHandler(count_x_error);
  const bool ok = fn(display);
  XSync(display, False);
  XSetErrorHandler(previous);
  return ok && g_x_errors == 0;
}

bool exists_on(Display* display, Window window) {
  XWindowAttributes attributes;
  return window != 0 && XGetWindowAttributes(display, window, &attributes) != 0;
}

bool has_wm_class(Display* display, Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return true;
}

// The window's parent; 0 at the root or on failure.
Window parent_of(Display* display, Window window, Window* root_out = nullptr) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  if (children != nullptr) XFree(children);
  if (root_out != nullptr) *root_out = root;
  return parent == root ? 0 : parent;
}

Window top_level_on(Display* display, Window window) {
  if (!exists_on(display, window)) return 0;
  Window below_root = window;
  for (Window current = window; current != 0; current = parent_of(display, current)) {
    if (has_wm_class(display, current)) return current;
    below_root = current;
  }
  return below_root;
}

// `inner` is `outer` or lies inside it.
bool within(Display* display, Window inner, Window outer) {
  for (Window current = inner; current != 0; current = parent_of(display, current)) {
    if (current == outer) return true;
  }
  return false;
}

std::optional<Window> net_active_window(Display* display) {
  const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  if (property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format, &items,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<Window> active;
  if (type == XA_WINDOW && format == 32 && items == 1 && data != nullptr) {
    active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return active;
}

bool iconic_on(Display* display, Window window) {
  const Atom property = XInternAtom(display, "WM_STATE", True);
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 2, False, property, &type, &format, &items, &after, &data) !=
      Success) {
    return false;
  }
  const bool iconic = type == property && format == 32 && items >= 1 && data != nullptr &&
                      *reinterpret_cast<unsigned long*>(data) == IconicState;
  if (data != nullptr) XFree(data);
  return iconic;
}

bool set_urgency(NativeWindowId id, bool urgent) {
  return guarded([&](Display* display) {
    const auto window = static_cast<Window>(id);
    if (!exists_on(display, window)) return false;
    XWMHints* hints = XGetWMHints(display, window);
    if (hints == nullptr) hints = XAllocWMHints();
    if (hints == nullptr) return false;
    if (urgent) {
      hints->flags |= XUrgencyHint;
    } else {
      hints->flags &= ~XUrgencyHint;
    }
    XSetWMHints(display, window, hints);
    XFree(hints);
    return true;
  });
}

}  // namespace

NativeWindowId top_level_window_of(NativeWindowId window) {
  Window found = 0;
  if (!guarded([&](Display* display) {
        found = top_level_on(display, static_cast<Window>(window));
        return true;
      })) {
    return 0;
  }
  return found;
}

bool window_exists(NativeWindowId window) {
  bool exists = false;
  return guarded([&](Display* display) {
           exists = exists_on(display, static_cast<Window>(window));
           return true;
         }) &&
         exists;
}

std::optional<WindowAttentionState> window_attention_state(NativeWindowId id) {
  WindowAttentionState state;
  const bool ok = guarded([&](Display* display) {
    const auto window = static_cast<Window>(id);
    if (!exists_on(display, window)) return false;
    if (const auto active = net_active_window(display)) {
      state.foreground = *active != 0 && within(display, *active, window);
    } else {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display, &focus, &revert);
      state.foreground = focus != None && focus != PointerRoot && within(display, focus, window);
    }
    state.iconified = iconic_on(display, window);
    return true;
  });
  if (!ok) return std::nullopt;
  return state;
}

bool request_window_attention(NativeWindowId window) { return set_urgency(window, true); }

bool clear_window_attention(NativeWindowId window) { return set_urgency(window, false); }

std::optional<bool> window_attention_requested(NativeWindowId id) {
  bool urgent = false;
  if (!guarded([&](Display* display) {
        const auto window = static_cast<Window>(id);
        if (!exists_on(display, window)) return false;
        XWMHints* hints = XGetWMHints(display, window);
        urgent = hints != nullptr && (hints->flags & XUrgencyHint) != 0;
        if (hints != nullptr) XFree(hints);
        return true;
      })) {
    return std::nullopt;
  }
  return urgent;
}

}  // namespace flyvane_v2::platform
