// The performance run's loopback evidence sink over real loopback connections, `save`'s
// byte form, and the loopback network guard on each socket path of the process (UDP
// send-to, the HTTP exchange, the chat WebSocket connect). The guard stays installed for
// the rest of a process once a test installs it; every test runs in its own process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "flyvane_v2/base/atomic_file.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/chat/chat_socket.hpp"
#include "flyvane_v2/core/chat/pilot_chat_protocol.hpp"
#include "flyvane_v2/platform/http_client.hpp"
#include "flyvane_v2/platform/network_guard.hpp"
#include "flyvane_v2/platform/udp_socket.hpp"
#include "flyvane_v2/tools/windows_probe_forensic.hpp"
#include "flyvane_v2/tools/windows_probe_sink.hpp"
#include "support/fake_chat_server.hpp"
#include "support/temp_dir.hpp"
#include "support/udp_peer.hpp"

namespace flyvane_v2::tools::performance {
namespace {

// ---- save ----

TEST(ProbeSave, WritesTheIndentedAsciiDocumentWithNullForNonFiniteNumbers) {
  Json data = Json::object();
  data["zeta"] = 1;
  data["alpha"] = Json::array();
  data["nested"] = {{"b", Json::object()}, {"a", "Zürich"}};
  data["ratio"] = 0.5;
  data["missing"] = std::numeric_limits<double>::quiet_NaN();
  data["rates"] = Json::array({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1.0});
  const std::string expected =
      "{\n"
      "  \"zeta\": 1,\n"
      "  \"alpha\": [],\n"
      "  \"nested\": {\n"
      "    \"b\": {},\n"
      "    \"a\": \"Z\\u00fcrich\"\n"
      "  },\n"
      "  \"ratio\": 0.5,\n"
      "  \"missing\": null,\n"
      "  \"rates\": [\n"
      "    null,\n"
      "    null,\n"
      "    1.0\n"
      "  ]\n"
      "}\n";
  test::TempDir dir("flyvane_probe_save");
  ASSERT_EQ(atomic_file::write_file_atomic(dir.path() / "doc.json", "an older and longer document"), std::nullopt);
  ASSERT_EQ(save(dir.path(), "doc.json", data), std::nullopt);
  const auto written = atomic_file::read_file_safe(dir.path() / "doc.json");
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, expected);

  const std::optional<Error> failure = save(dir.path() / "absent", "doc.json", data);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind_name, "FileNotFoundError");
}

// ---- the sink over loopback ----

