/*
 * Drives the manual finish against a scripted window and a real client transport runtime, and
 * checks what each outcome leaves behind. Scheduling a finish hands the send to the runtime's
 * terminal lane, where the scripted sender records the payload and gives its answer. The answer
 * travels back through the window's UI pump, so the completion runs on the test's own thread and
 * only while that thread pumps. The window's call list and log then show which steps ran and in
 * what order. Some tests hold the sender on a flag to act while a finish is in flight; others call
 * the completion directly, with no lane involved.
 */
#include "flyvane_v2/core/flight/manual_finish.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/core/flight/flight_stop.hpp"
#include "flyvane_v2/base/named_thread.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "support/ui_pump.hpp"

namespace flyvane_v2::launcher {
namespace {

using integrations::BackendDispatchResult;
using integrations::BackendDispatchStatus;

// The HTTP status and the error are set only when given, so a bare ACCEPTED answer carries
// neither. With FAILED_SAFE, 503 and "busy" the transport response is {"http_status": 503} and the
// error message is "busy", which is the text the completion puts behind "Backend send failed".
BackendDispatchResult manual_answer(BackendDispatchStatus status, std::optional<std::int64_t> http_status = {},
                                    std::string message = {}) {
  BackendDispatchResult result;
  result.status = status;
  if (http_status) result.transport_response = Json{{"http_status", *http_status}};
  if (!message.empty()) result.error = integrations::BackendDispatchError{"http", message, true};
  return result;
}

// An accepted answer with the transport's response as given.
BackendDispatchResult answer_with_response(std::string_view response) {
  BackendDispatchResult result = manual_answer(BackendDispatchStatus::ACCEPTED);
  result.transport_response = test::parse_json(response);
  return result;
}

// The window as the manual finish sees it: every call that matters recorded in order, the
// sending cycle scripted, terminal success results kept per event (the first one wins).
struct ManualFinishFakeWindow final : core::ManualFinishWindow {
  // Neither list has a lock. They rely on the completion reaching the window through the pump, on
  // the same thread that later reads them.
  std::vector<std::string> log;
  std::vector<std::string> calls;
  std::string session_state = "Session: RUNNING";
  // Returned for whichever owner is asked about. A test can change it while the sender is held,
  // and the completion then finds the new state.
  std::string owner_state = std::string(core::OWNER_IS_STILL_CURRENT);
  // Empty until an outcome is reported. EXPECT_FALSE on it therefore means that nothing was
  // reported, while comparing it with false means a failed finish was reported.
  std::optional<bool> last_ok;
  std::string current_flight_id = "flt-1";
  std::optional<std::string> public_flight_id;
  // One stored finish to begin with: clearing it gives "cleared=1 queue_after=0" in the outcome
  // line, keeping it gives "cleared=0 queue_after=1".
  std::size_t pending_count = 1;
  // Makes the completion itself return early. It is separate from closing the pump, which stops
  // the runtime's callback before the completion is reached.
  bool root_gone = false;
  // Not owned. It has to be set before transport_runtime() is called, since that dereferences it;
  // the fixture's constructor does so once the runtime exists.
  core::ClientTransportRuntime* runtime = nullptr;
  test::UiPump pump;
  // Copied into the context when an operation is prepared, so it must be set before the finish is
  // scheduled to have an effect on it.
  std::optional<BackendDispatchResult> blocked;
  // A positive flight id makes an accepted answer a terminal success.
  std::string accepted_flight_id = "4242";
  std::vector<core::FlightEvidenceUploadArgs> evidence;
  // Taken as text while the call runs. The request kept in the evidence list holds only a pointer
  // to the dispatch result, so reading the status through it later would depend on how long that
  // result lives.
  std::optional<std::string> evidence_result_status;

  // The scripted cycle: answers in order (the last repeats); what it was given is kept.
  std::vector<std::optional<BackendDispatchResult>> answers{manual_answer(BackendDispatchStatus::ACCEPTED)};
  std::function<void()> before_answer;  // runs on the sending thread first (may throw or wait)
  // Guards the vectors the sender fills on the lane. The tests read them without the lock, after
  // settle() has seen the completion through.
  std::mutex sent_mutex;
  std::vector<Json> sent_payloads;
  std::vector<bool> sent_sanitized;
  std::vector<std::string> sender_threads;
  std::vector<std::string> capture_threads;
  // Counts only sends that got as far as a scripted answer; a blocked send or one whose hook
  // throws leaves it unchanged.
  std::atomic<int> cycles{0};

  // The results are reached from two threads: the observer captures on the lane, the completion
  // looks them up on the pump's thread.
  std::mutex results_mutex;
  std::map<std::string, std::shared_ptr<core::TerminalSuccessResult>> results;

  // Whichever thread builds the window counts as the Tk thread, which is the test's own. Calls
  // from elsewhere are counted and not asserted on the spot, so the test compares the total with 0
  // once the finish is done.
  const std::thread::id tk_thread = std::this_thread::get_id();
  std::atomic<int> off_tk_thread{0};
  void on_tk_thread() {
    if (std::this_thread::get_id() != tk_thread) ++off_tk_thread;
  }

