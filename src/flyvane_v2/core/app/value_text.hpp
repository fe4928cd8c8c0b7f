// The trimmed text of a value, as the session identity, the live score and the window's text
// helpers all read one, and the first of several values that has one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

// The trimmed text of a value: an empty value (null, false, zero, an empty text, list or
// mapping) and a text that is blank once trimmed give absent.
[[nodiscard]] std::optional<std::string> value_text(const Json& value);
[[nodiscard]] std::optional<std::string> value_text(std::string_view value);
[[nodiscard]] inline std::optional<std::string> value_text(const std::string& value) {
  return value_text(std::string_view(value));
}
[[nodiscard]] inline std::optional<std::string> value_text(const char* value) {
  return value_text(std::string_view(value));
}
[[nodiscard]] std::optional<std::string> value_text(const std::optional<std::string>& value);
// value_text with the full Unicode upper- or lower-case mapping.
[[nodiscard]] std::optional<std::string> value_upper(const Json& value);
[[nodiscard]] std::optional<std::string> value_lower(const Json& value);

// The first value whose trimmed text is not empty, as that text; absent when none is.
// Values are JSON values, texts or optional texts; a false value counts as empty.
template <class... Values>
[[nodiscard]] std::optional<std::string> first_non_empty_text(const Values&... values) {
  std::optional<std::string> found;
  auto take = [&found](const auto& value) {
    if (!found) found = core::value_text(value);
  };
  (take(values), ...);
  static_cast<void>(take);  // no values at all
  return found;
}

}  // namespace flyvane_v2::core
