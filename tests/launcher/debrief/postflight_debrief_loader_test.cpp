/*
 * Exercises the fetch of a flight's debrief document and the retry loop built around it. Most
 * fetch tests talk to a scripted backend and check the request line, headers, failure texts and
 * redirects; one test replaces the sender through the request context to inspect requests to other
 * hosts without a network. The loop test supplies its own fetch, pause and deliver callbacks, so
 * it spends no time waiting. In these tests a fetch result holds either a payload or a message,
 * and the loop turns a series of such results into a single delivery.
 */
#include "flyvane_v2/launcher/debrief/postflight_debrief_loader.hpp"

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/json.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::FakeBackend;
using test::ReplyScript;

constexpr const char* kPath = "/api/public/flight/s 1";  // as the server decodes it
// The id "s 1" holds a blank so that escaping becomes visible: it must leave as %20, while the
// backend's script is keyed by the decoded path.
constexpr const char* kTarget = "/api/public/flight/s%201?source=v2";
constexpr const char* kMeaningful = R"({"session": {"id": "s 1", "debrief": {"status": "ready"}}})";

// The version given here comes back in the User-Agent header that the first test checks.
PostflightDebriefRequestContext context() { return PostflightDebriefRequestContext{"2.4.0", "", {}}; }

TEST(PostflightDebriefFetch, AsksThePublicDetailWithItsHeadersAndReadsAnObject) {
  FakeBackend backend;
  backend.script(kPath, {ReplyScript{.body = kMeaningful}});
  // The extra slash after the base address must not double up in the path, and the blanks around
  // the key must be gone from the headers.
  const PostflightDebriefFetchResult result =
      fetch_postflight_debrief_payload("s 1", backend.base_url() + "/", std::string("  key-1 "), context());
  ASSERT_TRUE(result.payload.has_value()) << result.message.value_or("");
  EXPECT_EQ(result.payload->dump(), test::parse_json(kMeaningful).dump());
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kTarget);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Norvell-Flyvane-v2/2.4.0");
  EXPECT_EQ(requests[0].header("X-API-Key"), "key-1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-1");

  (void)fetch_postflight_debrief_payload("s 1", backend.base_url(), std::string("   "), context());
  // A key made of blanks counts as no key, so neither header may be sent, not even with an empty
  // value.
  EXPECT_FALSE(backend.requests().back().header("X-API-Key").has_value());
  EXPECT_FALSE(backend.requests().back().header("Authorization").has_value());
}

