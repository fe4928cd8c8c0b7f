// Small readers the detection modules share: the text form of an "any value" and a
// payload's keys folded (trimmed, lower-cased) for the lookups the identity rules make.
#pragma once

#include <string>
#include <string_view>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/same_bytes.hpp"

namespace flyvane_v2::core::detection_values {

// Whether `text` is `word`, compared inline: simulator and profile names are tested at every
// ask of a datagram, where the library's comparison is a call.
[[nodiscard]] inline bool is_word(std::string_view text, std::string_view word) noexcept {
  return text.size() == word.size() && same_bytes(text.data(), word.data(), word.size());
}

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

// A key folded for matching into `out`: trimmed of white space and lower-cased (an ASCII
// key without allocating beyond `out`).
void fold_key(std::string_view key, std::string& out);
// The key without the white space around it (the ASCII blanks Python's strip takes).
// Inline: the detection readers trim every key of a payload of hundreds.
[[nodiscard]] inline std::string_view trimmed_view(std::string_view key) noexcept {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); };
  while (!key.empty() && blank(key.front())) key.remove_prefix(1);
  while (!key.empty() && blank(key.back())) key.remove_suffix(1);
  return key;
}

struct TextHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
// Folded keys a reader looks up; the others need not be indexed. Length with last letter,
// and first letter, turn most payload keys away before they are folded and hashed.
class WantedKeys {
 public:
  WantedKeys() = default;
  WantedKeys(std::initializer_list<std::string_view> keys);
  void insert(std::string_view folded_key);
  // Every key of `other` too (its texts must outlive this set, as any inserted text).
  void insert(const WantedKeys& other);
  // False when no wanted key can fold from a key with this trimmed text.
  [[nodiscard]] bool may_hold(std::string_view trimmed_key) const noexcept;
  [[nodiscard]] bool contains(std::string_view folded_key) const { return keys_.contains(folded_key); }

 private:
  std::unordered_set<std::string_view, TextHash, std::equal_to<>> keys_;
  // Bit n of the entry for a last letter: a key of n bytes (63: 63 or more) ends with it.
  std::array<std::uint64_t, 256> lengths_by_last_{};
  std::array<bool, 256> firsts_{};
};

// A payload's keys trimmed and lower-cased -> the member; which of two keys that fold
// alike is kept is the caller's choice. Built once per payload read; with `wanted`, only
// the keys a reader can ask for are indexed.
class FoldedKeys {
 public:
  FoldedKeys(const Json& payload, bool first_wins, const WantedKeys* wanted = nullptr);
  [[nodiscard]] const Json* find(std::string_view folded_key) const;
  // The payload key (trimmed) whose fold is `folded_key`; nullptr when none.
  [[nodiscard]] const std::string* key(std::string_view folded_key) const;
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

 private:
  struct Entry {
    const Json* value;
    std::string key;
  };
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
};

}  // namespace flyvane_v2::core::detection_values
