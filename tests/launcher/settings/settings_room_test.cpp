// The Settings room on its own: a real Tk root and the window's variables, a settings file in
// a temporary configuration folder, and a context whose steps only note that they ran. What
// the rest of the window does with a step is its own tests' business; here it is which steps
// the apply and the restore ask for, in which order, with which settings.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/settings/settings_window.hpp"
#include "flyvane_v2/launcher/window/window_variables.hpp"
#include "flyvane_v2/platform/env.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

namespace fs = std::filesystem;

struct Room {
  test::WindowScope scope;
  tk::Interp tk;
  WindowVariables vars{tk, "2.4.147"};
  core::FlyvaneV2AppContext app = scope.bootstrap().context;
  std::unique_ptr<WindowKit> kit;
  std::vector<std::string> steps;  // "<step>:<server of the settings it got>"
  std::vector<std::string> log;
  std::unique_ptr<SettingsWindow> room;

  explicit Room(const std::string& saved_json) {
    // Apply publishes the settings as environment variables: each goes back after the test.
    for (const auto& entry : core::LauncherSettings{}.to_env_updates()) {
      scope.env.set(entry.first, platform::Env::get(entry.first));
    }
    test::write_file(fs::path(app.config_dir) / "launcher_settings.json", saved_json);
    const auto noted = [this](std::string name) {
      return [this, name](const core::LauncherSettings& s) { steps.push_back(name + ":" + s.server_url); };
    };
    const auto counted = [this](std::string name) { return [this, name] { steps.push_back(name); }; };
    SettingsContext context{
        .tk = &tk,
        .kit = [this]() -> WindowKit& {
          if (!kit) kit = std::make_unique<WindowKit>(tk);
          return *kit;
        },
        .app = &app,
        .advanced_profile_override = [] { return false; },
        .append_log = [this](std::string_view line) { log.emplace_back(line); },
        .neighbours =
            SettingsNeighbours{
                .on_pilot_chat_notification_settings_changed = counted("chat_notify"),
                .reconfigure_pilot_chat =
                    [this](const core::LauncherSettings& before, const core::LauncherSettings& after) {
                      steps.push_back("chat_reconfigure:" + before.server_url + ">" + after.server_url);
                    },
                .stop_passenger_reaction = counted("reaction_stop"),
            },
        .steps =
            SettingsApplySteps{
                .rebuild_backend_dispatch_hook = noted("hook"),
                .apply_to_diagnostics_collectors = noted("collectors"),
                .clear_api_key_auth_state = noted("auth"),
                .clear_backend_session_invalid_state = counted("session_invalid"),
                .refresh_simbrief_status = counted("simbrief"),
                .apply_sensor_audit_setting = noted("sensor_audit"),
                .forget_xplane_heavy_ui_render = counted("heavy_render"),
                .activate_selected_telemetry_source = counted("activate"),
                .refresh_status_panels = counted("panels"),
            },
    };
    room = std::make_unique<SettingsWindow>(std::move(context), test::settings_form(vars),
                                            core::load_launcher_settings(app));
    room->_set_vars_from_settings(room->current_settings());
  }
};

// Apply and Restore ask the other parts for their steps in the order each always ran, with
// the settings just made current; the chat gets the settings before and after. Reactions
// stop only when they are switched off.
TEST(SettingsRoom, ApplyAndRestoreRunTheirStepsInTheirOrderWithTheNewSettings) {
  Room r(R"({"server_url": "https://saved.example"})");
  r.vars.server_var.set("https://typed.example");
  r.room->_apply_settings();
  EXPECT_EQ(r.room->current_settings().server_url, "https://typed.example");
  EXPECT_EQ(r.steps, (std::vector<std::string>{"chat_notify", "reaction_stop", "hook:https://typed.example",
                                               "collectors:https://typed.example", "auth:https://typed.example",
                                               "chat_reconfigure:https://saved.example>https://typed.example",
                                               "session_invalid", "simbrief", "sensor_audit:https://typed.example",
                                               "heavy_render", "activate", "panels"}));
  ASSERT_FALSE(r.log.empty());
  EXPECT_TRUE(r.log.back().starts_with("Settings applied: ")) << r.log.back();

  r.steps.clear();
  r.vars.passenger_reactions_enabled_var.set(true);
  r.room->_restore_saved_settings();  // the file still holds the saved server; reactions are off there
  EXPECT_EQ(r.room->current_settings().server_url, "https://saved.example");
  EXPECT_EQ(r.vars.server_var.get_text(), "https://saved.example");
  EXPECT_EQ(r.steps, (std::vector<std::string>{"reaction_stop", "chat_notify", "hook:https://saved.example",
                                               "chat_reconfigure:https://typed.example>https://saved.example",
                                               "sensor_audit:https://saved.example",
                                               "collectors:https://saved.example", "simbrief", "activate",
                                               "panels"}));
}

// Save + Apply that cannot write the file raises after the steps before the save took
// effect; the summary line and the steps after it never come.
TEST(SettingsRoom, AFailedSaveRaisesWithTheStepsBeforeItInEffect) {
  Room r(R"({"passenger_reactions_enabled": true})");
  // A folder where the file should be: the save cannot replace it.
  const fs::path file = fs::path(r.app.config_dir) / "launcher_settings.json";
  fs::remove(file);
  fs::create_directories(file / "blocked");
  r.vars.server_var.set("https://typed.example");
  EXPECT_THROW(r.room->_apply_settings(true), std::runtime_error);
  EXPECT_EQ(r.room->current_settings().server_url, "https://typed.example");
  ASSERT_FALSE(r.steps.empty());
  EXPECT_EQ(r.steps.back(), "sensor_audit:https://typed.example");
  for (const std::string& line : r.log) EXPECT_FALSE(line.starts_with("Settings applied: ")) << line;
}

}  // namespace
}  // namespace flyvane_v2::launcher
