/*
 * Read-only lookups that borrow from the caller's object instead of copying, with shared static
 * values standing in for what is absent.
 */
#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2 {

const Json& json_null() noexcept {
  static const Json value;
  return value;
}

const Json& json_empty_object() noexcept {
  static const Json value = Json::object();
  return value;
}

const Json* find_entry(const Json& mapping, std::string_view key) noexcept {
  if (!mapping.is_object()) return nullptr;
  // The type test must come first: get_ref throws on a mismatch, which would terminate under
  // noexcept.
  const auto& object = mapping.get_ref<const Json::object_t&>();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

const Json* find_entry(const Json* mapping, std::string_view key) noexcept {
  return mapping == nullptr ? nullptr : find_entry(*mapping, key);
}

// A missing key, a non-object and a stored null look alike here; find_entry tells a stored null
// apart.
const Json& member_or_null(const Json& mapping, std::string_view key) noexcept {
  const Json* entry = find_entry(mapping, key);
  return entry != nullptr ? *entry : json_null();
}

}  // namespace flyvane_v2
