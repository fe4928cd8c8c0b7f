/*
 * Follows a flight finish from its preparation to its effects: reading a result's status, choosing
 * whether a stored finish is given up, finding the owner, retrying the send and applying what came
 * of it. prepare_terminal_operation makes a context, dispatch_finish_with_retry fills its
 * dispatch_state with attempts, timings and messages, and TerminalDispatchEffects later replays
 * that state on the window, the finish gate and the pending store. FinishCycle runs the sending
 * half against a scripted loopback backend, and EffectsFixture the applying half against a
 * recording window with a real store.
 */
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "support/fake_backend.hpp"
#include "support/json.hpp"
#include "support/loopback_hook.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::launcher {
namespace {

using integrations::BackendDispatchResult;
using integrations::BackendDispatchStatus;
using test::compact_text;
using test::parse_json;

// A null response leaves transport_response empty and a null message leaves error empty. retryable
// is stored in the error, so it has no effect without a message.
BackendDispatchResult backend_answer(BackendDispatchStatus status, const char* response, const char* message = nullptr,
                             bool retryable = false) {
  BackendDispatchResult result;
  result.status = status;
  if (response != nullptr) result.transport_response = parse_json(response);
  if (message != nullptr) {
    result.error = integrations::BackendDispatchError{.kind = "transport_response_error", .message = message,
                                                      .retryable = retryable};
  }
  return result;
}

TEST(TerminalDispatchResults, StatusValueOfRecordsAndMappings) {
  // The cast names the overload for records; the other calls pass a mapping. A missing record
  // reads as failed_safe, the same as a failure that was reported.
  EXPECT_EQ(core::dispatch_status_value(static_cast<const BackendDispatchResult*>(nullptr)), "failed_safe");
  const BackendDispatchResult duplicate = backend_answer(BackendDispatchStatus::DUPLICATE, nullptr);
  EXPECT_EQ(core::dispatch_status_value(&duplicate), "duplicate");
  // The text is trimmed and lower-cased before it is returned.
  EXPECT_EQ(core::dispatch_status_value(parse_json(R"({"status": " Accepted "})")), "accepted");
  // The second argument is what comes back when the mapping has no status; without it the fallback
  // is failed_safe, as the next line shows for a status that is not a text.
  EXPECT_EQ(core::dispatch_status_value(parse_json(R"({"error": null})"), "unknown"), "unknown");
  EXPECT_EQ(core::dispatch_status_value(parse_json(R"({"status": false})")), "failed_safe");
}

TEST(TerminalDispatchResults, DropRuleNeedsTheBackendsOwnWord) {
  struct Row {
    const char* name;
    BackendDispatchResult result;
    bool drop;
  };
  // Success wins over the HTTP code: an accepted result with 409 is not dropped. Otherwise 409 and
  // 422 drop, also when written as the text "422". Without one of those codes the message must say
  // that the session or flight is gone, and the request must be a finish.
  const Row rows[] = {
      {"accepted", backend_answer(BackendDispatchStatus::ACCEPTED, R"({"http_status": 409, "request_type": "finish"})"),
       false},
      {"duplicate", backend_answer(BackendDispatchStatus::DUPLICATE, R"({"http_status": 422})"), false},
      {"conflict", backend_answer(BackendDispatchStatus::REJECTED, R"({"http_status": 409})", "conflict"), true},
      {"unprocessable", backend_answer(BackendDispatchStatus::INVALID, R"({"http_status": "422"})", "bad"), true},
      {"server error", backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"http_status": 500})", "HTTP 500", true),
       false},
      {"no status",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"request_type": "finish"})", "timeout", true), false},
      {"status text", backend_answer(BackendDispatchStatus::REJECTED, R"({"http_status": "conflict"})", "x"), false},
      {"bare 404",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"http_status": 404, "request_type": "finish"})",
                      "HTTP 404"),
       false},
      {"generic 404",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"http_status": 404, "request_type": "finish"})",
                      "<html><body>Not Found</body></html>"),
       false},
      {"backend says session gone",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"http_status": 404, "request_type": "finish"})",
                      "Session not found for sess-1"),
       true},
      {"session gone without a status",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"request_type": "finish"})", "flight no longer exists"),
       true},
      {"session phrase on a start",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"request_type": "start"})", "session not found"), false},
      // Made on the client side: never the backend's word, whatever they say.
      {"blocked, lost session", core::blocked_finish_result("Backend session not found.", true), false},
      {"blocked, key", core::blocked_finish_result("API key rejected", false), false},
      {"contained failure", core::failed_safe_finish_result("RuntimeError", "session not found"), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(core::should_drop_pending_finish_payload(&row.result), row.drop) << row.name;
  }
  // No result means that nothing is known of the finish, so it is kept for another try.
  EXPECT_FALSE(core::should_drop_pending_finish_payload(nullptr));
}

