// The approach engine's stateless parts: the six marker checks and the limit resolution.
// Not part of the engine's surface; the tests drive them directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/landing/approach_engine.hpp"

namespace flyvane_v2::core::approach_detail {

// ---- checks: a missing value is "skipped"; a limit is inclusive; NaN fails ----
[[nodiscard]] ApproachCheckResult range_check(std::string_view name, std::optional<double> value, double min_value,
                                              double max_value, std::string_view units);
[[nodiscard]] ApproachCheckResult sink_rate_check(std::optional<double> vs_fpm, double max_sink_fpm);
[[nodiscard]] ApproachCheckResult gear_down_check(std::optional<bool> gear_down);
[[nodiscard]] ApproachCheckResult landing_config_check(std::optional<double> flap_ratio,
                                                       std::optional<std::int64_t> flap_index, double min_ratio,
                                                       std::int64_t min_index);
[[nodiscard]] ApproachCheckResult bank_check(std::optional<double> bank_deg, double max_abs_deg);
[[nodiscard]] ApproachCheckResult deviation_check(std::string_view name, std::optional<double> value, double max_abs,
                                                  std::string_view units);

// ---- limits ----
struct ApproachLimits {
  double speed_1000_min_kts;
  double speed_1000_max_kts;
  double speed_500_min_kts;
  double speed_500_max_kts;
  double vs_1000_max_fpm;
  double vs_500_max_fpm;
  double flap_ratio_1000_min;
  double flap_ratio_500_min;
  std::int64_t flap_index_1000_min;
  std::int64_t flap_index_500_min;

  bool operator==(const ApproachLimits&) const = default;
};

// The profile's limits over its category's defaults, with the repairs and the airliner
// sink floor. A named profile whose file fails to load counts as no profile.
[[nodiscard]] ApproachLimits resolve_limits(const adapters::ProfileArgument& profile,
                                            const ApproachThresholds& thresholds,
                                            const std::optional<std::filesystem::path>& profiles_dir);
[[nodiscard]] ApproachLimits category_default_limits(std::string_view category);
[[nodiscard]] std::string normalized_category(std::optional<std::string_view> category,
                                              const ApproachThresholds& thresholds);
// A finite number (numbers, booleans as 1/0, numeric text); anything else, NaN and the
// infinities included, gives `fallback`.
[[nodiscard]] double limit_float(const Json& limits, std::string_view key, double fallback);
// limit_float truncated toward zero; no finite number gives `fallback`.
[[nodiscard]] std::int64_t limit_int(const Json& limits, std::string_view key, std::int64_t fallback);
// Booleans as they are, numbers true unless zero, the words 1/true/yes/y/on and
// 0/false/no/n/off; anything else gives `fallback`.
[[nodiscard]] bool limit_bool(const Json& limits, std::string_view key, bool fallback = false);
[[nodiscard]] bool profile_allows_strict_500ft_sink(const adapters::ProfileArgument& profile, const Json& limits);
// The profile's own limits mapping (a JSON object, possibly empty).
[[nodiscard]] Json extract_limits_mapping(const adapters::ProfileArgument& profile,
                                          const std::optional<std::filesystem::path>& profiles_dir);

}  // namespace flyvane_v2::core::approach_detail
