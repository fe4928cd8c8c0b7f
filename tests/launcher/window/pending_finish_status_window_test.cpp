// The pending finish status line and the close warning on a real window (Tk under Xvfb),
// with the pending finish file of an earlier run in the window's configuration folder.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/pending_finish_status.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

constexpr const char* SAVED_FINISH_FILE =
    R"({"saved_at": "2026-12-19T20:00:00.000000+00:00", "items": [{"event_id": "ev-1", "session_id": "s-1"}]})";

// A window whose folder already holds one saved finish, and a watcher that answers Tk's
// warning box (recording its title and text) so a modal dialog never holds the test.
struct PendingFinishWindow {
  test::WindowScope scope;
  tk::Interp tk;
  std::unique_ptr<CockpitLauncherUI> window;
  std::string dialog;
  PendingFinishWindow() {
    test::write_file(scope.dir / core::PENDING_FINISH_FILE_NAME, SAVED_FINISH_FILE);
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, test::window_collaborators());
    tk.call({"update"});
    test::answer_message_box(
        tk, [this](const std::string& seen) { dialog = seen; }, 50, std::numeric_limits<int>::max());
  }
};

TEST(PendingFinishStatusWindow, AFinishOnlyInMemoryIsShownAsNotSavedAndWarnedAboutAtClose) {
  PendingFinishWindow w;
  // The constructor queued the earlier run's finish.
  ASSERT_EQ(w.window->_flight_session_core().pending_finish_store()->queue().size(), 1u);
  // A finish whose file write failed exists only in the queue.
  core::PendingFinishQueue queue = w.window->_flight_session_core().pending_finish_store()->queue();
  queue.push_back(std::make_shared<const Json>(Json::parse(R"({"event_id": "ev-2", "session_id": "s-2"})")));
  w.window->_flight_session_core().pending_finish_store()->set_queue(queue);

  w.window->_flight_session_core()._show_pending_finish_status(Json::parse(R"({"finish_event_id": "ev-2", "pending_finish_persisted": false})"));
  EXPECT_EQ(test::window_var(w.tk, "session_state_var"), "Session: FINISH NOT SAVED (retry only while open)");
  EXPECT_TRUE(test::has_line(*w.window, "Finish reliability | pending_state event_id=ev-2 persisted=0 ram_pending=1 "
                                        "recovery_after_restart=0"));

  w.window->_close({WindowCloseReason::close_box});
  const std::string message = core::UNSAVED_FINISH_WARNING_MESSAGE;
  EXPECT_EQ(w.dialog, "Flight finish not saved | " + message);
  EXPECT_TRUE(test::has_line(*w.window, "Finish reliability | close_with_unsaved_pending count=1: " + message));
  // The close went on, and the file is as the earlier run left it.
  EXPECT_FALSE(w.tk.root_exists());
  EXPECT_EQ(test::read_file(w.scope.dir / core::PENDING_FINISH_FILE_NAME), SAVED_FINISH_FILE);
}

TEST(PendingFinishStatusWindow, AFinishSavedInTheFileIsShownAsQueuedAndClosesWithoutWarning) {
  PendingFinishWindow w;
  w.window->_flight_session_core()._show_pending_finish_status(Json::parse(R"({"finish_event_id": "ev-1", "pending_finish_persisted": true})"));
  EXPECT_EQ(test::window_var(w.tk, "session_state_var"), "Session: FINISH QUEUED");
  EXPECT_TRUE(test::has_line(*w.window, "Finish reliability | pending_state event_id=ev-1 persisted=1 ram_pending=1"));

  w.window->_close({WindowCloseReason::close_box});
  EXPECT_EQ(w.dialog, "");
  for (const std::string& line : test::log_lines(*w.window)) {
    EXPECT_EQ(line.find("close_with_unsaved_pending"), std::string::npos) << line;
  }
  EXPECT_FALSE(w.tk.root_exists());
}

}  // namespace
}  // namespace flyvane_v2::launcher
