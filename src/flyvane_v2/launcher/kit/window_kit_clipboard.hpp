// Clipboard handling of a single-line entry in place of the toolkit's: paste, copy, cut and
// select-all by keyboard (both letter cases, Shift+Insert) and by a right/middle-click menu,
// all through the root window's clipboard. A failure is logged by the error's type name
// alone, never with its message or any clipboard text, and the pilot is warned. Tk thread
// only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace flyvane_v2::tk {
class Interp;
}

namespace flyvane_v2::launcher {

struct ClipboardReporting {
  // One log panel line (the window's append_log).
  std::function<void(std::string_view)> log;
  // Shows a warning box; throws when it cannot. Absent: the toolkit's tk_messageBox.
  std::function<void(const std::string& title, const std::string& message)> warn;
};

// Right and middle click on `widget` pop `menu` up at the pointer; the menu's grab is
// released again whatever the pop-up did, and the click goes no further.
void bind_context_menu(tk::Interp& tk, const std::string& widget, const std::string& menu);

class EntryClipboard {
 public:
  EntryClipboard(tk::Interp& tk, ClipboardReporting reporting);

  // Adds the nine key bindings and the two mouse bindings to `entry` and makes its menu.
  void attach(const std::string& entry);

  // Each answers "break", so the entry class's own binding for the key does not run.
  std::string paste(const std::string& entry);
  std::string copy(const std::string& entry);
  std::string cut(const std::string& entry);
  std::string select_all(const std::string& entry);

  // Warns the pilot; when the box cannot be shown, logs "<title>: <message>" instead.
  void safe_show_warning(const std::string& title, const std::string& message);

 private:
  std::string bound(std::function<std::string()> fn);
  std::string put_selection(const std::string& entry, bool cut);

  tk::Interp* tk_;
  ClipboardReporting reporting_;
};

}  // namespace flyvane_v2::launcher
