/*
 * Turns a list of arguments into Values, following the options and positionals of a Parser, or
 * into an Exit holding either the help text or a usage error. parse first decides which arguments
 * are options, then walks them again from left to right, taking values and positionals and storing
 * them through Reader. The lookups of Values later find those results by name. Help and usage
 * errors both start with usage_text, and fill does the wrapping for every text too long for one
 * line. Nothing here prints or ends the process: the texts go back to the caller.
 */
#include "flyvane_v2/base/command_line.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::cli {

namespace {

constexpr std::size_t kWidth = 78;          // text width of the help and usage texts
constexpr std::size_t kMaxHelpColumn = 24;  // where option help starts at the latest
const char* const kHelpName = "--help";
const char* const kHelpText = "show this help message and exit";

// The table as read: the help option first, then the parser's own.
struct Entry {
  // Points into the parser's own options, so the Parser must outlive the entry and its option list
  // must not change meanwhile.
  const Option* option = nullptr;  // none: the help option
  [[nodiscard]] const std::string& name() const {
    // Static because the method returns a reference, which must still be valid after the call when
    // there is no option to refer to.
    static const std::string help = kHelpName;
    return option == nullptr ? help : option->name;
  }
};

// Entry 0 is the help option, so entry e stands for parser.options[e - 1]. parse relies on this
// shift when it turns a match back into an option.
std::vector<Entry> entries(const Parser& parser) {
  std::vector<Entry> out{Entry{}};
  for (const Option& option : parser.options) out.push_back(Entry{&option});
  return out;
}

// The placeholder shown for an option's value: the one given, else made from the name, so
// "--max-age" becomes "MAX_AGE". The leading hyphens must go before the replacement, or they would
// turn into underscores.
std::string metavar(const Option& option) {
  if (!option.metavar.empty()) return option.metavar;
  std::string name = text::ascii_upper(option.name);
  name.erase(0, name.find_first_not_of('-'));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

std::string usage_entry(const Entry& entry) {
  if (entry.option == nullptr) return "[-h]";
  std::string part = "[" + entry.option->name;
  if (entry.option->takes_value) part += " " + metavar(*entry.option);
  return part + "]";
}

// Words joined by spaces into lines no longer than the width where a word allows it, each
// line after the first starting with `indent`; the first line starts at `first_length`.
std::vector<std::string> fill(const std::vector<std::string>& parts, std::size_t first_length,
                              const std::string& indent) {
  // The first line comes back without any indent, since first_length only counts what the caller
  // will put before it. Later lines carry the indent themselves.
  std::vector<std::string> lines;
  std::string line;
  std::size_t length = first_length;
  bool empty = true;
  for (const std::string& part : parts) {
    // The space before the word counts too: at length 54 a word of 23 still fits (54 + 1 + 23 =
    // 78) and one of 24 moves to the next line. Testing for an empty line first lets a word wider
    // than the whole line stand alone, with no blank line before it.
    if (!empty && length + 1 + part.size() > kWidth) {
      lines.push_back(line);
      line = indent;
      length = indent.size();
      empty = true;
    }
    if (!empty) {
      line += " ";
      ++length;
    }
    line += part;
    length += part.size();
    empty = false;
  }
  if (!empty) lines.push_back(line);
  return lines;
}

// Option strings that look like options: a leading hyphen, but not "-" alone nor a negative
// number (no parser here defines an option that looks like one).
bool looks_like_option(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const std::string_view rest = std::string_view(arg).substr(1);
  // "-5" and "-1.5" can thus be given as values. "-1e5" and "-1.2.3" fail the digit test and count
  // as options, so "-1e5" reaches a float option only in the form "--name=-1e5".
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

// Shared by type_error and Values::number, so a text accepted during parsing is read by the same
// rules later. Underscores are allowed, as in "1_000".
std::optional<double> read_float(std::string_view text) {
  pyfloat::NumberTextOptions options;
  options.allow_underscores = true;
  return pyfloat::parse_float_text(text, options);
}

// The error of a value its type refuses, or nothing.
std::optional<std::string> type_error(ValueType type, const std::string& name, const std::string& value) {
  // Tests whether a number was read, not its value, so "0" passes. Other types accept whatever
  // text they get.
  if (type == ValueType::kFloat && !read_float(value)) {
    return "argument " + name + ": invalid float value: " + pyfloat::py_repr(Json(value));
  }
  return std::nullopt;
}

std::string invocation(const Entry& entry) {
  if (entry.option == nullptr) return "-h, --help";
  std::string out = entry.option->name;
  if (entry.option->takes_value) out += " " + metavar(*entry.option);
  return out;
}

// One help line: the invocation, then its help text wrapped under the help column.
std::string help_item(const std::string& invoked, const std::string& help, std::size_t column) {
  std::string line = "  " + invoked;
  if (help.empty()) return line + "\n";
  // Needs two spaces between the invocation and its help. At column 24 an invocation of 20
  // characters just fits (2 + 20 + 2); one of 21 puts its help on the next line.
  if (line.size() + 2 <= column) {
    line += std::string(column - line.size(), ' ');
  } else {
    line += "\n" + std::string(column, ' ');
  }
  const std::vector<std::string> lines = fill(text::split_whitespace(help), column, std::string(column, ' '));
  return line + text::join(lines, "\n") + "\n";
}

}  // namespace

// Fills a Values during parsing; the Values methods defined below only read it.
struct Reader {
  static Values blank(const Parser& parser) {
    Values values;
    // Names, flags and values are parallel lists in the order of parser.options, so one index
    // serves all three.
    for (const Option& option : parser.options) values.option_names_.push_back(option.name);
    values.flags_.assign(parser.options.size(), false);
    values.values_.assign(parser.options.size(), std::nullopt);
    for (const Positional& positional : parser.positionals) values.positional_names_.push_back(positional.name);
    return values;
  }
  static void set_flag(Values& values, std::size_t index) { values.flags_[index] = true; }
  static void set_value(Values& values, std::size_t index, std::string value) {
    values.values_[index] = std::move(value);
  }
  static void add_positional(Values& values, std::string value) { values.positionals_.push_back(std::move(value)); }
  static std::size_t positional_count(const Values& values) { return values.positionals_.size(); }
};

// Matches the full name with its hyphens; the shortened forms parse accepts do not work here. An
// unknown name throws instead of passing for an option that was not given.
std::size_t Values::option_index(std::string_view option) const {
  const auto at = std::find(option_names_.begin(), option_names_.end(), option);
  if (at == option_names_.end()) throw std::out_of_range("no such option: " + std::string(option));
  return static_cast<std::size_t>(at - option_names_.begin());
}

bool Values::flag(std::string_view option) const { return flags_[option_index(option)]; }

// The reference points into this Values and is valid no longer than it. An option that was not
// given holds nothing, which differs from one given an empty value.
const std::optional<std::string>& Values::value(std::string_view option) const {
  return values_[option_index(option)];
}

// Reads the stored text anew on each call. A float option was checked by parse, so for it an empty
// result means that it was not given.
std::optional<double> Values::number(std::string_view option) const {
  const std::optional<std::string>& text = value(option);
  if (!text) return std::nullopt;
  return read_float(*text);
}

const std::string& Values::positional(std::string_view name) const {
  const auto at = std::find(positional_names_.begin(), positional_names_.end(), name);
  if (at == positional_names_.end()) throw std::out_of_range("no such argument: " + std::string(name));
  // The index is within range for a Values returned by parse, because parse fails while a
  // positional is still missing.
  return positionals_[static_cast<std::size_t>(at - positional_names_.begin())];
}

std::string usage_text(const Parser& parser, const std::string& prog) {
  const std::string prefix = "usage: ";
  std::vector<std::string> optional_parts;
  for (const Entry& entry : entries(parser)) optional_parts.push_back(usage_entry(entry));
  std::vector<std::string> positional_parts;
  for (const Positional& positional : parser.positionals) positional_parts.push_back(positional.name);

  std::vector<std::string> all = optional_parts;
  all.insert(all.end(), positional_parts.begin(), positional_parts.end());
  std::string one_line = prog;
  for (const std::string& part : all) one_line += " " + part;
  if (prefix.size() + one_line.size() <= kWidth) return prefix + one_line + "\n";

  // Too long for one line: options wrap after the program name, positionals start a line
  // of their own; a long program name stands alone on the first line.
  std::vector<std::string> lines;
  // The name and prefix may take up to three quarters of the width: 51 characters of name pass (58
  // * 4 = 232, at most 234), 52 do not (59 * 4 = 236).
  if ((prefix.size() + prog.size()) * 4 <= kWidth * 3) {
    const std::string indent(prefix.size() + prog.size() + 1, ' ');
    // The program name goes in as the first word, so it counts towards the first line's length and
    // there is a front line to put the prefix on.
    std::vector<std::string> first = {prog};
    first.insert(first.end(), optional_parts.begin(), optional_parts.end());
    lines = fill(first, prefix.size(), indent);
    lines.front() = prefix + lines.front();
    if (!positional_parts.empty()) {
      std::vector<std::string> rest = fill(positional_parts, indent.size(), indent);
      if (!rest.empty()) rest.front() = indent + rest.front();
      lines.insert(lines.end(), rest.begin(), rest.end());
    }
  } else {
    const std::string indent(prefix.size(), ' ');
    auto indented = [&](const std::vector<std::string>& parts) {
      std::vector<std::string> out = fill(parts, indent.size(), indent);
      if (!out.empty()) out.front() = indent + out.front();
      return out;
    };
    std::vector<std::string> rest = indented(all);
    // Options and positionals share a line if all of them fit on one; otherwise they are laid out
    // again, with the positionals starting their own line.
    if (rest.size() > 1) {
      rest = indented(optional_parts);
      const std::vector<std::string> more = indented(positional_parts);
      rest.insert(rest.end(), more.begin(), more.end());
    }
    lines = {prefix + prog};
    lines.insert(lines.end(), rest.begin(), rest.end());
  }
  return text::join(lines, "\n") + "\n";
}

std::string help_text(const Parser& parser, const std::string& prog) {
  const std::vector<Entry> table = entries(parser);
  std::size_t longest = 0;
  for (const Entry& entry : table) longest = std::max(longest, invocation(entry).size());
  for (const Positional& positional : parser.positionals) longest = std::max(longest, positional.name.size());
  // Two spaces of indent and two of gap make the 4. With a longest invocation of 12 the help
  // starts at column 16; beyond 20 the limit of 24 applies.
  const std::size_t column = std::min(longest + 4, kMaxHelpColumn);

  std::string out = usage_text(parser, prog);
  if (!parser.description.empty()) {
    out += "\n" + text::join(fill(text::split_whitespace(parser.description), 0, ""), "\n") + "\n";
  }
  if (!parser.positionals.empty()) {
    out += "\npositional arguments:\n";
    for (const Positional& positional : parser.positionals) out += help_item(positional.name, positional.help, column);
  }
  out += "\noptions:\n";
  for (const Entry& entry : table) {
    out += help_item(invocation(entry), entry.option == nullptr ? kHelpText : entry.option->help, column);
  }
  return out;
}

// An error carries 2 and its text in the last field, while help carries 0 and its text in the
// middle one, so the caller can tell the two apart.
Exit usage_error(const Parser& parser, const std::string& prog, const std::string& message) {
  return Exit{2, "", usage_text(parser, prog) + prog + ": error: " + message + "\n"};
}

// Returns Values when all arguments were taken, else no Values and an Exit. Ambiguous prefixes are
// reported first, then what the walk meets from left to right, then missing positionals, and
// unrecognized arguments last.
Outcome parse(const Parser& parser, const std::vector<std::string>& args, const std::string& prog) {
  const std::vector<Entry> table = entries(parser);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Classified {
    std::size_t entry = kNone;  // none: a value, a positional or an unknown argument
    std::optional<std::string> explicit_value;
  };
  // Every argument is classified before any is taken, so an ambiguous prefix is reported
  // whatever stands before it.
  std::vector<Classified> classified(args.size());
  std::size_t separator = kNone;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Arguments after the separator stay unclassified, so even "--help" is plain text there.
    if (separator != kNone || !looks_like_option(arg)) continue;
    if (arg == "--") {
      separator = i;
      continue;
    }
    if (arg == "-h") {
      classified[i].entry = 0;
      continue;
    }
    // Of the arguments with a single hyphen only "-h" is known, so an option in the table needs a
    // name starting with "--" to be matched at all.
    if (arg.rfind("--", 0) != 0) continue;
    // Splits at the first "=", so "--name=a=b" gives the value "a=b" and "--name=" an empty one.
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (eq != std::string::npos) classified[i].explicit_value = arg.substr(eq + 1);
    std::vector<std::size_t> matches;
    for (std::size_t e = 0; e < table.size(); ++e) {
      const std::string& option = table[e].name();
      if (name == option) {
        // An exact name drops the prefixes collected so far and ends the search. Without this,
        // "--log" would be ambiguous beside "--log-file".
        matches = {e};
        break;
      }
      if (option.compare(0, name.size(), name) == 0) matches.push_back(e);
    }
    if (matches.size() > 1) {
      std::vector<std::string> names;
      for (std::size_t match : matches) names.push_back(table[match].name());
      return {std::nullopt,
              usage_error(parser, prog, "ambiguous option: " + arg + " could match " + text::join(names, ", "))};
    }
    if (matches.size() == 1) classified[i].entry = matches.front();
  }

  Values values = Reader::blank(parser);
  std::vector<std::string> set_aside;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Classified& item = classified[i];
    if (item.entry == kNone) {
      const std::string& arg = args[i];
      if (arg == "--" && separator != kNone) continue;
      const std::size_t next = Reader::positional_count(values);
      // Before the separator an unknown option is set aside rather than used as a positional;
      // after it, the same text fills the next free positional.
      if ((separator == kNone || i < separator) && looks_like_option(arg)) {
        set_aside.push_back(arg);
      } else if (next < parser.positionals.size()) {
        const Positional& positional = parser.positionals[next];
        if (auto error = type_error(positional.type, positional.name, arg)) {
          return {std::nullopt, usage_error(parser, prog, *error)};
        }
        Reader::add_positional(values, arg);
      } else {
        set_aside.push_back(arg);
      }
      continue;
    }
    // Help ends the walk where it stands: unknown arguments before it go unreported, but a bad
    // value before it has already returned an error.
    if (item.entry == 0) {
      if (item.explicit_value) {
        return {std::nullopt,
                usage_error(parser, prog, "argument -h/--help: ignored explicit argument '" + *item.explicit_value + "'")};
      }
      return {std::nullopt, Exit{0, help_text(parser, prog), ""}};
    }
    const std::size_t index = item.entry - 1;
    const Option& option = parser.options[index];
    if (!option.takes_value) {
      if (item.explicit_value) {
        return {std::nullopt, usage_error(parser, prog,
                                          "argument " + option.name + ": ignored explicit argument '" +
                                              *item.explicit_value + "'")};
      }
      Reader::set_flag(values, index);
      continue;
    }
    std::string value;
    if (item.explicit_value) {
      value = *item.explicit_value;
    } else if (i + 1 < args.size() && classified[i + 1].entry == kNone && !looks_like_option(args[i + 1])) {
      // Advances i as well, so the loop does not take the value again as a positional.
      value = args[++i];
    } else {
      return {std::nullopt, usage_error(parser, prog, "argument " + option.name + ": expected one argument")};
    }
    if (auto error = type_error(option.type, option.name, value)) {
      return {std::nullopt, usage_error(parser, prog, *error)};
    }
    // A repeated option overwrites its earlier value, so the last one counts, though each was
    // checked against the type.
    Reader::set_value(values, index, std::move(value));
  }
  if (Reader::positional_count(values) < parser.positionals.size()) {
    std::vector<std::string> missing;
    for (std::size_t p = Reader::positional_count(values); p < parser.positionals.size(); ++p) {
      missing.push_back(parser.positionals[p].name);
    }
    return {std::nullopt,
            usage_error(parser, prog, "the following arguments are required: " + text::join(missing, ", "))};
  }
  // Unrecognized arguments were gathered so that one message can name them all.
  if (!set_aside.empty()) {
    return {std::nullopt, usage_error(parser, prog, "unrecognized arguments: " + text::join(set_aside, " "))};
  }
  return {std::move(values), {}};
}

// "bin/tool" gives "tool". An empty argv0 or one ending in a separator has no file name, and the
// fallback is used.
std::string program_name(const std::string& argv0, std::string_view fallback) {
  const std::string name = std::filesystem::path(argv0).filename().string();
  return name.empty() ? std::string(fallback) : name;
}

}  // namespace flyvane_v2::cli
