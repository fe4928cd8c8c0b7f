// The settings variables: loading settings into them, their write traces, and collecting
// settings back from them through a snapshot that a write to any watched variable clears.
#include "flyvane_v2/launcher/settings/settings_window.hpp"

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/reactions/passenger_reaction_window.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

// settings_ is copied from the stored load result and not from the parameter, which has been moved
// from by then. This relies on settings_load_result_ being declared before settings_, since
// members are initialised in declaration order.
SettingsWindow::SettingsWindow(SettingsContext context, SettingsVariables vars, core::LauncherSettingsLoadResult loaded)
    : context_(std::move(context)),
      vars_(vars),
      settings_load_result_(std::move(loaded)),
      settings_(settings_load_result_.settings) {}

// Defined here, where PassengerReactionWindow is a complete type, as the owning pointer needs that
// to delete it.
SettingsWindow::~SettingsWindow() = default;

// Takes ownership; a window installed earlier is destroyed.
void SettingsWindow::install_passenger_reactions(std::unique_ptr<PassengerReactionWindow> reactions) {
  passenger_reactions_ = std::move(reactions);
}

// Without the callback the answer is false, so the simulator mode, flight mode, MSFS profile and
// connector start stay at their fixed values.
bool SettingsWindow::advanced_() const {
  return context_.advanced_profile_override && context_.advanced_profile_override();
}

void SettingsWindow::append_log_(std::string_view line) const {
  if (context_.append_log) context_.append_log(line);
}

// Outside advanced mode the connector always starts, whatever was saved. In advanced mode given
// settings win over the tick box. _set_vars_from_settings has to pass its settings, because the
// box still holds the old value at that point; collecting passes none and so reads the box.
bool SettingsWindow::_effective_msfs_connector_auto_start_enabled(const core::LauncherSettings* given) const {
  if (!advanced_()) return true;
  if (given != nullptr) return given->normalized().msfs_connector_auto_start;
  return vars_.msfs_connector_auto_start_var.get_flag();
}

void SettingsWindow::_set_vars_from_settings(const core::LauncherSettings& loaded) {
  // Normalised first, so the form never shows a raw value from the file.
  const core::LauncherSettings s = loaded.normalized();
  const bool advanced = advanced_();
  vars_.server_var.set(s.server_url);
  vars_.api_key_var.set(s.pilot_api_key);
  // Outside advanced mode the saved choice is replaced by the fixed one here and again when
  // collecting, so an Apply in that mode also overwrites what was saved: a stored flight mode
  // other than "sop" becomes "sop".
  vars_.sim_mode_var.set(advanced ? s.sim_mode : std::string("auto"));
  vars_.flight_mode_var.set(advanced ? s.flight_mode : std::string("sop"));
  vars_.xplane_profile_var.set(s.xplane_profile);
  vars_.msfs_profile_var.set(advanced ? s.msfs_profile : std::string(core::DEFAULT_MSFS_PROFILE));
  vars_.fallback_category_var.set(s.fallback_category);
  vars_.msfs_udp_bind_host_var.set(s.msfs_udp_bind_host);
  vars_.msfs_udp_port_var.set(std::to_string(s.msfs_udp_port));
  vars_.dep_var.set(s.dep);
  vars_.arr_var.set(s.arr);
  vars_.aircraft_var.set(s.aircraft);
  vars_.runway_var.set(s.runway_arr);
  vars_.simbrief_user_var.set(s.simbrief_username);
  vars_.simbrief_ofp_var.set(s.simbrief_ofp_id);
  vars_.msfs_connector_auto_start_var.set(_effective_msfs_connector_auto_start_enabled(&s));
  vars_.diagnostic_telemetry_enabled_var.set(s.diagnostic_telemetry_enabled);
  // The box is ticked only if the stored policy name equals the current one. Consent given under
  // another policy name shows as not given, and the next collect then stores an empty name.
  vars_.forensic_enabled_var.set(s.forensic_notice_policy == core::FORENSIC_NOTICE_POLICY);
  vars_.sensor_audit_enabled_var.set(s.sensor_audit_enabled);
  vars_.pilot_chat_visual_notifications_var.set(s.pilot_chat_visual_notifications);
  vars_.pilot_chat_sound_notifications_var.set(s.pilot_chat_sound_notifications);
  vars_.passenger_reactions_enabled_var.set(s.passenger_reactions_enabled);
  vars_.passenger_reactions_volume_var.set(s.passenger_reactions_volume);
  // This and install_updates_on_exit_var are not choices: collecting writes the same fixed true
  // and false without reading the variables.
  vars_.auto_update_enabled_var.set(true);
  vars_.update_channel_var.set(s.update_channel);
  vars_.install_updates_on_exit_var.set(false);
  vars_.allow_prerelease_var.set(s.allow_prerelease);
  vars_.native_window_frame_var.set(s.use_native_window_frame);
  // Read from the load result, not from the argument, so the hint names the files of the latest
  // load.
  const auto& env_path = settings_load_result_.env_path;
  vars_.config_hint_var.set("Config path: " + settings_load_result_.config_path.string() + " | .env: " +
                            (env_path && !env_path->empty() ? env_path->string() : std::string("not found")));
}