// The same rule over real answers: a proxy's or router's 404 keeps the finish, the
// backend's own missing-session 404 gives it up.
TEST(TerminalDispatchResults, DropRuleOverRealAnswers) {
  test::FakeBackend backend;
  auto hook = test::loopback_dispatch_hook(backend.base_url(), "key-1");
  // Pairs a scripted reply with the expected decision, so the status and message here come out of
  // the hook's own parsing and are not set by hand.
  struct Row {
    test::ReplyScript reply;
    bool drop;
  };
  // The first three rows share the code 404 and differ in the body. A page or a plain "Not Found"
  // may come from something in front of the backend, so only the body that names the session drops
  // the finish.
  const Row rows[] = {
      {{404, {{"Content-Type", "text/html"}}, "<html><h1>404 Not Found</h1></html>"}, false},
      {{404, {}, R"({"detail": "Not Found"})"}, false},
      {{404, {}, R"({"detail": "Session not found"})"}, true},
      {{409, {}, R"({"detail": "finish conflicts with the recorded one"})"}, true},
      {{503, {}, R"({"detail": "maintenance"})"}, false},
  };
  for (const Row& row : rows) {
    // Scripted anew for each row, so that the next finish gets this reply.
    backend.script(test::kFinish, {row.reply});
    // The rule looks at the answer alone, so no payload is needed to get one.
    const BackendDispatchResult result = hook->dispatch_flight_finished(nullptr);
    EXPECT_EQ(core::should_drop_pending_finish_payload(&result), row.drop)
        << row.reply.body << " " << compact_text(result.transport_response.value_or(Json()));
  }
}

TEST(TerminalDispatchResults, FailedSafeAndBlockedResults) {
  // The error class and the text are joined as "TimeoutError: no reply". The result is retryable,
  // and its response holds the class but no http_status, since no answer came.
  const BackendDispatchResult failed = core::failed_safe_finish_result("TimeoutError", "no reply");
  EXPECT_EQ(core::dispatch_status_value(&failed), "failed_safe");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message, "TimeoutError: no reply");
  EXPECT_TRUE(failed.error->retryable);
  EXPECT_EQ(compact_text(*failed.transport_response),
            R"({"endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","error_class":"TimeoutError"})");

  // No request is sent for a blocked result. The function fills in 401 for a key problem and,
  // further down, 404 for a lost session, so that later code can read it like an answer.
  const BackendDispatchResult key = core::blocked_finish_result("API key missing.", false);
  EXPECT_EQ(core::dispatch_status_value(&key), "rejected");
  EXPECT_FALSE(key.error->retryable);
  EXPECT_EQ(key.error->message, "API key missing.");
  EXPECT_EQ(compact_text(*key.transport_response),
            R"({"endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":401})");
  // Whatever the message names, the session check alone picks the lost-session form.
  const BackendDispatchResult session = core::blocked_finish_result("API key missing.", true);
  EXPECT_EQ(core::dispatch_status_value(&session), "failed_safe");
  // Not retryable, although failed_safe also stands for failures that are: callers must read the
  // flag and not infer it from the status.
  EXPECT_FALSE(session.error->retryable);
  EXPECT_EQ(compact_text(*session.transport_response),
            R"({"endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":404})");
}

TEST(TerminalOperationContextPreparation, OwnerFromTheContextElseThePayload) {
  // The expected owner is written as event|session|flight, so a blank part stays visible between
  // the bars.
  struct Row {
    const char* context;
    const char* owner;  // event, session, flight
  };
  // Each id is looked up separately. In the third row the event id is blank and the mapping has
  // none, so it stays empty, while the blank session id falls through to "s-3"; together they give
  // "|s-3|". A mapping that is no object counts as absent.
  const Row rows[] = {
      {R"({"finish_event_id": " evt-1 ", "active_session_id": "s-1", "active_flight_id": "f-1",
           "finish_mapping": {"event_id": "evt-x", "session_id": "s-x", "flight_id": "f-x"}})",
       "evt-1|s-1|f-1"},
      {R"({"finish_mapping": {"event_id": "  evt-2  ", "session_id": "s-2", "flight_id": " f-2"}})", "evt-2|s-2|f-2"},
      {R"({"finish_event_id": "", "active_session_id": "  ", "finish_mapping": {"session_id": "s-3"}})", "|s-3|"},
      {R"({"finish_mapping": "not a mapping"})", "||"},
      {R"({})", "||"},
  };
  for (const Row& row : rows) {
    const core::TerminalOperationOwner owner = core::terminal_operation_owner(parse_json(row.context), "pending_retry");
    EXPECT_EQ(owner.event_id + "|" + owner.session_id + "|" + owner.flight_id, row.owner) << row.context;
    // The kind comes from the argument and not from the context.
    EXPECT_EQ(owner.kind, "pending_retry");
  }
}

