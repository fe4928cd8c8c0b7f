/*
 * Sends JSON through the HTTP transport to local servers and checks both ends: the row returned to
 * the caller and the request the server recorded. A fake backend answers from a script per
 * endpoint, raw TCP servers play peers that break the protocol, and generated certificates cover
 * TLS. Many checks compare two roads: telemetry on a persistent transport keeps a connection per
 * sending thread, while other requests open their own. The roads also report some failures
 * differently, one raising an error where the other returns a row. Scripts and connection counts
 * last for a whole test, so later checks build on earlier sends.
 */
#include "flyvane_v2/integrations/backend_http_transport.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "support/env_guard.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::integrations {
namespace {

using test::FakeBackend;
using test::parse_json;
using test::ReplyScript;

using test::kTelemetry;
using test::kFinish;

// The defaults give the one-shot road with a key and a limit of two seconds. Passing nullopt as
// the key leaves it out altogether.
HttpJsonBackendTransport transport_to(const std::string& base_url, bool persistent = false,
                                      std::optional<std::string> key = "k-123", double timeout = 2.0) {
  HttpJsonBackendTransportOptions options;
  options.base_url = base_url;
  options.api_key = std::move(key);
  options.timeout_sec = timeout;
  options.persistent_telemetry = persistent;
  return HttpJsonBackendTransport(options);
}

// The result without its elapsed time, which varies.
std::string without_elapsed(const Result<Json>& result) {
  // A raised error becomes text that starts with "raised ", so one string comparison tells it
  // apart from a failure returned as a row.
  if (!result.ok()) return "raised " + result.error().describe();
  Json copy = result.value();
  EXPECT_TRUE(copy.contains("elapsed_ms"));
  // The expectation above does not stop the test, so the read is guarded; indexing a missing
  // member would create a null, and converting that to a number would throw.
  if (copy.contains("elapsed_ms")) {
    EXPECT_GE(copy["elapsed_ms"].get<double>(), 0.0);
  }
  copy.erase("elapsed_ms");
  return copy.dump();
}

// A bad configuration is answered with a row marked invalid and not retryable, before any
// connection is made. Repeating the send could not help, because the settings would be the same.
TEST(HttpJsonBackendTransport, RefusesUnsentWhatWouldLeakTheKeyOrSplitAHeader) {
  FakeBackend backend;
  const std::string origin = backend.base_url();
  // Ends at the message, whose text differs from case to case; the end of the row is checked
  // separately.
  const std::string config_row_prefix = R"({"ok":false,"status":"invalid","retryable":false,"message":)";
  struct Case {
    std::string base, endpoint;
    std::optional<std::string> key;
    HttpHeaders extra;
  };
  // Each row breaks one rule: no base URL, credentials in the base URL, a key bound for another
  // origin, a key over plain HTTP to a host that is not loopback, credentials in the endpoint even
  // without a key, and line breaks in the key, in a header value and in a header name.
  const Case cases[] = {
      {"", kFinish, "k", {}},
      {"http://user:pw@127.0.0.1:1", kFinish, "k", {}},
      {origin, "http://backend.invalid/api/flyvane/v2/flight-finish", "k", {}},  // another origin
      {"http://10.0.0.5:8080", kFinish, "k", {}},                                // the key in the clear
      {origin, "http://u@127.0.0.1:1/x", std::nullopt, {}},
      {origin, kFinish, "k\r\nX-Injected: 1", {}},
      {origin, kFinish, "k", {{"X-Trace", "a\nb"}}},
      {origin, kFinish, "k", {{"Bad\r\nName", "v"}}},
  };
  for (const Case& c : cases) {
    HttpJsonBackendTransportOptions options;
    options.base_url = c.base;
    options.api_key = c.key;
    options.extra_headers = c.extra;
    HttpJsonBackendTransport transport(options);
    const std::string result = without_elapsed(transport.send(c.endpoint, Json::object()));
    EXPECT_TRUE(result.starts_with(config_row_prefix)) << result;
    EXPECT_TRUE(result.ends_with(R"("error_class":"ConfigurationError","timed_out":false})")) << result;
    // No server answered, so the row must not carry a status code.
    EXPECT_EQ(result.find("http_status"), std::string::npos);
  }
  EXPECT_EQ(without_elapsed(transport_to("").send(kFinish, Json::object())),
            R"({"ok":false,"status":"invalid","retryable":false,"message":"Base URL is not configured.",)"
            R"("endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","error_class":"ConfigurationError",)"
            R"("timed_out":false})");
  // Most rows aim at this backend, so an empty record shows that the refusal came before the
  // request.
  EXPECT_TRUE(backend.requests().empty());
  // Without a key nothing secret is at stake: plain HTTP to another host is sent.
  HttpJsonBackendTransport keyless = transport_to(origin, false, std::nullopt);
  // An endpoint that is already a full URL is used as it is and not appended to the base.
  EXPECT_EQ(keyless.send(origin + "/other", Json::object())->at("http_status"), 200);
}

// Checks what goes over the wire byte by byte: one slash where base and endpoint meet, trimmed
// credentials, headers matched without regard to case, and numbers that JSON cannot express.
TEST(HttpJsonBackendTransport, BodyBytesHeadersAndUrlJoining) {
  FakeBackend backend;
  HttpJsonBackendTransportOptions options;
  // The two extra slashes must collapse into one, so the recorded path is "/flight-finish" and not
  // "///flight-finish".
  options.base_url = backend.base_url() + "//";
  options.api_key = "  k-123 ";
  // Two of these names collide with headers the transport sets, in another case. The content type
  // given here replaces the default, but the authorization loses to the one made from the key.
  options.extra_headers = {{"authorization", "Basic x"}, {"content-type", "application/vnd.flyvane+json"}, {"X-Client", "t"}};
  HttpJsonBackendTransport transport(options);
  EXPECT_EQ(transport.api_key(), "k-123");
  Json body = parse_json(R"({"b": 1, "a": "\u00e9", "n": 1.5})");
  // JSON has no form for NaN or infinity, so both have to go out as null.
  body["nan"] = std::numeric_limits<double>::quiet_NaN();
  body["inf"] = -std::numeric_limits<double>::infinity();
  ASSERT_TRUE(transport.send("flight-finish", body).ok());
  // An endpoint of blanks addresses the root path.
  ASSERT_TRUE(transport.send("  ", Json::object()).ok());
  const std::vector<test::RecordedRequest> requests = backend.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].path, "/flight-finish");
  EXPECT_EQ(requests[1].path, "/");
  // Members keep the order of insertion, separators are followed by a blank, and the accented
  // letter is written as an ASCII escape.
  EXPECT_EQ(requests[0].raw_body, R"({"b": 1, "a": "\u00e9", "n": 1.5, "nan": null, "inf": null})");
  ASSERT_TRUE(requests[0].body.has_value());  // strictly parsed: no NaN token on the wire
  EXPECT_EQ(requests[0].header("Content-Type"), "application/vnd.flyvane+json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("X-Client"), "t");
  // The key travels twice, plain in this header and as a bearer token in the next.
  EXPECT_EQ(requests[0].header("X-API-Key"), "k-123");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k-123");
  // libcurl can add this header by itself and then wait for the server's go-ahead before it sends
  // the body.
  EXPECT_FALSE(requests[0].header("Expect").has_value());
  EXPECT_FALSE(requests[0].header("Cookie").has_value());
  EXPECT_EQ(requests[0].method, "POST");

  // A key of blanks is trimmed to nothing and then treated as no key, so neither of its headers is
  // sent.
  HttpJsonBackendTransport blank_key = transport_to(backend.base_url(), false, "   ");
  ASSERT_TRUE(blank_key.send(kFinish, Json::object()).ok());
  EXPECT_FALSE(backend.requests().back().header("X-API-Key").has_value());
  EXPECT_FALSE(backend.requests().back().header("Authorization").has_value());
}

