// Making settings current: Apply (with or without a save) and Restore Saved, the two
// privacy choices that act at once, the compatibility diagnostics notice shown once per
// notice policy, the sidebar's setup hint, the assistant's automatic opening, its flags
// and the website pages below the configured server.
#include <exception>
#include <typeinfo>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_navigation.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/settings/settings_save_log.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"

namespace flyvane_v2::launcher {
namespace {

constexpr std::string_view FORENSIC_QUESTION =
    "Allow only allowlisted flight signal values, source names, timestamps and bounded diagnostics? Raw: 30 days; "
    "compact summaries: 90 days. Access: you and authorized admins. No keys, passwords, chat, arbitrary files or "
    "full support logs. Export/delete from your authenticated flight diagnostics page. You can turn this off in "
    "Settings.";

constexpr std::string_view NOTICE_TEXT =
    "Automatic diagnostics require your explicit Forensic diagnostics consent in Settings. Only allowlisted bounded "
    "evidence is uploaded. This includes aircraft/simulator identity, catalogued sensor names, value transitions, "
    "timing/freshness, client version, and flight ID when available. It does not send API keys, passwords, arbitrary "
    "files, Windows user paths, browser data, SimBrief credentials, or environment dumps. It does not affect Score or "
    "SOP.\n\n"
    "Raw evidence is retained for 30 days; compact forensic summaries for 90 days. Local passive diagnostic files "
    "expire within 30 days. The separate legacy Sensor Audit uploader is disabled in this release. Full Support "
    "Bundle is sent only manually. You can turn automatic diagnostics off in Settings under "
    "\xE2\x80\x98" "Forensic diagnostics\xE2\x80\x99.";

// The save of an operation that goes on after a failed save: the error's kind, or none,
// and the lines the log shows for the save.
struct ReportedSave {
  std::optional<std::string> failure_kind;
  std::vector<std::string> lines;
};

ReportedSave save_reported(const core::FlyvaneV2AppContext& context, const core::LauncherSettings& settings) {
  try {
    const core::LauncherSettingsSaveResult saved = core::save_launcher_settings(context, settings);
    ReportedSave reported{std::nullopt, settings_save_log_lines(saved)};
    if (saved.error) reported.failure_kind = saved.error->kind_name.empty() ? std::string("OSError") : saved.error->kind_name;
    return reported;
  } catch (const std::exception& error) {
    return ReportedSave{std::string("RuntimeError"), {"Settings save failed: RuntimeError: " + std::string(error.what())}};
  }
}

}  // namespace

std::vector<std::string> settings_save_log_lines(const core::LauncherSettingsSaveResult& saved) {
  std::vector<std::string> lines = saved.messages;
  if (saved.error) lines.push_back("Settings save failed: " + saved.error->describe());
  return lines;
}

// ---- apply and restore

void CockpitLauncherUI::_apply_settings(bool persist) {
  const core::LauncherSettings before = settings_;
  settings_ = _collect_settings_from_vars();
  const core::LauncherSettings applied = settings_;
  _set_vars_from_settings(applied);
  _on_pilot_chat_notification_settings_changed();
  if (!applied.passenger_reactions_enabled) _stop_passenger_reaction();
  (void)core::apply_settings_to_environment(applied);
  _rebuild_backend_dispatch_hook(applied);
  _apply_settings_to_diagnostics_collectors(applied);
  _maybe_clear_api_key_auth_state_for_settings(applied);
  _reconfigure_pilot_chat(before, applied);
  _backend_send_blocks()->_clear_backend_session_invalid_state();
  _refresh_simbrief_status_indicator();
  _apply_sensor_audit_setting(applied);
  std::string save_note;
  if (persist) {
    // A failed save is raised, to the callback's caller (for a button, the window's report
    // of a failed callback); what the save did before failing is logged first.
    const core::LauncherSettingsSaveResult saved = core::save_launcher_settings(context_, applied);
    for (const std::string& line : saved.messages) append_log(line);
    if (saved.error) throw std::runtime_error("Settings save failed: " + saved.error->describe());
    save_note = " | saved=" + saved.path.string();
    _log_simbrief_settings_state("saved", &applied);
  }
  append_log("Settings applied: " + mask_url_credentials(core::settings_summary(applied)) + save_note);
  _forget_xplane_heavy_ui_render();
  _activate_selected_telemetry_source();
  _refresh_status_panels();
}

void CockpitLauncherUI::_restore_saved_settings() {
  const core::LauncherSettings before = settings_;
  settings_load_result_ = core::load_launcher_settings(context_);
  settings_ = settings_load_result_.settings;
  const core::LauncherSettings restored = settings_;
  _set_vars_from_settings(restored);
  if (!restored.passenger_reactions_enabled) _stop_passenger_reaction();
  _on_pilot_chat_notification_settings_changed();
  _rebuild_backend_dispatch_hook(restored);
  _reconfigure_pilot_chat(before, restored);
  _apply_sensor_audit_setting(restored);
  _apply_settings_to_diagnostics_collectors(restored);
  _refresh_simbrief_status_indicator();
  for (const std::string& message : settings_load_result_.messages) append_log(message);
  append_log("Settings restored: " + mask_url_credentials(core::settings_summary(restored)));
  _log_simbrief_settings_state("loaded", &restored);
  _activate_selected_telemetry_source();
  _refresh_status_panels();
}

void CockpitLauncherUI::_apply_settings_to_diagnostics_collectors(const core::LauncherSettings& given) {
  // The MSFS navigation diagnostics stay off whatever the settings say; the runway geometry
  // diagnostics follow the diagnostics switch and send through the new hook.
  if (msfs_nav_diagnostics_) {
    msfs_nav_diagnostics_->set_settings_transport(nullptr);
    msfs_nav_diagnostics_->set_settings_enabled(false);
  }
  if (runway_geometry_diagnostics_) {
    const std::shared_ptr<integrations::BackendDispatchHook> hook = backend_dispatch_hook();
    runway_geometry_diagnostics_->set_settings_transport(hook ? hook->transport() : nullptr);
    runway_geometry_diagnostics_->set_settings_enabled(given.diagnostic_telemetry_enabled);
  }
}

// ---- the neighbours' steps: the part that owns each fills it in

// (The pilot chat steps are the chat host's, in pilot_chat_host.cpp; the SimBrief steps the
// SimBrief host's, in simbrief_window_host.cpp.)
void CockpitLauncherUI::_on_passenger_reaction_settings_changed() {
  if (!vars_.passenger_reactions_enabled_var.get_flag()) _stop_passenger_reaction();
}
void CockpitLauncherUI::_preview_passenger_reaction(std::string_view kind) {
  if (const auto& fn = collaborators_.settings_neighbours.preview_passenger_reaction) {
    fn(kind, vars_.passenger_reactions_volume_var.get_int());
  }
}
void CockpitLauncherUI::_stop_passenger_reaction() {
  if (const auto& fn = collaborators_.settings_neighbours.stop_passenger_reaction) fn();
}

// ---- privacy choices and the compatibility diagnostics notice

void CockpitLauncherUI::_persist_sensor_audit_preference() {
  const bool enabled = vars_.sensor_audit_enabled_var.get_flag();
  // From the settings in force, not the form: the form's other edits stay unapplied.
  core::LauncherSettings updated = settings_.normalized();
  updated.sensor_audit_enabled = enabled;
  updated = updated.normalized();
  settings_ = updated;
  const ReportedSave saved = save_reported(context_, updated);
  if (saved.failure_kind) append_log("Compatibility diagnostics preference save failed: " + *saved.failure_kind + ".");
  for (const std::string& line : saved.lines) append_log(line);
  if (!enabled) {
    _disable_sensor_audit("user_disabled");
    append_log("Aircraft compatibility diagnostics disabled by user.");
    return;
  }
  if (flight_running_ || (session_runtime_ && session_runtime_->session_active)) {
    _ensure_sensor_audit_for_flight(updated);
  }
  append_log("Aircraft compatibility diagnostics enabled by user.");
}

void CockpitLauncherUI::_on_forensic_preference() {
  if (vars_.forensic_enabled_var.get_flag()) {
    const bool yes = _ask_yes_no(YesNoQuestion{"Optional flight diagnostics", std::string(FORENSIC_QUESTION), false});
    if (!yes) vars_.forensic_enabled_var.set(false);
  }
  _apply_settings(true);
}

bool CockpitLauncherUI::_ask_yes_no(const YesNoQuestion& question) {
  if (collaborators_.ask_yes_no) return collaborators_.ask_yes_no(question);
  return root_->call({"tk_messageBox", "-parent", ".", "-type", "yesno", "-icon", "question", "-title", question.title,
                      "-message", question.message, "-default", question.default_yes ? "yes" : "no"}) == "yes";
}

void CockpitLauncherUI::_schedule_sensor_audit_notice() {
  if (collaborators_.probe.schedule_sensor_audit_notice) return collaborators_.probe.schedule_sensor_audit_notice(*this);
  _schedule_sensor_audit_notice_unhooked();
}

void CockpitLauncherUI::_schedule_sensor_audit_notice_unhooked() {
  if (settings_.sensor_audit_notice_policy == core::SENSOR_AUDIT_NOTICE_POLICY) return;
  try {
    (void)root_->after(900, [this] { _show_sensor_audit_notice_once(); });
  } catch (const std::exception&) {
    _show_sensor_audit_notice_once();
  }
}

void CockpitLauncherUI::_show_sensor_audit_notice_once() {
  if (settings_.sensor_audit_notice_policy == core::SENSOR_AUDIT_NOTICE_POLICY) return;
  // Recorded before anything is shown: whichever button the pilot presses, it is shown once.
  core::LauncherSettings updated = settings_.normalized();
  updated.sensor_audit_notice_policy = std::string(core::SENSOR_AUDIT_NOTICE_POLICY);
  updated = updated.normalized();
  settings_ = updated;
  const ReportedSave saved = save_reported(context_, updated);
  if (saved.failure_kind) append_log("Compatibility diagnostics notice state save failed: " + *saved.failure_kind + ".");
  for (const std::string& line : saved.lines) append_log(line);
  auto& tk = *root_;
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(tk);
  for (const std::string& command : notice_commands_) tk.remove_command(command);
  notice_commands_.clear();
  const std::string card(COLOR_CARD);
  const std::string window = window_kit_->child_name(".", "sensor_audit_notice");
  tk.call({"toplevel", window, "-bg", card});
  sensor_audit_notice_window_ = window;
  tk.call({"wm", "title", window, "Aircraft compatibility diagnostics"});
  tk.call({"wm", "resizable", window, "0", "0"});
  try {
    tk.call({"wm", "transient", window, "."});
  } catch (const std::exception&) {
  }
  const std::string body = window + ".body";
  tk.call({"frame", body, "-bg", card, "-padx", "22", "-pady", "18"});
  tk.call({"pack", body, "-fill", "both", "-expand", "1"});
  tk.call({"label", body + ".heading", "-text", "Aircraft compatibility diagnostics", "-font",
           window_kit_->font(13, "bold"), "-fg", std::string(COLOR_TEXT_BRIGHT), "-bg", card, "-anchor", "w"});
  tk.call({"pack", body + ".heading", "-fill", "x"});
  tk.call({"label", body + ".text", "-text", std::string(NOTICE_TEXT), "-font", window_kit_->font(9), "-fg",
           std::string(COLOR_TEXT), "-bg", card, "-anchor", "w", "-justify", "left", "-wraplength", "580"});
  tk.call({"pack", body + ".text", "-fill", "x", "-pady", "10 14"});
  const std::string buttons = body + ".buttons";
  tk.call({"frame", buttons, "-bg", card});
  tk.call({"pack", buttons, "-anchor", "e"});
  auto close_notice = [this, window] {
    try {
      if (root_->call({"winfo", "exists", window}) == "1") root_->call({"destroy", window});
    } catch (const std::exception&) {
    }
    if (sensor_audit_notice_window_ == window) sensor_audit_notice_window_.reset();
  };
  auto open_settings = [this, close_notice] {
    show_page("settings");
    close_notice();
  };
  tk.call({"pack", window_kit_->button(buttons, "Open Settings", open_settings, {.accent = true}), "-side", "left"});
  tk.call({"pack", window_kit_->button(buttons, "Got it", close_notice), "-side", "left", "-padx", "8 0"});
  notice_commands_.push_back(tk.add_command([close_notice](const std::vector<std::string>&) {
    close_notice();
    return std::string();
  }));
  tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW", notice_commands_.back()});
}

// ---- setup completeness and the assistant's automatic opening

bool CockpitLauncherUI::_launcher_setup_incomplete(const core::LauncherSettings* given) {
  return !_setup_incomplete_hint(given).empty();
}

std::string CockpitLauncherUI::_setup_incomplete_hint(const core::LauncherSettings* given) {
  // The collected settings are normalised already: a key of blanks is empty.
  const std::string& key = given != nullptr ? given->pilot_api_key : _collect_settings_from_vars().pilot_api_key;
  if (!text::strip(key).empty()) return {};
  return "Setup incomplete: add API key.";
}

bool CockpitLauncherUI::_should_auto_show_setup_wizard(const core::LauncherSettings* given) {
  const core::LauncherSettings settings = (given != nullptr ? *given : settings_).normalized();
  if (settings.setup_wizard_dismissed) return false;
  if (_wizard_window_alive()) return false;
  if (_has_active_flight_session_for_preflight_assistant()) return false;
  return !_startup_critical_state_active();
}

bool CockpitLauncherUI::_startup_critical_state_active() {
  if (!context_.config_dir.empty()) {
    try {
      return core::is_recovery_relevant_update_state(core::load_update_state(context_.config_dir));
    } catch (const std::exception&) {
      // The state in memory decides below.
    }
  }
  try {
    return core::is_recovery_relevant_update_state(update_.state);
  } catch (const std::exception&) {
    return false;
  }
}

void CockpitLauncherUI::_schedule_setup_wizard_autoshow() {
  if (collaborators_.probe.schedule_setup_wizard_autoshow) {
    return collaborators_.probe.schedule_setup_wizard_autoshow(*this);
  }
  _schedule_setup_wizard_autoshow_unhooked();
}

void CockpitLauncherUI::_schedule_setup_wizard_autoshow_unhooked() {
  if (!_should_auto_show_setup_wizard()) return;
  try {
    (void)root_->after(250, [this] { _open_setup_wizard(true); });
  } catch (const std::exception&) {
    _open_setup_wizard(true);
  }
}

// ---- the assistant's flags and the website pages

std::optional<std::filesystem::path> CockpitLauncherUI::_persist_launcher_settings_snapshot(
    const core::LauncherSettings& given) {
  const ReportedSave saved = save_reported(context_, given);
  if (saved.failure_kind) append_log("Setup wizard settings save failed: " + *saved.failure_kind);
  for (const std::string& line : saved.lines) append_log(line);
  if (saved.failure_kind) return std::nullopt;
  return core::launcher_settings_path(context_);
}

core::LauncherSettings CockpitLauncherUI::_set_setup_wizard_flags(std::optional<bool> completed,
                                                                  std::optional<bool> dismissed) {
  const core::LauncherSettings current = _collect_settings_from_vars().normalized();
  core::LauncherSettings updated = current;
  updated.setup_wizard_completed = completed.value_or(current.setup_wizard_completed);
  updated.setup_wizard_dismissed = dismissed.value_or(current.setup_wizard_dismissed);
  updated = updated.normalized();
  settings_ = updated;
  (void)_persist_launcher_settings_snapshot(updated);
  _set_vars_from_settings(updated);
  _refresh_sidebar_status();
  return updated;
}

std::string CockpitLauncherUI::_site_url(std::string_view path) {
  return site_url(_collect_settings_from_vars().server_url, core::DEFAULT_SERVER_URL, path);
}

bool CockpitLauncherUI::_open_dashboard_page() { return _open_external_url(_site_url(DASHBOARD_PATH), "Dashboard"); }
bool CockpitLauncherUI::_open_profile_page() { return _open_external_url(_site_url(PROFILE_PATH), "My Profile"); }
bool CockpitLauncherUI::_open_get_started_page() {
  return _open_external_url(_site_url(GET_STARTED_PATH), "Getting Started");
}

}  // namespace flyvane_v2::launcher
