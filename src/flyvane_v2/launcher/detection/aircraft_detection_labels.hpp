// The Sensor Debug page's answer to which profile and family the latest listener payload
// shows, why, and under which display name: the window's detection chain (identity
// fields, token rules, the strict MD-80 and ATR 72-600 checks in MSFS modes, the family
// promotion, the X-Plane probe detection) and the label tables. Diagnostic only: nothing
// here changes the session's effective profile.
//
// Pure functions over their arguments; any thread (the window calls them on its Tk
// thread). An absent text counts as the empty text; an absent payload is a null Json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
class XPlanePublishedPayload;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// Seven keys in order: "detected_profile" ("unknown" when none), "detected_aircraft",
// "detected_aircraft_family", "runtime_profile" ("default" when empty),
// "profile_exact_match", "matched_reason" ("no_identity_match" when none) and
// "identity_fields". A payload that is not a mapping counts as one without identity.
// `published`, when given, is the listener's payload whose body `payload` is: its X-Plane
// profile is then resolved with the freshness read from its typed map.
[[nodiscard]] Json sensor_debug_aircraft_detection_details(const Json& payload, std::string_view runtime_profile,
                                                           std::string_view sim_mode = {},
                                                           const core::XPlanePublishedPayload* published = nullptr);
// The display name of the detected profile, else of the family and the title and model.
[[nodiscard]] std::string sensor_debug_detected_aircraft_label(std::string_view detected_profile,
                                                               std::string_view detected_family_hint,
                                                               const Json& identity_fields);
// Caravan, PA-24 Comanche or "GA AIRCRAFT" from the title and model.
[[nodiscard]] std::string sensor_debug_ga_aircraft_label(const Json& identity_fields);
// The family label of the detected profile, else of the family hint, else of the runtime
// profile; "GENERIC" when none has one.
[[nodiscard]] std::string sensor_debug_detected_aircraft_family(std::string_view detected_profile,
                                                                std::string_view runtime_profile,
                                                                std::string_view detected_family_hint = {});
// The profile a raw payload points to: X-Plane modes take the probe detection as it
// answers; otherwise, and when it finds nothing, the detection details ("unknown" and the
// empty text give absent).
[[nodiscard]] std::optional<std::string> detect_profile_hint_from_payload(const Json& payload,
                                                                          std::string_view sim_mode);

}  // namespace flyvane_v2::launcher
