// Small readers the detection modules share: the text form of an "any value" and a
// payload's keys folded (trimmed, lower-cased) for the lookups the identity rules make.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core::detection_values {

// Empty for null, false, zero and empty values; otherwise the value's text form.
[[nodiscard]] std::string any_text(const Json& value);
// any_text, trimmed and lower-cased.
[[nodiscard]] std::string lower_text(const Json& value);
// The member under `key`, or nullptr.
[[nodiscard]] const Json* member(const Json& mapping, std::string_view key);
// True when `text` contains any of `tokens` as a plain substring.
[[nodiscard]] bool has_any(std::string_view text, const std::vector<std::string_view>& tokens);
// The non-empty texts joined by one blank.
[[nodiscard]] std::string join_present(const std::vector<std::string>& texts);

// A payload's keys trimmed and lower-cased -> the member; which of two keys that fold
// alike is kept is the caller's choice. Built once per payload read.
class FoldedKeys {
 public:
  FoldedKeys(const Json& payload, bool first_wins);
  [[nodiscard]] const Json* find(std::string_view folded_key) const;
  // The payload key (trimmed) whose fold is `folded_key`; empty when none.
  [[nodiscard]] const std::string* key(std::string_view folded_key) const;

 private:
  struct Entry {
    const Json* value;
    std::string key;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace flyvane_v2::core::detection_values
