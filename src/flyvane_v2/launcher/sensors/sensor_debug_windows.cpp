/*
 * Builds, fills and tears down one Tk window per panel key. open() either raises the registered
 * window or goes through build(), and both paths end in render(), which takes the panel's content
 * from the host, filters it by the window's own search variable and writes the result into the
 * text. entries_ is the shared state: the filter trace, the close request and render() look their
 * window up there by key and do nothing when it is gone. Command names gather in commands_ and
 * stay registered until the destructor, even after their window has closed.
 */
#include "flyvane_v2/launcher/sensors/sensor_debug_windows.hpp"

#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/sensors/sensor_debug_detail.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

namespace {
using C = core::CockpitLauncherConstants;

void put_clipboard(tk::Interp& tk, const std::string& text) {
  try {
    // Append only adds to what the clipboard holds, so it has to be cleared first.
    tk.call({"clipboard", "clear"});
    // The "--" ends option parsing, so text that begins with a dash is still taken as content.
    tk.call({"clipboard", "append", "--", text});
  } catch (const tk::TclError&) {
    // A refused clipboard leaves nothing to report: the copy is the pilot's own gesture.
  }
}
}  // namespace

SensorDebugDetailWindows::SensorDebugDetailWindows(tk::Interp& tk, WindowKit& kit, SensorDebugWindowHost host)
    : tk_(&tk), kit_(&kit), host_(std::move(host)) {}

SensorDebugDetailWindows::~SensorDebugDetailWindows() {
  // Tk destroys child windows together with the root, so without a root only the commands remain
  // to be removed.
  if (tk_->root_exists()) {
    for (const auto& [key, entry] : entries_) {
      try {
        // A plain destroy does not raise WM_DELETE_WINDOW, so close() does not run here and the
        // map is not changed while it is being walked.
        tk_->call({"destroy", entry.window});
      } catch (const tk::TclError&) {
        // Already gone with its parent.
      }
    }
  }
  // Removed after the windows, whose key bindings and close protocol refer to these names.
  for (const std::string& name : commands_) tk_->remove_command(name);
}

std::vector<std::string> SensorDebugDetailWindows::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, entry] : entries_) out.push_back(key);
  return out;
}

void SensorDebugDetailWindows::open(std::optional<std::string_view> panel_key) {
  const std::string key = normalize_sensor_debug_panel_key(panel_key);
  const auto it = entries_.find(key);
  // An entry can outlast its window when Tk destroyed it by another way than close(), so Tk itself
  // is asked. A leftover entry falls through to build(), which overwrites it.
  if (it != entries_.end() && tk_->call({"winfo", "exists", it->second.window}) == "1") {
    try {
      tk_->call({"raise", it->second.window});
      tk_->call({"focus", "-force", it->second.window});
    } catch (const tk::TclError&) {
      // A window that cannot be raised is still refreshed below.
    }
    render(key);
    return;
  }
  build(key);
  render(key);
}

void SensorDebugDetailWindows::build(const std::string& key) {
  // The number only grows, so a reopened panel gets a new path and a new filter variable, and
  // leftovers of the earlier window cannot be taken for the current one.
  const std::string window = ".sensordebug" + std::to_string(next_window_++);
  const std::string panel(C::COLOR_PANEL), text_bright(C::COLOR_TEXT_BRIGHT), text_color(C::COLOR_TEXT);
  tk_->call({"toplevel", window, "-bg", panel});
  tk_->call({"wm", "title", window, sensor_debug_panel_title(key)});
  tk_->call({"wm", "geometry", window, "980x640"});
  tk_->call({"wm", "minsize", window, "760", "480"});
  tk_->call({"wm", "transient", window, "."});

  const std::string shell = window + ".shell";
  tk_->call({"frame", shell, "-bg", panel, "-padx", "12", "-pady", "12"});
  tk_->call({"pack", shell, "-fill", "both", "-expand", "1"});
  const std::string controls = shell + ".controls";
  tk_->call({"frame", controls, "-bg", panel});
  tk_->call({"pack", controls, "-fill", "x", "-pady", "0 8"});
  tk_->call({"label", controls + ".filter", "-text", "Filter:", "-bg", panel, "-fg", text_bright, "-font",
             kit_->font(10, "bold")});
  tk_->call({"pack", controls + ".filter", "-side", "left"});
  // Dropping the leading dot of the path gives the name: ".sensordebug0" uses
  // "::flyvane::sensor_debug_filter_sensordebug0".
  const std::string search_var = "::flyvane::sensor_debug_filter_" + window.substr(1);
  // Set before the trace is attached below, so this first write does not start a render.
  tk_->set_var(search_var, "");
  tk_->call({"ttk::entry", controls + ".search", "-textvariable", search_var, "-width", "36"});
  tk_->call({"pack", controls + ".search", "-side", "left", "-padx", "8"});
  tk_->call({"label", controls + ".hint", "-text", "Type to filter visible lines", "-bg", panel, "-fg", text_color,
             "-font", kit_->font(9)});
  tk_->call({"pack", controls + ".hint", "-side", "left"});

  const std::string wrap = shell + ".text_wrap";
  tk_->call({"frame", wrap, "-bg", panel});
  const std::string text = wrap + ".text";
  // The text widget does not exist yet. The callback only keeps its path and uses it on a click,
  // by which time the widget has been created.
  const std::string copy = kit_->button(controls, "Copy All", [this, text] { copy_all(text); });
  const std::string save = kit_->button(controls, "Save to File", [this, key] { host_.save(key); });
  // With right-side packing the first widget gets the outer edge, so "Copy All" ends up to the
  // right of "Save to File".
  tk_->call({"pack", copy, "-side", "right"});
  tk_->call({"pack", save, "-side", "right", "-padx", "0 8"});
  tk_->call({"pack", wrap, "-fill", "both", "-expand", "1"});
  tk_->call({"text", text, "-bg", "#F8FCFF", "-fg", text_bright, "-insertbackground", text_bright, "-wrap", "word",
             "-relief", "flat", "-font", kit_->font(9, {}, "Consolas"), "-state", "disabled"});
  const std::string scroll = wrap + ".scroll";
  tk_->call({"ttk::scrollbar", scroll, "-orient", "vertical", "-command", text + " yview"});
  tk_->call({text, "configure", "-yscrollcommand", scroll + " set"});
  // Packed before the text, so the scrollbar keeps its width when the window is made narrow and
  // the text gives up the space.
  tk_->call({"pack", scroll, "-side", "right", "-fill", "y"});
  tk_->call({"pack", text, "-side", "left", "-fill", "both", "-expand", "1"});

  const std::string copy_key = tk_->add_command([this, text](const std::vector<std::string>&) { return copy_selection(text); });
  const std::string all_key = tk_->add_command([this, text](const std::vector<std::string>&) { return select_all(text); });
  commands_.push_back(copy_key);
  commands_.push_back(all_key);
  // Our own command names only; "break" keeps the text class bindings of these keys from running.
  for (const char* sequence : {"<Control-c>", "<Control-C>"}) tk_->call({"bind", text, sequence, copy_key + "; break"});
  for (const char* sequence : {"<Control-a>", "<Control-A>"}) tk_->call({"bind", text, sequence, all_key + "; break"});

  // A closed window's trace may still fire on its variable: it refreshes only the entry
  // bound to that variable.
  tk_->trace_write(search_var, [this, alive = std::weak_ptr<int>(alive_), key, search_var] {
    // This check has to come before any use of the object: the trace can outlive it, and alive_
    // expires with it.
    if (alive.expired()) return;
    const auto it = entries_.find(key);
    if (it != entries_.end() && it->second.search_var == search_var) render(key);
  });
  const std::string on_close = tk_->add_command([this, key](const std::vector<std::string>&) {
    close(key);
    return std::string();
  });
  commands_.push_back(on_close);
  tk_->call({"wm", "protocol", window, "WM_DELETE_WINDOW", on_close});
  // Registered last, so callbacks find only a fully built window. The empty shown value differs
  // from any string, so the first render() writes even an empty result.
  entries_[key] = Entry{window, text, search_var, std::nullopt};
}

