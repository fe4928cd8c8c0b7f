// The Sensors page (readiness checks, live telemetry, the latest raw packet, the aircraft
// sensor states, the listener and connector status lines and "Refresh Sensors") and the
// Sensor Debug page (profile context, two note lines, the key switch table, the detail
// panel buttons and "Copy Sensor Debug JSON"). Scrollable pages, not placed. Tk thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowKit;

struct SensorsPageWidgets {
  std::string page;
  std::string sensor_check_table, live_value_table, raw_payload_table, sensor_state_table;
};

// The Tk variables of the status lines the window keeps up to date.
struct SensorsPageVariables {
  std::string msfs_listener_status, msfs_packet_count, msfs_last_packet, msfs_connector_status, msfs_connector_note,
      xplane_status, xplane_endpoint, xplane_note;
};

SensorsPageWidgets build_sensors_page(tk::Interp& tk, WindowKit& kit, const std::string& holder,
                                      const SensorsPageVariables& variables, std::function<void()> refresh);

// The five detail panels in button order: (panel key, button label).
inline constexpr std::pair<std::string_view, std::string_view> SENSOR_DEBUG_PANEL_BUTTONS[] = {
    {"raw_json", "Raw JSON"},
    {"aircraft_detection", "Aircraft Detection"},
    {"resolver_details", "Resolver Details"},
    {"overlay_keys", "Overlay Keys"},
    {"timeline", "Timeline"},
};

struct SensorDebugPageWidgets {
  std::string page, context_table, signal_table;
};

struct SensorDebugPageCommands {
  std::function<void(std::string_view panel_key)> open_panel;  // unset: the buttons are disabled
  std::function<void()> copy_json;
};

SensorDebugPageWidgets build_fenix_debug_page(tk::Interp& tk, WindowKit& kit, const std::string& holder,
                                              const std::string& profile_note_var, const std::string& stream_note_var,
                                              const SensorDebugPageCommands& commands);

}  // namespace flyvane_v2::launcher
