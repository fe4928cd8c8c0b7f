/*
 * Checks the upload of a flight evidence bundle from the starting call, over a lane of the
 * transport runtime, to the completion that writes a line or leaves a mark. EvidenceWindow
 * supplies the callbacks the upload asks for its switches, payload, sender and runtime. Evidence
 * ties that window to a real runtime and a pump, so with threaded lanes a completion runs only
 * when the test pumps. The upload holds a key from the start until the completion, which is why
 * tests read keys() both before and after pumping.
 */
#include "flyvane_v2/launcher/outbound/flight_evidence_upload.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "support/fake_backend.hpp"
#include "support/json.hpp"
#include "support/loopback_hook.hpp"
#include "support/recording_upload_marks.hpp"
#include "support/ui_pump.hpp"

namespace flyvane_v2::launcher {
namespace {

using integrations::BackendDispatchResult;
using test::compact_text;

// Scripted replies and the request count both go by this path, so it has to equal the path the
// hook posts to; otherwise a count of zero would prove nothing.
constexpr const char* kEvidencePath = "/api/flyvane/v2/flight-evidence";

struct EvidenceWindow final : test::RecordingUploadMarks {
  bool enabled = true;
  // A value stops the upload before its payload is built; nullopt lets it through.
  std::optional<std::string> block_guidance;
  FlightEvidenceDispatcher send;
  core::ClientTransportRuntime* runtime = nullptr;
  // The outer spaces are there to be trimmed: the key in flight is expected as "evt_evidence_1".
  std::string event_id = " evt_evidence_1 ";
  std::vector<std::string> finish_statuses;  // what each payload build was given

  // The callbacks read the fields when they are called, so a test can change a switch or the event
  // id after the upload was built. They capture this, so the window must not move.
  FlightEvidenceContext context() {
    return FlightEvidenceContext{
        .marks = recorder(),
        .upload_enabled = [this] { return enabled; },
        .should_block_backend_dispatch = [this](std::string_view, std::string_view) { return block_guidance; },
        .dispatcher = [this] { return send; },
        .build_payload =
            [this](const core::FlightEvidenceUploadArgs& args, const Json& finish_dispatch_status) {
              // Recorded on every build, so an empty list proves that the upload stopped before it
              // reached the payload.
              finish_statuses.push_back(compact_text(finish_dispatch_status));
              Json payload = Json::object();
              payload["event_id"] = event_id;
              payload["session_id"] = args.session_id ? Json(*args.session_id) : Json();
              return payload;
            },
        .transport_runtime = [this]() -> core::ClientTransportRuntime& { return *runtime; }};
  }
};

// The upload over a real transport runtime whose callbacks wait for the test's pump, or
// whose lanes run inside the upload's call.
struct Evidence {
  enum class Lanes { threads, synchronous };
  explicit Evidence(Lanes lanes = Lanes::threads) {
    core::ClientTransportRuntimeOptions options;
    if (lanes == Lanes::threads) {
      // Posting to the pump keeps completions on the test's thread, so window and upload need no
      // locking there.
      options.callback_dispatcher = [this](std::function<void()> callback) { return pump.post(std::move(callback)); };
    } else {
      options.synchronous_lanes = true;
    }
    runtime = std::make_unique<core::ClientTransportRuntime>(options);
    // The upload member was already built from window.context() when this body runs. That works
    // because the transport_runtime callback dereferences the pointer only when it is called, so
    // no upload may start before this line.
    window.runtime = runtime.get();
  }
  // Stops the lanes before the members go, since callbacks still use the pump and the window. One
  // test has already shut the runtime down, so this can be a second call.
  ~Evidence() { runtime->shutdown({.join_timeout_sec = 5.0}); }
  void send_to(const test::FakeBackend& backend) {
    hook = test::loopback_dispatch_hook(backend.base_url(), "k-123");
    // The lambda holds its own share of the hook, which keeps it alive during a send. All starts
    // of one Evidence use this same hook, and the duplicate test depends on what it remembers.
    window.send = [hook = hook](const Json& payload) { return hook->dispatch_flight_evidence(&payload); };
  }
  void start(const BackendDispatchResult* finish = nullptr) {
    upload._dispatch_flight_evidence_non_blocking(
        core::FlightEvidenceUploadArgs{.session_id = "sess-a", .flight_id = "flt-a", .finish_dispatch_result = finish});
  }
  std::string keys() {
    std::string out;
    for (const std::string& key : upload.upload_keys_inflight()) out += key + " ";
    return out;
  }
  // Stays true after the first line or mark, so a test with a further upload has to wait for a
  // line count instead.
  bool settled() { return !window.lines.empty() || !window.marks.empty(); }

