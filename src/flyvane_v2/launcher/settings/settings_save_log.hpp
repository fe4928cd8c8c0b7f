// The window log's lines for one settings save: what the save did beyond writing (a file
// moved aside, a protection key replaced) and, when it failed, the reason. Every caller
// logs them, the automatic saves included, so no save fails or moves a file unseen.
#pragma once

#include <string>
#include <vector>

#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2::launcher {

[[nodiscard]] std::vector<std::string> settings_save_log_lines(const core::LauncherSettingsSaveResult& saved);

}  // namespace flyvane_v2::launcher