// One connection: sends `request`, optionally ends its side, and returns every byte the
// sink answers until it closes.
std::string exchange(std::uint16_t port, std::string_view request, bool half_close = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::string_view rest = request;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;  // a generous bound: a hung sink fails, never hangs
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

struct ReceivedCall {
  std::string target;
  std::string body;
};

struct SinkHarness {
  std::mutex mutex;
  std::vector<ReceivedCall> calls;
  std::vector<std::string> errors;
  std::unique_ptr<Sink> sink;

  explicit SinkHarness(std::size_t limit = 2097152) {
    SinkOptions options;
    options.body_limit_bytes = limit;
    options.clock = [] { return 42.5; };
    options.record_error = [this](std::string entry) {
      const std::lock_guard lock(mutex);
      errors.push_back(std::move(entry));
    };
    options.receiver = [this, limit](std::string_view target, std::string_view body) -> Result<ProbeReply> {
      {
        const std::lock_guard lock(mutex);
        calls.push_back({std::string(target), std::string(body)});
      }
      if (target == "/boom") throw std::runtime_error("receiver failed");
      if (target == "/refuse") return Error{"ValueError", "batch too large to retain"};
      if (body.size() > limit) return ProbeReply{413, Json{{"detail", "probe_body_limit"}}};
      if (target.ends_with("/flight-started") || target.ends_with("/flight-finished")) {
        return ProbeReply{400, Json{{"detail", "probe_lifecycle_forbidden"}}};
      }
      return ProbeReply{200, Json{{"ok", true}, {"status", "accepted"}, {"note", "é"}}};
    };
    auto started = Sink::start(std::move(options));
    if (!started.ok()) throw std::runtime_error(started.error().describe());
    sink = std::move(*started);
  }
};

std::string post(std::string_view target, std::string_view body, std::optional<std::string> length = std::nullopt) {
  std::string request = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  request += "content-length: " + length.value_or(std::to_string(body.size())) + "\r\n\r\n";
  return request + std::string(body);
}

// Status line and body of an answer, with the Content-Length it declared.
struct Answer {
  std::string status_line;
  std::optional<std::size_t> content_length;
  std::string body;
};

Answer read_answer(const std::string& raw) {
  Answer out;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return out;
  out.status_line = raw.substr(0, raw.find("\r\n"));
  out.body = raw.substr(head_end + 4);
  const std::string head = raw.substr(0, head_end);
  const std::size_t at = head.find("\r\nContent-Length: ");
  if (at != std::string::npos) out.content_length = std::stoul(head.substr(at + 18));
  return out;
}

TEST(ProbeEvidenceSink, RecordsEachPostAndAnswersWithTheReceiversReply) {
  SinkHarness harness;
  ASSERT_NE(harness.sink->port(), 0);
  EXPECT_EQ(harness.sink->base_url(), "http://127.0.0.1:" + std::to_string(harness.sink->port()));

  const Answer accepted = read_answer(exchange(harness.sink->port(), post("/api/telemetry/point?x=1", "{\"a\": 1}")));
  EXPECT_EQ(accepted.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(accepted.body, "{\"ok\": true, \"status\": \"accepted\", \"note\": \"\\u00e9\"}");
  EXPECT_EQ(accepted.content_length, accepted.body.size());

  // No Content-Length: an empty body is read and handed on.
  const Answer bare = read_answer(exchange(harness.sink->port(), "POST /bare HTTP/1.0\r\n\r\nignored"));
  EXPECT_EQ(bare.status_line, "HTTP/1.0 200 OK");

  // A lifecycle request is recorded, flagged once and still gets the receiver's refusal;
  // the suffix test runs on the whole target, so a query after it is not flagged.
  const Answer finished = read_answer(exchange(harness.sink->port(), post("/api/flights/39002/flight-finished", "{}")));
  EXPECT_EQ(finished.status_line, "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(finished.body, "{\"detail\": \"probe_lifecycle_forbidden\"}");
  EXPECT_EQ(read_answer(exchange(harness.sink->port(), post("/api/flights/39002/flight-started?x=1", ""))).status_line,
            "HTTP/1.0 200 OK");

  harness.sink->shutdown();
  const std::vector<SinkRequest> requests = harness.sink->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(pyjson::dumps(requests[0].to_dict()), "{\"path\": \"/api/telemetry/point?x=1\", \"bytes\": 8, \"mono\": 42.5}");
  EXPECT_EQ(requests[1].path, "/bare");
  EXPECT_EQ(requests[1].bytes, 0);
  EXPECT_EQ(requests[2].path, "/api/flights/39002/flight-finished");
  EXPECT_EQ(harness.calls.at(0).body, "{\"a\": 1}");
  EXPECT_EQ(harness.calls.at(1).body, "");
  EXPECT_EQ(harness.errors,
            (std::vector<std::string>{"Forbidden flight lifecycle request: /api/flights/39002/flight-finished"}));
}

TEST(ProbeEvidenceSink, ReadsAtMostOneByteOverTheLimitAndAnEarlyEndIsRecordedAsRead) {
  SinkHarness harness(16);
  // Content-Length claims far more than the limit: only limit + 1 bytes are read, and the
  // receiver's refusal still reaches the client.
  const std::string big(4096, 'x');
  const Answer refused =
      read_answer(exchange(harness.sink->port(), post("/api/forensic", big, "999999999999999999999999")));
  EXPECT_EQ(refused.status_line, "HTTP/1.0 413 Request Entity Too Large");
  EXPECT_EQ(refused.body, "{\"detail\": \"probe_body_limit\"}");
  // The connection ends before the declared body: the record keeps what came.
  (void)exchange(harness.sink->port(), post("/short", "abc", "10"));
  harness.sink->shutdown();
  const std::vector<SinkRequest> requests = harness.sink->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes, 17);
  EXPECT_EQ(harness.calls.at(0).body.size(), 17u);
  EXPECT_EQ(requests[1].bytes, 3);
  EXPECT_EQ(harness.calls.at(1).body, "abc");
}

TEST(ProbeEvidenceSink, BadRequestsEndUnansweredOrRefusedAndTheSinkServesOn) {
  SinkHarness harness;
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;  // empty: the connection closes without an answer
  };
  const std::vector<Case> cases = {
      {"length not a number", post("/x", "ab", "2x"), ""},
      {"negative length", post("/x", "ab", "-2"), ""},
      {"receiver throws", post("/boom", "{}"), ""},
      {"receiver fails", post("/refuse", "{}"), ""},
      {"other method", "GET /x HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Unsupported method ('GET')"},
      {"malformed request line", "POST\r\n\r\n", "HTTP/1.0 400 Bad request syntax"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string raw = exchange(harness.sink->port(), row.request);
    if (row.status_line.empty()) {
      EXPECT_EQ(raw, "");
    } else {
      EXPECT_EQ(read_answer(raw).status_line, row.status_line);
    }
  }
  EXPECT_EQ(read_answer(exchange(harness.sink->port(), post("/after", "{}"))).status_line, "HTTP/1.0 200 OK");
  harness.sink->shutdown();
  std::vector<std::string> paths;
  for (const SinkRequest& request : harness.sink->requests()) paths.push_back(request.path);
  // Only the failure after the body was read leaves a record; no failure is an error entry.
  EXPECT_EQ(paths, (std::vector<std::string>{"/boom", "/refuse", "/after"}));
  EXPECT_TRUE(harness.errors.empty());
}

// The run's pairing: the real receiver behind the sink, asked by the client's own HTTP exchange.
TEST(ProbeEvidenceSink, ServesTheRealReceiverToTheRealHttpExchange) {
  ProbeEvidenceReceiver receiver;
  std::mutex mutex;
  std::vector<std::string> errors;
  SinkOptions options;
  options.receiver = [&receiver](std::string_view target, std::string_view body) { return receiver.reply(target, body); };
  options.record_error = [&](std::string entry) {
    const std::lock_guard lock(mutex);
    errors.push_back(std::move(entry));
  };
  auto started = Sink::start(std::move(options));
  ASSERT_TRUE(started.ok());
  const std::unique_ptr<Sink> sink = std::move(*started);
  platform::HttpSession session(true);
  struct Case {
    std::string target;
    long status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"/api/flights/39002/flight-finished", 400, "{\"detail\": \"probe_lifecycle_forbidden\"}"},
      {"/api/telemetry/point", 200, "{\"ok\": true, \"status\": \"accepted\"}"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.target);
    platform::HttpRequest request;
    request.url = sink->base_url() + row.target;
    request.body = "{\"flight_id\": 39002, \"payload\": {\"a\": 1}, \"metadata\": {}}";
    const platform::HttpOutcome outcome = session.post(request);
    const auto* reply = std::get_if<platform::HttpReply>(&outcome);
    ASSERT_NE(reply, nullptr) << std::get<platform::HttpFailure>(outcome).message;
    EXPECT_EQ(reply->status, row.status);
    EXPECT_EQ(reply->body, row.reply);
  }
  sink->shutdown();
  EXPECT_EQ(sink->requests().size(), 2u);
  EXPECT_EQ(errors, (std::vector<std::string>{"Forbidden flight lifecycle request: /api/flights/39002/flight-finished"}));
}

// ---- the network guard on each socket path ----

TEST(LoopbackNetworkGuard, JudgesTheAddressNotItsText) {
  platform::install_loopback_network_guard();
  struct Case {
    const char* text;
    int family;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", AF_INET, true},  {"::1", AF_INET6, true},        {"127.0.0.2", AF_INET, false},
      {"10.0.0.1", AF_INET, false},  {"0.0.0.0", AF_INET, false},    {"::ffff:127.0.0.1", AF_INET6, false},
      {"::", AF_INET6, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (row.family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(80);
      ASSERT_EQ(::inet_pton(AF_INET, row.text, &v4->sin_addr), 1);
      length = sizeof(sockaddr_in);
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(80);
      v6->sin6_flowinfo = 7;
      v6->sin6_scope_id = 3;
      ASSERT_EQ(::inet_pton(AF_INET6, row.text, &v6->sin6_addr), 1);
      length = sizeof(sockaddr_in6);
    }
    const auto* address = reinterpret_cast<const sockaddr*>(&storage);
    const std::optional<Error> refusal =
        platform::network_guard_refusal(address, length, platform::GuardedCall::datagram_send);
    EXPECT_EQ(refusal.has_value(), !row.passes);
    if (refusal) {
      EXPECT_EQ(refusal->describe(), "RuntimeError: Non-loopback UDP blocked");
    }
  }
}

TEST(LoopbackNetworkGuard, UdpSendToRefusesEveryAddressButLoopback) {
  test::UdpPeer loopback("127.0.0.1");
  test::UdpPeer other("127.0.0.2");  // reaches the loopback device, yet is not 127.0.0.1
  auto opened = platform::UdpSocket::open_ipv4();
  ASSERT_TRUE(opened.ok());
  const std::shared_ptr<platform::UdpSocket> socket = *opened;
  platform::install_loopback_network_guard();

  const platform::SendResult refused = socket->send_to("rref", other.address());
  EXPECT_EQ(refused.status, platform::SendStatus::failed);
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->describe(), "RuntimeError: Non-loopback UDP blocked");
  const platform::SendResult sent = socket->send_to("rref", loopback.address());
  EXPECT_EQ(sent.status, platform::SendStatus::sent);
  EXPECT_EQ(loopback.wait_for(1).size(), 1u);
  EXPECT_TRUE(other.received().empty());
  socket->close();
}

TEST(LoopbackNetworkGuard, HttpExchangeRefusesEveryAddressButLoopback) {
  SinkHarness harness;
  platform::install_loopback_network_guard();
  const std::string port = std::to_string(harness.sink->port());
  struct Case {
    std::string url;
    bool passes;
  };
  // The sink listens on 127.0.0.1 only: a 127.0.0.2 connect the guard let through would be
  // refused by the system instead, with another error.
  const std::vector<Case> cases = {{"http://127.0.0.1:" + port + "/a", true},
                                   {"http://localhost:" + port + "/b", true},
                                   {"http://127.0.0.2:" + port + "/c", false}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.url);
    platform::HttpRequest request;
    request.url = row.url;
    request.wait_timeout_sec = 10.0;
    const platform::HttpOutcome outcome = platform::http_post_once(request);
    if (row.passes) {
      const auto* reply = std::get_if<platform::HttpReply>(&outcome);
      ASSERT_NE(reply, nullptr) << std::get<platform::HttpFailure>(outcome).message;
      EXPECT_EQ(reply->status, 200);
    } else {
      const auto* failure = std::get_if<platform::HttpFailure>(&outcome);
      ASSERT_NE(failure, nullptr);
      EXPECT_EQ(failure->error_class, "RuntimeError");
      EXPECT_EQ(failure->message, "Non-loopback network blocked");
    }
  }
  harness.sink->shutdown();
  std::vector<std::string> paths;
  for (const SinkRequest& request : harness.sink->requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b"}));
}

TEST(LoopbackNetworkGuard, ChatWebSocketConnectRefusesEveryAddressButLoopback) {
  test::FakeChatServer server;
  server.script_ws({{{test::ChatWsStep::Kind::close}}});
  platform::install_loopback_network_guard();
  const std::string port = server.base_url().substr(server.base_url().rfind(':') + 1);
  try {
    (void)core::open_beast_chat_socket("ws://127.0.0.2:" + port + "/ws/chat", 5.0);
    ADD_FAILURE() << "connected past the guard";
  } catch (const core::ChatTransportError& error) {
    EXPECT_EQ(error.kind(), "RuntimeError");
    EXPECT_STREQ(error.what(), "Non-loopback network blocked");
  }
  EXPECT_EQ(server.ws_connections(), 0u);
  const std::unique_ptr<core::ChatSocket> socket =
      core::open_beast_chat_socket("ws://127.0.0.1:" + port + "/ws/chat", 5.0);
  EXPECT_EQ(socket->recv(5.0).kind, core::ChatReceived::Kind::closed);
  EXPECT_EQ(server.ws_connections(), 1u);
}

}  // namespace
}  // namespace flyvane_v2::tools::performance
