// The trimmed text of a value, as the session identity, the live score and the window's text
// helpers all read one.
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

}  // namespace flyvane_v2::core
