// A main window on a real Tk root for one test: its own configuration folder, no
// listeners or X-Plane listeners on free ports, and helpers that let Tk's
// timers run and read the window log without its time stamps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/app/bootstrap.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_window.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::test {

// The bootstrap of a window whose configuration folder is `config_dir`.
inline app::LauncherBootstrapResult window_bootstrap(const std::string& config_dir) {
  return app::LauncherBootstrapResult{
      core::FlyvaneV2AppContext{"flyvane_v2_desktop", "Norvell Flyvane v2 Desktop", "2.4.147",
                                "flyvane_v2.desktop.2.4.147", "flyvane_v2.event.v1", "desktop_shell", "t",
                                config_dir, Json::object()},
      core::SensorStatusSnapshot{},
      {"flyvane_v2_launcher_ready"},
      {}};
}

struct WindowScope {
  TempDir dir;
  ScopedEnv env;
  WindowScope() {
    env.set("FLYVANE_V2_CONFIG_DIR", dir.path().string());
    env.set("FLYVANE_V2_EFB_BACKGROUND_PATH", (dir / "no_background.png").string());
    env.set("FLYVANE_V2_LOGO_PATH", (dir / "no_logo.png").string());
  }
  [[nodiscard]] app::LauncherBootstrapResult bootstrap() const { return window_bootstrap(dir.path().string()); }
};

// An update check that fails at once, as offline: no test window reaches the real server.
inline core::UpdateCheckResult offline_update_check(const core::UpdateCheckRequest&) {
  core::UpdateCheckResult result;
  result.error = "URLError: offline in tests";
  result.error_kind = "failed";
  return result;
}

// The offline check, run on the Tk thread so that the first tick settles the start-up decision.
inline void use_offline_update_check(launcher::CockpitCollaborators& collaborators) {
  collaborators.run_update_check = offline_update_check;
  collaborators.run_update_check_inline = true;
}

inline launcher::CockpitCollaborators window_collaborators() {
  launcher::CockpitCollaborators collaborators = launcher::CockpitCollaborators::with_placeholders();
  collaborators.run_update_check = offline_update_check;
  collaborators.run_update_check_inline = true;  // settled by the first tick, as the tests expect
  collaborators.make_msfs_listener = nullptr;
  collaborators.make_xplane_listener = nullptr;
  // The assistant and the compatibility notice open at start only in the tests of them.
  collaborators.schedule_startup_prompts = false;
  // Reaction clips and previews play into a recording output, never on the machine's sound.
  collaborators.make_audio_output = [] { return std::make_shared<platform::RecordingAudioOutput>(); };
  return collaborators;
}

// The window's own collaborators, except that every X-Plane listener the window builds (a
// profile change rebuilds it) takes a free port on its own bind host and subscribes at `sim`,
// a fake X-Plane, instead of at X-Plane's fixed 127.0.0.1:49000 from 0.0.0.0:50000, which any
// other program on the machine may hold. The product's defaults and settings stay untouched.
inline launcher::CockpitCollaborators collaborators_with_xplane_at(const platform::Ipv4Address& sim) {
  launcher::CockpitCollaborators collaborators = launcher::CockpitCollaborators::with_placeholders();
  collaborators.run_update_check = offline_update_check;
  collaborators.run_update_check_inline = true;  // settled by the first tick, as the tests expect
  collaborators.make_xplane_listener = [sim](launcher::XPlaneListenerConfig config) {
    config.port = 0;
    config.sim_host = sim.host;
    config.sim_port = sim.port;
    return launcher::make_xplane_udp_listener(config);
  };
  collaborators.schedule_startup_prompts = false;
  return collaborators;
}

// Runs Tk's events for `ms` milliseconds, or until `done` holds.
template <class Done>
void run_tk_for(tk::Interp& tk, int ms, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until && !done()) tk.process_one(10);
}
inline void run_tk_for(tk::Interp& tk, int ms) {
  run_tk_for(tk, ms, [] { return false; });
}

// Presses OK on Tk's message box once it is up, so that a modal box never holds a test: it
// looks every `every_ms` while Tk runs, `looks` times at most, and hands `seen` the box's
// title and text ("title | text") before answering it.
inline void answer_message_box(tk::Interp& tk, std::function<void(const std::string&)> seen = {},
                               int every_ms = 20, int looks = 1500) {
  tk.after(every_ms, [&tk, seen = std::move(seen), every_ms, looks] {
    const std::string box = ".__tk__messagebox";
    if (!tk.root_exists()) return;
    if (tk.call({"winfo", "exists", box}) != "1") {
      if (looks > 1) answer_message_box(tk, seen, every_ms, looks - 1);
      return;
    }
    if (seen) seen(tk.call({"wm", "title", box}) + " | " + tk.call({box + ".msg", "cget", "-text"}));
    tk.call({box + ".ok", "invoke"});
  });
}

// Cancels the window's 500 ms tick, for tests of something else that it would undo: on a
// slow machine it can fall due while such a test runs (it grades the sources, for one, and
// clears a pre-start buffer its source does not back).
inline void hold_runtime_tick(launcher::CockpitLauncherUI& window) {
  window._runtime_tick().cancel();
}

