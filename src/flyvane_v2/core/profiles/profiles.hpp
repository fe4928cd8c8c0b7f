// The aircraft profile record: how the client treats one aircraft, add-on or base
// category (its category, the SOP checks switched off for it, limits, metadata and
// behaviour hints). Profiles are built by ProfileLoader (profile_loader.hpp).
#pragma once

#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

// A plain, mutable record. The three mappings are JSON objects that keep the member
// order of the profile document they came from; each record owns its own copies.
struct AircraftProfile {
  std::string name;
  // "unknown" when the profile gives none; consumers recognise "airliner",
  // "turboprop" and "ga". The loader never checks or changes the value.
  std::string category;
  std::vector<std::string> disabled_checks;  // SOP rule names not evaluated, in file order
  Json limits = Json::object();              // numeric limits by name, values as the file gives them
  Json metadata = Json::object();            // aircraft_family, msfs_overlay, xplane_overlay, ...
  Json behavior_hints = Json::object();      // "rules" and "runtime" hints of the rule and phase engines

  // {"name", "category", "disabled_checks", "limits", "metadata", "behavior_hints"} in this order.
  [[nodiscard]] Json to_dict() const;

  // All six fields equal. Mappings compare as Python dicts do: member order does not
  // matter, 1 == 1.0 and true == 1.
  [[nodiscard]] bool operator==(const AircraftProfile& other) const;
};

// Python's == on JSON values (objects unordered, int/float/bool compared by value).
[[nodiscard]] bool json_values_equal(const Json& a, const Json& b);

}  // namespace flyvane_v2::core
