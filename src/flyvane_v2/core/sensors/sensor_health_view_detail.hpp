// The sensor health view's value conversions, rankings and row and section builders, for
// the view, its panel text and their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/sensor_health_view.hpp"

namespace flyvane_v2::core::sensor_health_detail {

// The trimmed text form; absent for a false-like value or a blank text.
[[nodiscard]] std::optional<std::string> text_of(const Json& value);
// A whole number: integers, booleans as 1/0, floats cut toward zero, decimal text with a
// sign, blanks around it and single underscores between digits; absent otherwise.
[[nodiscard]] std::optional<std::int64_t> safe_int(const Json& value);
// A list's non-blank entries as trimmed texts; any other value as a one-entry list (0 and
// false included); absent as an empty list.
[[nodiscard]] std::vector<std::string> string_list(const Json& value);
// Trimmed texts, blanks and repeats dropped, first occurrences kept in order.
[[nodiscard]] std::vector<std::string> dedupe(const Json& items);
[[nodiscard]] std::vector<std::string> dedupe(const std::vector<std::string>& items);

[[nodiscard]] std::string normalize_status(const Json& value);
[[nodiscard]] std::string normalize_dependency_status(const Json& value);
[[nodiscard]] std::string normalize_confidence(const Json& value);
[[nodiscard]] std::string normalize_runtime_confidence(const Json& value);
[[nodiscard]] std::string normalize_runtime_status(const Json& value);

// The entry of highest rank, the earliest among equals; a word off the table ranks as
// "unknown"; an empty list gives "unknown".
[[nodiscard]] std::string worst_status(const std::vector<std::string>& statuses);
[[nodiscard]] std::string worst_runtime_status(const std::vector<std::string>& statuses);
[[nodiscard]] std::string worst_confidence(const std::vector<std::string>& confidences);

// A one-level copy of a mapping; an empty mapping for anything else.
[[nodiscard]] Json mapping_copy(const Json& value);
[[nodiscard]] bool has_live_telemetry(const Json& sample);

[[nodiscard]] Json identity_summary(const Json& identity, const std::optional<std::string>& configured_profile);
[[nodiscard]] Json sensor_group_row(const SensorHealthGroup& group, const Json& sensors);
[[nodiscard]] Json dependency_group_row(const SensorHealthGroup& group, const Json& dependencies,
                                        const Json& identity_summary, const Json& sensors);
// Empty for an input that is no mapping or an empty one.
[[nodiscard]] Json profile_coverage_section(const Json& coverage, std::string_view default_schema);
[[nodiscard]] Json fenix_coverage_section(const Json& coverage);

}  // namespace flyvane_v2::core::sensor_health_detail
