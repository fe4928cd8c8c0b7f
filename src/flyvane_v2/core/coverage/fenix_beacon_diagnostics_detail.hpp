// The beacon diagnostics module's own value rules, open to its tests. They differ from the
// Fenix coverage's rules of the same short names: raw values keep their reals unrounded and
// their texts unstripped, and numbers are rounded to a given number of places.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::fenix_beacon_diagnostics {

inline constexpr std::size_t SAFE_TEXT_CHARS = 160;

// Null, booleans and finite numbers as they are, text cut to 160 characters; else null.
[[nodiscard]] Json safe_scalar(const Json& value);

// A finite number (booleans as 1/0, decimal text) rounded to `digits` places, ties to even.
[[nodiscard]] std::optional<double> safe_number(const Json& value, int digits = 3);

// (present, value): the exact key first, else the first key equal once lower-cased.
[[nodiscard]] std::pair<bool, const Json*> lookup(const Json& payload, std::string_view alias);

// "on", "off" or "unknown": through the Fenix light-set decoding when `overlay`, else the
// generic switch conversion.
[[nodiscard]] std::string_view state_text(const Json& value, bool overlay);

}  // namespace flyvane_v2::core::fenix_beacon_diagnostics
