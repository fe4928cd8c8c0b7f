// The manual finish of the real window (Tk under Xvfb): a stored finish sent to a loopback
// backend on the transport runtime's terminal lane, its outcome applied on the Tk thread by
// the window's own hand-over while the Tk loop runs, with the pending finish file in the
// window's configuration folder and a recording browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/sources/telemetry_sources.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/manual_finish.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// A running flight whose finish is stored, as the stop handling leaves it just before it
// hands the finish over.
struct ManualFinishingWindow {
  // `manual_clock`: the window's monotonic clock reads `now`, which only the test moves.
  explicit ManualFinishingWindow(test::FakeBackend::Options options = {}, bool manual_clock = false)
      : backend(options) {
    test::write_file(scope.dir / "launcher_settings.json",
                     R"({"server_url": ")" + backend.base_url() + R"(", "pilot_api_key": "fv_finish"})");
    CockpitCollaborators collaborators = test::window_collaborators();
    if (manual_clock) collaborators.monotonic_clock = [this] { return now; };
    collaborators.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return platform::UrlOpenOutcome{.accepted = true, .error_kind = ""};
    };
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    window->_flight_session_core().session_runtime()->activate("sess-fin", "flt-fin");
    window->_flight_session_core().set_flight_running(true);
    EXPECT_TRUE(window->_flight_session_core().pending_finish_store()->persist(payload()));
  }
  static Json payload(const std::string& event_id = "evt-fin") {
    return Json{{"event_id", event_id},
                {"session_id", "sess-fin"},
                {"flight_id", "flt-fin"},
                {"event_type", "flight_finished"},
                {"flight_outcome", "completed"}};
  }
  static Json context(const std::string& event_id = "evt-fin") {
    return Json{{"finish_event_id", event_id},      {"active_session_id", "sess-fin"},
                {"active_flight_id", "flt-fin"},    {"finish_mapping", payload(event_id)},
                {"pending_finish_persisted", true}, {"finish_initiated_by", "manual_stop_button"}};
  }
  bool schedule(std::int64_t attempts = 3) {
    return window->_flight_session_core().manual_finish()._schedule_manual_finish_dispatch(payload(), context(), attempts, {0.05, 0.05});
  }
  bool inflight() {
    return window->_flight_session_core().manual_finish().dispatch_inflight();
  }
  void settle() {
    test::run_tk_for(root, 10000, [this] { return !inflight(); });
  }
  std::size_t finish_requests() {
    std::size_t n = 0;
    for (const auto& request : backend.requests()) n += request.path == test::kFinish ? 1 : 0;
    return n;
  }
  bool stored() { return std::filesystem::exists(scope.dir / core::PENDING_FINISH_FILE_NAME); }
  std::size_t lines(const std::string& line) {
    const std::vector<std::string> all = test::log_lines(*window);
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }

  test::FakeBackend backend;
  test::WindowScope scope;
  double now = 1000.0;
  tk::Interp root;
  std::vector<std::string> opened;
  std::unique_ptr<CockpitLauncherUI> window;
};

constexpr const char* kManualFinishAccepted = R"({"status": "accepted", "flight_id": 4242})";