  // Order matters: the upload is built from the window and so comes after it. Destruction runs
  // backwards, and the pump and window outlive the runtime that calls them.
  EvidenceWindow window;
  test::UiPump pump;
  std::unique_ptr<core::ClientTransportRuntime> runtime;
  std::shared_ptr<integrations::BackendDispatchHook> hook;
  FlightEvidenceUpload upload{window.context()};
};

std::size_t evidence_requests(const test::FakeBackend& backend) {
  std::size_t count = 0;
  for (const test::RecordedRequest& request : backend.requests()) count += request.path == kEvidencePath ? 1 : 0;
  return count;
}

TEST(FlightEvidenceUpload, KeyIsTheTrimmedEventIdElseSessionAndFlight) {
  const std::optional<std::string> none;
  EXPECT_EQ(flight_evidence_upload_key(test::parse_json(R"({"event_id":"  evt_evidence_ab  "})"), "s", "f"),
            "evt_evidence_ab");
  // A blank or null event id counts as none. Then session and flight form the key, with a dash for
  // a part that is absent or empty, as in "sess-a:-".
  EXPECT_EQ(flight_evidence_upload_key(test::parse_json(R"({"event_id":"   "})"), "sess-a", none), "sess-a:-");
  EXPECT_EQ(flight_evidence_upload_key(test::parse_json(R"({"event_id":null})"), std::string(), std::string()), "-:-");
  EXPECT_EQ(flight_evidence_upload_key(Json::object(), none, "flt-a"), "-:flt-a");
}

// Accepted, duplicate and a general failure such as 503 end in a log line. A refused API key (401)
// and an unknown session (404) leave only a mark, which carries the path and the status.
TEST(FlightEvidenceUpload, BackendAnswersOnTheGeneralLaneGiveTheirLineOrMark) {
  struct Row {
    test::ReplyScript reply;
    const char* line;  // nullptr: no line of the upload
    const char* mark;  // nullptr: none
  };
  const Row rows[] = {
      {{.status = 200, .body = R"({"status":"accepted"})"},
       "Flight evidence upload | session=sess-a flight=flt-a status=accepted", nullptr},
      {{.status = 200, .body = R"({"status":"duplicate"})"},
       "Flight evidence upload | session=sess-a flight=flt-a status=duplicate", nullptr},
      {{.status = 503, .body = R"({"error":"busy"})"},
       "Backend send failed (flight evidence, session=sess-a): busy", nullptr},
      {{.status = 401, .body = R"({"error":"bad api key"})"}, nullptr,
       "api_key /api/flyvane/v2/flight-evidence 401 bad api key"},
      {{.status = 404, .body = R"({"error":"session not found"})"}, nullptr,
       "session /api/flyvane/v2/flight-evidence 404 sess-a flt-a"},
  };
  for (const Row& row : rows) {
    test::FakeBackend backend;
    backend.script(kEvidencePath, {row.reply});
    Evidence e;
    e.send_to(backend);
    // The completion waits for the pump, so even a very quick reply cannot free the key before the
    // next check.
    e.start();
    EXPECT_EQ(e.keys(), "evt_evidence_1 ") << row.reply.body;  // in flight until the completion has run
    ASSERT_TRUE(e.pump.run_until([&] { return e.settled(); })) << row.reply.body;
    // PrintToString shows an empty vector as "{}", so a row with nullptr demands that there is no
    // line at all, not just a different one.
    EXPECT_EQ(testing::PrintToString(e.window.lines),
              row.line ? "{ " + testing::PrintToString(std::string(row.line)) + " }" : "{}")
        << row.reply.body;
    EXPECT_EQ(testing::PrintToString(e.window.marks),
              row.mark ? "{ " + testing::PrintToString(std::string(row.mark)) + " }" : "{}")
        << row.reply.body;
    EXPECT_EQ(e.keys(), "");
    // Holds for the 503 row too: the upload does not repeat a failed send within the same run.
    EXPECT_EQ(evidence_requests(backend), 1u);
  }
}

TEST(FlightEvidenceUpload, ASecondUploadOfAKeyInFlightIsDroppedAndTheKeyIsFreeAfterwards) {
  test::FakeBackend backend;
  backend.script(kEvidencePath, {{.status = 200, .body = R"({"status":"accepted"})", .delay_sec = 0.3}});
  Evidence e;
  e.send_to(backend);
  e.start();
  e.start();  // the same finish completed twice: one bundle
  ASSERT_TRUE(e.pump.run_until([&] { return e.settled(); }));
  EXPECT_EQ(e.window.lines.size(), 1u);
  EXPECT_EQ(e.keys(), "");

  // Finished keys are not remembered: the next upload goes to the hook again, which knows
  // the bundle it already delivered.
  e.start();
  ASSERT_TRUE(e.pump.run_until([&] { return e.window.lines.size() == 2; }));
  EXPECT_EQ(e.window.lines.back(), "Flight evidence upload | session=sess-a flight=flt-a status=duplicate");
  // Still one request: the hook answered "duplicate" itself, without asking the backend again.
  EXPECT_EQ(evidence_requests(backend), 1u);
  // Another key is no duplicate, even while the first is in flight.
  e.window.event_id = "evt_evidence_2";
  e.start();
  e.window.event_id = "evt_evidence_3";
  e.start();
  // Read without pumping, so both payloads were built and both keys taken inside start(). Each
  // start used the event id set just before it.
  EXPECT_EQ(e.keys(), "evt_evidence_2 evt_evidence_3 ");
  ASSERT_TRUE(e.pump.run_until([&] { return e.window.lines.size() == 4; }));
  // One request from the first bundle and one for each of the two new keys.
  EXPECT_EQ(evidence_requests(backend), 3u);
}

TEST(FlightEvidenceUpload, ARefusingRuntimeFreesTheKeyAndNothingIsSent) {
  test::FakeBackend backend;
  Evidence e;
  e.send_to(backend);
  // Shut down before the start, so the runtime refuses the work. The upload then has to release
  // the key and write its line itself, inside start(), because no completion will come.
  e.runtime->shutdown();
  e.start();
  EXPECT_EQ(e.keys(), "");
  EXPECT_EQ(testing::PrintToString(e.window.lines),
            R"({ "Backend send deferred (flight evidence, session=sess-a): transport queue unavailable" })");
  EXPECT_EQ(evidence_requests(backend), 0u);
}

TEST(FlightEvidenceUpload, DispatcherFailuresNameTheirTypeWrappedAsTheLaneRaisedThem) {
  struct Row {
    bool raises;  // throws instead of answering an error value
    const char* line;
  };
  const Row rows[] = {
      {false, "Backend send failed (flight evidence, session=sess-a): RuntimeError: TimeoutError: timed out"},
      {true, "Backend send failed (flight evidence, session=sess-a): RuntimeError: std::runtime_error: socket gone"},
  };
  for (const Row& row : rows) {
    Evidence e;
    // Replaces the hook altogether. A returned Error and a thrown exception end in the same form:
    // the lane's RuntimeError outside, then the type name and message of the cause.
    e.window.send = [raises = row.raises](const Json&) -> Result<BackendDispatchResult> {
      if (raises) throw std::runtime_error("socket gone");
      return Error{"TimeoutError", "timed out"};
    };
    e.start();
    ASSERT_TRUE(e.pump.run_until([&] { return e.settled(); })) << row.line;
    EXPECT_EQ(testing::PrintToString(e.window.lines), "{ " + testing::PrintToString(std::string(row.line)) + " }");
    EXPECT_EQ(e.keys(), "");
  }
}

TEST(FlightEvidenceUpload, SwitchedOffBlockedOrWithoutAHookNothingStartsAndNothingIsLogged) {
  test::FakeBackend backend;
  for (const char* skip : {"disabled", "blocked", "no hook"}) {
    Evidence e;
    e.send_to(backend);
    if (std::string_view(skip) == "disabled") e.window.enabled = false;
    if (std::string_view(skip) == "blocked") e.window.block_guidance = "Save a valid API key first.";
    // An empty function stands for having no hook, so the upload must test the dispatcher before
    // calling it.
    if (std::string_view(skip) == "no hook") e.window.send = nullptr;
    e.start();
    EXPECT_TRUE(e.window.finish_statuses.empty()) << skip;  // not even built
    EXPECT_EQ(e.keys(), "") << skip;
    // The block guidance is not logged here either; the upload just returns.
    EXPECT_TRUE(e.window.lines.empty()) << skip;
  }
  EXPECT_EQ(evidence_requests(backend), 0u);
}

TEST(FlightEvidenceUpload, TheFinishStatusReachesThePayloadAndMissingPartsOfACompletionShowAsDashes) {
  test::FakeBackend backend;
  // With synchronous lanes the work runs inside start(), so the results can be read without the
  // pump.
  Evidence e(Evidence::Lanes::synchronous);
  e.send_to(backend);
  BackendDispatchResult duplicate;
  duplicate.status = integrations::BackendDispatchStatus::DUPLICATE;
  e.start(nullptr);
  e.start(&duplicate);
  // An absent finish result reaches the payload as JSON null, not as the "failed_safe" that
  // dispatch_status_value gives for a null pointer.
  EXPECT_EQ(testing::PrintToString(e.window.finish_statuses), R"({ "null", "\"duplicate\"" })");

  // Drops the lines of the two starts so that only the direct completions below are compared.
  e.window.lines.clear();
  // The key "k" was never in flight, so completing an unknown key has to be harmless. With neither
  // result nor error the line says "no detail", and the empty session shows as a dash.
  e.upload._complete_flight_evidence_upload("k", std::string(), std::nullopt, nullptr, std::nullopt);
  BackendDispatchResult refused;
  // INVALID with no error text is still reported as a failed send, with the same "no detail".
  refused.status = integrations::BackendDispatchStatus::INVALID;
  e.upload._complete_flight_evidence_upload("k", "sess-b", std::nullopt, &refused, std::nullopt);
  EXPECT_EQ(testing::PrintToString(e.window.lines),
            R"({ "Backend send failed (flight evidence, session=-): no detail", )"
            R"("Backend send failed (flight evidence, session=sess-b): no detail" })");
}

}  // namespace
}  // namespace flyvane_v2::launcher
