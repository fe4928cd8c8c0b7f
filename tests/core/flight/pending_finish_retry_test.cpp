// The pending finish retry over real parts: the pending store in a temporary configuration
// folder (seeded files of both forms), the fake backend behind a real dispatch hook and the
// real one-attempt finish send, a manual clock, and the real transport runtime: with the UI
// pump as the Tk thread, or with its lanes run inside the retry for the tests that step
// through many retries.
#include "flyvane_v2/core/flight/pending_finish_retry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/loopback_hook.hpp"
#include "support/temp_dir.hpp"
#include "support/time.hpp"
#include "support/ui_pump.hpp"

namespace flyvane_v2::launcher {
namespace {

using integrations::BackendDispatchResult;

constexpr double kStartMono = 1000.0;

test::ReplyScript accepted_reply(int flight_id) {
  return {200, {},
          R"({"status": "accepted", "flight_id": )" + std::to_string(flight_id) +
              R"(, "canonical_flight_outcome": "completed", "report_url": "https://flyvane.example/flights/)" +
              std::to_string(flight_id) + R"("})"};
}
test::ReplyScript status_reply(int status, std::string body = "{}") { return {status, {}, std::move(body)}; }

std::string finish_json(const std::string& event_id, const std::string& session_id) {
  return R"({"event_id": ")" + event_id + R"(", "session_id": ")" + session_id + R"(", "flight_id": "flt-)" +
         event_id + R"(", "flight_outcome": "completed"})";
}

// The first "event_id" text anywhere in a request body.
std::string event_id_in(const Json& value) {
  if (value.is_object()) {
    if (const auto it = value.find("event_id"); it != value.end() && it->is_string()) return it->get<std::string>();
    for (const auto& [key, member] : value.items()) {
      if (std::string found = event_id_in(member); !found.empty()) return found;
    }
  }
  if (value.is_array()) {
    for (const Json& member : value) {
      if (std::string found = event_id_in(member); !found.empty()) return found;
    }
  }
  return {};
}

// The window as the retry sees it, over the real parts; the session, the guards and the
// road (the lane's thread, or the lane run inside the call) are the test's to set.
class RetryWindow final : public core::PendingFinishRetryWindow, public core::TerminalDispatchWindow {
 public:
  enum class Road { synchronous, lane };

  explicit RetryWindow(Road road) : road_(road) {
    store = std::make_shared<core::PendingFinishStore>(dir.path().string(),
                                                       [this](const std::string& line) { log.push_back(line); });
    hook = test::loopback_dispatch_hook(backend.base_url(), "pilot-key");
    core::ClientTransportRuntimeOptions options;
    if (road_ == Road::lane) {
      options.callback_dispatcher = [this](std::function<void()> callback) { return pump.post(std::move(callback)); };
    } else {
      options.synchronous_lanes = true;
    }
    runtime = std::make_unique<core::ClientTransportRuntime>(std::move(options));
  }
  ~RetryWindow() override {
    if (held) held->open();
    runtime->shutdown({2.0, true});
  }

