// The PMDG 777 member's value rules, open to its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/pmdg777_sensor_coverage.hpp"

namespace flyvane_v2::core::pmdg777_sensor_coverage {

struct Normalized {
  Json value;  // null when not ok
  bool ok = false;
  std::string_view reason;  // "ok", "missing", "invalid_bool", "invalid_number", "invalid_integer", "invalid_selector", "invalid_type"
};
// A raw value by the sensor's normalisation kind; null is "missing".
[[nodiscard]] Normalized normalize(const Json& value, std::string_view kind);

struct Validity {
  bool ok = false;
  std::string_view reason;  // "ok", "missing", "invalid_value", "invalid_number", "out_of_range"
};
[[nodiscard]] Validity valid_range(const Json& value, const Pmdg777SensorDefinition& definition);

// "none", "pmdg777", "derived", "generic" or "diagnostic".
[[nodiscard]] std::string source_kind(const std::optional<std::string>& source,
                                      const Pmdg777SensorDefinition& definition);
// The connector identity's version, trimmed, at most 64 characters; unset when none.
[[nodiscard]] std::optional<std::string> connector_version(const Json& payload);

}  // namespace flyvane_v2::core::pmdg777_sensor_coverage
