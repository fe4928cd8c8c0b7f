// The settings variables: loading settings into them, their write traces, and collecting
// settings back from them through a snapshot that a write to any watched variable clears.
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

// Binds the settings form to named Tcl variables and moves settings both ways through them.
// Loading normalises the settings and writes them into the variables; collecting reads them back,
// adds the fields that have no variable from settings_ and normalises again. The collected result
// is kept as a snapshot, which write traces clear, so repeated reads between edits skip the
// interpreter. While the advanced override is off, both directions use fixed values for the
// simulator mode, flight mode, MSFS profile and connector auto-start.
TkVariable::TkVariable(tk::Interp& interp, std::string name, Kind kind, std::string_view initial)
    : interp_(&interp), name_(std::move(name)), kind_(kind) {
  switch (kind_) {
    case Kind::text:
      interp_->set_var(name_, initial);
      break;
    case Kind::flag:
    case Kind::integer:
      // Flags and integers start at "0" so that they can be parsed from the outset; the initial
      // text is used for the text kind only.
      interp_->set_var(name_, "0");
      break;
  }
}

// Removes the Tcl variable, and with it the traces set on it, whose callbacks may capture the
// window.
TkVariable::~TkVariable() {
  // An exception leaving a destructor would end the program, so a failing interpreter call is
  // swallowed.
  try {
    interp_->call({"unset", "-nocomplain", name_});
  } catch (...) {
  }
}

std::string TkVariable::get_text() const { return interp_->get_text(name_); }
bool TkVariable::get_flag() const { return interp_->get_flag(name_); }
std::int64_t TkVariable::get_int() const { return interp_->get_int(name_); }
// Among these three overloads a bare string literal would convert to bool, not to string_view:
// set("auto") would store "1". Pass text as std::string or std::string_view.
void TkVariable::set(std::string_view text) { interp_->set_var(name_, text); }
void TkVariable::set(bool flag) { interp_->set_var(name_, flag ? "1" : "0"); }
void TkVariable::set(std::int64_t value) { interp_->set_var(name_, std::to_string(value)); }
void TkVariable::trace_write(std::function<void()> fn) { interp_->trace_write(name_, std::move(fn)); }

// Decides the auto-start value for both directions: loading passes the settings, collecting passes
// nothing and so reads the form. With the override off the answer is true even if the variable or
// the settings say false.
bool CockpitLauncherUI::_effective_msfs_connector_auto_start_enabled(const core::LauncherSettings* given) const {
  if (!_advanced_profile_override_enabled()) return true;
  if (given != nullptr) return given->normalized().msfs_connector_auto_start;
  return msfs_connector_auto_start_var.get_flag();
}

// Writes the loaded settings into the form. Once the traces are installed, a write here to a
// watched variable clears the snapshot, so the next collect reads the new values.
void CockpitLauncherUI::_set_vars_from_settings(const core::LauncherSettings& loaded) {
  const core::LauncherSettings s = loaded.normalized();
  const bool advanced = _advanced_profile_override_enabled();
  server_var.set(s.server_url);
  api_key_var.set(s.pilot_api_key);
  // With the override off the form holds the fixed modes, whatever was saved. The X-Plane profile
  // below is loaded as saved in both cases.
  sim_mode_var.set(advanced ? s.sim_mode : std::string("auto"));
  flight_mode_var.set(advanced ? s.flight_mode : std::string("sop"));
  xplane_profile_var.set(s.xplane_profile);
  msfs_profile_var.set(advanced ? s.msfs_profile : std::string(core::DEFAULT_MSFS_PROFILE));
  fallback_category_var.set(s.fallback_category);
  msfs_udp_bind_host_var.set(s.msfs_udp_bind_host);
  // The port lives in the form as text, for example 5000 as "5000"; collecting turns it back into
  // a number through normalize_udp_port.
  msfs_udp_port_var.set(std::to_string(s.msfs_udp_port));
  dep_var.set(s.dep);
  arr_var.set(s.arr);
  aircraft_var.set(s.aircraft);
  runway_var.set(s.runway_arr);
  simbrief_user_var.set(s.simbrief_username);
  simbrief_ofp_var.set(s.simbrief_ofp_id);
  msfs_connector_auto_start_var.set(_effective_msfs_connector_auto_start_enabled(&s));
  diagnostic_telemetry_enabled_var.set(s.diagnostic_telemetry_enabled);
  // The switch is on only if the stored policy equals the present constant. Any other text loads
  // as off, and the next collect then writes an empty policy.
  forensic_enabled_var.set(s.forensic_notice_policy == core::FORENSIC_NOTICE_POLICY);
  sensor_audit_enabled_var.set(s.sensor_audit_enabled);
  pilot_chat_visual_notifications_var.set(s.pilot_chat_visual_notifications);
  pilot_chat_sound_notifications_var.set(s.pilot_chat_sound_notifications);
  passenger_reactions_enabled_var.set(s.passenger_reactions_enabled);
  passenger_reactions_volume_var.set(s.passenger_reactions_volume);
  // Automatic updates and install-on-exit are fixed here and again when collecting, which is why
  // their variables are not among the watched ones.
  auto_update_enabled_var.set(true);
  update_channel_var.set(s.update_channel);
  install_updates_on_exit_var.set(false);
  allow_prerelease_var.set(s.allow_prerelease);
  native_window_frame_var.set(s.use_native_window_frame);
  const auto& env_path = settings_load_result_.env_path;
  // The paths come from the last load result, not from the settings passed in; an absent or empty
  // .env path reads "not found".
  config_hint_var.set("Config path: " + settings_load_result_.config_path.string() +
                      " | .env: " + (env_path && !env_path->empty() ? env_path->string() : std::string("not found")));
}

