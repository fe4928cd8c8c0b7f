#include "flyvane_v2/app/launcher_cli.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <string_view>
#include <system_error>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/app/app_meta.hpp"

namespace flyvane_v2::app {

namespace {

enum class Kind { kHelp, kFlag, kValue };

struct OptionSpec {
  const char* name;
  Kind kind;
  const char* metavar;
  const char* help;
  bool LauncherOptions::*flag;
  std::optional<std::string> LauncherOptions::*value;
};

// The options in help order, the help option first.
const OptionSpec kOptions[] = {
    {"--help", Kind::kHelp, nullptr, "show this help message and exit", nullptr, nullptr},
    {"--headless", Kind::kFlag, nullptr, "Run bootstrap without opening GUI", &LauncherOptions::headless, nullptr},
    {"--print-meta", Kind::kFlag, nullptr, "Print app metadata summary", &LauncherOptions::print_meta, nullptr},
    {"--probe-msfs-acquisition", Kind::kValue, "PACKETS_JSON",
     "Verify packaged MSFS request/response contract without simulator", nullptr,
     &LauncherOptions::probe_msfs_acquisition},
    {"--probe-update-trust", Kind::kFlag, nullptr, "Print compiled update trust identity",
     &LauncherOptions::probe_update_trust, nullptr},
    {"--probe-forensic-delivery", Kind::kValue, "OUTPUT_DIR",
     "Verify packaged synthetic forensic wire and durable spool (no network)", nullptr,
     &LauncherOptions::probe_forensic_delivery},
    {"--probe-nav-evidence", Kind::kFlag, nullptr, "Verify packaged passive evidence contract (headless)",
     &LauncherOptions::probe_nav_evidence, nullptr},
    {"--probe-terminal-crash-ack", Kind::kFlag, nullptr, "Verify packaged terminal acknowledgement contract (headless)",
     &LauncherOptions::probe_terminal_crash_ack, nullptr},
    {"--probe-runtime-performance", Kind::kValue, "OUTPUT_DIR", "Run isolated Windows Tk/RREF performance validation",
     nullptr, &LauncherOptions::probe_runtime_performance},
    {"--probe-passenger-reactions", Kind::kValue, "OUTPUT_DIR",
     "Verify packaged local reaction assets and Windows playback", nullptr,
     &LauncherOptions::probe_passenger_reactions},
    {"--probe-pilot-chat-dependency", Kind::kFlag, nullptr, "Verify the packaged Pilot Chat WebSocket dependency",
     &LauncherOptions::probe_pilot_chat_dependency, nullptr},
    {"--native-window-frame", Kind::kFlag, nullptr, "Force the native OS window frame for this launch",
     &LauncherOptions::native_window_frame, nullptr},
};

constexpr std::size_t kWidth = 78;       // text width of the help and usage texts
constexpr std::size_t kHelpColumn = 24;  // where an option's help text starts

std::string usage_entry(const OptionSpec& option) {
  if (option.kind == Kind::kHelp) return "[-h]";
  std::string entry = std::string("[") + option.name;
  if (option.metavar != nullptr) entry += std::string(" ") + option.metavar;
  return entry + "]";
}

std::string usage_text(const std::string& prog) {
  const std::string head = "usage: " + prog + " ";
  const std::string indent(head.size(), ' ');
  std::string out = head;
  std::size_t line_length = head.size();
  bool first = true;
  for (const OptionSpec& option : kOptions) {
    const std::string entry = usage_entry(option);
    if (!first && line_length + 1 + entry.size() > kWidth) {
      out += "\n" + indent;
      line_length = indent.size();
      first = true;
    }
    if (!first) {
      out += " ";
      ++line_length;
    }
    out += entry;
    line_length += entry.size();
    first = false;
  }
  return out + "\n";
}

// Option strings that look like options: a leading hyphen, but not "-" alone nor a negative
// number (the parser defines no option that looks like one).
bool looks_like_option(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const std::string_view rest = std::string_view(arg).substr(1);
  bool number = !rest.empty();
  bool dot = false;
  for (char c : rest) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      number = false;
      break;
    }
  }
  return !number;
}

struct Classified {
  const OptionSpec* option = nullptr;  // none: the argument is set aside
  std::optional<std::string> explicit_value;
};

CliExit usage_error(const std::string& prog, const std::string& message) {
  return CliExit{2, "", usage_text(prog) + prog + ": error: " + message + "\n"};
}

}  // namespace

