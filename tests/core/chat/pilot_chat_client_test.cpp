// PilotChatClient's interface and its real worker over a scripted HTTP session and socket,
// with a manual monotonic clock and a fixed random source.
#include <gtest/gtest.h>

#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/chat/pilot_chat_client.hpp"
#include "flyvane_v2/core/chat/pilot_chat_client_detail.hpp"
#include "core/chat/chat_fakes.hpp"

namespace flyvane_v2::core {
namespace {

using test_chat::ChatEventLog;
using test_chat::kAuthOk;
using test_chat::kHistoryPage;
using test_chat::kTicket;
using test_chat::ManualClock;
using test_chat::ScriptedAnswer;
using test_chat::ScriptedChatHttp;
using test_chat::ScriptedChatServer;
using test_chat::server_frame;

// Wires one client to a scripted HTTP session, a scripted socket server and a hand-moved clock, so
// a test decides both what the worker receives and when its waits end. Tests script the answers
// first, then start the worker, then wait on events through a ChatEventLog. The client is declared
// last and so destroyed first, while the server, the clock and the log buffer that its callbacks
// refer to still exist. Keep that order when adding members.
struct ChatRig {
  std::shared_ptr<ScriptedChatHttp> http = std::make_shared<ScriptedChatHttp>();
  ScriptedChatServer server;
  ManualClock clock;
  std::vector<std::string> logged;
  // The logger also runs on the worker thread, so the buffer needs a lock.
  std::mutex logged_mutex;
  std::unique_ptr<PilotChatClient> client;

  // An empty sink selects the buffering logger below; a test that needs a throwing or reentrant
  // logger passes its own.
  explicit ChatRig(std::string api_key = "key-1", std::function<void(const std::string&)> sink = {}) {
    PilotChatClientOptions options;
    options.base_url = " http://127.0.0.1:9/prefix ";
    options.api_key = std::move(api_key);
    options.http_session = http;
    options.websocket_factory = server.factory();
    // A draw of 0.0 makes the back-off delays exact: 0.85, 1.7, 4.25, 8.5 and 25.5 s, which is
    // 0.85 times 1, 2, 5, 10 and 30. The timing tests depend on these values.
    options.random_source = [] { return 0.0; };
    options.monotonic = clock.fn();
    options.logger = sink ? std::move(sink) : [this](const std::string& line) {
      const std::lock_guard lock(logged_mutex);
      logged.push_back(line);
    };
    client = std::make_unique<PilotChatClient>(std::move(options));
  }
  // A test may already have reset the client, hence the null check. If the first stop runs out of
  // time, finish() gives the worker a longer grace period. The check is a non-fatal EXPECT because
  // googletest's fatal assertions cannot be used in a destructor.
  ~ChatRig() {
    if (client) {
      EXPECT_TRUE(client->stop(10.0) || finish());
    }
  }
  // A worker that is still in a wait once the test ends gets time to notice the stop.
  bool finish() {
    // Polls in real time, not on the manual clock: 200 rounds of 10 ms, so about 2 s at most. The
    // stop after it has no waiting time of its own and just reports whether the worker has ended.
    for (int i = 0; i < 200 && client->worker_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return client->stop(0.0);
  }
  // Starts the worker and drains until the first authentication.
  [[nodiscard]] bool start_connected(ChatEventLog& log) {
    // The opening quote before CONNECTED matters, because the text is matched as a part of the
    // line and a bare CONNECTED would also match DISCONNECTED. If start() is refused, the wait is
    // skipped.
    return client->start() && log.until_count("state", R"("state":"CONNECTED")");
  }
  // The last HTTP answer scripted for a path keeps serving later requests to it, so one page and
  // one ticket are enough for several connections. A socket frame is used up once read, so a test
  // that reconnects must push another kAuthOk.
  void script_happy_path() {
    http->script(std::string(HISTORY_PATH), {{200, kHistoryPage}});
    http->script(std::string(DESKTOP_TICKET_PATH), {{200, kTicket}});
    server.push(kAuthOk);
  }
};

TEST(PilotChatClientInterface, NewClientAndRefusalsWithoutAWorker) {
  ChatRig rig;
  PilotChatClient& client = *rig.client;
  EXPECT_EQ(client.state(), "DISCONNECTED");
  EXPECT_FALSE(client.muted());
  EXPECT_FALSE(client.worker_alive());

  // The text is checked before the connection: an empty text gives text_empty even though this
  // client is disconnected, while a proper text gives not_sendable.
  const ChatSendResult empty = client.send_message(Json(""));
  EXPECT_FALSE(empty.accepted);
  EXPECT_EQ(empty.error_code, "text_empty");
  EXPECT_EQ(client.send_message(Json("hello")).error_code, "not_sendable");
  EXPECT_FALSE(client.load_older(Json(nullptr)));
  EXPECT_FALSE(client.load_older(Json(0)));
  // A JSON true is not taken as the id 1, although it would convert to it.
  EXPECT_FALSE(client.load_older(Json(true)));
  EXPECT_FALSE(client.report_message(Json(0)));
  EXPECT_FALSE(client.report_message(Json(-2)));
  // A refused call must leave nothing in the queue, or a worker started later would carry it out.
  EXPECT_EQ(client.core().waiting_commands(), 0u);
  // Asking for older messages needs neither a connection nor a worker; the command simply waits.
  // The test then plays the worker's part and takes it from the queue itself.
  EXPECT_TRUE(client.load_older(Json(120)));
  const auto history = client.core().take_command();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->kind, "history");
  EXPECT_EQ(pyjson::dumps_compact(history->payload), R"({"before_id":120,"source":"older"})");

