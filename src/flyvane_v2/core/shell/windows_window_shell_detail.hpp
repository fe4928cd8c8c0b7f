// Small text and failure helpers the frame's sources share; not part of its surface.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "flyvane_v2/core/shell/shell_geometry.hpp"
#include "flyvane_v2/core/shell/windows_window_shell.hpp"

namespace flyvane_v2::core::shell_detail {

// The failures the frame turns into a result: operating-system, type and value errors
// (a missing entry point reads as a type error); any other reaches the caller.
[[nodiscard]] bool handled_failure(const std::exception& error) noexcept;
// The low 32 bits in exactly eight upper-case hexadecimal digits.
[[nodiscard]] std::string hex8(std::int64_t value);
// A rectangle as the frame's lines write it, "None" without one.
[[nodiscard]] std::string rect_or_none(const std::optional<WindowRect>& rect);
[[nodiscard]] std::string bool_text(bool value);
// "x,y".
[[nodiscard]] std::string point_text(ScreenPoint point);

}  // namespace flyvane_v2::core::shell_detail
