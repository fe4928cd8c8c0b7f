// The flight core's stop and reset, installed over the telemetry sources and the send blocks.
// The stop's lines and texts go through the core's window port, what the window does at a stop
// and a reset comes to it as the core's events, and the settings are the core's. Tk thread
// only.
#include <memory>

#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_stop_sequence.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_install_flight_stop_sequence() {
  flight_session_->install_stop_sequence(_sources(), *outbound_.send_blocks(),
                                         [this] { return _monotonic_now(); });
  if (collaborators_.stop_flight) flight_session_->stop_sequence().stand_in_for_stop(collaborators_.stop_flight);
}

}  // namespace flyvane_v2::launcher