  // A muted pilot, and a full queue, are refused; a good send carries its id in the frame.
  client.core().set_state(STATE_CONNECTED, [] {
    Json extras = Json::object();
    extras["muted"] = true;
    return extras;
  }());
  EXPECT_EQ(client.send_message(Json("hello")).error_code, "not_sendable");
  client.core().set_state(STATE_MUTED);
  EXPECT_TRUE(client.muted()) << "a state without \"muted\" keeps the flag";
  // Setting CONNECTED alone would leave the pilot muted, since a state without the key keeps the
  // flag. It takes an explicit false to allow sending again.
  client.core().set_state(STATE_CONNECTED, [] {
    Json extras = Json::object();
    extras["muted"] = false;
    return extras;
  }());
  const ChatSendResult sent = client.send_message(Json("hello"));
  ASSERT_TRUE(sent.accepted);
  ASSERT_TRUE(sent.client_message_id);
  const auto queued = client.core().take_command();
  ASSERT_TRUE(queued);
  // The caller learns the id before the frame goes out, so the id in the result must be the one
  // inside the queued frame for the two to be matched later.
  EXPECT_NE(queued->payload["frame"].get<std::string>().find(*sent.client_message_id), std::string::npos);
  // The queue is empty at this point because the send was just taken, so exactly
  // OUTBOUND_COMMAND_QUEUE_MAX reports fit. The next send and the next report are both refused,
  // the send with its own error code.
  for (std::size_t i = 0; i < OUTBOUND_COMMAND_QUEUE_MAX; ++i) ASSERT_TRUE(client.report_message(Json(5)));
  EXPECT_EQ(client.send_message(Json("hello")).error_code, "command_queue_full");
  EXPECT_FALSE(client.report_message(Json(6)));
  // New settings are accepted even though the queue is full: they displace every waiting command,
  // which leaves a count of 1. Both values are stored without their surrounding blanks.
  EXPECT_TRUE(client.update_configuration(" https://x ", " k "));
  EXPECT_EQ(client.core().waiting_commands(), 1u);
  const auto reconfigure = client.core().take_command();
  EXPECT_EQ(reconfigure->kind, "reconfigure");
  EXPECT_EQ(pyjson::dumps_compact(reconfigure->payload), R"({"base_url":"https://x","api_key":"k"})");

  // Never started: stop succeeds at once and leaves its command.
  EXPECT_TRUE(client.stop());
  EXPECT_EQ(client.core().take_command()->kind, "stop");

  // A limit of zero returns nothing and also consumes nothing, as the next poll still finds all
  // three events. The refused calls above added none of their own.
  EXPECT_TRUE(client.poll_events(0).empty());
  EXPECT_EQ(client.poll_events(100).size(), 3u);  // the three state events above
  // Destroys a client that was never started; the rig's destructor then finds no client and skips
  // its stop.
  rig.client.reset();
}

// A caller cannot raise the limit of 24 by asking for 100. Of the 30 events, the first poll
// returns 0 to 23 and the second 24 to 29, so a reader with a backlog has to poll again.
TEST(PilotChatClientInterface, PollReturnsAtMostTheDrainLimitOldestFirst) {
  ChatRig rig;
  for (int i = 0; i < 30; ++i) {
    Json payload = Json::object();
    payload["n"] = i;
    rig.client->core().emit("diagnostic", payload);
  }
  const auto first = rig.client->poll_events(100);
  ASSERT_EQ(first.size(), 24u);
  EXPECT_EQ(first.front().payload["n"], 0);
  const auto rest = rig.client->poll_events();
  ASSERT_EQ(rest.size(), 6u);
  EXPECT_EQ(rest.back().payload["n"], 29);
}

// The event that does not fit is refused, and the whole backlog is replaced by a single
// resync_required, since a list with a gap would mislead the reader. Closing the socket ends the
// session, and the raised flag makes the next connection load a catch-up page.
TEST(PilotChatClientInterface, EventOverflowLeavesOneResyncAndClosesTheSocket) {
  ChatRig rig;
  auto& core = rig.client->core();
  core.set_socket(rig.server.factory()("ws://127.0.0.1/ws/chat", 1.0));
  for (std::size_t i = 0; i < INBOUND_EVENT_QUEUE_MAX; ++i) ASSERT_TRUE(core.emit("diagnostic", Json::object()));
  EXPECT_FALSE(core.emit("diagnostic", Json::object()));
  const auto events = rig.client->poll_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "resync_required");
  EXPECT_EQ(events[0].payload["reason"], "ui_event_queue_overflow");
  EXPECT_EQ(events[0].payload["at"].get<std::string>().back(), 'Z');
  EXPECT_TRUE(core.queue_resync_required.load());
  EXPECT_FALSE(core.has_socket());
  EXPECT_EQ(rig.server.sockets_closed(), 1);
  core.close_socket();  // no socket: nothing happens
  EXPECT_EQ(rig.server.sockets_closed(), 1);
}

// Only the "send" commands are taken out, and each one produces its own send_rejected event, so
// two sends give two events. The history and report commands that stood between them stay in the
// queue in their old order.
TEST(PilotChatClientInterface, CleanUpRejectsWaitingSendsAndKeepsTheRestInOrder) {
  ChatRig rig;
  auto& core = rig.client->core();
  Json frame = Json::object();
  frame["frame"] = "A";
  ASSERT_TRUE(core.offer_command("send", frame));
  ASSERT_TRUE(core.offer_command("history", Json::object()));
  ASSERT_TRUE(core.offer_command("send", frame));
  ASSERT_TRUE(core.offer_command("report", Json::object()));
  core.drop_pending_send_commands();
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(log.until([](const auto& events) { return events.size() == 2; }));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{R"(send_rejected {"reason":"disconnected_before_send"})",
                                                   R"(send_rejected {"reason":"disconnected_before_send"})"}));
  EXPECT_EQ(core.take_command()->kind, "history");
  EXPECT_EQ(core.take_command()->kind, "report");
  EXPECT_FALSE(core.take_command());
}

