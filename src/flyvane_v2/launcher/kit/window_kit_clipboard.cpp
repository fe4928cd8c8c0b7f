/*
 * Routes clipboard keys and a pop-up menu of a Tk entry to C++ handlers that work through Tcl
 * commands. EntryClipboard::attach registers one Tcl command per action and shares it between key
 * bindings and menu items, so both ways in run the same handler. Copy and cut meet in
 * put_selection, which reads the selection before it touches the clipboard. The registered
 * commands hold a plain pointer to their EntryClipboard, so that object has to live as long as the
 * bindings can fire. The log function is called without a check and must be set, while the warning
 * function may be empty.
 */
#include "flyvane_v2/launcher/kit/window_kit_clipboard.hpp"

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/tk/tk.hpp"

#include <array>
#include <cstdlib>
#include <optional>

namespace flyvane_v2::launcher {
namespace {

constexpr std::string_view kClipboardTitle = "Clipboard";

// The selected text of `entry`, or nothing when there is no selection.
std::optional<std::string> entry_selection(tk::Interp& tk, const std::string& entry) {
  try {
    // Asked first because Tk raises an error for sel.first and sel.last when nothing is selected.
    if (tk.call({entry, "selection", "present"}) != "1") return std::nullopt;
    const std::string value = tk.call({entry, "get"});
    const long first = std::strtol(tk.call({entry, "index", "sel.first"}).c_str(), nullptr, 10);
    // Tk's sel.last is the index just after the last selected character, while string range
    // includes its end index, hence the "last - 1" below. With "hello" and "el" selected, first is
    // 1, last is 3 and the range taken is 1 to 2.
    const long last = std::strtol(tk.call({entry, "index", "sel.last"}).c_str(), nullptr, 10);
    // Indices count characters; the range is taken by Tcl so multi-byte text stays whole.
    return tk.call({"string", "range", value, std::to_string(first), std::to_string(last - 1)});
  } catch (const std::exception&) {
    // An entry that cannot be read counts as having no selection, so put_selection leaves the
    // clipboard as it was and shows no warning.
    return std::nullopt;
  }
}

// Text after the digits is dropped, so "120px" gives 120; a word that does not start with a number
// gives 0.
long root_coordinate(const std::string& word) {
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  return end == word.c_str() ? 0 : value;
}

}  // namespace

void bind_context_menu(tk::Interp& tk, const std::string& widget, const std::string& menu) {
  // The menu path is copied because the click comes long after this function has returned. The
  // interpreter is held by reference and must outlive the command.
  const std::string show_menu = tk.add_command([&tk, menu](const std::vector<std::string>& words) {
    try {
      const long x = words.size() > 0 ? root_coordinate(words[0]) : 0;
      const long y = words.size() > 1 ? root_coordinate(words[1]) : 0;
      tk.call({"tk_popup", menu, std::to_string(x), std::to_string(y)});
    } catch (...) {
      tk.call({"grab", "release", menu});
      throw;
    }
    tk.call({"grab", "release", menu});
    return std::string("break");
  });
  for (const char* button : {"<Button-3>", "<Button-2>"}) {
    // The leading "+" adds to whatever is bound already instead of replacing it. Tk fills in %X
    // and %Y with the pointer's root coordinates, which arrive as words[0] and words[1].
    tk.call({"bind", widget, button, "+if {[" + show_menu + " %X %Y] eq {break}} break"});
  }
}

EntryClipboard::EntryClipboard(tk::Interp& tk, ClipboardReporting reporting)
    : tk_(&tk), reporting_(std::move(reporting)) {}

// Fits a handler without arguments to the command signature; its return value becomes the Tcl
// result that the binding scripts compare with "break".
std::string EntryClipboard::bound(std::function<std::string()> fn) {
  return tk_->add_command([fn = std::move(fn)](const std::vector<std::string>&) { return fn(); });
}

void EntryClipboard::attach(const std::string& entry) {
  auto& tk = *tk_;
  const std::string paste_cmd = bound([this, entry] { return paste(entry); });
  const std::string copy_cmd = bound([this, entry] { return copy(entry); });
  const std::string cut_cmd = bound([this, entry] { return cut(entry); });
  const std::string select_cmd = bound([this, entry] { return select_all(entry); });
  // The table points at the four command names above, so they have to stay alive until the loop is
  // done. Tk treats the upper-case letter as a different key, which is what arrives with Caps Lock
  // on.
  const std::array<std::pair<const char*, const std::string*>, 9> keys{{
      {"<Control-v>", &paste_cmd},
      {"<Control-V>", &paste_cmd},
      {"<Shift-Insert>", &paste_cmd},
      {"<Control-c>", &copy_cmd},
      {"<Control-C>", &copy_cmd},
      {"<Control-x>", &cut_cmd},
      {"<Control-X>", &cut_cmd},
      {"<Control-a>", &select_cmd},
      {"<Control-A>", &select_cmd},
  }};
  // A binding script's result "break" stops the entry class's own binding of the key.
  for (const auto& [sequence, cmd] : keys) {
    tk.call({"bind", entry, sequence, "+if {[" + *cmd + "] eq {break}} break"});
  }
  // The path is fixed and Tk refuses a window name that exists, so attach can run once for an
  // entry. As a child of the entry, the menu is destroyed with it.
  const std::string menu = entry + ".clipboard_menu";
  tk.call({"menu", menu, "-tearoff", "0"});
  tk.call({menu, "add", "command", "-label", "Cut", "-command", cut_cmd});
  tk.call({menu, "add", "command", "-label", "Copy", "-command", copy_cmd});
  tk.call({menu, "add", "command", "-label", "Paste", "-command", paste_cmd});
  tk.call({menu, "add", "separator"});
  tk.call({menu, "add", "command", "-label", "Select All", "-command", select_cmd});
  bind_context_menu(tk, entry, menu);
}

// Reading and inserting are caught apart so that each gets its own warning. Tk reports an empty
// clipboard as an error, so that case takes the first one.
std::string EntryClipboard::paste(const std::string& entry) {
  std::string text;
  try {
    text = tk_->call({"clipboard", "get"});
  } catch (...) {
    reporting_.log("Clipboard paste failed: " + current_exception_type_name());
    safe_show_warning(std::string(kClipboardTitle),
                      "Could not read clipboard. Please copy the API key again and retry.");
    return "break";
  }
  try {
    // The text goes in at the cursor; selected text is not replaced.
    tk_->call({entry, "insert", "insert", text});
  } catch (...) {
    reporting_.log("Clipboard insert failed: " + current_exception_type_name());
    safe_show_warning(std::string(kClipboardTitle), "Could not paste into this field. Try right-click -> Paste again.");
  }
  return "break";
}

std::string EntryClipboard::copy(const std::string& entry) { return put_selection(entry, false); }

std::string EntryClipboard::cut(const std::string& entry) { return put_selection(entry, true); }

std::string EntryClipboard::put_selection(const std::string& entry, bool cut) {
  const std::optional<std::string> selected = entry_selection(*tk_, entry);
  if (!selected) return "break";
  // One sequence: when the clipboard write fails the entry keeps its whole text.
  try {
    // Append adds to what the clipboard holds, so without the clear the new text would be joined
    // to the old.
    tk_->call({"clipboard", "clear"});
    // The "--" ends the options, so that a selection starting with "-" is taken as text.
    tk_->call({"clipboard", "append", "--", *selected});
    if (cut) tk_->call({entry, "delete", "sel.first", "sel.last"});
  } catch (...) {
    reporting_.log((cut ? "Clipboard cut failed: " : "Clipboard copy failed: ") + current_exception_type_name());
    safe_show_warning(std::string(kClipboardTitle),
                      cut ? "Could not cut selected text." : "Could not copy selected text.");
  }
  return "break";
}

std::string EntryClipboard::select_all(const std::string& entry) {
  try {
    tk_->call({entry, "selection", "range", "0", "end"});
    tk_->call({entry, "icursor", "end"});
  } catch (...) {
    // Nothing to select in a widget that is gone.
  }
  return "break";
}

void EntryClipboard::safe_show_warning(const std::string& title, const std::string& message) {
  try {
    if (reporting_.warn) {
      reporting_.warn(title, message);
    } else {
      // The box returns once the user closes it, and Tk handles events meanwhile, so other
      // handlers can run inside this call.
      tk_->call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", title, "-message", message});
    }
  } catch (...) {
    reporting_.log(title + ": " + message);
  }
}

}  // namespace flyvane_v2::launcher
