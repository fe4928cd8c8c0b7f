// The texts of the sidebar's status card and of the runtime rows, as functions of what
// the window knows; the window writes them into its variables every tick.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flyvane_v2::launcher {

struct SidebarStatusInputs {
  bool auto_mode = false;                 // the settings' simulator mode is AUTO
  std::optional<std::string> source_key;  // the followed listener: "msfs", "xplane" or none
  bool msfs_stream_stale = false;         // the followed MSFS listener calls its stream stale
  bool flight_running = false;
  bool listener_running = false;  // the followed listener
  bool has_sample = false;
  std::string profile;  // the selected aircraft profile, "" when none
  bool api_key_present = false;
  bool api_key_invalid = false;  // the backend rejected the key in effect
};

struct SidebarStatusTexts {
  std::string connection, sim, profile, api;
};

// Connection by the first that holds: "STALE", "RUNNING", "LIVE" (listener running with a
// sample), else "LISTENING". Simulator "MSFS", "XPLANE", "AUTO -> MSFS", "AUTO -> XPLANE" or
// "AUTO"; API key "INVALID", "CONFIGURED" or "MISSING".
[[nodiscard]] SidebarStatusTexts sidebar_status_texts(const SidebarStatusInputs& in);

// "Route: DEP -> ARR | AC TYPE | RWY 25C": trimmed and upper-cased, "----" for an empty
// departure, arrival or aircraft and "-" for an empty runway.
[[nodiscard]] std::string route_summary_text(std::string_view dep, std::string_view arr, std::string_view aircraft,
                                             std::string_view runway);

}  // namespace flyvane_v2::launcher
