// The window log and its Logs page: lines wait in the window log until the log widget
// exists; a line repeated within the repeat window only counts. Copy, Select All, Clear and
// Export of the page. Tk thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/launcher/pages/window_log.hpp"

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowKit;

struct LogPanelContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  // Empty: the process's clocks.
  std::function<double()> monotonic_clock{};
  iso_time::WallClock wall_clock{};
  // The mark that holds while the Tk root exists, asked when a flush is queued: the queued
  // flush keeps it and does nothing once the mark is cleared.
  std::function<std::shared_ptr<std::atomic<bool>>()> ui_alive{};
  // The display is gone: the lines stay in the log text and no flush is queued.
  std::function<bool()> display_lost{};
  // The Logs page is the page in front. Empty: it always is.
  std::function<bool()> page_in_front{};
};

class LogPanel {
 public:
  // The log widget keeps the newest lines only: a long flight would otherwise grow it
  // without bound. A busy flight writes about 1,400 lines an hour (some 0.7 MB with the
  // widget's copy), so this keeps two hours of it; the log's readers (the finish's technical
  // log, the flight evidence and its stage summary) take only its last few hundred lines.
  static constexpr std::size_t LOG_PANEL_MAX_LINES = 3000;
  static constexpr double LOG_REPEAT_WINDOW_SEC = 2.0;

  explicit LogPanel(LogPanelContext context);
  LogPanel(const LogPanel&) = delete;
  LogPanel& operator=(const LogPanel&) = delete;

  [[nodiscard]] const std::optional<std::string>& log_text() const { return log_text_; }
  [[nodiscard]] const std::optional<std::string>& log_context_menu() const { return log_context_menu_; }
  // The lines written before the log widget exists (or since its last flush).
  [[nodiscard]] const std::vector<std::string>& _pending_logs() const { return window_log_.pending(); }
  // Hands over the waiting lines and forgets them, as the widget's flush does.
  [[nodiscard]] std::vector<std::string> _take_pending_logs() { return window_log_.take_pending(); }
  // The next line starts a new repeat count.
  void forget_repeats() { window_log_.forget_repeats(); }
  // The Logs page's widget goes: the lines wait again, and the log forgets what it showed,
  // until the next Logs page is built.
  void _detach_log_widget();
  void append_log(std::string_view message);
  // Moves the pending lines into the log widget, in order, once it exists. With the widget
  // there append_log queues this itself for the next pass of the event loop.
  void _flush_pending_logs();
  // The Logs page came to the front: it shows the end if lines came while it was behind.
  void _logs_page_shown();
  // The log widget's text, or the pending lines while there is no widget.
  [[nodiscard]] std::string _current_log_text() const;
  void _clear_log();
  // Writes the log text to `path` (the file the pilot picked) and logs the outcome.
  std::optional<Error> _export_log_to(const std::filesystem::path& path);
  // Asks the pilot for a file, then exports to it.
  void _export_log_from_ui();
  void _copy_log();  // the selection, or the whole log
  void _select_all_log();
  // The page frame, unplaced; it takes the pending lines.
  std::string _build_logs_page(const std::string& holder);

 private:
  LogPanelContext context_;
  std::optional<std::string> log_text_;
  std::optional<std::string> log_context_menu_;
  WindowLog window_log_{LOG_PANEL_MAX_LINES, LOG_REPEAT_WINDOW_SEC};
  std::optional<std::string> log_flush_job_;  // the pending lines' move into the widget, at most one queued
  // Lines came while the page was behind another. Scrolling a text nobody sees to its end
  // lays out its last screenful and redraws it on every flush, so the scroll waits until the
  // page comes to the front.
  bool end_owed_ = false;
};

}  // namespace flyvane_v2::launcher
