// The Diagnostics room: its file references, the snapshot and its text, and the Diagnostics
// window. Tk thread only, reads only.
#include "flyvane_v2/launcher/diagnostics/diagnostics_window.hpp"

#include <exception>
#include <string>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_file_refs.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_sample_snapshot.hpp"
#include "flyvane_v2/launcher/diagnostics/diagnostics_snapshot_text.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

DiagnosticsWindow::DiagnosticsWindow(DiagnosticsContext context) : context_(std::move(context)) {}

// The commands capture this, so they must leave the interpreter before the object is gone. Each
// removal has its own catch: an exception leaving a destructor would end the program, and one
// failure must not keep the others registered.
DiagnosticsWindow::~DiagnosticsWindow() {
  for (const std::string& command : diagnostics_commands_) {
    try {
      context_.tk->remove_command(command);
    } catch (...) {
    }
  }
}

// ---- file references and pending finishes

Json DiagnosticsWindow::_diagnostics_path_info(const std::optional<std::filesystem::path>& path) {
  return diagnostics_path_info(path);
}

std::filesystem::path DiagnosticsWindow::_diagnostics_export_dir() const { return context_.config_dir / "diagnostics"; }

// Three steps: no path when the configuration folder is blank, then the path the settings were
// really loaded from, then the default name in the folder. The blank test comes first, so a loaded
// path is not reported without a folder.
std::optional<std::filesystem::path> DiagnosticsWindow::_diagnostics_settings_path() const {
  if (text::strip(context_.config_dir.string()).empty()) return std::nullopt;
  if (context_.loaded_settings_path) {
    std::filesystem::path loaded = context_.loaded_settings_path();
    if (!loaded.empty()) return loaded;
  }
  return context_.config_dir / "launcher_settings.json";
}

// Applies the same blank test as the settings path, so that no log path is built from an empty
// folder name.
std::optional<std::filesystem::path> DiagnosticsWindow::_diagnostics_update_log_path() const {
  if (text::strip(context_.config_dir.string()).empty()) return std::nullopt;
  return core::update_log_path(context_.config_dir.string());
}

Json DiagnosticsWindow::_diagnostics_pending_finish_payloads() {
  // The hook is optional; without it the queue reads as an empty list and not as null.
  return context_.pending_finish_payloads ? context_.pending_finish_payloads() : Json::array();
}

Json DiagnosticsWindow::_diagnostics_sample_snapshot(const core::TelemetrySample* sample) {
  return diagnostics_sample_snapshot(sample);
}

// ---- the artifacts and the snapshot

Json DiagnosticsWindow::_msfs_beacon_diagnostic_artifacts() {
  return msfs_beacon_diagnostic_artifacts(context_.beacon_artifact_sources());
}

// The sources are asked for anew at each build and not kept, so every refresh works from what the
// context supplies at that moment.
Json DiagnosticsWindow::_build_diagnostics_snapshot() { return build_client_diagnostics_snapshot(context_.sources()); }

std::string DiagnosticsWindow::_format_diagnostics_snapshot_text(const Json& snapshot) {
  return format_diagnostics_snapshot_text(snapshot);
}

// ---- the Diagnostics window