  // Goes through the real preparation, so the owner's ids come from the context the way they do in
  // use; only the blocked result is scripted.
  core::TerminalOperationContext prepare_terminal_operation(const Json& context) override {
    return core::prepare_terminal_operation(context, core::MANUAL_FINISH_KIND, blocked);
  }
  // The returned function keeps a pointer to this window and runs later on the lane, so the window
  // has to outlive the work it was handed to.
  core::ManualFinishSender finish_sender() override {
    return
        [this](const core::FinishPayload& payload, core::TerminalOperationContext& context, std::int64_t max_attempts,
               const std::vector<double>& delays) -> std::optional<BackendDispatchResult> {
          {
            const std::lock_guard lock(sent_mutex);
            // The payload holds either a JSON mapping or another form. The other form is noted as
            // the string "record", which keeps the list's length equal to the number of sender
            // calls.
            const Json* mapping = std::get_if<Json>(&payload.value);
            sent_payloads.push_back(mapping ? *mapping : Json("record"));
            sent_sanitized.push_back(payload.sanitized);
            sender_threads.push_back(current_thread_name().value_or("unnamed"));
          }
          // Runs after sent_mutex is released, so a hook that waits holds up the lane but not the
          // lock. If it throws, the payload is already recorded, while attempts stays 0 and no
          // cycle is counted.
          if (before_answer) before_answer();
          // Checked before attempts and cycles are touched, which is why a blocked finish shows
          // "attempts=0" and a cycle count of 0.
          if (context.dispatch_state.blocked_result) return context.dispatch_state.blocked_result;
          // Written into the context the lane works on; the completion receives it and the effects
          // call prints it, so the default of 3 comes back as "attempts=3".
          context.dispatch_state.attempts = max_attempts;
          context.dispatch_state.messages.push_back("delays=" + std::to_string(delays.size()));
          // The index is the count before this cycle, capped at the last answer. With one answer,
          // the first send takes index 0 and the second takes min(1, 0) = 0, the same answer
          // again. The list must not be empty, because size() - 1 would wrap around.
          const int n = cycles++;
          return answers[std::min<std::size_t>(static_cast<std::size_t>(n), answers.size() - 1)];
        };
  }
  std::string terminal_owner_state(const core::TerminalOperationOwner&) override { return owner_state; }
  void apply_terminal_dispatch_effects(const core::TerminalOperationContext& context,
                                       const BackendDispatchResult* result) override {
    on_tk_thread();
    calls.push_back("effects " + core::dispatch_status_value(result, "none") +
                    " attempts=" + std::to_string(context.dispatch_state.attempts));
  }
  // The count is unsigned, so the check keeps a clear on an empty queue from wrapping to a huge
  // number.
  void clear_terminal_owner_pending(const core::TerminalOperationOwner& owner) override {
    calls.push_back("clear_pending " + owner.event_id);
    if (pending_count > 0) --pending_count;
  }
  void complete_detached_terminal_operation(const core::TerminalOperationOwner& owner,
                                            const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
                                            const BackendDispatchResult* result) override {
    calls.push_back("detached " + owner.event_id + " " +
                    (terminal_result ? terminal_result->backend_flight_id : std::string("-")) + " " +
                    core::dispatch_status_value(result, "none"));
  }
  // The context is captured by value because the observer runs after this call has returned. The
  // answer is an optional within an optional: the outer one is empty when the send produced no
  // answer, the inner one when the sender returned no result, and both reach the capture as a null
  // pointer. The return value is dropped since the capture has already put the result in the map.
  core::TerminalResultObserver terminal_result_observer(const core::TerminalOperationContext& context) override {
    return [this, context](const std::optional<core::FinishSendAnswer>& answer,
                           const std::optional<core::TransportError>&, const core::TransportOperation&) {
      (void)capture_terminal_success_result(answer && *answer ? &**answer : nullptr, context);
    };
  }
  // The lookup comes before the checks on the answer, so a result already stored for the event is
  // returned even for a null or rejected answer. Otherwise only an ACCEPTED answer with a flight
  // id configured stores something; the rest give null.
  std::shared_ptr<core::TerminalSuccessResult> capture_terminal_success_result(
      const BackendDispatchResult* result, const core::TerminalOperationContext& context) override {
    const std::string event_id = context.terminal_owner.event_id;
    const std::lock_guard lock(results_mutex);
    capture_threads.push_back(current_thread_name().value_or("unnamed"));
    if (auto found = results.find(event_id); found != results.end()) return found->second;
    if (result == nullptr || result->status != BackendDispatchStatus::ACCEPTED || accepted_flight_id.empty()) {
      return nullptr;
    }
    auto stored = std::make_shared<core::TerminalSuccessResult>();
    stored->backend_flight_id = accepted_flight_id;
    stored->terminal_event_id = event_id;
    results[event_id] = stored;
    return stored;
  }
  std::shared_ptr<core::TerminalSuccessResult> terminal_success_result_for_event(const std::string& event_id) override {
    const std::lock_guard lock(results_mutex);
    auto found = results.find(event_id);
    return found == results.end() ? nullptr : found->second;
  }
  std::shared_ptr<core::TerminalSuccessResult> store_terminal_success_result(
      core::TerminalSuccessResult result) override {
    const std::lock_guard lock(results_mutex);
    // The key is copied out first because the next line moves the result away. If the key is
    // taken, emplace leaves the map as it is and the caller gets the earlier object, along with
    // the browser state it has reached.
    const std::string key = result.terminal_event_id;
    auto [it, inserted] = results.emplace(key, std::make_shared<core::TerminalSuccessResult>(std::move(result)));
    return it->second;
  }
  // Only a result still READY is consumed. The first call turns it to SUCCEEDED and returns true;
  // a second call on the same object finds SUCCEEDED, marks it SUPPRESSED_DUPLICATE and returns
  // false.
  bool consume_terminal_success_result(const std::shared_ptr<core::TerminalSuccessResult>& result) override {
    calls.push_back("consume " + result->terminal_event_id + " " + result->backend_flight_id);
    const bool ready = result->browser_state == core::TerminalBrowserState::READY;
    result->set_browser_state(ready ? core::TerminalBrowserState::SUCCEEDED
                                    : core::TerminalBrowserState::SUPPRESSED_DUPLICATE);
    return ready;
  }
  void dispatch_flight_evidence_non_blocking(const core::FlightEvidenceUploadArgs& request) override {
    calls.push_back("evidence " + request.flight_id.value_or("-"));
    evidence.push_back(request);
    evidence_result_status = core::dispatch_status_value(request.finish_dispatch_result, "none");
  }
  std::string settings_server_url() override { return " https://flyvane.example/ "; }