// The three parts are always cleared together, which lets the collecting code test the value alone
// before it reads the settings beside it.
void SettingsWindow::_invalidate_settings_snapshot() {
  _settings_snapshot_settings.reset();
  _settings_snapshot_advanced.reset();
  _settings_snapshot_value.reset();
}

// Has to name every variable that _collect_settings_from_vars reads. One left out would not clear
// the snapshot when written, and the old value would be collected again. The config hint and the
// two fixed update variables are absent because collecting does not read them. The array size must
// follow the list.
std::array<const TkVariable*, 26> SettingsWindow::settings_snapshot_variables() const {
  return {&vars_.server_var,
          &vars_.api_key_var,
          &vars_.sim_mode_var,
          &vars_.flight_mode_var,
          &vars_.xplane_profile_var,
          &vars_.msfs_profile_var,
          &vars_.fallback_category_var,
          &vars_.msfs_udp_bind_host_var,
          &vars_.msfs_udp_port_var,
          &vars_.dep_var,
          &vars_.arr_var,
          &vars_.aircraft_var,
          &vars_.runway_var,
          &vars_.simbrief_user_var,
          &vars_.simbrief_ofp_var,
          &vars_.native_window_frame_var,
          &vars_.msfs_connector_auto_start_var,
          &vars_.diagnostic_telemetry_enabled_var,
          &vars_.sensor_audit_enabled_var,
          &vars_.forensic_enabled_var,
          &vars_.pilot_chat_visual_notifications_var,
          &vars_.pilot_chat_sound_notifications_var,
          &vars_.passenger_reactions_enabled_var,
          &vars_.passenger_reactions_volume_var,
          &vars_.update_channel_var,
          &vars_.allow_prerelease_var};
}

// Until this has run, collecting neither uses nor stores a snapshot, since nothing would tell it
// that a variable changed.
void SettingsWindow::_install_settings_snapshot_traces() {
  if (_settings_snapshot_traces_installed) return;
  _invalidate_settings_snapshot();
  for (const TkVariable* variable : settings_snapshot_variables()) {
    context_.tk->trace_write(variable->name(), [this] { _invalidate_settings_snapshot(); });
  }
  // Set last: if a trace cannot be installed and throws, the flag stays false and collecting keeps
  // reading the variables afresh.
  _settings_snapshot_traces_installed = true;
}

// There is no guard against a second call, which would add the traces again and count each write
// twice.
void SettingsWindow::_install_runtime_var_traces() {
  // The status panels these changes refresh belong to the window layout; until it exists
  // a change is only counted.
  for (TkVariable* variable :
       {&vars_.sim_mode_var, &vars_.flight_mode_var, &vars_.xplane_profile_var, &vars_.msfs_profile_var,
        &vars_.api_key_var, &vars_.dep_var, &vars_.arr_var, &vars_.aircraft_var, &vars_.runway_var,
        &vars_.msfs_udp_bind_host_var, &vars_.msfs_udp_port_var, &vars_.msfs_connector_auto_start_var,
        &vars_.update_channel_var, &vars_.allow_prerelease_var}) {
    variable->trace_write([this] { ++runtime_var_change_count_; });
  }
}

