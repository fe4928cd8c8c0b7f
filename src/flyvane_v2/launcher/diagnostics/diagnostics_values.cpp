/*
 * Reads loosely typed JSON without throwing on a missing key or a wrong kind, by falling back to
 * null, empty text or an empty list.
 */
#include "flyvane_v2/launcher/diagnostics/diagnostics_values.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::launcher::diagnostics_detail {

const Json& member(const Json& mapping, std::string_view key) {
  // Static, so the returned reference stays valid after the call.
  static const Json null_value;
  if (!mapping.is_object()) return null_value;
  const auto found = mapping.find(std::string(key));
  return found == mapping.end() ? null_value : *found;
}

bool present(const Json& value) { return !value.is_null() && pyjson::truthy(value); }

std::string text_of(const Json& value) {
  // Zero and false give "" too, not "0" or "False".
  if (!present(value)) return {};
  return value.is_string() ? value.get<std::string>() : pyfloat::py_str(value);
}

Json last_of(const Json& list, std::size_t limit) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  // Five items with limit 3 start at index 2; the comparison keeps the unsigned subtraction from
  // wrapping on short lists.
  const std::size_t start = list.size() > limit ? list.size() - limit : 0;
  for (std::size_t i = start; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

}  // namespace flyvane_v2::launcher::diagnostics_detail
