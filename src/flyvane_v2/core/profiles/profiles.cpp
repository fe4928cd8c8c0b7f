#include "flyvane_v2/core/profiles/profiles.hpp"

#include <cstddef>

#include "flyvane_v2/base/to_json_value.hpp"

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

namespace {

// Texts and lists of texts compare exactly; mappings as Python dicts do.
template <class T>
bool members_equal(const T& a, const T& b) {
  return a == b;
}
bool members_equal(const Json& a, const Json& b) { return json_values_equal(a, b); }

}  // namespace

Json AircraftProfile::to_dict() const {
  Json out = Json::object();
#define FLYVANE_AIRCRAFT_PROFILE_TO_DICT(type, name, def) out[#name] = to_json_value(name);
  FLYVANE_AIRCRAFT_PROFILE_MEMBERS(FLYVANE_AIRCRAFT_PROFILE_TO_DICT)
#undef FLYVANE_AIRCRAFT_PROFILE_TO_DICT
  return out;
}

bool AircraftProfile::operator==(const AircraftProfile& other) const {
  return true
#define FLYVANE_AIRCRAFT_PROFILE_EQUAL(type, name, def) &&members_equal(name, other.name)
      FLYVANE_AIRCRAFT_PROFILE_MEMBERS(FLYVANE_AIRCRAFT_PROFILE_EQUAL)
#undef FLYVANE_AIRCRAFT_PROFILE_EQUAL
      ;
}

}  // namespace flyvane_v2::core
