// The client's command line: the options record, the help and usage texts, and whether
// the process runs as the installed product executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/command_line.hpp"

namespace flyvane_v2::app {

// One field per option; a value option holds its text exactly as written (empty stays
// empty), or nothing when not given.
struct LauncherOptions {
  bool headless = false;
  bool print_meta = false;
  std::optional<std::string> probe_msfs_acquisition;
  bool probe_update_trust = false;
  std::optional<std::string> probe_forensic_delivery;
  bool probe_nav_evidence = false;
  bool probe_terminal_crash_ack = false;
  std::optional<std::string> probe_runtime_performance;
  std::optional<std::string> probe_passenger_reactions;
  bool probe_pilot_chat_dependency = false;
  bool native_window_frame = false;
};

// A help request (status 0, text for standard output) or a usage error (status 2, the
// usage line and "<prog>: error: <message>" for standard error).
using CliExit = cli::Exit;

struct CliParse {
  std::optional<LauncherOptions> options;  // absent: the process ends with `exit`
  CliExit exit;
};

// Reads the arguments (without the program path) left to right: long options by any
// unambiguous prefix, "--opt=value" or "--opt value", the last of repeated values kept,
// unknown arguments reported only after all are read. `prog` names the program in the
// usage and error texts.
[[nodiscard]] CliParse parse_args(const std::vector<std::string>& args, const std::string& prog);

[[nodiscard]] std::string help_text(const std::string& prog);

// The program name of the texts: the last path component of the first process argument.
[[nodiscard]] std::string program_name(const std::string& argv0);

// The resolved path of the running product executable when the first process argument
// names it (after case folding, not through a link, existing, a regular file); else none.
[[nodiscard]] std::optional<std::filesystem::path> packaged_client_entry_executable(const std::string& argv0);

}  // namespace flyvane_v2::app
