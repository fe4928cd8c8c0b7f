// The frame's window procedure, its caption hit test and window rectangles, the min/max
// answer, and the title-bar actions (maximize, minimize, action preparation).
#include <cstdio>
#include <cstring>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/shell/windows_window_shell_detail.hpp"
#include "flyvane_v2/core/shell/windows_window_shell_frame.hpp"

namespace flyvane_v2::core {
namespace win32 = platform::win32;
using shell_detail::bool_text;
using shell_detail::handled_failure;

namespace {

// Relies on the sizing codes of Windows being consecutive, from HTLEFT (10) to HTBOTTOMRIGHT (17).
// HTCLIENT (1) and HTCAPTION (2) lie outside the range.
bool is_edge_code(int code) { return code >= HTLEFT && code <= HTBOTTOMRIGHT; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Window procedure

WindowsWindowShell::LRESULT WindowsWindowShell::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Nothing may cross back into Windows: a failure answers 0, logged once per message.
  try {
    return dispatch_message(hwnd, message, wparam, lparam);
  } catch (...) {
    // The exception is thrown again inside a nested try just to learn its type. A known failure
    // gives its short kind, anything else its type name, and nothing leaves this handler.
    std::string kind;
    try {
      throw;
    } catch (const std::exception& error) {
      const auto known = shell_failure_kind(error);
      kind = known ? std::string(*known) : current_exception_bare_type_name();
    } catch (...) {
      kind = current_exception_bare_type_name();
    }
    log_once("wndproc_failed:" + std::to_string(message), "Windows shell window procedure failed safely: " + kind);
    return 0;
  }
}

WindowsWindowShell::LRESULT WindowsWindowShell::dispatch_message(HWND hwnd, UINT message, WPARAM wparam,
                                                                 LPARAM lparam) {
  // The procedure can serve several windows, which is why counts and previous procedures are kept
  // per handle. The frame's own answers are for the bound window; for others messages are counted
  // and passed on, except for hits on a resize edge.
  const bool bound = hwnd == hwnd_;
  if (message == WM_NCHITTEST) {
    // The first message for a handle finds no entry and stores 1.
    std::int64_t* count = nchittest_counts_.find(hwnd);
    const std::int64_t next = (count ? *count : 0) + 1;
    nchittest_counts_.set(hwnd, next);
    const int hit = hit_test(lparam);
    if (bound) return hit;
    // Windows then offers the hit test to the top-level window beneath, which resizes.
    if (is_edge_code(hit)) return HTTRANSPARENT;
    return call_previous(hwnd, message, wparam, lparam);
  }
  if (message == WM_NCCALCSIZE) {
    ++nccalc_count_;
    const std::int64_t* count = nccalc_counts_.find(hwnd);
    nccalc_counts_.set(hwnd, (count ? *count : 0) + 1);
    if (bound) {
      // An empty answer means the frame has no calculation of its own for this case, and the
      // message goes to the previous procedure.
      if (const std::optional<std::int64_t> answer = custom_nccalc_result(custom_mode_, wparam)) return *answer;
    }
    return call_previous(hwnd, message, wparam, lparam);
  }
  if (message == WM_GETMINMAXINFO && bound) {
    // Answering 0 here skips the previous procedure, which might overwrite the bounds just filled
    // in.
    if (handle_getminmaxinfo(lparam)) return 0;
    return call_previous(hwnd, message, wparam, lparam);
  }
  if (message == WM_DPICHANGED && bound) {
    handle_dpi_changed(hwnd, wparam, lparam);
    return call_previous(hwnd, message, wparam, lparam);
  }
  // Windows sends SIZE_RESTORED for ordinary size changes too, so the callback can hear the same
  // state many times. Minimizing has another code and isn't reported.
  if (message == WM_SIZE && bound && (wparam == win32::SIZE_RESTORED || wparam == win32::SIZE_MAXIMIZED)) {
    if (on_maximized_changed_) {
      const bool maximized = wparam == win32::SIZE_MAXIMIZED;
      // The callback is copied into the task, so the task doesn't read this object when it runs
      // later.
      schedule([callback = on_maximized_changed_, maximized] { callback(maximized); });
    }
  }
  return call_previous(hwnd, message, wparam, lparam);
}

WindowsWindowShell::LRESULT WindowsWindowShell::call_previous(HWND hwnd, UINT message, WPARAM wparam,
                                                              LPARAM lparam) {
  const LONG_PTR* previous = original_wndprocs_.find(hwnd);
  // With no stored procedure there is nothing to forward to, and the message is answered with 0.
  if (previous == nullptr || *previous == 0) return 0;
  const LONG_PTR address = *previous;  // the map may change while the previous one runs
  return api_->CallWindowProcW(address, hwnd, message, wparam, lparam);
}

void WindowsWindowShell::handle_dpi_changed(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  // The low word carries the horizontal DPI: 0x00900090 gives 0x90, or 144. A zero falls back to
  // BASE_DPI.
  const auto dpi = static_cast<std::int64_t>(wparam & 0xFFFF);
  // Updated before the move below, because SetWindowPos sends messages back into this window
  // procedure and their handlers should already see the new metrics.
  metrics_ = ShellMetrics::from_dpi(dpi == 0 ? BASE_DPI : dpi);
  try {
    // Throwing into the catch below skips only the move; the notification at the end is still
    // scheduled.
    if (lparam == 0) throw std::invalid_argument("no suggested rectangle");
    win32::RECT suggested{};
    std::memcpy(&suggested, reinterpret_cast<const void*>(lparam), sizeof suggested);
    (void)api_->SetWindowPos(hwnd, 0, suggested.left, suggested.top, suggested.right - suggested.left,
                             suggested.bottom - suggested.top, win32::SWP_NOZORDER | win32::SWP_NOACTIVATE);
  } catch (const std::invalid_argument&) {
    // No rectangle to move to: the metrics still change.
  } catch (const std::out_of_range&) {
  }
  if (on_metrics_changed_) schedule([callback = on_metrics_changed_, metrics = metrics_] { callback(metrics); });
}

void WindowsWindowShell::schedule(std::function<void()> fn) {
  // The main window is told outside the window procedure, from the Tk event loop.
  try {
    // An exception here drops the notification instead of failing the window message that caused
    // it.
    root_->after(0, std::move(fn));
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Hit test and rectangles

int WindowsWindowShell::signed_word(std::int64_t value) noexcept {
  // Reads a 16-bit word as signed, as needed for monitors left of or above the primary one: 0xFF38
  // is 65336, and minus 65536 that is -200. The caller must mask the value to 16 bits first.
  return (value & 0x8000) != 0 ? static_cast<int>(value - 65536) : static_cast<int>(value);
}

// The inverse of the unpacking in hit_test, with x in the low word and y in the high one: (-200,
// 50) becomes 0x0032FF38. Going through unsigned keeps the sign bits of a negative x out of y's
// half.
std::int64_t WindowsWindowShell::screen_lparam(int x, int y) noexcept {
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(x) & 0xFFFFu) |
                                   ((static_cast<std::uint32_t>(y) & 0xFFFFu) << 16));
}

// Both must be in client coordinates, because hit_test compares them after ScreenToClient. Each
// call replaces the former regions completely, and no header rectangle means there is none to hit.
void WindowsWindowShell::set_caption_hit_test_regions(std::optional<HitTestRect> header_rect,
                                                      const std::vector<HitTestRect>& control_rects) {
  header_rect_ = header_rect;
  control_rects_ = control_rects;
}

// Measures against the bound window even when another one received the message, which lets
// dispatch_message notice a child lying over the frame's edge. Edges are tested in screen
// coordinates and the header in client coordinates. If the conversion between them fails, the edge
// result still stands; without a window rectangle the answer is plain client area.
int WindowsWindowShell::hit_test(LPARAM lparam) {
  if (hwnd_ == 0) return HTCLIENT;
  win32::RECT rect{};
  if (!api_->GetWindowRect(hwnd_, &rect)) return HTCLIENT;
  const int x = signed_word(lparam & 0xFFFF);
  const int y = signed_word((lparam >> 16) & 0xFFFF);
  const int resize_hit = classify_resize_hit(x, y, rect.left, rect.top, rect.right, rect.bottom,
                                             metrics_.resize_border, is_maximized(false));
  win32::POINT client{x, y};
  if (!api_->ScreenToClient(hwnd_, &client)) return resize_hit;
  return classify_shell_hit(resize_hit, client.x, client.y, header_rect_, control_rects_);
}

std::optional<WindowRect> WindowsWindowShell::window_rect() { return window_rect_for(hwnd_); }

std::optional<WindowRect> WindowsWindowShell::current_window_rect() {
  (void)refresh_window_binding("geometry_query");
  return window_rect();
}

WindowRect WindowsWindowShell::normal_rect(const WindowRect& fallback) {
  win32::WINDOWPLACEMENT placement{};
  // Windows requires the size field to be filled in before the call.
  placement.length = sizeof placement;
  if (!api_->GetWindowPlacement(hwnd_, &placement)) return fallback;
  const win32::RECT& r = placement.rcNormalPosition;
  // An empty or inverted rectangle is no size to restore to, so the caller's fallback is used.
  if (r.right > r.left && r.bottom > r.top) return WindowRect{r.left, r.top, r.right, r.bottom};
  return fallback;
}

// The pair holds the whole monitor first and its work area, without the taskbar, second; callers
// rely on that order. The nearest monitor is taken when the window lies outside all of them.
std::optional<std::pair<WindowRect, WindowRect>> WindowsWindowShell::monitor_rects() {
  const win32::HMONITOR monitor = api_->MonitorFromWindow(hwnd_, win32::MONITOR_DEFAULTTONEAREST);
  if (monitor == 0) return std::nullopt;
  win32::MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!api_->GetMonitorInfoW(monitor, &info)) return std::nullopt;
  const auto as_rect = [](const win32::RECT& r) { return WindowRect{r.left, r.top, r.right, r.bottom}; };
  return std::pair{as_rect(info.rcMonitor), as_rect(info.rcWork)};
}

// Limits a maximized window to the work area, since one without the standard frame could otherwise
// cover the taskbar. False leaves the structure untouched and lets the previous procedure answer.
bool WindowsWindowShell::handle_getminmaxinfo(LPARAM lparam) {
  const auto rects = monitor_rects();
  if (!rects || lparam == 0) return false;
  const MaximizedBounds bounds = maximize_work_area_bounds(rects->first, rects->second);
  // The structure Windows passes with the message, worked on in place.
  auto* info = reinterpret_cast<win32::MINMAXINFO*>(lparam);
  info->ptMaxPosition.x = bounds.x;
  info->ptMaxPosition.y = bounds.y;
  info->ptMaxSize.x = bounds.width;
  info->ptMaxSize.y = bounds.height;
  return true;
}

// ---------------------------------------------------------------------------------------
// Actions

bool WindowsWindowShell::is_maximized(bool refresh) {
  // Callers that have just refreshed, or that run on motions and window messages, pass false to
  // avoid another rebinding.
  if (refresh) (void)refresh_window_binding("before_is_maximized");
  return hwnd_ != 0 && is_window(hwnd_) && api_->IsZoomed(hwnd_) != 0;
}

bool WindowsWindowShell::prepare_action(std::string_view action) {
  // The cleaned name forms both the log key and the refresh reason: " Close " gives "close_input"
  // and "before_close".
  std::string label = text::to_lower(text::strip(action));
  if (label.empty()) label = "action";
  const HWND cached = hwnd_;
  const std::optional<WindowTopology> topology = try_current_topology();
  const HWND resolved = topology ? topology->top_level_hwnd : 0;
  log_once(label + "_input", "Windows shell " + label + " input | cached_hwnd=" + std::to_string(cached) +
                                 " resolved_top_hwnd=" + std::to_string(resolved));
  return topology && refresh_window_binding("before_" + label, topology);
}

bool WindowsWindowShell::show_window_action(std::string_view reason, int command, bool toggle, std::string_view key,
                                            std::string_view label) {
  const HWND cached = hwnd_;
  const std::optional<WindowTopology> topology = try_current_topology();
  const HWND resolved = topology ? topology->top_level_hwnd : 0;
  // Serves the log only: true when the old handle was dead or the lookup found a different window.
  const bool rebound = topology && (!is_window(cached) || resolved != cached);
  const bool ready = topology && refresh_window_binding(reason, topology);
  bool shown = false;
  if (ready) {
    // hwnd is read after the refresh, so a rebound window is the one shown.
    const int show = toggle ? (is_maximized(false) ? win32::SW_RESTORE : win32::SW_MAXIMIZE) : command;
    shown = api_->ShowWindow(hwnd_, show) != 0;
  }
  log_once(std::string(key), "Windows shell " + std::string(label) + " input | cached_hwnd=" + std::to_string(cached) +
                                 " resolved_top_hwnd=" + std::to_string(resolved) + " rebound=" + bool_text(rebound) +
                                 " showwindow_result=" + bool_text(shown));
  // The answer is whether the window was ready, not the ShowWindow result, which tells if the
  // window was visible before and not if the command worked.
  return ready;
}

bool WindowsWindowShell::toggle_maximize() {
  // With toggle set, the command passed here is not used; the current state chooses between
  // restore and maximize.
  return show_window_action("before_maximize", win32::SW_MAXIMIZE, true, "maximize_input", "maximize");
}

bool WindowsWindowShell::minimize() {
  return show_window_action("before_minimize", win32::SW_MINIMIZE, false, "minimize_input", "minimize");
}

}  // namespace flyvane_v2::core
