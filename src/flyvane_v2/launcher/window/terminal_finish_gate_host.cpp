// The window's terminal finish gate, over the window's transport runtime.
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"

namespace flyvane_v2::launcher {

TerminalFinishGate& CockpitLauncherUI::_ensure_terminal_finish_gate() {
  if (!terminal_finish_gate_) {
    terminal_finish_gate_ = std::make_shared<TerminalFinishGate>(
        [this] { return client_transport_runtime_.get(); },
        [this](std::string_view line) { append_log(line); },
        collaborators_.wall_clock ? collaborators_.wall_clock : iso_time::WallClock(iso_time::now_utc));
  }
  return *terminal_finish_gate_;
}

bool CockpitLauncherUI::_enter_terminal_finish_gate(std::optional<std::string_view> session_id) {
  if (!_ensure_terminal_finish_gate()._enter_terminal_finish_gate(session_id)) return false;
  // The gate closes the session's stream; its pre-start replay stops before the next point too.
  _cancel_pre_start_buffer_replay(session_id);
  return true;
}

bool CockpitLauncherUI::_terminal_finish_gate_blocks(std::optional<std::string_view> session_id) {
  return _ensure_terminal_finish_gate()._terminal_finish_gate_blocks(session_id);
}

}  // namespace flyvane_v2::launcher
