// The text of the NAV/FMA research probe's readiness panel on the Sensors page: eight
// lines composed from one reading of the probe's diagnostics. Diagnostic only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

// `listener_running`: the X-Plane listener's running flag as the caller established it;
// `profile_name`: the caller's profile (empty: the probe's configured one);
// `candidate_count`: the entries of the probe's candidate catalog.
[[nodiscard]] std::string compose_nav_fma_probe_readiness(const Json& diagnostics, bool listener_running,
                                                          std::optional<std::string_view> profile_name,
                                                          std::size_t candidate_count);

}  // namespace flyvane_v2::core