// An exception from the sink is caught and counted, and the line still reaches the event queue as
// a diagnostic. The test also shows that repeated states are not merged, that a null extra is kept
// as null, and that the muted flag survives RECONNECTING.
TEST(PilotChatClientInterface, StateEventsCarryTheirExtrasInOrderAndAFailingSinkIsContained) {
  ChatRig rig("key", [](const std::string&) { throw std::runtime_error("sink down"); });
  auto& core = rig.client->core();
  Json extras = Json::object();
  extras["muted"] = true;
  extras["mute_expires_at"] = nullptr;
  core.set_state(STATE_MUTED, extras);
  core.set_state(STATE_RECONNECTING);
  core.set_state(STATE_RECONNECTING);
  EXPECT_TRUE(rig.client->muted());
  core.safe_log("Pilot chat connected");
  EXPECT_EQ(core.log_sink_failures.load(), 1);
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(log.until([](const auto& events) { return events.size() == 4; }));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{R"(state {"state":"MUTED","muted":true,"mute_expires_at":null})",
                                                   R"(state {"state":"RECONNECTING"})", R"(state {"state":"RECONNECTING"})",
                                                   R"(diagnostic {"message":"Pilot chat connected"})"}));
}

TEST(PilotChatBackoff, DelaysClimbTheStepsAndRateLimitJumpsToTheLast) {
  ChatRig rig;
  auto& core = rig.client->core();
  std::vector<double> delays;
  // Each call returns the delay for the current attempt and moves the counter on by one. The sixth
  // call stays on the last step, 25.5 s.
  for (int i = 0; i < 6; ++i) delays.push_back(core.reconnect_delay());
  const std::vector<double> expected{0.85, 1.7, 4.25, 8.5, 25.5, 25.5};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(delays[i], expected[i]) << i;
  core.reconnect_attempt = 0;
  // A rate limit picks the longest delay but moves the counter by just one, from 0 to 1. An
  // ordinary failure after it therefore waits 1.7 s, not 25.5 s again.
  EXPECT_DOUBLE_EQ(core.reconnect_delay(/*rate_limited=*/true), 25.5);
  EXPECT_EQ(core.reconnect_attempt, 1);
  struct Row {
    long status;
    std::string_view state;
    bool retry;
  };
  // The last column tells whether the worker may try again by itself. A 401 or 404 will not heal
  // with time, so those wait for new settings. Status 0 stands for a request that got no HTTP
  // answer and is retried like a 500.
  const Row rows[] = {{401, STATE_AUTH_FAILED, false},          {404, STATE_CHAT_UNAVAILABLE, false},
                      {429, STATE_TEMPORARILY_UNAVAILABLE, true}, {302, STATE_TEMPORARILY_UNAVAILABLE, true},
                      {500, STATE_TEMPORARILY_UNAVAILABLE, true}, {0, STATE_TEMPORARILY_UNAVAILABLE, true}};
  for (const Row& row : rows) {
    const auto [state, retry] = detail::PilotChatCore::classification_for_http(row.status);
    EXPECT_EQ(state, row.state) << row.status;
    EXPECT_EQ(retry, row.retry) << row.status;
  }
}