// Hands the window a manual finish of `event_id` for a session other than its own, as Stop
// hands one over; a backend that holds the send keeps it in flight ("a finish being sent").
inline bool schedule_manual_finish(launcher::CockpitLauncherUI& window, const std::string& event_id) {
  const Json payload{{"event_id", event_id},
                     {"session_id", "s-" + event_id},
                     {"flight_id", "flt-" + event_id},
                     {"event_type", "flight_finished"},
                     {"flight_outcome", "completed"}};
  const Json context{{"finish_event_id", event_id},      {"active_session_id", "s-" + event_id},
                     {"active_flight_id", "flt-" + event_id}, {"finish_mapping", payload},
                     {"pending_finish_persisted", false}, {"finish_initiated_by", "manual_stop_button"}};
  return window._flight_session_core().manual_finish()._schedule_manual_finish_dispatch(payload, context, 1, {});
}

// The window's variables as the pages and the pilot meet them: one Tcl variable per name
// ("dep_var"), written as an entry or a check button writes it, so that its traces fire.
inline void enter_window_var(tk::Interp& tk, std::string_view name, std::string_view text) {
  tk.set_var(launcher::window_variable_name(name), text);
}
// A literal is text, as for TkVariable::set.
inline void enter_window_var(tk::Interp& tk, std::string_view name, const char* text) {
  enter_window_var(tk, name, std::string_view(text));
}
inline void enter_window_var(tk::Interp& tk, std::string_view name, bool flag) {
  enter_window_var(tk, name, std::string_view(flag ? "1" : "0"));
}
inline void enter_window_var(tk::Interp& tk, std::string_view name, std::int64_t value) {
  enter_window_var(tk, name, std::string_view(std::to_string(value)));
}
inline std::string window_var(const tk::Interp& tk, std::string_view name) {
  return tk.get_text(launcher::window_variable_name(name));
}
inline bool window_flag(const tk::Interp& tk, std::string_view name) {
  return tk.get_flag(launcher::window_variable_name(name));
}
inline std::int64_t window_int(const tk::Interp& tk, std::string_view name) {
  return tk.get_int(launcher::window_variable_name(name));
}

// A line without its "[hh:mm:ssZ] " stamp. Read by hand: the tests' waits ask for the log on
// every pass of the Tk loop, and a regex built per line made each pass slow enough under a
// sanitizer on a loaded machine that the loop served one event per pass and never reached
// its idle queue.
inline std::string_view without_log_stamp(std::string_view line) {
  constexpr std::string_view shape = "[00:00:00Z] ";
  if (line.size() < shape.size()) return line;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '0' ? !digit : line[i] != shape[i]) return line;
  }
  return line.substr(shape.size());
}

inline std::vector<std::string> log_lines(const launcher::CockpitLauncherUI& window) {
  std::vector<std::string> out;
  // The log text holds the lines the widget shows and those still waiting for it.
  const std::string log = window._log_panel()._current_log_text();
  for (std::string_view line : text::split_lines(log)) out.emplace_back(without_log_stamp(line));
  return out;
}

inline bool has_line(const launcher::CockpitLauncherUI& window, const std::string& line) {
  const auto lines = log_lines(window);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The Settings room's form over a window's variables, for a room built without a window.
// What the Diagnostics window shows and exports.
inline Json diagnostics_snapshot(launcher::CockpitLauncherUI& window) {
  return window._diagnostics()._build_diagnostics_snapshot();
}
// The senders' figures in it.
inline Json sender_diagnostics(launcher::CockpitLauncherUI& window) {
  return diagnostics_snapshot(window).at("network_backend").at("telemetry_sender");
}
// The flight evidence bundle the window's upload sends for `args`, without a finish status.
inline Json flight_evidence_bundle(launcher::CockpitLauncherUI& window, const core::FlightEvidenceUploadArgs& args) {
  return window._outbound().flight_evidence_upload()._build_flight_evidence_payload(args, Json());
}

inline launcher::SettingsVariables settings_form(launcher::WindowVariables& vars) {
  return {vars.server_var, vars.api_key_var, vars.sim_mode_var, vars.flight_mode_var, vars.xplane_profile_var,
          vars.msfs_profile_var, vars.fallback_category_var, vars.msfs_udp_bind_host_var, vars.msfs_udp_port_var,
          vars.dep_var, vars.arr_var, vars.aircraft_var, vars.runway_var, vars.simbrief_user_var,
          vars.simbrief_ofp_var, vars.msfs_connector_auto_start_var, vars.diagnostic_telemetry_enabled_var,
          vars.forensic_enabled_var, vars.sensor_audit_enabled_var, vars.pilot_chat_visual_notifications_var,
          vars.pilot_chat_sound_notifications_var, vars.passenger_reactions_enabled_var,
          vars.passenger_reactions_volume_var, vars.auto_update_enabled_var, vars.update_channel_var,
          vars.install_updates_on_exit_var, vars.allow_prerelease_var, vars.native_window_frame_var,
          vars.config_hint_var, vars.update_version_var, vars.update_status_var, vars.update_notes_var};
}

}  // namespace flyvane_v2::test