TEST(TerminalOperationContextPreparation, SnapshotsAreDeepAndIndependent) {
  // Holds an array two levels down, so that a copy which shares inner values would be found out.
  Json caller = parse_json(R"({"finish_event_id": "evt-1", "finish_mapping": {"metadata": {"notes": [1]}},
                               "profile_name": "A320"})");
  const std::string before = compact_text(caller);
  core::TerminalOperationContext first = core::prepare_terminal_operation(caller, "manual_finish", std::nullopt);
  const core::TerminalOperationContext second = core::prepare_terminal_operation(caller, "manual_finish", std::nullopt);

  // Changes the first context's state, a nested array in its snapshot, and the caller's own
  // mapping. None of the three may reach the second context, which was made before them.
  first.dispatch_state.timings.push_back(parse_json(R"({"elapsed_ms": 1.0})"));
  first.dispatch_state.messages.emplace_back("line");
  first.context["finish_mapping"]["metadata"]["notes"].push_back(2);
  caller["profile_name"] = "B738";

  EXPECT_TRUE(second.dispatch_state.timings.empty());
  EXPECT_TRUE(second.dispatch_state.messages.empty());
  // Still shows notes [1] and the profile "A320": neither the push into the first snapshot nor the
  // caller's later change came through.
  EXPECT_EQ(compact_text(second.context),
            R"({"finish_event_id":"evt-1","finish_mapping":{"metadata":{"notes":[1]}},"profile_name":"A320"})");
  // Isolation holds the other way too: the caller shows its own new profile name, but not the 2
  // that was pushed into the first snapshot.
  EXPECT_EQ(compact_text(caller), R"({"finish_event_id":"evt-1","finish_mapping":{"metadata":{"notes":[1]}},"profile_name":"B738"})");
  // Guards the test itself: if the caller had not really changed, the comparisons above would
  // prove nothing.
  EXPECT_NE(before, compact_text(caller));
  EXPECT_EQ(second.dispatch_state.attempts, 0);
  EXPECT_FALSE(second.dispatch_state.blocked_result);
  EXPECT_FALSE(second.dispatch_state.session_missing);

  // A block found before the send travels in the dispatch state, where the retry cycle finds it
  // and returns it without sending.
  const core::TerminalOperationContext blocked =
      core::prepare_terminal_operation(caller, "manual_finish", core::blocked_finish_result("API key missing.", false));
  ASSERT_TRUE(blocked.dispatch_state.blocked_result);
  EXPECT_EQ(core::dispatch_status_value(&*blocked.dispatch_state.blocked_result), "rejected");
}

TEST(TerminalOwnerState, CurrentStaleOrDetached) {
  struct Row {
    const char* name;
    core::TerminalOperationOwner owner;
    core::TerminalSessionView current;
    std::string_view state;
  };
  // The three owners differ in what can be matched: a flight id when there is no session id, the
  // session id when there is one, and nothing when both are empty.
  const core::TerminalOperationOwner by_flight{"evt-1", "", "f-1", "manual_finish"};
  const core::TerminalOperationOwner by_session{"evt-1", "s-1", "f-1", "manual_finish"};
  const core::TerminalOperationOwner anonymous{"evt-1", "", "", "pending_retry"};
  // An owner whose id matches an active session is current. Failing that, a current session id or
  // a running flight makes it stale, and with neither it is detached. "own session inactive" is
  // stale for that reason: the view still names a session id.
  const Row rows[] = {
      {"flight id, session active", by_flight, {"", "f-1", true, true}, core::OWNER_IS_STILL_CURRENT},
      {"flight id, nothing running", by_flight, {"", "f-1", false, false}, core::OWNER_IS_DETACHED_NO_NEW_SESSION},
      {"session id, active", by_session, {"s-1", "f-9", true, true}, core::OWNER_IS_STILL_CURRENT},
      {"another session", by_session, {"s-2", "f-2", true, true}, core::OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE},
      // The owner's own session, no longer active, still names a current session id.
      {"own session inactive", by_session, {"s-1", "f-1", false, false}, core::OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE},
      {"session id ignores flight", by_session, {"", "f-1", true, false}, core::OWNER_IS_DETACHED_NO_NEW_SESSION},
      {"a flight running elsewhere", by_session, {"", "", false, true}, core::OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE},
      {"empty ids never match", anonymous, {"", "", true, false}, core::OWNER_IS_DETACHED_NO_NEW_SESSION},
      {"empty ids, new session", anonymous, {"s-3", "", true, true}, core::OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE},
  };
  for (const Row& row : rows) EXPECT_EQ(terminal_owner_state(row.owner, row.current), row.state) << row.name;
}

// A finish mapping of its own event, so the hook's memory of sent keys never answers for it.
Json finish_event_mapping(const std::string& event_id) {
  // The log has an empty line and one of blanks, so that a test can see whether the sent finish
  // was tidied.
  Json payload = parse_json(R"({"event_type": "flight_finished", "session_id": "s-1", "flight_id": "f-1",
                                "metadata": {"technical_log": "line one\n\n   \nline two"}})");
  payload["event_id"] = event_id;
  return payload;
}

// One attempt cycle against the loopback backend, its pauses recorded instead of slept.
struct FinishCycle {
  // Declared before the hook, whose initializer asks this backend for its base URL.
  test::FakeBackend backend;
  std::shared_ptr<integrations::BackendDispatchHook> hook = test::loopback_dispatch_hook(backend.base_url(), "key-1");
  // Filled by the pause callback and cleared at the start of a run.
  std::vector<double> pauses;
  // Counts the runs to give each its own event id: the first is evt-1, the next evt-2. A repeated
  // id could be answered from the hook's memory without a request.
  int cycles = 0;

  // A copy of what one run left behind, so a later run on the same cycle does not change it.
  struct Outcome {
    std::optional<BackendDispatchResult> result;
    core::TerminalDispatchState state;
    std::vector<double> pauses;
    std::size_t requests = 0;
  };

  // Scripts the replies, runs one whole dispatch and collects what it did. The replies may be
  // fewer than the attempts: "503 three times" lists a single one and expects three sends.
  Outcome run(std::vector<test::ReplyScript> replies, std::int64_t max_attempts = 3,
              const std::vector<double>& delays = {0.5, 1.0}) {
    backend.script(test::kFinish, std::move(replies));
    // The backend keeps its requests across runs, so this run's number is the difference taken at
    // the end.
    const std::size_t before = backend.requests().size();
    pauses.clear();
    const std::string event_id = "evt-" + std::to_string(++cycles);
    // The last argument is the pause. It notes the seconds and returns false, meaning that no stop
    // was asked for, so the cycle goes on at once and the test does not wait.
    core::TerminalOperationContext context = core::prepare_terminal_operation(
        Json{{"finish_event_id", event_id}}, "manual_finish", std::nullopt, [this](double seconds) {
          pauses.push_back(seconds);
          return false;
        });
    Outcome out;
    // The payload has the same event id as the context, as it would in a real finish.
    out.result = dispatch_finish_with_retry(hook.get(), core::FinishPayload{finish_event_mapping(event_id)}, context,
                                            max_attempts, delays);
    out.state = context.dispatch_state;
    out.pauses = pauses;
    out.requests = backend.requests().size() - before;
    return out;
  }
};

