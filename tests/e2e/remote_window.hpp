// The client's main window seen from another program on the same X display, as a pilot's
// hands and eyes: the test's own Tk interpreter reaches the client's through Tk's `send`
// (buttons invoked, the texts the window shows read back), and the close goes the way a
// window manager sends it, as a WM_DELETE_WINDOW client message to the window's frame.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::test {

class RemoteWindow {
 public:
  RemoteWindow();
  ~RemoteWindow();
  RemoteWindow(const RemoteWindow&) = delete;
  RemoteWindow& operator=(const RemoteWindow&) = delete;

  // Binds to the Tk application of the process `pid` on the display; false while it has
  // none there yet.
  [[nodiscard]] bool attach(pid_t pid);
  [[nodiscard]] bool attached() const { return !app_.empty(); }

  // Runs one command in the client, each word one argument; throws tk::TclError (also when
  // the client is gone).
  std::string send(const std::vector<std::string>& words);
  // The same, answering nullopt instead of throwing.
  [[nodiscard]] std::optional<std::string> try_send(const std::vector<std::string>& words);

  // The value of a global variable of the client (a label's text); nullopt when unreadable.
  [[nodiscard]] std::optional<std::string> variable(const std::string& name);
  // The path of the button that shows `text` below `top`, searched anew each time (the
  // window names its widgets as it builds them).
  [[nodiscard]] std::optional<std::string> button(const std::string& text, const std::string& top = ".");
  // The path of the entry that edits the global variable `name`, searched as `button` is.
  [[nodiscard]] std::optional<std::string> entry(const std::string& name, const std::string& top = ".");
  // Presses that button as a click does, from the client's event loop (a disabled button
  // does nothing); false when the window has no such button, or it is disabled.
  bool press(const std::string& text, const std::string& top = ".");
  // Toplevel windows other than the main one, each with the texts of its labels.
  struct Dialog {
    std::string path;
    std::string title;
    std::string text;
  };
  [[nodiscard]] std::vector<Dialog> dialogs();
  // The whole log panel text; "" when it cannot be read.
  [[nodiscard]] std::string log_text();

  // What the window manager sends when the pilot clicks the close box.
  bool request_close();

 private:
  void walk_(const std::string& widget, const std::function<bool(const std::string&)>& visit);
  // The first widget below `top` of either class whose `option` holds `value`.
  std::optional<std::string> find_(const std::string& top, std::string_view classic, std::string_view themed,
                                   const std::string& option, const std::string& value);
  tk::Interp own_;
  std::string app_;
};

}  // namespace flyvane_v2::test
