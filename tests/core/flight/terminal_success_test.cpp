/*
 * Checks how a finished flight's backend answer becomes one stored result per event, and how that
 * result later opens the report page in a browser. The tests build an answer and a finish context,
 * pass both to the capture function with a store and a fixed clock, and compare what comes back. A
 * capture for an event that already has a result returns that earlier one, so tests that need
 * fresh results use a new store or a new event id. The consume tests then hand the result to a
 * recording window and follow its browser state.
 */
#include "flyvane_v2/core/flight/terminal_success.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

using integrations::BackendDispatchResult;
using integrations::BackendDispatchStatus;
using test::compact_text;
using test::parse_json;

// A fixed time, so a result whose answer gives no acceptance time must show exactly
// 2026-12-19T21:00:00Z. The answers that do give a time use an earlier one, which keeps the two
// sources apart.
const iso_time::WallClock kClock = [] { return test::utc(2026, 12, 19, 21, 0, 0); };

// The dispatch status and the "status" text inside the response are set separately, because either
// can mark an acceptance as existing: the text "already_completed" does so under ACCEPTED, and
// DUPLICATE does so with no text at all.
BackendDispatchResult answered(std::string_view response, BackendDispatchStatus status = BackendDispatchStatus::ACCEPTED) {
  BackendDispatchResult result;
  result.dispatched = true;
  result.status = status;
  result.transport_response = parse_json(response);
  return result;
}

