// A broken invariant ends the run as a crash would, so libFuzzer keeps the input that broke
// it: what broke and the detail that shows it (cut to 2,000 bytes), on standard error.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace flyvane_v2::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  const int shown = static_cast<int>(std::min<std::size_t>(detail.size(), 2000));
  std::fprintf(stderr, "%s\n detail: %.*s\n", what, shown, detail.data());
  std::abort();
}

}  // namespace flyvane_v2::fuzz
