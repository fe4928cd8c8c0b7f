// The aircraft profile record: how the client treats one aircraft, add-on or base
// category (its category, the SOP checks switched off for it, limits, metadata and
// behaviour hints). Profiles are built by ProfileLoader (profile_loader.hpp).
#pragma once

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

// The profile's members in their fixed order: X(type, name, default). The members,
// to_dict and equality expand this one list.
#define FLYVANE_AIRCRAFT_PROFILE_MEMBERS(X)                                                              \
  X(std::string, name, )                                                                                 \
  /* "unknown" when the profile gives none; consumers recognise "airliner", "turboprop" and "ga". */    \
  /* The loader never checks or changes the value. */                                                   \
  X(std::string, category, )                                                                             \
  X(std::vector<std::string>, disabled_checks, ) /* SOP rule names not evaluated, in file order */       \
  X(Json, limits, = Json::object())              /* numeric limits by name, values as the file gives */  \
  X(Json, metadata, = Json::object())            /* aircraft_family, msfs_overlay, xplane_overlay, ... */ \
  X(Json, behavior_hints, = Json::object())      /* "rules" and "runtime" hints of the rule and phase engines */

// A plain, mutable record. The three mappings are JSON objects that keep the member
// order of the profile document they came from; each record owns its own copies.
struct AircraftProfile {
#define FLYVANE_AIRCRAFT_PROFILE_MEMBER(type, name, def) type name def;
  FLYVANE_AIRCRAFT_PROFILE_MEMBERS(FLYVANE_AIRCRAFT_PROFILE_MEMBER)
#undef FLYVANE_AIRCRAFT_PROFILE_MEMBER

  // Every member by name, in member order.
  [[nodiscard]] Json to_dict() const;

  // All members equal. Mappings compare as Python dicts do: member order does not
  // matter, 1 == 1.0 and true == 1.
  [[nodiscard]] bool operator==(const AircraftProfile& other) const;
};

// Python's == on JSON values (objects unordered, int/float/bool compared by value).
[[nodiscard]] bool json_values_equal(const Json& a, const Json& b);

}  // namespace flyvane_v2::core
