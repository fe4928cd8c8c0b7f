// The custom window frame and its title bar as the main window sees them: a small
// interface of its own, so the window is built and tested without the platform frame
// (which exists only on Windows), over the frame's records in core/shell.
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
#include <vector>

#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/shell/shell_services.hpp"
#include "flyvane_v2/core/shell/windows_window_shell.hpp"
#include "flyvane_v2/core/shell/windows_window_shell_frame.hpp"

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

// The frame's records and rules have their one definition in core/shell.
using core::caption_control_rects;
using core::HitTestRect;
using core::project_shell_status;
using core::ShellMetrics;
using core::ShellRect;
using core::ShellStatus;
using core::TABLET_FRAME_ASPECT_RATIO;
using core::TabletViewportLayout;
using core::validate_trusted_website_url;
using core::WindowRect;

// The root's two answers the frame's geometry asks for, over the Tk layer. Errors of the
// interpreter (a destroyed root) reach the caller.
class TkShellRoot final : public core::ShellTkRoot {
 public:
  explicit TkShellRoot(tk::Interp& interp) : interp_(&interp) {}
  [[nodiscard]] std::string tk_scaling() override;
  [[nodiscard]] std::string window_id() override;

 private:
  tk::Interp* interp_;
};

// What the custom frame asks of the Tk root, over the Tk layer: pending idle work, timers,
// idle calls, bindings added beside the root's own, the cursor and the root's geometry.
// Its binding commands stay with the interpreter and fall silent when it goes.
class TkShellHost final : public core::ShellTkHost {
 public:
  explicit TkShellHost(tk::Interp& interp) : interp_(&interp) {}
  ~TkShellHost() override;
  TkShellHost(const TkShellHost&) = delete;
  TkShellHost& operator=(const TkShellHost&) = delete;
  [[nodiscard]] std::string tk_scaling() override;
  [[nodiscard]] std::string window_id() override;
  void update_idletasks() override;
  void after(int ms, std::function<void()> fn) override;
  void after_idle(std::function<void()> fn) override;
  void bind_added(std::string_view sequence, core::ShellTkEventHandler handler) override;
  void set_cursor(std::string_view cursor) override;
  [[nodiscard]] core::ShellRootGeometry root_geometry() override;

 private:
  tk::Interp* interp_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Puts this desktop's window-attention forms (X11: the Tk wrapper window, the window
// manager's state, the urgency hint) behind the shell's three services, for where no
// Windows host exists. Program start calls it once; Tk thread.
void install_desktop_window_attention();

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
  // True when the custom frame is in force on a valid window.
  virtual bool refresh_window_binding(std::string_view reason) = 0;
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

// The platform's frame: the custom frame over the Windows host when one is installed (only
// a test's simulated one on this platform); without one a refusal, as there is no custom
// frame here.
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
  // Each answers the Tk binding result ("break"); an empty one leaves its event unbound.
  std::function<std::string(PointerEvent)> on_drag_press, on_drag_motion, on_drag_release, on_drag_double_click;
  // A Tk font description for (size, weight, family) through the window's alias table;
  // without one the family is named as it is.
  std::function<std::string(int, std::string_view, std::string_view)> font;
};

using TitleBarFactory = std::function<std::unique_ptr<TitleBar>(tk::Interp&, TitleBarOptions)>;

}  // namespace flyvane_v2::launcher
