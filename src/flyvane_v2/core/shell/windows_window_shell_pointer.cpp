// The frame's pointer work: the header drag (with the restore out of the maximized state
// and the hand-over to Windows' own move loop) and the aspect-locked edge resize driven by
// the root's pointer bindings.
#include <cmath>
#include <cstdio>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/shell/windows_window_shell_detail.hpp"
#include "flyvane_v2/core/shell/windows_window_shell_frame.hpp"

namespace flyvane_v2::core {
namespace win32 = platform::win32;
using shell_detail::bool_text;
using shell_detail::handled_failure;
using shell_detail::point_text;
using shell_detail::rect_or_none;

namespace {

std::string six_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

std::string pointer_pair_text(ScreenPoint point) {
  return "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Drag

bool WindowsWindowShell::begin_drag(int screen_x, int screen_y) {
  const ScreenPoint pointer{screen_x, screen_y};
  const HWND cached = hwnd_;
  const bool cached_valid = is_window(cached);
  // The topology is looked up once and handed to the refresh below, so the log line and the
  // rebinding work from the same answer.
  const std::optional<WindowTopology> topology = try_current_topology();
  const HWND resolved = topology ? topology->top_level_hwnd : 0;
  const bool resolved_valid = is_window(resolved);
  log_once("drag_input", "Windows shell drag input | screen=" + point_text(pointer) + " cached_hwnd=" +
                             std::to_string(cached) + " resolved_top_hwnd=" + std::to_string(resolved) +
                             " cached_hwnd_valid=" + bool_text(cached_valid) +
                             " resolved_hwnd_valid=" + bool_text(resolved_valid));
  if (!topology || !refresh_window_binding("before_drag", topology)) {
    log("Windows shell drag rejected | reason=window_binding_unavailable cached_hwnd=" + std::to_string(cached) +
        " resolved_top_hwnd=" + std::to_string(resolved));
    return false;
  }
  // Read after the refresh, because window_rect() asks about hwnd_ and the refresh may have
  // replaced it.
  const std::optional<WindowRect> rect = window_rect();
  if (!rect) {
    log("Windows shell drag rejected | reason=window_rect_unavailable hwnd=" + std::to_string(hwnd_));
    return false;
  }
  const auto monitors = monitor_rects();
  // Nothing is stored until the checks above have passed, so a rejected press starts no drag. With
  // the start pointer and rectangle both set, drag_motion begins to act.
  drag_start_pointer_ = pointer;
  drag_start_rect_ = rect;
  // Two copies of one rectangle: drag_start_rect_ is the base of the movement and is replaced when
  // a maximized window is restored, while this one keeps the position at the press for the end
  // log.
  drag_original_rect_ = rect;
  drag_started_maximized_ = is_maximized();
  drag_normal_rect_ = normal_rect(*rect);
  // Without monitor data the window's own rectangle stands in, so a drag can still begin;
  // begin_resize rejects the same case.
  drag_work_area_ = monitors ? monitors->second : *rect;
  drag_moving_ = false;
  native_move_posted_ = false;
  log_once("drag_start", "Windows shell drag start | pointer=" + point_text(pointer) +
                             " maximized=" + bool_text(drag_started_maximized_) + " window_rect=" + rect_text(*rect));
  return true;
}

// Works in two phases. Until the pointer has moved far enough nothing happens; the first motion
// that counts restores a maximized window, moves it and posts the native move. Later motions only
// reposition the window from the stored start. The answer is false when no drag is active or
// neither way of moving succeeded.
bool WindowsWindowShell::drag_motion(int screen_x, int screen_y) {
  if (!drag_start_pointer_ || !drag_start_rect_) return false;
  // The rebinding is tried only when the handle has died, which spares a lookup on ordinary
  // motions. If it fails, end_drag clears the start fields, so the motions that follow return at
  // the first check.
  if (!is_window(hwnd_) && !refresh_window_binding("drag_motion")) {
    log_once("drag_motion_rejected", "Windows shell drag rejected | reason=stale_hwnd_during_motion");
    (void)end_drag();
    return false;
  }
  const ScreenPoint pointer{screen_x, screen_y};
  // An empty target here means the movement is still too small to be a drag, so a plain click on
  // the header leaves the window, and its maximized state, untouched.
  std::optional<ScreenPoint> target = manual_drag_target(*drag_start_pointer_, pointer, *drag_start_rect_);
  if (!target && !drag_moving_) return false;
  if (drag_moving_) {
    // Once moving every motion counts, so the window follows the pointer back to the start.
    target = manual_drag_target(*drag_start_pointer_, pointer, *drag_start_rect_, 0);
    return target && move_window(target->x, target->y);
  }
  if (drag_started_maximized_) {
    const WindowRect normal = drag_normal_rect_.value_or(*drag_start_rect_);
    const WindowRect work = drag_work_area_.value_or(*drag_start_rect_);
    // The restored rectangle is worked out while the maximized one is still the base. The order of
    // the two calls after it matters: SW_RESTORE puts the window at its saved normal position, and
    // SetWindowPos then replaces that with the place computed for this pointer.
    const WindowRect restored =
        restored_drag_rect(pointer, *drag_start_rect_, normal, work, metrics_.titlebar_height);
    (void)api_->ShowWindow(hwnd_, win32::SW_RESTORE);
    (void)api_->SetWindowPos(hwnd_, 0, restored.left, restored.top, restored.right - restored.left,
                             restored.bottom - restored.top, win32::SWP_NOZORDER | win32::SWP_NOACTIVATE);
    // The drag is rebased on the restored window. Without this, later motions would be measured
    // from the maximized rectangle and the press that began on it.
    drag_start_pointer_ = pointer;
    drag_start_rect_ = restored;
    target = ScreenPoint{restored.left, restored.top};
  }
  // Set before the results are known: even if both calls below fail, later motions take the short
  // branch above, so the restore and the native post happen at most once per drag.
  drag_moving_ = true;
  const bool manual = move_window(target->x, target->y);
  // The post only queues a message, so Windows' move loop can't begin inside this call; the manual
  // move has already placed the window by then.
  const bool native = post_native_move(pointer);
  log_once("drag_movement", "Windows shell drag movement | manual_setwindowpos=" + bool_text(manual) +
                                " native_move_posted=" + bool_text(native));
  return manual || native;
}

// The two zeros stand where a width and height would go, and SWP_NOSIZE makes Windows ignore them.
// The other flags keep the stacking order and the focus as they are.
bool WindowsWindowShell::move_window(int left, int top) {
  return api_->SetWindowPos(hwnd_, 0, left, top, 0, 0,
                            win32::SWP_NOSIZE | win32::SWP_NOZORDER | win32::SWP_NOACTIVATE) != 0;
}

// Imitates a press on a real title bar, which makes Windows run its own move loop. The mouse
// capture is released first, since the window that received the press may still hold it and would
// keep the move loop from getting the mouse. A failure that handled_failure recognizes becomes
// false, and the manual move still counts in drag_motion.
bool WindowsWindowShell::post_native_move(ScreenPoint pointer) {
  try {
    (void)api_->ReleaseCapture();
    const bool posted = api_->PostMessageW(hwnd_, WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTCAPTION),
                                           screen_lparam(pointer.x, pointer.y)) != 0;
    native_move_posted_ = posted;
    return posted;
  } catch (const std::exception& error) {
    if (!handled_failure(error)) throw;
    return false;
  }
}

// Tells the caller whether the drag ever got past the threshold, which separates a drag from a
// click. The answer and the log line are taken before the resets that would erase them. With no
// drag active it logs nothing and just resets the fields.
bool WindowsWindowShell::end_drag() {
  const bool moved = drag_moving_;
  if (drag_start_pointer_) {
    log_once("drag_end", "Windows shell drag end | moved=" + bool_text(moved) +
                             " before=" + rect_or_none(drag_original_rect_) + " after=" + rect_or_none(window_rect()) +
                             " wm_nccalcsize_count=" + std::to_string(nccalc_count_) +
                             " wm_nccalcsize_counts=" + handle_count_map_text(nccalc_counts_) +
                             " wm_nchittest_counts=" + handle_count_map_text(nchittest_counts_));
  }
  drag_start_pointer_.reset();
  drag_start_rect_.reset();
  drag_original_rect_.reset();
  drag_normal_rect_.reset();
  drag_work_area_.reset();
  drag_started_maximized_ = false;
  drag_moving_ = false;
  native_move_posted_ = false;
  return moved;
}

// The window stays where the drag left it; the original rectangle is kept for the log and isn't
// used to move it back.
void WindowsWindowShell::cancel_drag() { (void)end_drag(); }

// ---------------------------------------------------------------------------------------
// Resize

std::string_view WindowsWindowShell::resize_cursor(std::optional<std::string_view> edge) noexcept {
  const std::string_view name = edge.value_or("");
  // Opposite sides and corners share a cursor because they are dragged along the same line. An
  // empty name makes Tk drop the widget's own cursor, so passing no edge also clears an earlier
  // sizing arrow.
  if (name == RESIZE_LEFT || name == RESIZE_RIGHT) return "size_we";
  if (name == RESIZE_TOP || name == RESIZE_BOTTOM) return "size_ns";
  if (name == RESIZE_TOP_LEFT || name == RESIZE_BOTTOM_RIGHT) return "size_nw_se";
  if (name == RESIZE_TOP_RIGHT || name == RESIZE_BOTTOM_LEFT) return "size_ne_sw";
  return "";
}

void WindowsWindowShell::set_resize_cursor(std::optional<std::string_view> edge) {
  try {
    root_->set_cursor(resize_cursor(edge));
  } catch (...) {
    // X11 has no sizing cursors of these names; the cursor only helps.
  }
}

std::optional<std::string_view> WindowsWindowShell::manual_resize_edge_for_event(const ShellTkEvent& event) {
  // Asked without a refresh, because this runs on each pointer motion over the window.
  if (!custom_mode_ || is_maximized(false)) return std::nullopt;
  try {
    const ShellRootGeometry geometry = root_->root_geometry();
    // The classifier works from the root's own corner: a pointer at x_root 1005 over a root at
    // 1000 becomes 5. Width and height are raised to at least 1, so a root that reports zero size
    // still gives a usable area.
    return classify_manual_resize_edge(event.x_root - geometry.root_x, event.y_root - geometry.root_y,
                                       std::max(1, geometry.width), std::max(1, geometry.height),
                                       metrics_.resize_border);
  } catch (const std::exception& error) {
    if (!handled_failure(error)) throw;
    return std::nullopt;
  }
}

void WindowsWindowShell::install_manual_resize_bindings() {
  if (!custom_mode_ || resize_bindings_installed_) return;
  // The handlers hold a bare this, so each one tests this token before it touches a member; once
  // alive_ is gone they do nothing.
  const std::weak_ptr<int> alive = alive_;
  try {
    root_->bind_added("<Motion>", [this, alive](const ShellTkEvent& event) {
      // While a resize runs the cursor keeps the arrow of the grabbed edge, even when the pointer
      // strays from it.
      if (!alive.expired() && !resize_edge_) set_resize_cursor(manual_resize_edge_for_event(event));
      return std::string();
    });
    root_->bind_added("<ButtonPress-1>", [this, alive](const ShellTkEvent& event) {
      if (alive.expired()) return std::string();
      const std::optional<std::string_view> edge = manual_resize_edge_for_event(event);
      // In Tk "break" stops the remaining bindings for the event. It is returned only when a
      // resize has really begun, so a press elsewhere, or a rejected one, still reaches them.
      if (edge && begin_resize(*edge, event.x_root, event.y_root)) return std::string("break");
      return std::string();
    });
    root_->bind_added("<B1-Motion>", [this, alive](const ShellTkEvent& event) {
      if (alive.expired() || !resize_edge_) return std::string();
      (void)resize_motion(event.x_root, event.y_root);
      // The gesture belongs to the resize even if this motion changed nothing, so other bindings
      // don't see it.
      return std::string("break");
    });
    root_->bind_added("<ButtonRelease-1>", [this, alive](const ShellTkEvent&) {
      if (alive.expired() || !resize_edge_) return std::string();
      (void)end_resize();
      set_resize_cursor(std::nullopt);
      return std::string("break");
    });
    root_->bind_added("<Leave>", [this, alive](const ShellTkEvent& event) {
      // A binding on the root also receives the events of its child widgets. The test for "."
      // limits the clearing to the pointer leaving the root itself.
      if (!alive.expired() && !resize_edge_ && event.widget == ".") set_resize_cursor(std::nullopt);
      return std::string();
    });
    resize_bindings_installed_ = true;
  } catch (...) {
    resize_bindings_installed_ = false;
  }
}

bool WindowsWindowShell::begin_resize(std::string_view edge, int screen_x, int screen_y) {
  // Trimmed and lowercased before the comparison, so " LEFT " is handled as "left".
  const std::string normalized = text::to_lower(text::strip(edge));
  const ScreenPoint start{screen_x, screen_y};
  const HWND cached = hwnd_;
  log("Windows shell resize input | edge=" + (normalized.empty() ? std::string("unknown") : normalized) +
      " screen=" + point_text(start) + " hwnd=" + std::to_string(cached) +
      " window_rect=" + rect_or_none(window_rect_for(cached)));
  if (!is_resize_edge(normalized)) {
    log("Windows shell resize rejected | reason=invalid_edge");
    return false;
  }
  const std::optional<WindowTopology> topology = try_current_topology();
  if (!topology || !refresh_window_binding("before_resize", topology)) {
    log("Windows shell resize rejected | reason=window_binding_unavailable");
    return false;
  }
  (void)record_wndproc_integrity("manual_resize_begin");
  if (is_maximized(false)) {
    log("Windows shell resize rejected | reason=maximized");
    return false;
  }
  const std::optional<WindowRect> rect = window_rect();
  const auto monitors = monitor_rects();
  // Both values are required, since the target is computed from the start rectangle within the
  // work area.
  if (!rect || !monitors) {
    log("Windows shell resize rejected | reason=window_or_work_area_unavailable");
    return false;
  }
  // A set edge is what marks a resize as active: the pointer bindings and resize_motion test it,
  // so it is stored only after the last rejection.
  resize_edge_ = normalized;
  resize_start_pointer_ = start;
  resize_start_rect_ = rect;
  resize_original_rect_ = rect;
  resize_work_area_ = monitors->second;
  resize_moving_ = false;
  resize_movement_logged_ = false;
  log("Windows shell resize start | edge=" + normalized + " start_pointer=" + pointer_pair_text(start) +
      " start_rect=" + rect_text(*rect) + " tablet_ratio=" + six_decimals(tablet_aspect_ratio_));
  return true;
}

bool WindowsWindowShell::resize_motion(int screen_x, int screen_y) {
  if (!resize_edge_ || !resize_start_pointer_ || !resize_start_rect_ || !resize_work_area_) return false;
  if (!is_window(hwnd_) && !refresh_window_binding("resize_motion")) {
    log("Windows shell resize rejected | reason=stale_hwnd_during_motion");
    (void)end_resize();
    return false;
  }
  // hwnd is a live window here (checked, or rebound by a refresh that answered true), so
  // is_maximized(false) reduces to the zoom query; one Windows call less per motion.
  if (api_->IsZoomed(hwnd_) != 0) {
    log("Windows shell resize rejected | reason=maximized_during_motion");
    (void)end_resize();
    return false;
  }
  // Each target is computed from the pointer and rectangle at the press, not from the previous
  // motion, so rounding in the aspect-locked size doesn't add up over a long drag.
  ManualResizeRequest request;
  request.edge = *resize_edge_;
  request.start_pointer = *resize_start_pointer_;
  request.current_pointer = ScreenPoint{screen_x, screen_y};
  request.start_rect = *resize_start_rect_;
  request.work_area = *resize_work_area_;
  request.minimum_size = minimum_size_;
  request.aspect_ratio = tablet_aspect_ratio_;
  const std::optional<WindowRect> target = manual_resize_target(request);
  if (!target || *target == *resize_start_rect_) return false;
  const bool moved = api_->SetWindowPos(hwnd_, 0, target->left, target->top, target->right - target->left,
                                        target->bottom - target->top,
                                        win32::SWP_NOZORDER | win32::SWP_NOACTIVATE) != 0;
  // Never cleared during the gesture: one successful move is enough for end_resize to answer true.
  if (moved) resize_moving_ = true;
  // The window procedure ran inside SetWindowPos; the resize may have been ended there.
  if (!resize_movement_logged_ && resize_edge_) {
    resize_movement_logged_ = true;
    log("Windows shell resize movement | edge=" + *resize_edge_ + " setwindowpos=" + bool_text(moved) +
        " rect=" + rect_text(*target));
  }
  return moved;
}

bool WindowsWindowShell::end_resize() {
  const bool moved = resize_moving_;
  if (resize_edge_) {
    const std::optional<WindowRect> after = window_rect();
    std::string error = "unavailable";
    // The height must be positive before it divides. A window of 900 by 1200 has the ratio 0.75,
    // so against a wanted 0.7 the log shows 0.050000; without a usable rectangle it shows
    // "unavailable".
    if (after && after->bottom > after->top) {
      const double ratio = static_cast<double>(after->right - after->left) / (after->bottom - after->top);
      error = six_decimals(std::fabs(ratio - tablet_aspect_ratio_));
    }
    log("Windows shell resize end | edge=" + *resize_edge_ + " before=" + rect_or_none(resize_original_rect_) +
        " after=" + rect_or_none(after) + " aspect_ratio_error=" + error +
        " wm_nchittest_counts=" + handle_count_map_text(nchittest_counts_) +
        " wm_nccalcsize_counts=" + handle_count_map_text(nccalc_counts_));
  }
  // From here the motion and release bindings ignore events until another begin_resize succeeds.
  resize_edge_.reset();
  resize_start_pointer_.reset();
  resize_start_rect_.reset();
  resize_original_rect_.reset();
  resize_work_area_.reset();
  resize_moving_ = false;
  resize_movement_logged_ = false;
  return moved;
}

}  // namespace flyvane_v2::core
