// The window's geometry saved into the launcher settings when the window closes.
#include <cstdlib>
#include <exception>
#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "flyvane_v2/launcher/settings/settings_save_log.hpp"
#include "flyvane_v2/launcher/settings/settings_window.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {
namespace {

struct ReadGeometry {
  int width = 0, height = 0, x = 0, y = 0;
};

// "WxH+X+Y" as Tk reports it; an offset after "-" counts from the far screen edge.
std::optional<ReadGeometry> read_root_geometry(tk::Interp& tk) {
  static const std::regex shape(R"(^(\d+)x(\d+)([+-])(-?\d+)([+-])(-?\d+)$)");
  const std::string text = tk.call({"wm", "geometry", "."});
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return std::nullopt;
  ReadGeometry g;
  g.width = std::atoi(m[1].str().c_str());
  g.height = std::atoi(m[2].str().c_str());
  g.x = std::atoi(m[4].str().c_str());
  g.y = std::atoi(m[6].str().c_str());
  if (m[3] == "-") g.x = std::atoi(tk.call({"winfo", "screenwidth", "."}).c_str()) - g.width - g.x;
  if (m[5] == "-") g.y = std::atoi(tk.call({"winfo", "screenheight", "."}).c_str()) - g.height - g.y;
  return g;
}

}  // namespace

void SettingsWindow::_persist_window_geometry(bool display_available) {
  try {
    if (!context_.tk->root_exists()) return;
    auto& tk = *context_.tk;
    if (display_available) tk.call({"update", "idletasks"});
    bool maximized = false;
    try {
      maximized = tk.call({"wm", "attributes", ".", "-zoomed"}) == "1";
    } catch (const tk::TclError&) {
    }
    core::LauncherSettings updated = settings_;
    // A maximised window keeps the size it is restored to, not the screen's.
    if (!maximized) {
      const std::optional<ReadGeometry> geometry = read_root_geometry(tk);
      if (!geometry) return;
      updated.window_width = geometry->width;
      updated.window_height = geometry->height;
      updated.window_x = geometry->x;
      updated.window_y = geometry->y;
    }
    updated.window_maximized = maximized;
    updated.tablet_window_geometry_saved = context_.custom_window_shell_active && context_.custom_window_shell_active();
    const core::LauncherSettingsSaveResult saved = core::save_launcher_settings(*context_.app, updated);
    for (const std::string& line : settings_save_log_lines(saved)) append_log_(line);
    if (!saved.error) settings_ = std::move(updated);
  } catch (const std::exception&) {
    // Losing the window's size is no reason to keep the window from closing.
  }
}

}  // namespace flyvane_v2::launcher
