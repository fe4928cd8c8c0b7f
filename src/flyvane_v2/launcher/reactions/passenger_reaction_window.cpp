/*
 * Runs the per-sample reaction pass: player events left from earlier are logged first, then the
 * gate judges the session's current view, and a due answer goes to the player as a clip kind. Gate
 * and player buffer their events, and the drains here turn them into log lines. Settings and
 * session come through the host's callbacks at each call, so a change takes effect on the next
 * sample.
 */
#include "flyvane_v2/launcher/reactions/passenger_reaction_window.hpp"

#include <cctype>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"

namespace flyvane_v2::launcher {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// False for a non-object, a missing key or a non-string value; the type test must come before
// get_ref, which throws on another type.
bool text_member_is(const Json& event, const char* key, std::string_view expected) {
  if (!event.is_object()) return false;
  const auto it = event.find(key);
  return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

std::string render_reaction_event(const Json& event) { return pyfloat::py_repr(event); }

PassengerReactionWindow::PassengerReactionWindow(PassengerReactionWindowHost host,
                                                 std::unique_ptr<core::LandingReactionGate> gate,
                                                 std::unique_ptr<core::WindowsReactionPlayer> player)
    : host_(std::move(host)), gate_(std::move(gate)), player_(std::move(player)) {}

// Dereferences player_ unchecked, so callers test it first; log_gate_events_ relies on the same
// for gate_.
void PassengerReactionWindow::log_player_events_() {
  for (const Json& event : player_->drain_events()) {
    // play's own cancellation of the clip it replaces is not news.
    if (text_member_is(event, "status", "PLAYBACK_CANCELLED") && text_member_is(event, "reason", "replaced")) continue;
    host_.append_log("Local passenger audio: " + render_reaction_event(event) + ".");
  }
}

void PassengerReactionWindow::log_gate_events_() {
  for (const Json& event : gate_->drain_events()) {
    host_.append_log("Local passenger reaction: " + render_reaction_event(event) + ".");
  }
}

void PassengerReactionWindow::maybe_play_passenger_reaction() {
  if (!gate_ || !player_) return;
  log_player_events_();
  const bool enabled = host_.reactions_enabled && host_.reactions_enabled();
  core::SessionTelemetryRuntimeState* runtime = host_.session_runtime ? host_.session_runtime() : nullptr;
  if (runtime == nullptr) return;
  // The first non-empty profile wins: the latest sample's, then the X-Plane setting, then
  // "default".
  std::string profile;
  if (const auto& sample = runtime->intake().latest_telemetry_sample;
      sample && sample->aircraft_profile && !sample->aircraft_profile->empty()) {
    profile = *sample->aircraft_profile;
  } else if (std::string fallback = host_.xplane_profile_setting ? host_.xplane_profile_setting() : "";
             !fallback.empty()) {
    profile = std::move(fallback);
  } else {
    profile = "default";
  }
  // The gate is asked even while reactions are off, so it learns of the switch through enabled
  // instead of missing samples.
  const std::string_view answer = gate_->observe(core::reaction_view_of(*runtime), profile, enabled);
  log_gate_events_();
  if (answer == core::NOT_EVALUATED) return;

  const std::int64_t volume = host_.reactions_volume ? host_.reactions_volume() : 0;
  const bool queued = player_->play(answer, volume);
  const std::int64_t volume_again = host_.reactions_volume ? host_.reactions_volume() : 0;
  host_.append_log("Local passenger reaction classified: " + lower(answer) +
                   "; delay_monotonic_s=" + pyfloat::format_fixed(gate_->last_delay_seconds().value_or(0.0), 3) +
                   "; volume_percent=" + std::to_string(volume_again) + "; audio_queued=" + (queued ? "true" : "false") +
                   " (not a Score/SOP result).");
  // A second drain logs what this play reported now, not at the next sample.
  log_player_events_();
}

// Observing with enabled false is how the gate is told to give up. Without a session that step is
// skipped, but the player is still stopped.
void PassengerReactionWindow::stop_passenger_reaction() {
  core::SessionTelemetryRuntimeState* runtime = host_.session_runtime ? host_.session_runtime() : nullptr;
  if (gate_ && runtime != nullptr) {
    (void)gate_->observe(core::reaction_view_of(*runtime), "", false);
    log_gate_events_();
  }
  if (player_) player_->stop("user_stop_or_disable");
}

// An unset callback counts as off. Switching on needs no action here, since the next sample reads
// the switch itself.
void PassengerReactionWindow::on_passenger_reaction_settings_changed() {
  if (!(host_.reactions_enabled && host_.reactions_enabled())) stop_passenger_reaction();
}

// Goes straight to the player, past the gate; its events wait for the next drain.
void PassengerReactionWindow::preview_passenger_reaction(std::string_view kind) {
  if (!player_) return;
  (void)player_->play(kind, host_.reactions_volume ? host_.reactions_volume() : 0);
}

}  // namespace flyvane_v2::launcher
