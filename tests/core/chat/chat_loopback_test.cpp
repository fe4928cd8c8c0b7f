// The chat client's real HTTPS session and Beast WebSocket against the loopback fake chat
// server, plain and over TLS with the test certificates.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/chat/chat_fakes.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/chat/chat_http_session.hpp"
#include "flyvane_v2/core/chat/chat_socket.hpp"
#include "flyvane_v2/core/chat/pilot_chat_client.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

using test::ChatHttpReply;
using test::ChatWsStep;
using test::FakeChatServer;
using test_chat::ChatEventLog;
using test_chat::kAuthOk;
using test_chat::kHistoryPage;
using test_chat::kTicket;
using test_chat::server_frame;

// These tests run the real HTTPS session, the real WebSocket and the whole client against a
// scripted server on this machine. A test first scripts replies by request path and steps by
// WebSocket connection, then drives the client side, and finally reads back the requests and
// frames the server recorded. Scripts are used up in order, so the order in which a test connects
// or asks decides which reply it meets. The certificate files are made once and shared by the TLS
// tests.
struct ChatCerts {
  test::TempDir dir{"flyvane_chat_certs"};
  // Members are initialised in the order they are declared, so the directory must stay above the
  // files that are written into it.
  test::TestCertificates files = test::make_test_certificates(dir.path().string());
};

// The static is built on the first call and lives until the process ends, so the directory
// outlasts each test that holds paths into it.
ChatCerts& chat_certs() {
  static ChatCerts certs;
  return certs;
}

// The base request that tests copy and change. Its two headers come first in the list, so a header
// a test appends can be taken off again with pop_back.
ChatHttpRequest chat_get(const std::string& url) {
  ChatHttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"X-API-Key", "k"}, {"Accept", "application/json"}};
  request.timeout = {3.0, 8.0};
  return request;
}

TEST(ChatHttpSessionLoopback, SendsQueryBodyAndHeadersAsTheProtocolFixes) {
  FakeChatServer server;
  // The body starts with the three bytes of a UTF-8 byte order mark. json() has to skip them,
  // since the check below expects plain {"ok":1}.
  server.script_http("/api/chat/history", {{200, "\xEF\xBB\xBF{\"ok\":1}"}});
  server.script_http("/api/chat/report", {{200, "{}"}});
  ChatHttpSession session;
  ChatHttpRequest get = chat_get(server.base_url() + "/api/chat/history");
  // One value covers three escaping rules: the blank becomes "+", the slash becomes "%2F" and the
  // tilde stays as it is. The members reach the query in the order written here.
  get.params = pyjson::parse(R"({"room":"pilot lounge/1~","limit":50})").value();
  const ChatHttpResponse page = session.request(get);
  EXPECT_EQ(page.status_code, 200);
  ASSERT_TRUE(page.json());
  EXPECT_EQ(pyjson::dumps_compact(*page.json()), R"({"ok":1})");
  // The address now has a query of its own, so the parameters must be joined with "&" and not with
  // a second "?".
  get.url += "?a=b";
  (void)session.request(get);
  // An empty object adds nothing, not even a trailing "&": the recorded target ends at "?a=b".
  get.params = Json::object();
  (void)session.request(get);

  ChatHttpRequest post = chat_get(server.base_url() + "/api/chat/report");
  // The method is given in small letters on purpose; the server must see "POST".
  post.method = "post";
  // A JSON body decides the content type: this text/plain must reach the server as
  // application/json.
  post.headers.emplace_back("Content-Type", "text/plain");
  post.json = pyjson::parse(R"({"message_id":7,"reason_code":"other"})").value();
  (void)session.request(post);
  // Dropping the body and the header appended above leaves a bare POST. The session must then send
  // an empty body and add no content type by itself.
  post.json.reset();
  post.headers.pop_back();
  (void)session.request(post);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].target, "/api/chat/history?room=pilot+lounge%2F1~&limit=50");
  EXPECT_EQ(requests[1].target, "/api/chat/history?a=b&room=pilot+lounge%2F1~&limit=50");
  EXPECT_EQ(requests[2].target, "/api/chat/history?a=b");
  EXPECT_EQ(requests[0].header("X-API-Key"), "k");
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].body, R"({"message_id":7,"reason_code":"other"})");
  // 38 is the length of the compact form, with no blank after a colon or comma. A blank after each
  // of the three separators would make it 41.
  EXPECT_EQ(requests[3].body.size(), 38u);
  EXPECT_EQ(requests[3].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[4].body, "");
  EXPECT_EQ(requests[4].header("Content-Type"), std::nullopt);
}

