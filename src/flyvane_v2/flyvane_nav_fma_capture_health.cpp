// Developer command line: see tools/nav_fma_capture_health.hpp.
#include <cstdio>
#include <string>
#include <vector>

#include "flyvane_v2/base/command_line.hpp"
#include "flyvane_v2/tools/nav_fma_capture_health.hpp"

// Passes the arguments after the program name to the tool and returns its result as the exit code;
// with argc 0 the list is empty.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string prog = flyvane_v2::cli::program_name(argc > 0 ? argv[0] : "", "flyvane_nav_fma_capture_health");
  return flyvane_v2::tools::nav_fma_capture_health::main(args, prog, stdout, stderr);
}