// Lists the HTTP status of the attempts in order with a space after each one, hence the trailing
// space in "503 200 ".
std::string attempt_statuses(const core::TerminalDispatchState& state) {
  std::string out;
  for (const Json& timing : state.timings) out += compact_text(member_or_null(timing, "http_status")) + " ";
  return out;
}

// Ends each line with a line break, so no lines at all give an empty text, and a missing last line
// shows in a comparison.
std::string dispatch_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

const test::ReplyScript kFinishAccepted{200, {}, R"({"status": "accepted"})"};
const test::ReplyScript kFinishUnavailable{503, {}, R"({"detail": "maintenance"})"};

TEST(FinishDispatchWithRetry, RecoversOnTheSecondAttempt) {
  FinishCycle cycle;
  // The first send fails in a way that can be retried and the second is accepted, which leaves the
  // third attempt unused.
  const FinishCycle::Outcome out = cycle.run({kFinishUnavailable, kFinishAccepted});
  ASSERT_TRUE(out.result);
  EXPECT_EQ(core::dispatch_status_value(&*out.result), "accepted");
  EXPECT_EQ(out.state.attempts, 2);
  EXPECT_EQ(attempt_statuses(out.state), "503 200 ");
  // One pause between two attempts. The second delay of 1.0 would belong to a third attempt and is
  // not taken.
  EXPECT_EQ(out.pauses, std::vector<double>{0.5});
  // The first line is written before the pause and counts the coming attempt; the second is
  // written because success came after a failure. An accepted first attempt logs neither.
  EXPECT_EQ(dispatch_lines(out.state.messages),
            "Backend send retry scheduled (flight finish): attempt 2/3 in 0.5s.\n"
            "Backend send recovered (flight finish): accepted on attempt 2.\n");
  EXPECT_FALSE(out.state.session_missing);
  EXPECT_EQ(compact_text(out.state.timings[1]["endpoint"]), R"("/api/flyvane/v2/flight-finish")");
  EXPECT_EQ(compact_text(out.state.timings[1]["request_type"]), R"("finish")");

  // Both attempts carried the one event id, and the sent finish had its log bounded.
  const std::vector<test::RecordedRequest> requests = cycle.backend.requests();
  // An ASSERT, since the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(compact_text((*requests[0].body)["event_id"]), R"("evt-1")");
  // The retry reuses the event id as its idempotency key, which lets the backend recognise a
  // finish that it had already stored when the first answer was lost.
  EXPECT_EQ(compact_text((*requests[1].body)["idempotency_key"]), R"("evt-1")");
  EXPECT_EQ(compact_text((*requests[1].body)["payload"]["metadata"]["technical_log"]), R"("line one\nline two")");
}

