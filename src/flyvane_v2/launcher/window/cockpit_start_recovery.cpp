// The flight core's start recovery as the window installs it (the offer reads the form, the
// SimBrief plan and the source's health through the core's narrow reads and asks the Flight
// page's prompt through the core's window port), and the context of what the pre-start replay
// reads and changes of the window (the dispatch hook, the session identity, the send blocks,
// the live stream, the hand-over to the Tk thread), each filled from the room or service that
// owns it.
#include <memory>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/start_recovery.hpp"
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_install_start_recovery() {
  flight_session_->install_start_recovery([this] { return _monotonic_now(); });
}

void CockpitLauncherUI::_install_pre_start_replay() {
  if (!outbound_.send_blocks()) return;
  _flight_session_core().install_pre_start_replay(*outbound_.send_blocks());
}

std::function<bool(std::function<void()>)> CockpitLauncherUI::_ui_thread_hand_over() const {
  return [alive = ui_alive_, poster = poster_](std::function<void()> callback) {
    return hand_over_to_ui_thread(alive, poster, std::move(callback));
  };
}

}  // namespace flyvane_v2::launcher
