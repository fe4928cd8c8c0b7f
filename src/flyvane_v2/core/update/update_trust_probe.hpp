// Read the trust contract compiled into a running client or updater: one JSON line, so a
// packaged client and the updater shipped with it can be compared without an update.
#pragma once

#include <string>
#include <string_view>

namespace flyvane_v2::core {

inline constexpr const char* PACKAGED_TRUST_IDENTITY_SCHEMA = "flyvane-v2-packaged-trust-identity/v1";

// The packaged trust identity of this build for `component` ("client", "updater"): its
// members in key order, ", " and ": " between them, ASCII only; key ids sorted, never the
// keys or epochs themselves.
[[nodiscard]] std::string packaged_trust_identity(std::string_view component);

}  // namespace flyvane_v2::core
