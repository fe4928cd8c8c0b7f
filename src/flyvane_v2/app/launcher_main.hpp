// The client's start-up sequence: command line, early self-checks, the start-up trail,
// bootstrap, the late self-checks, then the headless end or the window.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"

namespace flyvane_v2::app {

// The window's terminal acknowledgement capture on a bare controller, as the
// --probe-terminal-crash-ack check drives it: each call captures one accepted dispatch whose
// backend response is `response` for the finish `context`, and answers the captured result's
// authoritative outcome (nullopt: no terminal result).
using TerminalAckCapture = std::function<std::optional<std::string>(const Json& response, const Json& context)>;

struct LauncherHooks {
  std::function<LauncherBootstrapResult()> bootstrap = [] { return bootstrap_launcher(); };
  // Runs the window until it closes and answers the exit status; throws on a failed launch.
  std::function<int(const LauncherBootstrapResult&, bool force_native_window_frame)> run_gui_shell;
  // A capture of a controller of its own for one run of the check.
  std::function<TerminalAckCapture()> make_terminal_ack_capture;
  // The runtime performance probe into an output folder: 0 on PASS, 1 on FAIL; throws on a
  // failed run. Empty in a build without the main window.
  std::function<int(const std::filesystem::path& output_dir)> run_runtime_performance_probe;
};

// The --probe-terminal-crash-ack check: the synthetic acknowledgement table through
// `capture`, in order; its result line (no line break), or the RuntimeError "Packaged
// terminal acknowledgement contract failed" at the first row whose outcome differs.
[[nodiscard]] std::string terminal_crash_ack_line(const TerminalAckCapture& capture);

// `argv` holds the process arguments with the program path first. Returns the exit
// status; an error it does not catch (a self-check of a subsystem this build lacks, a
// failed late check) leaves it for run_entry.
[[nodiscard]] int launcher_main(const std::vector<std::string>& argv, const LauncherHooks& hooks, std::FILE* out,
                                std::FILE* err);

// The entry: rebinds closed standard descriptors to the null device, runs launcher_main
// and turns an escaping error into its error line on standard error and status 1.
[[nodiscard]] int run_entry(int argc, char** argv, const LauncherHooks& hooks);

}  // namespace flyvane_v2::app
