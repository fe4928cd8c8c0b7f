// The main window's own reading of MSFS identity texts for its sensor-debug detection:
// the identity-fields mapping with the window's reduction of localisation keys, the A2A
// and general-aviation checks, and the token rules that name a profile and a family,
// X-Plane add-ons included, with the promotion of a family for the simulator mode.
//
// Pure functions: no state, no log; any thread (the window calls them on its Tk thread).
// An absent text counts as the empty text; an absent mapping is a null Json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/aircraft_identity.hpp"

namespace flyvane_v2::launcher {

// Up to seven texts under "title", "model", "package", "author", "publisher", "icao" and
// "type", present only when non-empty; a payload that is not a mapping gives an empty one.
[[nodiscard]] Json extract_aircraft_identity_fields(const Json& payload);
// Blanks collapsed, a leading "ATCCOM." word dropped, and a localisation key anywhere in
// the text reduced to the run of [A-Z0-9_-] (two or more) before its ".0.TEXT".
[[nodiscard]] std::string normalize_aircraft_identity_value(const Json& value);
// "identity_contains_a2a_pa24_comanche", or absent (also for a value that is not a mapping).
[[nodiscard]] std::optional<std::string> detect_a2a_pa24_identity_reason(const Json& identity_fields);
// A general-aviation reason code (C172, C152, C208), or absent.
[[nodiscard]] std::optional<std::string> detect_ga_identity_reason(const Json& identity_fields);

// (profile key or absent, reason or the empty text): the core MD-80 outcome, then the
// window's token rules in order; anything that is not a mapping gives (absent, "").
[[nodiscard]] core::IdentityAnswer detect_profile_from_identity_fields(const Json& identity_fields);
// (family key or absent, reason or the empty text).
[[nodiscard]] core::IdentityAnswer detect_aircraft_family_from_identity_fields(const Json& identity_fields);
// The detected profile unless an MSFS mode drops an X-Plane-only one; failing that, in
// MSFS modes only, the family promoted as MSFS allows. The runtime profile enters no rule.
[[nodiscard]] core::IdentityAnswer promote_profile_for_sim_mode(std::string_view detected_profile,
                                                                std::string_view detected_family_hint,
                                                                const Json& identity_fields,
                                                                std::string_view runtime_profile,
                                                                std::string_view sim_mode);

}  // namespace flyvane_v2::launcher
