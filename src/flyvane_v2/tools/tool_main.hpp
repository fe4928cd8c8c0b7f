// What the developer command lines of the tools share: the names failures are reported
// under, and printing one JSON document or the failure that kept it from being made.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "flyvane_v2/base/command_line.hpp"
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::tools {

// Text that is not UTF-8 where UTF-8 is required (a value error).
class UnicodeDecodeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// "ValueError", "OverflowError", "FileExistsError", ... for a failure of the tools.
[[nodiscard]] std::string error_kind(const std::exception& error);

// Writes a parser's help or usage error; returns its status.
int write_exit(const cli::Exit& exit, std::FILE* out, std::FILE* err);

// Builds the document and prints it indented by two spaces, ASCII only, then a line end;
// status 0. A failure, a non-finite number included, prints "<kind>: <message>" on `err`,
// nothing on `out`, and gives status 1.
int run_printing_json(std::FILE* out, std::FILE* err, const std::function<Json()>& build);

// The document as the tools write it: compact (",", ":") or indented by two spaces, ASCII
// only; std::invalid_argument for a NaN or infinite number.
[[nodiscard]] std::string serialise(const Json& document, bool indented);

}  // namespace flyvane_v2::tools
