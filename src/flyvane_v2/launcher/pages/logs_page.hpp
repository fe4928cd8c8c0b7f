// The Logs page (a plain frame with the log card: its buttons, the read-only log text and
// the text's context menu) and the operations on the log text widget. Tk thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

class WindowKit;

struct LogsPageCommands {
  std::function<void()> copy, select_all, clear, export_log;
};

struct LogsPageWidgets {
  std::string page, text, menu;
};

// Builds the page in `holder`; the page is not placed and has no scroll canvas of its own.
LogsPageWidgets build_logs_page(tk::Interp& tk, WindowKit& kit, const std::string& holder,
                                const LogsPageCommands& commands);

// Appends each line at the end of the read-only `text`, then drops the oldest lines beyond
// `max_lines` and, with `show_end`, shows the end.
void log_text_append(tk::Interp& tk, const std::string& text, const std::vector<std::string>& lines,
                     std::size_t max_lines, bool show_end = true);
// The whole text without the widget's closing line feed.
[[nodiscard]] std::string log_text_content(tk::Interp& tk, const std::string& text);
// The selected text, or the whole text when nothing is selected.
[[nodiscard]] std::string log_text_selection_or_all(tk::Interp& tk, const std::string& text);
void log_text_clear(tk::Interp& tk, const std::string& text);
void log_text_select_all(tk::Interp& tk, const std::string& text);

}  // namespace flyvane_v2::launcher
