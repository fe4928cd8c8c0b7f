// What the settings apply, the Settings page and the Preflight Assistant ask of window parts
// that are built elsewhere: the chat page's notification reset and credential change and the
// passenger reaction player. Each member left empty
// does nothing, so the settings work before those parts exist; each part fills in its own.
// Tk thread only.
#pragma once

#include <functional>
#include <cstdint>
#include <string_view>

#include "flyvane_v2/core/settings/launcher_settings.hpp"

namespace flyvane_v2::launcher {

struct SettingsNeighbours {
  // Pilot chat page: visual notifications switched off dismiss a shown toast and stop the
  // taskbar flash; a changed server or key reconnects the chat client.
  std::function<void()> on_pilot_chat_notification_settings_changed{};
  std::function<void(const core::LauncherSettings& before, const core::LauncherSettings& after)> reconfigure_pilot_chat{};
  // Passenger reactions: stop a playing reaction; preview "POSITIVE" or "NEGATIVE" at a volume.
  std::function<void()> stop_passenger_reaction{};
  std::function<void(std::string_view kind, std::int64_t volume_percent)> preview_passenger_reaction{};
};

}  // namespace flyvane_v2::launcher
