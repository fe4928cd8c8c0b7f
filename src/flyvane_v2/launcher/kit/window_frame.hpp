// The custom window frame seen from the window: activation with its native-frame fallback,
// the restore, the title bar and its handlers, the caption hit-test regions, the title-bar
// status line and the website opener. Without the frame every handler leaves the window as
// it is (the drag handlers still answer "break"). Tk thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/platform/url_opener.hpp"

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class TkVariable;
class WindowKit;

struct WindowFrameContext {
  tk::Interp* tk = nullptr;
  // The kit once a builder made it (the title bar's fonts); null before.
  std::function<WindowKit*()> kit{};
  // Empty: the platform's frame, the real title bar and the system browser.
  WindowShellFactory make_window_shell{};
  TitleBarFactory make_titlebar{};
  std::function<platform::UrlOpenOutcome(const std::string&)> open_url{};
  std::function<void(std::string_view)> log{};
  // The size below which the root does not shrink, as the configuration set it.
  std::function<std::pair<int, int>()> minimum_size{};
  // Whether the settings in force keep the window maximized (the start-up geometry line).
  std::function<bool()> persisted_window_maximized{};
  // The close box's close, and the layout's refresh after the frame's metrics changed.
  std::function<void()> close{};
  std::function<void()> refresh_layout{};
  std::function<std::optional<std::string>()> logo_icon_image{};
  // The sidebar's connection and simulator texts, the title bar's status line and the
  // server entry the website link is built from.
  TkVariable* connection_status = nullptr;
  TkVariable* selected_sim = nullptr;
  TkVariable* shell_status = nullptr;
  TkVariable* server = nullptr;
  std::string default_server_url;
  // Asked at each website open: a hand-over to the Tk thread that holds nothing of the
  // window, for the worker, which may outlive it.
  std::function<std::function<bool(std::function<void()>)>()> ui_thread_hand_over{};
};

class WindowFrame {
 public:
  // The first metrics follow Tk's scaling.
  explicit WindowFrame(WindowFrameContext context);
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  [[nodiscard]] bool _custom_window_shell_active() const { return custom_window_shell_active_; }
  [[nodiscard]] const WindowShell* _window_shell() const { return window_shell_.get(); }
  [[nodiscard]] WindowShell* _window_shell() { return window_shell_.get(); }
  [[nodiscard]] const ShellMetrics& _window_shell_metrics() const { return window_shell_metrics_; }
  [[nodiscard]] const std::optional<std::string>& _shell_startup_geometry_job() const {
    return shell_startup_geometry_job_;
  }
  // The window's teardown: the start-up geometry line is not logged any more.
  void cancel_startup_geometry_job();

  // Puts the custom frame in place when `requested`.
  void _activate_custom_window_shell(bool requested);
  // The frame itself: built, installed and announced, or the native frame kept with a line
  // saying why.
  void _install_custom_window_shell();
  void _log_shell_startup_geometry();
  void _restore_native_window_shell();
  void _on_shell_metrics_changed(const ShellMetrics& metrics);
  void _on_shell_maximized_changed(bool maximized);
  void _minimize_from_shell();
  void _toggle_maximize_from_shell();
  void _request_shell_close();
  std::string _begin_shell_drag(PointerEvent event);
  std::string _move_shell_drag(PointerEvent event);
  std::string _end_shell_drag(PointerEvent event);
  std::string _double_click_shell_header(PointerEvent event);
  // The viewport's top strip is the caption, its four buttons client area.
  // The header of the tablet viewport and its caption controls, to the frame's hit-testing.
  void _update_shell_hit_test_regions(const TabletViewportLayout& layout);
  [[nodiscard]] std::optional<std::string> _canonical_titlebar_aircraft() const;
  void _refresh_shell_status();
  void _show_shell_local_error(const std::string& message);
  void _build_custom_titlebar(const std::string& parent);
  bool _open_website_from_shell();

 private:
  void log(std::string_view line) const {
    if (context_.log) context_.log(line);
  }

  WindowFrameContext context_;
  std::unique_ptr<WindowShell> window_shell_;  // the custom frame while it is installed
  ShellMetrics window_shell_metrics_;
  std::unique_ptr<TitleBar> titlebar_;
  std::optional<std::string> shell_startup_geometry_job_;
  bool custom_window_shell_active_ = false;
  std::vector<std::unique_ptr<NamedThread>> website_open_threads_;
};

}  // namespace flyvane_v2::launcher
