// The flight core's start as the window installs it: the Flight page's texts go through the
// core's window port; the SimBrief capture, the sensor audit and the send's timing are told as
// the core's events; the form is the settings room's and the transport runtime and the start
// sender the outbound services'. The core answers the gate, the flight's state, the session
// runtime, the stage profile, the flight_started payload and the public flight id itself; the
// sources, the plans, the session identity (with the session's context), the profile lock and
// the send blocks are reached as their components.
#include "flyvane_v2/core/detection/aircraft_detection.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/flight_start.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/detection/aircraft_detection.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_install_flight_start() {
  if (!flight_session_ || !outbound_.send_blocks() || !sources_) return;
  // The stop reaches the sources as the start does.
  _install_flight_stop_sequence();
  flight_session_->install_flight_start(
      _session_identity_state(), _aircraft_detection(), *outbound_.send_blocks(), [this] { return _monotonic_now(); },
      [wall = collaborators_.wall_clock] { return wall ? wall() : iso_time::now_utc(); });
}

}  // namespace flyvane_v2::launcher