// Drops the value together with the two keys it was stored under, so that a later comparison never
// meets a key without its value.
void CockpitLauncherUI::_invalidate_settings_snapshot() {
  _settings_snapshot_settings.reset();
  _settings_snapshot_advanced.reset();
  _settings_snapshot_value.reset();
}

// Lists each variable that collecting reads. One added there must be added here too, or a write to
// it would leave an old snapshot in use. The array size must match as well: missing entries would
// be null pointers, which the trace loop dereferences.
std::array<TkVariable*, 26> CockpitLauncherUI::settings_snapshot_variables() {
  return {&server_var,
          &api_key_var,
          &sim_mode_var,
          &flight_mode_var,
          &xplane_profile_var,
          &msfs_profile_var,
          &fallback_category_var,
          &msfs_udp_bind_host_var,
          &msfs_udp_port_var,
          &dep_var,
          &arr_var,
          &aircraft_var,
          &runway_var,
          &simbrief_user_var,
          &simbrief_ofp_var,
          &native_window_frame_var,
          &msfs_connector_auto_start_var,
          &diagnostic_telemetry_enabled_var,
          &sensor_audit_enabled_var,
          &forensic_enabled_var,
          &pilot_chat_visual_notifications_var,
          &pilot_chat_sound_notifications_var,
          &passenger_reactions_enabled_var,
          &passenger_reactions_volume_var,
          &update_channel_var,
          &allow_prerelease_var};
}

void CockpitLauncherUI::_install_settings_snapshot_traces() {
  if (_settings_snapshot_traces_installed) return;
  _invalidate_settings_snapshot();
  for (TkVariable* variable : settings_snapshot_variables()) {
    variable->trace_write([this] { _invalidate_settings_snapshot(); });
  }
  // Set after the loop, because collecting trusts the snapshot only when this is true; with some
  // variables still unwatched, a write could go unnoticed.
  _settings_snapshot_traces_installed = true;
}

// Call once per window. The snapshot part guards itself against a second call, but the counting
// traces would be added again and one write would count twice.
void CockpitLauncherUI::_install_var_traces() {
  // The status panels these changes refresh belong to the window layout; until it exists
  // a change is only counted.
  for (TkVariable* variable :
       {&sim_mode_var, &flight_mode_var, &xplane_profile_var, &msfs_profile_var, &api_key_var, &dep_var, &arr_var,
        &aircraft_var, &runway_var, &msfs_udp_bind_host_var, &msfs_udp_port_var, &msfs_connector_auto_start_var,
        &update_channel_var, &allow_prerelease_var}) {
    variable->trace_write([this] { ++runtime_var_change_count; });
  }
  for (TkVariable* variable : {&simbrief_user_var, &simbrief_ofp_var}) {
    variable->trace_write([this] { ++simbrief_input_change_count; });
  }
  // Added last, so Tk runs them first: a refresh after a write never sees the old snapshot.
  _install_settings_snapshot_traces();
}

