#include "flyvane_v2/launcher/window/gui_shell.hpp"

#include <string.h>

#include <optional>
#include <string>
#include <utility>

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/exit_joiner.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/shell/shell_services.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/tk/shutdown_requests.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {

std::string signal_name(int signo) {
  const char* abbreviation = ::sigabbrev_np(signo);
  return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signo);
}

}  // namespace

int run_gui_shell(const app::LauncherBootstrapResult& result, bool force_native_window_frame,
                  const WindowReadyHook& window_ready) {
  return run_gui_shell(result, force_native_window_frame, window_ready, CockpitCollaborators::with_placeholders());
}

int run_gui_shell(const app::LauncherBootstrapResult& result, bool force_native_window_frame,
                  const WindowReadyHook& window_ready, CockpitCollaborators collaborators) {
  const std::filesystem::path config_dir(result.context.config_dir);
  // Only the frame preference is read here. The custom frame asks for per-monitor DPI
  // awareness before the first Tk window exists; off Windows it is never requested.
  const bool native_frame = core::load_launcher_settings(result.context).settings.use_native_window_frame;
  if (core::custom_shell_requested(std::nullopt, native_frame, force_native_window_frame)) {
    (void)core::enable_per_monitor_v2_dpi_awareness();
  }
  install_desktop_window_attention();
  (void)app::write_startup_trace(config_dir, "gui_shell_start");
  tk::Interp root;
  (void)app::write_startup_trace(config_dir, "tk_root_created");
  // A logout, a service manager's stop or the session's end closes the window as its
  // close box does; the display's loss closes it without Tk and ends the process there.
  // Watched from before the window is built: a signal during its construction waits in the
  // pipe for the first pass of the loop, when the window is there to close.
  CockpitLauncherUI* live_window = nullptr;
  tk::ShutdownRequests::Handlers handlers;
  handlers.on_signal = [&live_window](int signo) {
    if (live_window != nullptr) {
      (void)live_window->_close({.reason = WindowCloseReason::system_request, .detail = signal_name(signo)});
    }
  };
  handlers.on_display_lost = [&live_window] {
    return live_window != nullptr ? live_window->_close({.reason = WindowCloseReason::display_lost})
                                  : tk::ShutdownRequests::CLOSE_OVERDUE_STATUS;
  };
  std::optional<tk::ShutdownRequests> shutdown_requests;
  try {
    shutdown_requests.emplace(root, std::move(handlers));
  } catch (const std::exception&) {
    // Without them the process keeps the default ends; the window still runs.
  }
  {
    CockpitLauncherUI window(root, result, CockpitOptions{force_native_window_frame}, std::move(collaborators));
    (void)app::write_startup_trace(config_dir, "ui_initialized");
    live_window = &window;
    if (window_ready) window_ready(window, root);
    root.mainloop();
    // The close has run: the default ends are back (and the close's watchdog called off)
    // before the window's own destruction.
    live_window = nullptr;
    shutdown_requests.reset();
  }
  (void)app::write_startup_trace(config_dir, "mainloop_exited");
  // The closes started at window close (collector, recorders) finish before the process
  // ends, each within its own time-out.
  (void)ExitJoiner::process().join_all();
  return 0;
}

}  // namespace flyvane_v2::launcher