TEST(PostflightDebriefFetch, FailuresGiveTheirMessage) {
  FakeBackend backend;
  struct Row {
    const char* name;
    std::vector<ReplyScript> replies;
    std::string message;
  };
  const Row rows[] = {
      {"a list", {ReplyScript{.body = "[1, 2]"}}, "Flight detail endpoint returned an invalid payload."},
      {"not JSON", {ReplyScript{.body = "<html>"}}, "Flight detail request failed: JSONDecodeError: "},
      {"server error", {ReplyScript{.status = 503, .body = "{}"}}, "Flight detail request failed: HTTPError: HTTP Error 503"},
      {"redirect elsewhere",
       {ReplyScript{.status = 302, .headers = {{"Location", "http://localhost:1/api/public/flight/s%201"}}}},
       "Flight detail request failed: HTTPError: redirect to another origin refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Scripted anew for each row, so that the fetch below meets this row's reply.
    backend.script(kPath, row.replies);
    const PostflightDebriefFetchResult result =
        fetch_postflight_debrief_payload("s 1", backend.base_url(), std::string("k"), context());
    EXPECT_FALSE(result.payload.has_value());
    ASSERT_TRUE(result.message.has_value());
    // rfind with position 0 tests for a prefix. The rows give just the stable start of each
    // message, since the rest carries details such as the parser's or the server's wording.
    EXPECT_EQ(result.message->rfind(row.message, 0), 0U) << *result.message;
  }
  // A redirect within the server's own origin is followed.
  backend.script("/moved", {ReplyScript{.body = kMeaningful}});
  // The relative Location resolves against the server that sent it, so the origin stays the same,
  // unlike in the last row above.
  backend.script(kPath, {ReplyScript{.status = 307, .headers = {{"Location", "/moved"}}}});
  EXPECT_TRUE(fetch_postflight_debrief_payload("s 1", backend.base_url(), std::nullopt, context()).payload.has_value());

  EXPECT_EQ(fetch_postflight_debrief_payload("s 1", "  ", std::nullopt, context()).message,
            "Server URL is not configured for post-flight debrief.");
  // The connection is expected to fail here. Just the prefix is compared, because the reason
  // behind it depends on the system.
  const auto refused = fetch_postflight_debrief_payload("s 1", "http://127.0.0.1:1", std::nullopt, context());
  EXPECT_EQ(refused.message->rfind("Flight detail request failed: ", 0), 0U) << *refused.message;
}

TEST(PostflightDebriefFetch, TheKeyStaysOffPlainHttpToOtherHosts) {
  std::vector<platform::HttpRequest> sent;
  PostflightDebriefRequestContext recording = context();
  // The sender records the request and answers at once with an empty object. It captures by
  // reference, so the list has to outlive both fetches.
  recording.send = [&](const platform::HttpRequest& r) -> platform::HttpOutcome {
    sent.push_back(r);
    return platform::HttpReply{200, "OK", {}, "{}"};
  };
  (void)fetch_postflight_debrief_payload("s", "http://backend.example", std::string("k"), recording);
  (void)fetch_postflight_debrief_payload("s", "https://backend.example", std::string("k"), recording);
  // One of the two headers is enough to count as carrying the key, so a change that drops just one
  // of them on plain HTTP still fails the test.
  const auto has_key = [](const platform::HttpRequest& r) {
    for (const auto& [name, _] : r.headers) {
      if (name == "X-API-Key" || name == "Authorization") return true;
    }
    return false;
  };
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_FALSE(has_key(sent[0]));
  EXPECT_TRUE(has_key(sent[1]));
  EXPECT_EQ(sent[1].wait_timeout_sec, 5.0);
}

// A payload once received is kept through later failures: a waiting document followed by three
// failures is delivered together with the last failure's message. A result with neither a payload
// nor a message text gets the default sentence.
TEST(PostflightDebriefLoad, AttemptsPausesAndTheOneDelivery) {
  const Json meaningful = test::parse_json(kMeaningful);
  const Json waiting = test::parse_json(R"({"session": {"id": "s 1"}})");
  struct Row {
    const char* name;
    std::vector<PostflightDebriefFetchResult> results;
    std::vector<double> pauses;
    const char* state;
    std::optional<std::string> message;
    std::optional<Json> payload;
  };
  const PostflightDebriefFetchResult failure{std::nullopt, "Flight detail request failed: HTTPError: HTTP Error 503: x"};
  const Row rows[] = {
      {"meaningful at once", {{meaningful, std::nullopt}}, {}, "ready", std::nullopt, meaningful},
      {"two failures, then meaningful", {failure, failure, {meaningful, std::nullopt}}, {0.6, 1.0}, "ready",
       std::nullopt, meaningful},
      {"not meaningful, then failures", {{waiting, std::nullopt}, failure, failure, failure}, {0.6, 1.0, 1.0},
       "unavailable", failure.message, waiting},
      {"never meaningful", {{waiting, std::nullopt}}, {0.6, 1.0, 1.0}, "unavailable",
       "Waiting for backend debrief materialization...", waiting},
      {"empty failures", {{std::nullopt, ""}}, {0.6, 1.0, 1.0}, "unavailable", "Debrief payload is not available yet.",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::size_t calls = 0;
    std::vector<double> pauses;
    std::vector<PostflightDebriefDelivery> deliveries;
    // The loop runs on this thread, so the callbacks are finished when it returns. The index stops
    // at the last entry, which then repeats: with a single waiting result, all four attempts read
    // index 0, and three pauses lie between them.
    load_postflight_debrief_in_background(
        PostflightDebriefLoad{"s 1", "https://x.test", std::nullopt, 7, "https://x.test/r"},
        [&](const PostflightDebriefLoad&) { return row.results[std::min(calls++, row.results.size() - 1)]; },
        [&](double s) { pauses.push_back(s); },
        [&](PostflightDebriefDelivery d) { deliveries.push_back(std::move(d)); });
    EXPECT_EQ(pauses, row.pauses);
    // This must stop the test on a mismatch, because the lines below index the first delivery.
    ASSERT_EQ(deliveries.size(), 1U);
    // The token and the report address travel through the loop unchanged, which lets the receiver
    // match a result to the window that asked for it.
    EXPECT_EQ(deliveries[0].fetch_token, 7);
    EXPECT_EQ(deliveries[0].state, row.state);
    EXPECT_EQ(deliveries[0].message, row.message);
    EXPECT_EQ(deliveries[0].payload.has_value(), row.payload.has_value());
    if (row.payload) {
      EXPECT_EQ(deliveries[0].payload->dump(), row.payload->dump());
    }
    EXPECT_EQ(deliveries[0].report_url, "https://x.test/r");
  }
}

}  // namespace
}  // namespace flyvane_v2::launcher