// A key of blanks counts as no key, so the worker makes no request until new settings arrive and
// wake it. After that the order is fixed: the history page, then the ticket, then the socket. The
// ticket travels in the first frame and not in the socket's URL.
TEST(PilotChatWorker, WithoutAKeyItWaitsThenLoadsTheInitialPageBeforeTheTicket) {
  ChatRig rig("   ");
  rig.script_happy_path();
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(rig.client->start());
  EXPECT_FALSE(rig.client->start()) << "one worker only";
  ASSERT_TRUE(log.until_count("state", "NO_API_KEY"));
  EXPECT_TRUE(rig.http->requests().empty());
  ASSERT_TRUE(rig.client->update_configuration("http://127.0.0.1:9", "key-2"));
  ASSERT_TRUE(log.until_count("state", R"("state":"CONNECTED")"));
  const auto requests = rig.http->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].url, "http://127.0.0.1:9/api/chat/history");
  EXPECT_EQ(pyjson::dumps_compact(requests[0].params), R"({"room":"pilot_lounge","limit":50})");
  EXPECT_EQ(requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"X-API-Key", "key-2"}, {"Accept", "application/json"}}));
  EXPECT_EQ(requests[0].timeout, (std::pair<double, double>{3.0, 8.0}));
  EXPECT_FALSE(requests[0].allow_redirects);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].url, "http://127.0.0.1:9/api/flyvane/v2/chat/ticket");
  EXPECT_FALSE(requests[1].json);
  EXPECT_EQ(rig.server.urls(), (std::vector<std::string>{"ws://127.0.0.1:9/ws/chat"}));
  EXPECT_EQ(rig.server.sent().front(), R"({"version":"pilot_chat_protocol_v1","type":"auth","ticket":"t-1"})");
  EXPECT_EQ(log.matching("history", R"("source":"initial")"), 1u);

  EXPECT_TRUE(rig.client->stop());
  ASSERT_TRUE(log.until_count("diagnostic", "Pilot chat worker stopped"));
  // The order at the end matters to a reader: the DISCONNECTED state comes first and the stopped
  // line is the last event. Tests wait for that line to know that clean-up is finished.
  EXPECT_EQ(log.lines().back(), R"(diagnostic {"message":"Pilot chat worker stopped"})");
  EXPECT_EQ(log.lines().end()[-2], R"(state {"state":"DISCONNECTED"})");
  EXPECT_EQ(log.matching("send_rejected", ""), 0u);
  EXPECT_FALSE(rig.client->worker_alive());
}

TEST(PilotChatWorker, ConcurrentCommandsAndServerEventsOfOneSession) {
  ChatRig rig;
  rig.script_happy_path();
  // "reported" is the number 1 here on purpose. Only a real JSON true counts, so the event
  // expected below says "reported":false.
  rig.http->script(std::string(REPORT_PATH), {{200, R"({"reported":1,"created":true})"}});
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(rig.start_connected(log));
  EXPECT_EQ(log.matching("state", R"({"state":"CONNECTED","muted":false,"mute_expires_at":null})"), 1u);

  const ChatSendResult sent = rig.client->send_message(Json("Grüße\r\nall"));
  ASSERT_TRUE(sent.accepted);
  // Waits until the auth frame and the message are both out before the ping is pushed. This fixes
  // the order of the sent frames as auth, message, pong, which the index checks below rely on.
  ASSERT_TRUE(log.until([&](const auto&) { return rig.server.sent().size() == 2; }));
  const std::string message = R"({"id":3,"room_code":"pilot_lounge","author":{},"deleted":false,"text":"x","created_at":""})";
  rig.server.push(server_frame(R"("type":"ping","timestamp":12.5)"));
  rig.server.push(server_frame(R"("type":"message.created","message":)" + message));
  rig.server.push(server_frame(R"("type":"message.deleted","message_id":3)"));
  // An empty error code is passed on as "unknown".
  rig.server.push(server_frame(R"("type":"chat.error","code":"")"));
  rig.server.push(server_frame(R"("type":"chat.error","code":"muted","expires_at":"2026-01-01T00:10:00Z")"));
  // The MUTED state is emitted before the chat.error that caused it, so once this event is seen
  // the flag is already set and the next send must be refused.
  ASSERT_TRUE(log.until_count("chat.error", "muted"));
  EXPECT_EQ(rig.client->send_message(Json("x")).error_code, "not_sendable");
  rig.server.push(server_frame(R"("type":"moderation.unmuted")"));
  ASSERT_TRUE(log.until_count("diagnostic", "Pilot chat unmuted"));
  ASSERT_TRUE(rig.client->report_message(Json(3)));
  ASSERT_TRUE(log.until_count("report_result", ""));

  const auto sent_frames = rig.server.sent();
  ASSERT_GE(sent_frames.size(), 3u);
  // The CR LF pair has become a single line feed. In this raw string \n is the two-character JSON
  // escape, as it stands in the frame.
  EXPECT_NE(sent_frames[1].find(R"("text":"Grüße\nall")"), std::string::npos) << sent_frames[1];
  EXPECT_EQ(sent_frames[2], R"({"version":"pilot_chat_protocol_v1","type":"pong","timestamp":12.5})");
  // Leaves out the diagnostics and history pages, so the comparison below covers just the states
  // and the chat events, in their exact order.
  const std::vector<std::string> seen = [&] {
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
      if (line.rfind("diagnostic", 0) != 0 && line.rfind("history", 0) != 0) out.push_back(line);
    }
    return out;
  }();
  const std::vector<std::string> expected{
      R"(state {"state":"CONNECTING"})",
      R"(state {"state":"CONNECTED","muted":false,"mute_expires_at":null})",
      "message.created {\"message\":" + message + "}",
      R"(message.deleted {"message_id":3})",
      R"(chat.error {"code":"unknown"})",
      R"(state {"state":"MUTED","muted":true,"mute_expires_at":"2026-01-01T00:10:00Z"})",
      R"(chat.error {"code":"muted"})",
      R"(state {"state":"CONNECTED","muted":false,"mute_expires_at":null})",
      R"(report_result {"message_id":3,"reported":false,"created":true})"};
  EXPECT_EQ(seen, expected);
  const auto report = rig.http->requests().back();
  EXPECT_EQ(pyjson::dumps_compact(*report.json), R"({"message_id":3,"reason_code":"other"})");
}

