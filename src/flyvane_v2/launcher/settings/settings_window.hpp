// The Settings room: the settings in force and the form that edits them (the window
// variables, loaded from the settings and collected back through a snapshot that a write to
// any watched variable clears), the Settings page, Apply (with or without a save) and Restore
// Saved, the two privacy choices that act at once, the compatibility diagnostics notice
// shown once per notice policy, the setup hint and the website pages below the configured
// server. What the apply and the restore change elsewhere in the window it asks through
// its context, step by step, in the order those steps have always run. Tk thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/kit/tk_variable.hpp"
#include "flyvane_v2/launcher/settings/settings_neighbours.hpp"
#include "flyvane_v2/launcher/settings/settings_reads.hpp"

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class PassengerReactionWindow;
class WindowKit;

// "scheme://user:password@host" with the user and password replaced by "***".
[[nodiscard]] std::string mask_url_credentials(std::string_view text);

// A yes/no question of the window, asked modally over the root; true for yes.
struct YesNoQuestion {
  std::string title, message;
  bool default_yes = false;
};

// The window variables the form and the page show and edit; they belong to the window and
// outlive the room.
struct SettingsVariables {
  TkVariable& server_var;
  TkVariable& api_key_var;
  TkVariable& sim_mode_var;
  TkVariable& flight_mode_var;
  TkVariable& xplane_profile_var;
  TkVariable& msfs_profile_var;
  TkVariable& fallback_category_var;
  TkVariable& msfs_udp_bind_host_var;
  TkVariable& msfs_udp_port_var;
  TkVariable& dep_var;
  TkVariable& arr_var;
  TkVariable& aircraft_var;
  TkVariable& runway_var;
  TkVariable& simbrief_user_var;
  TkVariable& simbrief_ofp_var;
  TkVariable& msfs_connector_auto_start_var;
  TkVariable& diagnostic_telemetry_enabled_var;
  TkVariable& forensic_enabled_var;
  TkVariable& sensor_audit_enabled_var;
  TkVariable& pilot_chat_visual_notifications_var;
  TkVariable& pilot_chat_sound_notifications_var;
  TkVariable& passenger_reactions_enabled_var;
  TkVariable& passenger_reactions_volume_var;
  TkVariable& auto_update_enabled_var;
  TkVariable& update_channel_var;
  TkVariable& install_updates_on_exit_var;
  TkVariable& allow_prerelease_var;
  TkVariable& native_window_frame_var;
  TkVariable& config_hint_var;
  // Shown on the page's Client Updates card; the update cycle writes them.
  TkVariable& update_version_var;
  TkVariable& update_status_var;
  TkVariable& update_notes_var;
};

// The steps of the apply and the restore that belong to other parts of the window, each
// run with the settings just made current. An empty member does nothing.
struct SettingsApplySteps {
  std::function<void(const core::LauncherSettings&)> rebuild_backend_dispatch_hook{};
  std::function<void(const core::LauncherSettings&)> apply_to_diagnostics_collectors{};
  std::function<void(const core::LauncherSettings&)> clear_api_key_auth_state{};
  std::function<void()> clear_backend_session_invalid_state{};
  std::function<void()> refresh_simbrief_status{};
  std::function<void(const core::LauncherSettings&)> apply_sensor_audit_setting{};
  // The apply's only: the next X-Plane poll renders the heavy views whatever their spacing.
  std::function<void()> forget_xplane_heavy_ui_render{};
  std::function<void()> activate_selected_telemetry_source{};
  std::function<void()> refresh_status_panels{};
  // The compatibility diagnostics switch: the recorders off for `reason`, or on for a
  // flight or session that runs.
  std::function<void(std::string_view reason)> disable_sensor_audit{};
  std::function<bool()> flight_or_session_running{};
  std::function<void(const core::LauncherSettings&)> ensure_sensor_audit_for_flight{};
};

struct SettingsContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  const core::FlyvaneV2AppContext* app = nullptr;
  // The advanced mode's profile override (an environment switch the window reads once).
  std::function<bool()> advanced_profile_override{};
  std::function<void(std::string_view line)> append_log{};
  // The modal question; empty: Tk's message box.
  std::function<bool(const YesNoQuestion&)> ask_yes_no{};
  // An http(s) or mailto address to the system browser with one log line naming `label`.
  std::function<bool(std::string_view url, std::string_view label)> open_external_url{};
  std::function<void(const std::string& key)> show_page{};
  std::function<void(const std::string& entry)> attach_entry_clipboard_shortcuts{};
  // The page's Preflight Assistant button.
  std::function<void()> open_setup_wizard{};
  // Whether the tablet frame is in use: the geometry saved is then the tablet's.
  std::function<bool()> custom_window_shell_active{};
  // Chat and passenger reactions.
  SettingsNeighbours neighbours{};
  SettingsApplySteps steps{};
};

class SettingsWindow final : public core::FlightSettings, public SettingsReads {
 public:
  // `loaded`: the settings file's load at start; its settings are in force from here on.
  SettingsWindow(SettingsContext context, SettingsVariables vars, core::LauncherSettingsLoadResult loaded);
  ~SettingsWindow() override;
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // The settings in force: loaded at construction, replaced by the apply and the restore.
  [[nodiscard]] const core::LauncherSettings& current_settings() const override { return settings_; }
  // The last load of the settings file (paths, messages).
  [[nodiscard]] const core::LauncherSettingsLoadResult& load_result() const { return settings_load_result_; }
  // Another part saved its own change (the window's geometry, the assistant's flags): those
  // settings are in force now.
  void replace_current_settings(core::LauncherSettings settings) { settings_ = std::move(settings); }

