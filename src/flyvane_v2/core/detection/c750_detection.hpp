// Strict recognition of the Cessna Citation X (C750) in X-Plane: the ICAO designator must
// be exactly C750, the identity current, and no word of another maker or Citation model
// may appear; every other Citation identity is refused with its own reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/variant_detection.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view C750_DETECTION_SCHEMA = "flyvane_v2.c750_detection.v1";

// The nine decision fields, then the two probe lists (this detection uses no probes, so
// they stay empty), then the evidence lists.
struct C750DetectionResult : VariantDetectionHead {
  std::vector<std::string> present_probes{};
  std::vector<std::string> active_probes{};
  VariantDetectionEvidence evidence{};

  // The fourteen fields in order, then "schema".
  [[nodiscard]] Json to_dict() const;
  [[nodiscard]] bool operator==(const C750DetectionResult&) const = default;
};

// Anything but a mapping counts as an empty one. Never fails.
[[nodiscard]] C750DetectionResult resolve_c750_detection(const Json& payload);

}  // namespace flyvane_v2::core
