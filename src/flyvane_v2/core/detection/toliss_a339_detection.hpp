// Strict recognition of the ToLiss A330-900 in X-Plane. The one exact outcome (profile
// "toliss_a339") needs an ICAO type of exactly A339, ToLiss product evidence (the ToLiss
// name, the creator, or two bootstrap datarefs present), a current identity and no word of
// another add-on maker; every weaker A330-900 identity is answered as generic or
// conflicted, anything else as no A330-900. Pure: any thread, no state, no clock.
#pragma once

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/toliss_detection.hpp"

namespace flyvane_v2::core {

// The same three datarefs the A32x recognition probes.
inline constexpr const auto& TOLISS_A339_BOOTSTRAP_PROBES = TOLISS_BOOTSTRAP_PROBES;

// Anything but a mapping counts as an empty one. The record's schema is
// TOLISS_A339_DETECTION_SCHEMA. Never fails.
[[nodiscard]] TolissA339DetectionResult resolve_toliss_a339_detection(const Json& payload);

}  // namespace flyvane_v2::core
