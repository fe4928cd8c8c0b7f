// The value after an option on a command line ("--port 55001"), for the stand-in programs
// the tests start as children.
#pragma once

#include <string>

namespace flyvane_v2::test {

// The word after the first `name`; "" when the option is missing or last.
inline std::string argv_option(int argc, char** argv, const std::string& name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return {};
}

}  // namespace flyvane_v2::test