std::string help_text(const std::string& prog) {
  std::string out = usage_text(prog) + "\nFlyvane v2 desktop launcher\n\noptions:\n";
  for (const OptionSpec& option : kOptions) {
    std::string invocation = option.kind == Kind::kHelp ? std::string("-h, --help") : std::string(option.name);
    if (option.metavar != nullptr) invocation += std::string(" ") + option.metavar;
    std::string line = "  " + invocation;
    if (line.size() + 2 <= kHelpColumn) {
      line += std::string(kHelpColumn - line.size(), ' ');
    } else {
      line += "\n" + std::string(kHelpColumn, ' ');
    }
    // Help texts wrap at word boundaries under their column.
    std::size_t column = kHelpColumn;
    bool first_word = true;
    for (const std::string& word : text::split_whitespace(option.help)) {
      if (!first_word && column + 1 + word.size() > kWidth) {
        line += "\n" + std::string(kHelpColumn, ' ');
        column = kHelpColumn;
        first_word = true;
      }
      if (!first_word) {
        line += " ";
        ++column;
      }
      line += word;
      column += word.size();
      first_word = false;
    }
    out += line + "\n";
  }
  return out;
}

std::string program_name(const std::string& argv0) {
  const std::string name = std::filesystem::path(argv0).filename().string();
  return name.empty() ? std::string(app_meta::APP_PRODUCT_EXECUTABLE) : name;
}

CliParse parse_args(const std::vector<std::string>& args, const std::string& prog) {
  // Every argument is classified before any is taken, so an ambiguous prefix is reported
  // whatever stands before it.
  std::vector<Classified> classified(args.size());
  bool after_separator = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (after_separator || !looks_like_option(arg)) continue;
    if (arg == "--") {
      after_separator = true;
      continue;
    }
    if (arg == "-h") {
      classified[i].option = &kOptions[0];
      continue;
    }
    if (arg.rfind("--", 0) != 0) continue;
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (eq != std::string::npos) classified[i].explicit_value = arg.substr(eq + 1);
    std::vector<const OptionSpec*> matches;
    for (const OptionSpec& option : kOptions) {
      if (name == option.name) {
        matches = {&option};
        break;
      }
      if (std::string_view(option.name).substr(0, name.size()) == name) matches.push_back(&option);
    }
    if (matches.size() > 1) {
      std::vector<std::string> names;
      for (const OptionSpec* match : matches) names.emplace_back(match->name);
      return {std::nullopt, usage_error(prog, "ambiguous option: " + arg + " could match " + text::join(names, ", "))};
    }
    if (matches.size() == 1) classified[i].option = matches.front();
  }

  LauncherOptions options;
  std::vector<std::string> set_aside;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Classified& entry = classified[i];
    if (entry.option == nullptr) {
      if (args[i] != "--" || after_separator == false) set_aside.push_back(args[i]);
      continue;
    }
    const OptionSpec& option = *entry.option;
    switch (option.kind) {
      case Kind::kHelp:
        if (entry.explicit_value) {
          return {std::nullopt,
                  usage_error(prog, "argument -h/--help: ignored explicit argument '" + *entry.explicit_value + "'")};
        }
        return {std::nullopt, CliExit{0, help_text(prog), ""}};
      case Kind::kFlag:
        if (entry.explicit_value) {
          return {std::nullopt, usage_error(prog, std::string("argument ") + option.name +
                                                      ": ignored explicit argument '" + *entry.explicit_value + "'")};
        }
        options.*(option.flag) = true;
        break;
      case Kind::kValue:
        if (entry.explicit_value) {
          options.*(option.value) = *entry.explicit_value;
        } else if (i + 1 < args.size() && classified[i + 1].option == nullptr && !looks_like_option(args[i + 1])) {
          options.*(option.value) = args[++i];
        } else {
          return {std::nullopt, usage_error(prog, std::string("argument ") + option.name + ": expected one argument")};
        }
        break;
    }
  }
  if (!set_aside.empty()) {
    return {std::nullopt, usage_error(prog, "unrecognized arguments: " + text::join(set_aside, " "))};
  }
  return {options, {}};
}

std::optional<std::filesystem::path> packaged_client_entry_executable(const std::string& argv0) {
  const std::string expected = text::casefold(app_meta::APP_PRODUCT_EXECUTABLE);
  const std::filesystem::path path(argv0);
  if (argv0.empty() || text::casefold(path.filename().string()) != expected) return std::nullopt;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::absolute(path, ec), ec);
  if (ec || text::casefold(resolved.filename().string()) != expected) return std::nullopt;
  if (!std::filesystem::is_regular_file(resolved, ec) || ec) return std::nullopt;
  return resolved;
}

}  // namespace flyvane_v2::app
