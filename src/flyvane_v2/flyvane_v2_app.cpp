// Entry point. Until the window exists this is a small command-line entry that prints
// the run identity (--print-meta, the default) so the build can be started and checked.
#include <cstdio>
#include <cstring>

#include "flyvane_v2/app_meta.hpp"

int main(int argc, char** argv) {
  namespace meta = flyvane_v2::app_meta;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print-meta") != 0 && std::strcmp(argv[i], "--headless") != 0) {
      std::fprintf(stderr, "flyvane_v2_app: error: unrecognized arguments: %s\n", argv[i]);
      return 2;
    }
  }
  std::printf("%s %s (%s)\n", meta::APP_PRODUCT_NAME, meta::APP_VERSION, meta::APP_CLIENT_VERSION);
  return 0;
}
