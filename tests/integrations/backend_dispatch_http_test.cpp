// The dispatch hook over the HTTP transport and the fake backend, and through the transport
// runtime's two lanes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_privacy.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "support/fake_backend.hpp"
#include "support/flight_ticks.hpp"
#include "support/json.hpp"

namespace flyvane_v2::integrations {
namespace {

using test::FakeBackend;
using test::parse_json;
using test::ReplyScript;
using Status = BackendDispatchStatus;

using test::kTelemetry;
using test::kFinish;

// The timeout bounds how long a hanging reply can hold a test: 0.5 s where time-outs are provoked
// on purpose, 3 s where another request has to finish in the meantime.
std::shared_ptr<HttpJsonBackendTransport> http_to(const FakeBackend& backend, double timeout = 2.0) {
  HttpJsonBackendTransportOptions options;
  options.base_url = backend.base_url();
  options.api_key = "k-123";
  options.timeout_sec = timeout;
  options.persistent_telemetry = true;
  return std::make_shared<HttpJsonBackendTransport>(options);
}

TEST(BackendDispatchOverHttp, ProjectedBodyOnTheWireAndTheServersDuplicate) {
  FakeBackend backend(FakeBackend::Options{.idempotency = true});
  BackendDispatchHookOptions options;
  options.transport = http_to(backend);
  // With the hook's own memory of successes on, the second dispatch could be answered without a
  // request, and the server's duplicate answer would never be seen.
  options.deduplicate_successful = false;
  BackendDispatchHook hook(options);
  core::TelemetrySample sample("xplane", 5.0);
  sample.logical_ts = 5.0;
  // JSON has no NaN, so this value has to reach the wire as null for the body to parse at all.
  sample.vs_fpm = std::numeric_limits<double>::quiet_NaN();
  // This field, the raw_value below and FMA_observations in the metadata are diagnostic details.
  // Nothing here grants consent, so the projection has to take out all three while vs_fpm's fresh
  // flag and bounces stay.
  sample.approach_observations = parse_json(R"({"profile": "zibo", "sources": []})");
  sample.field_freshness = parse_json(R"({"vs_fpm": {"raw_value": 3, "fresh": true}})");
  TelemetryPointRequest point;
  point.session_id = "s1";
  point.sample = &sample;
  point.point_sequence = 1;
  point.metadata = parse_json(R"({"FMA_observations": {"x": 1}, "bounces": 0})");

  const BackendDispatchResult first = *hook.dispatch_telemetry_point(point);
  ASSERT_EQ(first.status, Status::ACCEPTED) << first.transport_response->dump();
  const std::vector<test::RecordedRequest> requests = backend.requests();
  ASSERT_EQ(requests.size(), 1U);
  ASSERT_TRUE(requests[0].body.has_value()) << requests[0].raw_body;  // no NaN token on the wire
  const Json& wire = *requests[0].body;
  EXPECT_TRUE(wire["payload"]["sample"]["vs_fpm"].is_null());
  EXPECT_FALSE(wire["payload"]["sample"].contains("approach_observations"));
  EXPECT_EQ(wire["payload"]["sample"]["field_freshness"].dump(), R"({"vs_fpm":{"fresh":true}})");
  // The projection also leaves its own record in the metadata: the capture state and the reason
  // why the details are missing.
  EXPECT_EQ(wire["payload"]["metadata"].dump(),
            R"({"bounces":0,"diagnostic_capture":{"schema":"flyvane.diagnostic_capture.v1","state":"NOT_AUTHORIZED",)"
            R"("reason":"CONSENT_OFF"}})");
  // The key is taken from the projected body, the very bytes that went out.
  EXPECT_EQ(first.dispatch_key, "event:" + wire["event_id"].get<std::string>());
  EXPECT_EQ(first.transport_response->at("http_status"), 200);

  const BackendDispatchResult again = *hook.dispatch_telemetry_point(point);
  EXPECT_EQ(again.status, Status::DUPLICATE);
  // A duplicate still counts as dispatched, since the backend has the event. It saw one event id
  // twice, hence the count of 2 below.
  EXPECT_TRUE(again.dispatched);
  EXPECT_EQ(backend.logical_events().begin()->second, 2U);
  EXPECT_EQ(backend.requests()[1].raw_body, requests[0].raw_body);  // a retry is the same event
}

// A point as the X-Plane listener publishes it leaves with its freshness map written straight
// into the text: the bytes of its whole projected body, on the first attempt and the retry.
TEST(BackendDispatchOverHttp, ListenerPointLeavesAsItsWholeBody) {
  FakeBackend backend;
  // The 503 uses up the first of the two attempts, so the same spliced point has to be written out
  // a second time.
  backend.script(kTelemetry, {ReplyScript{503, {}, "busy"}, ReplyScript{200, {}, R"({"status": "accepted"})"}});
  BackendDispatchHookOptions options;
  options.transport = http_to(backend);
  options.max_attempts = 2;
  BackendDispatchHook hook(options);
  const test::ScriptedFlight flight({.sim_rate = 4.0, .cruise_sec = 10.0});
  test::FlightTicks ticks(test::FlightSimulator::xplane, flight);
  // The request below takes a bare pointer, so this shared pointer has to stay alive until the
  // dispatch has returned.
  const std::shared_ptr<const core::TelemetrySample> sample = test::first_sample_in(ticks, test::ScriptedStage::cruise);
  TelemetryPointRequest point;
  point.session_id = "s1";
  point.sample = sample.get();
  point.point_sequence = 7;
  point.metadata = parse_json(R"({"bounces": 0})");

  // The reference text is built the long way: the complete body as a tree, the privacy projection
  // applied by hand without consent, then one dump. The dispatch has to arrive at the same bytes
  // by the spliced route.
  BackendDispatchEnvelope whole = *hook.prepare_telemetry_point(point);
  EXPECT_EQ(whole.splice.block, nullptr);
  ASSERT_FALSE(core::diagnostic_privacy::apply_to_envelope(whole.body, nullptr, 0.0).has_value());
  pyjson::DumpsOptions wire;
  // Has to match how the transport writes numbers that are not finite; otherwise such a value
  // would make the texts differ though the bodies agree.
  wire.non_finite_as_null = true;
  const std::string expected = pyjson::dumps(whole.body, wire);

  // Shows that this sample really takes the spliced route. Without the check the comparison could
  // pass with both texts made from a tree.
  ASSERT_NE(hook.prepare_spliced_telemetry_point(point)->splice.block, nullptr);
  const BackendDispatchResult sent = *hook.dispatch_telemetry_point(point);
  EXPECT_EQ(sent.status, Status::ACCEPTED);
  EXPECT_EQ(sent.attempts, 2);
  const std::vector<test::RecordedRequest> requests = backend.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].raw_body, expected);
  EXPECT_EQ(requests[1].raw_body, expected);
}

