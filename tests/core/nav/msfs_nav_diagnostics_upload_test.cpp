// The upload side of the MSFS navigation diagnostics: outcomes through the real HTTP JSON
// transport against the loopback fake backend, and the worker thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/core/nav/msfs_nav_diagnostics.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "support/fake_backend.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::core::msfs_nav_diagnostics {
namespace {

using test::parse_json;

constexpr const char* kRoute = "/api/flyvane/v2/diagnostics/msfs-nav";

// The packet is static because observations hold a pointer to it. Its content does not vary, so
// after the first sample of a session further ones are stored by the cadence alone.
const Json& upload_packet() {
  static const Json packet = parse_json(R"({
    "connector_identity": {"connector_instance_id": "conn-1"}, "aircraft_identity_generation": 1,
    "msfs_nav_diagnostics": {"schema_version": "flyvane_v2.msfs_nav_connector_raw.v1",
      "raw_nav": {"nav1_frequency_mhz": 110.5}}})");
  return packet;
}

// Wraps a collector around a given transport, which may be null. The clock is declared before the
// collector, so it still exists while the collector, and a worker that reads the time, is being
// destroyed.
struct Uploader {
  test::ManualClock clock{500.0};
  std::unique_ptr<MsfsNavDiagnosticCollector> collector;
  Json context = parse_json(R"({"aircraft": "A320"})");
  std::string session = "sess-1";

  explicit Uploader(std::shared_ptr<DiagnosticTransport> transport, bool start_worker = false) {
    CollectorOptions options;
    options.transport = std::move(transport);
    options.clock = [this] { return clock(); };
    options.utc_now = [] { return test::utc(2026, 1, 1, 12, 0, 0); };
    options.start_worker = start_worker;
    collector = std::make_unique<MsfsNavDiagnosticCollector>(std::move(options));
  }
  // `count` cadence samples a second apart in the approach phase.
  void collect(int count) {
    const Json profile("fbw_a32nx");
    for (int i = 0; i < count; ++i) {
      NavObservation o;
      o.session_active = true;
      o.session_id = session;
      o.flight_id = "77";
      o.client_version = "2.0.0";
      o.phase = "approach";
      o.profile = &profile;
      o.raw_payload = &upload_packet();
      o.context = &context;
      ASSERT_TRUE(collector->observe(o));
      // The clock moves after each sample, so the next one is due at once, even in a later call.
      // collect(20) stores samples at 500 to 519 and leaves 520 for the following collect(1).
      clock.advance(1.0);
    }
  }
  Json stats() const { return collector->diagnostics(); }
};

// Takes just the address from the backend and does not keep it alive. The tests declare the
// backend before the Uploader so that it is destroyed last.
std::shared_ptr<integrations::HttpJsonBackendTransport> http_to(const test::FakeBackend& backend) {
  integrations::HttpJsonBackendTransportOptions options;
  options.base_url = backend.base_url();
  return std::make_shared<integrations::HttpJsonBackendTransport>(std::move(options));
}

TEST(MsfsNavUpload, AcceptedBodyCarriesTheEnvelopeAndSamples) {
  test::FakeBackend backend;
  backend.script(kRoute, {{.status = 200, .body = R"({"ok": true, "stored": 3})"}});
  Uploader u(http_to(backend));
  u.collect(3);
  // Three samples are short of the 20 that cut a batch, so without end_session the queue would be
  // empty and there would be nothing to process.
  u.collector->end_session();
  // The send happens on the calling thread, so the backend has the request by the time this
  // returns and no waiting is needed.
  ASSERT_TRUE(u.collector->process_one_for_test());
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kRoute);
  ASSERT_TRUE(requests[0].body);
  const Json& body = *requests[0].body;
  EXPECT_EQ(test::keys_of(body),
            (std::vector<std::string>{"schema_version", "flight_id", "session_id", "client_version", "simulator",
                                      "aircraft", "aircraft_profile", "batch_uuid", "samples"}));
  EXPECT_EQ(body["schema_version"], "flyvane_v2.msfs_nav_diagnostics.v1");
  EXPECT_EQ(body["flight_id"], "77");
  EXPECT_EQ(body["session_id"], "sess-1");
  EXPECT_EQ(body["client_version"], "2.0.0");
  EXPECT_EQ(body["simulator"], "msfs");
  EXPECT_EQ(body["aircraft"], "A320");
  EXPECT_EQ(body["aircraft_profile"], "fbw_a32nx");
  EXPECT_EQ(body["batch_uuid"].get<std::string>().size(), 36u);
  ASSERT_EQ(body["samples"].size(), 3u);
  EXPECT_EQ(test::keys_of(body["samples"][0]).size(), 23u);
  // The timestamp comes from the fixed utc_now callback, not from the manual clock that times the
  // cadence. It is therefore the same however far that clock has moved.
  EXPECT_EQ(body["samples"][0]["sample_ts"], "2026-01-01T12:00:00+00:00");
  EXPECT_EQ(body["samples"][0]["raw_nav"], parse_json(R"({"nav1_frequency_mhz": 110.5})"));
  EXPECT_EQ(u.stats()["nav_diag_batches_sent"], 1);
  // The reply carries no "enabled" field. A plain success is enough for the server to count as
  // enabled.
  EXPECT_EQ(u.stats()["nav_diag_server_enabled"], true);
}