TEST(ChatHttpSessionLoopback, StatusesComeBackAsAnswersAndBodiesAreCut) {
  FakeChatServer server;
  // The redirect points back at the same server, so following it would show up as one more
  // recorded request.
  server.script_http("/r", {{302, "moved", {{"Location", server.base_url() + "/elsewhere"}}}});
  // The body is 2097152 bytes, twice what the session keeps. The surplus is cut without an error
  // and the status still arrives.
  server.script_http("/big", {{200, std::string(2 * 1048576, 'x')}});
  // Three replies on one path are handed out one per request, which is why the loop below expects
  // 401, 429 and 404 in this order.
  server.script_http("/e", {{401, "{}"}, {429, "{}"}, {404, ""}});
  ChatHttpSession session;
  const ChatHttpResponse moved = session.request(chat_get(server.base_url() + "/r"));
  EXPECT_EQ(moved.status_code, 302);
  EXPECT_EQ(moved.body, "moved");
  const ChatHttpResponse big = session.request(chat_get(server.base_url() + "/big"));
  EXPECT_EQ(big.body.size(), 1048576u);
  EXPECT_FALSE(big.json());
  for (long status : {401L, 429L, 404L}) EXPECT_EQ(session.request(chat_get(server.base_url() + "/e")).status_code, status);
  // An empty body yields no JSON value instead of throwing, even with status 200.
  EXPECT_FALSE((ChatHttpResponse{200, ""}.json()));
  // One request to /r, one to /big and three to /e make five.
  EXPECT_EQ(server.requests().size(), 5u) << "the redirect target is never asked";

  // Asking for redirects is a caller's mistake and not a network failure, hence another exception
  // type. It is raised before anything is sent: the count further down is still five.
  ChatHttpRequest redirects = chat_get(server.base_url() + "/r");
  redirects.allow_redirects = true;
  try {
    (void)session.request(redirects);
    ADD_FAILURE() << "redirects allowed";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Pilot Chat redirects must remain disabled");
  }
  EXPECT_EQ(server.requests().size(), 5u);
  try {
    (void)session.request(chat_get("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x"));
    ADD_FAILURE() << "no failure from a closed port";
  } catch (const ChatTransportError& error) {
    // A failed connection is told apart by its kind, a text that callers can compare.
    EXPECT_EQ(error.kind(), "ConnectionRefusedError");
  }
}

TEST(ChatHttpSessionLoopback, CertificateFailuresAreTransportErrors) {
  const test::TestCertificates& certs = chat_certs().files;
  {
    FakeChatServer good({{certs.leaf_cert, certs.leaf_key}});
    good.script_http("/x", {{200, "{}"}});
    // This must succeed first: it shows that the CA file and the TLS setup work, so the refusals
    // below come from the certificates in the rows.
    EXPECT_EQ(ChatHttpSession(certs.ca_file).request(chat_get(good.base_url() + "/x")).status_code, 200);
  }
  struct Row {
    const char* name;
    std::string cert, key;
  };
  const Row rows[] = {{"wrong host", certs.wrong_host_cert, certs.wrong_host_key},
                      {"untrusted CA", certs.untrusted_cert, certs.untrusted_key}};
  // Each bad certificate is tried through the HTTPS session and again through the socket, because
  // both have to verify the server and report the same kind.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeChatServer bad({{row.cert, row.key}});
    try {
      (void)ChatHttpSession(certs.ca_file).request(chat_get(bad.base_url() + "/x"));
      ADD_FAILURE() << "accepted";
    } catch (const ChatTransportError& error) {
      EXPECT_EQ(error.kind(), "SSLCertVerificationError");
    }
    try {
      (void)open_beast_chat_socket("wss" + bad.base_url().substr(5) + "/ws/chat", 3.0, certs.ca_file);
      ADD_FAILURE() << "socket accepted";
    } catch (const ChatTransportError& error) {
      EXPECT_EQ(error.kind(), "SSLCertVerificationError");
    }
  }
}

