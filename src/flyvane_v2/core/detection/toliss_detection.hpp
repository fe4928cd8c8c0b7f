// Strict recognition of the ToLiss A319, A320 and A321 (ceo and neo) in X-Plane, from the
// four trusted identity texts and three ToLiss bootstrap datarefs only. Identities naming a
// non-A32x Airbus are refused; where there is ToLiss evidence, so are identities naming
// another add-on maker. Only an exact result names a profile ("toliss").
//
// The profile-level entry asks the A330-900 recognition first (toliss_a339_detection.hpp)
// and hands back its result whenever it claims the A330 family. Both recognitions report
// the same record; only the schema text differs. Pure functions over constant tables: any
// thread, no state, no clock.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/variant_detection.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view TOLISS_DETECTION_SCHEMA = "flyvane_v2.toliss_detection.v1";
inline constexpr std::string_view TOLISS_A339_DETECTION_SCHEMA = "flyvane_v2.toliss_a339_detection.v1";

inline constexpr std::array<std::string_view, 3> TOLISS_BOOTSTRAP_PROBES{
    "ckpt/oh/seatbelts/anim", "ckpt/transponder/mode/anim", "AirbusFBW/FlapSlatText"};

// The result of either ToLiss recognition: the nine decision fields ("toliss" or
// "toliss_a339" as the selected profile of an exact result), the probe lists and the
// evidence lists, then the schema the mapping form ends with (data, so that callers of the
// profile-level entry read both alike).
struct TolissDetectionResult : VariantDetectionHead {
  std::vector<std::string> present_probes{};  // bootstrap probes with a usable value, table order
  std::vector<std::string> active_probes{};   // of those, the active ones
  VariantDetectionEvidence evidence{};        // labels, conflict tokens, non-empty identity texts' names
  std::string_view schema = TOLISS_DETECTION_SCHEMA;  // static text

  // The fourteen fields under their names in order, the sequences as lists, then "schema".
  [[nodiscard]] Json to_dict() const;
  [[nodiscard]] bool operator==(const TolissDetectionResult&) const = default;
};
// The A330-900 recognition reports the same record under its own schema.
using TolissA339DetectionResult = TolissDetectionResult;

// Anything but a mapping counts as an empty one. Never fails.
[[nodiscard]] TolissDetectionResult resolve_toliss_detection(const Json& payload);
// The A330-900 result when its family is "a330_family", else the A32x result.
[[nodiscard]] TolissDetectionResult resolve_toliss_profile_detection(const Json& payload);

}  // namespace flyvane_v2::core
