// The FSLabs A321 member's identity rules, open to its tests. Each reads one packet, keeps no
// state and fails on no packet content.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core::fslabs_a321_sensor_coverage {

// The first value under the keys, in order, that is neither null nor empty text: top-level
// keys first, then the same keys in "connector_identity". nullptr when none.
[[nodiscard]] const Json* lookup(const Json& payload, std::initializer_list<std::string_view> keys);
// An integer as Python's int() gives it (floats truncated, booleans 1/0, integer text with
// blanks and underscores); null, empty text, NaN, the infinities and anything else: absent.
[[nodiscard]] std::optional<std::int64_t> safe_int(const Json* value);
[[nodiscard]] bool identity_is_fresh(const Json& payload);
[[nodiscard]] bool identity_generation_consistent(const Json& payload);
// The fifteen identity texts, case-folded, joined with single blanks (empty ones included).
[[nodiscard]] std::string identity_text(const Json& payload);

}  // namespace flyvane_v2::core::fslabs_a321_sensor_coverage
