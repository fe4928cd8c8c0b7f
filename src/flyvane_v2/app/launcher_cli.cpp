/*
 * Turns the launcher's arguments into an options record and tells whether the process was started
 * under the product executable's name. One table drives both the parser and the copying of parsed
 * values into the record, so an option is added by giving it a field and a row. The executable
 * check is independent of parsing and works from the first process argument and the file system.
 */
#include "flyvane_v2/app/launcher_cli.hpp"

#include <sys/stat.h>

#include <system_error>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"

namespace flyvane_v2::app {

namespace {

// One row per option in help order: its name, help, value name when it takes a value, and
// the field it fills.
struct OptionField {
  const char* name;
  const char* metavar;  // null: a flag
  const char* help;
  // Each row sets exactly one of the two member pointers: flag when metavar is null, value when it
  // is not. A row that broke this pairing would have its option parsed as one kind and stored as
  // the other.
  bool LauncherOptions::*flag;
  std::optional<std::string> LauncherOptions::*value;
};

const OptionField kOptions[] = {
    {"--headless", nullptr, "Run bootstrap without opening GUI", &LauncherOptions::headless, nullptr},
    {"--print-meta", nullptr, "Print app metadata summary", &LauncherOptions::print_meta, nullptr},
    {"--probe-msfs-acquisition", "PACKETS_JSON", "Verify packaged MSFS request/response contract without simulator",
     nullptr, &LauncherOptions::probe_msfs_acquisition},
    {"--probe-update-trust", nullptr, "Print compiled update trust identity", &LauncherOptions::probe_update_trust,
     nullptr},
    {"--probe-forensic-delivery", "OUTPUT_DIR", "Verify packaged synthetic forensic wire and durable spool (no network)",
     nullptr, &LauncherOptions::probe_forensic_delivery},
    {"--probe-nav-evidence", nullptr, "Verify packaged passive evidence contract (headless)",
     &LauncherOptions::probe_nav_evidence, nullptr},
    {"--probe-terminal-crash-ack", nullptr, "Verify packaged terminal acknowledgement contract (headless)",
     &LauncherOptions::probe_terminal_crash_ack, nullptr},
    {"--probe-runtime-performance", "OUTPUT_DIR", "Run isolated Windows Tk/RREF performance validation", nullptr,
     &LauncherOptions::probe_runtime_performance},
    {"--probe-passenger-reactions", "OUTPUT_DIR", "Verify packaged local reaction assets and Windows playback",
     nullptr, &LauncherOptions::probe_passenger_reactions},
    {"--probe-pilot-chat-dependency", nullptr, "Verify the packaged Pilot Chat WebSocket dependency",
     &LauncherOptions::probe_pilot_chat_dependency, nullptr},
    {"--native-window-frame", nullptr, "Force the native OS window frame for this launch",
     &LauncherOptions::native_window_frame, nullptr},
};

const cli::Parser& launcher_parser() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid and the table is walked only once.
  static const cli::Parser parser = [] {
    cli::Parser out;
    out.description = "Flyvane v2 desktop launcher";
    for (const OptionField& field : kOptions) {
      cli::Option option;
      option.name = field.name;
      option.takes_value = field.metavar != nullptr;
      option.metavar = field.metavar != nullptr ? field.metavar : "";
      option.help = field.help;
      out.options.push_back(std::move(option));
    }
    return out;
  }();
  return parser;
}

}  // namespace

std::string help_text(const std::string& prog) { return cli::help_text(launcher_parser(), prog); }

std::string program_name(const std::string& argv0) {
  return cli::program_name(argv0, app_meta::APP_PRODUCT_EXECUTABLE);
}

CliParse parse_args(const std::vector<std::string>& args, const std::string& prog) {
  cli::Outcome outcome = cli::parse(launcher_parser(), args, prog);
  // No values means the run ends here, on a help request or a usage error; the exit details are
  // passed on and the options stay absent.
  if (!outcome.values) return {std::nullopt, std::move(outcome.exit)};
  LauncherOptions options;
  for (const OptionField& field : kOptions) {
    // Writes through the row's member pointer: for "--headless" this sets options.headless from
    // the parsed flag of that name.
    if (field.flag != nullptr) options.*(field.flag) = outcome.values->flag(field.name);
    if (field.value != nullptr) options.*(field.value) = outcome.values->value(field.name);
  }
  return {options, {}};
}

std::optional<std::filesystem::path> packaged_client_entry_executable(const std::string& argv0) {
  const std::string expected = text::casefold(app_meta::APP_PRODUCT_EXECUTABLE);
  const std::filesystem::path path(argv0);
  // Both names are case-folded, so a difference in letter case alone still matches. Only the last
  // path component is compared here.
  if (argv0.empty() || text::casefold(path.filename().string()) != expected) return std::nullopt;
  struct stat info {};
  // lstat examines the entry itself, where stat would follow a link and hide it. This covers the
  // last component only; links among the parent directories are accepted and resolved below. A
  // bare name is looked up in the current directory, not along PATH.
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::absolute(path, ec), ec);
  // The name is compared again because the resolved path is what callers receive.
  if (ec || text::casefold(resolved.filename().string()) != expected) return std::nullopt;
  // A directory bearing the product's name passes the earlier tests and is turned away here.
  if (!std::filesystem::is_regular_file(resolved, ec) || ec) return std::nullopt;
  return resolved;
}

}  // namespace flyvane_v2::app
