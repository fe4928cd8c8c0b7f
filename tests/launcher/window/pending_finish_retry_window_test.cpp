// The pending finish retry of the real window (Tk under Xvfb): finishes an earlier run left
// in the configuration folder are sent by the constructor's start-up retry and the runtime
// tick to a loopback backend through the window's transport runtime, on a manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

std::string saved_finish(const std::string& event_id) {
  return R"({"event_id": ")" + event_id + R"(", "session_id": "s-)" + event_id + R"(", "flight_id": "flt-)" + event_id +
         R"(", "flight_outcome": "completed"})";
}

struct RetryingWindow {
  explicit RetryingWindow(std::vector<test::ReplyScript> replies) {
    backend.script(test::kFinish, std::move(replies));
    test::write_file(scope.dir / "launcher_settings.json",
                     R"({"server_url": ")" + backend.base_url() + R"(", "pilot_api_key": "fv_retry"})");
    test::write_file(scope.dir / core::PENDING_FINISH_FILE_NAME,
                     R"({"saved_at": "2026-12-19T20:00:00.000000+00:00", "items": [)" + saved_finish("a") + ", " +
                         saved_finish("b") + "]}");
    CockpitCollaborators collaborators = test::window_collaborators();
    collaborators.monotonic_clock = [this] { return now; };
    collaborators.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return platform::UrlOpenOutcome{true, ""};
    };
    window = std::make_unique<CockpitLauncherUI>(root, scope.bootstrap(), CockpitOptions{}, collaborators);
  }
  [[nodiscard]] std::vector<std::string> sent_event_ids() const {
    std::vector<std::string> ids;
    for (const test::RecordedRequest& request : backend.requests()) {
      if (request.path != test::kFinish || !request.body) continue;
      const std::string body = request.body->dump();
      for (const char* id : {"a", "b"}) {
        if (body.find(std::string(R"("event_id":")") + id + "\"") != std::string::npos) ids.emplace_back(id);
      }
    }
    return ids;
  }
  [[nodiscard]] std::size_t queued() const { return window->_flight_session_core().pending_finish_store()->queue().size(); }
  [[nodiscard]] std::filesystem::path record() const { return scope.dir / core::PENDING_FINISH_FILE_NAME; }

  test::FakeBackend backend;
  test::WindowScope scope;
  double now = 50.0;
  std::vector<std::string> opened;
  tk::Interp root;
  std::unique_ptr<CockpitLauncherUI> window;
};

test::ReplyScript accepted_finish(int flight_id) {
  return {200, {},
          R"({"status": "accepted", "flight_id": )" + std::to_string(flight_id) +
              R"(, "canonical_flight_outcome": "completed", "report_url": "https://flyvane.example/flights/)" +
              std::to_string(flight_id) + R"("})"};
}

TEST(PendingFinishRetryWindow, StartUpRetryAndTheTickDeliverTheSavedFinishesOldestFirst) {
  RetryingWindow w({{503, {}, "{}"}, accepted_finish(501), accepted_finish(502)});

  // The constructor sent the oldest finish at once; the outage keeps it. No session is
  // active yet, so the completion is detached.
  const std::string kept_line =
      "Finish reliability | terminal_completion_detached kind=pending_retry event_id=a session=s-a "
      "owner_state=OWNER_IS_DETACHED_NO_NEW_SESSION acknowledged=0";
  test::run_tk_for(w.root, 15000, [&] { return test::has_line(*w.window, kept_line); });
  EXPECT_TRUE(test::has_line(*w.window, kept_line)) << text::join(test::log_lines(*w.window), "\n");
  EXPECT_EQ(w.sent_event_ids(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(w.queued(), 2u);
  // Ticks within the spacing send nothing.
  test::run_tk_for(w.root, 1200);
  EXPECT_EQ(w.sent_event_ids().size(), 1u);

  // Each interval on the window's clock delivers one more, oldest first.
  w.now += 5.0;
  test::run_tk_for(w.root, 15000, [&] { return w.queued() == 1; });
  w.now += 5.0;
  test::run_tk_for(w.root, 15000, [&] { return w.queued() == 0; });

  EXPECT_EQ(w.sent_event_ids(), (std::vector<std::string>{"a", "a", "b"}));
  EXPECT_FALSE(std::filesystem::exists(w.record()));
  EXPECT_TRUE(test::has_line(*w.window, "Finish reliability | terminal_completion_detached kind=pending_retry "
                                        "event_id=b session=s-b owner_state=OWNER_IS_DETACHED_NO_NEW_SESSION "
                                        "acknowledged=1"));
  // The report page of each acknowledged finish opened once.
  EXPECT_EQ(w.opened, (std::vector<std::string>{"https://flyvane.example/flights/501",
                                                "https://flyvane.example/flights/502"}));
}

// A backend that answers finishes with 204 takes each saved finish at its first send: both
// are delivered, and neither is sent again.
TEST(PendingFinishRetryWindow, SavedFinishesAnsweredWithoutABodyAreDeliveredOnce) {
  RetryingWindow w({{204, {}, ""}});
  test::run_tk_for(w.root, 15000, [&] { return w.queued() == 1; });
  EXPECT_TRUE(test::has_line(*w.window, "Finish reliability | terminal_completion_detached kind=pending_retry "
                                        "event_id=a session=s-a owner_state=OWNER_IS_DETACHED_NO_NEW_SESSION "
                                        "acknowledged=1"))
      << text::join(test::log_lines(*w.window), "\n");
  w.now += 5.0;
  test::run_tk_for(w.root, 15000, [&] { return w.queued() == 0; });
  EXPECT_FALSE(std::filesystem::exists(w.record()));
  w.now += 600.0;
  test::run_tk_for(w.root, 1500);
  EXPECT_EQ(w.sent_event_ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(w.opened.empty());
}

// While a manual finish is in flight neither the start-up retry nor the tick sends.
TEST(PendingFinishRetryWindow, AManualFinishInFlightHoldsTheRetryBack) {
  // The second finish to arrive is the manual one, which the backend holds.
  auto latch = std::make_shared<test::ReplyLatch>();
  test::ReplyScript held = accepted_finish(8);
  held.latch = latch;
  RetryingWindow w({accepted_finish(7), held, accepted_finish(9)});
  test::run_tk_for(w.root, 15000, [&] { return w.queued() == 1; });
  ASSERT_TRUE(test::schedule_manual_finish(*w.window, "m"));
  ASSERT_TRUE(latch->wait_arrivals(1));
  w.now += 30.0;
  test::run_tk_for(w.root, 1500);
  EXPECT_EQ(w.sent_event_ids(), (std::vector<std::string>{"a"}));

  latch->open();
  test::run_tk_for(w.root, 15000, [&] { return w.queued() == 0; });
  EXPECT_EQ(w.sent_event_ids(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace flyvane_v2::launcher
