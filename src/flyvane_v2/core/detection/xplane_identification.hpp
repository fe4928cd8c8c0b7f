// The X-Plane aircraft's identity texts as a payload carries them, and the coarse family
// those texts (or, failing them, the payload's dataref prefixes) point to.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/detection_values.hpp"
#include "flyvane_v2/core/profiles/profile_resolution.hpp"

namespace flyvane_v2::core {

// Each field is the first of its alias keys (exact key first, then the payload's keys
// trimmed and lower-cased, first wins) whose text is non-empty once NULs are blanks,
// white space is collapsed and placeholder texts ("-", "default", "none", ...) dropped.
// Anything but a non-empty mapping gives the all-empty identity.
[[nodiscard]] XPlaneAircraftIdentity extract_xplane_aircraft_identity(const Json& payload);
// The folded alias keys it reads.
[[nodiscard]] const detection_values::WantedKeys& xplane_identity_alias_keys();

// (family key or absent, reason): "e170", "tu154", "airbus", "boeing", "turboprop",
// "business_jet" with "identity_family_fallback:<family>"; else by dataref prefix
// "probe_family_fallback:<family>"; else (absent, "generic_fallback").
[[nodiscard]] std::pair<std::optional<std::string>, std::string> resolve_xplane_family_fallback(
    const Json& payload, const XPlaneAircraftIdentity* identity = nullptr);

// The identity texts as the trace carries them: the six fields by name.
[[nodiscard]] Json xplane_identity_to_dict(const XPlaneAircraftIdentity& identity);

// Whether the listener's stamps leave the identity current: only explicit contrary
// evidence (an "aircraft_identity_state", else "_aircraft_identity_state", other than
// "stable" after trimming and folding; a "_field_freshness" entry of "aircraft_icao" or
// "sim/aircraft/view/acf_ICAO" whose "fresh" is the boolean false) makes it not current.
[[nodiscard]] bool xplane_identity_is_current(const Json& payload);

// True when the normalised identity text names a Tupolev Tu-154.
[[nodiscard]] bool is_tu154_identity(const XPlaneAircraftIdentity& identity);

}  // namespace flyvane_v2::core
