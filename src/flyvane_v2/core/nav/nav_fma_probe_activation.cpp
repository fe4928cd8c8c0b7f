/*
 * Turns an environment map into an on/off decision and a source label, testing the switch first so
 * that the activation variable alone can't enable anything.
 */
#include "flyvane_v2/core/nav/nav_fma_probe_activation.hpp"

#include <string_view>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core {

std::pair<bool, std::string> probe_activation_from_environment(const std::map<std::string, std::string>& env) {
  // A missing name reads as empty text; the view points into `env`, so nothing is copied.
  const auto value_of = [&env](std::string_view name) -> std::string_view {
    const auto it = env.find(std::string(name));
    return it == env.end() ? std::string_view() : std::string_view(it->second);
  };
  if (!platform::is_switch_on(value_of(NAV_FMA_PROBE_ENABLED_ENV))) return {false, "default_off"};
  if (text::to_lower(text::strip(value_of(NAV_FMA_PROBE_ACTIVATION_ENV))) == "private_beta_launcher") {
    return {true, "private_beta_launcher"};
  }
  return {true, "process_environment"};
}

}  // namespace flyvane_v2::core
