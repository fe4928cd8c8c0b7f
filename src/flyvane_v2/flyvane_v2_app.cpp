// Flyvane v2 desktop app entrypoint.
#include "flyvane_v2/app/launcher_main.hpp"
#include "flyvane_v2/launcher/window/gui_shell.hpp"
#include "flyvane_v2/core/flight/terminal_success.hpp"
#include "flyvane_v2/tools/performance/windows_runtime_performance.hpp"

// Connects the launcher to the window shell, the already-running message, the terminal capture and
// the performance probe, then returns run_entry's result as the exit code. The hooks must be
// filled before that call.
int main(int argc, char** argv) {
  flyvane_v2::app::LauncherHooks hooks;
  // Captures nothing; it only fits the shell's four parameters to the hook's three, with a default
  // third argument.
  hooks.run_gui_shell = [](const flyvane_v2::app::LauncherBootstrapResult& result, bool force_native_window_frame,
                           flyvane_v2::platform::RaiseRequests* raise_requests) {
    return flyvane_v2::launcher::run_gui_shell(result, force_native_window_frame, {}, raise_requests);
  };
  hooks.show_already_running = flyvane_v2::launcher::show_already_running_message;
  hooks.make_terminal_ack_capture = [] { return flyvane_v2::core::bare_terminal_success_capture(); };
  hooks.run_runtime_performance_probe = [](const std::filesystem::path& output_dir) {
    return flyvane_v2::tools::performance::run(output_dir);
  };
  return flyvane_v2::app::run_entry(argc, argv, hooks);
}
