#include "flyvane_v2/launcher/window/gui_shell.hpp"

#include <string.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/exit_joiner.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/shell/shell_services.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/platform/client_instance.hpp"
#include "flyvane_v2/tk/dialogs.hpp"
#include "flyvane_v2/tk/file_watch.hpp"
#include "flyvane_v2/tk/shutdown_requests.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {

std::string signal_name(int signo) {
  const char* abbreviation = ::sigabbrev_np(signo);
  return abbreviation != nullptr ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signo);
}

// As far as the desktop lets a program: out of the task bar, on top, with the keyboard.
void bring_window_forward(tk::Interp& root, CockpitLauncherUI& window) {
  const std::vector<std::vector<std::string>> steps = {
      {"wm", "deiconify", "."}, {"raise", "."}, {"focus", "-force", "."}};
  for (const std::vector<std::string>& step : steps) {
    try {
      root.call(step);
    } catch (const tk::TclError&) {
      // A window manager that refuses one step leaves the others to do what they can.
    }
  }
  window.append_log(LATER_START_REFUSED_LOG);
}

}  // namespace

void show_already_running_message(const std::string& title, const std::string& message) {
  std::optional<tk::Interp> root;
  try {
    root.emplace();
  } catch (const std::exception&) {
    return;  // no display: the line on standard error is all there is
  }
  try {
    root->call({"wm", "withdraw", "."});
    tk::ModalDialogs(*root).inform(title, message, tk::DialogIcon::info, ".");
  } catch (const std::exception&) {
  }
}

int run_gui_shell(const app::LauncherBootstrapResult& result, bool force_native_window_frame,
                  const WindowReadyHook& window_ready, platform::RaiseRequests* raise_requests) {
  return run_gui_shell(result, force_native_window_frame, window_ready, CockpitCollaborators::with_placeholders(),
                       raise_requests);
}

int run_gui_shell(const app::LauncherBootstrapResult& result, bool force_native_window_frame,
                  const WindowReadyHook& window_ready, CockpitCollaborators collaborators,
                  platform::RaiseRequests* raise_requests) {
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
    // Requests that came while the window was being built wait in the socket's backlog and
    // are taken on the loop's first pass.
    std::optional<tk::FileWatch> raise_watch;
    if (raise_requests != nullptr) {
      raise_watch.emplace(root, raise_requests->fd(), [&root, &window, &raise_watch, raise_requests] {
        const platform::RaiseRequests::Taken taken = raise_requests->take_requests();
        if (taken.requested) bring_window_forward(root, window);
        if (taken.failure) {
          raise_watch->stop();
          window.append_log("Later starts can no longer bring this window forward: " + taken.failure->describe());
        }
      });
    }
    if (window_ready) window_ready(window, root);
    root.mainloop();
    // The close has run: the default ends are back (and the close's watchdog called off)
    // before the window's own destruction.
    raise_watch.reset();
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
