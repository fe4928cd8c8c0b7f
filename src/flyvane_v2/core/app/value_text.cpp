/*
 * Reduces a JSON value or a text to its trimmed text, or to nullopt when nothing is left. The
 * overloads all end in the string_view one, which does the trimming and the blank check, and the
 * case variants only change a text that survived it.
 */
#include "flyvane_v2/core/app/value_text.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

std::optional<std::string> value_text(std::string_view value) {
  std::string trimmed = text::strip(value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> value_text(const std::optional<std::string>& value) {
  return value ? value_text(std::string_view(*value)) : std::nullopt;
}

std::optional<std::string> value_text(const Json& value) {
  // Tested before the conversion: a zero would otherwise become the non-blank text "0".
  if (!pyjson::truthy(value)) return std::nullopt;
  if (value.is_string()) return value_text(std::string_view(value.get_ref<const std::string&>()));
  return value_text(std::string_view(pyfloat::py_str(value)));
}

std::optional<std::string> value_upper(const Json& value) {
  std::optional<std::string> out = value_text(value);
  if (out) *out = text::to_upper(*out);
  return out;
}

std::optional<std::string> value_lower(const Json& value) {
  std::optional<std::string> out = value_text(value);
  if (out) *out = text::to_lower(*out);
  return out;
}

}  // namespace flyvane_v2::core