// Answers the form as normalised settings. Several callers ask for just one field, such as the
// server address, so the result is kept until a watched variable is written, the advanced mode
// changes or settings_ changes.
core::LauncherSettings SettingsWindow::_collect_settings_from_vars() {
  const bool advanced = advanced_();
  if (_settings_snapshot_traces_installed) {
    // Comparing settings_ is needed because the window geometry, the audit notice policy and the
    // wizard flags come from it and not from variables. When _show_sensor_audit_notice_once
    // records its policy no trace fires, and only this comparison rejects the old snapshot.
    if (_settings_snapshot_value && _settings_snapshot_advanced == advanced &&
        *_settings_snapshot_settings == settings_) {
      return *_settings_snapshot_value;
    }
  }
  // The source of the fields that have no variable in the form. Leaving one out of the list below
  // would reset it to its default at the next Apply.
  const core::LauncherSettings persisted = settings_.normalized();
  core::LauncherSettings collected{
      .server_url = vars_.server_var.get_text(),
      .pilot_api_key = vars_.api_key_var.get_text(),
      .sim_mode = advanced ? vars_.sim_mode_var.get_text() : std::string("auto"),
      .flight_mode = advanced ? vars_.flight_mode_var.get_text() : std::string("sop"),
      .xplane_profile = vars_.xplane_profile_var.get_text(),
      .msfs_profile = advanced ? vars_.msfs_profile_var.get_text() : std::string(core::DEFAULT_MSFS_PROFILE),
      .fallback_category = vars_.fallback_category_var.get_text(),
      .msfs_udp_bind_host = vars_.msfs_udp_bind_host_var.get_text(),
      // The port variable holds text; the settings' own port rule makes the number of it.
      .msfs_udp_port = core::normalize_udp_port(Json(vars_.msfs_udp_port_var.get_text())),
      .dep = vars_.dep_var.get_text(),
      .arr = vars_.arr_var.get_text(),
      .aircraft = vars_.aircraft_var.get_text(),
      .runway_arr = vars_.runway_var.get_text(),
      .simbrief_username = vars_.simbrief_user_var.get_text(),
      .simbrief_ofp_id = vars_.simbrief_ofp_var.get_text(),
      .window_width = persisted.window_width,
      .window_height = persisted.window_height,
      .window_x = persisted.window_x,
      .window_y = persisted.window_y,
      .window_maximized = persisted.window_maximized,
      .tablet_window_geometry_saved = persisted.tablet_window_geometry_saved,
      .use_native_window_frame = vars_.native_window_frame_var.get_flag(),
      .msfs_connector_auto_start = _effective_msfs_connector_auto_start_enabled(),
      .diagnostic_telemetry_enabled = vars_.diagnostic_telemetry_enabled_var.get_flag(),
      .sensor_audit_enabled = vars_.sensor_audit_enabled_var.get_flag(),
      .sensor_audit_notice_policy = persisted.sensor_audit_notice_policy,
      .forensic_notice_policy =
          vars_.forensic_enabled_var.get_flag() ? std::string(core::FORENSIC_NOTICE_POLICY) : std::string(),
      .pilot_chat_visual_notifications = vars_.pilot_chat_visual_notifications_var.get_flag(),
      .pilot_chat_sound_notifications = vars_.pilot_chat_sound_notifications_var.get_flag(),
      .passenger_reactions_enabled = vars_.passenger_reactions_enabled_var.get_flag(),
      .passenger_reactions_volume = vars_.passenger_reactions_volume_var.get_int(),
      .auto_update_enabled = true,
      .update_channel = vars_.update_channel_var.get_text(),
      .install_updates_on_exit = false,
      .allow_prerelease = vars_.allow_prerelease_var.get_flag(),
      .setup_wizard_completed = persisted.setup_wizard_completed,
      .setup_wizard_dismissed = persisted.setup_wizard_dismissed,
  };
  // The variables hold free text, so the rules for blanks and ranges are applied here once for all
  // callers.
  core::LauncherSettings normalized = collected.normalized();
  if (_settings_snapshot_traces_installed) {
    // Stores settings_ as it stands, not the normalised copy, because the check above compares it
    // with settings_ directly.
    _settings_snapshot_settings = settings_;
    _settings_snapshot_advanced = advanced;
    _settings_snapshot_value = normalized;
  }
  return normalized;
}

// Without given settings the form is read. A value of blanks counts as absent: a username of two
// spaces with an OFP id of "123" logs username_present=false, ofp_id_present=true.
void SettingsWindow::_log_simbrief_settings_state(std::string_view action, const core::LauncherSettings* given) {
  // Only whether each is there: the identity itself never reaches the log.
  const core::LauncherSettings settings = (given != nullptr ? *given : _collect_settings_from_vars()).normalized();
  const bool user = !text::strip(settings.simbrief_username).empty();
  const bool ofp = !text::strip(settings.simbrief_ofp_id).empty();
  append_log_("SimBrief settings " + std::string(action) + ": username_present=" + (user ? "true" : "false") +
              ", ofp_id_present=" + (ofp ? "true" : "false"));
}

}  // namespace flyvane_v2::launcher