// Maps a status code and body to a row. Of the codes tried, 400 and 422 give invalid, 401 and 409
// give rejected, and 302, 429 and 503 give failed_safe, with 503 alone retryable.
TEST(HttpJsonBackendTransport, StatusTable) {
  FakeBackend backend;
  struct Case {
    int status;
    const char* body;
    const char* expected;
    // Defaults to the finish endpoint; the rows with an empty, non-object or plain text success
    // body name the evidence endpoint instead.
    const char* endpoint = kFinish;
  };
  constexpr const char* kEvidence = "/api/flyvane/v2/flight-evidence";
  // A JSON object from a successful answer keeps its members, gains ok if that is missing, and has
  // its endpoint overwritten, so "x" disappears. For an error the message comes from detail,
  // message or error, skipping an empty one, then from the body text, and finally from the code,
  // as in "HTTP 409".
  const Case cases[] = {
      {200, R"({"status": "duplicate", "endpoint": "x"})",
       R"({"status":"duplicate","endpoint":"/api/flyvane/v2/flight-finish","ok":true,"request_type":"finish","http_status":200})"},
      {200, R"({"ok": false})", R"({"ok":false,"endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":200})"},
      // Outside a flight start or finish, any 2xx answer is taken as accepted.
      {204, "", R"({"ok":true,"status":"accepted","message":"None","endpoint":"/api/flyvane/v2/flight-evidence","request_type":"evidence","http_status":204})", kEvidence},
      {200, "[1, 2]", R"({"ok":true,"status":"accepted","message":"[1, 2]","endpoint":"/api/flyvane/v2/flight-evidence","request_type":"evidence","http_status":200})", kEvidence},
      {200, "plain", R"({"ok":true,"status":"accepted","message":"plain","endpoint":"/api/flyvane/v2/flight-evidence","request_type":"evidence","http_status":200})", kEvidence},
      {422, R"({"detail": "missing field"})",
       R"({"ok":false,"status":"invalid","retryable":false,"message":"missing field","endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":422,"error_class":"HTTPError","timed_out":false})"},
      {400, R"({"message": "", "error": "bad"})",
       R"({"ok":false,"status":"invalid","retryable":false,"message":"bad","endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":400,"error_class":"HTTPError","timed_out":false})"},
      {409, "", R"({"ok":false,"status":"rejected","retryable":false,"message":"HTTP 409","endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":409,"error_class":"HTTPError","timed_out":false})"},
      {401, R"({})", R"({"ok":false,"status":"rejected","retryable":false,"message":"HTTP 401","endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":401,"error_class":"HTTPError","timed_out":false})"},
      {429, "", R"({"ok":false,"status":"failed_safe","retryable":false,"message":"HTTP 429","endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":429,"error_class":"HTTPError","timed_out":false})"},
      {503, "<html>down</html>", R"({"ok":false,"status":"failed_safe","retryable":true,"message":"<html>down</html>","endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":503,"error_class":"HTTPError","timed_out":false})"},
      {302, "", R"({"ok":false,"status":"failed_safe","retryable":false,"message":"HTTP 302","endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","http_status":302,"error_class":"HTTPError","timed_out":false})"},
  };
  HttpJsonBackendTransport transport = transport_to(backend.base_url());
  for (const Case& c : cases) {
    // The Location header is set on every reply, so a transport that followed it would go to
    // another address and its row would no longer match.
    backend.script(c.endpoint, {ReplyScript{c.status, {{"Location", "http://127.0.0.1:1/elsewhere"}}, c.body}});
    EXPECT_EQ(without_elapsed(transport.send(c.endpoint, Json::object())), c.expected) << c.status << " " << c.body;
  }
  // Never followed, on the kept-alive road either: a 3xx there is a failure without an error class.
  backend.script(kTelemetry, {ReplyScript{302, {{"Location", "/elsewhere"}}, ""}});
  // This row lacks error_class and timed_out, which the one-shot road adds to the same 302.
  HttpJsonBackendTransport persistent = transport_to(backend.base_url(), true);
  EXPECT_EQ(without_elapsed(persistent.send(kTelemetry, Json::object())),
            R"({"ok":false,"status":"failed_safe","retryable":false,"message":"HTTP 302","endpoint":"/api/flyvane/v2/telemetry-point","request_type":"telemetry","http_status":302})");
  for (const test::RecordedRequest& request : backend.requests()) EXPECT_NE(request.path, "/elsewhere");
}

