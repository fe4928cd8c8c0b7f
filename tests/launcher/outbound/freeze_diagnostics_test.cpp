/*
 * Drives the client's freeze diagnostics with hand-set clocks and window values, and checks the
 * payloads, the rate limit and the upload record. A diagnostic passes from the enqueue call
 * through the per-key limit into a queue, from which one upload thread takes it to the dispatch
 * hook held by the shared dispatch state. The outcome then goes into the figures that the tests
 * read back. Since a diagnostic that meets an upload under way is refused, the tests join the
 * upload thread before they enqueue the next one, except where that refusal is itself under test.
 */
#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "support/fake_backend.hpp"
#include "support/json.hpp"
#include "support/loopback_hook.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::parse_json;

// The fake backend's scripted replies are registered under this path, so it has to be the one that
// the evidence uploads post to.
constexpr const char* kEvidencePath = "/api/flyvane/v2/flight-evidence";

struct FreezeWindow {
  std::string version = " 2.4.147 ";
  std::optional<std::string> flight_id, session_id, sim;
  std::optional<std::string> profile;
  bool profile_throws = false;
  TelemetrySenderFields sender;  // the live sender's figures as its read-out gives them

  // The diagnostics' view of this window; the window outlives them.
  FreezeDiagnosticContext context() {
    // The callbacks capture this and read the fields when called, so a test can change a value
    // between two payloads. For the same reason the window must not be moved or copied away once
    // its context has been handed out.
    return FreezeDiagnosticContext{
        .client_version = [this] { return version; },
        .runtime_flight_id = [this] { return flight_id; },
        .runtime_session_id = [this] { return session_id; },
        .latest_sample_sim = [this] { return sim; },
        .effective_profile_name = [this] {
          // Makes the resolver fail by exception, which the payload builder has to turn into the
          // profile "default" and not pass on.
          if (profile_throws) throw std::runtime_error("no form");
          return profile;
        },
        .sender_figures = [this] { return sender; },
    };
  }
};

// The diagnostics with their clocks, window and dispatch state. The order of the members matters:
// diagnostics comes last because it is built from the others and, being destroyed first, never
// outlives what its callbacks read through this.
struct Freeze {
  // Seconds on the clock that the rate limit is measured by. It is a plain double because the
  // tests change it only while no upload is under way.
  double now = 1000.0;
  // Uploads through a real hook need distinct times: it de-duplicates by the event id,
  // which the evidence timestamp seeds. Then every reading is one second later.
  std::atomic<bool> advancing{false};
  // Atomic because the wall clock may be read on the upload thread as well as on the test's own.
  std::atomic<int> wall_readings{0};
  FreezeWindow window;
  OutboundDispatchState state;
  ClientFreezeDiagnostics diagnostics{state, window.context(), [this] { return now; }, [this] {
                                        // The post-increment gives the first reading after the
                                        // switch an offset of 0 seconds and the next one 1 second.
                                        // With the switch off the counter stays untouched and the
                                        // time stands still.
                                        const int later = advancing ? wall_readings++ : 0;
                                        return test::utc(2026, 12, 19, 10, 0, 0, 250000) + std::chrono::seconds(later);
                                      }};

  Json stats() { return diagnostics.figures().upload_stats; }
  std::size_t queued() { return diagnostics.figures().queue.size(); }
  // Enqueues a slow-loop diagnostic: there is no HTTP timing, just a loop time of 812 ms. The
  // result tells whether the diagnostic was admitted.
  bool slow_tick(std::string_view action = "runtime_tick") {
    return diagnostics._enqueue_client_freeze_diagnostic("client_poll_loop_slow", action, nullptr, 812.0);
  }
  // Enqueues an HTTP diagnostic whose action is fixed to "send", so two calls differ in their rate
  // key by what the caller passes and not by the action.
  bool http(std::string_view source, std::string_view request_type, std::string_view endpoint) {
    const Json timing{{"request_type", request_type}, {"endpoint", endpoint}, {"elapsed_ms", 1500.0}};
    return diagnostics._enqueue_client_freeze_diagnostic(source, "send", &timing);
  }
};

