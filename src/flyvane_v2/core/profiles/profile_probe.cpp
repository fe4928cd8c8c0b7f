#include "flyvane_v2/core/profiles/profile_probe.hpp"

#include <cstdint>
#include <optional>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"

namespace flyvane_v2::core {

namespace {

[[nodiscard]] const Json* entry(const Json& mapping, std::string_view key) {
  if (!mapping.is_object()) return nullptr;
  const auto& object = mapping.get_ref<const Json::object_t&>();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// A generation counter: a whole, non-negative number (an integer, an integral float or
// the text of an integer). Fail closed: fractions, negatives, booleans and values outside
// the int64 range are no generation the listener wrote, so they never make a probe current.
[[nodiscard]] std::optional<std::int64_t> generation_number(const Json* value) {
  return json_readers::integer(value, json_readers::kNonNegativeWholeNumbersOrIntegerText);
}

[[nodiscard]] bool identity_is_current(const Json& payload) {
  const Json* identity = entry(payload, "_aircraft_identity");
  if (identity == nullptr || !identity->is_object()) return false;
  const Json* state = entry(*identity, "state");
  if (state == nullptr || !state->is_string() || state->get_ref<const std::string&>() != "stable") return false;
  const auto identity_generation = generation_number(entry(*identity, "identity_generation"));
  const auto probe_generation = generation_number(entry(*identity, "profile_probe_generation"));
  return identity_generation.has_value() && probe_generation.has_value() && *identity_generation == *probe_generation;
}

[[nodiscard]] bool field_is_fresh(const Json& payload, std::string_view payload_key) {
  const Json* freshness = entry(payload, "_field_freshness");
  if (freshness == nullptr || !freshness->is_object()) return false;
  const Json* field = entry(*freshness, payload_key);
  if (field == nullptr || !field->is_object()) return false;
  const Json* fresh = entry(*field, "fresh");
  return fresh != nullptr && fresh->is_boolean() && fresh->get<bool>();
}

}  // namespace

bool probe_identity_is_current(const Json& payload) { return identity_is_current(payload); }

bool probe_is_current(const Json& payload, std::string_view payload_key) {
  return identity_is_current(payload) && field_is_fresh(payload, payload_key);
}

}  // namespace flyvane_v2::core
