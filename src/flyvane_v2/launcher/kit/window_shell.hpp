// The custom window frame and its title bar as the main window sees them: a small
// interface of its own, so the window is built and tested without the platform frame
// (which exists only on Windows), and the pure rules the frame's handlers use: metrics,
// caption button rectangles, the title-bar status line and the trusted website address.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

inline constexpr double TABLET_FRAME_ASPECT_RATIO = 1.5;

// The custom title bar's metrics in pixels, scaled from their sizes at scale 1.0.
struct ShellMetrics {
  double scale = 1.0;
  int titlebar_height = 50, control_width = 48, website_width = 84, resize_border = 8, horizontal_padding = 12,
      logo_height = 30;
  // The scale is kept within 0.75 and 4.0.
  [[nodiscard]] static ShellMetrics from_scale(double scale);
  friend bool operator==(const ShellMetrics&, const ShellMetrics&) = default;
};

// left, top, right, bottom; right and bottom exclusive.
struct ShellRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ShellRect&, const ShellRect&) = default;
};

// Website, minimise, maximise and close, side by side at the header's right end; cut at
// the header's right edge when it is narrower than the four together.
[[nodiscard]] std::array<ShellRect, 4> caption_control_rects(ShellRect header, const ShellMetrics& metrics);

struct ShellStatus {
  std::string text;
  bool connected = false;
};
// "Connected" with the simulator and aircraft while the connection is LIVE or RUNNING.
[[nodiscard]] ShellStatus project_shell_status(std::string_view connection, std::string_view simulator,
                                               const std::optional<std::string>& aircraft);

// The candidate rebuilt as "https://host[:port]/path" when it is an HTTPS address on the
// trusted origin's host and port, without user information, query or fragment; else none.
[[nodiscard]] std::optional<std::string> validate_trusted_website_url(std::string_view candidate,
                                                                      std::string_view trusted_origin);

// A page below the server address: the address (the default site when empty) made to end
// in "/", with `path` joined below it.
[[nodiscard]] std::string site_url(std::string_view server_address, std::string_view default_site,
                                   std::string_view path);

// The custom frame over the root window. The platform frame refuses construction where it
// does not exist; errors of its operations reach the caller.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // True once the frame is in place; false after it restored the native style itself.
  virtual bool install() = 0;
  virtual void uninstall() = 0;
  [[nodiscard]] virtual ShellMetrics metrics() const = 0;
  virtual void refresh_window_binding(std::string_view reason) = 0;
  // The top-level window handle the frame is bound to; 0 until bound.
  [[nodiscard]] virtual std::int64_t hwnd() const { return 0; }
  [[nodiscard]] virtual std::optional<ShellRect> current_window_rect() = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void begin_drag(int x_root, int y_root) = 0;
  virtual void drag_motion(int x_root, int y_root) = 0;
  virtual void end_drag() = 0;
  virtual void cancel_drag() = 0;
  virtual void set_caption_hit_test_regions(ShellRect header_rect, const std::array<ShellRect, 4>& control_rects) = 0;
  virtual bool prepare_action(std::string_view action) = 0;
  [[nodiscard]] virtual bool is_maximized() = 0;
};

struct WindowShellOptions {
  std::function<void(ShellMetrics)> on_metrics_changed;
  std::function<void(bool)> on_maximized_changed;
  std::function<void(std::string_view)> diagnostic_log;
  double tablet_aspect_ratio = TABLET_FRAME_ASPECT_RATIO;
  std::pair<int, int> minimum_size{900, 600};
};

using WindowShellFactory = std::function<std::unique_ptr<WindowShell>(tk::Interp&, WindowShellOptions)>;

// The platform's frame: on this platform a refusal, as there is no custom frame here.
[[nodiscard]] std::unique_ptr<WindowShell> make_platform_window_shell(tk::Interp& root, WindowShellOptions options);

// The title bar of the custom frame; `build` creates its widgets in the parent.
class TitleBar {
 public:
  virtual ~TitleBar() = default;
  virtual void build() = 0;
  virtual void update_metrics(const ShellMetrics& metrics) = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void set_connected(bool connected) = 0;
};

// A pointer event's screen coordinates, as the title bar passes them to its drag handlers.
struct PointerEvent {
  int x_root = 0, y_root = 0;
};

struct TitleBarOptions {
  std::string parent;
  ShellMetrics metrics;
  std::optional<std::string> logo_image;
  std::string status_var;
  std::string background, foreground, accent;
  std::function<void()> on_website, on_minimize, on_maximize, on_close;
  // Each answers the Tk binding result ("break").
  std::function<std::string(PointerEvent)> on_drag_press, on_drag_motion, on_drag_release, on_drag_double_click;
};

using TitleBarFactory = std::function<std::unique_ptr<TitleBar>(tk::Interp&, TitleBarOptions)>;

}  // namespace flyvane_v2::launcher
