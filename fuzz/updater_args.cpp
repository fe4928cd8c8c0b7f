// The updater's command line, which the client (or anyone) writes: each line of the input is
// one argument. Promises checked: the line is either read into the record or ends in the
// usage exit (2) or the help exit (0), never a crash; a record holds resolved absolute
// folders, a trimmed lower-case digest, a trimmed version, a pid and a size above zero read
// from an integer text (one sign at most) when given and a download address without blanks
// around it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broken_invariant.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/updater/updater_args.hpp"
#include "input_lines.hpp"

namespace {

using namespace flyvane_v2;

using fuzz::fail;

std::FILE* sink() {
  static std::FILE* const null = std::fopen("/dev/null", "w");
  return null;
}

bool trimmed(const std::string& value) { return text::strip(value) == value; }

// Whether some argument (or its part after "=") is an integer text of this value: blanks
// around, one optional sign, decimal digits (more than the type holds: its largest value).
bool given_as_integer(const std::vector<std::string>& argv, std::int64_t value) {
  for (const std::string& word : argv) {
    for (const std::size_t from : {std::size_t{0}, word.find('=') + 1}) {
      if (from > word.size()) continue;
      std::string number = text::strip(word.substr(from));
      if (!number.empty() && (number[0] == '+' || number[0] == '-')) number.erase(0, 1);
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::size_t first = std::min(number.find_first_not_of('0'), number.size());
      const std::string digits = number.substr(first);
      const std::string largest = std::to_string(INT64_MAX);
      const bool over = digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest);
      if ((over ? largest : digits.empty() ? "0" : digits) == std::to_string(value)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputLines lines(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> argv;
  while (const auto line = lines.next()) {
    if (argv.size() >= 64) break;
    argv.emplace_back(*line);
  }
  const updater::ParsedArgs parsed = updater::parse_updater_args(argv, "flyvane_v2_updater", sink(), sink());
  if (const auto* exit = std::get_if<updater::ArgsExit>(&parsed)) {
    if (exit->status != 0 && exit->status != 2) fail("an exit of another status", std::to_string(exit->status));
    return 0;
  }
  const auto& args = std::get<updater::UpdaterArgs>(parsed);
  for (const auto* folder : {&args.install_dir, &args.restart_path, &args.config_dir}) {
    if (!folder->is_absolute()) fail("a folder that is not absolute", folder->string());
  }
  if (args.archive_path && !args.archive_path->is_absolute()) fail("an archive path that is not absolute", args.archive_path->string());
  if (!trimmed(args.expected_sha256) || text::ascii_lower(args.expected_sha256) != args.expected_sha256) {
    fail("a digest not trimmed and lower case", args.expected_sha256);
  }
  if (!trimmed(args.target_version)) fail("a version not trimmed", args.target_version);
  if (args.download_url && (args.download_url->empty() || !trimmed(*args.download_url))) {
    fail("a download address not trimmed", *args.download_url);
  }
  for (const auto& number : {args.wait_pid, args.file_size}) {
    if (!number) continue;
    if (*number <= 0) fail("a pid or size of zero or below", std::to_string(*number));
    if (!given_as_integer(argv, *number)) fail("a pid or size read from no integer text", std::to_string(*number));
  }
  if (args.allowed_origin) fail("an origin from the command line alone", *args.allowed_origin);
  return 0;
}
