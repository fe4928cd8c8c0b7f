#include "flyvane_v2/core/nav/nav_fma_automatic.hpp"

#include <string>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/platform/env.hpp"

namespace flyvane_v2::core::nav_fma_automatic {

bool automatic_capture_enabled(std::optional<std::string_view> value) {
  const std::string word = text::to_lower(text::strip(value.value_or("1")));
  return word == "1" || word == "true" || word == "yes" || word == "on";
}

bool automatic_capture_enabled_from_environment() {
  const std::optional<std::string> value = platform::Env::get(FEATURE_FLAG);
  return automatic_capture_enabled(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

}  // namespace flyvane_v2::core::nav_fma_automatic
