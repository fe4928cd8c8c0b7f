// What the sources ask of the window itself: its log, the listener panels' and the MSFS
// connector's texts, the sidebar, whether it is still open, its periodic task runner and the
// start-up update hold. The window answers it. Tk thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::launcher {

enum class SourcePanelText : std::uint8_t;  // telemetry_sources.hpp
enum class ConnectorText;                    // msfs_connector_manager.hpp

class SourcesWindow {
 public:
  virtual ~SourcesWindow() = default;
  virtual void log(std::string_view line) = 0;
  virtual void show_panel_text(SourcePanelText which, std::string_view text) = 0;
  virtual void show_connector_text(ConnectorText which, std::string_view text) = 0;
  virtual void refresh_sidebar_status() = 0;
  // False once the window has closed: a sample's consumption can hold a dialog open, whose
  // wait runs Tk's loop, and the close may come in it.
  [[nodiscard]] virtual bool window_open() = 0;
  virtual void run_periodic_task(std::string_view name, const std::function<void()>& task, Json& extra) = 0;
  // True until the start-up update decision is made: no source is activated before it.
  [[nodiscard]] virtual bool startup_update_decision_pending() = 0;
};

}  // namespace flyvane_v2::launcher