// Both tests that use this declare the backend before their Freeze, so the diagnostics and the
// hook are destroyed while the backend still exists.
std::shared_ptr<integrations::BackendDispatchHook> hook_to(const test::FakeBackend& backend) {
  return test::loopback_dispatch_hook(backend.base_url(), "k-123");
}

TEST(ClientFreezeDiagnostics, EndpointGroupAndErrorClass) {
  // The group is the last path segment, without host, query or trailing slash, and with hyphens
  // turned into underscores. A null or blank endpoint falls back to the action, which is also put
  // in lower case: "Runtime-Tick" gives "runtime_tick", whereas "Flight-Finish" as an endpoint
  // keeps its capitals.
  const std::pair<Json, const char*> groups[] = {
      {"/api/flyvane/v2/telemetry-point", "telemetry_point"},
      {"https://flyvane.example/api/flyvane/v2/telemetry-point?x=1", "telemetry_point"},
      {"/api/flyvane/v2/telemetry-point/", "telemetry_point"},
      {"Flight-Finish", "Flight_Finish"},  // letter case kept
      {"-", "_"},
      {nullptr, "runtime_tick"},
      {"  ", "runtime_tick"},
  };
  for (const auto& [endpoint, expected] : groups) {
    EXPECT_EQ(client_freeze_endpoint_group(endpoint, "Runtime-Tick"), expected) << compact_text(endpoint);
  }
  // With neither an endpoint nor an action to go by, the group still gets a usable name.
  EXPECT_EQ(client_freeze_endpoint_group("", ""), "unknown");

  // Text after the first colon is ignored, and the last dotted or blank-separated word before it
  // is the class. Where no word is left there, as in ": message only" or after the final dot of
  // "trailing.", the result is nullopt and not an empty string.
  const std::pair<Json, std::optional<std::string>> classes[] = {
      {"requests.exceptions.ReadTimeout: read timed out", "ReadTimeout"},
      {"HTTPError", "HTTPError"},
      {"the connection was reset", "reset"},
      {"  ", std::nullopt},
      {": message only", std::nullopt},
      {"trailing.", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [raw, expected] : classes) EXPECT_EQ(client_freeze_error_class(raw), expected) << compact_text(raw);
}

TEST(ClientFreezeDiagnostics, PayloadHasTwentyKeysInOrderForATickAndAnHttpSend) {
  Freeze f;
  f.window.sender.consecutive_failures = 3;
  f.window.sender.last_success_utc = "2026-12-19T09:59:00Z";
  // The comparison is on text, so the order of the keys counts as much as their values. Without a
  // timing the request type and endpoint group both come from the action, elapsed_ms and tx_ms are
  // null, and 812.34567 is rounded to three places. A last success time alone gives no age.
  EXPECT_EQ(compact_text(f.diagnostics._build_client_freeze_diagnostic_payload("client_poll_loop_slow", "runtime_tick",
                                                                               nullptr, 812.34567)),
            R"({"event_type":"client_freeze_diagnostic_v1","ts_utc":"2026-12-19T10:00:00.250000Z",)"
            R"("client_version":"2.4.147","flight_id":null,"session_id":null,"request_type":"runtime_tick",)"
            R"("action":"runtime_tick","endpoint_group":"runtime_tick","elapsed_ms":null,"tx_ms":null,)"
            R"("loop_ms":812.346,"http_status":null,"timed_out":false,"error_class":null,"consecutive_failures":3,)"
            R"("last_success_utc":"2026-12-19T09:59:00Z","last_success_age_ms":null,"simulator":null,)"
            R"("aircraft_profile":"default","diagnostic_source":"client_poll_loop_slow"})");

  // These values check the clean-up: blanks are trimmed, an empty session id becomes null, and
  // simulator and profile are put in lower case.
  f.window.flight_id = " flt-1 ";
  f.window.session_id = "";
  f.window.sim = " MSFS ";
  f.window.profile = " Fenix ";
  // Each member here needs a repair: the empty request type gives way to the action, -4 ms is
  // raised to 0.0 for both elapsed_ms and tx_ms, and the text " 503 " becomes a number. timed_out
  // is false but comes out true, because the error class ConnectTimeout names a time-out. The
  // unknown member "other" is left out.
  const Json timing = parse_json(
      R"({"request_type":"","endpoint":"https://x.example/api/flyvane/v2/flight-finish","elapsed_ms":-4,)"
      R"("http_status":" 503 ","error_class":"socket.ConnectTimeout: slow","timed_out":false,"other":1})");
  // An empty source is replaced by "client_diagnostic".
  EXPECT_EQ(compact_text(f.diagnostics._build_client_freeze_diagnostic_payload("", " Finish ", &timing)),
            R"({"event_type":"client_freeze_diagnostic_v1","ts_utc":"2026-12-19T10:00:00.250000Z",)"
            R"("client_version":"2.4.147","flight_id":"flt-1","session_id":null,"request_type":"finish",)"
            R"("action":"finish","endpoint_group":"flight_finish","elapsed_ms":0.0,"tx_ms":0.0,"loop_ms":null,)"
            R"("http_status":503,"timed_out":true,"error_class":"ConnectTimeout","consecutive_failures":3,)"
            R"("last_success_utc":"2026-12-19T09:59:00Z","last_success_age_ms":null,"simulator":"msfs",)"
            R"("aircraft_profile":"fenix","diagnostic_source":"client_diagnostic"})");

  // Unusable values never fail the build; a failing profile resolver gives "default".
  f.window.profile_throws = true;
  const Json odd = parse_json(R"({"http_status":"abc","elapsed_ms":"n/a","timed_out":1})");
  // The empty action becomes null and the request type "unknown". Text that is no number gives
  // null, a timed_out of 1 counts as true, and the negative loop time is raised to 0.0.
  const Json payload = f.diagnostics._build_client_freeze_diagnostic_payload("x", "", &odd, -5.0);
  EXPECT_EQ(compact_text(Json{payload["request_type"], payload["action"], payload["http_status"],
                              payload["elapsed_ms"], payload["timed_out"], payload["loop_ms"],
                              payload["aircraft_profile"]}),
            R"(["unknown",null,null,null,true,0.0,"default"])");
}

TEST(ClientFreezeDiagnostics, RateLimitCountsFromTheLastAcceptedDiagnosticPerKey) {
  Freeze f;  // no dispatch hook: every upload ends at once as not sent
  EXPECT_TRUE(f.slow_tick());
  // Without this wait the next enqueue could be refused for the upload under way, and the rate
  // limit would not be what is tested.
  f.diagnostics.join_upload_worker();
  f.now = 1010.0;
  EXPECT_FALSE(f.slow_tick());
  // dropped is 2 because it counts both the accepted diagnostic whose upload failed and the one
  // just refused by the limit. The refusal adds to rate_limited but leaves last_status and the
  // error class of the upload as they were.
  EXPECT_EQ(compact_text(f.stats()),
            R"({"queued":1,"sent":0,"dropped":2,"rate_limited":1,"inflight":false,)"
            R"("last_queued_utc":"2026-12-19T10:00:00.250000Z","last_sent_utc":null,"last_status":"failed_safe",)"
            R"("last_upload_error_class":"dispatch_flight_evidence_unavailable",)"
            R"("last_diagnostic_source":"client_poll_loop_slow"})");
  // 59.9 seconds after the accepted diagnostic is still inside the window of 60.
  f.now = 1059.9;
  EXPECT_FALSE(f.slow_tick());
  // Another action, source or request type is another key.
  EXPECT_TRUE(f.slow_tick("runtime_tick.poll"));
  f.diagnostics.join_upload_worker();
  // The next three sends share the action "send" and the endpoint; changing just the request type,
  // then just the source, is enough to be admitted at the same instant.
  EXPECT_TRUE(f.http("client_http_send_slow", "telemetry", "/api/flyvane/v2/telemetry-point"));
  f.diagnostics.join_upload_worker();
  EXPECT_TRUE(f.http("client_http_send_slow", "finish", "/api/flyvane/v2/telemetry-point"));
  f.diagnostics.join_upload_worker();
  EXPECT_TRUE(f.http("client_http_send_timeout", "telemetry", "/api/flyvane/v2/telemetry-point"));
  f.diagnostics.join_upload_worker();
  // Exactly 60 seconds after the acceptance at 1000.0 the key is free again. Had the refusals at
  // 1010.0 or 1059.9 restarted the window, this one would be refused too.
  f.now = 1060.0;
  EXPECT_TRUE(f.slow_tick());
  f.diagnostics.join_upload_worker();
  // Six were accepted and each of their uploads failed, and two were refused by the limit, so
  // dropped is 6 + 2 = 8.
  EXPECT_EQ(compact_text(Json{f.stats()["queued"], f.stats()["dropped"], f.stats()["rate_limited"]}), "[6,8,2]");
}

TEST(ClientFreezeDiagnostics, UploadsThroughTheHookAndCountsEachOutcome) {
  test::FakeBackend backend;
  Freeze f;
  f.advancing = true;
  f.state.set_dispatch_hook(hook_to(backend));
  backend.script(kEvidencePath, {{.status = 200, .body = R"({"status":"duplicate"})"},
                                 {.status = 400, .body = R"({"detail":"bad"})"},
                                 {.status = 200, .body = R"({"status":"accepted"})"}});
  // Different actions give different rate keys, so both ticks are admitted although the clock
  // behind the limit does not move.
  EXPECT_TRUE(f.slow_tick("a"));
  f.diagnostics.join_upload_worker();
  EXPECT_TRUE(f.slow_tick("b"));
  f.diagnostics.join_upload_worker();
  const Json after_invalid = f.stats();
  // A "duplicate" answer counts as sent, a 400 as dropped with the status "invalid". The sent time
  // is the second wall reading, one second after the first diagnostic's own timestamp, and the
  // later failure does not clear it.
  EXPECT_EQ(compact_text(Json{after_invalid["sent"], after_invalid["dropped"], after_invalid["last_status"],
                              after_invalid["last_sent_utc"]}),
            R"([1,1,"invalid","2026-12-19T10:00:01.250000Z"])");

  const std::vector<test::RecordedRequest> requests = backend.requests();
  // Exactly two requests also shows that the 400 was not tried again.
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[0].body);
  const Json& body = *requests[0].body;
  // The envelope's event type is that of flight evidence in general; the diagnostic's own type
  // travels as the subtype inside the payload.
  EXPECT_EQ(compact_text(Json{member_or_null(body, "event_type"),
                              member_or_null(member_or_null(body, "payload"), "evidence_subtype")}),
            R"(["flight-evidence","client_freeze_diagnostic_v1"])")
      << compact_text(body);
}

