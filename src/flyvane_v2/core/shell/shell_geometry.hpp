// The frameless window's pure geometry: the Tk window hierarchy, the two non-client
// answers, the header drag, the tablet start-up size, the aspect-locked manual resize, the
// layout inside the tablet picture, the frame request and style, the caption controls, the
// hit classification and the title bar status. No state, no I/O, the same on every host.
// Rounding is half to even wherever a real becomes pixels, truncation where a value is
// only converted, exactly as each rule says.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/core/shell/windows_window_shell.hpp"

namespace flyvane_v2::core {

// Window queries of `resolve_window_topology`; each may throw, and that reaches the caller.
struct WindowTopologyQueries {
  std::function<std::int64_t(std::int64_t)> get_parent;
  std::function<std::int64_t(std::int64_t, std::uint32_t)> get_ancestor;
  std::function<std::string(std::int64_t)> get_class_name;
  std::function<std::int64_t(std::int64_t, int)> get_window_long;
};
// The top-level window is the root ancestor, else the parent, else the Tk window itself.
[[nodiscard]] WindowTopology resolve_window_topology(std::int64_t tk_hwnd, const WindowTopologyQueries& queries);

// 0 (the whole proposed rectangle is client area) in custom mode with a non-zero wParam.
[[nodiscard]] std::optional<std::int64_t> custom_nccalc_result(bool custom_mode, std::uint64_t wparam);

struct MaximizedBounds {
  int x = 0, y = 0, width = 0, height = 0;  // position relative to the monitor's corner
  friend bool operator==(const MaximizedBounds&, const MaximizedBounds&) = default;
};
[[nodiscard]] MaximizedBounds maximize_work_area_bounds(const WindowRect& monitor_rect, const WindowRect& work_rect);

struct ScreenPoint {
  int x = 0, y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};
// The window's new top-left corner, none while the pointer is strictly inside the
// threshold circle around the press (a negative threshold counts as 0).
[[nodiscard]] std::optional<ScreenPoint> manual_drag_target(ScreenPoint start_pointer, ScreenPoint current_pointer,
                                                            const WindowRect& start_rect,
                                                            int threshold_px = DRAG_THRESHOLD_PX);
// A maximized window restored at its normal size under the pointer, inside the work area.
[[nodiscard]] WindowRect restored_drag_rect(ScreenPoint pointer, const WindowRect& maximized_rect,
                                            const WindowRect& normal_rect, const WindowRect& work_area,
                                            int titlebar_height);

// Width, height, x, y (size first).
struct StartupGeometry4 {
  int width = 0, height = 0, x = 0, y = 0;
  friend bool operator==(const StartupGeometry4&, const StartupGeometry4&) = default;
};
struct TabletStartupRequest {
  int screen_w = 0, screen_h = 0;
  StartupGeometry4 current;   // the saved geometry
  StartupGeometry4 adaptive;  // only its height is used
  double aspect_ratio = TABLET_FRAME_ASPECT_RATIO;
  std::pair<int, int> minimum_size{900, 600};
  std::optional<WindowRect> work_area;
  std::optional<std::pair<int, int>> preferred_logical_size;
  std::optional<double> ui_scale = 1.0;  // none or 0 count as 1.0
  bool persisted_tablet_geometry = true;
};
// Use saved tablet geometry only when it still fits the tablet frame.
[[nodiscard]] StartupGeometry4 fit_tablet_startup_geometry(const TabletStartupRequest& request);

// Classify a narrow client-area edge without relying on WM_NCHITTEST: an edge name or none.
[[nodiscard]] std::optional<std::string_view> classify_manual_resize_edge(int x, int y, int width, int height,
                                                                          int border, bool maximized = false);
struct ManualResizeRequest {
  std::string_view edge;  // trimmed and lower-cased before the test
  ScreenPoint start_pointer, current_pointer;
  WindowRect start_rect, work_area;
  std::pair<int, int> minimum_size{0, 0};
  double aspect_ratio = TABLET_FRAME_ASPECT_RATIO;
};
// Calculate an aspect-locked edge resize inside a monitor work area: none for an unknown
// edge or a target that would leave the work area.
[[nodiscard]] std::optional<WindowRect> manual_resize_target(const ManualResizeRequest& request);

struct TabletViewportRequest {
  int container_width = 0, container_height = 0;
  std::array<std::int64_t, 4> image_box{0, 0, 0, 0};       // x, y, width, height
  std::array<double, 4> screen_ratio{0.0, 0.0, 1.0, 1.0};  // left, top, right, bottom fractions
  ShellMetrics metrics;
};
// Fit shell UI strictly inside the tablet image's visible display area.
[[nodiscard]] TabletViewportLayout compute_tablet_viewport_layout(const TabletViewportRequest& request);

// True only on Windows ("win32", exactly) when neither flag keeps the native frame; the
// platform name defaults to the one the program is built for.
[[nodiscard]] bool custom_shell_requested(std::optional<std::string_view> platform_name = std::nullopt,
                                          bool use_native_frame = false, bool force_native_frame = false);
// Sizing border, system menu, minimize and maximize set, caption cleared; other bits kept.
[[nodiscard]] std::int64_t custom_window_style(std::int64_t style);
// Site, minimize, maximize and close, flush right in the header, cut at its right edge.
[[nodiscard]] std::array<HitTestRect, 4> caption_control_rects(const HitTestRect& header_rect,
                                                               const ShellMetrics& metrics);
// Resize zones of the window rectangle: corners, then sides, else HTCLIENT.
[[nodiscard]] int classify_resize_hit(int x, int y, int left, int top, int right, int bottom, int border,
                                      bool maximized = false) noexcept;
// Give resize zones priority, then controls, then the native caption.
[[nodiscard]] int classify_shell_hit(int resize_hit, int client_x, int client_y,
                                     const std::optional<HitTestRect>& header_rect,
                                     std::span<const HitTestRect> control_rects = {}) noexcept;
// Project existing launcher state without inventing connection or aircraft facts.
[[nodiscard]] ShellStatus project_shell_status(std::optional<std::string_view> connection_state,
                                               std::optional<std::string_view> simulator = std::nullopt,
                                               std::optional<std::string_view> canonical_aircraft = std::nullopt);

}  // namespace flyvane_v2::core