void SensorDebugDetailWindows::render(std::optional<std::string_view> panel_key) {
  const std::string key = normalize_sensor_debug_panel_key(panel_key);
  const auto it = entries_.find(key);
  if (it == entries_.end() || it->second.text.empty()) return;
  const std::string content = host_.content(key);
  std::string query;
  try {
    query = tk_->get_text(it->second.search_var);
  } catch (const tk::TclError&) {
    // An unreadable variable counts as an empty query.
    query.clear();
  }
  std::string shown = apply_sensor_debug_text_filter(content, query);
  Entry& entry = it->second;
  // A rewrite would lose the selection and scroll position, so an equal result leaves the widget
  // alone.
  if (entry.shown == shown) return;
  // Tk ignores insert and delete on a disabled text, so it is made editable just for the rewrite.
  tk_->call({entry.text, "configure", "-state", "normal"});
  tk_->call({entry.text, "delete", "1.0", "end"});
  tk_->call({entry.text, "insert", "end", shown});
  tk_->call({entry.text, "configure", "-state", "disabled"});
  // Recorded only after the Tk calls went through. If one throws, the old value stays and the next
  // render() tries again.
  entry.shown = std::move(shown);
}

void SensorDebugDetailWindows::render_all() {
  // keys() returns a copy, so an entry erased during the loop does not break the iteration.
  for (const std::string& key : keys()) {
    if (entries_.count(key) != 0) render(key);
  }
}

void SensorDebugDetailWindows::close(const std::string& panel_key) {
  // The key is used as given, unlike in open() and render(), so callers must pass it already
  // normalised.
  const auto it = entries_.find(panel_key);
  if (it == entries_.end()) return;
  // The path is copied because erasing frees the entry. Erasing before the destroy means that a
  // callback running during the destroy finds nothing to refresh.
  const std::string window = it->second.window;
  entries_.erase(it);
  tk_->call({"destroy", window});
}

void SensorDebugDetailWindows::copy_all(const std::string& text) {
  std::string content;
  try {
    // Reads the widget, so only the lines left by the filter are copied. "end-1c" leaves out the
    // newline Tk itself keeps at the end of a text.
    content = tk_->call({text, "get", "1.0", "end-1c"});
  } catch (const tk::TclError&) {
    return;
  }
  if (!content.empty()) put_clipboard(*tk_, content);
}

std::string SensorDebugDetailWindows::copy_selection(const std::string& text) {
  std::string selected;
  try {
    selected = tk_->call({text, "get", "sel.first", "sel.last"});
  } catch (const tk::TclError&) {
    return "break";  // nothing selected
  }
  if (!selected.empty()) put_clipboard(*tk_, selected);
  return "break";
}

std::string SensorDebugDetailWindows::select_all(const std::string& text) {
  try {
    tk_->call({text, "tag", "add", "sel", "1.0", "end-1c"});
    // Moving the insertion mark to the start makes the "see" below scroll to the top.
    tk_->call({text, "mark", "set", "insert", "1.0"});
    tk_->call({text, "see", "insert"});
    tk_->call({"focus", text});
  } catch (const tk::TclError&) {
    // The remaining steps are skipped; the key is still handled.
  }
  return "break";
}

}  // namespace flyvane_v2::launcher
