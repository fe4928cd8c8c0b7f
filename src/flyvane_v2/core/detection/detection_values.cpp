#include "flyvane_v2/core/detection/detection_values.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/profiles/profile_loader.hpp"

namespace flyvane_v2::core::detection_values {

std::string any_text(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return profile_value_is_set(value) ? profile_value_text(value) : std::string();
}

std::string lower_text(const Json& value) { return text::to_lower(text::strip(any_text(value))); }

const Json* member(const Json& mapping, std::string_view key) { return find_entry(mapping, key); }

bool has_any(std::string_view text, const std::vector<std::string_view>& tokens) {
  for (const std::string_view token : tokens) {
    if (text.find(token) != std::string_view::npos) return true;
  }
  return false;
}

std::string join_present(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& part : texts) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

FoldedKeys::FoldedKeys(const Json& payload, bool first_wins) {
  if (!payload.is_object()) return;
  entries_.reserve(payload.size());
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    std::string trimmed = text::strip(it.key());
    if (trimmed.empty()) continue;
    std::string folded = text::to_lower(trimmed);
    auto found = entries_.find(folded);
    if (found != entries_.end()) {
      if (!first_wins) found->second = Entry{&it.value(), std::move(trimmed)};
      continue;
    }
    entries_.emplace(std::move(folded), Entry{&it.value(), std::move(trimmed)});
  }
}

const Json* FoldedKeys::find(std::string_view folded_key) const {
  const auto found = entries_.find(std::string(folded_key));
  return found == entries_.end() ? nullptr : found->second.value;
}

const std::string* FoldedKeys::key(std::string_view folded_key) const {
  const auto found = entries_.find(std::string(folded_key));
  return found == entries_.end() ? nullptr : &found->second.key;
}

}  // namespace flyvane_v2::core::detection_values
