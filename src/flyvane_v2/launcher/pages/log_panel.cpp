// The window log: lines wait in the window log until the log panel exists; a line repeated
// within LOG_REPEAT_WINDOW_SEC only counts. The Logs page.
#include "flyvane_v2/launcher/pages/log_panel.hpp"

#include <algorithm>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/pages/logs_page.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

LogPanel::LogPanel(LogPanelContext context) : context_(std::move(context)) {}

void LogPanel::append_log(std::string_view message) {
  const std::string line_text = text::strip(message);
  if (line_text.empty()) return;
  const double now = context_.monotonic_clock ? context_.monotonic_clock() : iso_time::monotonic_seconds();
  if (window_log_.count_repeat(line_text, now)) return;
  const iso_time::SystemTime wall = context_.wall_clock ? context_.wall_clock() : iso_time::now_utc();
  window_log_.add(line_text, "[" + iso_time::format_utc(wall, "%H:%M:%SZ") + "] ", now);
  // With the widget there, the lines of one pass of the event loop go in together: one
  // insert and one trim per batch instead of per line.
  // Without the display the lines stay in the log text; the widget can show nothing more.
  if (log_text_ && !log_flush_job_ && !(context_.display_lost && context_.display_lost())) {
    log_flush_job_ = context_.tk->after(0, [this, alive = context_.ui_alive ? context_.ui_alive() : nullptr] {
      if (alive && !alive->load()) return;
      log_flush_job_.reset();
      _flush_pending_logs();
    });
  }
}

void LogPanel::_flush_pending_logs() {
  // Without a root the widget is gone: the lines wait on, still part of the log text.
  if (!log_text_ || window_log_.pending().empty() || !context_.tk->root_exists()) return;
  std::vector<std::string> lines = window_log_.take_pending();
  const bool in_front = !context_.page_in_front || context_.page_in_front();
  log_text_append(*context_.tk, *log_text_, lines, LOG_PANEL_MAX_LINES, in_front);
  end_owed_ = !in_front;
  window_log_.add_shown(std::move(lines));
}

void LogPanel::_logs_page_shown() {
  if (!end_owed_ || !log_text_ || !context_.tk->root_exists()) return;
  end_owed_ = false;
  context_.tk->call({*log_text_, "see", "end"});
}

std::string LogPanel::_current_log_text() const { return window_log_.text(); }

void LogPanel::_clear_log() {
  if (log_text_ && context_.tk->root_exists()) log_text_clear(*context_.tk, *log_text_);
  window_log_.clear();
}

void LogPanel::_detach_log_widget() {
  log_text_.reset();
  end_owed_ = false;
  window_log_.clear();
}

std::optional<Error> LogPanel::_export_log_to(const std::filesystem::path& path) {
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

void LogPanel::_export_log_from_ui() {
  const std::string picked =
      context_.tk->call({"tk_getSaveFile", "-title", "Export logs", "-defaultextension", ".log", "-initialfile",
                         "flyvane_v2_log.txt", "-filetypes", "{{Log files} {.log .txt}} {{All files} *}"});
  if (picked.empty()) return;  // the pilot cancelled
  (void)_export_log_to(picked);
}

void LogPanel::_copy_log() {
  _flush_pending_logs();
  tk::Interp& tk = *context_.tk;
  const std::string content =
      log_text_ && tk.root_exists() ? log_text_selection_or_all(tk, *log_text_) : _current_log_text();
  try {
    tk.call({"clipboard", "clear"});
    tk.call({"clipboard", "append", "--", content});
  } catch (...) {
    append_log("Log copy failed: " + current_exception_type_name());
  }
}

void LogPanel::_select_all_log() {
  _flush_pending_logs();
  if (log_text_ && context_.tk->root_exists()) log_text_select_all(*context_.tk, *log_text_);
}

std::string LogPanel::_build_logs_page(const std::string& holder) {
  const LogsPageWidgets page = build_logs_page(*context_.tk, context_.kit(), holder,
                                               {.copy = [this] { _copy_log(); },
                                                .select_all = [this] { _select_all_log(); },
                                                .clear = [this] { _clear_log(); },
                                                .export_log = [this] { _export_log_from_ui(); }});
  log_text_ = page.text;
  log_context_menu_ = page.menu;
  _flush_pending_logs();
  return page.page;
}

}  // namespace flyvane_v2::launcher
