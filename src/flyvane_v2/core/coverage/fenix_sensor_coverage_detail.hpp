// The Fenix coverage module's own value rules, open to its tests. Other coverage modules
// keep rules of their own under the same short names (rounding and key comparison differ).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::fenix_sensor_coverage {

inline constexpr std::size_t SAFE_TEXT_CHARS = 160;
inline constexpr int SAFE_FLOAT_PLACES = 6;

// An epoch (seconds since the Unix epoch) as UTC text: "1970-01-01T00:00:00Z", with six
// microsecond digits only when they are not zero; unset: the wall clock now. An epoch
// that is not finite or lies beyond the clock's years (1678..2262) throws std::out_of_range.
[[nodiscard]] std::string utc_iso(std::optional<double> epoch = std::nullopt);

// A value made safe to keep: null and booleans as they are, integers unchanged, finite
// reals rounded to 6 places, text stripped and cut to 160 characters; anything else null.
[[nodiscard]] Json safe_scalar(const Json& value);

// A finite number: booleans as 1/0, integers and reals, decimal text; else unset.
[[nodiscard]] std::optional<double> safe_number(const Json& value) noexcept;

// The packet's value under `alias`: the exact key first, else the first key, in the
// packet's order, equal to it once both are lower-cased. nullptr when not present (a
// member holding null is present). Points into `payload`.
[[nodiscard]] const Json* lookup(const Json& payload, std::string_view alias);

// A diagnostics entry's field: nullptr when the key is unset, the diagnostics is no
// mapping, or its entry is missing or no mapping.
[[nodiscard]] const Json* diag_value(const Json* diagnostics, std::string_view key, std::string_view field) noexcept;

struct Normalized {
  Json value;  // null when not ok
  bool ok = false;
  std::string_view reason;  // "ok", "missing", "invalid_type", "invalid_number", "invalid_integer"
};

// A raw value normalised by a sensor's value kind ("bool", "number", "mode", "int";
// any other kind is a scalar). `value` null or nullptr is "missing".
[[nodiscard]] Normalized normalize_from_kind(const Json* value, std::string_view kind);

}  // namespace flyvane_v2::core::fenix_sensor_coverage
