// client_update.log: the shared trail of update and installation events, one JSON line
// per event, bounded by the shared log rotation (which the updater's appends also lock).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/app/bounded_logs.hpp"

namespace flyvane_v2::core {

inline constexpr BoundedLogPolicy UPDATE_LOG_POLICY{10485760, 4};

// Appends {"ts", "event", "message", "extra"} (ASCII-only, ", " and ": " separators) and
// answers the live file's path. The event is trimmed ("update_event" when blank), the
// message trimmed ("" when absent), extra copied in the caller's order ({} when absent).
// Creates the folder when missing. A failure is returned, never thrown.
[[nodiscard]] Result<std::filesystem::path> append_update_log(const std::filesystem::path& config_dir,
                                                              std::optional<std::string_view> event,
                                                              std::optional<std::string_view> message,
                                                              const Json* extra = nullptr);

}  // namespace flyvane_v2::core
