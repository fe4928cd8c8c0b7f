// Making settings current: Apply (with or without a save) and Restore Saved, the two
// privacy choices that act at once, the compatibility diagnostics notice shown once per
// notice policy, the sidebar's setup hint, the saves of the assistant's settings and the
// website pages below the configured server.
#include <exception>
#include <typeinfo>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/url.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_shell.hpp"
#include "flyvane_v2/launcher/settings/settings_save_log.hpp"
#include "flyvane_v2/launcher/settings/settings_window.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

// The 30 and 90 day periods here also stand in NOTICE_TEXT, so a change to one text has to be made
// in the other.
constexpr std::string_view FORENSIC_QUESTION =
    "Allow only allowlisted flight signal values, source names, timestamps and bounded diagnostics? Raw: 30 days; "
    "compact summaries: 90 days. Access: you and authorized admins. No keys, passwords, chat, arbitrary files or "
    "full support logs. Export/delete from your authenticated flight diagnostics page. You can turn this off in "
    "Settings.";

// The closing literal is split right after \x98 because a hex escape takes in every hex digit that
// follows it: joined up, the F of "Forensic" would be read as part of the escape. The bytes on
// both sides are UTF-8 curly quotes.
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
  // Callers test this for success, not the lines, since a successful save may have lines to log as
  // well.
  std::optional<std::string> failure_kind;
  std::vector<std::string> lines;
};

// Turns both ways a save can fail, an error in the result and a thrown exception, into one return
// value, so that the caller can log it and go on. _apply_settings calls the save directly instead,
// because there a failure has to reach the caller.
ReportedSave save_reported(const core::FlyvaneV2AppContext& context, const core::LauncherSettings& settings) {
  try {
    const core::LauncherSettingsSaveResult saved = core::save_launcher_settings(context, settings);
    ReportedSave reported{std::nullopt, settings_save_log_lines(saved)};
    // An error that carries no kind name is still a failure, so it gets "OSError" rather than an
    // empty string in the log line.
    if (saved.error) reported.failure_kind = saved.error->kind_name.empty() ? std::string("OSError") : saved.error->kind_name;
    return reported;
  } catch (const std::exception& error) {
    // Any exception derived from std::exception is reported under the one kind "RuntimeError",
    // whatever its real type; what() keeps the detail.
    return ReportedSave{std::string("RuntimeError"), {"Settings save failed: RuntimeError: " + std::string(error.what())}};
  }
}

}  // namespace

// The save's own messages come first and the error last, so the log reads in the order things
// happened. Without an error the result is just the messages, possibly none.
std::vector<std::string> settings_save_log_lines(const core::LauncherSettingsSaveResult& saved) {
  std::vector<std::string> lines = saved.messages;
  if (saved.error) lines.push_back("Settings save failed: " + saved.error->describe());
  return lines;
}

