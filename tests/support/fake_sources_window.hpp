// The window as the sources room asks it: the lines it logs, the panels' texts (every panel
// and connector write counted), the sidebar's refreshes, and whether it is open and holds the
// sources for the start-up update, as a test sets them; a periodic task runs at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/launcher/sources/msfs_connector_manager.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"

namespace flyvane_v2::test {

struct FakeSourcesWindow final : launcher::SourcesWindow {
  std::vector<std::string> lines;
  std::map<launcher::SourcePanelText, std::string> panels;
  int panel_writes = 0;
  int sidebar_refreshes = 0;
  bool open = true;
  bool update_decision_pending = false;

  void log(std::string_view line) override { lines.emplace_back(line); }
  void show_panel_text(launcher::SourcePanelText which, std::string_view text) override {
    panels[which] = text;
    ++panel_writes;
  }
  void show_connector_text(launcher::ConnectorText, std::string_view) override { ++panel_writes; }
  void refresh_sidebar_status() override { ++sidebar_refreshes; }
  bool window_open() override { return open; }
  void run_periodic_task(std::string_view, const std::function<void()>& task, Json&) override { task(); }
  bool startup_update_decision_pending() override { return update_decision_pending; }
};

}  // namespace flyvane_v2::test
