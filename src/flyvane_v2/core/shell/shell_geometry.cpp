#include "flyvane_v2/core/shell/shell_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/shell/shell_rounding.hpp"

namespace flyvane_v2::core {
namespace {

int round_px(double value) { return static_cast<int>(shell_round(value)); }
int trunc_px(double value) { return static_cast<int>(shell_trunc(value)); }

// Floor division by 2 (toward minus infinity), as the centring rule halves.
int halve(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

// ---- Window topology and the two non-client answers ----

WindowTopology resolve_window_topology(std::int64_t tk_hwnd, const WindowTopologyQueries& queries) {
  WindowTopology t;
  t.tk_hwnd = tk_hwnd;
  t.parent_hwnd = queries.get_parent(tk_hwnd);
  const std::int64_t ancestor = queries.get_ancestor(tk_hwnd, GA_ROOT);
  t.top_level_hwnd = ancestor != 0 ? ancestor : (t.parent_hwnd != 0 ? t.parent_hwnd : tk_hwnd);
  t.tk_class_name = queries.get_class_name(tk_hwnd);
  if (t.parent_hwnd != 0) t.parent_class_name = queries.get_class_name(t.parent_hwnd);
  t.top_level_class_name = queries.get_class_name(t.top_level_hwnd);
  t.top_level_style = queries.get_window_long(t.top_level_hwnd, GWL_STYLE);
  t.top_level_exstyle = queries.get_window_long(t.top_level_hwnd, GWL_EXSTYLE);
  return t;
}

std::optional<std::int64_t> custom_nccalc_result(bool custom_mode, std::uint64_t wparam) {
  if (custom_mode && wparam != 0) return 0;
  return std::nullopt;
}

MaximizedBounds maximize_work_area_bounds(const WindowRect& monitor_rect, const WindowRect& work_rect) {
  return MaximizedBounds{work_rect.left - monitor_rect.left, work_rect.top - monitor_rect.top,
                         std::max(1, work_rect.right - work_rect.left), std::max(1, work_rect.bottom - work_rect.top)};
}

// ---- Header drag ----

std::optional<ScreenPoint> manual_drag_target(ScreenPoint start_pointer, ScreenPoint current_pointer,
                                              const WindowRect& start_rect, int threshold_px) {
  const std::int64_t dx = std::int64_t{current_pointer.x} - start_pointer.x;
  const std::int64_t dy = std::int64_t{current_pointer.y} - start_pointer.y;
  const std::int64_t threshold = std::max(0, threshold_px);
  if (dx * dx + dy * dy < threshold * threshold) return std::nullopt;
  return ScreenPoint{static_cast<int>(start_rect.left + dx), static_cast<int>(start_rect.top + dy)};
}

WindowRect restored_drag_rect(ScreenPoint pointer, const WindowRect& maximized_rect, const WindowRect& normal_rect,
                              const WindowRect& work_area, int titlebar_height) {
  const int work_width = std::max(1, work_area.right - work_area.left);
  const int work_height = std::max(1, work_area.bottom - work_area.top);
  const int width = std::min(work_width, std::max(1, normal_rect.right - normal_rect.left));
  const int height = std::min(work_height, std::max(1, normal_rect.bottom - normal_rect.top));
  const int max_width = std::max(1, maximized_rect.right - maximized_rect.left);
  const double ratio = std::min(1.0, std::max(0.0, static_cast<double>(pointer.x - maximized_rect.left) / max_width));
  int left = round_px(pointer.x - width * ratio);
  const int header_offset = std::min(std::max(0, pointer.y - maximized_rect.top), std::max(1, titlebar_height));
  int top = pointer.y - header_offset;
  left = std::min(std::max(work_area.left, left), std::max(work_area.left, work_area.right - width));
  top = std::min(std::max(work_area.top, top), std::max(work_area.top, work_area.bottom - height));
  return WindowRect{left, top, left + width, top + height};
}

// ---- Tablet start-up geometry ----

StartupGeometry4 fit_tablet_startup_geometry(const TabletStartupRequest& r) {
  const int safe_screen_w = std::max(640, r.screen_w);
  const int safe_screen_h = std::max(480, r.screen_h);
  const WindowRect work = r.work_area.value_or(WindowRect{0, 0, safe_screen_w, safe_screen_h});
  const int work_width = std::max(640, work.right - work.left);
  const int work_height = std::max(480, work.bottom - work.top);
  const int max_w = std::max(640, work_width - 24);
  const int max_h = std::max(480, work_height - 24);
  const double ratio = std::max(0.5, r.aspect_ratio);
  const int min_w = std::max(1, r.minimum_size.first);
  const int min_h = std::max(1, r.minimum_size.second);
  const StartupGeometry4& current = r.current;

  const double ratio_error = (current.width > 0 && current.height > 0)
                                 ? std::abs(static_cast<double>(current.width) / current.height - ratio) / ratio
                                 : std::numeric_limits<double>::infinity();
  const bool persisted_is_tablet = r.persisted_tablet_geometry && current.width >= min_w && current.height >= min_h &&
                                   current.width <= max_w && current.height <= max_h &&
                                   ratio_error <= TABLET_GEOMETRY_RATIO_TOLERANCE;
  if (persisted_is_tablet) {
    // At least 80 px stay inside the work area on each axis; the lower bound wins.
    constexpr int visible_margin = 80;
    const int x =
        std::max(work.left - current.width + visible_margin, std::min(work.right - visible_margin, current.x));
    const int y =
        std::max(work.top - current.height + visible_margin, std::min(work.bottom - visible_margin, current.y));
    return StartupGeometry4{current.width, current.height, x, y};
  }

  int width = 0, height = 0;
  if (!r.preferred_logical_size) {
    height = std::min(max_h, std::max(min_h, r.adaptive.height));
    width = round_px(height * ratio);
  } else {
    const double s = (!r.ui_scale || *r.ui_scale == 0.0) ? 1.0 : *r.ui_scale;
    const double scale = std::min(4.0, std::max(0.75, s));
    const int preferred_width = std::max(1, round_px(r.preferred_logical_size->first * scale));
    const int preferred_height = std::max(1, round_px(r.preferred_logical_size->second * scale));
    width = preferred_width;
    height = round_px(width / ratio);
    if (std::abs(height - preferred_height) > 1) {
      height = preferred_height;
      width = round_px(height * ratio);
    }
  }
  if (width > max_w) {
    width = max_w;
    height = round_px(width / ratio);
  }
  if (height > max_h) {
    height = max_h;
    width = round_px(height * ratio);
  }
  const int required_width = std::max(min_w, round_px(min_h * ratio));
  if (width < required_width && required_width <= max_w) {
    width = required_width;
    height = round_px(width / ratio);
  }
  // The height limit has the last word, even over the minimum size.
  if (height > max_h) {
    height = max_h;
    width = round_px(height * ratio);
  }
  const int x = work.left + std::max(0, halve(work_width - width));
  const int y = work.top + std::max(0, halve(work_height - height));
  return StartupGeometry4{width, height, x, y};
}

// ---- Aspect-locked manual resize ----

std::optional<std::string_view> classify_manual_resize_edge(int x, int y, int width, int height, int border,
                                                            bool maximized) {
  switch (classify_resize_hit(x, y, 0, 0, std::max(1, width), std::max(1, height), border, maximized)) {
    case HTLEFT:
      return RESIZE_LEFT;
    case HTRIGHT:
      return RESIZE_RIGHT;
    case HTTOP:
      return RESIZE_TOP;
    case HTBOTTOM:
      return RESIZE_BOTTOM;
    case HTTOPLEFT:
      return RESIZE_TOP_LEFT;
    case HTTOPRIGHT:
      return RESIZE_TOP_RIGHT;
    case HTBOTTOMLEFT:
      return RESIZE_BOTTOM_LEFT;
    case HTBOTTOMRIGHT:
      return RESIZE_BOTTOM_RIGHT;
    default:
      return std::nullopt;
  }
}

namespace {

// The canonical edge name for `edge` trimmed and lower-cased; none when it names no edge.
// The pointer handlers pass canonical names, which need no copy.
std::optional<std::string_view> canonical_edge(std::string_view edge) {
  for (std::string_view known : RESIZE_EDGES) {
    if (edge == known) return known;
  }
  const std::string prepared = text::to_lower(text::strip(edge));
  for (std::string_view known : RESIZE_EDGES) {
    if (prepared == known) return known;
  }
  return std::nullopt;
}

}  // namespace

std::optional<WindowRect> manual_resize_target(const ManualResizeRequest& r) {
  const std::optional<std::string_view> edge = canonical_edge(r.edge);
  if (!edge) return std::nullopt;
  const WindowRect& s = r.start_rect;
  const WindowRect& work = r.work_area;
  const int width = std::max(1, s.right - s.left);
  const int height = std::max(1, s.bottom - s.top);
  const int delta_x = r.current_pointer.x - r.start_pointer.x;
  const int delta_y = r.current_pointer.y - r.start_pointer.y;
  const double ratio = std::max(0.5, r.aspect_ratio);

  const bool uses_left = *edge == RESIZE_LEFT || *edge == RESIZE_TOP_LEFT || *edge == RESIZE_BOTTOM_LEFT;
  const bool uses_right = *edge == RESIZE_RIGHT || *edge == RESIZE_TOP_RIGHT || *edge == RESIZE_BOTTOM_RIGHT;
  const bool uses_top = *edge == RESIZE_TOP || *edge == RESIZE_TOP_LEFT || *edge == RESIZE_TOP_RIGHT;
  const bool uses_bottom = *edge == RESIZE_BOTTOM || *edge == RESIZE_BOTTOM_LEFT || *edge == RESIZE_BOTTOM_RIGHT;

  const int width_from_pointer = uses_left ? width - delta_x : (uses_right ? width + delta_x : width);
  const int height_from_pointer = uses_top ? height - delta_y : (uses_bottom ? height + delta_y : height);
  double desired_width = 0.0;
  if ((uses_left || uses_right) && (uses_top || uses_bottom)) {
    const double width_change = std::abs(width_from_pointer - width) / static_cast<double>(std::max(1, width));
    const double height_change = std::abs(height_from_pointer - height) / static_cast<double>(std::max(1, height));
    desired_width = width_change >= height_change ? width_from_pointer : height_from_pointer * ratio;
  } else if (uses_left || uses_right) {
    desired_width = width_from_pointer;
  } else {
    desired_width = height_from_pointer * ratio;
  }

  const int max_width_horizontal = uses_left ? s.right - work.left : work.right - s.left;
  const int max_height_vertical = uses_top ? s.bottom - work.top : work.bottom - s.top;
  const int max_width = std::max(1, std::min(max_width_horizontal, trunc_px(max_height_vertical * ratio)));
  const int min_width = std::max(r.minimum_size.first, round_px(r.minimum_size.second * ratio));
  int target_width = round_px(std::max(1.0, desired_width));
  target_width = std::min(max_width, std::max(min_width, target_width));
  const int target_height = std::max(1, round_px(target_width / ratio));

  const int target_left = uses_left ? s.right - target_width : s.left;
  const int target_top = uses_top ? s.bottom - target_height : s.top;
  const int target_right = target_left + target_width;
  const int target_bottom = target_top + target_height;
  if (target_left < work.left || target_top < work.top || target_right > work.right || target_bottom > work.bottom) {
    return std::nullopt;
  }
  return WindowRect{target_left, target_top, target_right, target_bottom};
}

// ---- Tablet viewport ----

TabletViewportLayout compute_tablet_viewport_layout(const TabletViewportRequest& r) {
  const double scale = r.metrics.scale;
  const std::int64_t root_w = std::max(1, r.container_width);
  const std::int64_t root_h = std::max(1, r.container_height);
  const std::int64_t image_x = r.image_box[0], image_y = r.image_box[1];
  const std::int64_t image_w = std::max<std::int64_t>(1, r.image_box[2]);
  const std::int64_t image_h = std::max<std::int64_t>(1, r.image_box[3]);
  const auto part = [](std::int64_t size, double fraction) {
    return shell_trunc(static_cast<double>(size) * fraction);
  };
  const std::int64_t left = std::max<std::int64_t>(0, std::min(root_w - 1, image_x + part(image_w, r.screen_ratio[0])));
  const std::int64_t top = std::max<std::int64_t>(0, std::min(root_h - 1, image_y + part(image_h, r.screen_ratio[1])));
  const std::int64_t right = std::max(left + 1, std::min(root_w, image_x + part(image_w, r.screen_ratio[2])));
  const std::int64_t bottom = std::max(top + 1, std::min(root_h, image_y + part(image_h, r.screen_ratio[3])));
  const int width = static_cast<int>(std::max<std::int64_t>(1, right - left));
  const int height = static_cast<int>(std::max<std::int64_t>(1, bottom - top));

  const int divider_height = std::max(1, round_px(scale));
  const int header_height = std::min(r.metrics.titlebar_height, std::max(1, height - divider_height - 1));
  const int content_height = std::max(1, height - header_height - divider_height);
  const double logical_width = width / std::max(0.75, scale);
  const double logical_height = height / std::max(0.75, scale);
  const bool compact = logical_width < 1050 || logical_height < 680;
  const int sidebar_min = std::max(1, round_px((compact ? 176 : 210) * scale));
  const int sidebar_max = std::max(sidebar_min, round_px((compact ? 226 : 280) * scale));
  const int content_floor = std::max(1, round_px(360 * scale));
  int sidebar_width = std::max(sidebar_min, std::min(sidebar_max, trunc_px(width * 0.22)));
  sidebar_width = std::min(sidebar_width, std::max(1, width - content_floor));
  return TabletViewportLayout{static_cast<int>(left), static_cast<int>(top),      width,  height, header_height,
                              content_height,         std::max(1, sidebar_width), compact};
}

// ---- Frame request, style, caption controls, hit classification, status ----

bool custom_shell_requested(std::optional<std::string_view> platform_name, bool use_native_frame,
                            bool force_native_frame) {
  return platform_name.value_or(BUILD_PLATFORM_NAME) == "win32" && !use_native_frame && !force_native_frame;
}

std::int64_t custom_window_style(std::int64_t style) {
  return (style | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU) & ~WS_CAPTION;
}

std::array<HitTestRect, 4> caption_control_rects(const HitTestRect& header_rect, const ShellMetrics& metrics) {
  const int left = header_rect.left, top = header_rect.top;
  const int right = std::max(left, header_rect.right), bottom = std::max(top, header_rect.bottom);
  const std::array<int, 4> widths{metrics.website_width, metrics.control_width, metrics.control_width,
                                  metrics.control_width};
  std::int64_t total = 0;
  for (const int w : widths) total += w;
  int cursor = static_cast<int>(std::max<std::int64_t>(left, right - total));
  std::array<HitTestRect, 4> rects;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const int next = static_cast<int>(std::min<std::int64_t>(right, std::int64_t{cursor} + std::max(1, widths[i])));
    rects[i] = HitTestRect{cursor, top, next, bottom};
    cursor = next;
  }
  return rects;
}

int classify_resize_hit(int x, int y, int left, int top, int right, int bottom, int border, bool maximized) noexcept {
  if (maximized) return HTCLIENT;
  const std::int64_t band = std::max(1, border);
  const bool near_left = x < left + band;
  const bool near_right = x >= right - band;
  const bool near_top = y < top + band;
  const bool near_bottom = y >= bottom - band;
  if (near_top && near_left) return HTTOPLEFT;
  if (near_top && near_right) return HTTOPRIGHT;
  if (near_bottom && near_left) return HTBOTTOMLEFT;
  if (near_bottom && near_right) return HTBOTTOMRIGHT;
  if (near_left) return HTLEFT;
  if (near_right) return HTRIGHT;
  if (near_top) return HTTOP;
  if (near_bottom) return HTBOTTOM;
  return HTCLIENT;
}

namespace {

bool rect_contains(const HitTestRect& r, int x, int y) noexcept {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

}  // namespace

int classify_shell_hit(int resize_hit, int client_x, int client_y, const std::optional<HitTestRect>& header_rect,
                       std::span<const HitTestRect> control_rects) noexcept {
  if (resize_hit != HTCLIENT) return resize_hit;
  for (const HitTestRect& control : control_rects) {
    if (rect_contains(control, client_x, client_y)) return HTCLIENT;
  }
  if (header_rect && rect_contains(*header_rect, client_x, client_y)) return HTCAPTION;
  return HTCLIENT;
}

ShellStatus project_shell_status(std::optional<std::string_view> connection_state,
                                 std::optional<std::string_view> simulator,
                                 std::optional<std::string_view> canonical_aircraft) {
  const auto prepared = [](std::optional<std::string_view> value) {
    return text::ascii_upper(text::strip(value.value_or(std::string_view())));
  };
  const std::string state = prepared(connection_state);
  if (state != "LIVE" && state != "RUNNING") return ShellStatus{"Disconnected", false};
  static constexpr std::string_view kSeparator = "  \u00b7  ";
  std::string out = "Connected";
  const std::string sim = prepared(simulator);
  if (sim.find("MSFS") != std::string::npos) {
    out.append(kSeparator).append("MSFS");
  } else if (sim.find("XPLANE") != std::string::npos || sim.find("X-PLANE") != std::string::npos) {
    out.append(kSeparator).append("X-Plane");
  }
  const std::string aircraft = prepared(canonical_aircraft);
  if (!aircraft.empty()) out.append(kSeparator).append(aircraft);
  return ShellStatus{out, true};
}

}  // namespace flyvane_v2::core
