// A fuzz input read as lines: the targets that take a sequence (packets, datagrams, keys)
// take one item a line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace flyvane_v2::fuzz {

class InputLines {
 public:
  explicit InputLines(std::string_view input) : input_(input) {}

  // The next line without its '\n'; the text after the last '\n' is the last line (empty
  // when the input ends with one); nullopt once that has been given.
  [[nodiscard]] std::optional<std::string_view> next() {
    if (at_ > input_.size()) return std::nullopt;
    const std::size_t end = std::min(input_.find('\n', at_), input_.size());
    const std::string_view line = input_.substr(at_, end - at_);
    at_ = end + 1;
    return line;
  }

 private:
  std::string_view input_;
  std::size_t at_ = 0;
};

}  // namespace flyvane_v2::fuzz
