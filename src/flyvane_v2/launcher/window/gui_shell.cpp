#include "flyvane_v2/launcher/window/gui_shell.hpp"

#include <utility>

#include "flyvane_v2/app/startup_trace.hpp"
#include "flyvane_v2/base/exit_joiner.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/shell/shell_services.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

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
  {
    CockpitLauncherUI window(root, result, CockpitOptions{force_native_window_frame}, std::move(collaborators));
    (void)app::write_startup_trace(config_dir, "ui_initialized");
    if (window_ready) window_ready(window, root);
    root.mainloop();
  }
  (void)app::write_startup_trace(config_dir, "mainloop_exited");
  // The closes started at window close (collector, recorders) finish before the process
  // ends, each within its own time-out.
  (void)ExitJoiner::process().join_all();
  return 0;
}

}  // namespace flyvane_v2::launcher
