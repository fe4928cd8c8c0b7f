// The update room on its own: a real Tk root, the Client Updates card's variables, a
// configuration folder of its own and a context that notes what the room asks of the rest of
// the window (the periodic-task runner, the start-up hold, the hand-off's steps). What the
// window does with each step is its own tests' business; here it is when the room asks for
// which, with what.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/kit/window_kit.hpp"
#include "flyvane_v2/launcher/update/update_window.hpp"
#include "flyvane_v2/launcher/window/window_variables.hpp"
#include "flyvane_v2/tk/dialogs.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

namespace fs = std::filesystem;

core::UpdateManifest release(std::string sha256) {
  core::UpdateManifest manifest;
  manifest.latest_version = "2.5.0";
  manifest.minimum_supported_version = "2.0.0";
  manifest.download_url = "releases/flyvane.tar.gz";
  manifest.sha256 = std::move(sha256);
  return manifest;
}

// A check that finds 2.5.0 to install at start.
core::UpdateCheckResult found(const core::UpdateManifest& manifest) {
  core::UpdateCheckResult result;
  result.ok = true;
  result.manifest = manifest;
  core::UpdateDecision decision;
  decision.current_version = "2.4.147";
  decision.update_available = true;
  decision.latest_version = "2.5.0";
  decision.minimum_supported_version = "2.0.0";
  result.decision = decision;
  return result;
}

struct Room {
  test::WindowScope scope;
  tk::Interp tk;
  WindowVariables vars{tk, "2.4.147"};
  tk::ModalDialogs dialogs{tk};
  core::FlyvaneV2AppContext app = scope.bootstrap().context;
  std::unique_ptr<WindowKit> kit;
  test::TempDir bundle;
  std::vector<std::string> asked;  // what the room asked of the window, in order
  std::vector<std::string> log;
  core::UpdateCheckResult answer = test::offline_update_check({});
  std::unique_ptr<UpdateWindow> room;

  explicit Room(bool updater_present) {
    if (updater_present) {
      fs::copy_file(FLYVANE_FAKE_UPDATER, bundle / "flyvane_updater");
      fs::permissions(bundle / "flyvane_updater", fs::perms::owner_all);
    }
    UpdaterRuntime runtime;
    runtime.packaged = true;
    runtime.process_executable = bundle / "Norvell-Flyvane-v2";
    UpdateWindowContext context{
        .tk = &tk,
        .kit = [this]() -> WindowKit& {
          if (!kit) kit = std::make_unique<WindowKit>(tk);
          return *kit;
        },
        .dialogs = &dialogs,
        .app = &app,
        .collect_settings = [] { return core::LauncherSettings{}.normalized(); },
        .append_log = [this](std::string_view line) { log.emplace_back(line); },
        .flight_active = [] { return false; },
        .ui_alive = [] { return true; },
        .release_startup_hold = [this](std::string_view outcome) { asked.push_back("hold:" + std::string(outcome)); },
        .run_periodic_task =
            [this](std::string_view name, const std::function<void()>& callback, Json* details) {
              callback();
              asked.push_back(std::string(name) + ":" + (details ? details->dump() : "-"));
            },
        .finalize_close_without_update = [this] { asked.emplace_back("finalize_close"); },
        .wind_down_for_updater = [this](std::string_view version) { asked.push_back("wind_down:" + std::string(version)); },
        .resume_after_failed_updater_launch = [this] { asked.emplace_back("resume"); },
        .close_for_updater = [this] { asked.emplace_back("close"); },
        .run_update_check = [this](const core::UpdateCheckRequest&) { return answer; },
        .run_update_check_inline = true,
        .updater_runtime = runtime,
    };
    room = std::make_unique<UpdateWindow>(std::move(context),
                                          UpdateVariables{vars.update_version_var, vars.update_status_var,
                                                          vars.update_notes_var});
  }
};

// The check's worker only fills the queue; the tick's drain applies what waits, timed under
// its task name with the queue's size before and the count it applied, and an idle drain
// applies nothing.
TEST(UpdateRoom, TheCheckIsAppliedByTheTimedDrainNotByItsWorker) {
  Room r(false);
  r.room->_check_for_updates_now();
  EXPECT_TRUE(r.room->_update_check_in_progress());
  EXPECT_EQ(r.room->_pending_update_check_results().size(), 1u);
  EXPECT_TRUE(r.asked.empty());

  r.room->_drain_update_check_results();
  EXPECT_FALSE(r.room->_update_check_in_progress());
  EXPECT_TRUE(r.room->_update_check_completed_this_session());
  EXPECT_EQ(r.vars.update_status_var.get_text(), "Update check failed: URLError: offline in tests.");
  EXPECT_EQ(r.log.back(), "Update | Update check finished.");
  r.room->_drain_update_check_results();
  EXPECT_EQ(r.asked, (std::vector<std::string>{
                         R"(runtime_tick.drain_update_check_results:{"queue_size_before":1,"delivered":1})",
                         R"(runtime_tick.drain_update_check_results:{"queue_size_before":0,"delivered":0})"}));
}

// A start-up check that finds an update hands it over: the window winds down, the updater
// starts, the window closes. Without an updater nothing is wound down and the hold goes with
// its outcome.
TEST(UpdateRoom, AStartupInstallAsksTheWindowToWindDownThenCloseOrReleasesTheHold) {
  struct Case {
    const char* name;
    bool updater_present;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"updater present", true, {"wind_down:2.5.0", "close"}},
      {"updater missing", false, {"hold:updater_missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Room r(c.updater_present);
    r.answer = found(release("abc123"));
    r.room->_start_startup_update_check();
    for (const UpdateCheckDelivery& delivery : r.room->_pending_update_check_results().drain()) {
      r.room->_finish_update_check(delivery.result, delivery.user_initiated, delivery.startup, delivery.trace_records);
    }
    EXPECT_EQ(r.asked, c.asked);
    EXPECT_EQ(core::load_update_state(r.scope.dir.path()).status,
              c.updater_present ? "ready_to_install" : "update_found");
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
