// Opens a web address in the desktop's default browser: xdg-open started as a hidden child
// (posix_spawn, no shell) with the address as its one argument. Call it off the Tk thread:
// it waits, bounded, for xdg-open's answer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/platform/process.hpp"

namespace flyvane_v2::platform {

using SpawnHidden = std::function<Result<std::shared_ptr<ChildProcess>>(const HiddenLaunchSettings&)>;

struct UrlOpenOutcome {
  bool accepted = false;
  // Set when the request itself failed (xdg-open missing, spawn refused): the error's kind.
  std::string error_kind;
};

// Accepted when xdg-open ends with status 0, or is still running after `wait_sec` (a
// browser it started in the foreground); refused for any other status. An address that
// could be read as an option (leading '-') or that carries control bytes is refused
// without starting anything.
[[nodiscard]] UrlOpenOutcome open_url_in_browser(std::string_view address, const SpawnHidden& spawn = spawn_hidden,
                                                 double wait_sec = 10.0);

}  // namespace flyvane_v2::platform