TEST(FinishDispatchWithRetry, AttemptsPausesAndWhereTheCycleStops) {
  // One row gives the script and limits of a cycle, then what it should leave behind. retry_lines
  // counts the messages, which are retry notices alone, since no row recovers after a failure.
  struct Row {
    const char* name;
    std::vector<test::ReplyScript> replies;
    std::int64_t max_attempts;
    std::vector<double> delays;
    const char* status;
    std::int64_t attempts;
    std::vector<double> pauses;
    std::size_t retry_lines;
    bool drop;
  };
  // When the delays run out the last one repeats: five attempts with {0.5, 1.0} pause for 0.5,
  // 1.0, 1.0 and 1.0. A zero delay gives neither a pause nor a line, and a limit of zero still
  // sends once. Stopping and dropping are separate matters: 400, a bare 404 and a refused key stop
  // the cycle but keep the finish, while 409 and 422 do both.
  const Row rows[] = {
      {.name = "accepted at once",
       .replies = {kFinishAccepted},
       .max_attempts = 3,
       .delays = {0.5, 1.0},
       .status = "accepted",
       .attempts = 1,
       .pauses = {},
       .retry_lines = 0,
       .drop = false},
      {.name = "duplicate is success",
       .replies = {{200, {}, R"({"status": "duplicate"})"}},
       .max_attempts = 3,
       .delays = {0.5, 1.0},
       .status = "duplicate",
       .attempts = 1,
       .pauses = {},
       .retry_lines = 0,
       .drop = false},
      {.name = "503 three times",
       .replies = {kFinishUnavailable},
       .max_attempts = 3,
       .delays = {0.5, 1.0},
       .status = "failed_safe",
       .attempts = 3,
       .pauses = {0.5, 1.0},
       .retry_lines = 2,
       .drop = false},
      {.name = "five attempts",
       .replies = {kFinishUnavailable},
       .max_attempts = 5,
       .delays = {0.5, 1.0},
       .status = "failed_safe",
       .attempts = 5,
       .pauses = {0.5, 1.0, 1.0, 1.0},
       .retry_lines = 4,
       .drop = false},
      {.name = "no pauses",
       .replies = {kFinishUnavailable},
       .max_attempts = 3,
       .delays = {0.0},
       .status = "failed_safe",
       .attempts = 3,
       .pauses = {},
       .retry_lines = 0,
       .drop = false},
      {.name = "exit guard",
       .replies = {kFinishUnavailable},
       .max_attempts = 1,
       .delays = {},
       .status = "failed_safe",
       .attempts = 1,
       .pauses = {},
       .retry_lines = 0,
       .drop = false},
      {.name = "zero attempts still send once",
       .replies = {kFinishUnavailable},
       .max_attempts = 0,
       .delays = {0.5},
       .status = "failed_safe",
       .attempts = 1,
       .pauses = {},
       .retry_lines = 0,
       .drop = false},
      {.name = "409 stops",
       .replies = {{409, {}, R"({"detail": "conflict"})"}},
       .max_attempts = 3,
       .delays = {0.5, 1.0},
       .status = "rejected",
       .attempts = 1,
       .pauses = {},
       .retry_lines = 0,
       .drop = true},
      {.name = "422 stops",
       .replies = {{422, {}, R"({"detail": "bad finish"})"}},
       .max_attempts = 3,
       .delays = {0.5, 1.0},
       .status = "invalid",
       .attempts = 1,
       .pauses = {},
       .retry_lines = 0,
       .drop = true},
      {.name = "400 stops, kept",
       .replies = {{400, {}, R"({"detail": "bad"})"}},
       .max_attempts = 3,
       .delays = {0.5, 1.0},
       .status = "invalid",
       .attempts = 1,
       .pauses = {},
       .retry_lines = 0,
       .drop = false},
      {.name = "bare 404 stops, kept",
       .replies = {{404, {}, "<html>Not Found</html>"}},
       .max_attempts = 3,
       .delays = {0.5, 1.0},
       .status = "failed_safe",
       .attempts = 1,
       .pauses = {},
       .retry_lines = 0,
       .drop = false},
      {.name = "key refused after a 503",
       .replies = {kFinishUnavailable, {401, {}, R"({"detail": "Invalid API key"})"}},
       .max_attempts = 3,
       .delays = {0.5, 1.0},
       .status = "rejected",
       .attempts = 2,
       .pauses = {0.5},
       .retry_lines = 1,
       .drop = false},
  };
  // Shared by the rows, which works because a run has its own event id and counts its own
  // requests.
  FinishCycle cycle;
  for (const Row& row : rows) {
    const FinishCycle::Outcome out = cycle.run(row.replies, row.max_attempts, row.delays);
    ASSERT_TRUE(out.result) << row.name;
    EXPECT_EQ(core::dispatch_status_value(&*out.result), row.status) << row.name;
    EXPECT_EQ(out.state.attempts, row.attempts) << row.name;
    // Counted at the backend, so an attempt that was noted but not sent, or sent twice, would fail
    // here.
    EXPECT_EQ(out.requests, static_cast<std::size_t>(row.attempts)) << row.name;
    // An attempt leaves one timing, whether it failed or not; the effects later log one HTTP line
    // from each.
    EXPECT_EQ(out.state.timings.size(), static_cast<std::size_t>(row.attempts)) << row.name;
    EXPECT_EQ(out.pauses, row.pauses) << row.name;
    EXPECT_EQ(out.state.messages.size(), row.retry_lines) << row.name;
    EXPECT_FALSE(out.state.session_missing) << row.name;
    EXPECT_EQ(core::should_drop_pending_finish_payload(&*out.result), row.drop) << row.name;
  }
  // Runs the five-attempt case again with the default delays to check the wording, where the table
  // looked at the number of lines only.
  const FinishCycle::Outcome five = cycle.run({kFinishUnavailable}, 5);
  EXPECT_EQ(dispatch_lines(five.state.messages),
            "Backend send retry scheduled (flight finish): attempt 2/5 in 0.5s.\n"
            "Backend send retry scheduled (flight finish): attempt 3/5 in 1.0s.\n"
            "Backend send retry scheduled (flight finish): attempt 4/5 in 1.0s.\n"
            "Backend send retry scheduled (flight finish): attempt 5/5 in 1.0s.\n");
}

TEST(FinishDispatchWithRetry, TheBackendsLostSessionEndsTheCycle) {
  FinishCycle cycle;
  // Marked retryable by the backend, yet no second attempt: the session is gone.
  const FinishCycle::Outcome out = cycle.run({{404, {}, R"({"detail": "Session not found", "retryable": true})"}});
  ASSERT_TRUE(out.result);
  EXPECT_EQ(core::dispatch_status_value(&*out.result), "failed_safe");
  // Set by the cycle itself, and read later to mark the session invalid. It is optional, and stays
  // empty in the runs that do not lose the session.
  EXPECT_EQ(out.state.session_missing, true);
  EXPECT_EQ(out.state.attempts, 1);
  EXPECT_TRUE(out.pauses.empty());
  ASSERT_TRUE(out.result->error);
  // The backend said it could be retried, but the result says otherwise, so a later caller does
  // not start the send again.
  EXPECT_FALSE(out.result->error->retryable);
  // The backend's short text is replaced by one that tells the pilot what to do next.
  EXPECT_EQ(out.result->error->message,
            "Backend session not found. Stop this flight in the client and start a new one, or reconnect after "
            "checking the server/session state.");
  // The same shape as a blocked result for a lost session, with the 404 kept.
  EXPECT_EQ(compact_text(*out.result->transport_response),
            R"({"endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":404})");
  // This finish may be given up because the backend itself reported the loss. A blocked result
  // made on the client looks much the same, yet the drop rule keeps that one.
  EXPECT_TRUE(core::should_drop_pending_finish_payload(&*out.result));
}

