// The pending finish status texts and the close warning, on a recording window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/pending_finish_status.hpp"

namespace flyvane_v2::launcher {
namespace {

// Wraps each element of the array in its own shared pointer, in order; "[]" gives an empty queue.
// Two calls never share an object, so a queued finish can match a saved one only by its contents.
core::PendingFinishQueue queue_from(const char* json_array) {
  core::PendingFinishQueue out;
  for (const Json& item : Json::parse(json_array)) out.push_back(std::make_shared<const Json>(item));
  return out;
}

// Tests fill queue, saved and confirmed_event_ids, make one call and read the rest. The state
// keeps just the last text, while log and warnings keep each entry, so a repeated line or dialog
// shows up.
struct RecordingStatusWindow final : core::PendingFinishStatusWindow {
  core::PendingFinishQueue queue, saved;
  std::vector<std::string> confirmed_event_ids;
  std::string state;
  std::vector<std::string> log, warnings;
  void set_session_state(const std::string& text) override { state = text; }
  void append_log(const std::string& line) override { log.push_back(line); }
  core::PendingFinishQueue pending_queue() override { return queue; }
  core::PendingFinishQueue saved_entries() override { return saved; }
  // The comparison is exact, with no trimming, and an empty list confirms nothing.
  bool terminal_success_stored(const Json& event_id) override {
    for (const std::string& id : confirmed_event_ids) {
      if (event_id == id) return true;
    }
    return false;
  }
  // Title and message are joined so that one string comparison checks both.
  void show_warning(const std::string& title, const std::string& message) override {
    warnings.push_back(title + " | " + message);
  }
};

TEST(PendingFinishStatus, StateTextAndReliabilityLineFollowSavedThenQueued) {
  struct Case {
    const char* context;
    const char* queue;
    const char* state;
    const char* line;
  };
  // A saved finish gives SESSION_FINISH_QUEUED whatever the queue holds. Otherwise a matching
  // queue entry gives SESSION_FINISH_NOT_SAVED, and none gives SESSION_FINISH_NOT_QUEUED. The
  // third row trims " ev-1 " and "ev-1\n" to the same id, hence ram_pending=1. The
  // recovery_after_restart=0 suffix goes with persisted=0 alone.
  const Case cases[] = {
      {R"({"finish_event_id": "ev-1", "pending_finish_persisted": true})", "[]", core::SESSION_FINISH_QUEUED,
       "Finish reliability | pending_state event_id=ev-1 persisted=1 ram_pending=0"},
      {R"({"finish_event_id": "ev-1", "pending_finish_persisted": true})", R"([{"event_id": "ev-1"}])",
       core::SESSION_FINISH_QUEUED, "Finish reliability | pending_state event_id=ev-1 persisted=1 ram_pending=1"},
      // Both sides trimmed before the exact comparison.
      {R"({"finish_event_id": " ev-1 ", "pending_finish_persisted": false})",
       R"([{"event_id": "ev-0"}, {"event_id": "ev-1\n"}])", core::SESSION_FINISH_NOT_SAVED,
       "Finish reliability | pending_state event_id=ev-1 persisted=0 ram_pending=1 recovery_after_restart=0"},
      {R"({"finish_event_id": "ev-1", "pending_finish_persisted": false})", R"([{"event_id": "ev-2"}])",
       core::SESSION_FINISH_NOT_QUEUED,
       "Finish reliability | pending_state event_id=ev-1 persisted=0 ram_pending=0 recovery_after_restart=0"},
      // Only the boolean true counts as saved.
      {R"({"finish_event_id": "ev-1", "pending_finish_persisted": 1})", R"([{"event_id": "ev-1"}])",
       core::SESSION_FINISH_NOT_SAVED,
       "Finish reliability | pending_state event_id=ev-1 persisted=0 ram_pending=1 recovery_after_restart=0"},
      {R"({"finish_event_id": "ev-1", "pending_finish_persisted": "true"})", "[]", core::SESSION_FINISH_NOT_QUEUED,
       "Finish reliability | pending_state event_id=ev-1 persisted=0 ram_pending=0 recovery_after_restart=0"},
      // No event id: "-" in the line, and it matches an entry without one.
      {"{}", R"([{"event_id": "ev-2"}, {"session_id": "s-1"}])", core::SESSION_FINISH_NOT_SAVED,
       "Finish reliability | pending_state event_id=- persisted=0 ram_pending=1 recovery_after_restart=0"},
      {R"({"finish_event_id": null})", R"([{"event_id": "ev-2"}])", core::SESSION_FINISH_NOT_QUEUED,
       "Finish reliability | pending_state event_id=- persisted=0 ram_pending=0 recovery_after_restart=0"},
  };
  for (const Case& c : cases) {
    RecordingStatusWindow window;
    window.queue = queue_from(c.queue);
    // Copies the pointers, not the entries. The comparison after the call therefore notices an
    // entry added, removed, moved or replaced; the entries themselves are const.
    const core::PendingFinishQueue before = window.queue;
    show_pending_finish_status(window, Json::parse(c.context));
    EXPECT_EQ(window.state, c.state) << c.context << " " << c.queue;
    // Comparing the whole log with a one-element vector also proves that a single line was
    // written.
    EXPECT_EQ(window.log, std::vector<std::string>{c.line}) << c.context << " " << c.queue;
    EXPECT_EQ(window.queue, before);
    // Showing the status never opens a dialog in these cases; that belongs to the close path
    // tested below.
    EXPECT_TRUE(window.warnings.empty());
  }
}

TEST(PendingFinishCloseWarning, WarnsOnceOnlyForQueuedFinishesNeitherSavedNorConfirmed) {
  struct Case {
    const char* name;
    const char* queue;
    const char* saved;
    std::vector<std::string> confirmed;
    int unsaved;  // 0: no line and no dialog
  };
  // A queued finish counts as unsaved when the file has no entry with equal contents and its id is
  // not confirmed. With ev-1, ev-2 and ev-3 queued and ev-2 saved, two remain. The order in the
  // file is irrelevant, as the second row shows.
  const Case cases[] = {
      {"empty queue", "[]", R"([{"event_id": "ev-1"}])", {}, 0},
      {"every entry in the file", R"([{"event_id": "ev-1", "a": 1}, {"event_id": "ev-2"}])",
       R"([{"event_id": "ev-2"}, {"event_id": "ev-1", "a": 1}])", {}, 0},
      {"missing from the file but confirmed", R"([{"event_id": "ev-1"}])", "[]", {"ev-1"}, 0},
      {"two missing from the file", R"([{"event_id": "ev-1"}, {"event_id": "ev-2"}, {"event_id": "ev-3"}])",
       R"([{"event_id": "ev-2"}])", {}, 2},
      // The file holds an older form of the finish: the newer one would be lost.
      {"newer than the file", R"([{"event_id": "ev-1", "a": 2}])", R"([{"event_id": "ev-1", "a": 1}])", {}, 1},
      {"no file and one confirmed", R"([{"event_id": "ev-1"}, {"event_id": "ev-2"}])", "[]", {"ev-2"}, 1},
  };
  // Held as a std::string so that the literals below can be joined to it with +.
  const std::string message = core::UNSAVED_FINISH_WARNING_MESSAGE;
  // A close nobody attends (a logout, the display gone) logs the same line and opens no
  // dialog, which nobody would answer.
  for (const core::CloseAttendance attendance : {core::CloseAttendance::pilot_present, core::CloseAttendance::unattended}) {
    const bool attended = attendance == core::CloseAttendance::pilot_present;
    for (const Case& c : cases) {
      // The case names repeat in both passes, so the trace tells which attendance failed.
      SCOPED_TRACE(attended ? "pilot present" : "unattended");
      RecordingStatusWindow window;
      window.queue = queue_from(c.queue);
      window.saved = queue_from(c.saved);
      window.confirmed_event_ids = c.confirmed;
      warn_unsaved_pending_finish_on_close(window, attendance);
      // Without an unsaved finish the window must stay untouched; the checks further down would
      // expect a line with count=0.
      if (c.unsaved == 0) {
        EXPECT_TRUE(window.log.empty()) << c.name;
        EXPECT_TRUE(window.warnings.empty()) << c.name;
        continue;
      }
      // One line covers the whole close: two unsaved finishes give count=2, not two lines.
      EXPECT_EQ(window.log, std::vector<std::string>{"Finish reliability | close_with_unsaved_pending count=" +
                                                     std::to_string(c.unsaved) + ": " + message})
          << c.name;
      // Only the dialog depends on attendance; the log line above is expected in both passes.
      EXPECT_EQ(window.warnings, attended ? std::vector<std::string>{"Flight finish not saved | " + message}
                                          : std::vector<std::string>{})
          << c.name;
      // The state starts empty, so this shows that the close warning leaves the session text
      // alone.
      EXPECT_TRUE(window.state.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
