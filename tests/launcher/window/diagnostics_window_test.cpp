// The Diagnostics window and the client diagnostics snapshot on a real window (Tk under
// Xvfb): one instance, raise and refresh, both close paths, and the snapshot of the
// window's own state.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

struct DiagnosticsWindow {
  test::WindowScope scope;
  tk::Interp tk;
  std::unique_ptr<CockpitLauncherUI> window;
  DiagnosticsWindow() {
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, test::window_collaborators());
    test::hold_runtime_tick(*window);
    tk.call({"update"});
  }
  [[nodiscard]] std::string shown_text() {
    return tk.call({*window->_diagnostics_text(), "get", "1.0", "end-1c"});
  }
};

TEST(DiagnosticsWindow, OpensOnceShowsTheSnapshotTextAndClosesBothWays) {
  DiagnosticsWindow w;
  w.window->_refresh_diagnostics_window();  // no window: nothing is built or shown
  EXPECT_FALSE(w.window->_diagnostics_window().has_value());

  w.window->_show_diagnostics_dialog();
  ASSERT_TRUE(w.window->_diagnostics_window().has_value());
  const std::string top = *w.window->_diagnostics_window();
  const std::string text_widget = *w.window->_diagnostics_text();
  EXPECT_EQ(w.tk.call({"wm", "title", top}), "Diagnostics");
  EXPECT_EQ(w.tk.call({"wm", "minsize", top}), "620 420");
  EXPECT_EQ(w.tk.call({text_widget, "cget", "-state"}), "disabled");
  EXPECT_EQ(w.tk.call({text_widget, "cget", "-wrap"}), "none");
  std::string text = w.shown_text();
  EXPECT_EQ(text.rfind("Generated UTC: ", 0), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("Client: flyvane_v2.desktop.2.4.147 | Product: Norvell Flyvane v2 Desktop"), std::string::npos);
  EXPECT_NE(text.find("\"schema\": \"flyvane_v2.client_diagnostics.v1\""), std::string::npos);

  // The pilot cannot type into it; a second open raises and refreshes the same window.
  w.tk.call({text_widget, "insert", "1.0", "typed"});
  EXPECT_EQ(w.shown_text(), text);
  w.tk.call({"wm", "title", top, "stale"});
  w.window->_show_diagnostics_dialog();
  EXPECT_EQ(*w.window->_diagnostics_window(), top);
  EXPECT_EQ(w.tk.call({"winfo", "exists", top}), "1");

  // The title-bar close runs the same handler as Close.
  w.tk.call({w.tk.call({"wm", "protocol", top, "WM_DELETE_WINDOW"})});
  EXPECT_FALSE(w.window->_diagnostics_window().has_value());
  EXPECT_FALSE(w.window->_diagnostics_text().has_value());
  EXPECT_EQ(w.tk.call({"winfo", "exists", top}), "0");

  w.window->_show_diagnostics_dialog();
  ASSERT_TRUE(w.window->_diagnostics_window().has_value());
  const std::string second = *w.window->_diagnostics_window();
  EXPECT_NE(second, top);
  // The last button of the row is Close.
  const std::string buttons = w.tk.call({"pack", "slaves", second + ".body.buttons"});
  const std::string close_button = buttons.substr(buttons.rfind(' ') + 1);
  EXPECT_EQ(w.tk.call({close_button, "cget", "-text"}), "Close");
  w.tk.call({close_button, "invoke"});
  EXPECT_FALSE(w.window->_diagnostics_window().has_value());
  EXPECT_EQ(w.tk.call({"winfo", "exists", second}), "0");
}

TEST(DiagnosticsWindow, ASnapshotOfTheWindowsOwnStateKeepsSecretsAndPathsOut) {
  DiagnosticsWindow w;
  test::enter_window_var(w.tk, "api_key_var", "fv_live_abcdef0123456789");
  const Json snapshot = w.window->_build_diagnostics_snapshot();
  ASSERT_EQ(snapshot.size(), 60u);
  EXPECT_EQ(snapshot["client"]["client_version"], "flyvane_v2.desktop.2.4.147");
  EXPECT_EQ(snapshot["client"]["config_dir_basename"], w.scope.dir.path().filename().string());
  EXPECT_EQ(snapshot["paths"]["settings_file"]["path_basename"], "launcher_settings.json");
  EXPECT_EQ(snapshot["paths"]["support_export_dir_basename"], "diagnostics");
  EXPECT_EQ(snapshot["session"]["session_active"], false);
  EXPECT_EQ(snapshot["files"]["periodic_tasks_log_backups"], 2);
  const std::string json = pyjson::dumps(snapshot);
  EXPECT_EQ(json.find("fv_live_abcdef0123456789"), std::string::npos);
  EXPECT_EQ(json.find(w.scope.dir.path().string()), std::string::npos);
  EXPECT_FALSE(CockpitLauncherUI::_format_diagnostics_snapshot_text(snapshot).empty());
}

}  // namespace
}  // namespace flyvane_v2::launcher
