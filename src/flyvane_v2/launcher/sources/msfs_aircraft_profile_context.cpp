#include "flyvane_v2/launcher/sources/msfs_aircraft_profile_context.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::launcher {

namespace {

// Python truth of a document's member.
bool is_true(const Json* value) { return value != nullptr && pyjson::truthy(*value); }

}  // namespace

// The class's one out-of-line member: its vtable and type information are emitted here, in
// the library that declares it, so every program that links the sources finds them.
std::optional<std::pair<bool, bool>> MsfsAircraftProfileContext::connector_duplicates() const {
  const Json ownership = connector_ownership_diagnostics();
  if (!ownership.is_object()) return std::nullopt;
  return std::pair{is_true(find_entry(ownership, "duplicate_connector")),
                   is_true(find_entry(ownership, "duplicate_connector_conflict"))};
}

}  // namespace flyvane_v2::launcher