TEST(ChatSocketLoopback, TimeOutsKeepTheReadAndLimitsMapToTheProtocolCodes) {
  FakeChatServer server;
  // The first connection waits for one frame, stays silent for 0.4 seconds, then sends a text, a
  // binary and an oversize message. The second connection only closes.
  server.script_ws({{{ChatWsStep::Kind::await_frames, "", 1},
                     {ChatWsStep::Kind::pause, "", 0, 0.4},
                     {ChatWsStep::Kind::send_text, "hello"},
                     {ChatWsStep::Kind::send_binary, "bin"},
                     {ChatWsStep::Kind::send_text, std::string(FRAME_MAX_BYTES + 1, 'x')}},
                    {{ChatWsStep::Kind::close}}});
  // A plain base address starts with "http", so four characters are dropped here, against five for
  // "https".
  const std::string url = "ws" + server.base_url().substr(4) + "/ws/chat";
  std::unique_ptr<ChatSocket> socket = open_beast_chat_socket(url, 3.0);
  socket->send("first");
  // The server is still in its 0.4 second pause, so a wait of 0.05 seconds has to run out. That is
  // an ordinary result, and the pending read must survive it.
  EXPECT_EQ(socket->recv(0.05).kind, ChatReceived::Kind::timeout);
  ChatReceived received;
  // The loop needs a fresh ChatReceived to start out as a timeout. It polls at most 100 times,
  // about 5 seconds, and "hello" must arrive whole although several waits ended before it.
  for (int i = 0; i < 100 && received.kind == ChatReceived::Kind::timeout; ++i) received = socket->recv(0.05);
  EXPECT_EQ(received.kind, ChatReceived::Kind::frame);
  EXPECT_EQ(received.data, "hello");
  received = socket->recv(2.0);
  // The socket passes binary data on with a flag and does not refuse it; parse_server_frame is
  // what turns binary frames down.
  EXPECT_TRUE(received.binary);
  EXPECT_EQ(received.data, "bin");
  try {
    (void)socket->recv(2.0);
    ADD_FAILURE() << "oversize frame accepted";
  } catch (const ChatValidationError& error) {
    EXPECT_EQ(error.code(), "frame_too_large");
  }
  EXPECT_EQ(server.frames(0), (std::vector<std::string>{"first"}));
  // The upgrade request is recorded among the HTTP requests, so its path and headers can be
  // checked here.
  const auto upgrade = server.requests().at(0);
  EXPECT_EQ(upgrade.target, "/ws/chat");
  EXPECT_EQ(upgrade.header("Origin"), std::nullopt);

  std::unique_ptr<ChatSocket> closing = open_beast_chat_socket(url, 3.0);
  // A close by the server is returned as a kind of result, not thrown.
  EXPECT_EQ(closing->recv(2.0).kind, ChatReceived::Kind::closed);
  // A failure to open is thrown by the call itself, so a caller that gets a socket back holds an
  // open one.
  EXPECT_THROW((void)open_beast_chat_socket("ws://chat.example/ws/chat", 1.0), ChatTransportError);
}

// A frame over the bound is refused by its size, whether the socket's own bound or the
// library's backstop finds it; either way the socket is closed at once, so nothing more is
// read from it or sent on it.
TEST(ChatSocketLoopback, ARefusedFrameClosesTheSocket) {
  const std::size_t sizes[] = {FRAME_MAX_BYTES + 1, CHAT_HTTP_BODY_MAX_BYTES + 1};
  FakeChatServer server;
  std::vector<std::vector<ChatWsStep>> connections;
  // One connection is scripted for each size, in the order in which the loop below connects.
  for (const std::size_t size : sizes) connections.push_back({{ChatWsStep::Kind::send_text, std::string(size, 'x')}});
  server.script_ws(connections);
  const std::string url = "ws" + server.base_url().substr(4) + "/ws/chat";
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::unique_ptr<ChatSocket> socket = open_beast_chat_socket(url, 3.0);
    try {
      (void)socket->recv(5.0);
      ADD_FAILURE() << "oversize frame accepted";
    } catch (const ChatValidationError& error) {
      EXPECT_EQ(error.code(), "frame_too_large");
    }
    // Sending after the refusal has to throw, while the recv below reports the closed state as a
    // normal result.
    try {
      socket->send("after");
      ADD_FAILURE() << "sent on a refused socket";
    } catch (const ChatTransportError& error) {
      EXPECT_EQ(error.kind(), "ConnectionError");
      EXPECT_STREQ(error.what(), "socket closed");
    }
    ASSERT_EQ(socket->recv(1.0).kind, ChatReceived::Kind::closed);
  }
}