TEST(FinishDispatchWithRetry, NothingToSendOrBlocked) {
  FinishCycle cycle;
  core::TerminalOperationContext context =
      core::prepare_terminal_operation(Json::object(), "manual_finish", std::nullopt);
  // An empty payload and a null mapping both count as nothing to send. The answer is no result at
  // all, which differs from a failed one.
  EXPECT_FALSE(dispatch_finish_with_retry(cycle.hook.get(), core::FinishPayload{}, context));
  EXPECT_FALSE(dispatch_finish_with_retry(cycle.hook.get(), core::FinishPayload{Json()}, context));
  // The counter goes up for sends, so it stays at zero here and in the blocked case below.
  EXPECT_EQ(context.dispatch_state.attempts, 0);

  // The payload used with this context is a complete one, so the block is the one thing that holds
  // the send back.
  core::TerminalOperationContext blocked = core::prepare_terminal_operation(
      Json::object(), "manual_finish", core::blocked_finish_result("API key missing.", false));
  const std::optional<BackendDispatchResult> result =
      dispatch_finish_with_retry(cycle.hook.get(), core::FinishPayload{finish_event_mapping("evt-b")}, blocked);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error->message, "API key missing.");
  EXPECT_EQ(blocked.dispatch_state.attempts, 0);
  EXPECT_TRUE(blocked.dispatch_state.timings.empty());
  // Covers the three calls above together, as they share one backend.
  EXPECT_TRUE(cycle.backend.requests().empty());
}

// A payload record is sent as it is, under its own event id.
TEST(FinishDispatchWithRetry, SendsAPayloadRecord) {
  FinishCycle cycle;
  cycle.backend.script(test::kFinish, {kFinishAccepted});
  // A typed record in place of a JSON mapping, the other form that FinishPayload accepts.
  core::FlightFinishedPayload record;
  record.event_id = "evt-record";
  record.event_type = "flight_finished";
  record.session_id = "s-1";
  // The context names no event, so the id checked at the end can only have come from the record.
  core::TerminalOperationContext context =
      core::prepare_terminal_operation(Json::object(), "manual_finish", std::nullopt);
  const std::optional<BackendDispatchResult> result =
      dispatch_finish_with_retry(cycle.hook.get(), core::FinishPayload{record}, context);
  ASSERT_TRUE(result);
  EXPECT_TRUE(core::dispatch_ok(*result));
  ASSERT_EQ(cycle.backend.requests().size(), 1u);
  EXPECT_EQ(compact_text((*cycle.backend.requests()[0].body)["event_id"]), R"("evt-record")");
}

// The window as the effects see it: every call recorded in order, with a real pending
// finish store in a folder of its own.
struct EffectsWindow final : core::TerminalDispatchWindow {
  // Declared before the store, which opens its file in this folder, and therefore removed after
  // the store is gone.
  test::TempDir dir{"flyvane_terminal_dispatch"};
  core::PendingFinishStore store{dir.path().string()};
  // One list for the different kinds of call, so a test can check the order between them; the
  // first word tells the kind.
  std::vector<std::string> calls;
  // The answer that terminal_owner_state below gives, whatever owner it is asked about. A test
  // sets it to choose the branch that the completion takes.
  std::string owner_state = std::string(core::OWNER_IS_DETACHED_NO_NEW_SESSION);

  void append_log(const std::string& line) override { calls.push_back("log " + line); }
  void log_client_http_result(std::string_view action, const Json& timing) override {
    calls.push_back("http " + std::string(action) + " " + compact_text(timing));
  }
  // A missing status or detail is noted as "-", so it can be told from an empty text.
  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                            const std::optional<std::string>& detail) override {
    calls.push_back("key " + std::string(endpoint) + " " + (http_status ? std::to_string(*http_status) : "-") + " " +
                    detail.value_or("-"));
  }
  // The ids are noted as they come, so an empty flight id leaves a trailing space in the line.
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::string& session_id, const std::string& flight_id) override {
    calls.push_back("session " + std::string(endpoint) + " " + (http_status ? std::to_string(*http_status) : "-") +
                    " " + session_id + " " + flight_id);
  }
  // Lends the store; the window keeps ownership and outlives the effects that use it.
  core::PendingFinishStore* pending_finish_store() override { return &store; }
  std::string terminal_owner_state(const core::TerminalOperationOwner&) override { return owner_state; }

  // The event ids in the file, as a restart would load them.
  std::string stored() {
    // A second store on the same folder reads the file, so a change that was made in memory but
    // not saved would be noticed.
    core::PendingFinishStore reread(dir.path().string());
    std::string out;
    for (const core::PendingFinishEntry& entry : reread.load()) out += core::pending_finish_event_id(*entry) + " ";
    return out;
  }
};

// The effects keep references to the window and the gate, so those two are declared first and
// destroyed last.
struct EffectsFixture {
  EffectsWindow window;
  core::TerminalFinishGate terminal_gate;
  core::TerminalDispatchEffects effects{window, terminal_gate};