// Each row queues two batches, one of 20 samples and one of a single sample, so the effect of the
// first reply on the batch still waiting can be seen.
TEST(MsfsNavUpload, ServerAnswersClassifyTheBatch) {
  struct Row {
    const char* name;
    std::vector<test::ReplyScript> replies;
    int sent, failed, requests;
    // Kept as text because the state has three values: true, false, and null when no reply has
    // settled it. A 400 fails the batch but leaves null, while a 404 sets false.
    const char* server_enabled;  // JSON text
  };
  const Row rows[] = {
      {"enabled false", {{.status = 200, .body = R"({"ok": true, "enabled": false})"}}, 1, 0, 1, "false"},
      {"enabled 0", {{.status = 200, .body = R"({"ok": true, "enabled": 0})"}}, 1, 0, 1, "false"},
      {"not found", {{.status = 404, .body = "{}"}}, 0, 1, 1, "false"},
      {"bad request", {{.status = 400, .body = "{}"}}, 0, 1, 1, "null"},
      {"503 then ok", {{.status = 503, .body = "{}"}, {.status = 200, .body = R"({"ok": true})"}}, 2, 1, 2, "true"},
      {"503 twice", {{.status = 503, .body = "{}"}}, 0, 3, 2, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::FakeBackend backend;
    backend.script(kRoute, row.replies);
    Uploader u(http_to(backend));
    u.collect(20);  // one full batch
    u.collect(1);
    u.collector->end_session();  // and a second of one sample
    ASSERT_TRUE(u.collector->process_one_for_test());
    // Rows that begin with a 503 take the retry path, which makes three requests in all: first
    // batch, second batch, then the first one again.
    if (row.requests == 2) {
      // Re-queued behind the other batch with the same body.
      ASSERT_EQ(u.collector->queued_batches(), 2u);
      ASSERT_TRUE(u.collector->process_one_for_test());  // the second batch
      // The clock has not moved since the failure, so process_one_for_test takes a retry without
      // waiting for its due time. The worker thread does wait for it.
      ASSERT_TRUE(u.collector->process_one_for_test());  // the retry
      const auto requests = backend.requests();
      ASSERT_EQ(requests.size(), 3u);
      // The raw text is compared so that the batch_uuid is covered too: a retry repeats the same
      // identifier and samples and does not build a new batch.
      EXPECT_EQ(requests[2].raw_body, requests[0].raw_body);
      EXPECT_EQ(u.stats()["nav_diag_batches_sent"], row.sent);
      // Failures count attempts, not batches. When each reply is 503, the first batch, the second
      // and the retry give 3; when the server recovers after one 503, the result is 1 failed and 2
      // sent.
      EXPECT_EQ(u.stats()["nav_diag_batches_failed"], row.failed);
      // A second failure gives the first batch up; the other one waits for its own retry.
      EXPECT_EQ(u.collector->queued_batches(), row.failed == 3 ? 1u : 0u);
      continue;
    }
    // The server's refusal of the session empties the queue only for "enabled" false.
    const bool queue_kept = std::string(row.name) != "enabled false";
    EXPECT_EQ(u.collector->queued_batches(), queue_kept ? 1u : 0u);
    EXPECT_EQ(u.stats()["nav_diag_batches_sent"], row.sent);
    EXPECT_EQ(u.stats()["nav_diag_batches_failed"], row.failed);
    EXPECT_EQ(test::compact_text(u.stats()["nav_diag_server_enabled"]), row.server_enabled);
    // A new flight session forgets the server's answer.
    u.clock.advance(5.0);
    const Json profile("fbw_a32nx");
    NavObservation o;
    o.session_active = true;
    o.session_id = "sess-1";  // end_session forgot it: a new session
    o.phase = "approach";
    o.profile = &profile;
    o.raw_payload = &upload_packet();
    o.context = &u.context;
    EXPECT_TRUE(u.collector->observe(o));
    EXPECT_EQ(test::compact_text(u.stats()["nav_diag_server_enabled"]), "null");
  }
}

// A 404 and an "enabled" false both stop further collection for the session, although they count
// differently as failed and sent.
TEST(MsfsNavUpload, SessionRefusalStopsCollectionUntilTheNextSession) {
  for (const char* reply : {R"({"ok": true, "enabled": false})", "404"}) {
    SCOPED_TRACE(reply);
    test::FakeBackend backend;
    if (std::string(reply) == "404") {
      backend.script(kRoute, {{.status = 404, .body = "{}"}});
    } else {
      backend.script(kRoute, {{.status = 200, .body = reply}});
    }
    Uploader u(http_to(backend));
    // Twenty samples cut a batch by count, so end_session is not needed and the session stays
    // open. That matters because ending it would forget the server's answer.
    u.collect(20);
    ASSERT_TRUE(u.collector->process_one_for_test());
    const Json profile("fbw_a32nx");
    NavObservation o;
    o.session_active = true;
    o.session_id = u.session;
    o.phase = "approach";
    o.profile = &profile;
    o.raw_payload = &upload_packet();
    o.context = &u.context;
    // Five seconds is well past the one-second cadence, so the refusal that follows comes from the
    // server's answer and not from timing. The new session id is accepted at the same clock time.
    u.clock.advance(5.0);
    EXPECT_FALSE(u.collector->observe(o));
    o.session_id = "sess-2";
    EXPECT_TRUE(u.collector->observe(o));
  }
}

TEST(MsfsNavUpload, NoTransportCountsFailedAndAFullQueueDropsTheOldest) {
  Uploader u(nullptr);
  u.collect(80);  // four batches of 20: the oldest is pushed out
  EXPECT_EQ(u.collector->queued_batches(), 3u);
  EXPECT_EQ(u.stats()["nav_diag_batches_dropped"], 1);
  while (u.collector->process_one_for_test()) {
  }
  // Three batches give exactly three failures, so a batch without a transport is given up at once.
  // A retry would have raised the count, and the figure for dropped batches stays at 1 because
  // failures are kept apart from it.
  EXPECT_EQ(u.stats()["nav_diag_batches_failed"], 3);
  EXPECT_EQ(u.stats()["nav_diag_batches_dropped"], 1);
  EXPECT_EQ(u.stats()["nav_diag_batches_sent"], 0);
}

// A transport that raises, answers a list, or answers "retryable" not exactly true.
class OddTransport final : public DiagnosticTransport {
 public:
  explicit OddTransport(Result<Json> answer) : answer_(std::move(answer)) {}
  Result<Json> send(std::string_view, const Json&) override { return answer_; }

 private:
  Result<Json> answer_;
};

TEST(MsfsNavUpload, OddAnswersAreFailuresThatAreNotRetried) {
  // Covers an error result, a list, a null and two objects whose "retryable" is the number 1 or
  // the text "true". None of them is the JSON boolean true, so each batch fails once and leaves
  // the queue.
  const Result<Json> answers[] = {
      Error{"TimeoutError", "timed out"},
      parse_json("[1]"),
      Json(),
      parse_json(R"({"ok": false, "retryable": 1})"),
      parse_json(R"({"ok": false, "retryable": "true"})"),
  };
  for (const Result<Json>& answer : answers) {
    Uploader u(std::make_shared<OddTransport>(answer));
    u.collect(1);
    u.collector->end_session();
    ASSERT_TRUE(u.collector->process_one_for_test());
    EXPECT_EQ(u.stats()["nav_diag_batches_failed"], 1);
    EXPECT_EQ(u.collector->queued_batches(), 0u);
  }
}

TEST(MsfsNavUpload, ConcurrentWorkerSendsCutsByLatencyRetriesWhenDueAndStopsOnClose) {
  test::FakeBackend backend;
  backend.script(kRoute, {{.status = 503, .body = "{}"}, {.status = 200, .body = R"({"ok": true})"}});
  // The worker runs on real time but reads the manual clock. The test therefore moves the clock
  // and then polls for up to ten real seconds until the counters show the result.
  Uploader u(http_to(backend), /*start_worker=*/true);
  u.collect(2);
  // 20 s after the first pending sample the worker cuts the batch on its own.
  u.clock.advance(18.0);
  ASSERT_TRUE(test::within(10.0, [&] { return u.stats()["nav_diag_batches_failed"] == 1; }));
  // The retry waits for its not-before time on the collector's clock.
  EXPECT_EQ(u.collector->queued_batches(), 1u);
  u.clock.advance(5.0);
  ASSERT_TRUE(test::within(10.0, [&] { return u.stats()["nav_diag_batches_sent"] == 1; }));
  EXPECT_EQ(backend.requests().size(), 2u);
  u.collect(1);
  u.collector->close();
  // close cut the last sample; the worker sends it before it ends.
  ASSERT_TRUE(test::within(10.0, [&] { return u.stats()["nav_diag_batches_sent"] == 2; }));
  // Observations are still accepted after close, so this sample is pending when the second close
  // cuts it. No worker is left to send the batch.
  u.collect(1);
  u.collector->close(-1.0);  // returns at once; the worker has ended, so the batch stays queued
  ASSERT_TRUE(test::within(10.0, [&] { return u.collector->queued_batches() == 1u; }));
}

}  // namespace
}  // namespace flyvane_v2::core::msfs_nav_diagnostics
