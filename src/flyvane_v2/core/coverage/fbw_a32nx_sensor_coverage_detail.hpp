// The FBW A32NX member's identity rules, open to its tests: each judges one packet by its
// top-level keys only, keeps no state and fails on no packet content.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/coverage/fbw_a32nx_sensor_coverage.hpp"

namespace flyvane_v2::core::fbw_a32nx_sensor_coverage {

// The value under the first name found: for each name the exact key (null included), else
// the last key that folds to it; nullptr when none. Anything but a mapping has no keys.
[[nodiscard]] const Json* lookup(const Json& payload, std::initializer_list<std::string_view> names);

// A generation as a non-negative integer: integers, booleans as 1/0, finite floats
// truncated, base-10 integer text (blanks around, single underscores between digits);
// anything else, and a negative value, is absent.
[[nodiscard]] std::optional<std::int64_t> safe_int(const Json* value);

// A value's identity text: empty for absent and false values, else its text form (a nested
// value as compact JSON), stripped and case-folded.
[[nodiscard]] std::string normalized_text(const Json* value);

[[nodiscard]] bool identity_is_fresh(const Json& payload);
[[nodiscard]] bool generation_is_consistent(const Json& payload);
// The eleven identity texts joined with single blanks (empty ones included).
[[nodiscard]] std::string identity_text(const Json& payload);
[[nodiscard]] bool fbw_exact_context(const Json& payload, const FbwAircraftDetector& detector);
// The packet's identity generation ("aircraft_identity_generation", "identity_generation").
[[nodiscard]] std::optional<std::int64_t> identity_generation(const Json& payload);

}  // namespace flyvane_v2::core::fbw_a32nx_sensor_coverage
