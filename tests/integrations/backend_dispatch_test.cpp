/*
 * Drives the backend dispatch hook with scripted, recording and in-memory transports, so no
 * network is involved. A test puts a transport, and sometimes a forensic delivery, into the
 * options, builds a hook from them, dispatches a payload or a raw envelope, and compares the
 * returned result with what the transport logged. State carries over between the dispatches of one
 * test: a key sent with success stays known to its hook, and a delivery keeps its call log and
 * last status. The order of the calls is therefore part of what is checked, and an added dispatch
 * shifts the later counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "support/json.hpp"

namespace flyvane_v2::integrations {
namespace {

using test::parse_json;
using Status = BackendDispatchStatus;

// Answers from a script, one per send; the last answer repeats.
struct ScriptedTransport final : BackendTransport {
  // Must hold at least one answer before the first send, because front() on an empty deque is
  // undefined.
  std::deque<Result<Json>> script;
  // One serialised body per send, so its size is also the number of times the hook reached the
  // transport.
  std::vector<std::string> bodies;
  Result<Json> send(std::string_view, const Json& body) override {
    bodies.push_back(body.dump());
    // Copied out before the pop, which destroys the element that front() refers to.
    Result<Json> next = script.front();
    if (script.size() > 1) script.pop_front();
    return next;
  }
};

// Logs the order of the hand-offs and gives each one a different outcome: prepare can throw,
// terminal returns an error, and response succeeds. This lets one test see how the hook treats a
// thrown and a returned failure.
struct RecordingDelivery final : ForensicDelivery {
  std::vector<std::string> calls;
  bool fail_prepare = false;
  Json status = Json::object();
  bool consent_stopped() const noexcept override { return false; }
  // The empty snapshot grants no capability, so the privacy projection has to drop the batch that
  // prepare attaches.
  core::diagnostic_privacy::CapabilitySnapshot capability_snapshot() const override { return {}; }
  std::optional<Error> prepare(BackendDispatchEnvelope& envelope) override {
    calls.push_back("prepare");
    // Indexing creates the missing levels. The batch is attached before the possible throw, so the
    // envelope is already changed when prepare fails.
    envelope.body["payload"]["metadata"]["forensic_batch"] = Json::object();
    if (fail_prepare) throw std::runtime_error("spool locked");
    return std::nullopt;
  }
  std::optional<Error> terminal(BackendDispatchEnvelope&) override {
    calls.push_back("terminal");
    return Error{"OSError", "disk full"};
  }
  std::optional<Error> response(const BackendDispatchEnvelope&, const Json&) override {
    calls.push_back("response");
    return std::nullopt;
  }
  // Keeps the last value only; a test must read it before the next dispatch that reports a status.
  void set_status(Json value) override { status = std::move(value); }
};

// Flattens a classification into one text: the status, then " retryable" if set, then the message
// if there is one. A failed answer with the message "no" reads "failed_safe retryable no".
std::string classified(const char* response) {
  const ResponseClass c = BackendDispatchHook::classify_response(parse_json(response));
  return std::string(status_text(c.status)) + (c.retryable ? " retryable" : "") + (c.message ? " " + *c.message : "");
}

// A recognised status text outweighs ok, so ok true with "failed" is still a failure. It is
// matched without regard to case or outer blanks. A failure without a retryable member counts as
// retryable, while an explicit null counts as false. A message that is not text is turned into
// text, as 3 becomes "3".
TEST(BackendDispatchClassify, ResponseTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "accepted"},
      {"null", "accepted"},
      {"[1]", "accepted"},
      {R"({"other": 1})", "accepted"},
      {R"({"duplicate": true})", "duplicate"},
      {R"({"ok": true, "duplicate": 1})", "duplicate"},
      {R"({"ok": true, "status": "failed"})", "failed_safe retryable"},
      {R"({"status": " Already_Completed "})", "duplicate"},
      {R"({"status": "accepted_existing"})", "duplicate"},
      {R"({"status": "processing"})", "processing"},
      {R"({"status": "failed", "retryable": false})", "failed_safe"},
      {R"({"status": "rejected", "retryable": true})", "rejected retryable"},
      {R"({"status": "prepared", "ok": false, "message": "no"})", "failed_safe retryable no"},
      {R"({"ok": false, "invalid": true, "message": "bad"})", "invalid bad"},
      {R"({"ok": false, "rejected": true})", "rejected"},
      {R"({"ok": false, "retryable": null})", "failed_safe"},
      {R"({"ok": true, "message": 3})", "accepted 3"},
  };
  for (const auto& [response, expected] : cases) EXPECT_EQ(classified(response), expected) << response;
}

TEST(BackendDispatchHook, AttemptsRetriesAndTheirMessages) {
  // The fraction is dropped and the result is raised to at least one attempt: 2.9 gives 2, while
  // 0.5 and -3.0 both give 1.
  for (const auto& [given, expected] : {std::pair{0.0, 1}, {-3.0, 1}, {0.5, 1}, {2.9, 2}}) {
    BackendDispatchHookOptions options;
    options.max_attempts = given;
    EXPECT_EQ(BackendDispatchHook(options).max_attempts(), expected);
  }
  // Builds a new hook per call with three attempts and no deduplication, so the number of sends
  // depends on the answers alone.
  const auto hook_with = [](std::shared_ptr<ScriptedTransport> transport) {
    BackendDispatchHookOptions options;
    options.transport = std::move(transport);
    options.max_attempts = 3;
    options.deduplicate_successful = false;
    return BackendDispatchHook(options);
  };
  auto raising = std::make_shared<ScriptedTransport>();
  // Two raised errors and then an accepted answer use up exactly the three attempts allowed.
  raising->script = {Error{"ConnectionError", "refused"}, Error{"ConnectionError", ""}, parse_json(R"({"ok": true})")};
  BackendDispatchResult accepted = hook_with(raising).dispatch_flight_started(nullptr);
  EXPECT_TRUE(accepted.dispatched);
  EXPECT_EQ(accepted.status, Status::ACCEPTED);
  EXPECT_EQ(accepted.attempts, 3);
  // The notes of the failed attempts survive the later success. They name the error class but
  // leave out its text, so "refused" does not appear.
  EXPECT_EQ(accepted.messages, (std::vector<std::string>{"Transport exception on attempt 1: ConnectionError.",
                                                         "Transport exception on attempt 2: ConnectionError."}));

  auto always_raising = std::make_shared<ScriptedTransport>();
  // The single entry repeats, so all three attempts raise and the hook has to build the error
  // itself.
  always_raising->script = {Error{"ConnectionError", ""}};
  const BackendDispatchResult raised = hook_with(always_raising).dispatch_flight_started(nullptr);
  EXPECT_EQ(raised.status, Status::FAILED_SAFE);
  ASSERT_TRUE(raised.error.has_value());
  EXPECT_EQ(raised.error->message, "Transport raised an exception.");
  EXPECT_TRUE(raised.error->retryable);
  // No answer ever arrived, so there is none to hand back.
  EXPECT_FALSE(raised.transport_response.has_value());

  auto failing = std::make_shared<ScriptedTransport>();
  // Without a retryable member this failure counts as retryable, which is why all three attempts
  // are spent and each leaves a message.
  failing->script = {parse_json(R"({"ok": false})")};
  const BackendDispatchResult failed = hook_with(failing).dispatch_flight_started(nullptr);
  EXPECT_EQ(failed.attempts, 3);
  EXPECT_EQ(failed.messages.size(), 3U);
  EXPECT_EQ(failed.messages[2], "Transport reported failure-safe state on attempt 3.");
  EXPECT_EQ(failed.error->kind, "transport_response_error");
  EXPECT_EQ(failed.error->message, "Transport reported failure-safe response.");
  EXPECT_TRUE(failed.error->retryable);

  // Answers that end the dispatch after one attempt although three are allowed. The expected text
  // is the status, the error kind and the retryable flag as 0 or 1. Processing reports 1 yet is
  // not sent again within the same dispatch, and a rejected answer reports 0 even when it claims
  // to be retryable.
  const std::pair<const char*, std::string> single_attempt[] = {
      {R"({"status": "failed", "retryable": false})", "failed_safe transport_response_error 0"},
      {R"({"status": "processing"})", "processing processing 1"},
      {R"({"ok": false, "invalid": true, "message": "schema"})", "invalid invalid 0"},
      {R"({"status": "rejected", "retryable": true})", "rejected rejected 0"},
  };
  for (const auto& [answer, expected] : single_attempt) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->script = {parse_json(answer)};
    const BackendDispatchResult result = hook_with(transport).dispatch_flight_started(nullptr);
    EXPECT_EQ(result.attempts, 1) << answer;
    EXPECT_FALSE(result.dispatched);
    EXPECT_EQ(std::string(status_text(result.status)) + " " + result.error->kind + " " +
                  std::to_string(result.error->retryable),
              expected);
    // Only a failed_safe result may carry an attempt message here.
    EXPECT_TRUE(result.messages.empty() || result.status == Status::FAILED_SAFE);
  }
}

// A start or finish is accepted on a mapping only: any other answer is tried again and the
// key stays unsent; other endpoints keep taking such an answer as accepted.
TEST(BackendDispatchHook, AFlightEventAnswerThatIsNotAMappingIsRetried) {
  // All three are valid JSON, a string, an array and null, so it is the shape of the answer that
  // gets refused and not a parse failure.
  for (const char* answer : {R"("<html>portal</html>")", "[1, 2]", "null"}) {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->script = {parse_json(answer), parse_json(R"({"status": "accepted"})")};
    BackendDispatchHookOptions options;
    options.transport = transport;
    // With one attempt the hook cannot reach the second answer by its own retry, so the first
    // failure stays visible in the result.
    options.max_attempts = 1;
    BackendDispatchHook hook(options);
    core::FlightFinishedPayload finish;
    finish.event_id = "evt_finish";
    const BackendDispatchResult failed = hook.dispatch_flight_finished(&finish);
    EXPECT_EQ(failed.status, Status::FAILED_SAFE) << answer;
    EXPECT_FALSE(failed.dispatched) << answer;
    ASSERT_TRUE(failed.error.has_value()) << answer;
    EXPECT_TRUE(failed.error->retryable) << answer;
    EXPECT_EQ(failed.error->message, "The transport's answer to a flight event was not a mapping.") << answer;
    EXPECT_EQ(hook.dispatch_flight_started(nullptr).status, Status::ACCEPTED) << answer;  // the second answer
    // Not marked as sent: the next try goes out and is accepted.
    const BackendDispatchResult again = hook.dispatch_flight_finished(&finish);
    EXPECT_EQ(again.status, Status::ACCEPTED) << answer;
    // The refused finish, the start and the repeated finish make three. Had the refused finish
    // recorded its key, the repeat would have been skipped and the count would be two.
    EXPECT_EQ(transport->bodies.size(), 3U) << answer;

    // A fresh transport is needed because the first one has moved on to its accepting answer.
    auto evidence = std::make_shared<ScriptedTransport>();
    evidence->script = {parse_json(answer)};
    options.transport = evidence;
    BackendDispatchEnvelope other{"/api/flyvane/v2/flight-evidence", parse_json(R"({"event_id": "e1"})"), std::nullopt};
    EXPECT_EQ(BackendDispatchHook(options).dispatch_envelope(std::move(other)).status, Status::ACCEPTED) << answer;
  }
}

// Only a success records its key, and the record belongs to one hook: a second hook on the same
// transport starts without it.
TEST(BackendDispatchHook, DeduplicatesSuccessfulKeysOnly) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->script = {parse_json(R"({"ok": true, "message": "stored"})")};
  BackendDispatchHookOptions options;
  options.transport = transport;
  BackendDispatchHook hook(options);
  core::FlightFinishedPayload finish;
  finish.event_id = "evt_finish";
  const BackendDispatchResult first = hook.dispatch_flight_finished(&finish);
  EXPECT_EQ(first.status, Status::ACCEPTED);
  // An event id takes precedence as the key and gets the prefix "event:".
  EXPECT_EQ(first.dispatch_key, "event:evt_finish");
  EXPECT_EQ(first.messages, std::vector<std::string>{"stored"});
  const BackendDispatchResult second = hook.dispatch_flight_finished(&finish);
  EXPECT_EQ(second.status, Status::DUPLICATE);
  EXPECT_TRUE(second.duplicate);
  // The repeat is caught before the transport is asked, so it counts no attempt, and the body
  // count below stays at one.
  EXPECT_EQ(second.attempts, 0);
  EXPECT_EQ(second.messages,
            std::vector<std::string>{"Skipped dispatch: duplicate envelope key already sent successfully."});
  EXPECT_EQ(transport->bodies.size(), 1U);

  // The transport is still the first one, so its count runs on from 1 and the two undeduplicated
  // sends bring it to 3.
  options.deduplicate_successful = false;
  BackendDispatchHook no_dedupe(options);
  (void)no_dedupe.dispatch_flight_finished(&finish);
  (void)no_dedupe.dispatch_flight_finished(&finish);
  EXPECT_EQ(transport->bodies.size(), 3U);

  // A failure never enters the set, so the same envelope goes out again.
  auto refusing = std::make_shared<ScriptedTransport>();
  // An invalid answer is not retried, so two bodies mean two dispatches rather than two attempts
  // of one.
  refusing->script = {parse_json(R"({"status": "invalid"})")};
  options.transport = refusing;
  options.deduplicate_successful = true;
  BackendDispatchHook refused(options);
  (void)refused.dispatch_flight_finished(&finish);
  (void)refused.dispatch_flight_finished(&finish);
  EXPECT_EQ(refusing->bodies.size(), 2U);
}

// The key is the trimmed event id if there is one, otherwise a text of 64 characters that needs
// both the event type and the session id. With either of them missing, or with a body that is not
// a mapping, there is no key.
TEST(BackendDispatchHook, DispatchKeys) {
  const auto key = [](const char* body) {
    return BackendDispatchHook::dispatch_key({"/x", parse_json(body), std::nullopt});
  };
  EXPECT_EQ(key(R"({"event_id": " evt_1 "})"), "event:evt_1");
  // An event id of blanks counts as missing, which leads to the fallback.
  const std::optional<std::string> hashed = key(R"({"event_id": "  ", "event_type": "t", "session_id": "s"})");
  ASSERT_TRUE(hashed.has_value());
  EXPECT_EQ(hashed->size(), 64U);
  EXPECT_NE(hashed, BackendDispatchHook::dispatch_key({"/y", parse_json(R"({"event_type": "t", "session_id": "s"})"),
                                                       std::nullopt}));  // the endpoint is part of it
  EXPECT_FALSE(key(R"({"event_type": "t"})").has_value());
  EXPECT_FALSE(key(R"({"session_id": "s"})").has_value());
  EXPECT_FALSE(key("[]").has_value());
}

// Follows an envelope through its stages: the delivery's hand-off, the projection, the send, and
// the delivery's look at the answer. A failing delivery must not stop the send, whereas a failing
// projection must.
TEST(BackendDispatchHook, ForensicHandOffsProjectionAndSkips) {
  auto delivery = std::make_shared<RecordingDelivery>();
  BackendDispatchHookOptions options;
  options.forensic_delivery = delivery;
  BackendDispatchHook no_transport(options);
  TelemetryPointRequest point;
  point.session_id = "s1";
  const BackendDispatchResult skipped = *no_transport.dispatch_telemetry_point(point);
  EXPECT_EQ(skipped.status, Status::SKIPPED_NO_TRANSPORT);
  EXPECT_EQ(skipped.messages, std::vector<std::string>{"No backend transport configured; dispatch skipped safely."});
  // The hand-off before sending runs even without a transport, but response is not called because
  // no answer exists.
  EXPECT_EQ(delivery->calls, std::vector<std::string>{"prepare"});
  // The batch the delivery attached went through the projection: no capability, so it is gone.
  EXPECT_EQ(skipped.envelope.body["payload"]["metadata"].dump(),
            R"({"diagnostic_capture":{"schema":"flyvane.diagnostic_capture.v1","state":"NOT_AUTHORIZED",)"
            R"("reason":"SERVER_CAPABILITY_NOT_CURRENT"}})");

  auto transport = std::make_shared<InMemoryBackendTransport>();
  options.transport = transport;
  // From here on prepare throws. The hook has to catch that, report it as a status and still send
  // the point.
  delivery->fail_prepare = true;
  BackendDispatchHook hook(options);
  EXPECT_EQ(hook.dispatch_telemetry_point(point)->status, Status::ACCEPTED);
  EXPECT_EQ(delivery->status.dump(), R"({"state":"LOCAL_UNAVAILABLE"})");
  // The answer is handed over even though prepare failed earlier in the same dispatch.
  EXPECT_EQ(delivery->calls.back(), "response");
  // A finish goes through terminal, whose returned error gives a status of its own, different from
  // the one for a telemetry point.
  EXPECT_EQ(hook.dispatch_flight_finished(nullptr).status, Status::ACCEPTED);
  EXPECT_EQ(delivery->status.dump(), R"({"state":"TERMINAL_LOCAL_UNAVAILABLE"})");
  // Start and evidence envelopes skip the delivery and the projection.
  delivery->calls.clear();
  EXPECT_EQ(hook.dispatch_flight_started(nullptr).status, Status::ACCEPTED);
  const Json evidence = parse_json(R"({"event_type": "x", "session_id": "s1"})");
  EXPECT_EQ(hook.dispatch_flight_evidence(&evidence)->status, Status::ACCEPTED);
  EXPECT_TRUE(delivery->calls.empty());
  EXPECT_FALSE(transport->sent.back().body["payload"].contains("metadata"));
  // The point, the finish, the start and the evidence, in that order.
  ASSERT_EQ(transport->sent.size(), 4U);
  EXPECT_EQ(transport->sent[0].endpoint, "/api/flyvane/v2/telemetry-point");

  // A projection refusal sends nothing and records no key.
  BackendDispatchEnvelope bad{"/api/flyvane/v2/flight-finish", parse_json(R"({"payload": {"metadata": 5}})"), std::nullopt};
  // The metadata is the number 5 where a mapping is needed, so the envelope is refused before any
  // attempt is counted.
  const BackendDispatchResult refused = hook.dispatch_envelope(bad);
  EXPECT_EQ(refused.status, Status::FAILED_SAFE);
  EXPECT_EQ(refused.attempts, 0);
  EXPECT_FALSE(refused.dispatch_key.has_value());
  EXPECT_EQ(refused.messages,
            std::vector<std::string>{"Diagnostic privacy projection rejected an invalid bounded envelope."});
  EXPECT_EQ(transport->sent.size(), 4U);
}

TEST(BackendDispatchHook, InMemoryTransportKeepsItsOwnCopy) {
  InMemoryBackendTransport transport;
  Json body = parse_json(R"({"a": 1})");
  EXPECT_EQ(transport.send("/e", body)->dump(), R"({"ok":true,"stored":1})");
  // Changes the caller's body after the first send; a transport that kept a reference would now
  // show 2 in its first entry.
  body["a"] = 2;
  EXPECT_EQ(transport.send("/e", body)->dump(), R"({"ok":true,"stored":2})");
  EXPECT_EQ(transport.sent[0].body.dump(), R"({"a":1})");
}

TEST(BackendDispatchHook, ConcurrentDispatchesShareTheBoundedKeySet) {
  SentKeySet keys;
  std::vector<std::thread> threads;
  // Four threads insert 20000 different keys each, 80000 in all, which is enough to fill the set
  // to its limit.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&keys, t] {
      // There is no lock around the insert, so the set must do its own locking.
      for (int i = 0; i < 20000; ++i) keys.insert(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(keys.size(), SentKeySet::MAX_KEYS);
  // The oldest goes first: the newest key stays, the first ever is gone.
  keys.insert("last");
  EXPECT_EQ(keys.size(), SentKeySet::MAX_KEYS);
  EXPECT_TRUE(keys.contains("last"));
  EXPECT_FALSE(keys.contains("0:0"));

  // One hook, four threads, the same ten keys: overlapping sends of one key may both go
  // out (no lock across a send), but once the dispatches are over every key is known.
  struct CountingTransport final : BackendTransport {
    // Atomic because the hook calls send from four threads at once.
    std::atomic<int> sends{0};
    Result<Json> send(std::string_view, const Json&) override {
      sends.fetch_add(1);
      return parse_json(R"({"ok": true})");
    }
  };
  auto transport = std::make_shared<CountingTransport>();
  BackendDispatchHookOptions options;
  options.transport = transport;
  BackendDispatchHook hook(options);
  threads.clear();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&hook] {
      for (int i = 0; i < 50; ++i) {
        core::FlightStartedPayload started;
        // The remainder keeps the ids between evt_0 and evt_9, the same ten in each thread.
        started.event_id = "evt_" + std::to_string(i % 10);
        (void)hook.dispatch_flight_started(&started);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each of the ten keys must go out at least once. A thread finds its own earlier success in the
  // set, so it sends a key at most once, and four threads times ten keys gives the upper bound of
  // 40.
  EXPECT_GE(transport->sends.load(), 10);
  EXPECT_LE(transport->sends.load(), 40);
  EXPECT_EQ(hook.successful_dispatch_keys().size(), 10U);
}

}  // namespace
}  // namespace flyvane_v2::integrations
