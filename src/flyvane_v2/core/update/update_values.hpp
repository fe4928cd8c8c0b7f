// How the update files and answers read a JSON value: Python's truthiness for "empty", the
// text a value reads as, and a trimmed optional text. Shared by the state file and manifests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core::update_values {

// The member `key` of an object; null for a missing key or a value that is no object.
[[nodiscard]] inline const Json* member(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// Missing, null, false, zero, "" and empty containers.
[[nodiscard]] inline bool empty_value(const Json* value) { return value == nullptr || !pyjson::truthy(*value); }

// The trimmed text form; absent when the value is empty or trims to nothing.
[[nodiscard]] inline std::optional<std::string> trimmed_text(const Json* value) {
  if (empty_value(value)) return std::nullopt;
  std::string text = text::strip(pyjson::text_form(*value, pyjson::TextRule::as_str));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace flyvane_v2::core::update_values
