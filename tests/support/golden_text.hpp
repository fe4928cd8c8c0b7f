// A text compared byte for byte with a committed file under tests/fixtures/golden/, with no
// line feed added or dropped at the end. With FLYVANE_REGENERATE_GOLDEN=1 in the
// environment the file is rewritten from this run instead (and the test passes): read the
// change before committing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace flyvane_v2::test {

[[nodiscard]] inline std::string golden_path(std::string_view golden_name) {
  return std::string(FLYVANE_FIXTURES_DIR) + "/golden/" + std::string(golden_name);
}

// True when this run rewrites the golden files instead of comparing with them.
[[nodiscard]] inline bool regenerating_golden() {
  const char* regenerate = std::getenv("FLYVANE_REGENERATE_GOLDEN");
  return regenerate != nullptr && std::string_view(regenerate) == "1";
}

inline void expect_golden_text(std::string_view golden_name, const std::string& produced) {
  const std::string path = golden_path(golden_name);
  if (regenerating_golden()) {
    write_file(path, produced);
    return;
  }
  const std::string committed = read_file(path);
  ASSERT_FALSE(committed.empty()) << "missing golden file " << path << " (FLYVANE_REGENERATE_GOLDEN=1 writes it)";
  if (committed == produced) return;
  std::size_t at = 0;
  while (at < committed.size() && at < produced.size() && committed[at] == produced[at]) ++at;
  const std::size_t from = at < 120 ? 0 : at - 120;
  FAIL() << golden_name << " differs at byte " << at << " (golden " << committed.size() << " bytes, now "
         << produced.size() << ")\n  golden: ..." << committed.substr(from, 240) << "\n  now:    ..."
         << produced.substr(from, 240);
}

}  // namespace flyvane_v2::test
