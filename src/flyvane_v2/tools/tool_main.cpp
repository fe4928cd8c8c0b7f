/*
 * Gives C++ failures Python-style exception names and renders JSON for command-line tools.
 * run_printing_json has the whole text ready from serialise before it writes anything, and sends a
 * caught failure to err under the name error_kind picks.
 */
#include "flyvane_v2/tools/tool_main.hpp"

#include <system_error>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::tools {

std::string error_kind(const std::exception& error) {
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    // A code from any other category is not an errno, so its number is not looked up and plain
    // OSError stands.
    return system->code().category() == std::generic_category() || system->code().category() == std::system_category()
               ? errno_kind_name(system->code().value())
               : "OSError";
  }
  // Must come before std::invalid_argument, its base class, or it would be reported as ValueError.
  if (dynamic_cast<const UnicodeDecodeError*>(&error) != nullptr) return "UnicodeDecodeError";
  if (dynamic_cast<const std::overflow_error*>(&error) != nullptr) return "OverflowError";
  if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&error) != nullptr) return "KeyError";
  return "RuntimeError";
}

int write_exit(const cli::Exit& exit, std::FILE* out, std::FILE* err) {
  std::fwrite(exit.out.data(), 1, exit.out.size(), out);
  std::fwrite(exit.err.data(), 1, exit.err.size(), err);
  std::fflush(out);
  std::fflush(err);
  return exit.status;
}

std::string serialise(const Json& document, bool indented) {
  pyjson::DumpsOptions options;
  options.ensure_ascii = true;
  options.allow_nan = false;
  if (indented) {
    options.indent = 2;
  } else {
    options.item_separator = ",";
    options.key_separator = ":";
  }
  std::optional<std::string> text = pyjson::try_dumps(document, options);
  // With allow_nan off, a NaN or infinity yields no text; this exception type makes error_kind
  // call it ValueError.
  if (!text) throw std::invalid_argument("Out of range float values are not JSON compliant");
  return std::move(*text);
}

int run_printing_json(std::FILE* out, std::FILE* err, const std::function<Json()>& build) {
  std::string text;
  try {
    text = serialise(build(), true) + "\n";
  } catch (const std::exception& error) {
    // Only std::exception types land here; anything else thrown by build goes on to the caller.
    const std::string line = error_kind(error) + ": " + error.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    return 1;
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return 0;
}

}  // namespace flyvane_v2::tools