void DiagnosticsWindow::_show_diagnostics_dialog() {
  // Shows at most one window: a living one is raised and refreshed, otherwise a new one is built
  // from scratch and filled at the end.
  auto& tk = *context_.tk;
  if (diagnostics_window_) {
    bool exists = false;
    try {
      // A remembered name is no proof of a window, since Tk may have destroyed it without going
      // through close_diagnostics_window. An error from the query counts as gone, and a new window
      // is built.
      exists = tk.call({"winfo", "exists", *diagnostics_window_}) == "1";
    } catch (const std::exception&) {
      exists = false;
    }
    if (exists) {
      // Raising and focusing are a courtesy; if they fail, the refresh below still runs.
      try {
        tk.call({"raise", *diagnostics_window_});
        tk.call({"focus", "-force", *diagnostics_window_});
      } catch (const std::exception&) {
      }
      _refresh_diagnostics_window();
      return;
    }
  }
  WindowKit& kit = context_.kit();
  // Commands of an earlier window are released here and not on closing, because the Close command
  // is itself still running while close_diagnostics_window works.
  for (const std::string& command : diagnostics_commands_) tk.remove_command(command);
  diagnostics_commands_.clear();
  const std::string panel(core::CockpitLauncherConstants::COLOR_PANEL),
      bright(core::CockpitLauncherConstants::COLOR_TEXT_BRIGHT);
  const std::string window = kit.child_name(".", "diagnostics");
  tk.call({"toplevel", window});
  diagnostics_window_ = window;
  tk.call({"wm", "title", window, "Diagnostics"});
  tk.call({window, "configure", "-bg", panel});
  tk.call({"wm", "geometry", window, "760x560"});
  tk.call({"wm", "minsize", window, "620", "420"});
  // Tying the window to the main one is optional: if Tk refuses, it stays an independent window.
  try {
    tk.call({"wm", "transient", window, "."});
  } catch (const std::exception&) {
  }
  const std::string body = window + ".body";
  tk.call({"frame", body, "-bg", panel, "-padx", "14", "-pady", "14"});
  tk.call({"pack", body, "-fill", "both", "-expand", "1"});
  tk.call({"label", body + ".heading", "-text", "Diagnostics", "-bg", panel, "-fg", bright, "-font",
           kit.font(12, "bold")});
  tk.call({"pack", body + ".heading", "-anchor", "w"});
  const std::string frame = body + ".text_frame";
  tk.call({"frame", frame, "-bg", panel});
  tk.call({"pack", frame, "-fill", "both", "-expand", "1", "-pady", "10 8"});
  const std::string text = frame + ".text";
  const std::string scrollbar = frame + ".scroll";
  // Disabled so that the user cannot type into the snapshot. Lines are not wrapped and the font is
  // fixed-width, which keeps the JSON indentation readable.
  tk.call({"text", text, "-bg", "#F8FCFF", "-fg", bright, "-insertbackground", bright, "-wrap", "none", "-relief",
           "flat", "-height", "22", "-font", kit.font(9, {}, "Consolas"), "-state", "disabled", "-takefocus",
           "1"});
  // Scrolling needs both directions: the scrollbar moves the text through yview, and the text
  // reports its position back through set in the next call.
  tk.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command", text + " yview"});
  tk.call({text, "configure", "-yscrollcommand", scrollbar + " set"});
  // The scrollbar is packed first: packed after the text it would be pushed out of a narrow window.
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  tk.call({"pack", text, "-side", "left", "-fill", "both", "-expand", "1"});
  diagnostics_text_ = text;
  const std::string buttons = body + ".buttons";
  tk.call({"frame", buttons, "-bg", panel});
  tk.call({"pack", buttons, "-anchor", "e"});
  // Each command name is stored before its button is made, so that back() names the right command
  // and the name can be removed later.
  diagnostics_commands_.push_back(tk.add_command([this](const std::vector<std::string>&) {
    _refresh_diagnostics_window();
    return std::string();
  }));
  tk.call({"pack", kit.script_button(buttons, "Refresh", diagnostics_commands_.back()), "-side", "left"});
  diagnostics_commands_.push_back(tk.add_command([this](const std::vector<std::string>&) {
    // The hook is tested at the click, so without one the button does nothing.
    if (context_.save_bundle_locally) context_.save_bundle_locally();
    return std::string();
  }));
  tk.call({"pack", kit.script_button(buttons, "Save Bundle Locally", diagnostics_commands_.back(), {.accent = true}),
           "-side", "left", "-padx", "8 0"});
  // The window name is captured by value. Closing resets diagnostics_window_ before it destroys
  // the window, so a reference to that member would no longer be valid by then.
  diagnostics_commands_.push_back(tk.add_command([this, window](const std::vector<std::string>&) {
    close_diagnostics_window(window);
    return std::string();
  }));
  tk.call({"pack", kit.script_button(buttons, "Close", diagnostics_commands_.back()), "-side", "left", "-padx",
           "8 0"});
  // The title bar's close button runs the same command as Close. Tk's default would destroy the
  // window but leave the stored names behind.
  tk.call({"wm", "protocol", window, "WM_DELETE_WINDOW", diagnostics_commands_.back()});
  // Runs last, because the refresh needs the text widget's name and does nothing without it.
  _refresh_diagnostics_window();
}

void DiagnosticsWindow::close_diagnostics_window(const std::string& window) {
  // Forgotten first, so that a failing destroy cannot leave them naming a dead window.
  diagnostics_window_.reset();
  diagnostics_text_.reset();
  // The window may already be gone, in which case there is nothing left to do.
  try {
    context_.tk->call({"destroy", window});
  } catch (const std::exception&) {
  }
}

void DiagnosticsWindow::_refresh_diagnostics_window() {
  // Returns before the snapshot is built, so no work is done while no window is open.
  if (!diagnostics_text_) return;
  // The whole text is made before the widget is touched: if building it throws, the old text stays
  // on show.
  const std::string text = _format_diagnostics_snapshot_text(_build_diagnostics_snapshot());
  const std::string widget = *diagnostics_text_;
  try {
    // A disabled Tk text widget ignores insert and delete from scripts too, so it is enabled for
    // the exchange and locked again afterwards.
    context_.tk->call({widget, "configure", "-state", "normal"});
    context_.tk->call({widget, "delete", "1.0", "end"});
    context_.tk->call({widget, "insert", "1.0", text});
    context_.tk->call({widget, "configure", "-state", "disabled"});
  } catch (const std::exception&) {
    // The widget went with its window: the refresh ends here.
  }
}

}  // namespace flyvane_v2::launcher
