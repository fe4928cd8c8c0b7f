// Thread-safe process environment. glibc's setenv racing getenv is undefined, and the
// settings are mirrored into the environment while other threads read it, so every
// read and write of the environment goes through here (never getenv/setenv directly).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/error.hpp"

namespace flyvane_v2::platform {

class Env {
 public:
  [[nodiscard]] static std::optional<std::string> get(std::string_view name);
  // The value, or `fallback` when unset (os.environ.get(name, fallback)).
  [[nodiscard]] static std::string get_or(std::string_view name, std::string_view fallback);
  // Invalid names (empty, containing '=' or NUL) and values with NUL are ignored by
  // set/unset; try_set/try_unset report them as the ValueError os.environ raises.
  static void set(std::string_view name, std::string_view value);
  static void unset(std::string_view name);
  [[nodiscard]] static std::optional<Error> try_set(std::string_view name, std::string_view value);
  [[nodiscard]] static std::optional<Error> try_unset(std::string_view name);
  // A consistent copy of the whole environment (for child processes and diagnostics).
  [[nodiscard]] static std::map<std::string, std::string> snapshot();
};

// A switch given through the environment is on when its value, trimmed and lower-cased,
// is "1", "true", "yes" or "on" (so " True " is on; "y", "2" and "" are off).
[[nodiscard]] bool is_switch_on(std::string_view value);

}  // namespace flyvane_v2::platform