TEST(ClientFreezeDiagnostics, AnUploadInFlightDropsNewDiagnosticsAndAResetKeepsOneThread) {
  test::FakeBackend backend;
  Freeze f;
  f.advancing = true;
  f.state.set_dispatch_hook(hook_to(backend));
  // The one-second delay holds the first upload open while the test fills the queue behind it.
  backend.script(kEvidencePath, {{.status = 200, .body = R"({"status":"accepted"})", .delay_sec = 1.0},
                                 {.status = 200, .body = R"({"status":"accepted"})"}});
  const Json timeout{{"endpoint", "/api/flyvane/v2/telemetry-point"}, {"elapsed_ms", 5000.0}, {"timed_out", true}};
  // One send's time-out diagnostic is queued; its slow diagnostic right after is dropped.
  EXPECT_TRUE(f.diagnostics._enqueue_client_freeze_diagnostic("client_http_send_timeout", "telemetry", &timeout));
  ASSERT_TRUE(test::eventually([&] { return f.queued() == 0; }));  // the thread took it and is uploading
  EXPECT_FALSE(f.diagnostics._enqueue_client_freeze_diagnostic("client_http_send_slow", "telemetry", &timeout));
  // The refusal counts as dropped but not as rate-limited, and the refused diagnostic still
  // becomes the last source.
  EXPECT_EQ(compact_text(Json{f.stats()["dropped"], f.stats()["rate_limited"], f.stats()["last_diagnostic_source"]}),
            R"([1,0,"client_http_send_slow"])");
  // Its rate key was not taken: after the reset it is accepted at once.
  f.diagnostics.reset_per_flight();
  std::vector<std::string> actions;
  for (int i = 0; i < 9; ++i) {
    // With no request type in the timing the action stands in for it, so the nine actions give
    // nine separate rate keys and none is held back by the limit.
    actions.push_back(i == 0 ? std::string("telemetry") : "k" + std::to_string(i));
    const Json slow{{"endpoint", "/api/flyvane/v2/telemetry-point"}, {"elapsed_ms", 1200.0}};
    EXPECT_TRUE(f.diagnostics._enqueue_client_freeze_diagnostic("client_http_send_slow", actions.back(), &slow));
  }
  // The busy thread was not replaced: the queue holds the last eight.
  Json queue_actions = Json::array();
  for (const Json& p : f.diagnostics.figures().queue) queue_actions.push_back(p["action"]);
  const Json counts = f.stats();
  // The exact list holds only if the first upload outlasted the nine enqueues. Then the ninth
  // pushed "telemetry" out, which is the single drop beside nine queued. On a machine too slow for
  // that, the else branch names the cause.
  if (queue_actions.size() == 8u) {
    EXPECT_EQ(compact_text(queue_actions), R"(["k1","k2","k3","k4","k5","k6","k7","k8"])");
    EXPECT_EQ(compact_text(Json{counts["queued"], counts["dropped"]}), "[9,1]");
  } else {
    ADD_FAILURE() << "the first upload ended before the ninth diagnostic: " << compact_text(queue_actions);
  }
  f.diagnostics.join_upload_worker();
  // The old thread finished its upload into the new record, then sent the eight.
  EXPECT_EQ(compact_text(Json{f.stats()["sent"], f.stats()["inflight"], f.queued()}), "[9,false,0]");
  EXPECT_EQ(backend.requests().size(), 9u);
}

