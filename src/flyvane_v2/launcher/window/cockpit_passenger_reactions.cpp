// The window's passenger reactions, which the Settings room holds: one gate on the window's
// monotonic clock (the clock the session runtime stamps the accepted touchdown on) and one
// player, shared by landing reactions and the Settings page's previews. Tk thread only.
#include "flyvane_v2/core/reactions/passenger_reactions.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_build_passenger_reactions() {
  std::shared_ptr<platform::AudioOutput> output =
      collaborators_.make_audio_output ? collaborators_.make_audio_output() : platform::make_alsa_audio_output();
  std::filesystem::path assets = collaborators_.passenger_reaction_assets.empty()
                                     ? core::passenger_reaction_assets_dir()
                                     : collaborators_.passenger_reaction_assets;
  PassengerReactionWindowHost host{
      .append_log = [this](std::string_view line) { append_log(line); },
      .reactions_enabled = [this] { return vars_.passenger_reactions_enabled_var.get_flag(); },
      .reactions_volume = [this] { return vars_.passenger_reactions_volume_var.get_int(); },
      .session_runtime = [this] { return session_runtime(); },
      .xplane_profile_setting = [this] { return _settings().current_settings().xplane_profile; },
  };
  _settings().install_passenger_reactions(std::make_unique<PassengerReactionWindow>(
      std::move(host), std::make_unique<core::LandingReactionGate>(collaborators_.monotonic_clock),
      std::make_unique<core::WindowsReactionPlayer>(std::move(output), std::move(assets))));
  // The Settings page reaches the reactions through its neighbours; a test that put its
  // own there keeps them.
  SettingsNeighbours& neighbours = collaborators_.settings_neighbours;
  if (!neighbours.stop_passenger_reaction) {
    neighbours.stop_passenger_reaction = [this] { _settings().passenger_reactions()->stop_passenger_reaction(); };
  }
  if (!neighbours.preview_passenger_reaction) {
    neighbours.preview_passenger_reaction = [this](std::string_view kind, std::int64_t) {
      _settings().passenger_reactions()->preview_passenger_reaction(kind);
    };
  }
}

}  // namespace flyvane_v2::launcher
