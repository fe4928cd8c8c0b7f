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

namespace flyvane_v2::platform {
class RaiseRequests;
}

namespace flyvane_v2::app {

// The window's terminal acknowledgement capture on a bare controller, as the
// --probe-terminal-crash-ack check drives it: each call captures one accepted dispatch whose
// backend response is `response` for the finish `context`, and answers the captured result's
// authoritative outcome (nullopt: no terminal result).
using TerminalAckCapture = std::function<std::optional<std::string>(const Json& response, const Json& context)>;

// The exit status of a start that found another client running on its configuration folder.
inline constexpr int ALREADY_RUNNING_STATUS = 1;

struct LauncherHooks {
  std::function<LauncherBootstrapResult()> bootstrap = [] { return bootstrap_launcher(); };
  // Runs the window until it closes and answers the exit status; throws on a failed launch.
  // `raise_requests` (null when the folder's raise socket could not be opened) is watched
  // while the window runs: a later start on the folder asks there for the window.
  std::function<int(const LauncherBootstrapResult&, bool force_native_window_frame,
                    platform::RaiseRequests* raise_requests)>
      run_gui_shell;
  // Shows the pilot, where a window can be shown, that another client already runs on the
  // configuration folder, and returns once the message is acknowledged; returns at once
  // when no window can be shown. The line on standard error is the sequence's own.
  std::function<void(const std::string& title, const std::string& message)> show_already_running;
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

// `argv` holds the process arguments with the program path first. A start that opens the
// window claims its configuration folder first (one client per folder); one that finds the
// folder held by a running client asks that client to bring its window forward, says so and
// ends with ALREADY_RUNNING_STATUS, having written nothing there. Returns the exit status;
// an error it does not catch (a self-check of a subsystem this build lacks, a failed late
// check) leaves it for run_entry.
[[nodiscard]] int launcher_main(const std::vector<std::string>& argv, const LauncherHooks& hooks, std::FILE* out,
                                std::FILE* err);

// The entry: rebinds closed standard descriptors to the null device, runs launcher_main
// and turns an escaping error into its error line on standard error and status 1.
[[nodiscard]] int run_entry(int argc, char** argv, const LauncherHooks& hooks);

}  // namespace flyvane_v2::app