// A text message is UTF-8 however it is cut into frames: one that ends inside a character
// is refused as the socket's failure, also when its last frame is empty.
TEST(ChatSocketLoopback, ATextMessageMustBeUtf8HoweverItIsFragmented) {
  struct Case {
    const char* name;
    std::string first, last;  // the message's two frames
    std::optional<std::string> received;  // none: refused
  };
  // C3 A9 is one character, so the check must carry its state from frame to frame. EC opens a
  // three-byte character: after "he\xec" an empty last frame still leaves it unfinished. FF cannot
  // occur in UTF-8 at all. The literal with \xff is split because the following "e" would be read
  // as a further hex digit.
  const Case cases[] = {
      {"character across the frames", "he\xc3", "\xa9llo", "he\xc3\xa9llo"},
      {"whole text, empty last frame", "hello", "", "hello"},
      {"cut character, empty last frame", "he\xec", "", std::nullopt},
      {"cut character at the end", "he", "\xec", std::nullopt},
      {"stray byte in the first frame", "h\xff" "e", "llo", std::nullopt},
  };
  FakeChatServer server;
  std::vector<std::vector<ChatWsStep>> connections;
  for (const Case& c : cases) {
    // The first part leaves the message open and end_text finishes it, even when its own data is
    // empty.
    connections.push_back({{ChatWsStep::Kind::send_text_part, c.first}, {ChatWsStep::Kind::end_text, c.last}});
  }
  server.script_ws(connections);
  const std::string url = "ws" + server.base_url().substr(4) + "/ws/chat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ChatSocket> socket = open_beast_chat_socket(url, 3.0);
    if (c.received) {
      const ChatReceived received = socket->recv(2.0);
      EXPECT_EQ(received.kind, ChatReceived::Kind::frame);
      EXPECT_FALSE(received.binary);
      EXPECT_EQ(received.data, *c.received);
      continue;
    }
    try {
      const ChatReceived received = socket->recv(2.0);
      ADD_FAILURE() << "text that is not UTF-8 accepted: " << received.data;
    } catch (const ChatTransportError& error) {
      // Bad UTF-8 is a ChatTransportError, whereas an oversize frame is a ChatValidationError, so
      // the two need separate handlers.
      EXPECT_EQ(error.kind(), "WebSocketError");
    }
  }
}

// The whole client over the fake server: ws on loopback, and wss with the test CA.
void chat_end_to_end(bool tls) {
  const test::TestCertificates& certs = chat_certs().files;
  // Without a leaf certificate the server speaks plain HTTP and WebSocket; with one it speaks TLS
  // on both.
  std::optional<std::pair<std::string, std::string>> leaf;
  if (tls) leaf = std::make_pair(certs.leaf_cert, certs.leaf_key);
  FakeChatServer server(leaf);
  server.script_http("/api/chat/history", {{200, kHistoryPage}});
  server.script_http("/api/flyvane/v2/chat/ticket", {{200, kTicket}});
  const std::string message = R"({"id":4,"room_code":"pilot_lounge","author":{},"deleted":false,"text":"hi","created_at":""})";
  // The server waits for the auth frame before it answers. The count of 3 covers auth, pong and
  // the sent message together. The last ping carries 4096 bytes of padding plus its own members,
  // so it breaks the frame bound and the client has to reconnect, which the second script serves.
  server.script_ws({{{ChatWsStep::Kind::await_frames, "", 1},
                     {ChatWsStep::Kind::send_text, kAuthOk},
                     {ChatWsStep::Kind::send_text, server_frame(R"("type":"message.created","message":)" + message)},
                     {ChatWsStep::Kind::send_text, server_frame(R"("type":"ping","timestamp":7)")},
                     {ChatWsStep::Kind::await_frames, "", 3},
                     {ChatWsStep::Kind::send_text, server_frame(R"("type":"ping","pad":")" + std::string(4096, 'x') + "\"")}},
                    {{ChatWsStep::Kind::await_frames, "", 1}, {ChatWsStep::Kind::send_text, kAuthOk}}});
  PilotChatClientOptions options;
  options.base_url = server.base_url();
  options.api_key = "pilot-key";
  options.ca_bundle = certs.ca_file;
  // A constant in place of random numbers keeps runs alike.
  options.random_source = [] { return 0.0; };
  PilotChatClient client(std::move(options));
  // The log is attached before start() so that the first events are not missed.
  ChatEventLog log(client);
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(log.until_count("message.created", R"("id":4)"));
  ASSERT_TRUE(client.send_message(Json("über")).accepted);
  ASSERT_TRUE(log.until_count("state", R"("reason":"frame_too_large")")) << testing::PrintToString(log.lines());
  // After the reconnect the client asks for history again to fill the gap, and marks that page as
  // "catchup".
  ASSERT_TRUE(log.until_count("history", R"("source":"catchup")"));
  EXPECT_TRUE(client.stop());

  const auto frames = server.frames(0);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], R"({"version":"pilot_chat_protocol_v1","type":"auth","ticket":"t-1"})");
  // The pong answers the server while the message comes from the test, so either may arrive first.
  // Both checks below accept both orders.
  const std::vector<std::string> rest{frames[1], frames[2]};
  const std::string pong = R"({"version":"pilot_chat_protocol_v1","type":"pong","timestamp":7})";
  EXPECT_NE(std::find(rest.begin(), rest.end(), pong), rest.end());
  EXPECT_NE((rest[0] + rest[1]).find(R"("text":"über")"), std::string::npos);
  const auto requests = server.requests();
  // The reconnect adds further requests, so only a lower bound holds. The first three are fixed:
  // history, ticket, then the upgrade.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/chat/history?room=pilot_lounge&limit=50");
  EXPECT_EQ(requests[0].header("X-API-Key"), "pilot-key");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[2].target, "/ws/chat");
  EXPECT_EQ(requests[2].header("Origin"), std::nullopt);
}