  EffectsFixture() {
    // Two entries, so that clearing evt-1 can be told from emptying the whole store.
    for (const char* id : {"evt-1", "evt-2"}) {
      EXPECT_TRUE(window.store.persist(Json{{"event_id", id}, {"session_id", "s-1"}}));
    }
    // The stop closed the gate before the finish went out.
    EXPECT_TRUE(terminal_gate._enter_terminal_finish_gate("s-1"));
  }
  // Gives the attempts and the outcome as one text, such as "2 accepted"; an outcome that is not
  // set reads "null".
  std::string gate() {
    const core::TerminalGateFields record = terminal_gate.record();
    return std::to_string(record.finish_attempts) + " " + record.finish_outcome.value_or("null");
  }
  std::string calls() { return dispatch_lines(window.calls); }
};

// Builds the state a worker would leave after two attempts, without sending anything. The
// endpoints differ so that a test can tell which timing a mark was taken from.
core::TerminalOperationContext observed_context(bool session_missing) {
  core::TerminalOperationContext context = core::prepare_terminal_operation(
      parse_json(R"({"finish_event_id": "evt-1", "active_session_id": "s-1", "active_flight_id": "f-1"})"),
      "manual_finish", std::nullopt);
  context.dispatch_state.attempts = 2;
  context.dispatch_state.messages = {"Backend send retry scheduled (flight finish): attempt 2/3 in 0.5s."};
  context.dispatch_state.timings = {parse_json(R"({"elapsed_ms": 12.5, "http_status": 503, "endpoint": "/first"})"),
                                    parse_json(R"({"elapsed_ms": 8.0, "http_status": 401, "endpoint": "/second"})")};
  // Left empty otherwise, as after a cycle in which the session was not lost.
  if (session_missing) context.dispatch_state.session_missing = true;
  return context;
}

TEST(TerminalDispatchEffects, CurrentOwnerAppliesWhatTheWorkerObserved) {
  // The part that is the same in each row: first the messages, then one HTTP line per timing, both
  // in the order the worker saw them.
  const std::string observed =
      "log Backend send retry scheduled (flight finish): attempt 2/3 in 0.5s.\n"
      "http flight_finish {\"elapsed_ms\":12.5,\"http_status\":503,\"endpoint\":\"/first\"}\n"
      "http flight_finish {\"elapsed_ms\":8.0,\"http_status\":401,\"endpoint\":\"/second\"}\n";
  struct Row {
    const char* name;
    std::optional<BackendDispatchResult> result;
    bool session_missing;
    const char* mark;  // after the observed lines
    const char* gate;
  };
  // Acceptance outranks the lost session flag, so the first row marks nothing. Marks take endpoint
  // and status from the last timing: "session gone" notes 401 from "/second" although its result
  // says 404. A refused key or a lost session leaves the gate at finalizing, while other failures
  // and a missing result set it to failed.
  const Row rows[] = {
      {"accepted", backend_answer(BackendDispatchStatus::ACCEPTED, R"({"http_status": 200})"), true, "", "2 accepted"},
      {"key refused", backend_answer(BackendDispatchStatus::REJECTED, R"({"http_status": 401})", "Invalid API key"),
       false, "key /second 401 Invalid API key\n", "2 finalizing"},
      {"session gone", core::blocked_finish_result("Backend session not found.", true), true,
       "session /second 401 s-1 f-1\n", "2 finalizing"},
      {"failed", backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"http_status": 503})", "HTTP 503", true), false,
       "", "2 failed"},
      {"no result", std::nullopt, false, "", "2 failed"},
  };
  for (const Row& row : rows) {
    // A new fixture for each row, since the calls, the gate and the store would otherwise carry
    // over.
    EffectsFixture e;
    e.effects._apply_terminal_dispatch_effects(observed_context(row.session_missing), row.result ? &*row.result : nullptr);
    EXPECT_EQ(e.calls(), observed + row.mark) << row.name;
    EXPECT_EQ(e.gate(), row.gate) << row.name;
    EXPECT_EQ(e.window.stored(), "evt-1 evt-2 ") << row.name;  // clearing is the completion's
  }

  // No dispatch state at all: nothing logged, the finish endpoint and no status for a mark.
  EffectsFixture e;
  // With no timings to take values from, the mark falls back to the finish endpoint and a missing
  // status. The owner has just a session id, hence the blank at the end of the expected line.
  core::TerminalOperationContext bare =
      core::prepare_terminal_operation(Json{{"active_session_id", "s-1"}}, "pending_retry", std::nullopt);
  bare.dispatch_state.session_missing = true;
  e.effects._apply_terminal_dispatch_effects(bare, nullptr);
  EXPECT_EQ(e.calls(), "session /api/flyvane/v2/flight-finish - s-1 \n");
  // The gate gets the attempt count even when it is zero, and the lost session keeps it at
  // finalizing although there is no result.
  EXPECT_EQ(e.gate(), "0 finalizing");
}

TEST(TerminalDispatchEffects, ClearingNeedsAnEventId) {
  EffectsFixture e;
  // Blank text and a dash, padded or not, stand for no id, so nothing is removed; the other parts
  // of the owner are not used to guess an entry.
  for (const char* id : {"", "-", " - "}) e.effects._clear_terminal_owner_pending({id, "s-1", "f-1", "manual_finish"});
  EXPECT_EQ(e.window.stored(), "evt-1 evt-2 ");
  // The id is trimmed before the lookup, and the neighbouring entry stays even though it belongs
  // to the same session.
  e.effects._clear_terminal_owner_pending({" evt-1 ", "s-1", "f-1", "manual_finish"});
  EXPECT_EQ(e.window.stored(), "evt-2 ");
  // The event id alone is enough; session and flight may be empty.
  e.effects._clear_terminal_owner_pending({"evt-2", "", "", "pending_retry"});
  EXPECT_EQ(e.window.stored(), "");
  // Removing the last entry deletes the file, so a restart finds nothing to load.
  EXPECT_FALSE(std::filesystem::exists(e.window.dir / core::PENDING_FINISH_FILE_NAME));
}

