// The frameless tablet window's shared records and constants: rectangles in physical
// pixels, the per-monitor metrics, the Tk window hierarchy snapshot, the tablet viewport
// split and the title bar status, with the Windows constants that the geometry and the
// frame share on every host. Pure values; nothing here calls Windows or Tk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::core {

// Whether the program is built for Windows. The custom frame's Windows services run only
// where a Windows host is present (platform/win32.hpp); on this platform none is unless a
// test installs its simulated one.
inline constexpr bool IS_WINDOWS = false;
// The platform name the program is built for, as `custom_shell_requested` compares it.
inline constexpr std::string_view BUILD_PLATFORM_NAME = "linux";

inline constexpr int BASE_DPI = 96;
inline constexpr double BASE_TK_SCALING = BASE_DPI / 72.0;  // Tk's pixels per point at 96 DPI
inline constexpr int DRAG_THRESHOLD_PX = 4;
inline constexpr double TABLET_FRAME_ASPECT_RATIO = 1.5;
inline constexpr double TABLET_GEOMETRY_RATIO_TOLERANCE = 0.05;

// Window styles, hit-test codes, DWM colours, window-long indexes and messages (the values
// of the Windows SDK). Styles are read signed and pointer-sized.
inline constexpr std::int64_t WS_CAPTION = 0x00C00000;
inline constexpr std::int64_t WS_THICKFRAME = 0x00040000;
inline constexpr std::int64_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::int64_t WS_MAXIMIZEBOX = 0x00010000;
inline constexpr std::int64_t WS_SYSMENU = 0x00080000;
inline constexpr int HTTRANSPARENT = -1;
inline constexpr int HTCLIENT = 1;
inline constexpr int HTCAPTION = 2;
inline constexpr int HTLEFT = 10;
inline constexpr int HTRIGHT = 11;
inline constexpr int HTTOP = 12;
inline constexpr int HTTOPLEFT = 13;
inline constexpr int HTTOPRIGHT = 14;
inline constexpr int HTBOTTOM = 15;
inline constexpr int HTBOTTOMLEFT = 16;
inline constexpr int HTBOTTOMRIGHT = 17;
inline constexpr std::uint32_t DWMWA_BORDER_COLOR = 34;
inline constexpr std::uint32_t DWMWA_COLOR_DEFAULT = 0xFFFFFFFFu;
inline constexpr std::uint32_t DWMWA_COLOR_NONE = 0xFFFFFFFEu;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr std::uint32_t GA_ROOT = 2;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_GETMINMAXINFO = 0x0024;
inline constexpr std::uint32_t WM_NCCALCSIZE = 0x0083;
inline constexpr std::uint32_t WM_NCHITTEST = 0x0084;
inline constexpr std::uint32_t WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr std::uint32_t WM_DPICHANGED = 0x02E0;

// The edges and corners a manual resize moves; an edge is valid by exact comparison.
inline constexpr std::string_view RESIZE_LEFT = "left";
inline constexpr std::string_view RESIZE_RIGHT = "right";
inline constexpr std::string_view RESIZE_TOP = "top";
inline constexpr std::string_view RESIZE_BOTTOM = "bottom";
inline constexpr std::string_view RESIZE_TOP_LEFT = "top_left";
inline constexpr std::string_view RESIZE_TOP_RIGHT = "top_right";
inline constexpr std::string_view RESIZE_BOTTOM_LEFT = "bottom_left";
inline constexpr std::string_view RESIZE_BOTTOM_RIGHT = "bottom_right";
inline constexpr std::array<std::string_view, 8> RESIZE_EDGES{RESIZE_LEFT,        RESIZE_RIGHT,       RESIZE_TOP,
                                                              RESIZE_BOTTOM,      RESIZE_TOP_LEFT,    RESIZE_TOP_RIGHT,
                                                              RESIZE_BOTTOM_LEFT, RESIZE_BOTTOM_RIGHT};
[[nodiscard]] bool is_resize_edge(std::string_view edge) noexcept;

// Left, top, right, bottom in physical pixels; right and bottom exclusive. A `WindowRect`
// is in screen coordinates (window, restored, monitor and work-area bounds), a
// `HitTestRect` in client coordinates of the Tk root (header and caption controls).
struct ShellRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ShellRect&, const ShellRect&) = default;
};
using WindowRect = ShellRect;
using HitTestRect = ShellRect;
// "(left, top, right, bottom)", as the frame's diagnostic lines write a rectangle.
[[nodiscard]] std::string rect_text(const ShellRect& rect);

// Physical Tk dimensions derived from Windows logical pixels; made by the two factories
// (the defaults are the 96 DPI sizes).
struct ShellMetrics {
  double scale = 1.0;
  int titlebar_height = 50;
  int control_width = 48;
  int website_width = 84;
  int resize_border = 8;
  int horizontal_padding = 12;
  int logo_height = 30;

  // A missing or zero scale counts as 1.0; the scale is held to 0.75..4.0 (NaN at 0.75) and
  // each size is its 96 DPI base times the scale, half to even, at least 1.
  [[nodiscard]] static ShellMetrics from_scale(std::optional<double> scale);
  // The DPI (at least 1) over BASE_DPI, through from_scale.
  [[nodiscard]] static ShellMetrics from_dpi(std::int64_t dpi);
  friend bool operator==(const ShellMetrics&, const ShellMetrics&) = default;
};

// The title bar's status line and its connected flag.
struct ShellStatus {
  std::string text;
  bool connected = false;
  friend bool operator==(const ShellStatus&, const ShellStatus&) = default;
};

// Contained tablet-screen bounds and the usable content split within them (container px).
struct TabletViewportLayout {
  int x = 0, y = 0, width = 0, height = 0;
  int header_height = 0, content_height = 0, sidebar_width = 0;
  bool compact = false;
  friend bool operator==(const TabletViewportLayout&, const TabletViewportLayout&) = default;
};

// Safe, bounded identity of the Tk HWND hierarchy used by the shell. Handles are integers,
// 0 for none; styles as read (signed, pointer-sized).
struct WindowTopology {
  std::int64_t tk_hwnd = 0;
  std::string tk_class_name;
  std::int64_t parent_hwnd = 0;
  std::string parent_class_name;
  std::int64_t top_level_hwnd = 0;
  std::string top_level_class_name;
  std::int64_t top_level_style = 0;
  std::int64_t top_level_exstyle = 0;
  friend bool operator==(const WindowTopology&, const WindowTopology&) = default;
};

// The two queries the shell makes of the Tk root, so this layer stays below Tk. A null
// root stands for a missing one. An error the interpreter reports (a destroyed root) is
// thrown by the implementation and reaches the callers unchanged.
class ShellTkRoot {
 public:
  virtual ~ShellTkRoot() = default;
  // The answer of "tk scaling" without a value.
  [[nodiscard]] virtual std::string tk_scaling() = 0;
  // The root's native window id ("winfo id .").
  [[nodiscard]] virtual std::string window_id() = 0;
};

// Tk's scaling over BASE_TK_SCALING, held to 0.75..4.0 (NaN at 0.75); 1.0 without a root or
// when the answer is not a number.
[[nodiscard]] double tk_logical_scale(ShellTkRoot* root);

}  // namespace flyvane_v2::core