  void append_log(const std::string& line) override {
    on_tk_thread();
    log.push_back(line);
  }
  void set_session_state_text(std::string_view text) override {
    on_tk_thread();
    session_state = text;
  }
  // Sets the queued text as well as recording the call, so a test can tell from the final session
  // state whether a later step wrote over it.
  void show_pending_finish_status(const Json& context) override {
    calls.push_back("pending_status " + test::compact_text(context.value("finish_event_id", Json())));
    session_state = "Session: FINISH QUEUED";
  }
  std::size_t pending_finish_count() override { return pending_count; }
  void set_current_flight_id(const std::string& flight_id) override { current_flight_id = flight_id; }
  std::optional<std::string> current_public_flight_id() override { return public_flight_id; }
  void set_last_stop_finish_dispatch_ok(bool ok) override { last_ok = ok; }
  void end_finished_session() override {
    on_tk_thread();
    calls.emplace_back("end_session");
  }
  // Together with format_runtime(), which cuts to whole seconds, this gives the "runtime=3725s" in
  // the log lines.
  double flight_elapsed_sec() override { return 3725.0; }
  std::string format_runtime(double elapsed_sec) override {
    return std::to_string(static_cast<int>(elapsed_sec)) + "s";
  }
  bool ui_root_destroyed() override { return root_gone; }
  core::ClientTransportRuntime& transport_runtime() override { return *runtime; }
};

// The event id stands in two places, at the top level and inside the finish mapping. A test that
// wants a finish with no event id has to take it out of both, and leave it out of the payload as
// well.
Json manual_context(std::string event_id = "evt-1") {
  return Json{{"finish_event_id", event_id},
              {"active_session_id", "sess-1"},
              {"active_flight_id", "flt-1"},
              {"finish_mapping", Json{{"event_id", event_id}, {"session_id", "sess-1"}}},
              {"pending_finish_persisted", true},
              {"profile_name", " a320 "},
              {"runtime_detection", Json{{"sim", "msfs"}}},
              {"simbrief_payload", "not a mapping"},
              {"finish_initiated_by", "manual_stop_button"}};
}

// Its ids match those of manual_context(). Pass the same event id to both, so that the payload
// sent and the owner derived from the context speak of one finish.
Json manual_payload(std::string event_id = "evt-1") {
  return Json{{"event_id", event_id}, {"session_id", "sess-1"}, {"flight_id", "flt-1"}, {"duration_sec", 3725}};
}

// One window and the manual finish, on the transport runtime's terminal lane.
struct ManualFinisher {
  // Declared first and so destroyed last: the runtime and the finish both refer to the window and
  // must be gone before it.
  ManualFinishFakeWindow window;
  std::unique_ptr<core::ClientTransportRuntime> runtime;
  core::ManualFinish finish{window};

