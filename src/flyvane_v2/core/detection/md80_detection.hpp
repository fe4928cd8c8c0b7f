// MD-82 / MD-83 recognition from an MSFS identity: only an exact ICAO variant with a
// current, uncontradicted identity selects a profile.
#pragma once

#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/detection/variant_detection.hpp"

namespace flyvane_v2::core {

namespace detection_values {
class WantedKeys;
}

inline constexpr std::string_view MD80_DETECTION_SCHEMA = "flyvane_v2.md80_detection.v1";

struct Md80DetectionResult : VariantDetectionHead {
  VariantDetectionEvidence evidence{};

  // The twelve fields in order, then "schema".
  [[nodiscard]] Json to_dict() const;
  [[nodiscard]] bool operator==(const Md80DetectionResult&) const = default;
};

// Keys are read exactly and, failing that, trimmed and lower-cased. The identity is not
// current when a freshness key ("aircraft_identity_fresh", "identity_fresh") is false,
// a refresh state key holds a state other than "stable"/"fresh"/"current"/"ready", or
// the identity generation differs from the source generation. Never fails.
[[nodiscard]] Md80DetectionResult resolve_md80_detection(const Json& identity);
// The keys (folded) resolve_md80_detection reads.
[[nodiscard]] const detection_values::WantedKeys& md80_detection_keys();

}  // namespace flyvane_v2::core