// The session and flight ids differ between the mapping (sess-f, flt-f) and the active ones
// (sess-a, flt-a), so an expected value shows which was used. The mapping's own event id stays
// blank, so an empty event_id argument leaves the context with no event id anywhere.
Json finish_context(std::string_view event_id = "evt-1", std::string_view local_outcome = "completed") {
  Json context = parse_json(R"({"finish_mapping":{"event_id":"","flight_outcome":"","session_id":"sess-f","flight_id":"flt-f"},)"
                            R"("server_url":"https://ctx.example","active_session_id":"sess-a","active_flight_id":"flt-a"})");
  context["finish_event_id"] = std::string(event_id);
  context["finish_mapping"]["flight_outcome"] = std::string(local_outcome);
  return context;
}

// What a stored result holds, in one line: its snapshot, report address and legacy outcome.
std::string described(const core::TerminalSuccessHandle& result) {
  // A missing result becomes plain text, so the table can expect "none" in the same column as the
  // full descriptions.
  if (!result) return "none";
  Json out = result->diagnostic_snapshot();
  out["report_url"] = result->report_url;
  out["legacy"] = result->legacy_session_outcome ? Json(*result->legacy_session_outcome) : Json();
  return compact_text(out);
}

TEST(TerminalSuccessCapture, ResponsesGiveTheirAcceptanceOutcomeAndAddressOrNoResult) {
  struct Row {
    const char* name;
    BackendDispatchResult result;
    const char* local_outcome;
    const char* expected;  // the described result, or "none"
  };
  // The first row has three competing outcomes: " Crashed " is trimmed and lower-cased to
  // "crashed" and beats both the response's "aborted" and the local "completed". A canonical field
  // that is present but unusable, null included, gives no result instead of falling back to the
  // local outcome.
  const Row rows[] = {
      {"canonical outcome wins over the legacy field",
       answered(R"({"status":"accepted","flight_id":42,"canonical_flight_outcome":" Crashed ","flight_outcome":"aborted",)"
                R"("report_url":"https://reports.example/flight/42?source=v2","accepted_at_utc":"2026-12-19T20:59:00Z"})"),
       "completed",
       R"({"session_id":"sess-a","client_flight_id":"flt-a","backend_flight_id":"42","authoritative_outcome":"crashed",)"
       R"("acceptance_status":"accepted","terminal_event_id":"evt-1","accepted_at_utc":"2026-12-19T20:59:00Z",)"
       R"("browser_state":"ready","report_url_present":true,"report_url":"https://reports.example/flight/42?source=v2","legacy":null})"},
      {"a replay status and accepted_at; the address is built from the context's server",
       answered(R"({"status":"already_completed","flight_id":"7","session_id":"sess-r","accepted_at":"2026-12-19T20:00:00Z"})"),
       "aborted",
       R"({"session_id":"sess-r","client_flight_id":"flt-a","backend_flight_id":"7","authoritative_outcome":"aborted",)"
       R"("acceptance_status":"accepted_existing","terminal_event_id":"evt-1","accepted_at_utc":"2026-12-19T20:00:00Z",)"
       R"("browser_state":"ready","report_url_present":true,"report_url":"https://ctx.example/flight/7?source=v2","legacy":null})"},
      {"a duplicate dispatch is an existing acceptance; no time given takes the clock",
       answered(R"({"flight_id":9})", BackendDispatchStatus::DUPLICATE), "completed",
       R"({"session_id":"sess-a","client_flight_id":"flt-a","backend_flight_id":"9","authoritative_outcome":"completed",)"
       R"("acceptance_status":"accepted_existing","terminal_event_id":"evt-1","accepted_at_utc":"2026-12-19T21:00:00Z",)"
       R"("browser_state":"ready","report_url_present":true,"report_url":"https://ctx.example/flight/9?source=v2","legacy":null})"},
      {"a local ground_only becomes aborted with its legacy outcome",
       answered(R"({"status":"accepted","flight_id":5})"), "ground_only",
       R"({"session_id":"sess-a","client_flight_id":"flt-a","backend_flight_id":"5","authoritative_outcome":"aborted",)"
       R"("acceptance_status":"accepted","terminal_event_id":"evt-1","accepted_at_utc":"2026-12-19T21:00:00Z",)"
       R"("browser_state":"ready","report_url_present":true,"report_url":"https://ctx.example/flight/5?source=v2","legacy":"ground_only"})"},
      {"canonical unknown", answered(R"({"flight_id":5,"canonical_flight_outcome":"unknown"})"), "completed", "none"},
      {"canonical present but null", answered(R"({"flight_id":5,"canonical_flight_outcome":null})"), "completed", "none"},
      {"local unknown", answered(R"({"flight_id":5})"), "unknown", "none"},
      {"no flight id", answered(R"({"status":"accepted"})"), "completed", "none"},
      {"a flight id that is no positive number", answered(R"({"flight_id":"flt-5"})"), "completed", "none"},
      {"a refused dispatch", answered(R"({"flight_id":5})", BackendDispatchStatus::REJECTED), "completed", "none"},
      {"a report address with user information", answered(R"({"flight_id":5,"report_url":"https://u:p@x.example/r"})"),
       "completed", "none"},
  };
  // The store is new for each row because the rows share the id evt-1; with a common store the
  // second row would get the first row's result back.
  for (const Row& row : rows) {
    core::TerminalSuccessStore store;
    EXPECT_EQ(described(capture_terminal_success_result(store, &row.result, finish_context("evt-1", row.local_outcome),
                                                        "https://settings.example", kClock)),
              row.expected)
        << row.name;
  }
}

// The order of address sources is the response's own report_url, then the context's server_url,
// then the settings address tested here.
TEST(TerminalSuccessCapture, TheSettingsAddressStandsInForAContextWithoutOne) {
  core::TerminalSuccessStore store;
  Json context = finish_context();
  context.erase("server_url");
  const BackendDispatchResult result = answered(R"({"flight_id":11})");
  // The blanks around the address and its trailing slash must go before the path is added,
  // otherwise the link would hold "//flight/11".
  EXPECT_EQ(capture_terminal_success_result(store, &result, context, " https://settings.example/ ", kClock)->report_url,
            "https://settings.example/flight/11?source=v2");
  // No address anywhere: nothing usable, nothing stored.
  context["finish_event_id"] = "evt-2";
  // The event id was changed first because evt-1 already has a result, which would come back even
  // with no address to build from.
  EXPECT_EQ(capture_terminal_success_result(store, &result, context, "", kClock), nullptr);
  EXPECT_EQ(store.for_event_text("evt-2"), nullptr);
}

// Callers may capture the same finish again after a retry, so the look-up by event id has to come
// before any check of the new dispatch.
TEST(TerminalSuccessCapture, TheFirstStoredResultOfAnEventWinsWhateverLaterDispatchesSay) {
  core::TerminalSuccessStore store;
  const BackendDispatchResult first = answered(R"({"flight_id":42,"canonical_flight_outcome":"completed"})");
  const BackendDispatchResult other = answered(R"({"flight_id":43,"canonical_flight_outcome":"crashed"})");
  const BackendDispatchResult failed = answered("{}", BackendDispatchStatus::FAILED_SAFE);
  // The context has its own server address, so the empty settings address does not stand in the
  // way of storing here.
  const core::TerminalSuccessHandle stored =
      capture_terminal_success_result(store, &first, finish_context(), "", kClock);
  ASSERT_NE(stored, nullptr);
  // Handles are compared, not contents: the caller must get the very same stored object, so that a
  // browser state set on it is seen by later callers too.
  EXPECT_EQ(capture_terminal_success_result(store, &other, finish_context(), "", kClock), stored);
  // A failed dispatch gives no result for a new event, yet here it returns the stored one. The
  // next line does the same with no dispatch result at all.
  EXPECT_EQ(capture_terminal_success_result(store, &failed, finish_context(), "", kClock), stored);
  EXPECT_EQ(capture_terminal_success_result(store, nullptr, finish_context(), "", kClock), stored);
  // The event id may come from the finish mapping alone.
  Json by_mapping = finish_context("");
  // The blanks check that the id is trimmed before the look-up; the top-level finish_event_id is
  // empty, so the mapping is the only source left.
  by_mapping["finish_mapping"]["event_id"] = " evt-1 ";
  EXPECT_EQ(capture_terminal_success_result(store, nullptr, by_mapping, "", kClock), stored);
  // A store of another result for the event hands back the first one too.
  core::TerminalSuccessResult copy = *stored;
  copy.backend_flight_id = "99";
  EXPECT_EQ(store.store(copy), stored);
  EXPECT_EQ(store.for_event(Json(" evt-1 ")), stored);
  // The rejected copy with flight id 99 must leave the first result as it was.
  EXPECT_EQ(stored->backend_flight_id, "42");
}

// Two ids get special treatment. An empty one stores nothing, while "-" can be stored but the
// look-up by event refuses it.
TEST(TerminalSuccessCapture, EmptyAndDashEventIdsAreNeverLookedUp) {
  core::TerminalSuccessStore store;
  const BackendDispatchResult result = answered(R"({"flight_id":42})");
  // Both places for the event id are blank here, so a usable answer with a flight id still gives
  // no result.
  EXPECT_EQ(capture_terminal_success_result(store, &result, finish_context(""), "", kClock), nullptr);
  EXPECT_EQ(compact_text(store.diagnostic_snapshots()), "[]");

  // "-" is stored once, never found by the look-up, and a second capture gets the first back.
  const core::TerminalSuccessHandle dash =
      capture_terminal_success_result(store, &result, finish_context("-"), "", kClock);
  ASSERT_NE(dash, nullptr);
  EXPECT_EQ(store.for_event(Json("-")), nullptr);
  EXPECT_EQ(store.for_event(Json()), nullptr);
  const BackendDispatchResult later = answered(R"({"flight_id":77})");
  // The look-up skips "-", so this capture builds a new result with flight id 77; it is the store
  // step that notices the existing entry and hands back the first.
  EXPECT_EQ(capture_terminal_success_result(store, &later, finish_context("-"), "", kClock), dash);
}

// The diagnostic list is a bounded view, oldest first. With ten results stored, evt-1 and evt-2
// fall out and evt-3 leads the list.
TEST(TerminalSuccessStore, DiagnosticsHoldTheLastEightInStorageOrder) {
  core::TerminalSuccessStore store;
  for (int i = 1; i <= 10; ++i) {
    const BackendDispatchResult result = answered(R"({"flight_id":)" + std::to_string(i) + "}");
    // Each pass needs its own event id; a repeated id would return the earlier result and add no
    // entry.
    ASSERT_NE(capture_terminal_success_result(store, &result, finish_context("evt-" + std::to_string(i)), "", kClock),
              nullptr);
  }
  const Json snapshots = store.diagnostic_snapshots();
  std::string events;
  for (const Json& entry : snapshots) events += entry["terminal_event_id"].get<std::string>() + " ";
  EXPECT_EQ(events, "evt-3 evt-4 evt-5 evt-6 evt-7 evt-8 evt-9 evt-10 ");
  EXPECT_EQ(compact_text(snapshots[0]["report_url_present"]), "true");
}

// Which thread stores first is not fixed, so the test does not expect a certain flight id. It asks
// only that the eight callers agree with what the store holds at the end.
TEST(TerminalSuccessStore, ConcurrentCapturesOfOneEventAllGetTheFirstStoredResult) {
  core::TerminalSuccessStore store;
  // Sized before the threads start, so each thread writes its own element and the vector is not
  // resized while they run.
  std::vector<core::TerminalSuccessHandle> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop changes i while the threads may still be
    // starting; the rest is shared by reference and outlives them through the joins.
    threads.emplace_back([&, i] {
      const BackendDispatchResult result = answered(R"({"flight_id":)" + std::to_string(i + 1) + "}");
      seen[i] = capture_terminal_success_result(store, &result, finish_context(), "", kClock);
    });
  }
  // The joins must come before seen is read, both to have the values complete and to avoid a data
  // race.
  for (std::thread& thread : threads) thread.join();
  const core::TerminalSuccessHandle stored = store.for_event_text("evt-1");
  ASSERT_NE(stored, nullptr);
  for (const core::TerminalSuccessHandle& each : seen) EXPECT_EQ(each, stored);
  // A single entry shows that the losing threads did not leave results of their own behind.
  EXPECT_EQ(store.diagnostic_snapshots().size(), 1u);
}

// Three observer calls give two captures: an answer passes its dispatch result on, an error is
// skipped, and an answer of another kind still calls the capture, with a null result.
TEST(TerminalSuccessObserver, CapturesFromItsOwnCopyOfTheContextAndIgnoresFailures) {
  std::vector<std::string> captured;
  Json context = finish_context("evt-obs");
  const core::TerminalResultObserver observer =
      core::make_terminal_result_observer(&context, [&](const BackendDispatchResult* result, const Json& seen) {
        // The callback's result pointer may be null, so it is tested for presence and not read.
        captured.push_back(std::string(result ? "result " : "no result ") + seen["finish_event_id"].get<std::string>());
      });
  // The change comes after the observer was made; the captured texts still say evt-obs, so the
  // observer does not look at the caller's object again.
  context["finish_event_id"] = "changed-later";
  const core::TransportOperation operation;
  observer(answered(R"({"flight_id":1})"), std::nullopt, operation);
  observer(std::nullopt, core::TransportError{"TimeoutError", "timed out", nullptr}, operation);
  observer(core::FinishSendAnswer{}, std::nullopt, operation);  // a lane result without a dispatch result
  EXPECT_EQ(testing::PrintToString(captured), R"({ "result evt-obs", "no result evt-obs" })");

  // A null context is an empty one.
  const core::TerminalResultObserver bare = core::make_terminal_result_observer(
      nullptr, [&](const BackendDispatchResult*, const Json& seen) { captured.push_back(compact_text(seen)); });
  bare(answered("{}"), std::nullopt, operation);
  EXPECT_EQ(captured.back(), "{}");
}

// Stands in for the real window and writes down what consuming a result asks of it. An address is
// recorded before accept is returned, so opened counts attempts, including the ones the browser
// refuses.
struct RecordingReportWindow final : core::TerminalReportWindow {
  bool destroyed = false;
  bool accept = true;
  std::vector<std::string> opened;  // "<label> <url>"
  std::vector<std::string> lines;
  bool root_destroyed() override { return destroyed; }
  void append_log(const std::string& line) override { lines.push_back(line); }
  bool open_external_url(std::string_view url, std::string_view label) override {
    opened.push_back(std::string(label) + " " + std::string(url));
    return accept;
  }
};

// Puts one result for evt-1 into the given store. A second call on the same store would return the
// first result, so each test case brings its own store.
core::TerminalSuccessHandle stored_result(core::TerminalSuccessStore& store, std::string_view response,
                                          std::string_view local_outcome = "completed") {
  const BackendDispatchResult result = answered(response);
  return capture_terminal_success_result(store, &result, finish_context("evt-1", local_outcome), "", kClock);
}

// Reads the state through the handle at the time of the call, so the same handle shows the change
// that a consume makes.
std::string state_of(const core::TerminalSuccessHandle& result) {
  return std::string(base::enum_name(result->browser_state));
}

TEST(TerminalSuccessConsume, OpensTheReportPageOnceAndSuppressesEveryLaterConsume) {
  core::TerminalSuccessStore store;
  RecordingReportWindow window;
  const core::TerminalSuccessHandle result =
      stored_result(store, R"({"flight_id":42,"status":"duplicate","report_url":"https://r.example/flight/42"})");
  // The return value is true only when a page was opened by this very call; the state on the
  // stored result then moves from ready to succeeded.
  EXPECT_TRUE(consume_terminal_success_result(store, result, window));
  EXPECT_EQ(state_of(result), "succeeded");
  // A retry that completes the same finish again finds the stored result: no second page.
  const BackendDispatchResult again = answered(R"({"flight_id":42})");
  EXPECT_FALSE(consume_terminal_success_result(
      store, capture_terminal_success_result(store, &again, finish_context(), "", kClock), window));
  EXPECT_EQ(state_of(result), "suppressed_duplicate");
  // Consuming a result already marked suppressed_duplicate is suppressed again and logged again,
  // without touching the browser.
  EXPECT_FALSE(consume_terminal_success_result(store, result, window));
  EXPECT_EQ(testing::PrintToString(window.opened), R"({ "Post-flight report https://r.example/flight/42" })");
  // Four lines for three consumes: the first writes scheduled before the attempt and succeeded
  // after it, and the two later ones write one line each. The response status "duplicate" appears
  // as accepted_existing.
  EXPECT_EQ(testing::PrintToString(window.lines),
            R"({ "Post-flight browser | scheduled event_id=evt-1 flight_id=42 outcome=completed acceptance=accepted_existing", )"
            R"("Post-flight browser | succeeded event_id=evt-1 flight_id=42", )"
            R"("Post-flight browser | suppressed_duplicate event_id=evt-1 flight_id=42", )"
            R"("Post-flight browser | suppressed_duplicate event_id=evt-1 flight_id=42" })");
}

TEST(TerminalSuccessConsume, BrowserStatesForRefusalsClosedWindowsAndUnreportableOutcomes) {
  struct Row {
    const char* name;
    const char* response;
    const char* local_outcome;
    bool destroyed;
    bool accept;
    bool opened;
    const char* state;
    std::size_t browser_calls;
  };
  // The opened flag is the consume's return value, and browser_calls counts attempts; a refusing
  // browser gives false with one call. A state left at ready means no attempt was made. The two
  // ground_only rows differ in the canonical outcome alone: without it the legacy outcome blocks
  // the page, with it the page opens.
  const Row rows[] = {
      {.name = "the browser refuses",
       .response = R"({"flight_id":3})",
       .local_outcome = "completed",
       .destroyed = false,
       .accept = false,
       .opened = false,
       .state = "failed",
       .browser_calls = 1},
      {.name = "the window is closed",
       .response = R"({"flight_id":3})",
       .local_outcome = "completed",
       .destroyed = true,
       .accept = true,
       .opened = false,
       .state = "ready",
       .browser_calls = 0},
      {.name = "a local ground_only is never opened",
       .response = R"({"flight_id":3})",
       .local_outcome = "ground_only",
       .destroyed = false,
       .accept = true,
       .opened = false,
       .state = "ready",
       .browser_calls = 0},
      {.name = "a canonical aborted opens",
       .response = R"({"flight_id":3,"canonical_flight_outcome":"aborted"})",
       .local_outcome = "ground_only",
       .destroyed = false,
       .accept = true,
       .opened = true,
       .state = "succeeded",
       .browser_calls = 1},
  };
  for (const Row& row : rows) {
    core::TerminalSuccessStore store;
    RecordingReportWindow window;
    window.destroyed = row.destroyed;
    window.accept = row.accept;
    const core::TerminalSuccessHandle result = stored_result(store, row.response, row.local_outcome);
    ASSERT_NE(result, nullptr) << row.name;
    EXPECT_EQ(consume_terminal_success_result(store, result, window), row.opened) << row.name;
    EXPECT_EQ(state_of(result), row.state) << row.name;
    EXPECT_EQ(window.opened.size(), row.browser_calls) << row.name;
  }
  core::TerminalSuccessStore store;
  RecordingReportWindow window;
  // A capture may return null, so consume must accept null and report that nothing was opened.
  EXPECT_FALSE(consume_terminal_success_result(store, nullptr, window));
}

}  // namespace
}  // namespace flyvane_v2::launcher
