// How far update offers are trusted, fixed when the client is built: read only from here,
// never from a server's answer, the environment or a command line.
#pragma once

#include <string_view>

namespace flyvane_v2::core {

// "legacy": an update check's answer is taken as the manifest itself; "required": only a
// signed update statement is accepted, and a verified install raises the signed update
// floor. Every reader refuses any other value.
inline constexpr std::string_view ENFORCEMENT_MODE = "legacy";

}  // namespace flyvane_v2::core
