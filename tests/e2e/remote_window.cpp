/*
 * Drives another process's Tk window from an interpreter of the test's own: own_ builds and sends
 * the scripts, app_ names the application that receives them. attach has to fill app_ before the
 * queries can reach a client. Queries go through try_send, so a client that cannot answer reads as
 * nullopt, an empty text or false rather than as an exception. The widget lookups share one
 * recursive walk, which asks the client again at each step, so nothing about its widgets is
 * cached. Only request_close leaves Tk's send, for an X connection opened for that one message.
 */
#include "e2e/remote_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <functional>

#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::test {

namespace {
// Tk adds a suffix such as " #2" when an application name is already taken, so attach compares by
// prefix and passes over the drivers of tests running at the same time too.
constexpr const char* kDriverName = "flyvane_e2e_driver";
}  // namespace

RemoteWindow::RemoteWindow() {
  // The driver stays out of sight and out of the client's way in the registry of names.
  own_.call({"wm", "withdraw", "."});
  own_.call({"tk", "appname", kDriverName});
}

RemoteWindow::~RemoteWindow() = default;

bool RemoteWindow::attach(pid_t pid) {
  // The answer is a Tcl list whose names may hold spaces ("name #2"), so Tcl itself counts and
  // picks the elements; splitting at blanks would tear such a name apart.
  const std::string interps = own_.call({"winfo", "interps"});
  const int count = std::atoi(own_.call({"llength", interps}).c_str());
  for (int i = 0; i < count; ++i) {
    const std::string name = own_.call({"lindex", interps, std::to_string(i)});
    // Drivers (this one among them) answer only while they send themselves: never asked.
    if (name.starts_with(kDriverName)) continue;
    // Other clients may share the display; a name left in the registry by an application
    // that has gone answers no send.
    app_ = name;
    // send addresses whatever app_ holds, so the candidate is stored before it is asked for its
    // process id. A wrong candidate is overwritten by the next one.
    if (try_send({"pid"}) == std::optional<std::string>(std::to_string(pid))) return true;
  }
  // Without this the last candidate would stay in app_ and attached() would report true after a
  // failed search.
  app_.clear();
  return false;
}

std::string RemoteWindow::send(const std::vector<std::string>& words) {
  // One properly quoted script: each word reaches the client as one word.
  std::vector<std::string> list{"list"};
  list.insert(list.end(), words.begin(), words.end());
  // Tcl's list command does the quoting: the words set, x and "a b" become the script set x {a b},
  // which the client evaluates as three words again.
  const std::string script = own_.call(list);
  return own_.call({"send", "--", app_, script});
}

// An empty answer from the client stays an empty string; nullopt stands for a Tcl error alone.
// Other exceptions pass through.
std::optional<std::string> RemoteWindow::try_send(const std::vector<std::string>& words) {
  try {
    return send(words);
  } catch (const tk::TclError&) {
    return std::nullopt;
  }
}

std::optional<std::string> RemoteWindow::variable(const std::string& name) { return try_send({"set", name}); }

// Visits a widget before its children, and never `top` itself. A widget destroyed between two
// sends gives no children, and its branch is passed over.
void RemoteWindow::walk_(const std::string& widget, const std::function<bool(const std::string&)>& visit) {
  const std::optional<std::string> children = try_send({"winfo", "children", widget});
  if (!children) return;
  for (const std::string& path : text::split_whitespace(*children)) {
    if (!visit(path)) return;
    walk_(path, visit);
  }
}

std::optional<std::string> RemoteWindow::find_(const std::string& top, std::string_view classic, std::string_view themed,
                                               const std::string& option, const std::string& value) {
  std::optional<std::string> found;
  walk_(top, [&](const std::string& path) {
    const std::optional<std::string> cls = try_send({"winfo", "class", path});
    // The class is compared first because cget raises an error for an option the widget's class
    // lacks. Both option and value must match exactly, so a variable is found only under the
    // spelling the widget was given.
    if ((cls == std::optional<std::string>(classic) || cls == std::optional<std::string>(themed)) &&
        try_send({path, "cget", option}) == std::optional<std::string>(value)) {
      found = path;
      return false;
    }
    return true;
  });
  return found;
}

std::optional<std::string> RemoteWindow::button(const std::string& text, const std::string& top) {
  return find_(top, "Button", "TButton", "-text", text);
}

std::optional<std::string> RemoteWindow::entry(const std::string& name, const std::string& top) {
  return find_(top, "Entry", "TEntry", "-textvariable", name);
}

bool RemoteWindow::press(const std::string& text, const std::string& top) {
  const std::optional<std::string> path = button(text, top);
  if (!path || try_send({*path, "cget", "-state"}) == std::optional<std::string>("disabled")) return false;
  // Run by the client's own event loop, as a click is: a command that opens a modal prompt
  // must not hold this send, or nobody could answer the prompt.
  return try_send({"after", "0", *path, "invoke"}).has_value();
}

std::vector<RemoteWindow::Dialog> RemoteWindow::dialogs() {
  std::vector<Dialog> out;
  const std::optional<std::string> children = try_send({"winfo", "children", "."});
  if (!children) return out;
  for (const std::string& path : text::split_whitespace(*children)) {
    // A toplevel names itself here, while an ordinary child of the main window names ".". Only
    // direct children of "." are considered.
    if (try_send({"winfo", "toplevel", path}) != std::optional<std::string>(path)) continue;
    if (try_send({"winfo", "ismapped", path}) != std::optional<std::string>("1")) continue;
    Dialog dialog{path, try_send({"wm", "title", path}).value_or(""), ""};
    walk_(path, [&](const std::string& widget) {
      const std::optional<std::string> cls = try_send({"winfo", "class", widget});
      if (cls == std::optional<std::string>("Label") || cls == std::optional<std::string>("Message") ||
          cls == std::optional<std::string>("TLabel")) {
        dialog.text += try_send({widget, "cget", "-text"}).value_or("") + "\n";
      }
      return true;
    });
    out.push_back(std::move(dialog));
  }
  return out;
}

std::string RemoteWindow::log_text() {
  std::string text;
  walk_(".", [&](const std::string& widget) {
    if (widget.find(".logs") == std::string::npos ||
        try_send({"winfo", "class", widget}) != std::optional<std::string>("Text")) {
      return true;
    }
    // A Tk text widget returns a final newline up to "end" even when it is empty, so an empty
    // result means that no log text was read.
    text = try_send({widget, "get", "1.0", "end"}).value_or("");
    return false;
  });
  return text;
}

bool RemoteWindow::request_close() {
  const std::optional<std::string> frame = try_send({"wm", "frame", "."});
  if (!frame) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // Tk gives the frame as a hexadecimal id such as 0x1a00003; base 0 lets strtoul follow the
  // prefix.
  event.xclient.window = static_cast<Window>(std::strtoul(frame->c_str(), nullptr, 0));
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask and no propagation, X delivers the event to the client that created
  // the window. A nonzero status says only that the event could be encoded, not that the client
  // has acted on it.
  const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0;
}

}  // namespace flyvane_v2::test
