// What the debrief's value, section and view-model code share in reading a document.
#pragma once

#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::core::debrief_detail {

// The value under `key`, or nullptr when the key is missing or `mapping` is no mapping.
inline const Json* member(const Json& mapping, const char* key) {
  if (!mapping.is_object()) return nullptr;
  const auto it = mapping.find(key);
  return it == mapping.end() ? nullptr : &*it;
}

// Python's truth of a value: absent, null, false, zero and empty values are false.
inline bool truthy(const Json* value) { return value != nullptr && !value->is_null() && pyjson::truthy(*value); }

// A status key: the trimmed, lower-cased text form; empty for a false value.
[[nodiscard]] std::string status_key(const Json* status);

}  // namespace flyvane_v2::core::debrief_detail