// A hotel login portal or a proxy's page answers 200 in the backend's place: a flight start
// or finish is refused on a body that is not JSON, and tried again with its reason. An empty
// body (a 204) and JSON are the backend's answers, mapped like any other endpoint's.
TEST(HttpJsonBackendTransport, AFlightStartOrFinishIsRefusedOnlyOnABodyThatIsNotJson) {
  FakeBackend backend;
  HttpJsonBackendTransport transport = transport_to(backend.base_url());
  // The line break inside the page is there on purpose: the message that quotes the page must show
  // it as a blank.
  const std::string portal = "<html><head><title>Hotel Wi-Fi</title></head>\n<body>Log in</body></html>";
  // Bodies that are not JSON. The message names the status and content type and quotes the start
  // of the body, so of 5000 letters only 160 appear.
  const struct {
    int status;
    std::string content_type, body, message;
  } refused[] = {
      {200, "text/html; charset=utf-8", portal,
       "was not the backend's (HTTP 200, text/html; charset=utf-8; body: <html><head><title>Hotel Wi-Fi</title>"
       "</head> <body>Log in</body></html>)"},
      {200, "text/plain", " Log in first\n", "was not the backend's (HTTP 200, text/plain; body:  Log in first )"},
      {200, "text/plain", std::string(5000, 'x'), "; body: " + std::string(160, 'x') + ")"},
  };
  // {p} stands for the endpoint's path, {t} for its request type.
  const struct {
    // Bodies that pass: empty, blank, or valid JSON of some kind. A status text such as "error"
    // does not turn a 200 into a failure here; it is handed on unchanged with ok set to true.
    int status;
    std::string body, expected;
  } mapped[] = {
      {204, "", R"({"ok":true,"status":"accepted","message":"None","endpoint":"{p}","request_type":"{t}","http_status":204})"},
      {200, " \n", R"({"ok":true,"status":"accepted","message":" \n","endpoint":"{p}","request_type":"{t}","http_status":200})"},
      {200, "[1, 2]", R"({"ok":true,"status":"accepted","message":"[1, 2]","endpoint":"{p}","request_type":"{t}","http_status":200})"},
      {200, R"({"detail": "proxy says hi"})",
       R"({"detail":"proxy says hi","ok":true,"endpoint":"{p}","request_type":"{t}","http_status":200})"},
      {200, R"({"status": "error", "message": "Sign in to continue"})",
       R"({"status":"error","message":"Sign in to continue","ok":true,"endpoint":"{p}","request_type":"{t}","http_status":200})"},
      {200, R"({"status": "duplicate", "flight_id": 7})",
       R"({"status":"duplicate","flight_id":7,"ok":true,"endpoint":"{p}","request_type":"{t}","http_status":200})"},
  };
  for (const char* endpoint : {test::kFlightStarted, kFinish}) {
    // Compares pointers, not text, which works because the list above holds kFinish itself.
    const std::string type = endpoint == kFinish ? "finish" : "start";
    for (const auto& c : refused) {
      // The reply is filled in by position, so the members before the content type have to be
      // written out to reach it.
      backend.script(endpoint, {ReplyScript{c.status, {}, c.body, 0.0, ReplyScript::Mode::normal, 0.1, {}, c.content_type}});
      const Result<Json> result = transport.send(endpoint, Json::object());
      // The refusal comes back as a row and not as a raised error; stopping here keeps the next
      // line from reading a value that is not there.
      ASSERT_TRUE(result.ok()) << result.error().describe();
      Json row = result.value();  // a copy: a missing member reads as null
      EXPECT_EQ(row["ok"], false) << c.body;
      EXPECT_EQ(row["status"], "failed_safe") << c.body;
      EXPECT_EQ(row["retryable"], true) << c.body;
      EXPECT_EQ(row["http_status"], c.status) << c.body;
      EXPECT_EQ(row["error_class"], "UnexpectedAnswer") << c.body;
      const std::string message = row["message"].get<std::string>();
      EXPECT_TRUE(message.starts_with("The answer to the flight " + type + " ")) << message;
      // A search and not an equality, because the third case gives only the end of its message.
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    for (const auto& c : mapped) {
      backend.script(endpoint, {ReplyScript{c.status, {}, c.body}});
      std::string expected = c.expected;
      // Both markers are three characters long and occur once in each text. Without a marker, find
      // would return npos and replace would throw.
      expected.replace(expected.find("{p}"), 3, endpoint);
      expected.replace(expected.find("{t}"), 3, type);
      EXPECT_EQ(without_elapsed(transport.send(endpoint, Json::object())), expected) << c.status << " " << c.body;
    }
  }
}

// Separates three limits, on a single wait, on the whole exchange and on the size of a reply, and
// shows on which road a time-out is raised.
TEST(HttpJsonBackendTransport, TimeoutsRefusalsAndReplyBound) {
  FakeBackend backend;
  backend.script(kFinish, {ReplyScript{.mode = ReplyScript::Mode::hang}});
  backend.script(kTelemetry, {ReplyScript{.mode = ReplyScript::Mode::hang}});
  // The requested 0.1 seconds lies below the smallest allowed limit and is raised to 0.5.
  HttpJsonBackendTransport one_shot = transport_to(backend.base_url(), false, "k", 0.1);
  EXPECT_EQ(one_shot.timeout_sec(), 0.5);
  // A reply that never comes after the request went out is raised to the hook.
  EXPECT_EQ(without_elapsed(one_shot.send(kFinish, Json::object())), "raised TimeoutError: timed out");
  // The same silence on the kept-alive road becomes a retryable row with timed_out set, so the
  // caller sees no raised error.
  HttpJsonBackendTransport persistent = transport_to(backend.base_url(), true, "k", 0.5);
  EXPECT_EQ(without_elapsed(persistent.send(kTelemetry, Json::object())),
            R"({"ok":false,"status":"failed_safe","retryable":true,"message":"timed out","endpoint":"/api/flyvane/v2/telemetry-point","request_type":"telemetry","error_class":"TimeoutError","timed_out":true})");

  // Nothing listens on this port, so the connection fails before a request goes out. That gives a
  // row even on the one-shot road, unlike the time-out above.
  HttpJsonBackendTransport refused = transport_to("http://127.0.0.1:" + std::to_string(test::closed_port()));
  const Json row = *refused.send(kFinish, Json::object());
  EXPECT_EQ(row["status"], "failed_safe");
  EXPECT_EQ(row["retryable"], true);
  EXPECT_EQ(row["error_class"], "ConnectionRefusedError");
  EXPECT_EQ(row["timed_out"], false);
  EXPECT_FALSE(row.contains("http_status"));

  // A trickle that keeps the wait alive is no time-out; the total bound still holds.
  backend.script("/slow", {ReplyScript{.body = R"({"ok": true})", .mode = ReplyScript::Mode::trickle,
                                       .trickle_interval_sec = 0.1}});
  // The gaps of 0.1 seconds stay below the limit of 0.5 for one wait, so the reply may take its
  // time as a whole.
  EXPECT_EQ(one_shot.send("/slow", Json::object())->at("ok"), true);

  // One byte above 4 MiB, the smallest body that has to be refused.
  backend.script("/big", {ReplyScript{.body = std::string(4 * 1024 * 1024 + 1, ' ')}});
  const Json big = *transport_to(backend.base_url()).send("/big", Json::object());
  EXPECT_EQ(big["error_class"], "ResponseTooLarge");
  EXPECT_EQ(big["retryable"], true);
  EXPECT_EQ(big["status"], "failed_safe");
}

// Follows one running connection count through the test. Each step relies on the number left by
// the step before, so moving or adding a send changes the later expectations.
TEST(HttpJsonBackendTransport, KeepAliveOneConnectionPerSendingThread) {
  FakeBackend backend;
  // The server tries to set a cookie; the loop below proves that no later request sends it back.
  backend.script(kTelemetry, {ReplyScript{200, {{"Set-Cookie", "session=abc; Path=/"}}, R"({"status": "accepted"})"}});
  HttpJsonBackendTransport transport = transport_to(backend.base_url(), true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(transport.send(kTelemetry, Json::object())->at("ok"), true);
  EXPECT_EQ(backend.connection_count(), 1U);
  for (const test::RecordedRequest& request : backend.requests()) EXPECT_FALSE(request.header("Cookie").has_value());

  // A second thread gets a connection of its own and uses it twice, which brings the total to two
  // and not three.
  std::thread other([&] {
    ASSERT_EQ(transport.send(kTelemetry, Json::object())->at("ok"), true);
    ASSERT_EQ(transport.send(kTelemetry, Json::object())->at("ok"), true);
  });
  // The join has to come first, or the count could be read while the other thread is still
  // connecting.
  other.join();
  EXPECT_EQ(backend.connection_count(), 2U);

  // A 500 keeps the connection; a closed connection is replaced by a new one.
  backend.script(kTelemetry, {ReplyScript{500, {}, "{}"}, ReplyScript{.mode = ReplyScript::Mode::close_after},
                              ReplyScript{}});
  EXPECT_EQ(transport.send(kTelemetry, Json::object())->at("http_status"), 500);
  EXPECT_EQ(backend.connection_count(), 2U);
  // This reply still arrives on the old connection, which the server closes afterwards. The send
  // after it needs a new one, the third.
  EXPECT_EQ(transport.send(kTelemetry, Json::object())->at("ok"), true);
  EXPECT_EQ(transport.send(kTelemetry, Json::object())->at("ok"), true);
  EXPECT_EQ(backend.connection_count(), 3U);
  // Other requests never reuse the kept connection.
  EXPECT_EQ(transport.send(kFinish, Json::object())->at("ok"), true);
  EXPECT_EQ(backend.connection_count(), 4U);
  // After a transport failure the thread's next point opens a new connection.
  backend.script(kTelemetry, {ReplyScript{.mode = ReplyScript::Mode::hang}, ReplyScript{}});
  // A new transport does not take over the session this thread has with the first one, so it
  // starts with a connection of its own.
  HttpJsonBackendTransport quick = transport_to(backend.base_url(), true, "k", 0.5);
  EXPECT_EQ(quick.send(kTelemetry, Json::object())->at("error_class"), "TimeoutError");
  EXPECT_EQ(quick.send(kTelemetry, Json::object())->at("ok"), true);
  // Four before, one for the send that timed out and one for its successor make six.
  EXPECT_EQ(backend.connection_count(), 6U);
}

// A session belongs to a pair of thread and transport, and either of them may end first. Both
// orders are tried here.
TEST(HttpJsonBackendTransport, ASendingThreadsSessionEndsWithTheThread) {
  FakeBackend backend;
  HttpJsonBackendTransport transport = transport_to(backend.base_url(), true);
  for (int i = 0; i < 3; ++i) {
    // Each thread is joined before the next begins, so a session left behind by an earlier one
    // would show as a count of two.
    std::thread([&] {
      EXPECT_EQ(transport.send(kTelemetry, Json::object())->at("ok"), true);
      EXPECT_EQ(transport.thread_session_count(), 1U);
    }).join();
  }
  EXPECT_EQ(transport.thread_session_count(), 0U);
  EXPECT_EQ(transport.send(kTelemetry, Json::object())->at("ok"), true);
  EXPECT_EQ(transport.thread_session_count(), 1U);  // a live thread keeps its connection

  // A thread that outlives its transport ends cleanly.
  auto short_lived = std::make_unique<HttpJsonBackendTransport>(transport_to(backend.base_url(), true));
  // The latches fix the order: the thread sends, the transport is destroyed, and only then may the
  // thread end.
  std::latch sent(1), dropped(1);
  std::thread survivor([&] {
    EXPECT_EQ(short_lived->send(kTelemetry, Json::object())->at("ok"), true);
    sent.count_down();
    dropped.wait();
  });
  sent.wait();
  // The thread still has a session of this transport. Its clean-up at exit must not touch the
  // object that is destroyed here.
  short_lived.reset();
  dropped.count_down();
  survivor.join();
}

// A certificate is accepted only if it leads to the given authority and fits the host name. Each
// failure changes one of these conditions and has to end before a request is sent.
TEST(HttpJsonBackendTransport, HttpsWithTheTestCaAndEachCertificateFailure) {
  test::TempDir dir;
  const test::TestCertificates certs = test::make_test_certificates(dir.path().string());
  // Starts a new backend per call, so the connection and request counts begin at zero for each
  // certificate.
  const auto send_over = [&](const std::string& cert, const std::string& key, const std::string& ca) {
    FakeBackend backend(FakeBackend::Options{.tls = std::make_pair(cert, key)});
    HttpJsonBackendTransportOptions options;
    options.base_url = backend.base_url();
    options.api_key = "k-123";
    options.ca_bundle = ca;
    options.persistent_telemetry = true;
    HttpJsonBackendTransport transport(options);
    Json first = *transport.send(kTelemetry, Json::object());
    if (first["ok"] == true) {
      // The second point must run over the connection whose handshake is already done.
      EXPECT_EQ(transport.send(kTelemetry, Json::object())->at("ok"), true);
      EXPECT_EQ(backend.connection_count(), 1U);
    } else {
      // The handshake failed, so no request and therefore no key reached the server.
      EXPECT_TRUE(backend.requests().empty());
    }
    return first;
  };
  const Json trusted = send_over(certs.leaf_cert, certs.leaf_key, certs.ca_file);
  EXPECT_EQ(trusted["ok"], true);
  EXPECT_EQ(trusted["http_status"], 200);
  // In turn: a certificate for another host, one from an authority that is not in the bundle, and
  // the good certificate without the bundle that would vouch for it.
  for (const auto& [cert, key, ca] : {std::tuple{certs.wrong_host_cert, certs.wrong_host_key, certs.ca_file},
                                      std::tuple{certs.untrusted_cert, certs.untrusted_key, certs.ca_file},
                                      std::tuple{certs.leaf_cert, certs.leaf_key, std::string()}}) {
    const Json failed = send_over(cert, key, ca);
    EXPECT_EQ(failed["status"], "failed_safe") << cert;
    EXPECT_EQ(failed["retryable"], true);
    EXPECT_EQ(failed["error_class"], "SSLCertVerificationError") << failed.dump();
  }
}

// The trust store is the first non-empty one of the setting, SSL_CERT_FILE and CURL_CA_BUNDLE. If
// that one cannot be used the send fails; the next one is not tried, even if it would have worked.
TEST(HttpJsonBackendTransport, TheEnvironmentNamesTheTrustStore) {
  test::TempDir dir;
  const test::TestCertificates certs = test::make_test_certificates(dir.path().string());
  FakeBackend backend(FakeBackend::Options{.tls = std::make_pair(certs.leaf_cert, certs.leaf_key)});
  // Only the path is formed; the file is never created.
  const std::string missing = (dir / "missing.pem").string();
  const std::string folder = dir.path().string();
  const std::string no_pem = (dir / "no_pem.pem").string();
  test::write_file(no_pem, "not a certificate\n");
  struct Case {
    const char* name;
    std::optional<std::string> ssl_cert_file, curl_ca_bundle;
    // Passed on as the transport's own setting, where an empty text leaves the choice to the
    // environment.
    std::string configured;
    std::string error_class;  // empty: the backend answered
    // Stays empty where the wording is not checked.
    std::string message{};
  };
  // The third row shows the order best: the second variable names the right authority, yet the
  // wrong one in the first variable decides and verification fails.
  const Case cases[] = {
      {"SSL_CERT_FILE", certs.ca_file, std::nullopt, "", ""},
      {"CURL_CA_BUNDLE", std::nullopt, certs.ca_file, "", ""},
      {"SSL_CERT_FILE before CURL_CA_BUNDLE", certs.untrusted_ca_file, certs.ca_file, "", "SSLCertVerificationError"},
      {"an empty name counts as none", "", certs.ca_file, "", ""},
      {"the setting before the environment", certs.untrusted_ca_file, std::nullopt, certs.ca_file, ""},
      {"a missing file, never the system's store instead", missing, certs.ca_file, "", "SSLError",
       "the trust store cannot be read: [Errno 2] No such file or directory: '" + missing + "'"},
      {"a folder", folder, std::nullopt, "", "SSLError",
       "the trust store cannot be read: [Errno 21] Is a directory: '" + folder + "'"},
      {"a file without a certificate", no_pem, std::nullopt, "", "SSLError",
       "the trust store holds no PEM certificate: '" + no_pem + "'"},
  };
  std::size_t answered = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    test::ScopedEnv env;
    // Both variables are set for each row, even if it uses only one, so that one row's choice does
    // not depend on another's.
    env.set("SSL_CERT_FILE", row.ssl_cert_file);
    env.set("CURL_CA_BUNDLE", row.curl_ca_bundle);
    HttpJsonBackendTransportOptions options;
    options.base_url = backend.base_url();
    options.api_key = "k-123";
    options.ca_bundle = row.configured;
    // Both roads must choose the same store, so each row is sent twice, each time by a new
    // transport.
    for (const bool persistent : {false, true}) {
      options.persistent_telemetry = persistent;
      const Json result = *HttpJsonBackendTransport(options).send(kTelemetry, Json::object());
      if (row.error_class.empty()) {
        EXPECT_EQ(result["ok"], true) << result.dump();
        // Counts the sends that got an answer, to be compared with the backend's own record at the
        // end.
        ++answered;
        continue;
      }
      EXPECT_EQ(result["status"], "failed_safe");
      EXPECT_EQ(result["error_class"], row.error_class) << result.dump();
      if (!row.message.empty()) {
        EXPECT_EQ(result["message"], row.message);
      }
    }
  }
  EXPECT_EQ(backend.requests().size(), answered);  // no refused store let a request through
}

TEST(HttpJsonBackendTransport, PeersThatCloseMisbehaveOrNeverFinish) {
  // Closed without a reply: raised on the one-shot road, a failure row on the kept-alive one,
  // whose next point opens a new connection.
  test::RawTcpServer silent("");
  // The request may have been processed before the peer closed, and the one-shot road raises this
  // instead of returning a row.
  EXPECT_TRUE(without_elapsed(transport_to(silent.base_url()).send(kFinish, Json::object())).starts_with("raised "));
  HttpJsonBackendTransport persistent = transport_to(silent.base_url(), true);
  for (int i = 0; i < 2; ++i) {
    const Json row = *persistent.send(kTelemetry, Json::object());
    EXPECT_EQ(row["status"], "failed_safe");
    EXPECT_EQ(row["retryable"], true);
    EXPECT_EQ(row["error_class"], "RemoteDisconnected");
  }
  // One send on the one-shot road and two on the other make three, so the transport did not
  // quietly repeat any of them.
  EXPECT_EQ(silent.requests_seen(), 3U);

  // The first line is not an HTTP status line, so the row has no status code to report.
  test::RawTcpServer garbage("SPDY/9 banana\r\n\r\n");
  const Json odd = *transport_to(garbage.base_url(), true).send(kTelemetry, Json::object());
  EXPECT_EQ(odd["status"], "failed_safe");
  EXPECT_FALSE(odd.contains("http_status"));

  // The length of 13 matches the body exactly. There is no content type, yet a finish accepts the
  // answer because the body itself is JSON.
  test::RawTcpServer bare("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"ok\": false}");
  EXPECT_EQ(transport_to(bare.base_url()).send(kFinish, Json::object())->at("ok"), false);

  // Messages are cut to 4,096 code points.
  FakeBackend backend;
  std::string long_page;
  // This letter takes two bytes in UTF-8, so the page has 5000 characters but 10000 bytes.
  for (int i = 0; i < 5000; ++i) long_page += "\xc3\xa9";
  backend.script(kFinish, {ReplyScript{503, {}, long_page}});
  const Json cut = *transport_to(backend.base_url()).send(kFinish, Json::object());
  // Cut by characters, 4096 of them take 8192 bytes. A cut by bytes would leave half as much and
  // could split a letter.
  EXPECT_EQ(cut["message"].get<std::string>().size(), 2U * HttpJsonBackendTransport::MAX_MESSAGE_CHARS);

  // A trickle keeps each wait alive, but the whole exchange is bounded.
  backend.script(kTelemetry, {ReplyScript{.body = std::string(40, ' '), .mode = ReplyScript::Mode::trickle,
                                          .trickle_interval_sec = 0.1}});
  HttpJsonBackendTransportOptions capped;
  capped.base_url = backend.base_url();
  capped.persistent_telemetry = true;
  // Lowers the limit for the whole exchange to one second, while the pauses of 0.1 seconds would
  // satisfy the limit for a single wait.
  capped.total_timeout_sec = 1.0;
  const Json timed_out = *HttpJsonBackendTransport(capped).send(kTelemetry, Json::object());
  EXPECT_EQ(timed_out["error_class"], "TimeoutError");
  EXPECT_EQ(timed_out["timed_out"], true);
}

TEST(HttpJsonBackendTransport, PathsTypesAndReplyDecoding) {
  using T = HttpJsonBackendTransport;
  // The path is compared without regard to case.
  EXPECT_EQ(T::request_type_for_endpoint("/API/FLYVANE/V2/TELEMETRY-POINT"), "telemetry");
  EXPECT_EQ(T::request_type_for_endpoint("/api/flyvane/v2/flight-started"), "start");
  EXPECT_EQ(T::request_type_for_endpoint("/api/flyvane/v2/flight-evidence"), "evidence");
  EXPECT_EQ(T::request_type_for_endpoint("/api/flyvane/v2/runway-geometry-diagnostics"), "unknown");
  EXPECT_EQ(T::endpoint_path("   "), "/");
  EXPECT_EQ(T::endpoint_path("flight-finish"), "/flight-finish");
  // A full URL without a path stands for the root.
  EXPECT_EQ(T::endpoint_path("https://example.test"), "/");
  // The query is dropped from a full URL but kept in a relative endpoint, as the next line shows.
  EXPECT_EQ(T::endpoint_path("https://example.test/a/telemetry-point?x=1"), "/a/telemetry-point");
  EXPECT_EQ(T::endpoint_path("/p?q=1"), "/p?q=1");
  // The start lies far in the future of the clock, and the elapsed time is held at zero instead of
  // turning negative.
  EXPECT_EQ(T::timing_metadata("/x", 1e18).at("elapsed_ms"), 0.0);
  // Empty text gives no value at all, which differs from a parsed null.
  EXPECT_FALSE(safe_json_loads("").has_value());
  EXPECT_EQ(safe_json_loads("[1]")->dump(), "[1]");
  // Text that is not JSON comes back as a JSON string, with the invalid byte replaced by U+FFFD,
  // so a broken reply can still be quoted.
  EXPECT_EQ(safe_json_loads("\xff")->dump(), "\"\xef\xbf\xbd\"");
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(is_loopback_host("::1"));
  // It begins like the loopback address but is a host name that could lead anywhere, so a
  // comparison of the beginning alone would be wrong.
  EXPECT_FALSE(is_loopback_host("127.0.0.1.example.test"));
  EXPECT_FALSE(is_loopback_host("10.0.0.1"));
  // The absolute URL on another host goes out unchanged, the one-shot road.
  FakeBackend backend;
  // No key is given, because with one the send to another origin would be refused. The persistent
  // setting is on to show that it does not apply to such a URL.
  HttpJsonBackendTransport transport = transport_to("http://localhost:" + std::to_string(backend.port()), true, std::nullopt);
  const Json reply = *transport.send(backend.base_url() + "/a/telemetry-point?x=1", Json::object());
  // The row reports the path without the query, while the request recorded below still has it.
  EXPECT_EQ(reply["endpoint"], "/a/telemetry-point");
  EXPECT_EQ(reply["request_type"], "telemetry");
  EXPECT_EQ(backend.requests().back().path, "/a/telemetry-point?x=1");
}

// Header lines as libcurl hands them over: the last status line's headers only, names as
// written, values trimmed, a colon inside a value kept, a line without one ignored.
TEST(HttpJsonBackendTransport, ReplyHeaderLines) {
  // One reply object receives all the lines in turn, as it would during a transfer with an interim
  // answer.
  HttpReply reply;
  for (const char* line : {"HTTP/1.1 100 Continue\r\n", "X-Old: 1\r\n", "\r\n", "HTTP/1.1 429 Busy\r\n",
                           "Retry-After:  3 \r\n", "no colon here\r\n", "Location: http://h:8/p\r\n", ":\r\n",
                           "\r\n"}) {
    // The second status line discards X-Old, which belonged to the interim 100 answer.
    read_reply_header_line(reply, line);
  }
  std::string seen;
  for (const auto& [name, value] : reply.headers) seen += "[" + name + "=" + value + "]";
  // The lone colon yields a header with an empty name and value, so it is the missing colon that
  // makes a line ignored, not the missing text.
  EXPECT_EQ(seen, "[Retry-After=3][Location=http://h:8/p][=]");
}

}  // namespace
}  // namespace flyvane_v2::integrations
