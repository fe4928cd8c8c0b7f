/*
 * Turns the updater's command line into one normalized record or an exit status. A single option
 * table feeds both the generic parser and the check for required options, which runs here after
 * parsing. Integers are validated first, then missing options are collected, and only then is the
 * record filled, with paths made absolute and blank optional values made absent. Since paths are
 * resolved here, a later change of working folder does not alter what they name.
 */
#include "flyvane_v2/updater/updater_args.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "flyvane_v2/base/command_line.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::updater {
namespace {

struct OptionRow {
  const char* name;
  bool required;
};

// The thirteen options in the order the usage lists them.
constexpr OptionRow kOptions[] = {
    {"--install-dir", true},      {"--download-url", false},       {"--archive-path", false},
    {"--expected-sha256", true},  {"--target-version", true},      {"--wait-pid", false},
    {"--restart-path", true},     {"--config-dir", true},          {"--file-size", false},
    {"--protocol-version", false}, {"--connector-bundle-version", false}, {"--signed-statement", false},
    {"--signed-statement-signature", false},
};

// Built once, on the first call, and shared afterwards. The table's `required` flag is not passed
// on to the parser; parse_updater_args applies it itself.
const cli::Parser& updater_parser() {
  static const cli::Parser parser = [] {
    cli::Parser out;
    out.description = "Flyvane v2 updater";
    for (const OptionRow& row : kOptions) {
      cli::Option option;
      option.name = row.name;
      option.takes_value = true;
      out.options.push_back(std::move(option));
    }
    return out;
  }();
  return parser;
}

// A decimal integer as int() reads one from a command line: blanks around, an optional
// sign, digits.
std::optional<std::int64_t> read_integer(const std::string& text) {
  // `digits` is a view into `trimmed`, which therefore has to stay alive to the end. For " -12 "
  // the sign is taken off, "12" is read and the result is -12; a lone "+" leaves no digits and is
  // refused.
  const std::string trimmed = text::strip(text);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Digits only after the one sign: from_chars would take a second sign ("--5" as -5).
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Beyond the range no pid or size reaches: as good as the largest value of its sign.
  if (error == std::errc::result_out_of_range) return negative ? INT64_MIN : INT64_MAX;
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // The value read is never negative, so the negation cannot overflow. The magnitude of INT64_MIN
  // itself is out of range for from_chars and is answered by the branch above, with the right
  // value.
  return negative ? -value : value;
}

// Blanks alone count as not given.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& value) {
  std::string text = text::strip(value.value_or(""));
  if (text.empty()) return std::nullopt;
  return text;
}

void write(std::FILE* stream, const std::string& text) {
  if (stream == nullptr || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::filesystem::path resolve_path(const std::filesystem::path& path) {
  std::error_code error;
  // An empty path names the working folder, as "." does (absolute() refuses it).
  std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? std::filesystem::path(".") : path, error);
  // Resolution falls back in steps and never fails: the path as given when it cannot be made
  // absolute, and the absolute path cleaned up as text when links cannot be followed.
  if (error) return path;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) return absolute.lexically_normal();
  // "dir/" resolves to "dir/" when dir does not exist: the same folder either way.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

ParsedArgs parse_updater_args(const std::vector<std::string>& argv, const std::string& prog, std::FILE* out,
                              std::FILE* err) {
  const cli::Parser& parser = updater_parser();
  const cli::Outcome outcome = cli::parse(parser, argv, prog);
  // No values means that the parser has ended the run itself, for help as well as for a bad line;
  // its texts and status are passed on unchanged.
  if (!outcome.values) {
    write(out, outcome.exit.out);
    write(err, outcome.exit.err);
    return ArgsExit{outcome.exit.status};
  }
  const cli::Values& values = *outcome.values;
  const auto reject = [&](const std::string& message) {
    const cli::Exit exit = cli::usage_error(parser, prog, message);
    write(err, exit.err);
    return ArgsExit{exit.status};
  };
  std::optional<std::int64_t> integers[2];
  const char* integer_options[] = {"--wait-pid", "--file-size"};
  // Comes before the check for missing options, so "--wait-pid abc" without --install-dir is
  // reported as an invalid int value.
  for (int i = 0; i < 2; ++i) {
    if (const auto& given = values.value(integer_options[i])) {
      integers[i] = read_integer(*given);
      if (!integers[i]) return reject(std::string("argument ") + integer_options[i] + ": invalid int value: '" + *given + "'");
    }
  }
  std::string missing;
  // Collects all the missing names before rejecting, so one run reports them together, in table
  // order.
  for (const OptionRow& row : kOptions) {
    if (row.required && !values.value(row.name)) missing += (missing.empty() ? "" : ", ") + std::string(row.name);
  }
  if (!missing.empty()) return reject("the following arguments are required: " + missing);

  const auto text = [&](const char* option) { return values.value(option).value_or(""); };
  UpdaterArgs args;
  args.install_dir = resolve_path(text("--install-dir"));
  args.download_url = trimmed_or_absent(values.value("--download-url"));
  // An empty value must be dropped before resolve_path, which would turn it into the working
  // folder.
  if (const auto archive = trimmed_or_absent(values.value("--archive-path"))) args.archive_path = resolve_path(*archive);
  args.expected_sha256 = text::ascii_lower(text::strip(text("--expected-sha256")));
  args.target_version = text::strip(text("--target-version"));
  // Zero and negative numbers are accepted as integers but leave the field absent: "--wait-pid 0"
  // means that there is no process to wait for.
  if (integers[0] && *integers[0] > 0) args.wait_pid = integers[0];
  args.restart_path = resolve_path(text("--restart-path"));
  args.config_dir = resolve_path(text("--config-dir"));
  if (integers[1] && *integers[1] > 0) args.file_size = integers[1];
  args.protocol_version = trimmed_or_absent(values.value("--protocol-version"));
  args.connector_bundle_version = trimmed_or_absent(values.value("--connector-bundle-version"));
  // Not trimmed as the other values are: the signature is checked over the exact text, and
  // removing even one blank would change it.
  if (const auto& statement = values.value("--signed-statement"); statement && !statement->empty()) {
    args.signed_statement = *statement;
  }
  if (const auto& signature = values.value("--signed-statement-signature"); signature && !signature->empty()) {
    args.signed_statement_signature = *signature;
  }
  return args;
}

}  // namespace flyvane_v2::updater