// A new server or key (Apply in Settings) while connected: the newest page of the new
// server comes in again, so the page does not stay empty until the connection breaks.
TEST(PilotChatLoopback, ReconfigureWhileConnectedLoadsTheNewServersFirstPage) {
  // Both servers get this one-connection script: take the auth frame, answer it and stay quiet.
  const std::vector<std::vector<ChatWsStep>> session{
      {{ChatWsStep::Kind::await_frames, "", 1}, {ChatWsStep::Kind::send_text, kAuthOk}}};
  FakeChatServer first;
  first.script_http("/api/chat/history", {{200, kHistoryPage}});
  first.script_http("/api/flyvane/v2/chat/ticket", {{200, kTicket}});
  first.script_ws(session);
  FakeChatServer second;
  second.script_http("/api/chat/history",
                     {{200, R"({"room_code":"pilot_lounge","messages":[{"id":7,"room_code":"pilot_lounge","author":{},)"
                            R"("deleted":false,"text":"welcome","created_at":""}],"has_older":true,"next_before_id":7})"}});
  second.script_http("/api/flyvane/v2/chat/ticket", {{200, kTicket}});
  second.script_ws(session);

  PilotChatClientOptions options;
  options.base_url = first.base_url();
  options.api_key = "key-1";
  options.random_source = [] { return 0.0; };
  PilotChatClient client(std::move(options));
  ChatEventLog log(client);
  ASSERT_TRUE(client.start());
  ASSERT_TRUE(log.until_count("state", R"("state":"CONNECTED")"));
  // The change is made only after CONNECTED was seen, so it meets a live connection and not a
  // start in progress.
  ASSERT_TRUE(client.update_configuration(second.base_url(), "key-2"));
  // The count of 2 matters: the first CONNECTED came from the first server and would satisfy a
  // plain wait at once.
  ASSERT_TRUE(log.until_count("state", R"("state":"CONNECTED")", 2)) << testing::PrintToString(log.lines());
  ASSERT_TRUE(log.until_count("history", R"("id":7)"));
  EXPECT_TRUE(client.stop());

  const std::vector<std::string> pages = log.lines("history");
  // Exactly two pages, one from each server: the switch must neither skip the new page nor load it
  // twice.
  ASSERT_EQ(pages.size(), 2u);
  // The page counts as "initial" and not "catchup", and it brings the paging position of the new
  // server, id 7.
  EXPECT_NE(pages[1].find(R"("has_older":true,"next_before_id":7,"source":"initial")"), std::string::npos) << pages[1];
  const auto requests = second.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/chat/history?room=pilot_lounge&limit=50") << "the page before the ticket";
  EXPECT_EQ(requests[0].header("X-API-Key"), "key-2");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[2].target, "/ws/chat");
}

TEST(PilotChatLoopback, WholeSessionOverPlainWebSocket) { chat_end_to_end(false); }
TEST(PilotChatLoopback, WholeSessionOverTls) { chat_end_to_end(true); }

}  // namespace
}  // namespace flyvane_v2::core
