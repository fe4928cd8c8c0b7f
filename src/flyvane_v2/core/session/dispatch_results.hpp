// How a backend dispatch result reads: whether the backend took the send, and
// its status as the wire text. Both read only their argument and may run on any thread.
#pragma once

#include <string>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"

namespace flyvane_v2::launcher {

// Accepted or duplicate; every other status is no success.
[[nodiscard]] bool dispatch_ok(const integrations::BackendDispatchResult& result) noexcept;

// The status as trimmed lower-case text ("accepted", "failed_safe", ...); `fallback` for
// no result.
[[nodiscard]] std::string dispatch_status_value(const integrations::BackendDispatchResult* result,
                                                std::string_view fallback = "failed_safe");
// The same for a result in its mapping form, whose "status" may be any value: an empty one
// or none gives `fallback`.
[[nodiscard]] std::string dispatch_status_value(const Json& result, std::string_view fallback = "failed_safe");

}  // namespace flyvane_v2::launcher
