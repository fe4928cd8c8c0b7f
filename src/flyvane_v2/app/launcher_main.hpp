// The client's start-up sequence: command line, early self-checks, the start-up trail,
// bootstrap, the late self-checks, then the headless end or the window.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"

namespace flyvane_v2::app {

struct LauncherHooks {
  std::function<LauncherBootstrapResult()> bootstrap = [] { return bootstrap_launcher(); };
  // Runs the window until it closes and answers the exit status; throws on a failed launch.
  std::function<int(const LauncherBootstrapResult&, bool force_native_window_frame)> run_gui_shell;
};

// `argv` holds the process arguments with the program path first. Returns the exit
// status; an error it does not catch (a self-check of a subsystem this build lacks, a
// failed late check) leaves it for run_entry.
[[nodiscard]] int launcher_main(const std::vector<std::string>& argv, const LauncherHooks& hooks, std::FILE* out,
                                std::FILE* err);

// The entry: rebinds closed standard descriptors to the null device, runs launcher_main
// and turns an escaping error into its error line on standard error and status 1.
[[nodiscard]] int run_entry(int argc, char** argv, const LauncherHooks& hooks);

}  // namespace flyvane_v2::app
