// The GUI shell: the Tk root, the one main-window controller on it, and the main loop.
#pragma once

#include <functional>
#include <string>

#include "flyvane_v2/app/bootstrap.hpp"

namespace flyvane_v2::tk {
class Interp;
}
namespace flyvane_v2::platform {
class RaiseRequests;
}

namespace flyvane_v2::launcher {

class CockpitLauncherUI;
struct CockpitCollaborators;

// Called once the window is built, before the main loop runs (tests drive the window
// from here).
using WindowReadyHook = std::function<void(CockpitLauncherUI& window, tk::Interp& root)>;

// Traces gui_shell_start, tk_root_created, ui_initialized and mainloop_exited to the
// context's configuration folder; answers 0 once the window has closed. Any failure
// (no display, a failed construction) is thrown to the start-up sequence. While the window
// runs, SIGTERM, SIGHUP and SIGINT close it as its close box does (unattended), and the
// loss of the X display closes it without Tk and ends the process from there. A request on
// `raise_requests` (a later start on the same configuration folder) brings the window
// forward and notes it in the log panel.
[[nodiscard]] int run_gui_shell(const app::LauncherBootstrapResult& result, bool force_native_window_frame,
                                const WindowReadyHook& window_ready = {},
                                platform::RaiseRequests* raise_requests = nullptr);
// The same with the window's collaborators chosen (tests: listeners away from the fixed ports).
[[nodiscard]] int run_gui_shell(const app::LauncherBootstrapResult& result, bool force_native_window_frame,
                                const WindowReadyHook& window_ready, CockpitCollaborators collaborators,
                                platform::RaiseRequests* raise_requests = nullptr);

// The later start's plain message that another client runs on its folder, in a message box
// of its own Tk root; returns once it is acknowledged, or at once when no window can be
// shown (no display).
void show_already_running_message(const std::string& title, const std::string& message);

// The line the log panel shows when a later start was sent away and the window came forward.
inline constexpr const char* LATER_START_REFUSED_LOG =
    "Another start on this configuration folder was refused; this window was brought forward.";

}  // namespace flyvane_v2::launcher