// A second auth frame is a protocol error that ends the session, yet the worker tries again after
// the back-off. Since a session had already been authenticated, it loads a catchup page rather
// than a second initial one.
TEST(PilotChatWorker, ASecondAuthEndsTheSessionAndTheReconnectLoadsCatchUp) {
  ChatRig rig;
  rig.script_happy_path();
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(rig.start_connected(log));
  rig.server.push(kAuthOk);
  ASSERT_TRUE(log.until_count("state", R"("reason":"second_auth")"));
  EXPECT_EQ(log.matching("diagnostic", "Pilot chat protocol rejected | reason=second_auth"), 1u);
  rig.server.push(kAuthOk);  // for the next connection
  rig.clock.advance_when_waiting(1.2);    // the first back-off: 0.85 s with the fixed random source
  ASSERT_TRUE(log.until_count("state", R"("state":"CONNECTED")", 2));
  ASSERT_TRUE(log.until_count("history", R"("source":"catchup")"));
  // The closing brace right after the state excludes the RECONNECTING states that carry a reason,
  // so this counts just the one that opens the new attempt.
  EXPECT_EQ(log.matching("state", R"({"state":"RECONNECTING"})"), 1u) << "the second attempt is a reconnection";
  EXPECT_EQ(rig.server.sockets_opened(), 2);
  EXPECT_GE(rig.server.sockets_closed(), 1);
}

TEST(PilotChatWorker, PeerCloseAndBadFramesEndTheSessionWithTheirReasons) {
  struct Row {
    const char* name;
    ChatReceived frame;
    const char* reason;
  };
  // The last field marks a binary frame. An empty text frame is treated like a closed peer and
  // gives ConnectionError, whereas a binary frame is refused for its type even though its content
  // is valid JSON. A boolean timestamp does not pass as a number.
  const Row rows[] = {
      {"peer closed", ChatReceived{ChatReceived::Kind::closed, {}, false}, R"("state":"RECONNECTING","reason":"ConnectionError")"},
      {"empty text frame", ChatReceived{ChatReceived::Kind::frame, "", false}, R"("reason":"ConnectionError")"},
      {"binary frame", ChatReceived{ChatReceived::Kind::frame, "{}", true}, R"("reason":"text_frame_required")"},
      {"boolean ping", ChatReceived{ChatReceived::Kind::frame, server_frame(R"("type":"ping","timestamp":true)"), false},
       R"("reason":"ping_timestamp")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChatRig rig;
    rig.script_happy_path();
    ChatEventLog log(*rig.client);
    ASSERT_TRUE(rig.start_connected(log));
    rig.server.push(row.frame);
    ASSERT_TRUE(log.until_count("state", row.reason));
  }
}

TEST(PilotChatWorker, HttpClassesSetTheirStatesAndWaits) {
  {
    SCOPED_TRACE("401 on the initial page: no ticket, an unlimited wait, then the page again");
    ChatRig rig;
    rig.http->script(std::string(HISTORY_PATH), {{401, "{}"}, {200, kHistoryPage}});
    ChatEventLog log(*rig.client);
    ASSERT_TRUE(rig.client->start());
    ASSERT_TRUE(log.until_count("state", R"({"state":"AUTH_FAILED","http_status":401})"));
    ASSERT_TRUE(log.until_count("diagnostic", "Pilot chat disconnected | class=http_401"));
    // 100 s is far beyond the longest back-off of 25.5 s, so a single request afterwards shows
    // that the 401 wait has no time limit. The short real sleep gives the worker a chance to act
    // wrongly, as a request that does not happen cannot be waited for.
    rig.clock.advance(100.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.http->requests().size(), 1u);
    rig.http->script(std::string(DESKTOP_TICKET_PATH), {{404, "{}"}});
    ASSERT_TRUE(rig.client->update_configuration("http://127.0.0.1:9", "key-3"));
    ASSERT_TRUE(log.until_count("state", R"({"state":"CHAT_UNAVAILABLE","http_status":404})"));
    // The three requests are the page refused with 401, the page under the new key, and the ticket
    // answered with 404.
    EXPECT_EQ(rig.http->paths().size(), 3u);
  }
  {
    SCOPED_TRACE("429 waits the longest step at once; the next failure the second step");
    ChatRig rig;
    rig.http->script(std::string(HISTORY_PATH), {{429, "{}"}, {500, "{}"}, {200, kHistoryPage}});
    ChatEventLog log(*rig.client);
    ASSERT_TRUE(rig.client->start());
    ASSERT_TRUE(log.until_count("state", R"("http_status":429)"));
    // Stops just short of the 25.5 s limit; the further 0.2 s makes 25.6 and lets the retry
    // through. The second wait is bracketed the same way, with 1.6 and then 1.8 against 1.7 s.
    rig.clock.advance_when_waiting(25.4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.http->requests().size(), 1u) << "25.5 s have not passed";
    rig.clock.advance_when_waiting(0.2);
    ASSERT_TRUE(log.until_count("state", R"("http_status":500)"));
    rig.clock.advance_when_waiting(1.6);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.http->requests().size(), 2u) << "attempt 1 waits 1.7 s";
    rig.clock.advance_when_waiting(0.2);
    ASSERT_TRUE(log.until([&](const auto&) { return rig.http->requests().size() >= 3; }));
    EXPECT_EQ(rig.http->requests()[2].url, "http://127.0.0.1:9/api/chat/history");
  }
}