  // ---- the form
  [[nodiscard]] bool _effective_msfs_connector_auto_start_enabled(const core::LauncherSettings* given = nullptr) const;
  void _set_vars_from_settings(const core::LauncherSettings& loaded);
  [[nodiscard]] core::LauncherSettings _collect_settings_from_vars() override;
  [[nodiscard]] std::pair<std::string, std::string> _route_fields_as_typed() override {
    return {vars_.dep_var.get_text(), vars_.arr_var.get_text()};
  }
  // As the sources read it.
  [[nodiscard]] bool msfs_connector_auto_start_enabled(const core::LauncherSettings& settings) const override {
    return _effective_msfs_connector_auto_start_enabled(&settings);
  }
  // The watched variables, in the snapshot's order.
  [[nodiscard]] std::array<const TkVariable*, 26> settings_snapshot_variables() const;
  [[nodiscard]] bool settings_snapshot_filled() const { return _settings_snapshot_value.has_value(); }
  void _invalidate_settings_snapshot();
  // Added after the window's other traces on these variables, so Tk runs them first: a
  // refresh after a write never sees the old snapshot.
  void _install_settings_snapshot_traces();
  // The variables the runtime watches count their writes; the window installs these before
  // its other traces on them.
  void _install_runtime_var_traces();
  [[nodiscard]] std::int64_t runtime_var_change_count() const { return runtime_var_change_count_; }
  void _log_simbrief_settings_state(std::string_view action, const core::LauncherSettings* given = nullptr);

  // ---- the page
  // The page frame, unplaced.
  std::string _build_settings_page(const std::string& parent);
  // The Pilot API Key entry; none until the page is built.
  [[nodiscard]] const std::optional<std::string>& api_key_entry() const { return api_key_entry_; }

  // ---- apply and restore; no step catches: a failing step ends the call with the steps
  // before it in effect.
  void _apply_settings(bool persist = false);
  void _restore_saved_settings();
  void _on_passenger_reaction_settings_changed();
  void _preview_passenger_reaction(std::string_view kind);
  void _stop_passenger_reaction();
  // The passenger reactions the page switches, previews and stops, given once by the window
  // after the page's room is built; none before.
  void install_passenger_reactions(std::unique_ptr<PassengerReactionWindow> reactions);
  [[nodiscard]] PassengerReactionWindow* passenger_reactions() const { return passenger_reactions_.get(); }

  // ---- privacy choices and the compatibility diagnostics notice
  void _persist_sensor_audit_preference();
  void _on_forensic_preference();
  bool _ask_yes_no(const YesNoQuestion& question);
  void _schedule_sensor_audit_notice();
  void _show_sensor_audit_notice_once();
  [[nodiscard]] const std::optional<std::string>& _sensor_audit_notice_window() const {
    return sensor_audit_notice_window_;
  }

  // ---- setup hint, saves of others and the website pages
  [[nodiscard]] bool _launcher_setup_incomplete(const core::LauncherSettings* given = nullptr);
  [[nodiscard]] std::string _setup_incomplete_hint(const core::LauncherSettings* given = nullptr);
  // Saves `given` with the assistant's log lines; the path written, or none when the save
  // failed (logged).
  std::optional<std::filesystem::path> _persist_launcher_settings_snapshot(const core::LauncherSettings& given);
  // The close's save of the root's size and place, or of its maximised state, into the
  // settings in force; a failed save is logged and changes nothing. Without the display the
  // geometry is what Tk last recorded (no redraw is asked for first).
  void _persist_window_geometry(bool display_available = true);
  [[nodiscard]] std::string _site_url(std::string_view path);
  bool _open_dashboard_page();
  bool _open_profile_page();
  bool _open_get_started_page();

  // The page's and the notice's Tcl commands go (the window's shutdown).
  void release_commands();

 private:
  [[nodiscard]] bool advanced_() const;
  void append_log_(std::string_view line) const;
  WindowKit& kit_();
  void on_pilot_chat_notification_settings_changed_();
  bool open_url_(std::string_view url, std::string_view label);

  SettingsContext context_;
  SettingsVariables vars_;
  core::LauncherSettingsLoadResult settings_load_result_;
  core::LauncherSettings settings_;
  // The snapshot: its key (the settings in force and the override flag) and its value.
  std::optional<core::LauncherSettings> _settings_snapshot_settings;
  std::optional<bool> _settings_snapshot_advanced;
  std::optional<core::LauncherSettings> _settings_snapshot_value;
  bool _settings_snapshot_traces_installed = false;
  std::int64_t runtime_var_change_count_ = 0;
  std::optional<std::string> api_key_entry_;
  std::optional<std::string> sensor_audit_notice_window_;
  std::vector<std::string> settings_page_commands_;  // the page's check button commands
  std::vector<std::string> notice_commands_;         // the open notice's
  std::unique_ptr<PassengerReactionWindow> passenger_reactions_;
};

}  // namespace flyvane_v2::launcher
