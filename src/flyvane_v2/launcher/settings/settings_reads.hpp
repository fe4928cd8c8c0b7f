// What the rooms above the settings read of the Settings room (the sources among them),
// without the rest of the room.
#pragma once

#include "flyvane_v2/core/flight/flight_session_parts.hpp"

namespace flyvane_v2::launcher {

// The form's settings (SettingsForm), which decide the mode and the endpoints, and whether
// the MSFS connector starts on its own under given settings.
class SettingsReads : public virtual core::SettingsForm {
 public:
  [[nodiscard]] virtual bool msfs_connector_auto_start_enabled(const core::LauncherSettings& settings) const = 0;
};

}  // namespace flyvane_v2::launcher
