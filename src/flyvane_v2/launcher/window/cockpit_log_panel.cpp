// The window log: lines wait in the window log until the log panel exists; a line repeated
// within LOG_REPEAT_WINDOW_SEC only counts. The Logs and About pages.
#include <algorithm>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/pages/about_page.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/pages/logs_page.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::append_log(std::string_view message) {
  const std::string line_text = text::strip(message);
  if (line_text.empty()) return;
  const double now = collaborators_.monotonic_clock ? collaborators_.monotonic_clock() : iso_time::monotonic_seconds();
  if (window_log_.count_repeat(line_text, now)) return;
  const iso_time::SystemTime wall = collaborators_.wall_clock ? collaborators_.wall_clock() : iso_time::now_utc();
  window_log_.add(line_text, "[" + iso_time::format_utc(wall, "%H:%M:%SZ") + "] ", now);
  // With the widget there, the lines of one pass of the event loop go in together: one
  // insert and one trim per batch instead of per line.
  // Without the display the lines stay in the log text; the widget can show nothing more.
  if (log_text_ && !log_flush_job_ && !display_lost_) {
    log_flush_job_ = root_->after(0, [this, alive = ui_alive_] {
      if (!alive->load()) return;
      log_flush_job_.reset();
      _flush_pending_logs();
    });
  }
}

void CockpitLauncherUI::_flush_pending_logs() {
  // Without a root the widget is gone: the lines wait on, still part of the log text.
  if (!log_text_ || window_log_.pending().empty() || !root_->root_exists()) return;
  std::vector<std::string> lines = window_log_.take_pending();
  log_text_append(*root_, *log_text_, lines, LOG_PANEL_MAX_LINES);
  window_log_.add_shown(std::move(lines));
}

std::string CockpitLauncherUI::_current_log_text() const { return window_log_.text(); }

void CockpitLauncherUI::_clear_log() {
  if (log_text_ && root_->root_exists()) log_text_clear(*root_, *log_text_);
  window_log_.clear();
}

void CockpitLauncherUI::_detach_log_widget() {
  log_text_.reset();
  window_log_.clear();
}

std::optional<Error> CockpitLauncherUI::_export_log_to(const std::filesystem::path& path) {
  std::string content = _current_log_text();
  if (!content.empty()) content += '\n';
  std::optional<Error> error =
      atomic_file::write_file_atomic(path, content, {.mode = 0600, .fsync_directory = true, .create_parents = false});
  if (error) {
    append_log("Log export failed: " + error->kind_name);
  } else {
    append_log("Logs exported: " + path.string());
  }
  return error;
}

void CockpitLauncherUI::_export_log_from_ui() {
  const std::string picked =
      root_->call({"tk_getSaveFile", "-title", "Export logs", "-defaultextension", ".log", "-initialfile",
                   "flyvane_v2_log.txt", "-filetypes", "{{Log files} {.log .txt}} {{All files} *}"});
  if (picked.empty()) return;  // the pilot cancelled
  (void)_export_log_to(picked);
}

void CockpitLauncherUI::_copy_log() {
  _flush_pending_logs();
  const std::string content =
      log_text_ && root_->root_exists() ? log_text_selection_or_all(*root_, *log_text_) : _current_log_text();
  try {
    root_->call({"clipboard", "clear"});
    root_->call({"clipboard", "append", "--", content});
  } catch (...) {
    append_log("Log copy failed: " + current_exception_type_name());
  }
}

void CockpitLauncherUI::_select_all_log() {
  _flush_pending_logs();
  if (log_text_ && root_->root_exists()) log_text_select_all(*root_, *log_text_);
}

std::string CockpitLauncherUI::_build_logs_page(const std::string& holder) {
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(*root_);
  const LogsPageWidgets page = build_logs_page(*root_, *window_kit_, holder,
                                               {.copy = [this] { _copy_log(); },
                                                .select_all = [this] { _select_all_log(); },
                                                .clear = [this] { _clear_log(); },
                                                .export_log = [this] { _export_log_from_ui(); }});
  log_text_ = page.text;
  log_context_menu_ = page.menu;
  _flush_pending_logs();
  return page.page;
}

std::string CockpitLauncherUI::_build_about_page(const std::string& holder) {
  if (!window_kit_) window_kit_ = std::make_unique<WindowKit>(*root_);
  const std::string page = build_about_page(
      *root_, *window_kit_, holder,
      {.product_name = context_.product_name,
       .app_version = context_.app_version,
       .client_version = context_.client_version,
       .schema_version = context_.payload_schema_version,
       .profile_var = vars_.about_profile_var.name(),
       .paths_var = vars_.about_paths_var.name(),
       .open_setup_wizard = [this] { _preflight()._open_setup_wizard(); },
       .open_diagnostics = [this] { _diagnostics()._show_diagnostics_dialog(); },
       .open_support = [this] { _support()._show_support_dialog(); },
       .send_support_bundle = [this] { (void)_support()._send_support_bundle_from_ui(); },
       .register_send_support_bundle =
           [this](const std::string& button) { _support()._register_support_bundle_upload_button(button); }});
  _refresh_about_page();
  return page;
}

void CockpitLauncherUI::_refresh_about_page() {
  const core::LauncherSettings s = _settings()._collect_settings_from_vars();
  // The profile the window runs with, the same name the sensor pages and the flight take:
  // "default" while AUTO has chosen no source, never the simulator mode's word.
  const std::string profile = _effective_active_profile_name(s);
  vars_.about_profile_var.set("Telemetry source: " + s.sim_mode + "\nActive profile: " + profile +
                              "\nFallback category: " + s.fallback_category + "\nFlight mode: " + s.flight_mode);
  const auto& env_path = _settings().load_result().env_path;
  vars_.about_paths_var.set(
      "Settings file: " + _settings().load_result().config_path.string() +
      "\n.env: " + (env_path && !env_path->empty() ? env_path->string() : std::string("not found")) +
      "\nUpdate log: " + core::update_log_path(std::filesystem::path(context_.config_dir)).string());
}

}  // namespace flyvane_v2::launcher
