// The main window's side of the passenger reactions: once per consumed sample it asks the
// gate whether a reaction is due and hands a due kind to the player at the Settings page's
// volume; it logs what gate and player report, stops sound on request and plays previews.
// Nothing here reaches the score, the rules, the phases or the backend. Tk thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/reactions/passenger_reactions.hpp"

namespace flyvane_v2::core {
class SessionTelemetryRuntimeState;
}

namespace flyvane_v2::launcher {

// What the reactions read of the window.
struct PassengerReactionWindowHost {
  std::function<void(std::string_view line)> append_log;
  std::function<bool()> reactions_enabled;          // passenger_reactions_enabled_var
  std::function<std::int64_t()> reactions_volume;   // passenger_reactions_volume_var
  std::function<core::SessionTelemetryRuntimeState*()> session_runtime;
  std::function<std::string()> xplane_profile_setting;
};

// "{'status': 'PLAYBACK_QUEUED', 'kind': 'POSITIVE', 'volume_percent': 35}"
[[nodiscard]] std::string render_reaction_event(const Json& event);

class PassengerReactionWindow {
 public:
  PassengerReactionWindow(PassengerReactionWindowHost host, std::unique_ptr<core::LandingReactionGate> gate,
                          std::unique_ptr<core::WindowsReactionPlayer> player);

  // The per-sample hook; its errors pass to the caller, which logs each kind once.
  void maybe_play_passenger_reaction();
  // Stops a playing or pending clip and gives up the gate's current attempt.
  void stop_passenger_reaction();
  // The enable checkbox's command.
  void on_passenger_reaction_settings_changed();
  // "POSITIVE" (Preview applause) or "NEGATIVE" (Preview reaction); ignores the switch.
  void preview_passenger_reaction(std::string_view kind);

  [[nodiscard]] core::LandingReactionGate* gate() { return gate_.get(); }
  [[nodiscard]] core::WindowsReactionPlayer* player() { return player_.get(); }

 private:
  void log_player_events_();
  void log_gate_events_();

  PassengerReactionWindowHost host_;
  std::unique_ptr<core::LandingReactionGate> gate_;
  std::unique_ptr<core::WindowsReactionPlayer> player_;
};

}  // namespace flyvane_v2::launcher
