// Whether one probe dataref of an X-Plane listener payload may be trusted for the
// aircraft that is loaded now: it must belong to the current, stable identity generation
// and be marked fresh by the listener.
#pragma once

#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

// Fail-closed: true only when
//  - payload["_aircraft_identity"] is a mapping whose "state" is the text "stable" and
//    whose "identity_generation" and "profile_probe_generation" convert to the same whole
//    number (an integer, a finite number truncated toward zero, or integer text), and
//  - payload["_field_freshness"][payload_key] is a mapping whose "fresh" is the boolean true.
// A payload without either record, or of any other kind, gives false: a probe whose
// generation or freshness cannot be shown is not current.
[[nodiscard]] bool probe_is_current(const Json& payload, std::string_view payload_key);
// The identity half of probe_is_current alone: the payload's "_aircraft_identity" is the
// current, stable generation (for a caller that reads the field's freshness elsewhere).
[[nodiscard]] bool probe_identity_is_current(const Json& payload);

}  // namespace flyvane_v2::core
