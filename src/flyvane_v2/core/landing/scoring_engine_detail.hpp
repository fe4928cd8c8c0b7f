// The scoring engine's stateless steps; not part of its surface. The tests drive them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/core/landing/scoring_engine.hpp"

namespace flyvane_v2::core::scoring_detail {

// Below 0.0 gives 0.0, above 100.0 gives 100.0, else rounded half-even to two decimals on
// the exact binary value; NaN passes both tests and stays NaN.
[[nodiscard]] double clamp(double value);
// "airliner", "ga" or "turboprop": the explicit category, else the profile's, else "airliner".
[[nodiscard]] std::string resolve_category(const std::optional<std::string>& category, const AircraftProfile* profile);
// Each name trimmed (empty ones dropped) with the rule names its check stands for.
[[nodiscard]] ScoringEngine::NameSet expanded_rule_names(const std::optional<ScoringEngine::NameSet>& explicit_names,
                                                         const std::vector<std::string>* profile_values);
// behavior_hints.rules.non_penalizing_checks of the profile, each as text.
[[nodiscard]] std::vector<std::string> profile_non_penalizing_checks(const AircraftProfile* profile);

}  // namespace flyvane_v2::core::scoring_detail
