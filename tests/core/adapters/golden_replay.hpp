// Golden replay: the dumped samples of a fixture replay compared line by line with a
// committed file under tests/fixtures/golden/. With FLYVANE_REGENERATE_GOLDEN=1 in the
// environment the file is rewritten from this run instead (and the test passes).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/files.hpp"
#include "support/golden_text.hpp"

namespace flyvane_v2::test {

// One dumped sample per line, in replay order: the text the writers send. The text the
// sample writes straight from its records (to_dict_text) must be that text too.
[[nodiscard]] inline std::string golden_line(const core::TelemetrySample& sample) {
  std::string line = pyjson::dumps(sample.to_dict());
  const std::string direct = sample.to_dict_text();
  if (direct != line) {
    std::size_t at = 0;
    while (at < line.size() && at < direct.size() && line[at] == direct[at]) ++at;
    const std::size_t from = at < 160 ? 0 : at - 160;
    ADD_FAILURE() << "to_dict_text differs from dumps(to_dict()) at byte " << at << "\n  dumps: ..."
                  << line.substr(from, 320) << "\n  text:  ..." << direct.substr(from, 320);
  }
  return line;
}

inline void expect_golden(std::string_view golden_name, const std::vector<std::string>& lines) {
  const std::string path = golden_path(golden_name);
  std::string produced;
  for (const std::string& line : lines) {
    produced += line;
    produced += '\n';
  }
  if (regenerating_golden()) {
    write_file(path, produced);
    return;
  }
  const std::string committed = read_file(path);
  ASSERT_FALSE(committed.empty()) << "missing golden file " << path << " (FLYVANE_REGENERATE_GOLDEN=1 writes it)";
  std::vector<std::string> expected;
  for (std::size_t start = 0; start < committed.size();) {
    std::size_t end = committed.find('\n', start);
    if (end == std::string::npos) end = committed.size();
    expected.push_back(committed.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < std::min(expected.size(), lines.size()); ++i) {
    if (lines[i] == expected[i]) continue;
    // Only the first difference is shown, around the first differing byte: one changed
    // step changes most later lines, and a line is a whole sample.
    std::size_t at = 0;
    while (at < lines[i].size() && at < expected[i].size() && lines[i][at] == expected[i][at]) ++at;
    const std::size_t from = at < 160 ? 0 : at - 160;
    FAIL() << golden_name << " line " << (i + 1) << " differs at byte " << at << "\n  golden: ..."
           << expected[i].substr(from, 320) << "\n  now:    ..." << lines[i].substr(from, 320);
  }
  ASSERT_EQ(lines.size(), expected.size()) << golden_name << ": line count differs";
}

}  // namespace flyvane_v2::test