// Returns the form as normalised settings, from the snapshot if it still holds. The variables
// themselves are not changed, even where a fixed value replaces their text.
core::LauncherSettings CockpitLauncherUI::_collect_settings_from_vars() {
  const bool advanced = _advanced_profile_override_enabled();
  if (_settings_snapshot_traces_installed) {
    // A change of the override or of settings_ fires no variable trace, so both are compared here.
    // If the override goes from off to on, the stored false no longer matches and the form is read
    // again, now with its own modes.
    if (_settings_snapshot_value && _settings_snapshot_advanced == advanced &&
        *_settings_snapshot_settings == settings_) {
      return *_settings_snapshot_value;
    }
  }
  // Supplies the fields without a variable, such as window geometry, the audit notice policy and
  // the setup wizard flags, so that collecting the form does not lose them.
  const core::LauncherSettings persisted = settings_.normalized();
  core::LauncherSettings collected{
      .server_url = server_var.get_text(),
      .pilot_api_key = api_key_var.get_text(),
      .sim_mode = advanced ? sim_mode_var.get_text() : std::string("auto"),
      .flight_mode = advanced ? flight_mode_var.get_text() : std::string("sop"),
      .xplane_profile = xplane_profile_var.get_text(),
      .msfs_profile = advanced ? msfs_profile_var.get_text() : std::string(core::DEFAULT_MSFS_PROFILE),
      .fallback_category = fallback_category_var.get_text(),
      .msfs_udp_bind_host = msfs_udp_bind_host_var.get_text(),
      // The port variable holds text; the settings' own port rule makes the number of it.
      .msfs_udp_port = core::normalize_udp_port(Json(msfs_udp_port_var.get_text())),
      .dep = dep_var.get_text(),
      .arr = arr_var.get_text(),
      .aircraft = aircraft_var.get_text(),
      .runway_arr = runway_var.get_text(),
      .simbrief_username = simbrief_user_var.get_text(),
      .simbrief_ofp_id = simbrief_ofp_var.get_text(),
      .window_width = persisted.window_width,
      .window_height = persisted.window_height,
      .window_x = persisted.window_x,
      .window_y = persisted.window_y,
      .window_maximized = persisted.window_maximized,
      .tablet_window_geometry_saved = persisted.tablet_window_geometry_saved,
      .use_native_window_frame = native_window_frame_var.get_flag(),
      .msfs_connector_auto_start = _effective_msfs_connector_auto_start_enabled(),
      .diagnostic_telemetry_enabled = diagnostic_telemetry_enabled_var.get_flag(),
      .sensor_audit_enabled = sensor_audit_enabled_var.get_flag(),
      .sensor_audit_notice_policy = persisted.sensor_audit_notice_policy,
      .forensic_notice_policy =
          forensic_enabled_var.get_flag() ? std::string(core::FORENSIC_NOTICE_POLICY) : std::string(),
      .pilot_chat_visual_notifications = pilot_chat_visual_notifications_var.get_flag(),
      .pilot_chat_sound_notifications = pilot_chat_sound_notifications_var.get_flag(),
      .passenger_reactions_enabled = passenger_reactions_enabled_var.get_flag(),
      .passenger_reactions_volume = passenger_reactions_volume_var.get_int(),
      .auto_update_enabled = true,
      .update_channel = update_channel_var.get_text(),
      .install_updates_on_exit = false,
      .allow_prerelease = allow_prerelease_var.get_flag(),
      .setup_wizard_completed = persisted.setup_wizard_completed,
      .setup_wizard_dismissed = persisted.setup_wizard_dismissed,
  };
  core::LauncherSettings normalized = collected.normalized();
  if (_settings_snapshot_traces_installed) {
    // Keeps settings_ as it stands, not the normalised copy, because the check at the top compares
    // against the raw member.
    _settings_snapshot_settings = settings_;
    _settings_snapshot_advanced = advanced;
    _settings_snapshot_value = normalized;
  }
  return normalized;
}

// Logs only whether the two values are present, so neither the username nor the plan id reaches
// the log. Reads the given settings, or the form when there are none: a filled username and an
// empty id give "username_present=True, ofp_id_present=False".
void CockpitLauncherUI::_log_simbrief_settings_state(std::string_view action, const core::LauncherSettings* given) {
  const bool user = given != nullptr ? !given->simbrief_username.empty() : !simbrief_user_var.get_text().empty();
  const bool ofp = given != nullptr ? !given->simbrief_ofp_id.empty() : !simbrief_ofp_var.get_text().empty();
  append_log("SimBrief settings " + std::string(action) + ": username_present=" + (user ? "True" : "False") +
             ", ofp_id_present=" + (ofp ? "True" : "False"));
}

}  // namespace flyvane_v2::launcher
