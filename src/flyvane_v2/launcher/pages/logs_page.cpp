/*
 * Builds the Logs page and provides the text operations its owner runs on the log widget. The log
 * is one text seen through two Tk peers: writes and deletions go through the hidden writer, while
 * reading, selecting and scrolling use the shown widget. The functions that write find the writer
 * by its name, so they work only on a text widget made by build_logs_page.
 */
#include "flyvane_v2/launcher/pages/logs_page.hpp"

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/kit/window_kit_clipboard.hpp"
#include "flyvane_v2/tk/tk.hpp"

#include <cstdlib>

namespace flyvane_v2::launcher {
namespace {

using LogsPalette = core::CockpitLauncherConstants;

// Takes its own copy of the handler, so the menu does not depend on the caller's LogsPageCommands
// after the build. An empty handler gives an entry that does nothing.
std::string logs_command(tk::Interp& tk, std::function<void()> fn) {
  return tk.add_command([fn = std::move(fn)](const std::vector<std::string>&) {
    if (fn) fn();
    return std::string();
  });
}

// The number of the last line that holds text ("end - 1 chars" is on it).
long last_line(tk::Interp& tk, const std::string& text) {
  // Tk answers "line.column" and strtol stops at the dot. With "a" and "b" written, each with its
  // line feed, the index is "3.0" and the result 3.
  return std::strtol(tk.call({text, "index", "end - 1 chars"}).c_str(), nullptr, 10);
}

// The shown text stays disabled, so that the pilot cannot type into it. Lines are written
// through a peer of it that is never shown and always editable: switching the shown widget's
// state for each write would lay out and redraw all of it, where a write through the peer
// redraws only the lines it changes.
std::string writer_of(const std::string& text) { return text + "_writer"; }

}  // namespace

LogsPageWidgets build_logs_page(tk::Interp& tk, WindowKit& kit, const std::string& holder,
                                const LogsPageCommands& commands) {
  LogsPageWidgets out;
  out.page = kit.child_name(holder, "logs");
  tk.call({"frame", out.page, "-bg", std::string(LogsPalette::COLOR_PANEL)});
  const CardWidgets card = kit.card(out.page, "Logs");
  tk.call({"pack", card.card, "-fill", "both", "-expand", "1"});

  const std::string buttons = kit.child_name(card.body, "buttons");
  tk.call({"frame", buttons, "-bg", std::string(LogsPalette::COLOR_CARD)});
  tk.call({"pack", buttons, "-fill", "x", "-pady", "0 8"});
  // Holds pointers to the handlers, used only within this call.
  const std::pair<const char*, const std::function<void()>*> row[] = {
      {"Copy", &commands.copy},
      {"Select All", &commands.select_all},
      {"Clear", &commands.clear},
      {"Export...", &commands.export_log},
  };
  bool first = true;
  for (const auto& [label, fn] : row) {
    const std::string b = kit.button(buttons, label, *fn);
    tk.call({"pack", b, "-side", "left", "-padx", first ? "0" : "8 0"});
    first = false;
  }

  const std::string area = kit.child_name(card.body, "area");
  tk.call({"frame", area, "-bg", std::string(LogsPalette::COLOR_CARD)});
  tk.call({"pack", area, "-fill", "both", "-expand", "1"});
  out.text = kit.child_name(area, "log");
  const std::string scroll = kit.child_name(area, "scroll");
  tk.call({"text",
           out.text,
           "-wrap",
           "word",
           "-height",
           "20",
           "-bg",
           std::string(LogsPalette::COLOR_INPUT),
           "-fg",
           std::string(LogsPalette::COLOR_TEXT_BRIGHT),
           "-relief",
           "flat",
           "-bd",
           "0",
           "-highlightthickness",
           "1",
           "-highlightbackground",
           std::string(LogsPalette::COLOR_BORDER),
           "-font",
           kit.font(9, {}, "Consolas"),
           "-state",
           "disabled",
           "-yscrollcommand",
           scroll + " set"});
  // Scroll commands are widget paths of our own making: the scroll bar appends its words.
  tk.call({"ttk::scrollbar", scroll, "-orient", "vertical", "-command", out.text + " yview"});
  // Packed before the text, because pack hands out space in order: in a narrow window the text
  // shrinks first and the scroll bar keeps its width.
  tk.call({"pack", scroll, "-side", "right", "-fill", "y"});
  tk.call({"pack", out.text, "-side", "left", "-fill", "both", "-expand", "1"});
  // Peers share their content, but each has its own state, view and selection. The writer can
  // therefore be editable while the shown text is disabled.
  tk.call({out.text, "peer", "create", writer_of(out.text), "-state", "normal"});

  // A child of the text widget, so Tk destroys the menu along with it.
  out.menu = out.text + ".menu";
  tk.call({"menu", out.menu, "-tearoff", "0"});
  tk.call({out.menu, "add", "command", "-label", "Copy", "-command", logs_command(tk, commands.copy)});
  tk.call({out.menu, "add", "command", "-label", "Select All", "-command", logs_command(tk, commands.select_all)});
  tk.call({out.menu, "add", "separator"});
  tk.call({out.menu, "add", "command", "-label", "Clear", "-command", logs_command(tk, commands.clear)});
  tk.call({out.menu, "add", "command", "-label", "Export...", "-command", logs_command(tk, commands.export_log)});
  bind_context_menu(tk, out.text, out.menu);
  return out;
}

void log_text_append(tk::Interp& tk, const std::string& text, const std::vector<std::string>& lines,
                     std::size_t max_lines, bool show_end) {
  if (lines.empty()) return;
  const std::string writer = writer_of(text);
  // One byte more per line for its line feed, so the batch is reserved at its full size and goes
  // in with a single insert.
  std::size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  std::string batch;
  batch.reserve(size);
  for (const std::string& line : lines) batch.append(line).push_back('\n');
  tk.call({writer, "insert", "end", batch});
  // The widget ends with one empty line after the last line feed.
  const long kept = last_line(tk, text) - 1;
  if (kept > static_cast<long>(max_lines)) {
    tk.call({writer, "delete", "1.0", std::to_string(kept - static_cast<long>(max_lines) + 1) + ".0"});
  }
  if (show_end) tk.call({text, "see", "end"});
}

std::string log_text_content(tk::Interp& tk, const std::string& text) {
  // The range leaves out the line feed Tk itself keeps at the end, and the next step drops the one
  // closing the last log line: "a" and "b" come back as "a\nb".
  std::string content = tk.call({text, "get", "1.0", "end - 1 chars"});
  if (!content.empty() && content.back() == '\n') content.pop_back();
  return content;
}

std::string log_text_selection_or_all(tk::Interp& tk, const std::string& text) {
  // The ranges are asked first because sel.first is an error in Tk when nothing is selected. A
  // selection is returned as it stands, so after Select All it keeps the final line feed that
  // log_text_content removes.
  if (!tk.call({text, "tag", "ranges", "sel"}).empty()) return tk.call({text, "get", "sel.first", "sel.last"});
  return log_text_content(tk, text);
}

// Goes through the writer, since a disabled text widget ignores deletions.
void log_text_clear(tk::Interp& tk, const std::string& text) { tk.call({writer_of(text), "delete", "1.0", "end"}); }

// Tags the shown widget, not the writer, as the selection is not shared between peers. In an empty
// log both ends are 1.0 and nothing is selected.
void log_text_select_all(tk::Interp& tk, const std::string& text) {
  tk.call({text, "tag", "add", "sel", "1.0", "end - 1 chars"});
}

}  // namespace flyvane_v2::launcher