TEST(PilotChatWorker, TransportFailuresBackOffWithRoundedDelayClasses) {
  ChatRig rig;
  rig.http->script(std::string(HISTORY_PATH), {{0, "", "ConnectionRefusedError"}});
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(rig.client->start());
  // The class is the delay rounded to whole seconds, with halves going to the even number: 8.5
  // becomes 8s but 25.5 becomes 26s.
  const char* classes[] = {"1s", "2s", "4s", "8s", "26s", "26s"};
  const double waits[] = {0.85, 1.7, 4.25, 8.5, 25.5, 25.5};
  for (std::size_t i = 0; i < 6; ++i) {
    // Counts how often this class occurs among the first i + 1 entries. The sixth round thus waits
    // for a second "26s" line and is not satisfied by the one from the fifth.
    ASSERT_TRUE(log.until_count("diagnostic", std::string("delay_class=") + classes[i],
                                static_cast<std::size_t>(std::count(classes, classes + i + 1, std::string(classes[i])))))
        << i;
    rig.clock.advance_when_waiting(waits[i] + 0.01);
  }
  EXPECT_GE(log.matching("state", R"({"state":"RECONNECTING","reason":"ConnectionRefusedError"})"), 6u);
  EXPECT_GE(log.matching("diagnostic", "Pilot chat disconnected | class=ConnectionRefusedError"), 6u);
}