// One transport sends points of very different sizes in turn, its freshness map written
// straight into the text (X-Plane) or the whole body as a tree (MSFS), its room for the next
// text made from the last one's: each leaves as the bytes of its own whole projected body.
TEST(BackendDispatchOverHttp, PointsOfChangingSizeLeaveAsTheirWholeBodies) {
  FakeBackend backend;
  BackendDispatchHookOptions options;
  options.transport = http_to(backend);
  BackendDispatchHook hook(options);
  const test::ScriptedFlight flight({.sim_rate = 4.0, .cruise_sec = 10.0});
  test::FlightTicks ticks(test::FlightSimulator::xplane, flight);
  const std::shared_ptr<const core::TelemetrySample> xplane = test::first_sample_in(ticks, test::ScriptedStage::cruise);
  // The same readings under another simulator name: the name alone moves the point from the
  // spliced route to the whole tree, as the check on splice.block in the loop confirms.
  core::TelemetrySample msfs = *xplane;
  msfs.sim = "msfs";
  const auto metadata_of = [](std::size_t note_bytes) {
    Json metadata = parse_json(R"({"bounces": 0, "ratio": 0.1, "big": 10000000000000000.0, "neg": -7})");
    // The quote, backslash, accented letter and newline at the end put characters that need care
    // in JSON behind the long run of x, so the written text is longer than the note itself.
    metadata["note"] = std::string(note_bytes, 'x') + "\"\\\u00e9\n";
    return metadata;
  };
  struct Row {
    const char* name;
    const core::TelemetrySample* sample;
    std::size_t note_bytes;
  };
  // The order of the rows matters, as each size is judged against the one before: 10 to 600,000
  // bytes forces a large growth, 640,000 a small one, and 0 leaves far more room than is needed.
  // The last three rows change between tree and splice on the same transport.
  const Row rows[] = {{"first, no size known", xplane.get(), 10},
                      {"far larger than the last", xplane.get(), 600'000},
                      {"the same size again", xplane.get(), 600'000},
                      {"a little larger", xplane.get(), 640'000},
                      {"far smaller", xplane.get(), 0},
                      {"a tree, larger", &msfs, 300'000},
                      {"a tree, smaller", &msfs, 1000},
                      {"spliced after a tree", xplane.get(), 5000}};
  std::int64_t sequence = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetryPointRequest point;
    point.session_id = "s1";
    point.sample = row.sample;
    // Numbers the points from 1 to 8. Each is sent once, so the number is also the count of
    // requests the backend should hold after the row.
    point.point_sequence = ++sequence;
    point.metadata = metadata_of(row.note_bytes);
    BackendDispatchEnvelope whole = *hook.prepare_telemetry_point(point);
    ASSERT_FALSE(core::diagnostic_privacy::apply_to_envelope(whole.body, nullptr, 0.0).has_value());
    pyjson::DumpsOptions wire;
    wire.non_finite_as_null = true;
    const std::string expected = pyjson::dumps(whole.body, wire);

    EXPECT_EQ(hook.prepare_spliced_telemetry_point(point)->splice.block != nullptr, row.sample == xplane.get());
    EXPECT_EQ(hook.dispatch_telemetry_point(point)->status, Status::ACCEPTED);
    const std::vector<test::RecordedRequest> requests = backend.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(sequence));
    EXPECT_EQ(requests.back().raw_body.size(), expected.size());
    // Compared inside EXPECT_TRUE, a mismatch prints just false; EXPECT_EQ would print both
    // bodies, which run to more than 600,000 bytes in the larger rows.
    EXPECT_TRUE(requests.back().raw_body == expected);
  }
}

TEST(BackendDispatchOverHttp, StatusesAttemptsAndFailures) {
  FakeBackend backend;
  BackendDispatchHookOptions options;
  options.transport = http_to(backend, 0.5);
  options.max_attempts = 2;
  BackendDispatchHook hook(options);
  // One failure and one success fit exactly into max_attempts = 2, and only the failed attempt
  // leaves a message in the result.
  backend.script(kFinish, {ReplyScript{503, {}, "busy"}, ReplyScript{200, {}, R"({"status": "accepted"})"}});
  const BackendDispatchResult retried = hook.dispatch_flight_finished(nullptr);
  EXPECT_EQ(retried.status, Status::ACCEPTED);
  EXPECT_EQ(retried.attempts, 2);
  EXPECT_EQ(retried.messages, std::vector<std::string>{"Transport reported failure-safe state on attempt 1."});

  // A captive portal's page in the backend's place is a failure tried again, not an acceptance.
  core::FlightFinishedPayload other;
  // This hook remembers successes by event, so a case that follows an accepted one needs a new id;
  // under the old id it would come back as a duplicate without any request.
  other.event_id = "evt_portal";
  // The status is 200, so only the content type and the body can tell this page from an answer of
  // the backend.
  const ReplyScript portal{200, {}, "<html><body>Sign in to the hotel Wi-Fi</body></html>", 0.0,
                           ReplyScript::Mode::normal, 0.1, {}, "text/html"};
  backend.script(kFinish, {portal, ReplyScript{200, {}, R"({"status": "accepted"})"}});
  const BackendDispatchResult recovered = hook.dispatch_flight_finished(&other);
  EXPECT_EQ(recovered.status, Status::ACCEPTED);
  EXPECT_EQ(recovered.attempts, 2);
  other.event_id = "evt_portal_only";
  // Now the page is the only scripted reply, so no attempt gets a real answer and the result ends
  // as a retryable failure that quotes the start of the page.
  backend.script(kFinish, {portal});
  const BackendDispatchResult portal_only = hook.dispatch_flight_finished(&other);
  EXPECT_EQ(portal_only.status, Status::FAILED_SAFE);
  EXPECT_FALSE(portal_only.dispatched);
  ASSERT_TRUE(portal_only.error.has_value());
  EXPECT_TRUE(portal_only.error->retryable);
  EXPECT_TRUE(portal_only.error->message.starts_with("The answer to the flight finish was not the backend's (HTTP 200, "
                                                     "text/html; body: <html><body>Sign in"))
      << portal_only.error->message;
  // Counted before the same id is sent again: the failure must not have been remembered as a
  // success, so exactly one more request has to arrive.
  const std::size_t sent = backend.requests().size();
  backend.script(kFinish, {ReplyScript{200, {}, R"({"status": "accepted"})"}});
  EXPECT_EQ(hook.dispatch_flight_finished(&other).status, Status::ACCEPTED);  // not skipped as already sent
  EXPECT_EQ(backend.requests().size(), sent + 1);

  other.event_id = "evt_other";
  // A 422 refuses the content, which a repeat would not change: one attempt is made although two
  // are allowed, and the backend's detail text becomes the error message.
  backend.script(kFinish, {ReplyScript{422, {}, R"({"detail": "missing landing"})"}});
  const BackendDispatchResult invalid = hook.dispatch_flight_finished(&other);
  EXPECT_EQ(invalid.status, Status::INVALID);
  EXPECT_EQ(invalid.attempts, 1);
  EXPECT_EQ(invalid.error->message, "missing landing");
  EXPECT_FALSE(invalid.error->retryable);

  other.event_id = "evt_processing";
  backend.script(kFinish, {ReplyScript{202, {}, R"({"status": "processing"})"}});
  EXPECT_EQ(hook.dispatch_flight_finished(&other).status, Status::PROCESSING);

  // A one-shot reply that never comes is raised by the transport, contained by the hook.
  other.event_id = "evt_hang";
  // The single entry serves both attempts, so the call waits out the 0.5 s limit twice, about a
  // second in all, before it gives up.
  backend.script(kFinish, {ReplyScript{.mode = ReplyScript::Mode::hang}});
  const BackendDispatchResult hung = hook.dispatch_flight_finished(&other);
  EXPECT_EQ(hung.status, Status::FAILED_SAFE);
  EXPECT_EQ(hung.attempts, 2);
  EXPECT_EQ(hung.error->kind, "TimeoutError");
  EXPECT_TRUE(hung.error->retryable);
  EXPECT_EQ(hung.messages.back(), "Transport exception on attempt 2: TimeoutError.");

  BackendDispatchHookOptions refused_options;
  HttpJsonBackendTransportOptions closed;
  // Nothing listens on this port, so the connection is refused at once instead of timing out.
  closed.base_url = "http://127.0.0.1:" + std::to_string(test::closed_port());
  refused_options.transport = std::make_shared<HttpJsonBackendTransport>(closed);
  BackendDispatchHook refused(refused_options);
  const BackendDispatchResult unreachable = refused.dispatch_flight_started(nullptr);
  EXPECT_EQ(unreachable.status, Status::FAILED_SAFE);
  // A refused connection comes back from the transport as a response that carries an error class,
  // unlike the time-out above, which is raised and reported under the exception's own name.
  EXPECT_EQ(unreachable.error->kind, "transport_response_error");
  EXPECT_TRUE(unreachable.error->retryable);
  EXPECT_EQ(unreachable.transport_response->at("error_class"), "ConnectionRefusedError");
}

// The backend's answers to a finish as the dispatch reads them: a 204 and a 2xx with
// nothing in it are accepted on the first attempt and read as taken without a body; an
// object the backend wrote, whatever its status, is its answer and never reads so.
TEST(BackendDispatchOverHttp, AFinishTakenWithoutABodyIsAcceptedAndReadsSo) {
  FakeBackend backend;
  BackendDispatchHookOptions options;
  options.transport = http_to(backend);
  // Three attempts are allowed so that the expected count of 1 shows that an empty answer is not
  // taken for a failure and tried again.
  options.max_attempts = 3;
  // All the cases send the same null finish, so none of them may be skipped because an earlier one
  // was accepted.
  options.deduplicate_successful = false;
  BackendDispatchHook hook(options);
  // Blank text and a JSON null count as no content, just as an empty body does. An empty object, a
  // list or an object with status "error" is content, so the flag is false there although the
  // dispatch accepts them too.
  const struct {
    int status;
    const char* body;
    bool without_content;
  } cases[] = {
      {204, "", true},
      {200, "", true},
      {200, " \r\n", true},
      {200, "null", true},
      {200, R"({"status": "accepted"})", false},
      {200, R"({"status": "accepted", "flight_id": 7})", false},
      {200, R"({"status": "error", "message": "Sign in to continue"})", false},
      {200, "{}", false},
      {200, "[1, 2]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    backend.script(kFinish, {ReplyScript{c.status, {}, c.body}});
    // The fake backend keeps its requests across the cases, so each case checks for a growth of
    // one instead of a fixed total.
    const std::size_t before = backend.requests().size();
    const BackendDispatchResult result = hook.dispatch_flight_finished(nullptr);
    EXPECT_EQ(result.status, Status::ACCEPTED);
    EXPECT_TRUE(result.dispatched);
    EXPECT_EQ(result.attempts, 1);
    EXPECT_EQ(backend.requests().size(), before + 1);
    EXPECT_EQ(core::accepted_without_content(result), c.without_content);
  }
}

// A stored finish sent again goes out even when an earlier answer for it was taken as
// accepted: that answer named no flight, so only the backend's next one can.
TEST(BackendDispatchOverHttp, AStoredFinishSentAgainIsNotSkippedAsAlreadySent) {
  FakeBackend backend;
  // The first answer reads as accepted because of its HTTP status, despite the "error" inside; the
  // second is the one that names the flight.
  backend.script(kFinish, {ReplyScript{200, {}, R"({"status": "error", "message": "Sign in to continue"})"},
                           ReplyScript{200, {}, R"({"status": "duplicate", "flight_id": 7})"}});
  BackendDispatchHookOptions options;
  options.transport = http_to(backend);
  // The options keep their default for remembering successes, and the skipped second dispatch
  // below depends on it.
  BackendDispatchHook hook(options);
  const Json stored = parse_json(R"({"event_id": "evt_stored", "session_id": "s1", "flight_outcome": "completed"})");

  EXPECT_EQ(hook.dispatch_flight_finished_mapping(stored).status, Status::ACCEPTED);
  const BackendDispatchResult skipped = hook.dispatch_flight_finished_mapping(stored);
  EXPECT_EQ(skipped.status, Status::DUPLICATE);
  // Two kinds of duplicate carry the same status here. Zero attempts means the hook answered from
  // memory; one attempt, as in the resend below, means the backend itself said so.
  EXPECT_EQ(skipped.attempts, 0);
  EXPECT_EQ(backend.requests().size(), 1U);

  const BackendDispatchResult again = hook.resend_flight_finished_mapping(stored);
  EXPECT_EQ(again.status, Status::DUPLICATE);
  EXPECT_EQ(again.attempts, 1);
  ASSERT_EQ(backend.requests().size(), 2U);
  // Equal bytes mean an equal event id, by which a backend can recognise the resent finish as the
  // flight it already holds.
  EXPECT_EQ(backend.requests()[1].raw_body, backend.requests()[0].raw_body);
  EXPECT_EQ(again.transport_response->at("flight_id"), 7);
}

TEST(BackendDispatchOverHttp, FinishCompletesWhileATelemetryPointHangs) {
  FakeBackend backend;
  backend.script(kTelemetry, {ReplyScript{.mode = ReplyScript::Mode::hang}});
  BackendDispatchHookOptions options;
  // These three seconds are the window in which the finish has to get through; with a much shorter
  // limit the point could end first and the order would show nothing.
  options.transport = http_to(backend, 3.0);
  BackendDispatchHook hook(options);
  core::ClientTransportRuntime runtime;
  // The flags are written on the runtime's threads and read on this one, hence atomic. They are
  // declared after the runtime and so destroyed before it, which is why both works have to be over
  // before the test returns.
  std::atomic<bool> telemetry_done{false};
  std::atomic<bool> finish_done{false};
  std::atomic<bool> finish_first{false};
  ASSERT_TRUE(runtime.submit_telemetry({.session_id = "s1",
                                        .sequence = 1,
                                        .work =
                                            [&] {
                                              TelemetryPointRequest point;
                                              point.session_id = "s1";
                                              point.point_sequence = 1;
                                              (void)hook.dispatch_telemetry_point(point);
                                              // Set only once the dispatch has returned, so while
                                              // it is false the point still occupies its lane.
                                              telemetry_done.store(true);
                                              return core::TransportResult{};
                                            }}));
  // The point is on the wire before the finish is submitted.
  while (backend.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(runtime.submit_finish({.session_id = "s1",
                                     .dedupe_key = "evt_finish",
                                     .work =
                                         [&] {
                                           const BackendDispatchResult result = hook.dispatch_flight_finished(nullptr);
                                           // Judged inside the work, at the moment the finish
                                           // returns. Read later from the test's thread,
                                           // telemetry_done could have turned true in between and
                                           // hidden the right order.
                                           finish_first.store(!telemetry_done.load() && result.status == Status::ACCEPTED);
                                           // Stored after finish_first, so that a waiting thread
                                           // that sees this flag also sees the verdict.
                                           finish_done.store(true);
                                           return core::TransportResult{};
                                         }}));
  // The lanes use the hook: wait for both works before anything here goes out of scope.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ten seconds leave ample room for the point's limit of three. The loop after it has no
  // deadline, because the telemetry work still refers to the hook and the flags on this stack.
  while (!(finish_done.load() && telemetry_done.load()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (!telemetry_done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(finish_first.load());
  EXPECT_TRUE(telemetry_done.load());  // the hanging point ended in its own time-out
  runtime.shutdown();
}

}  // namespace
}  // namespace flyvane_v2::integrations
