#include "flyvane_v2/core/profiles/profiles.hpp"

#include <cstddef>

namespace flyvane_v2::core {

namespace {

// A bool counts as the integer 0 or 1, as it does in Python comparisons.
bool is_numeric_like(const Json& v) { return v.is_number() || v.is_boolean(); }

bool numbers_equal(const Json& a, const Json& b) {
  auto as_bool_int = [](const Json& v) -> Json { return v.is_boolean() ? Json(v.get<bool>() ? 1 : 0) : v; };
  // nlohmann compares integer against float by value, as Python does.
  return as_bool_int(a) == as_bool_int(b);
}

}  // namespace

bool json_values_equal(const Json& a, const Json& b) {
  if (is_numeric_like(a) && is_numeric_like(b)) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_values_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

Json AircraftProfile::to_dict() const {
  Json out = Json::object();
  out["name"] = name;
  out["category"] = category;
  out["disabled_checks"] = disabled_checks;
  out["limits"] = limits;
  out["metadata"] = metadata;
  out["behavior_hints"] = behavior_hints;
  return out;
}

bool AircraftProfile::operator==(const AircraftProfile& other) const {
  return name == other.name && category == other.category && disabled_checks == other.disabled_checks &&
         json_values_equal(limits, other.limits) && json_values_equal(metadata, other.metadata) &&
         json_values_equal(behavior_hints, other.behavior_hints);
}

}  // namespace flyvane_v2::core