  [[nodiscard]] std::filesystem::path record() const { return dir / core::PENDING_FINISH_FILE_NAME; }
  void seed(std::string_view bytes) const { test::write_file(record(), bytes); }
  [[nodiscard]] std::vector<std::string> sent_event_ids() const {
    std::vector<std::string> ids;
    for (const test::RecordedRequest& request : backend.requests()) {
      if (request.path == test::kFinish && request.body) ids.push_back(event_id_in(*request.body));
    }
    return ids;
  }
  [[nodiscard]] std::vector<std::string> queued_event_ids() const {
    std::vector<std::string> ids;
    for (const core::PendingFinishEntry& entry : store->queue()) ids.push_back(core::pending_finish_event_id(*entry));
    return ids;
  }
  [[nodiscard]] std::vector<std::string> log_lines_with(std::string_view part) const {
    std::vector<std::string> lines;
    for (const std::string& line : log) {
      if (line.find(part) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  // One runtime tick: the clock moves on by half a second, the retry is entered and what the
  // workers handed back runs.
  void tick(core::PendingFinishRetry& retry) {
    now += 0.5;
    retry._retry_pending_finish_delivery(false);
    settle(retry);
  }
  // Waits until no retry is in flight and its completion has run.
  void settle(const core::PendingFinishRetry& retry) {
    if (road_ == Road::synchronous) return;
    ASSERT_TRUE(pump.run_until([&] { return !retry.retry_inflight(); }));
  }
  // Starts a retry whose send the backend holds until this window goes: one in flight.
  void hold_a_retry(core::PendingFinishRetry& retry) {
    held = std::make_shared<test::ReplyLatch>();
    test::ReplyScript reply = status_reply(503);
    reply.latch = held;
    backend.script(test::kFinish, {reply});
    retry._retry_pending_finish_delivery(true);
    ASSERT_TRUE(held->wait_arrivals(1));
    ASSERT_TRUE(retry.retry_inflight());
  }

  // ---- PendingFinishRetryWindow
  core::PendingFinishQueue pending_queue() override { return store->queue(); }
  core::PendingFinishQueue reload_pending_queue() override {
    core::PendingFinishQueue loaded = store->load();
    if (!loaded.empty()) store->set_queue(loaded);
    return loaded;
  }
  bool flight_running() override { return session.flight_running; }
  bool api_key_auth_invalid() override { return key_invalid; }
  bool manual_finish_dispatch_inflight() override { return manual_finish_inflight; }
  double monotonic_now() override { return now; }
  std::string server_url() override { return backend.base_url(); }
  core::PendingRetryOperation prepare_terminal_operation(const Json& retry_context) override {
    retry_contexts.push_back(retry_context);
    auto context = std::make_shared<core::TerminalOperationContext>(
        core::prepare_terminal_operation(retry_context, core::PENDING_RETRY_KIND, blocked));
    return core::PendingRetryOperation{context->terminal_owner, context};
  }
  core::FinishRetrySend finish_send(Json pending, const core::PendingRetryOperation& operation) override {
    return [hook = hook, pending = std::move(pending), context = operation.context,
            raise = send_raises]() -> core::FinishSendAnswer {
      if (raise) throw std::runtime_error("socket gone");
      return dispatch_finish_with_retry(hook.get(), core::FinishPayload{.value = pending, .resend = true}, *context, 1,
                                        {});
    };
  }
  bool blocked_locally(const core::PendingRetryOperation& operation) override {
    return operation.context->dispatch_state.blocked_result.has_value();
  }
  core::TerminalResultObserver terminal_result_observer(const core::PendingRetryOperation& operation) override {
    return [this, operation](const std::optional<core::FinishSendAnswer>& answer,
                             const std::optional<core::TransportError>& error, const core::TransportOperation&) {
      if (answer && *answer && !error) capture_terminal_success(**answer, operation);
    };
  }
  // Records the backend's acceptance when it names a public flight id, as the window does.
  void capture_terminal_success(const std::optional<BackendDispatchResult>& result,
                                const core::PendingRetryOperation& operation) {
    if (!result || !core::dispatch_ok(*result) || !result->transport_response) return;
    const Json& response = *result->transport_response;
    core::TerminalSuccessInputs inputs;
    inputs.session_id = operation.owner.session_id;
    inputs.client_flight_id = operation.owner.flight_id;
    inputs.backend_flight_id = response.value("flight_id", Json(nullptr));
    inputs.authoritative_outcome = response.value("canonical_flight_outcome", Json(nullptr));
    inputs.acceptance_status = "accepted";
    inputs.terminal_event_id = operation.owner.event_id;
    inputs.server_url = backend.base_url();
    if (response.contains("report_url")) inputs.report_url = response["report_url"].get<std::string>();
    if (std::optional<core::TerminalSuccessResult> built = core::build_terminal_success_result(inputs)) {
      const std::lock_guard guard(successes_lock);
      successes.emplace(built->terminal_event_id, std::make_shared<core::TerminalSuccessResult>(*built));
    }
  }
  core::SharedTerminalSuccess terminal_success_for_event(const std::string& event_id) override {
    const std::lock_guard guard(successes_lock);
    const auto it = successes.find(event_id);
    return it == successes.end() ? nullptr : it->second;
  }
  std::string terminal_owner_state(const core::TerminalOperationOwner& owner) override {
    return std::string(core::terminal_owner_state(owner, session));
  }
  bool should_drop_pending_finish(const BackendDispatchResult& result) override {
    return core::should_drop_pending_finish_payload(&result);
  }
  void apply_terminal_dispatch_effects(const core::PendingRetryOperation& operation,
                                       const std::optional<BackendDispatchResult>& result) override {
    effects_applied.push_back(operation.owner.event_id);
    effects._apply_terminal_dispatch_effects(
        *operation.context, result ? &*result : nullptr);
  }
  void complete_detached_terminal_operation(const core::TerminalOperationOwner& owner,
                                            const core::SharedTerminalSuccess& success,
                                            const BackendDispatchResult* result) override {
    effects._complete_detached_terminal_operation(
        owner, success, result, [this](const core::SharedTerminalSuccess& s) { consume_terminal_success(s); });
  }
  void clear_terminal_owner_pending(const core::TerminalOperationOwner& owner) override {
    effects._clear_terminal_owner_pending(owner);
  }
  void consume_terminal_success(const core::SharedTerminalSuccess& success) override {
    consumed.push_back(success->terminal_event_id);
  }
  void set_current_flight_id(const std::string& flight_id) override { session.current_flight_id = flight_id; }
  void append_log(std::string_view line) override { log.emplace_back(line); }

  // ---- TerminalDispatchWindow
  void append_log(const std::string& line) override { log.push_back(line); }
  void log_client_http_result(std::string_view, const Json&) override {}
  void mark_api_key_invalid(std::string_view, std::optional<std::int64_t>, const std::optional<std::string>&) override {
    key_invalid = true;
  }
  void mark_backend_session_invalid(std::string_view, std::optional<std::int64_t>, const std::string&,
                                    const std::string&) override {}
  core::PendingFinishStore* pending_finish_store() override { return store.get(); }
  bool ui_root_destroyed() override { return root_destroyed; }
  core::ClientTransportRuntime& transport_runtime() override { return *runtime; }

  test::TempDir dir{"pending_retry"};
  test::FakeBackend backend;
  test::UiPump pump;
  core::TerminalFinishGate gate;
  std::shared_ptr<core::PendingFinishStore> store;
  std::shared_ptr<integrations::BackendDispatchHook> hook;
  std::unique_ptr<core::ClientTransportRuntime> runtime;
  core::TerminalSessionView session;
  std::optional<BackendDispatchResult> blocked;
  core::TerminalDispatchEffects effects{*this, gate};
  double now = kStartMono;
  bool key_invalid = false;
  bool manual_finish_inflight = false;
  std::shared_ptr<test::ReplyLatch> held;
  bool root_destroyed = false;
  bool send_raises = false;
  std::vector<std::string> log;
  std::vector<Json> retry_contexts;
  std::vector<std::string> effects_applied;
  std::vector<std::string> consumed;
  std::mutex successes_lock;
  std::map<std::string, core::SharedTerminalSuccess> successes;

 private:
  Road road_;
};

constexpr double kInterval = core::CockpitLauncherConstants::PENDING_FINISH_RETRY_INTERVAL_SEC;

// An outage with three queued finishes, then the backend comes back: every finish is
// delivered, oldest first, one per interval, and the file is gone.
TEST(PendingFinishRetryTest, OutageThenRecoveryDeliversEveryQueuedFinishOldestFirst) {
  RetryWindow window(RetryWindow::Road::lane);
  window.seed(R"({"saved_at": "2026-12-19T18:00:00+00:00", "items": [)" + finish_json("f1", "s1") + ", " +
              finish_json("f2", "s2") + ", " + finish_json("f3", "s3") + "]}");
  window.backend.script(test::kFinish, {status_reply(503), status_reply(503), accepted_reply(41), accepted_reply(42),
                                        accepted_reply(43)});
  core::PendingFinishRetry retry(window, kInterval);

  // The start-up retry finds the memory queue empty and takes the file's.
  retry._retry_pending_finish_delivery(true);
  window.settle(retry);
  EXPECT_EQ(window.queued_event_ids(), (std::vector<std::string>{"f1", "f2", "f3"}));
  while (window.now < kStartMono + 30.0) window.tick(retry);

  EXPECT_EQ(window.sent_event_ids(), (std::vector<std::string>{"f1", "f1", "f1", "f2", "f3"}));
  EXPECT_TRUE(window.queued_event_ids().empty());
  EXPECT_FALSE(std::filesystem::exists(window.record()));
  EXPECT_EQ(window.consumed, (std::vector<std::string>{"f1", "f2", "f3"}));
  // No session is active, so every completion is detached: no retry_outcome line.
  EXPECT_TRUE(window.log_lines_with("retry_outcome").empty());
  EXPECT_EQ(window.log_lines_with("terminal_completion_detached").size(), 5u);
}

// The older single-finish file is reloaded and sent at start-up, with the retry context the
// send and the capture are given.
TEST(PendingFinishRetryTest, LegacySingleFinishIsSentAtStartUpAndTheFileGoes) {
  RetryWindow window(RetryWindow::Road::synchronous);
  window.seed(R"({"saved_at": "2026-12-19T18:00:00+00:00", "payload": {"event_id": " legacy ", "session_id": 7}})");
  window.backend.script(test::kFinish, {accepted_reply(9)});
  core::PendingFinishRetry retry(window, kInterval);
  window.session.flight_running = true;  // the forced retry passes over a running flight

  retry._retry_pending_finish_delivery(true);

  EXPECT_EQ(window.sent_event_ids(), (std::vector<std::string>{" legacy "}));  // sent as it was stored
  EXPECT_FALSE(std::filesystem::exists(window.record()));
  ASSERT_EQ(window.retry_contexts.size(), 1u);
  EXPECT_EQ(pyjson::dumps(window.retry_contexts[0]),
            R"({"active_session_id": "7", "active_flight_id": null, "finish_mapping": {"event_id": " legacy ", "session_id": 7}, "finish_event_id": "legacy", "server_url": ")" +
                window.backend.base_url() + R"("})");
  EXPECT_EQ(retry.last_retry_mono(), kStartMono);
}

// A finish the backend refuses with 400 waits on its own backoff, 5 s doubling up to 300 s,
// so the finish behind it goes at the next interval the refused one is not due in.
TEST(PendingFinishRetryTest, BackoffOfARefusedFinishDoesNotHoldBackTheOnesBehindIt) {
  RetryWindow window(RetryWindow::Road::synchronous);
  window.seed(R"({"items": [)" + finish_json("bad", "s1") + ", " + finish_json("good", "s2") + "]}");
  const test::ReplyScript refused = status_reply(400, R"({"message": "schema"})");
  window.backend.script(test::kFinish, {refused, refused, accepted_reply(5), refused});
  core::PendingFinishRetry retry(window, kInterval);

  retry._retry_pending_finish_delivery(true);
  EXPECT_EQ(retry.backoff_due_mono("bad"), kStartMono + 5.0);
  for (int i = 0; i < 20; ++i) window.tick(retry);
  // +5 s: the refused finish is due again (5 s); +10 s: it waits 10 s now, the next one goes.
  EXPECT_EQ(window.sent_event_ids(), (std::vector<std::string>{"bad", "bad", "good"}));
  EXPECT_EQ(window.queued_event_ids(), (std::vector<std::string>{"bad"}));

  std::vector<double> sends{kStartMono, kStartMono + 5.0};
  std::size_t seen = 3;
  while (window.now < kStartMono + 1500.0) {
    window.tick(retry);
    if (const std::size_t count = window.sent_event_ids().size(); count > seen) {
      seen = count;
      sends.push_back(window.now);
    }
  }
  std::vector<double> gaps;
  for (std::size_t i = 1; i < sends.size(); ++i) gaps.push_back(sends[i] - sends[i - 1]);
  EXPECT_EQ(gaps, (std::vector<double>{5.0, 10.0, 20.0, 40.0, 80.0, 160.0, 300.0, 300.0, 300.0}));
  EXPECT_EQ(window.queued_event_ids(), (std::vector<std::string>{"bad"}));
  EXPECT_TRUE(std::filesystem::exists(window.record()));
}

// What one answer does to the item and the log, for a session that is still current and for
// one that is gone. The queue holds the item and one finish behind it. A kept item's log
// says why, after a forced retry and after every answer it backs off on.
TEST(PendingFinishRetryTest, OneAnswerClearsDropsOrKeepsTheItemInEveryOwnerState) {
  struct Case {
    const char* name;
    test::ReplyScript reply;
    bool current;
    bool force;
    std::vector<std::string> queued_after;
    std::vector<std::string> outcome_lines;
    std::vector<std::string> failure_lines;
    std::string detached_acknowledged = "0";
  };
  const std::string prefix = "Finish reliability | retry_outcome event_id=e1 session=s1 status=";
  const std::string failed = "Backend send failed (flight finish, session=s1): ";
  const std::vector<Case> cases = {
      {"accepted with a public flight id", accepted_reply(77), true, false, {"e2"},
       {prefix + "accepted cleared=1 queue_before=2 queue_after=1"}, {}},
      {"accepted without a public flight id", status_reply(200, R"({"status": "accepted"})"), true, true,
       {"e1", "e2"},
       {prefix + "accepted cleared=0 queue_before=2 queue_after=2 reason=authoritative_flight_id_missing"},
       {failed + "The backend's answer did not confirm the finish (HTTP 200, status \"accepted\", no flight id)"}},
      // Unforced as well: the item backs off on this answer, which the line says.
      {"accepted with a status of its own, unforced",
       status_reply(200, R"({"status": "error", "message": "Sign in to continue"})"), true, false, {"e1", "e2"},
       {prefix + "accepted cleared=0 queue_before=2 queue_after=2 reason=authoritative_flight_id_missing"},
       {failed + "The backend's answer did not confirm the finish (HTTP 200, status \"error\", no flight id): Sign "
                 "in to continue"}},
      // A 204: taken, and no flight id will ever come, so it is not sent again.
      {"taken without a body, current", status_reply(204, ""), true, false, {"e2"},
       {prefix + "accepted cleared=1 queue_before=2 queue_after=1"}, {}},
      {"taken without a body, detached", status_reply(200, ""), false, true, {"e2"}, {}, {}, "1"},
      {"409 current", status_reply(409, R"({"message": "conflict"})"), true, true, {"e2"},
       {prefix + "rejected cleared=1 queue_before=2 queue_after=1"}, {}},
      {"409 unforced", status_reply(409, R"({"message": "conflict"})"), true, false, {"e2"}, {}, {}},
      {"422 detached", status_reply(422, R"({"message": "bad finish"})"), false, false, {"e2"}, {}, {}},
      {"bare 404 detached", status_reply(404, "<html>Not Found</html>"), false, true, {"e1", "e2"}, {},
       {failed + "<html>Not Found</html>"}},
      {"bare 404 current", status_reply(404, R"({"message": "not found"})"), true, true, {"e1", "e2"},
       {prefix + "failed_safe cleared=0 queue_before=2 queue_after=2"}, {failed + "not found"}},
      {"404 naming the missing session, detached", status_reply(404, R"({"message": "Session not found"})"), false,
       false, {"e2"}, {}, {}},
      {"404 naming the missing session, current", status_reply(404, R"({"message": "Session not found"})"), true,
       true, {"e2"}, {prefix + "failed_safe cleared=1 queue_before=2 queue_after=1"}, {}},
      {"503 current", status_reply(503), true, true, {"e1", "e2"},
       {prefix + "failed_safe cleared=0 queue_before=2 queue_after=2"}, {failed + "HTTP 503"}},
      // A retryable failure repeats on the spacing: an unforced retry does not write it each time.
      {"503 current, unforced", status_reply(503), true, false, {"e1", "e2"}, {}, {}},
      // A captive portal's login page in the backend's place: kept for the next retry.
      {"portal page current", status_reply(200, "<html><body>Hotel Wi-Fi: please log in</body></html>"), true, true,
       {"e1", "e2"}, {prefix + "failed_safe cleared=0 queue_before=2 queue_after=2"},
       {failed + "The answer to the flight finish was not the backend's (HTTP 200, application/json; body: "
                 "<html><body>Hotel Wi-Fi: please log in</body></html>)"}},
      {"400 current", status_reply(400, R"({"message": "schema"})"), true, false, {"e1", "e2"},
       {prefix + "invalid cleared=0 queue_before=2 queue_after=2"}, {failed + "schema"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetryWindow window(RetryWindow::Road::synchronous);
    window.seed(R"({"items": [)" + finish_json("e1", "s1") + ", " + finish_json("e2", "s2") + "]}");
    window.backend.script(test::kFinish, {c.reply});
    if (c.current) window.session = core::TerminalSessionView{"s1", "flt-e1", true, false};
    core::PendingFinishRetry retry(window, kInterval);
    retry.seed_last_retry(kStartMono - kInterval);

    retry._retry_pending_finish_delivery(c.force);

    EXPECT_EQ(window.sent_event_ids(), (std::vector<std::string>{"e1"}));
    EXPECT_EQ(window.queued_event_ids(), c.queued_after);
    EXPECT_EQ(window.log_lines_with("retry_outcome"), c.outcome_lines);
    EXPECT_EQ(window.log_lines_with("Backend send failed"), c.failure_lines);
    EXPECT_EQ(window.effects_applied, c.current ? std::vector<std::string>{"e1"} : std::vector<std::string>{});
    const std::vector<std::string> detached = window.log_lines_with("terminal_completion_detached");
    EXPECT_EQ(detached.size(), c.current ? 0u : 1u);
    if (!detached.empty()) {
      EXPECT_NE(detached[0].find("acknowledged=" + c.detached_acknowledged), std::string::npos) << detached[0];
    }
  }
}

// A finish the backend took without naming its flight is sent again on its backoff while the
// client runs, though the dispatch took that answer as accepted, until an answer names it.
TEST(PendingFinishRetryTest, AnAcceptanceThatNamesNoFlightIsSentAgainUntilOneDoes) {
  RetryWindow window(RetryWindow::Road::lane);
  window.seed(R"({"items": [)" + finish_json("e1", "s1") + "]}");
  const test::ReplyScript unconfirmed = status_reply(200, R"({"status": "error", "message": "Sign in to continue"})");
  window.backend.script(test::kFinish, {unconfirmed, unconfirmed, accepted_reply(88)});
  window.session = core::TerminalSessionView{"s1", "flt-e1", true, false};
  core::PendingFinishRetry retry(window, kInterval);

  retry._retry_pending_finish_delivery(true);
  window.settle(retry);
  while (window.now < kStartMono + 20.0) window.tick(retry);

  // Sent at the start, after its 5 s backoff and after the 10 s one.
  EXPECT_EQ(window.sent_event_ids(), (std::vector<std::string>{"e1", "e1", "e1"}));
  EXPECT_TRUE(window.queued_event_ids().empty());
  EXPECT_EQ(window.session.current_flight_id, "88");
  EXPECT_EQ(window.consumed, (std::vector<std::string>{"e1"}));
  const std::string why = "Backend send failed (flight finish, session=s1): The backend's answer did not confirm "
                          "the finish (HTTP 200, status \"error\", no flight id): Sign in to continue";
  EXPECT_EQ(window.log_lines_with("Backend send failed"), (std::vector<std::string>{why, why}));
}

// A current session takes the backend's public flight id and the report is consumed once.
TEST(PendingFinishRetryTest, AcknowledgedFinishOfTheCurrentSessionTakesTheBackendFlightId) {
  RetryWindow window(RetryWindow::Road::lane);
  window.seed(R"({"items": [)" + finish_json("e1", "s1") + "]}");
  window.backend.script(test::kFinish, {accepted_reply(1234)});
  window.session = core::TerminalSessionView{"s1", "flt-e1", true, false};
  core::PendingFinishRetry retry(window, kInterval);

  retry._retry_pending_finish_delivery(true);
  window.settle(retry);

  EXPECT_EQ(window.session.current_flight_id, "1234");
  EXPECT_EQ(window.consumed, (std::vector<std::string>{"e1"}));
  EXPECT_FALSE(std::filesystem::exists(window.record()));
}

// Every guard stops the retry before anything is sent or the spacing moves.
TEST(PendingFinishRetryTest, GuardsHoldTheRetryBackWithoutALineOrAStart) {
  struct Case {
    const char* name;
    std::function<void(RetryWindow&, core::PendingFinishRetry&)> arrange;
    bool force;
    bool sends;
  };
  const std::vector<Case> cases = {
      {"a manual finish in flight", [](RetryWindow& w, core::PendingFinishRetry&) { w.manual_finish_inflight = true; },
       true, false},
      {"a running flight", [](RetryWindow& w, core::PendingFinishRetry&) { w.session.flight_running = true; }, false,
       false},
      {"a running flight, forced", [](RetryWindow& w, core::PendingFinishRetry&) { w.session.flight_running = true; },
       true, true},
      {"a refused API key, forced", [](RetryWindow& w, core::PendingFinishRetry&) { w.key_invalid = true; }, true,
       false},
      {"within the spacing",
       [](RetryWindow& w, core::PendingFinishRetry& r) { r.seed_last_retry(w.now - kInterval + 0.5); }, false, false},
      {"exactly one interval later",
       [](RetryWindow& w, core::PendingFinishRetry& r) { r.seed_last_retry(w.now - kInterval); }, false, true},
      {"another retry in flight", [](RetryWindow& w, core::PendingFinishRetry& r) { w.hold_a_retry(r); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetryWindow window(RetryWindow::Road::lane);
    window.seed(R"({"items": [)" + finish_json("e1", "s1") + "]}");
    window.backend.script(test::kFinish, {status_reply(503)});
    core::PendingFinishRetry retry(window, kInterval);
    c.arrange(window, retry);
    const double last_before = retry.last_retry_mono();
    const std::size_t sent_before = window.sent_event_ids().size();

    retry._retry_pending_finish_delivery(c.force);
    if (c.sends) window.settle(retry);

    EXPECT_EQ(window.sent_event_ids().size(), sent_before + (c.sends ? 1u : 0u));
    EXPECT_EQ(retry.last_retry_mono(), c.sends ? window.now : last_before);
    // A retry that went ahead completed detached (no session is active), a forced one also
    // saying why the item stays; the others left no line.
    EXPECT_EQ(window.log.size(), c.sends ? (c.force ? 2u : 1u) : 0u);
  }

  // An empty queue with no file: nothing at all, and the start time stays 0.0.
  RetryWindow empty(RetryWindow::Road::lane);
  core::PendingFinishRetry retry(empty, kInterval);
  retry._retry_pending_finish_delivery(true);
  EXPECT_EQ(retry.last_retry_mono(), 0.0);
  EXPECT_TRUE(empty.log.empty());
  EXPECT_FALSE(std::filesystem::exists(empty.record()));
}

// A terminal lane busy with another finish refuses the retry: the claim goes, the item
// stays and no line is written; the next interval sends it.
TEST(PendingFinishRetryTest, RefusedLaneSubmissionReleasesTheClaimAndKeepsTheItem) {
  RetryWindow window(RetryWindow::Road::lane);
  window.seed(R"({"items": [)" + finish_json("e1", "s1") + "]}");
  window.backend.script(test::kFinish, {accepted_reply(3)});
  std::atomic<bool> release{false};
  core::TransportFinishSubmission busy;
  busy.session_id = "other";
  busy.dedupe_key = "other-finish";
  busy.work = [&release] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return core::TransportResult{};
  };
  ASSERT_TRUE(window.runtime->submit_finish(std::move(busy)));
  core::PendingFinishRetry retry(window, kInterval);

  retry._retry_pending_finish_delivery(true);

  EXPECT_FALSE(retry.retry_inflight());
  EXPECT_EQ(window.queued_event_ids(), (std::vector<std::string>{"e1"}));
  EXPECT_TRUE(window.log.empty());
  for (int i = 0; i < 9; ++i) window.tick(retry);  // within the spacing of the refused start
  EXPECT_TRUE(window.sent_event_ids().empty());
  release = true;
  // Once the lane is free, the next retry after the spacing goes through.
  ASSERT_TRUE(test::eventually([&] {
    window.now += kInterval;
    retry._retry_pending_finish_delivery(false);
    window.settle(retry);
    return !window.sent_event_ids().empty();
  }));
  EXPECT_EQ(window.sent_event_ids(), (std::vector<std::string>{"e1"}));
  EXPECT_TRUE(window.queued_event_ids().empty());
}

// A completion that arrives after the root is gone changes nothing, not even the claim; a
// send that raises comes back as the failed-safe result and keeps the item.
TEST(PendingFinishRetryTest, LateCompletionAndARaisingSendKeepTheItem) {
  {
    RetryWindow raising(RetryWindow::Road::synchronous);
    raising.seed(R"({"items": [)" + finish_json("e1", "s1") + "]}");
    raising.session = core::TerminalSessionView{"s1", "flt-e1", true, false};
    raising.send_raises = true;
    core::PendingFinishRetry retry(raising, kInterval);
    retry._retry_pending_finish_delivery(true);
    EXPECT_TRUE(raising.sent_event_ids().empty());
    EXPECT_EQ(raising.queued_event_ids(), (std::vector<std::string>{"e1"}));
    EXPECT_EQ(raising.log_lines_with("retry_outcome"),
              (std::vector<std::string>{"Finish reliability | retry_outcome event_id=e1 session=s1 "
                                        "status=failed_safe cleared=0 queue_before=1 queue_after=1"}));
  }

  // A retry in flight, whose answer the backend holds: a completion delivered once the root
  // is gone changes nothing; the retry's own answer, once the root is back, releases it.
  RetryWindow window(RetryWindow::Road::lane);
  window.seed(R"({"items": [)" + finish_json("e1", "s1") + "]}");
  window.session = core::TerminalSessionView{"s1", "flt-e1", true, false};
  core::PendingFinishRetry retry(window, kInterval);
  window.hold_a_retry(retry);
  const BackendDispatchResult failed = core::failed_safe_finish_result("runtime_error", "socket gone");
  window.root_destroyed = true;
  retry._complete_pending_finish_retry(failed, 1, "e1", "s1", true);
  EXPECT_TRUE(retry.retry_inflight());
  EXPECT_TRUE(window.log.empty());

  window.root_destroyed = false;
  window.held->open();
  window.settle(retry);
  EXPECT_FALSE(retry.retry_inflight());
  EXPECT_EQ(window.log_lines_with("retry_outcome"),
            (std::vector<std::string>{"Finish reliability | retry_outcome event_id=e1 session=s1 status=failed_safe "
                                      "cleared=0 queue_before=1 queue_after=1"}));
}

}  // namespace
}  // namespace flyvane_v2::launcher
