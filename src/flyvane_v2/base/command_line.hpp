// One command-line parser for every program of the build: a table of long options (flags
// and value options, text or floating-point), positional arguments, the standard help
// option, and the usage and help texts in the familiar layout ("usage: prog [-h] ...",
// "prog: error: ...", status 2 for wrong usage).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::cli {

// How a value is checked when it is read; it is kept as written either way.
enum class ValueType { kText, kFloat };

struct Option {
  std::string name;  // "--window"
  bool takes_value = false;
  std::string help;     // empty: the option has no help text
  std::string metavar;  // empty: the name without its dashes, upper case, '-' as '_'
  ValueType type = ValueType::kText;
};

struct Positional {
  std::string name;  // also its text in the usage and help
  std::string help;
  ValueType type = ValueType::kText;
};

// The help option ("-h, --help") stands first, before `options`, which keep their order
// in the usage and help texts and in prefix matching. Every positional is required.
struct Parser {
  std::string description;
  std::vector<Option> options;
  std::vector<Positional> positionals;
};

// A help request (status 0, text for standard output) or a usage error (status 2, the
// usage text and "<prog>: error: <message>" for standard error).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
};

// What a successful parse read. Names are those of the parser's table.
class Values {
 public:
  [[nodiscard]] bool flag(std::string_view option) const;
  // The last value given, exactly as written (empty stays empty); nothing when not given.
  [[nodiscard]] const std::optional<std::string>& value(std::string_view option) const;
  // A floating-point value as Python's float() reads it; nothing when not given.
  [[nodiscard]] std::optional<double> number(std::string_view option) const;
  [[nodiscard]] const std::string& positional(std::string_view name) const;

 private:
  friend struct Reader;
  std::vector<std::string> option_names_;
  std::vector<bool> flags_;
  std::vector<std::optional<std::string>> values_;
  std::vector<std::string> positional_names_;
  std::vector<std::string> positionals_;
  [[nodiscard]] std::size_t option_index(std::string_view option) const;
};

struct Outcome {
  std::optional<Values> values;  // absent: the process ends with `exit`
  Exit exit;
};

// Reads the arguments (without the program path) left to right: long options by any
// unambiguous prefix, "--opt=value" or "--opt value", the last of repeated values kept, a
// negative number taken as a value or positional; text after "--" is positional only.
// Ambiguous prefixes are found before anything is taken; a help request ends the reading;
// missing positionals, then unknown arguments, are reported after all are read. `prog`
// names the program in the texts.
[[nodiscard]] Outcome parse(const Parser& parser, const std::vector<std::string>& args, const std::string& prog);

[[nodiscard]] std::string usage_text(const Parser& parser, const std::string& prog);
[[nodiscard]] std::string help_text(const Parser& parser, const std::string& prog);
// Status 2 with the usage text and "<prog>: error: <message>".
[[nodiscard]] Exit usage_error(const Parser& parser, const std::string& prog, const std::string& message);

// The program name of the texts: the last path component of the first process argument,
// or `fallback` when that has none.
[[nodiscard]] std::string program_name(const std::string& argv0, std::string_view fallback);

}  // namespace flyvane_v2::cli