TEST(ClientFreezeDiagnostics, SlowAndTimedOutSendsGiveThrottledLinesAndOneDiagnosticEach) {
  Freeze f;
  core::ClientDiagnosticLogThrottle throttle{[&f] { return f.now; }};
  std::vector<std::string> lines;
  std::vector<bool> admitted;
  const ClientHttpResultOutlet outlet{
      .append_log = [&](const std::string& line) { lines.push_back(line.substr(0, line.find(' '))); },
      .enqueue_freeze_diagnostic =
          [&](std::string_view source, std::string_view action, Json timing) {
            // The address is that of the callback's own copy of the timing, which ends with this
            // call, so the diagnostics must have taken what they need by the time they return.
            admitted.push_back(f.diagnostics._enqueue_client_freeze_diagnostic(source, action, &timing));
          }};
  const Json timing = parse_json(
      R"({"endpoint":"/api/flyvane/v2/flight-finish","request_type":"finish","elapsed_ms":5001.0,"timed_out":true})");
  log_client_http_result(throttle, outlet, "finish", timing);
  f.diagnostics.join_upload_worker();
  // Five seconds lie inside both the log throttle's interval and the 60-second rate window, so the
  // second result adds no lines.
  f.now += 5.0;
  log_client_http_result(throttle, outlet, "finish", timing);
  EXPECT_EQ(lines, (std::vector<std::string>{"client_http_send_timeout", "client_http_send_slow"}));
  // The time-out of the second send is rate-limited. The slow one of the first send either
  // met the upload of its time-out (dropped, its key left free, so the second send's slow
  // one is admitted) or came after that upload had ended (admitted, so the second's is not).
  ASSERT_EQ(admitted.size(), 4u);
  // Each result reports its time-out before its slowness: entries 0 and 1 belong to the first
  // send, 2 and 3 to the second.
  EXPECT_TRUE(admitted[0]);
  EXPECT_FALSE(admitted[2]);
  EXPECT_NE(admitted[1], admitted[3]);
  f.diagnostics.join_upload_worker();
}

}  // namespace
}  // namespace flyvane_v2::launcher
