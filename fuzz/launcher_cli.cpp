// The client's command line: the input is the process's words separated by NUL bytes, the
// first one standing for the program path. Parsing gives either options or an exit with its
// texts (help: status 0 on standard output; a usage error: status 2 on standard error),
// and options written back as "--name=value" words must parse to the same options.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/app/launcher_cli.hpp"

namespace {

using namespace flyvane_v2;

// Aborting rather than returning an error is what makes libFuzzer report the input and keep it.
[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n %s\n", what, detail.c_str());
  std::abort();
}

void add_flag(std::vector<std::string>& words, bool set, const char* name) {
  if (set) words.emplace_back(name);
}

// An option set to an empty value is written as "--name=", while an unset one adds no word, so the
// round trip can tell them apart. Joining name and value in one word keeps a value that begins
// with dashes from standing alone as an option.
void add_value(std::vector<std::string>& words, const std::optional<std::string>& value, const char* name) {
  if (value) words.push_back(std::string(name) + "=" + *value);
}

// Every option compared in same() has to be written here too, or a set one would be lost on the
// way back and reported as a difference. An option left out of both would go unchecked.
std::vector<std::string> written_back(const app::LauncherOptions& o) {
  std::vector<std::string> words;
  add_flag(words, o.headless, "--headless");
  add_flag(words, o.print_meta, "--print-meta");
  add_value(words, o.probe_msfs_acquisition, "--probe-msfs-acquisition");
  add_flag(words, o.probe_update_trust, "--probe-update-trust");
  add_value(words, o.probe_forensic_delivery, "--probe-forensic-delivery");
  add_flag(words, o.probe_nav_evidence, "--probe-nav-evidence");
  add_flag(words, o.probe_terminal_crash_ack, "--probe-terminal-crash-ack");
  add_value(words, o.probe_runtime_performance, "--probe-runtime-performance");
  add_value(words, o.probe_passenger_reactions, "--probe-passenger-reactions");
  add_flag(words, o.probe_pilot_chat_dependency, "--probe-pilot-chat-dependency");
  add_flag(words, o.native_window_frame, "--native-window-frame");
  return words;
}

// Optional values compare by presence as well as content, so an unset option differs from one set
// to the empty string.
bool same(const app::LauncherOptions& a, const app::LauncherOptions& b) {
  return a.headless == b.headless && a.print_meta == b.print_meta &&
         a.probe_msfs_acquisition == b.probe_msfs_acquisition && a.probe_update_trust == b.probe_update_trust &&
         a.probe_forensic_delivery == b.probe_forensic_delivery && a.probe_nav_evidence == b.probe_nav_evidence &&
         a.probe_terminal_crash_ack == b.probe_terminal_crash_ack &&
         a.probe_runtime_performance == b.probe_runtime_performance &&
         a.probe_passenger_reactions == b.probe_passenger_reactions &&
         a.probe_pilot_chat_dependency == b.probe_pilot_chat_dependency &&
         a.native_window_frame == b.native_window_frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  // The bound includes the size itself, so an empty input still gives one empty word and a
  // trailing NUL gives a last empty one: "a\0" becomes "a" and "". At least one word therefore
  // exists, which front() and begin() + 1 below rely on.
  for (std::size_t at = 0; at <= input.size();) {
    // Without a further NUL, find() returns npos; min() turns that into the end of the input, and
    // the step past it ends the loop.
    const std::size_t nul = std::min(input.find('\0', at), input.size());
    words.emplace_back(input.substr(at, nul - at));
    at = nul + 1;
  }
  // Even an empty first word must produce a program name, since the usage and error texts checked
  // below are built around it.
  const std::string prog = app::program_name(words.front());
  if (prog.empty()) fail("no program name", words.front());
  const std::vector<std::string> args(words.begin() + 1, words.end());

  const app::CliParse parsed = app::parse_args(args, prog);
  if (!parsed.options) {
    const app::CliExit& exit = parsed.exit;
    // The usage line names the program, then its options on the same line or, for a long
    // program name, on the next.
    const auto starts_with_usage = [&](const std::string& text) {
      const std::string usage = "usage: " + prog;
      // rfind() from position 0 tests for a prefix without searching the rest. The size test must
      // precede the indexing, and the character after the name ensures that a longer name does not
      // pass for this one.
      return text.rfind(usage, 0) == 0 && text.size() > usage.size() &&
             (text[usage.size()] == ' ' || text[usage.size()] == '\n');
    };
    if (exit.status == 0) {
      if (!starts_with_usage(exit.out) || !exit.err.empty()) fail("a help exit without the help text", exit.out);
    } else if (exit.status == 2) {
      // The error message may follow anywhere after the usage line, so it is searched for, while
      // the usage itself must come first.
      if (!starts_with_usage(exit.err) || exit.err.find(prog + ": error: ") == std::string::npos ||
          !exit.out.empty()) {
        fail("a usage error without its usage line and message", exit.err);
      }
    } else {
      fail("an exit status other than 0 or 2", std::to_string(exit.status));
    }
    // An exit carries no options, so there is nothing to write back.
    return 0;
  }
  // Success must leave the exit part blank, so a caller never sees options and an exit text
  // together.
  if (parsed.exit.status != 0 || !parsed.exit.out.empty() || !parsed.exit.err.empty()) {
    fail("options together with an exit text", parsed.exit.err);
  }
  // The rewritten words leave out the program path, as args did, and the same prog is passed, so
  // the options alone can make the two parses differ.
  const app::CliParse again = app::parse_args(written_back(*parsed.options), prog);
  if (!again.options) fail("options written back do not parse", again.exit.err);
  if (!same(*again.options, *parsed.options)) fail("options written back parse differently", "");
  return 0;
}