// A faulty answer during the handshake ends in DISCONNECTED with the reason, unlike a lost
// connection, which gives RECONNECTING. A real 60.0 and a zero are both refused for expires_in,
// and the socket path must match exactly, so even a trailing slash fails.
TEST(PilotChatWorker, ProtocolRejectionsOfTheHandshake) {
  struct Row {
    const char* name;
    std::string ticket;
    std::string first_frame;
    const char* reason;
  };
  const Row rows[] = {
      {"ticket protocol", R"({"protocol_version":"v0","expires_in":60,"ticket":"t","websocket_path":"/ws/chat"})", "",
       "ticket_protocol"},
      {"expires_in real", R"({"protocol_version":"pilot_chat_protocol_v1","expires_in":60.0,"ticket":"t","websocket_path":"/ws/chat"})",
       "", "ticket_schema"},
      {"expires_in 0", R"({"protocol_version":"pilot_chat_protocol_v1","expires_in":0,"ticket":"t","websocket_path":"/ws/chat"})",
       "", "ticket_schema"},
      {"empty ticket", R"({"protocol_version":"pilot_chat_protocol_v1","expires_in":true,"ticket":"","websocket_path":"/ws/chat"})",
       "", "ticket_schema"},
      {"websocket path", R"({"protocol_version":"pilot_chat_protocol_v1","expires_in":true,"ticket":"t","websocket_path":"/ws/chat/"})",
       "", "websocket_path"},
      {"array answer", "[]", "", "http_schema"},
      {"html answer", "<html>", "", "http_json"},
      {"ping before auth", kTicket, server_frame(R"("type":"ping","timestamp":1)"), "auth_first_event"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChatRig rig;
    rig.http->script(std::string(HISTORY_PATH), {{200, kHistoryPage}});
    rig.http->script(std::string(DESKTOP_TICKET_PATH), {{200, row.ticket}});
    // Just the last row gets as far as the socket; the others fail on the ticket answer and need
    // no frame.
    if (!row.first_frame.empty()) rig.server.push(row.first_frame);
    ChatEventLog log(*rig.client);
    ASSERT_TRUE(rig.client->start());
    ASSERT_TRUE(log.until_count("state", std::string(R"({"state":"DISCONNECTED","reason":")") + row.reason + "\"}"));
    EXPECT_EQ(log.matching("diagnostic", std::string("Pilot chat protocol rejected | reason=") + row.reason), 1u);
    if (!row.first_frame.empty()) {
      EXPECT_EQ(rig.server.sent().size(), 1u) << "no pong before authentication";
    }
  }
}

// A page is accepted or refused as a whole. In the "bad row" case a valid message stands before
// the faulty one, and still no history event appears, so a reader never gets half a page.
TEST(PilotChatWorker, HistoryPagesAreCheckedWhole) {
  struct Row {
    const char* name;
    std::string page;
    const char* reason;  // "" when accepted
  };
  const std::string good_row =
      R"({"id":9,"room_code":"pilot_lounge","author":{},"deleted":false,"text":"x","created_at":""})";
  const Row rows[] = {
      {"no has_older", R"({"room_code":"pilot_lounge","messages":[]})", "history_schema"},
      {"other room", R"({"room_code":"x","messages":[],"has_older":false})", "history_schema"},
      {"messages object", R"({"room_code":"pilot_lounge","messages":{},"has_older":false})", "history_schema"},
      {"next 0", R"({"room_code":"pilot_lounge","messages":[],"has_older":true,"next_before_id":0})", "history_schema"},
      {"next text", R"({"room_code":"pilot_lounge","messages":[],"has_older":true,"next_before_id":"12"})", "history_schema"},
      {"bad row", R"({"room_code":"pilot_lounge","messages":[)" + good_row + R"(,{"id":1}],"has_older":false})", "message_room"},
      {"good page", R"({"room_code":"pilot_lounge","messages":[)" + good_row + R"(],"has_older":true,"next_before_id":9})", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChatRig rig;
    // Every page starts with a UTF-8 byte order mark. The good page is accepted all the same, so
    // the mark must be skipped before the JSON is parsed.
    rig.http->script(std::string(HISTORY_PATH), {{200, "\xEF\xBB\xBF" + row.page}});
    ChatEventLog log(*rig.client);
    ASSERT_TRUE(rig.client->start());
    if (*row.reason != '\0') {
      ASSERT_TRUE(log.until_count("state", std::string(R"("reason":")") + row.reason));
      EXPECT_EQ(log.matching("history", ""), 0u);
    } else {
      ASSERT_TRUE(log.until_count("history", ""));
      // The event leaves out the page's room_code and adds the source of the request.
      EXPECT_EQ(log.lines("history").front(),
                "history {\"messages\":[" + good_row + R"(],"has_older":true,"next_before_id":9,"source":"initial"})");
      EXPECT_EQ(log.matching("diagnostic", "Pilot chat history loaded | count=1"), 1u);
    }
  }
}

TEST(PilotChatWorker, EightCommandsPerTurnAndAResyncLoadsCatchUpOnTheFirstConnection) {
  ChatRig rig;
  rig.script_happy_path();
  auto& core = rig.client->core();
  core.queue_resync_required.store(true);
  Json frame = Json::object();
  frame["frame"] = "m";
  // The frames go straight into the core's queue, because send_message refuses while the client is
  // disconnected.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(core.offer_command("send", frame));
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(rig.client->start());
  ASSERT_TRUE(log.until_count("history", R"("source":"catchup")"));
  ASSERT_TRUE(log.until([&](const auto&) { return rig.server.sent().size() == 11; }));
  const std::vector<std::string> calls = rig.server.calls();
  // The 13 calls are the auth frame, the receive that answers it, eight sends, one receive, and
  // the last two sends. The receive after eight keeps a long queue from shutting out incoming
  // frames. Later calls are left out because the number of idle receives varies.
  std::vector<std::string> head(calls.begin(), calls.begin() + 13);
  EXPECT_EQ(head, (std::vector<std::string>{"send", "recv", "send", "send", "send", "send", "send", "send", "send", "send",
                                            "recv", "send", "send"}));
  EXPECT_FALSE(core.queue_resync_required.load());
}

TEST(PilotChatWorker, ReconfigureInsideTheSessionClosesAndStartsAgainWithTheFirstPage) {
  ChatRig rig;
  rig.script_happy_path();
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(rig.start_connected(log));
  ASSERT_TRUE(rig.client->update_configuration("http://localhost:9", "key-9"));
  ASSERT_TRUE(log.until_count("state", R"({"state":"RECONNECTING"})"));
  // Pushed only after RECONNECTING has been seen: the old session would take another auth frame as
  // a second_auth error. The clock then moves 1.0 s, past the 0.85 s back-off.
  rig.server.push(kAuthOk);
  rig.clock.advance_when_waiting(1.0);
  ASSERT_TRUE(log.until_count("state", R"("state":"CONNECTED")", 2));
  // New settings start afresh, so the second attempt reports CONNECTING and loads an initial page.
  // A plain reconnection would report RECONNECTING and load a catchup page.
  EXPECT_EQ(log.matching("state", R"({"state":"CONNECTING"})"), 2u);
  EXPECT_EQ(log.matching("history", R"("source":"initial")"), 2u) << "the new settings' first page";
  EXPECT_EQ(log.matching("history", R"("source":"catchup")"), 0u);
  EXPECT_EQ(rig.server.urls().back(), "ws://localhost:9/ws/chat");
  EXPECT_EQ(rig.http->requests().back().headers[0].second, "key-9");
}

TEST(PilotChatWorker, ConcurrentStopWithSendsWaitingRejectsEachAtCleanUp) {
  ChatRig rig;
  rig.script_happy_path();
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(rig.start_connected(log));
  rig.server.hold_receives();
  // The count is taken after the hold is set, so a higher count means the worker has entered a
  // receive that will not return until released. Both sends below then stay queued for certain
  // when the stop arrives.
  const std::size_t seen = rig.server.receives();
  ASSERT_TRUE(log.until([&](const auto&) { return rig.server.receives() > seen; }));  // now inside a receive
  ASSERT_TRUE(rig.client->send_message(Json("one")).accepted);
  ASSERT_TRUE(rig.client->load_older(Json(40)));
  ASSERT_TRUE(rig.client->send_message(Json("two")).accepted);
  EXPECT_FALSE(rig.client->stop(0.0));
  rig.server.release_receives();
  ASSERT_TRUE(log.until_count("diagnostic", "Pilot chat worker stopped"));
  EXPECT_EQ(log.matching("send_rejected", R"({"reason":"disconnected_before_send"})"), 2u);
  EXPECT_EQ(rig.server.sent().size(), 1u) << "only the auth frame went out";
  EXPECT_EQ(rig.client->core().take_command()->kind, "history") << "other commands stay queued";
}

TEST(PilotChatWorker, ReconfigureDuringABackOffEndsItAndLoadsTheNewSettingsFirstPage) {
  ChatRig rig;
  rig.http->script(std::string(HISTORY_PATH), {{200, kHistoryPage}});
  // Five failures use up the five delays, and the sixth answer serves the attempt under the new
  // settings. The clock is not moved for the fifth wait, so only the reconfigure can end it.
  rig.http->script(std::string(DESKTOP_TICKET_PATH), {{500, "{}"}, {500, "{}"}, {500, "{}"}, {500, "{}"}, {500, "{}"}, {200, kTicket}});
  ChatEventLog log(*rig.client);
  ASSERT_TRUE(rig.client->start());
  // Four failures climb the steps (0.85, 1.7, 4.25, 8.5 s); the fifth back-off is 25.5 s.
  const double waits[] = {0.85, 1.7, 4.25, 8.5};
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(log.until_count("state", R"("http_status":500)", i + 1));
    rig.clock.advance_when_waiting(waits[i] + 0.01);
  }
  ASSERT_TRUE(log.until_count("state", R"("http_status":500)", 5));
  // The auth frame must be in place before the settings change, since the worker connects at once
  // after waking.
  rig.server.push(kAuthOk);
  ASSERT_TRUE(rig.client->update_configuration("http://127.0.0.1:9", "key-new"));
  ASSERT_TRUE(log.until_count("state", R"("state":"CONNECTED")"));
  EXPECT_EQ(log.matching("history", R"("source":"initial")"), 2u) << "the page of the new settings";
  // Five failed attempts and the successful one. The page is loaded just twice over these six, so
  // a ticket failure alone does not fetch it again.
  EXPECT_EQ(log.matching("state", R"({"state":"CONNECTING"})"), 6u);
  const auto requests = rig.http->requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].url, "http://127.0.0.1:9/api/chat/history");
  EXPECT_EQ(requests[requests.size() - 2].headers[0].second, "key-new");
  EXPECT_EQ(requests.back().headers[0].second, "key-new");
}

TEST(PilotChatWorker, ConcurrentStopWaitsAtMostHalfASecondAndNeverOnTheWorkerItself) {
  {
    SCOPED_TRACE("a worker stuck in a request");
    ChatRig rig;
    rig.http->script(std::string(HISTORY_PATH), {{200, kHistoryPage, "", /*hold=*/true}});
    ASSERT_TRUE(rig.client->start());
    // Without this wait the stop could reach the worker before its request had begun, and the test
    // would not cover a blocked one.
    ASSERT_TRUE(ChatEventLog(*rig.client).until([&](const auto&) { return !rig.http->requests().empty(); }));
    EXPECT_FALSE(rig.client->stop(10.0));
    EXPECT_TRUE(rig.client->worker_alive());
    // A failed stop leaves the old worker running, so a new one is refused until it has ended. The
    // release below then lets the rig's destructor finish it.
    EXPECT_FALSE(rig.client->start());
    rig.http->release();
  }
  {
    SCOPED_TRACE("stop called on the worker thread");
    // Starts at -1 to tell "sink not called" from the results 0 and 1. This and the client pointer
    // are declared before the rig so that they outlive the worker that uses them.
    std::atomic<int> from_worker{-1};
    PilotChatClient* client = nullptr;
    ChatRig rig("", [&](const std::string& line) {
      if (line == "Pilot chat starting" && client != nullptr) from_worker.store(client->stop() ? 1 : 0);
    });
    // Set before start(), because the sink runs on the worker as soon as it begins and does
    // nothing while the pointer is null.
    client = rig.client.get();
    ASSERT_TRUE(rig.client->start());
    ChatEventLog log(*rig.client);
    ASSERT_TRUE(log.until_count("diagnostic", "Pilot chat worker stopped"));
    // A thread cannot wait for its own end, so stop() returns false at once instead of blocking
    // forever. The request itself still counts, as the stopped line above shows.
    EXPECT_EQ(from_worker.load(), 0);
  }
}

}  // namespace
}  // namespace flyvane_v2::core
