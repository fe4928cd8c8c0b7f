// Small readers shared by the rule engine's sources. Never throw on the value's content.
#pragma once

#include <array>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/profiles/profiles.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core::rule_detail {

// A value in finding texts, rounded to a whole number ("%.0f").
[[nodiscard]] inline std::string whole(double value) { return pyfloat::format_fixed(value, 0); }

// The member of an object, or nullptr (not an object, no such member).
[[nodiscard]] inline const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// True exactly when the member is the JSON boolean true.
[[nodiscard]] inline bool member_is_true(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The member when it is an object, else the shared empty object.
[[nodiscard]] inline const Json& object_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_object() ? *value : json_empty_object();
}

// The sample's engine-state evidence when a producer set it as a plain mapping rather than
// the builder's record (nullptr otherwise); read by the same rules as the record.
[[nodiscard]] inline const Json* plain_engine_evidence(const TelemetrySample& sample) {
  const Json* mapping = sample.engine_state_evidence.json();
  return mapping != nullptr && mapping->is_object() ? mapping : nullptr;
}

// Two beacon context keys name the same context: every part equal as Python compares (1 == 1.0).
[[nodiscard]] inline bool same_beacon_key(const std::array<Json, 5>& a, const std::array<Json, 5>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!json_values_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace flyvane_v2::core::rule_detail
