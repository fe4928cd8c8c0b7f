// JSON for tests: literals read with the system's own reader, fixture files line by line.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::test {

// The document in `text`; a literal the reader refuses is a broken test, so it throws.
[[nodiscard]] inline Json parse_json(std::string_view text) {
  auto result = pyjson::parse(text);
  if (!result.ok()) throw std::runtime_error("bad test JSON: " + result.error().message + " in " + std::string(text));
  return std::move(result).value();
}

// Compact text (pyjson's separators, ASCII only): the form most assertions compare.
[[nodiscard]] inline std::string compact_text(const Json& value) { return pyjson::dumps_compact(value); }

// Compact text that keeps non-ASCII characters as they are.
[[nodiscard]] inline std::string unicode_text(const Json& value) { return pyjson::dumps_compact(value, false); }

// An object's keys in member order.
[[nodiscard]] inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The non-empty lines of tests/fixtures/<name> (a JSON-lines recording), in file order.
[[nodiscard]] inline std::vector<std::string> fixture_lines(std::string_view name) {
  const std::string path = std::string(FLYVANE_FIXTURES_DIR) + "/" + std::string(name);
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace flyvane_v2::test