TEST(TerminalDispatchEffects, DetachedCompletionInEveryOwnerState) {
  const core::TerminalOperationOwner owner{"evt-1", "s-1", "f-1", "pending_retry"};
  // The common start of the log line. The state follows it, then the row's ending with the
  // acknowledged flag and, for a finish that was given up, dropped=1.
  const std::string line = "log Finish reliability | terminal_completion_detached kind=pending_retry event_id=evt-1 "
                           "session=s-1 owner_state=";
  struct Row {
    const char* name;
    std::optional<BackendDispatchResult> result;
    const char* before_line;  // calls before the line
    const char* line_end;
    const char* stored;
  };
  // The stored finish goes in two rows, conflict and session gone, where the drop rule accepts the
  // backend's word. The other rows keep both entries. A key mark is made when the backend refused
  // the key, before the log line is written.
  const Row rows[] = {
      {"no answer", std::nullopt, "", " acknowledged=0", "evt-1 evt-2 "},
      {"retryable failure",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"http_status": 503})", "HTTP 503", true), "",
       " acknowledged=0", "evt-1 evt-2 "},
      {"bare 404",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"http_status": 404, "request_type": "finish"})",
                      "HTTP 404"),
       "", " acknowledged=0", "evt-1 evt-2 "},
      {"blocked", core::blocked_finish_result("Backend session not found.", true), "", " acknowledged=0",
       "evt-1 evt-2 "},
      // Made by the send gate for a key it holds back: no refusal of the backend's, no mark.
      {"blocked key", core::blocked_finish_result("Pilot API key is missing.", false), "", " acknowledged=0",
       "evt-1 evt-2 "},
      {"conflict", backend_answer(BackendDispatchStatus::REJECTED, R"({"http_status": 409})", "conflict"), "",
       " acknowledged=0 dropped=1", "evt-2 "},
      {"session gone",
       backend_answer(BackendDispatchStatus::FAILED_SAFE, R"({"http_status": 404, "request_type": "finish"})",
                      "Session not found"),
       "", " acknowledged=0 dropped=1", "evt-2 "},
      {"key refused", backend_answer(BackendDispatchStatus::REJECTED, R"({"http_status": 401})", "Invalid API key"),
       "key /api/flyvane/v2/flight-finish 401 Invalid API key\n", " acknowledged=0", "evt-1 evt-2 "},
  };
  // Both detached and stale owners take this path, and the rows expect the same from them apart
  // from the state named in the line.
  for (const std::string_view state :
       {core::OWNER_IS_DETACHED_NO_NEW_SESSION, core::OWNER_IS_STALE_AND_NEW_SESSION_ACTIVE}) {
    for (const Row& row : rows) {
      EffectsFixture e;
      e.window.owner_state = std::string(state);
      // The null pointer means that no acknowledgement arrived, and the empty last argument that
      // there is no one to consume a result.
      e.effects._complete_detached_terminal_operation(owner, nullptr, row.result ? &*row.result : nullptr, {});
      EXPECT_EQ(e.calls(), std::string(row.before_line) + line + std::string(state) + row.line_end + "\n") << row.name;
      EXPECT_EQ(e.window.stored(), row.stored) << row.name;
      // The finish no longer belongs to the current session, so neither its failure nor its loss
      // may change the gate.
      EXPECT_EQ(e.gate(), "0 finalizing") << row.name;
    }
  }
}

TEST(TerminalDispatchEffects, AcknowledgedDetachedFinishIsClearedBeforeItsResultIsConsumed) {
  EffectsFixture e;
  // An acknowledgement takes the place of a dispatch result here; its event id is that of the
  // first stored entry.
  auto acknowledged = std::make_shared<core::TerminalSuccessResult>();
  acknowledged->terminal_event_id = "evt-1";
  // Filled inside the callback, because a look at the store after the call could not tell whether
  // the entry was removed before or after the result was consumed.
  std::string stored_at_consume;
  e.effects._complete_detached_terminal_operation(
      {"evt-1", "s-1", "f-1", "manual_finish"}, acknowledged, nullptr,
      [&](const std::shared_ptr<core::TerminalSuccessResult>& consumed) {
        // The very same object is passed on, not a copy of it.
        EXPECT_EQ(consumed, acknowledged);
        stored_at_consume = e.window.stored();
      });
  // evt-1 was already out of the file when the consumer ran, so a failure in the consumer could
  // not make a restart send the finish again.
  EXPECT_EQ(stored_at_consume, "evt-2 ");
  // An acknowledged finish is cleared but not reported as dropped: the line ends after
  // acknowledged=1.
  EXPECT_EQ(e.calls(),
            "log Finish reliability | terminal_completion_detached kind=manual_finish event_id=evt-1 session=s-1 "
            "owner_state=OWNER_IS_DETACHED_NO_NEW_SESSION acknowledged=1\n");
}

}  // namespace
}  // namespace flyvane_v2::launcher