TEST(ManualFinishWindow, AnAcceptedFinishClearsTheStoredItemOpensTheReportOnceAndEndsTheSession) {
  struct Case {
    const char* name;
    std::vector<test::ReplyScript> replies;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"accepted at once", {{200, {}, kManualFinishAccepted}}, 1},
      {"accepted on a retry", {{503, {}, R"({"detail": "busy"})"}, {200, {}, kManualFinishAccepted}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualFinishingWindow w;
    w.backend.script(test::kFinish, c.replies);
    // What the session holds until its end: the AUTO source's lock and the session's plan.
    w.window->_sources()._lock_auto_source_after_selection("msfs", "session_lock");
    w.window->_simbrief().plans().set_active_session(Json{{"callsign", "SWR12"}});
    ASSERT_TRUE(w.schedule());
    EXPECT_EQ(test::window_var(w.root, "session_state_var"), "Session: FINISH SENDING");
    w.settle();
    EXPECT_EQ(w.window->_sources()._auto_source_selection().locked_source_key(), std::nullopt);
    EXPECT_EQ(w.window->_simbrief().plans().active_session(), std::nullopt);
    EXPECT_EQ(w.finish_requests(), c.requests);
    EXPECT_EQ(test::window_var(w.root, "session_state_var"), "Session: STOPPED");
    EXPECT_FALSE(w.stored());
    EXPECT_TRUE(w.window->_flight_session_core().pending_finish_store()->queue().empty());
    EXPECT_EQ(w.window->_flight_session_core().flight_stop().last_finish_dispatch_ok(), true);
    EXPECT_FALSE(w.window->_flight_session_core().session_runtime()->identity().session_active);
    ASSERT_EQ(w.opened.size(), 1u);
    EXPECT_NE(w.opened[0].find("4242"), std::string::npos) << w.opened[0];
    EXPECT_TRUE(test::has_line(*w.window,
                               "Finish reliability | dispatch_outcome event_id=evt-fin session=sess-fin "
                               "status=accepted cleared=1 queue_after=0"));
  }
}

// A backend that answers a finish with 204 has taken it: delivered, nothing stored, and
// nothing sent again however long the client runs.
TEST(ManualFinishWindow, AFinishAnsweredWithoutABodyIsDeliveredAndNotSentAgain) {
  ManualFinishingWindow w({}, true);
  w.backend.script(test::kFinish, {{204, {}, ""}});
  ASSERT_TRUE(w.schedule());
  w.settle();
  EXPECT_EQ(w.finish_requests(), 1u);
  EXPECT_FALSE(w.stored());
  EXPECT_TRUE(w.window->_flight_session_core().pending_finish_store()->queue().empty());
  EXPECT_EQ(test::window_var(w.root, "session_state_var"), "Session: STOPPED");
  EXPECT_EQ(w.window->_flight_session_core().flight_stop().last_finish_dispatch_ok(), true);
  EXPECT_TRUE(test::has_line(*w.window,
                             "Finish reliability | dispatch_outcome event_id=evt-fin session=sess-fin "
                             "status=accepted cleared=1 queue_after=0"))
      << text::join(test::log_lines(*w.window), "\n");
  // No flight id came, so there is no report to open.
  EXPECT_TRUE(w.opened.empty());

  w.window->_flight_session_core().set_flight_running(false);
  w.now += 60.0;
  test::run_tk_for(w.root, 1500);
  EXPECT_EQ(w.finish_requests(), 1u);
}

// A 200 whose object has a status of its own and no flight id does not deliver the finish:
// it stays stored, the log says why, and the pending retry really sends it again while the
// client runs, on its backoff, until an answer names the flight.
TEST(ManualFinishWindow, AnAnswerThatNamesNoFlightKeepsTheFinishAndTheRetrySendsItAgain) {
  ManualFinishingWindow w({}, true);
  const test::ReplyScript unconfirmed{200, {}, R"({"status": "error", "message": "Sign in to continue"})"};
  w.backend.script(test::kFinish, {unconfirmed, unconfirmed, {200, {}, kManualFinishAccepted}});
  ASSERT_TRUE(w.schedule());
  w.settle();
  const std::string why =
      "Backend send failed (flight finish, session=sess-fin): The backend's answer did not confirm the finish "
      "(HTTP 200, status \"error\", no flight id): Sign in to continue";
  EXPECT_EQ(w.finish_requests(), 1u);
  EXPECT_TRUE(w.stored());
  EXPECT_EQ(test::window_var(w.root, "session_state_var"), "Session: FINISH QUEUED");
  EXPECT_EQ(w.window->_flight_session_core().flight_stop().last_finish_dispatch_ok(), false);
  EXPECT_TRUE(test::has_line(*w.window,
                             "Finish reliability | dispatch_outcome event_id=evt-fin session=sess-fin "
                             "status=accepted cleared=0 queue_after=1"));
  EXPECT_EQ(w.lines(why), 1u) << text::join(test::log_lines(*w.window), "\n");

  // The flight is over: the runtime tick's retry sends the stored finish again, and backs
  // off on the same answer.
  w.window->_flight_session_core().set_flight_running(false);
  test::run_tk_for(w.root, 15000, [&] { return w.lines(why) == 2; });
  EXPECT_EQ(w.finish_requests(), 2u);
  EXPECT_EQ(w.lines(why), 2u) << text::join(test::log_lines(*w.window), "\n");
  EXPECT_TRUE(w.stored());
  test::run_tk_for(w.root, 1500);
  EXPECT_EQ(w.finish_requests(), 2u);

  // Once its backoff is over, the next answer names the flight: delivered.
  w.now += 5.0;
  test::run_tk_for(w.root, 15000, [&] { return !w.stored(); });
  EXPECT_EQ(w.finish_requests(), 3u);
  EXPECT_FALSE(w.stored());
  EXPECT_TRUE(w.window->_flight_session_core().pending_finish_store()->queue().empty());
  EXPECT_TRUE(test::has_line(*w.window, "Finish reliability | terminal_completion_detached kind=pending_retry "
                                        "event_id=evt-fin session=sess-fin "
                                        "owner_state=OWNER_IS_DETACHED_NO_NEW_SESSION acknowledged=1"))
      << text::join(test::log_lines(*w.window), "\n");
}

TEST(ManualFinishWindow, AFinishNoAttemptGotThroughStaysStoredAndIsShownQueued) {
  ManualFinishingWindow w;
  w.backend.script(test::kFinish, {{503, {}, R"({"detail": "busy"})"}});
  ASSERT_TRUE(w.schedule());
  w.settle();
  EXPECT_EQ(w.finish_requests(), 3u);
  EXPECT_TRUE(w.stored());
  EXPECT_EQ(w.window->_flight_session_core().pending_finish_store()->queue().size(), 1u);
  EXPECT_EQ(test::window_var(w.window->interp(), "session_state_var"), "Session: FINISH QUEUED");
  EXPECT_EQ(w.window->_flight_session_core().flight_stop().last_finish_dispatch_ok(), false);
  // The session still ends here; the retry sends the stored finish later.
  EXPECT_FALSE(w.window->_flight_session_core().session_runtime()->identity().session_active);
  EXPECT_TRUE(w.opened.empty());
  EXPECT_TRUE(test::has_line(*w.window,
                             "Finish reliability | dispatch_outcome event_id=evt-fin session=sess-fin "
                             "status=failed_safe cleared=0 queue_after=1"));
}

TEST(ManualFinishWindow, ARefusedSubmissionKeepsTheStoredItemAndEndsTheSessionAtOnce) {
  ManualFinishingWindow w;
  w.window->_transport_runtime().shutdown({});
  EXPECT_FALSE(w.schedule());
  EXPECT_FALSE(w.inflight());
  EXPECT_EQ(w.finish_requests(), 0u);
  EXPECT_TRUE(w.stored());
  EXPECT_EQ(test::window_var(w.root, "session_state_var"), "Session: FINISH QUEUED");
  EXPECT_FALSE(w.window->_flight_session_core().session_runtime()->identity().session_active);
  EXPECT_EQ(w.window->_flight_session_core().flight_stop().last_finish_dispatch_ok(), false);
}

TEST(ManualFinishWindow, AFinishAnsweredAfterANewSessionStartedLeavesThatSessionAlone) {
  ManualFinishingWindow w;
  w.backend.script(test::kFinish, {{200, {}, kManualFinishAccepted, 0.5}});
  ASSERT_TRUE(w.schedule());
  // The pilot starts the next flight while the backend still holds the answer.
  w.window->_flight_session_core().session_runtime()->deactivate();
  w.window->_flight_session_core().session_runtime()->activate("sess-next", "flt-next");
  test::enter_window_var(w.root, "session_state_var", "Session: RUNNING");
  w.settle();
  EXPECT_EQ(w.finish_requests(), 1u);
  EXPECT_TRUE(w.window->_flight_session_core().session_runtime()->identity().session_active);
  EXPECT_EQ(w.window->_flight_session_core().session_runtime()->identity().current_session_id, "sess-next");
  EXPECT_EQ(test::window_var(w.root, "session_state_var"), "Session: RUNNING");
  EXPECT_FALSE(w.window->_flight_session_core().flight_stop().last_finish_dispatch_ok());
  // The acknowledged finish is still cleared from the store.
  EXPECT_FALSE(w.stored());
}

}  // namespace
}  // namespace flyvane_v2::launcher
