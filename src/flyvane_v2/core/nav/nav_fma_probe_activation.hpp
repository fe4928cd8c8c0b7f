// Whether the X-Plane NAV/FMA research probe runs for this process, decided once from the
// environment the caller hands over.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace flyvane_v2::core {

inline constexpr const char* NAV_FMA_PROBE_ENABLED_ENV = "FLYVANE_V2_NAV_FMA_PROBE_ENABLED";
inline constexpr const char* NAV_FMA_PROBE_ACTIVATION_ENV = "FLYVANE_V2_NAV_FMA_PROBE_ACTIVATION";

// (enabled, activation source): (false, "default_off") unless the enabling variable is a
// switch that is on; then the source is "private_beta_launcher" when the activation
// variable says so (trimmed, any case), else "process_environment". Reads only `env`.
[[nodiscard]] std::pair<bool, std::string> probe_activation_from_environment(
    const std::map<std::string, std::string>& env);

}  // namespace flyvane_v2::core