std::string mask_url_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t authority = scheme_end + 3;
    // The authority ends at a path, query or fragment, and also at a blank or a bar, because the
    // URL may sit inside a longer line. An "@" further along the line is thus not taken for part
    // of this URL.
    std::size_t authority_end = text.find_first_of("/?# |", authority);
    if (authority_end == std::string_view::npos) authority_end = text.size();
    // The search runs from the right, so a user part that itself holds an "@" is masked up to the
    // last one. The position counts from the start of the authority, not of the text.
    const std::size_t at = text.substr(authority, authority_end - authority).rfind('@');
    out.append(text.substr(pos, authority - pos));
    if (at != std::string_view::npos) {
      const std::string_view userinfo = text.substr(authority, at);
      out += userinfo.find(':') != std::string_view::npos ? "***:***" : "***";
      pos = authority + at;
    } else {
      // Nothing to mask: pos still moves past the "://", without which the loop would find the
      // same one forever.
      pos = authority;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// ---- apply and restore

void SettingsWindow::_apply_settings(bool persist) {
  // Kept before settings_ is overwritten, because the pilot chat step further down is given both
  // the old and the new settings.
  const core::LauncherSettings before = settings_;
  // From here on the new settings are in force, whether or not they are saved below. The steps get
  // the local copy, so one that changes settings_ does not alter what the later ones see.
  settings_ = _collect_settings_from_vars();
  const core::LauncherSettings applied = settings_;
  const SettingsApplySteps& steps = context_.steps;
  // Writes the normalised values back, so the form shows what was really applied, for instance a
  // corrected port instead of the text typed.
  _set_vars_from_settings(applied);
  on_pilot_chat_notification_settings_changed_();
  if (!applied.passenger_reactions_enabled) _stop_passenger_reaction();
  (void)core::apply_settings_to_environment(applied);
  // Each step may be left unset by the window and is then skipped, here and in the restore.
  if (steps.rebuild_backend_dispatch_hook) steps.rebuild_backend_dispatch_hook(applied);
  if (steps.apply_to_diagnostics_collectors) steps.apply_to_diagnostics_collectors(applied);
  if (steps.clear_api_key_auth_state) steps.clear_api_key_auth_state(applied);
  if (context_.neighbours.reconfigure_pilot_chat) context_.neighbours.reconfigure_pilot_chat(before, applied);
  if (steps.clear_backend_session_invalid_state) steps.clear_backend_session_invalid_state();
  if (steps.refresh_simbrief_status) steps.refresh_simbrief_status();
  if (steps.apply_sensor_audit_setting) steps.apply_sensor_audit_setting(applied);
  std::string save_note;
  if (persist) {
    // A failed save is raised, to the callback's caller (for a button, the window's report
    // of a failed callback); what the save did before failing is logged first.
    const core::LauncherSettingsSaveResult saved = core::save_launcher_settings(*context_.app, applied);
    for (const std::string& line : saved.messages) append_log_(line);
    // Thrown only after the messages are logged. The settings applied above stay in force, and the
    // "Settings applied" line is not written.
    if (saved.error) throw std::runtime_error("Settings save failed: " + saved.error->describe());
    save_note = " | saved=" + saved.path.string();
    _log_simbrief_settings_state("saved", &applied);
  }
  // The summary goes through the mask because a server URL may carry a user name and password.
  append_log_("Settings applied: " + mask_url_credentials(core::settings_summary(applied)) + save_note);
  if (steps.forget_xplane_heavy_ui_render) steps.forget_xplane_heavy_ui_render();
  // The source is activated once the new settings are in place, and the panels are refreshed after
  // it so that they can show the source now selected.
  if (steps.activate_selected_telemetry_source) steps.activate_selected_telemetry_source();
  if (steps.refresh_status_panels) steps.refresh_status_panels();
}

void SettingsWindow::_restore_saved_settings() {
  const core::LauncherSettings before = settings_;
  // The load result has to be stored before the variables are set: _set_vars_from_settings takes
  // the config and .env paths for its hint from this member, not from its argument.
  settings_load_result_ = core::load_launcher_settings(*context_.app);
  settings_ = settings_load_result_.settings;
  const core::LauncherSettings restored = settings_;
  const SettingsApplySteps& steps = context_.steps;
  // Overwrites every edit in the form that was not applied.
  _set_vars_from_settings(restored);
  if (!restored.passenger_reactions_enabled) _stop_passenger_reaction();
  on_pilot_chat_notification_settings_changed_();
  if (steps.rebuild_backend_dispatch_hook) steps.rebuild_backend_dispatch_hook(restored);
  if (context_.neighbours.reconfigure_pilot_chat) context_.neighbours.reconfigure_pilot_chat(before, restored);
  if (steps.apply_sensor_audit_setting) steps.apply_sensor_audit_setting(restored);
  if (steps.apply_to_diagnostics_collectors) steps.apply_to_diagnostics_collectors(restored);
  if (steps.refresh_simbrief_status) steps.refresh_simbrief_status();
  // Whatever the load had to say is logged ahead of the summary of what it produced.
  for (const std::string& message : settings_load_result_.messages) append_log_(message);
  append_log_("Settings restored: " + mask_url_credentials(core::settings_summary(restored)));
  _log_simbrief_settings_state("loaded", &restored);
  if (steps.activate_selected_telemetry_source) steps.activate_selected_telemetry_source();
  if (steps.refresh_status_panels) steps.refresh_status_panels();
}

// ---- the neighbours' steps: the part that owns each fills it in

void SettingsWindow::on_pilot_chat_notification_settings_changed_() {
  if (context_.neighbours.on_pilot_chat_notification_settings_changed) {
    context_.neighbours.on_pilot_chat_notification_settings_changed();
  }
}

// Acts on the tick box at once, without waiting for Apply: switching it off stops a reaction that
// is under way, switching it on starts nothing.
void SettingsWindow::_on_passenger_reaction_settings_changed() {
  if (!vars_.passenger_reactions_enabled_var.get_flag()) _stop_passenger_reaction();
}
void SettingsWindow::_preview_passenger_reaction(std::string_view kind) {
  if (const auto& fn = context_.neighbours.preview_passenger_reaction) {
    // The volume comes from the form, so a pilot can hear a new setting before applying it.
    fn(kind, vars_.passenger_reactions_volume_var.get_int());
  }
}
void SettingsWindow::_stop_passenger_reaction() {
  if (const auto& fn = context_.neighbours.stop_passenger_reaction) fn();
}

// ---- privacy choices and the compatibility diagnostics notice

void SettingsWindow::_persist_sensor_audit_preference() {
  const bool enabled = vars_.sensor_audit_enabled_var.get_flag();
  // From the settings in force, not the form: the form's other edits stay unapplied.
  core::LauncherSettings updated = settings_.normalized();
  updated.sensor_audit_enabled = enabled;
  updated = updated.normalized();
  // Current even if the save below fails; the failure is logged and the choice still holds for
  // this run.
  settings_ = updated;
  const ReportedSave saved = save_reported(*context_.app, updated);
  if (saved.failure_kind) append_log_("Compatibility diagnostics preference save failed: " + *saved.failure_kind + ".");
  for (const std::string& line : saved.lines) append_log_(line);
  const SettingsApplySteps& steps = context_.steps;
  if (!enabled) {
    if (steps.disable_sensor_audit) steps.disable_sensor_audit("user_disabled");
    append_log_("Aircraft compatibility diagnostics disabled by user.");
    return;
  }
  // Collection is started at once only while a flight or session runs. Otherwise just the
  // preference is kept.
  if (steps.flight_or_session_running && steps.flight_or_session_running() && steps.ensure_sensor_audit_for_flight) {
    steps.ensure_sensor_audit_for_flight(updated);
  }
  append_log_("Aircraft compatibility diagnostics enabled by user.");
}

// The question is asked only when the box is being ticked; clearing it needs no confirmation. A
// "no" clears the box again. Either way the whole form is then applied and saved, including other
// edits that were pending, unlike _persist_sensor_audit_preference.
void SettingsWindow::_on_forensic_preference() {
  if (vars_.forensic_enabled_var.get_flag()) {
    // The last value makes "no" the default button, so pressing Enter by habit does not give
    // consent.
    const bool yes = _ask_yes_no(YesNoQuestion{"Optional flight diagnostics", std::string(FORENSIC_QUESTION), false});
    if (!yes) vars_.forensic_enabled_var.set(false);
  }
  _apply_settings(true);
}

bool SettingsWindow::_ask_yes_no(const YesNoQuestion& question) {
  if (context_.ask_yes_no) return context_.ask_yes_no(question);
  // tk_messageBox waits for the pilot and answers with the name of the button pressed, hence the
  // comparison with "yes".
  return context_.tk->call({"tk_messageBox", "-parent", ".", "-type", "yesno", "-icon", "question", "-title",
                            question.title, "-message", question.message, "-default",
                            question.default_yes ? "yes" : "no"}) == "yes";
}

void SettingsWindow::_schedule_sensor_audit_notice() {
  // The stored policy name is compared with the current constant, so changing the constant makes
  // the notice appear once more for everyone.
  if (settings_.sensor_audit_notice_policy == core::SENSOR_AUDIT_NOTICE_POLICY) return;
  try {
    (void)context_.tk->after(900, [this] { _show_sensor_audit_notice_once(); });
  } catch (const std::exception&) {
    // If the timer cannot be set, the notice is shown right away rather than dropped.
    _show_sensor_audit_notice_once();
  }
}

void SettingsWindow::_show_sensor_audit_notice_once() {
  // Checked again because the policy may have been recorded while the timer was running, and a
  // second call must not open a second notice.
  if (settings_.sensor_audit_notice_policy == core::SENSOR_AUDIT_NOTICE_POLICY) return;
  // Recorded before anything is shown: whichever button the pilot presses, it is shown once.
  core::LauncherSettings updated = settings_.normalized();
  updated.sensor_audit_notice_policy = std::string(core::SENSOR_AUDIT_NOTICE_POLICY);
  updated = updated.normalized();
  // The collected settings take the notice policy from settings_, so without this a later Apply
  // would write the old policy back.
  settings_ = updated;
  const ReportedSave saved = save_reported(*context_.app, updated);
  if (saved.failure_kind)
    append_log_("Compatibility diagnostics notice state save failed: " + *saved.failure_kind + ".");
  for (const std::string& line : saved.lines) append_log_(line);
  auto& tk = *context_.tk;
  WindowKit& kit = kit_();
  // Frees the close command of an earlier notice, which closing its window leaves registered.
  for (const std::string& command : notice_commands_) tk.remove_command(command);
  notice_commands_.clear();
  const std::string card(core::CockpitLauncherConstants::COLOR_CARD);
  const std::string window = kit.child_name(".", "sensor_audit_notice");
  tk.call({"toplevel", window, "-bg", card});
  sensor_audit_notice_window_ = window;
  tk.call({"wm", "title", window, "Aircraft compatibility diagnostics"});
  tk.call({"wm", "resizable", window, "0", "0"});
  // Tying the notice to the main window is only a nicety: if Tk refuses, it is shown as an
  // ordinary window.
  try {
    tk.call({"wm", "transient", window, "."});
  } catch (const std::exception&) {
  }
  const std::string body = window + ".body";
  tk.call({"frame", body, "-bg", card, "-padx", "22", "-pady", "18"});
  tk.call({"pack", body, "-fill", "both", "-expand", "1"});
  tk.call({"label", body + ".heading", "-text", "Aircraft compatibility diagnostics", "-font", kit.font(13, "bold"),
           "-fg", std::string(core::CockpitLauncherConstants::COLOR_TEXT_BRIGHT), "-bg", card, "-anchor", "w"});
  tk.call({"pack", body + ".heading", "-fill", "x"});
  tk.call({"label", body + ".text", "-text", std::string(NOTICE_TEXT), "-font", kit.font(9), "-fg",
           std::string(core::CockpitLauncherConstants::COLOR_TEXT), "-bg", card, "-anchor", "w", "-justify", "left",
           "-wraplength", "580"});
  tk.call({"pack", body + ".text", "-fill", "x", "-pady", "10 14"});
  const std::string buttons = body + ".buttons";
  tk.call({"frame", buttons, "-bg", card});
  tk.call({"pack", buttons, "-anchor", "e"});
  // Captures the window name by value, as the buttons call it long after this method has returned.
  // It may run when the window is already gone, so it asks Tk before destroying.
  auto close_notice = [this, window] {
    try {
      if (context_.tk->call({"winfo", "exists", window}) == "1") context_.tk->call({"destroy", window});
    } catch (const std::exception&) {
    }
    // The name is forgotten only if it is still this window's, so a late close of an old notice
    // does not drop a newer one.
    if (sensor_audit_notice_window_ == window) sensor_audit_notice_window_.reset();
  };
  auto open_settings = [this, close_notice] {
    if (context_.show_page) context_.show_page("settings");
    close_notice();
  };
  tk.call({"pack", kit.button(buttons, "Open Settings", open_settings, {.accent = true}), "-side", "left"});
  tk.call({"pack", kit.button(buttons, "Got it", close_notice), "-side", "left", "-padx", "8 0"});
  // The title bar's close button needs a named Tcl command. The name is kept in notice_commands_
  // so that release_commands or the next notice can remove it.
  notice_commands_.push_back(tk.add_command([close_notice](const std::vector<std::string>&) {
    close_notice();
    return std::string();
  }));
  tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW", notice_commands_.back()});
}

// ---- setup completeness and the assistant's automatic opening

bool SettingsWindow::_launcher_setup_incomplete(const core::LauncherSettings* given) {
  return !_setup_incomplete_hint(given).empty();
}

// An empty answer means the setup is complete, which is what _launcher_setup_incomplete tests.
// Without given settings the form counts, so a key typed but not yet applied already clears the
// hint.
std::string SettingsWindow::_setup_incomplete_hint(const core::LauncherSettings* given) {
  // The collected settings are normalised already: a key of blanks is empty.
  const std::string& key = given != nullptr ? given->pilot_api_key : _collect_settings_from_vars().pilot_api_key;
  if (!text::strip(key).empty()) return {};
  return "Setup incomplete: add API key.";
}

// ---- the assistant's flags and the website pages

std::optional<std::filesystem::path> SettingsWindow::_persist_launcher_settings_snapshot(
    const core::LauncherSettings& given) {
  // Saves the settings exactly as given and leaves settings_ alone; making them current is up to
  // the caller. No path is returned after a failure.
  const ReportedSave saved = save_reported(*context_.app, given);
  if (saved.failure_kind) append_log_("Setup wizard settings save failed: " + *saved.failure_kind);
  for (const std::string& line : saved.lines) append_log_(line);
  if (saved.failure_kind) return std::nullopt;
  return core::launcher_settings_path(*context_.app);
}

std::string SettingsWindow::_site_url(std::string_view path) {
  // Uses the server address in the form, applied or not, with the default server handed over as
  // the fallback.
  return site_url(_collect_settings_from_vars().server_url, core::DEFAULT_SERVER_URL, path);
}

bool SettingsWindow::_open_dashboard_page() {
  return open_url_(_site_url(core::CockpitLauncherConstants::DASHBOARD_PATH), "Dashboard");
}
bool SettingsWindow::_open_profile_page() {
  return open_url_(_site_url(core::CockpitLauncherConstants::PROFILE_PATH), "My Profile");
}
bool SettingsWindow::_open_get_started_page() {
  return open_url_(_site_url(core::CockpitLauncherConstants::GET_STARTED_PATH), "Getting Started");
}

// False also when the window supplied no way to open a URL.
bool SettingsWindow::open_url_(std::string_view url, std::string_view label) {
  return context_.open_external_url && context_.open_external_url(url, label);
}

// Removes the Tcl commands behind the settings page and the notice. It needs the interpreter still
// alive. The lists are emptied, so a second call does nothing.
void SettingsWindow::release_commands() {
  for (auto* commands : {&settings_page_commands_, &notice_commands_}) {
    for (const std::string& command : *commands) context_.tk->remove_command(command);
    commands->clear();
  }
}

WindowKit& SettingsWindow::kit_() { return context_.kit(); }

}  // namespace flyvane_v2::launcher
