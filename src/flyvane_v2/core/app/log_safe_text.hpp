// Text from outside as one log line may carry it, for every layer that logs a server's or a
// transport's words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace flyvane_v2::core {

inline constexpr std::size_t LOG_LINE_OUTSIDE_TEXT_MAX_CODE_POINTS = 256;

// Text from outside (a backend message, a transport's endpoint or error class) as one log
// line may carry it: control characters and line separators removed, so no server can
// forge lines, then cut to 256 code points.
[[nodiscard]] std::string log_safe_text(std::string_view text);

}  // namespace flyvane_v2::core
