// Which aircraft profile a runway geometry observation is labelled with: the profile of the
// session the client owns, never the interface's default setting alone. Pure.
#pragma once

#include <string>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

// (profile name, binding reason). In this order: a generation that is no integer, a
// boolean or below 0 gives ("default", "generation_unavailable"); a sample name (trimmed,
// lower case, neither empty nor "default") wins when the canonical name is empty, "default"
// or equal, else ("default", "profile_conflict"); then the owned session's canonical name
// ("owned_session_profile"); else the configured setting in lower case, untrimmed, or
// "default" ("settings_unqualified").
[[nodiscard]] std::pair<std::string, std::string> geometry_profile(const Json& sample_profile,
                                                                   const Json& canonical_profile,
                                                                   const Json& profile_generation,
                                                                   const Json& configured_profile);

}  // namespace flyvane_v2::core