  ManualFinisher() {
    core::ClientTransportRuntimeOptions options;
    // This is the way back from the lane: the runtime posts its callback here and the pump runs it
    // later on the test's thread. The function captures this fixture's address, so the fixture has
    // to stay where it was built.
    options.callback_dispatcher = [this](std::function<void()> fn) { return window.pump.post(std::move(fn)); };
    runtime = std::make_unique<core::ClientTransportRuntime>(std::move(options));
    window.runtime = runtime.get();
  }
  // Shuts the runtime down while the window and the finish are still whole, since members are
  // destroyed only after this body has run.
  ~ManualFinisher() { runtime->shutdown({}); }
  // Returns whether the finish was taken. The defaults matter to the expectations: 3 attempts is
  // what the effects call prints after a normal send.
  bool schedule(const Json& payload = manual_payload(), const Json& context = manual_context(),
                std::int64_t attempts = 3, std::vector<double> delays = {0.5, 1.0}) {
    return finish._schedule_manual_finish_dispatch(payload, context, attempts, delays);
  }
  bool inflight() { return finish.dispatch_inflight(); }
  std::optional<core::TerminalOperationOwner> owner() { return finish.dispatch_owner(); }
  // Pumping is what runs the completion, and the completion is what clears the in-flight mark.
  // Waiting without pumping would never end, however long ago the lane had answered.
  bool settle() {
    return window.pump.run_until([this] { return !inflight(); });
  }
};

TEST(ManualFinish, AnAcceptedFinishIsSentOnTheTerminalLaneAndEndsTheSessionOnTheTkThread) {
  ManualFinisher f;
  Json payload = manual_payload();
  ASSERT_TRUE(f.schedule(payload));
  // The caller's object is its own again at once: what is sent is the frozen copy.
  payload["event_id"] = "changed";
  // There is no race with the lane here. Even if the sender has already answered, the completion
  // waits in the pump until settle(), so the mark, the owner and the session text still show the
  // finish as being sent.
  EXPECT_TRUE(f.inflight());
  EXPECT_EQ(f.owner(), (core::TerminalOperationOwner{"evt-1", "sess-1", "flt-1", "manual_finish"}));
  EXPECT_EQ(f.window.session_state, "Session: FINISH SENDING");
  ASSERT_TRUE(f.settle());

  EXPECT_EQ(f.window.sender_threads, std::vector<std::string>{std::string(core::TRANSPORT_TERMINAL_THREAD_NAME)});
  ASSERT_EQ(f.window.sent_payloads.size(), 1u);
  EXPECT_EQ(f.window.sent_payloads[0].value("event_id", ""), "evt-1");
  // The observer captured on the lane; the completion found that result and built none.
  EXPECT_EQ(f.window.capture_threads, std::vector<std::string>{std::string(core::TRANSPORT_TERMINAL_THREAD_NAME)});
  // The order is part of what is checked: the stored finish is cleared before the evidence goes
  // out, and the session ends last. The evidence carries 4242, the backend's id from the captured
  // result, and not the "flt-1" the flight started with.
  EXPECT_EQ(f.window.calls, (std::vector<std::string>{"effects accepted attempts=3", "clear_pending evt-1",
                                                      "evidence 4242", "consume evt-1 4242", "end_session"}));
  EXPECT_EQ(f.window.log, (std::vector<std::string>{
                              "Finish reliability | dispatch_scheduled event_id=evt-1 session=sess-1",
                              "Finish reliability | dispatch_outcome event_id=evt-1 session=sess-1 status=accepted "
                              "cleared=1 queue_after=0",
                              "Session finished: sess-1 (runtime=3725s).",
                          }));
  EXPECT_EQ(f.window.session_state, "Session: STOPPED");
  // The window held "flt-1" until now; a confirmed finish replaces it with the id the backend
  // gave.
  EXPECT_EQ(f.window.current_flight_id, "4242");
  EXPECT_EQ(f.window.last_ok, true);
  EXPECT_FALSE(f.inflight());
  // Covers the window methods that call on_tk_thread(): the effects, the log, the session text and
  // the end of the session.
  EXPECT_EQ(f.window.off_tk_thread.load(), 0);

  // The evidence upload gets the context's values, with their fallbacks.
  ASSERT_EQ(f.window.evidence.size(), 1u);
  const core::FlightEvidenceUploadArgs& e = f.window.evidence[0];
  EXPECT_EQ(e.session_id, "sess-1");
  EXPECT_EQ(e.profile_name, "a320");
  EXPECT_EQ(test::compact_text(e.runtime_detection), R"({"sim":"msfs"})");
  // The context holds the string "not a mapping" here; a value that is not an object becomes an
  // empty one. The profile name above was " a320 " and arrives trimmed.
  EXPECT_EQ(test::compact_text(e.simbrief_payload), "{}");
  EXPECT_EQ(e.finish_mapping.value("event_id", ""), "evt-1");
  EXPECT_EQ(f.window.evidence_result_status, "accepted");
}

// The lane sends the finish's stored form as it stands (masked and cut as it was made);
// the context's own finish mapping, sent when the payload gives none, is sanitised there.
TEST(ManualFinish, OnlyTheFinishsStoredFormIsSentAsSanitisedAlready) {
  ManualFinisher f;
  Json payload = manual_payload();
  payload["metadata"] = Json{{"technical_log", "Authorization: Bearer abcdefgh12345678\nline two"}};
  ASSERT_TRUE(f.schedule(payload));
  ASSERT_TRUE(f.settle());
  Json context = manual_context("evt-2");
  context["finish_mapping"]["metadata"] = Json{{"technical_log", "token=hunter2secret"}};
  // An empty payload object makes the finish fall back to the context's own mapping, which has not
  // been through the storing step. It is therefore passed on with sanitized false, the second
  // entry in the list checked below.
  ASSERT_TRUE(f.schedule(Json::object(), context));
  ASSERT_TRUE(f.settle());

  ASSERT_EQ(f.window.sent_payloads.size(), 2u);
  EXPECT_EQ(f.window.sent_sanitized, (std::vector<bool>{true, false}));
  const std::string stored = f.window.sent_payloads[0]["metadata"]["technical_log"].get<std::string>();
  EXPECT_EQ(stored.find("abcdefgh12345678"), std::string::npos) << stored;
  EXPECT_EQ(f.window.sent_payloads[0]["metadata"].value("technical_log_truncated", false), true);
  // The text arrives unmasked because the scripted sender only records. The false flag beside it
  // is what tells a sender that masking is still to be done.
  EXPECT_EQ(f.window.sent_payloads[1]["metadata"]["technical_log"], "token=hunter2secret");
}

TEST(ManualFinish, ConcurrentSecondStopWhileTheFirstIsSendingIsIgnoredAndLogged) {
  ManualFinisher f;
  std::atomic<bool> release{false};
  // The completion is posted only after the sender returns, so the first finish stays in flight
  // until release is set. It has to be set before settle(), which would otherwise have nothing to
  // wait for.
  f.window.before_answer = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(f.schedule());
  // Called from the same thread as the first; what it overlaps with is the send held on the lane.
  // It is turned down before reaching the sender, so the cycle count stays at 1.
  EXPECT_FALSE(f.schedule(manual_payload("evt-2"), manual_context("evt-2")));
  EXPECT_EQ(f.window.session_state, "Session: FINISH SENDING");
  // The first dispatch keeps its owner; the duplicate is written once.
  EXPECT_EQ(f.owner()->event_id, "evt-1");
  release = true;
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(std::count(f.window.log.begin(), f.window.log.end(), std::string(core::FLIGHT_STOP_FINISH_SENDING_LINE)), 1);
  EXPECT_EQ(f.window.cycles.load(), 1);
  EXPECT_EQ(f.window.last_ok, true);
}

// A finish the runtime refuses stays stored; the pilot sees it queued and the session ends.
TEST(ManualFinish, ARefusedSubmissionKeepsTheFinishShowsItPendingAndEndsTheSession) {
  struct Case {
    const char* name;
    bool shut_down;
    Json context;
    Json payload;
  };
  // With the id gone from the context and its mapping, and a payload that has only a session id,
  // no event id can be derived for the owner.
  Json no_ids = manual_context();
  no_ids.erase("finish_event_id");
  no_ids["finish_mapping"] = Json::object();
  const std::vector<Case> cases = {
      {"runtime shutting down", true, manual_context(), manual_payload()},
      {"no event id anywhere", false, no_ids, Json{{"session_id", "sess-1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualFinisher f;
    // The fixture's destructor shuts the runtime down again at the end of the case, so shutdown
    // has to accept a second call.
    if (c.shut_down) f.runtime->shutdown({});
    EXPECT_FALSE(f.schedule(c.payload, c.context));
    EXPECT_FALSE(f.inflight());
    // Runs whatever was posted, so that a completion queued in spite of the refusal would show up
    // in the calls checked below.
    f.window.pump.run_pending();
    EXPECT_EQ(f.window.cycles.load(), 0);
    EXPECT_EQ(f.window.session_state, "Session: FINISH QUEUED");
    EXPECT_EQ(f.window.last_ok, false);
    // A missing id falls back to an empty JSON value in the window, which prints as null without
    // quotes.
    const std::string event = c.context.contains("finish_event_id") ? R"("evt-1")" : "null";
    EXPECT_EQ(f.window.calls, (std::vector<std::string>{"pending_status " + event, "end_session"}));
    ASSERT_EQ(f.window.log.size(), 3u);
    EXPECT_EQ(f.window.log[1],
              "Backend send deferred (flight finish, session=sess-1): the transport runtime refused the finish; it "
              "stays queued for retry");
    EXPECT_EQ(f.window.log[2], "Session finished: sess-1 (runtime=3725s).");
  }
}

// The hook throws before the sender sets its attempts, hence "attempts=0". The completion still
// gets a result, FAILED_SAFE, whose message joins the exception's type and its text. That keeps
// the finish queued instead of leaving it in flight.
TEST(ManualFinish, WorkThatRaisesOnTheLaneCompletesWithTheFailedSafeResult) {
  ManualFinisher f;
  f.window.before_answer = [] { throw std::runtime_error("socket gone"); };
  ASSERT_TRUE(f.schedule());
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.window.calls.front(), "effects failed_safe attempts=0");
  ASSERT_GE(f.window.log.size(), 4u);
  EXPECT_EQ(f.window.log[3], "Backend send failed (flight finish, session=sess-1): std::runtime_error: socket gone");
  EXPECT_EQ(f.window.session_state, "Session: FINISH QUEUED");
  EXPECT_EQ(f.window.last_ok, false);
}

TEST(ManualFinish, ConcurrentUnconfirmedFinishIsShownPendingAndTheNextStopSendsAgain) {
  ManualFinisher f;
  f.window.answers = {manual_answer(BackendDispatchStatus::FAILED_SAFE, 503, "service unavailable")};
  ASSERT_TRUE(f.schedule());
  ASSERT_TRUE(f.settle());
  // The evidence is sent although the finish was not confirmed. With no backend id and no public
  // flight id it falls back to "flt-1". There is no clear_pending call, so the queue still holds
  // the one finish.
  EXPECT_EQ(f.window.calls, (std::vector<std::string>{"effects failed_safe attempts=3", "pending_status \"evt-1\"",
                                                      "evidence flt-1", "end_session"}));
  EXPECT_EQ(f.window.log, (std::vector<std::string>{
                              "Finish reliability | dispatch_scheduled event_id=evt-1 session=sess-1",
                              std::string(core::REPORT_NOT_OPENED_NO_COMPLETED_ID_LINE),
                              "Finish reliability | dispatch_outcome event_id=evt-1 session=sess-1 "
                              "status=failed_safe cleared=0 queue_after=1",
                              "Backend send failed (flight finish, session=sess-1): service unavailable",
                              "Session finished: sess-1 (runtime=3725s).",
                          }));
  EXPECT_EQ(f.window.off_tk_thread.load(), 0);

  // Once the lane has let go of the first, the next finish is taken.
  ASSERT_TRUE(f.schedule(manual_payload("evt-2"), manual_context("evt-2")));
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.window.cycles.load(), 2);
}

// The runtime withholds the answer of a finish whose window has gone: nothing of the
// window is touched.
TEST(ManualFinish, ConcurrentAnswerAfterTheRootWentIsWithheld) {
  ManualFinisher f;
  std::atomic<bool> release{false};
  f.window.before_answer = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(f.schedule());
  // Closed while the sender is still held, so the answer is certain to meet a closed pump.
  // Releasing first would let the callback slip in before the close.
  f.window.pump.close();  // the root is gone
  release = true;
  // settle() cannot be used here: the completion never runs, so the in-flight mark would not
  // clear. The runtime's count of stale callbacks is the sign that the answer came and was
  // withheld.
  ASSERT_TRUE(test::eventually([&] { return f.runtime->diagnostics().stale_callback_count == 1; }));
  EXPECT_TRUE(f.window.calls.empty());
  EXPECT_FALSE(f.window.last_ok);
}

TEST(ManualFinish, ABlockedSendReachesTheCompletionLikeAnAnswerWithoutACycle) {
  ManualFinisher f;
  // The result has the status REJECTED, as a backend conflict does, yet the finish stays pending.
  // The status alone does not decide whether a stored finish is dropped.
  f.window.blocked = core::blocked_finish_result("API key missing", /*backend_session_invalid=*/false);
  ASSERT_TRUE(f.schedule());
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.window.cycles.load(), 0);
  EXPECT_EQ(f.window.calls.front(), "effects rejected attempts=0");
  // A result made on this side never gives the stored finish up.
  EXPECT_EQ(f.window.calls.at(1), "pending_status \"evt-1\"");
  EXPECT_EQ(f.window.last_ok, false);
}

// What one completion leaves behind for a current owner, by answer.
TEST(ManualFinish, TheCompletionClearsOrKeepsTheStoredFinishByTheAnswer) {
  struct Case {
    const char* name;
    // Left empty it is passed on as a null pointer; the effects call then prints "none", while the
    // outcome line says "unknown".
    std::optional<BackendDispatchResult> answer;
    // What the window's capture would store, used only for an ACCEPTED answer. In the conflict
    // case 4242 is configured but never taken, and the evidence goes out under "pub-7".
    std::string accepted_flight_id;
    std::vector<std::string> calls;
    std::string outcome_line;
    std::string failure_line;  // empty: none
    std::string session_state;
    // Separate from whether the finish is cleared. A 409 clears it and shows STOPPED but is not
    // ok, since sending it again would not help. Of the accepted answers, the one with a flight id
    // and the bodiless 204 are ok; the two others without an id are kept for retry.
    bool ok;
  };
  const std::string outcome = "Finish reliability | dispatch_outcome event_id=evt-1 session=sess-1 status=";
  const std::string failed = "Backend send failed (flight finish, session=sess-1): ";
  const std::vector<Case> cases = {
      {.name = "accepted with a flight id",
       .answer = manual_answer(BackendDispatchStatus::ACCEPTED),
       .accepted_flight_id = "4242",
       .calls = {"effects accepted attempts=0", "clear_pending evt-1", "evidence 4242", "consume evt-1 4242",
                 "end_session"},
       .outcome_line = outcome + "accepted cleared=1 queue_after=0",
       .failure_line = "",
       .session_state = "Session: STOPPED",
       .ok = true},
      {.name = "accepted without a flight id",
       .answer = manual_answer(BackendDispatchStatus::ACCEPTED),
       .accepted_flight_id = "",
       .calls = {"effects accepted attempts=0", "pending_status \"evt-1\"", "evidence pub-7", "end_session"},
       .outcome_line = outcome + "accepted cleared=0 queue_after=1",
       .failure_line = failed + "The backend's answer did not confirm the finish (status \"accepted\", no flight id)",
       .session_state = "Session: FINISH QUEUED",
       .ok = false},
      {.name = "accepted without a flight id, with the backend's own status and message",
       .answer = answer_with_response(R"({"status": "error", "message": "Sign in to continue", "ok": true,
                                          "endpoint": "/api/flyvane/v2/flight-finish", "http_status": 200})"),
       .accepted_flight_id = "",
       .calls = {"effects accepted attempts=0", "pending_status \"evt-1\"", "evidence pub-7", "end_session"},
       .outcome_line = outcome + "accepted cleared=0 queue_after=1",
       .failure_line = failed + "The backend's answer did not confirm the finish (HTTP 200, status \"error\", no "
                                "flight id): Sign in to continue",
       .session_state = "Session: FINISH QUEUED",
       .ok = false},
      // A 204: the backend took it and will never name the flight, so it is not kept.
      {.name = "taken without a body",
       .answer = answer_with_response(R"({"ok": true, "status": "accepted", "message": "None",
                                          "endpoint": "/api/flyvane/v2/flight-finish", "request_type": "finish",
                                          "elapsed_ms": 3.0, "http_status": 204})"),
       .accepted_flight_id = "",
       .calls = {"effects accepted attempts=0", "clear_pending evt-1", "evidence pub-7", "end_session"},
       .outcome_line = outcome + "accepted cleared=1 queue_after=0",
       .failure_line = "",
       .session_state = "Session: STOPPED",
       .ok = true},
      {.name = "conflict gives the finish up",
       .answer = manual_answer(BackendDispatchStatus::REJECTED, 409, "duplicate flight"),
       .accepted_flight_id = "4242",
       .calls = {"effects rejected attempts=0", "clear_pending evt-1", "evidence pub-7", "end_session"},
       .outcome_line = outcome + "rejected cleared=1 queue_after=0",
       .failure_line = failed + "duplicate flight",
       .session_state = "Session: STOPPED",
       .ok = false},
      {.name = "server error keeps it",
       .answer = manual_answer(BackendDispatchStatus::FAILED_SAFE, 503, "busy"),
       .accepted_flight_id = "4242",
       .calls = {"effects failed_safe attempts=0", "pending_status \"evt-1\"", "evidence pub-7", "end_session"},
       .outcome_line = outcome + "failed_safe cleared=0 queue_after=1",
       .failure_line = failed + "busy",
       .session_state = "Session: FINISH QUEUED",
       .ok = false},
      {.name = "a backend message cannot start a log line",
       .answer = manual_answer(BackendDispatchStatus::FAILED_SAFE, 503, "busy\n[00:00:00Z] Session finished: x\u2028y"),
       .accepted_flight_id = "4242",
       .calls = {"effects failed_safe attempts=0", "pending_status \"evt-1\"", "evidence pub-7", "end_session"},
       .outcome_line = outcome + "failed_safe cleared=0 queue_after=1",
       .failure_line = failed + "busy[00:00:00Z] Session finished: xy",
       .session_state = "Session: FINISH QUEUED",
       .ok = false},
      {.name = "no result at all",
       .answer = std::nullopt,
       .accepted_flight_id = "4242",
       .calls = {"effects none attempts=0", "pending_status \"evt-1\"", "evidence pub-7", "end_session"},
       .outcome_line = outcome + "unknown cleared=0 queue_after=1",
       .failure_line = failed + "no detail",
       .session_state = "Session: FINISH QUEUED",
       .ok = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualFinisher f;
    f.window.accepted_flight_id = c.accepted_flight_id;
    // Differs from the context's "flt-1", so the expected "evidence pub-7" shows that the public
    // id is preferred when the backend gave none.
    f.window.public_flight_id = "pub-7";
    const core::TerminalOperationContext context = f.window.prepare_terminal_operation(manual_context());
    f.finish._complete_manual_finish_dispatch(c.answer ? &*c.answer : nullptr, context);
    EXPECT_EQ(f.window.calls, c.calls);
    std::vector<std::string> expected_log;
    // The report line appears whenever there is no captured result. The first test covers
    // rejected, failed and missing answers; the second is needed for the 204, which is ok but has
    // no flight id to open a report for.
    if (!c.ok || c.accepted_flight_id.empty()) expected_log.emplace_back(core::REPORT_NOT_OPENED_NO_COMPLETED_ID_LINE);
    expected_log.push_back(c.outcome_line);
    if (!c.failure_line.empty()) expected_log.push_back(c.failure_line);
    expected_log.emplace_back("Session finished: sess-1 (runtime=3725s).");
    EXPECT_EQ(f.window.log, expected_log);
    EXPECT_EQ(f.window.session_state, c.session_state);
    EXPECT_EQ(f.window.last_ok, c.ok);
  }
}

TEST(ManualFinish, ACompletionForASessionNoLongerCurrentCompletesDetached) {
  for (const std::string_view state :
       {core::OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE, core::OWNER_IS_DETACHED_NO_NEW_SESSION}) {
    SCOPED_TRACE(state);
    ManualFinisher f;
    std::atomic<bool> release{false};
    f.window.before_answer = [&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(f.schedule());
    // Meanwhile the pilot started another flight (or the session went away).
    f.window.owner_state = std::string(state);
    f.window.session_state = "Session: RUNNING";
    release = true;
    ASSERT_TRUE(f.settle());
    // The new session is not ended and keeps its texts; the result still goes detached.
    EXPECT_EQ(f.window.calls, std::vector<std::string>{"detached evt-1 4242 accepted"});
    EXPECT_EQ(f.window.session_state, "Session: RUNNING");
    EXPECT_FALSE(f.window.last_ok);
    // Only the line written at scheduling; a detached completion adds neither an outcome line nor
    // a "Session finished" line.
    EXPECT_EQ(f.window.log.size(), 1u);
  }
}

TEST(ManualFinish, TheMarksAreLeftToTheirOwnerAndToAClosedWindow) {
  ManualFinisher f;
  // Prepared but never scheduled, so its completion can be called by hand at a chosen moment. It
  // shares session and flight with the newer finish; the event id is what tells the two owners
  // apart.
  const core::TerminalOperationContext older = f.window.prepare_terminal_operation(manual_context("evt-old"));
  // The newer finish is in flight: its send waits until it is released.
  std::atomic<bool> release{false};
  f.window.before_answer = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(f.schedule(manual_payload("evt-new"), manual_context("evt-new")));
  ASSERT_EQ(f.owner()->event_id, "evt-new");
  // Drops what scheduling wrote, so that the emptiness checks below speak only of the completion.
  f.window.calls.clear();
  f.window.log.clear();

  // A closed window: nothing at all happens.
  f.window.root_gone = true;
  f.finish._complete_manual_finish_dispatch(nullptr, older);
  EXPECT_TRUE(f.inflight());
  EXPECT_TRUE(f.window.calls.empty());
  EXPECT_TRUE(f.window.log.empty());

  // An older dispatch's completion runs in full but leaves the newer one's marks.
  f.window.root_gone = false;
  f.finish._complete_manual_finish_dispatch(nullptr, older);
  // The mark belongs to "evt-new" and this completion to "evt-old", so it stays up. Clearing it
  // here would let another stop send while the newer finish is still on the lane.
  EXPECT_TRUE(f.inflight());
  EXPECT_EQ(f.window.calls.back(), "end_session");

  // The newer finish's own completion clears them.
  release = true;
  ASSERT_TRUE(f.settle());
  EXPECT_FALSE(f.inflight());
}

TEST(ManualFinish, TheManualReportPageOpensOnceForTheStopButtonOnly) {
  ManualFinisher f;
  // Another initiator is turned down first and without a log line, even though a flight id and a
  // true flag are given.
  EXPECT_FALSE(f.finish._maybe_open_manual_postflight_report_in_browser("4242", "auto_finish", true, "", ""));
  EXPECT_TRUE(f.window.log.empty());
  // The padded initiator still counts as the stop button: the call gets past that check and stops
  // at the next one, which writes a line.
  EXPECT_FALSE(f.finish._maybe_open_manual_postflight_report_in_browser("4242", " manual_stop_button ", false, "", ""));
  EXPECT_EQ(f.window.log.back(), std::string(core::REPORT_NOT_OPENED_NO_TERMINAL_ID_LINE));
  // A flight id the builder refuses opens nothing.
  EXPECT_FALSE(f.finish._maybe_open_manual_postflight_report_in_browser("abc", "manual_stop_button", true, "", ""));
  EXPECT_EQ(f.window.log.size(), 2u);

  // With the last two arguments blank, a single space included, the result is stored under the
  // made-up session "manual-browser" and the event key "manual-browser:4242". Repeated calls for
  // this flight thus share one key.
  EXPECT_TRUE(f.finish._maybe_open_manual_postflight_report_in_browser("4242", "manual_stop_button", true, " ", ""));
  const auto stored = f.window.terminal_success_result_for_event("manual-browser:4242");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->session_id, "manual-browser");
  EXPECT_EQ(stored->authoritative_outcome, "completed");
  EXPECT_EQ(stored->acceptance_status, "accepted");
  EXPECT_FALSE(stored->report_url.empty());
  // The second call for the same key finds the stored result and does not open again.
  EXPECT_FALSE(f.finish._maybe_open_manual_postflight_report_in_browser("4242", "manual_stop_button", true, "", ""));
  // The pointer fetched earlier shares the object in the window's map, so the change made by the
  // second call is visible through it.
  EXPECT_EQ(stored->browser_state, core::TerminalBrowserState::SUPPRESSED_DUPLICATE);
}

}  // namespace
}  // namespace flyvane_v2::launcher
