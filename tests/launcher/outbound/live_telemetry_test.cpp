// The live telemetry stream against a loopback backend: a real dispatch hook, the real
// transport runtime, and a UI pump standing in for the Tk thread that the results are
// handed to.
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/outbound/client_http_diagnostics.hpp"
#include "support/fake_backend.hpp"
#include "support/loopback_hook.hpp"
#include "support/fake_live_telemetry_window.hpp"
#include "support/json.hpp"
#include "support/time.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;

// Members of extra are laid over the status, so a test can add a field to the reply, such as a
// flight id.
test::ReplyScript accepted(Json extra = Json::object()) {
  Json body{{"status", "accepted"}};
  for (auto& [key, value] : extra.items()) body[key] = value;
  return {200, {}, body.dump()};
}

// One stream: the sender with its window, state, pump and transport runtime. Torn down in
// the order the window tears its own down.
struct Stream {
  // The hook and the session have to be in place before the first point: point() takes its ids
  // from the window.
  Stream() {
    state.set_dispatch_hook(test::loopback_dispatch_hook(backend.base_url(), "k-123"));
    window.runtime.activate("sess-1", "flt-1");
  }
  ~Stream() {
    // Closing the pump first keeps late results from being applied during the teardown. The lane
    // is then stopped here and not by the member's destructor, because the sender, declared after
    // the transport, would be gone by then.
    pump.close();
    transport->shutdown({2.0, false});
  }

  // Reads the ids when the point is built, so a later point picks up a flight id that changed in
  // between. The timestamp is 1000 plus the sequence, which is why point 20 is logged with
  // ts=1020.000.
  core::TelemetryPoint point(std::int64_t sequence, Json metadata = Json{{"phase", "cruise"}}) {
    auto sample = std::make_shared<core::TelemetrySample>("msfs", 1000.0 + static_cast<double>(sequence));
    sample->lat = 47.45;
    sample->lon = -122.31;
    return core::TelemetryPoint{window.runtime.identity().current_session_id.value_or(""),
                                window.runtime.identity().current_flight_id, sample, sequence, std::move(metadata)};
  }
  // Dispatches the point and waits until its result has been applied: every result shows
  // on the window (an HTTP result or a line), a valid point's dispatch alone does not.
  void send(const core::TelemetryPoint& point) {
    // Taken before the dispatch, because the result is recognised by the growth of this number.
    // The wait also asks for a settled lane, so the next send starts with nothing queued.
    const std::size_t before = effects();
    sender._dispatch_live_telemetry_sample(point);
    // A failed ASSERT leaves this function but not the calling test, whose own checks then run on
    // an unfinished stream.
    ASSERT_TRUE(pump.run_until([&] { return effects() > before && settled(); }));
  }
  [[nodiscard]] std::size_t effects() const { return window.logs.size() + window.events.size(); }
  // Suits a stream that has shown no effect yet; after the first line or event it stays true, and
  // send() compares with an earlier count instead.
  bool result_applied() { return effects() > 0; }
  // Ordinary and critical points wait in separate queues and the one being sent is in neither, so
  // idleness takes three checks.
  bool settled() {
    const core::TransportDiagnostics d = transport->diagnostics();
    return d.queue_depth == 0 && d.critical_queue_depth == 0 && !d.current_operation;
  }
  // The sender's figures as one comparable value. The elapsed time is reduced to whether it is
  // known, so that the tests do not depend on a duration.
  Json sender_fields() {
    const TelemetrySenderFields s = sender.sender_figures();
    return Json{{"consecutive_failures", s.consecutive_failures},
                {"last_error", s.last_error},
                {"last_success_utc", s.last_success_utc ? Json(*s.last_success_utc) : Json(nullptr)},
                {"http_status", s.last_send_http_status ? Json(*s.last_send_http_status) : Json(nullptr)},
                {"endpoint", s.last_send_endpoint ? Json(*s.last_send_endpoint) : Json(nullptr)},
                {"request_type", s.last_send_request_type ? Json(*s.last_send_request_type) : Json(nullptr)},
                {"elapsed_known", s.last_send_elapsed_ms.has_value()}};
  }
  // The sequences in the order of the backend's requests; a body without one shows as -1 instead
  // of being passed over.
  std::vector<std::int64_t> sequences_received() const {
    std::vector<std::int64_t> out;
    for (const test::RecordedRequest& request : backend.requests()) {
      if (request.body) out.push_back(request.body->at("payload").value("point_sequence", std::int64_t{-1}));
    }
    return out;
  }

  // The members from here on depend on those before them. The sender comes last because it holds
  // on to the state, the window's context and the throttle, and so it is destroyed first.
  test::FakeBackend backend;
  OutboundDispatchState state;
  test::UiPump pump;
  std::unique_ptr<core::ClientTransportRuntime> transport =
      std::make_unique<core::ClientTransportRuntime>(core::ClientTransportRuntimeOptions{
          .callback_dispatcher = [this](std::function<void()> callback) { return pump.post(std::move(callback)); }});
  test::FakeLiveWindow window{*transport};
  // The throttle's clock stands still, so a line it has held back is not released again later in
  // the same test.
  core::ClientDiagnosticLogThrottle throttle{[] { return 100.0; }};
  // Both clocks of the sender are fixed as well, so each success is stamped 18:00:00, the last_ok
  // time in the expected lines.
  LiveTelemetrySender sender{state, window.context(), throttle, [] { return 5.0; },
                             [] { return test::utc(2026, 12, 19, 18, 0, 0); }};
};

// Ends each line with a line break, so one comparison covers the number, order and text of the
// lines.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

TEST(LiveTelemetry, RunsOfSuccessesAndFailuresThenTheRecovery) {
  Stream stream;
  // Points 1 and 2 succeed, 3 to 5 fail and 10 recovers. The script ends there, and point 20 is
  // accepted as well.
  stream.backend.script(test::kTelemetry, {accepted(), accepted(), {503, {}, R"({"detail": "upstream down"})"},
                                           {503, {}, R"({"detail": "upstream down"})"},
                                           {503, {}, R"({"detail": "upstream down"})"}, accepted()});
  for (std::int64_t sequence = 1; sequence <= 5; ++sequence) stream.send(stream.point(sequence));
  // The failures leave the time of the last success standing, and the error text is the detail
  // taken from the reply's body.
  EXPECT_EQ(compact_text(stream.sender_fields()),
            R"({"consecutive_failures":3,"last_error":"upstream down","last_success_utc":"2026-12-19T18:00:00Z",)"
            R"("http_status":503,"endpoint":"/api/flyvane/v2/telemetry-point","request_type":"telemetry",)"
            R"("elapsed_known":true})");
  stream.send(stream.point(10));  // recovers: no progress line although 10 is a multiple of 10
  // Ten further on without a failure before it, this point gets the ordinary progress line. Point
  // 2 left no line, being neither the first nor a multiple of ten.
  stream.send(stream.point(20));
  // Three failures give three lines although the throttle's clock stands still; each carries its
  // own sequence and the rising count. The recovery reports the count it clears.
  EXPECT_EQ(joined(stream.window.logs),
            "Telemetry point sent: session=sess-1, seq=1, ts=1001.000, queue_depth=0, coalesced=0, "
            "last_ok=2026-12-19T18:00:00Z.\n"
            "Backend send failed (telemetry point, session=sess-1, seq=3): upstream down | queue_depth=0 coalesced=0 "
            "consecutive_failures=1 last_ok=2026-12-19T18:00:00Z\n"
            "Backend send failed (telemetry point, session=sess-1, seq=4): upstream down | queue_depth=0 coalesced=0 "
            "consecutive_failures=2 last_ok=2026-12-19T18:00:00Z\n"
            "Backend send failed (telemetry point, session=sess-1, seq=5): upstream down | queue_depth=0 coalesced=0 "
            "consecutive_failures=3 last_ok=2026-12-19T18:00:00Z\n"
            "Telemetry sender recovered: session=sess-1, seq=10, cleared_failures=3, queue_depth=0, coalesced=0, "
            "last_ok=2026-12-19T18:00:00Z.\n"
            "Telemetry point sent: session=sess-1, seq=20, ts=1020.000, queue_depth=0, coalesced=0, "
            "last_ok=2026-12-19T18:00:00Z.\n");
  // The sent points are 1, 2, 10 and 20; the failed ones do not count.
  EXPECT_EQ(stream.window.runtime.dispatch().telemetry_points_sent, 4);
  // Each sequence arrives once, so a 503 is not followed by another try of the same point.
  EXPECT_EQ(stream.sequences_received(), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 10, 20}));
  EXPECT_EQ(stream.window.events.front(), "http_result telemetry_point 200 -");

  // The flight boundary: the figures and the stream's classification start again.
  EXPECT_EQ(stream.sender.classified_session_id(), "sess-1");
  // A reset clears the classified session along with the figures, so the next point would be a
  // session baseline again.
  stream.sender.reset_per_flight();
  EXPECT_EQ(compact_text(stream.sender_fields()),
            R"({"consecutive_failures":0,"last_error":"","last_success_utc":null,"http_status":null,)"
            R"("endpoint":null,"request_type":null,"elapsed_known":false})");
  EXPECT_EQ(stream.sender.classified_session_id(), std::nullopt);
}

TEST(LiveTelemetry, KeyRejectionAndLostSessionPauseTheStream) {
  struct Row {
    test::ReplyScript reply;
    const char* event;
    const char* line;
  };
  // Each row pairs a refusal with the window's reaction. The session loss also hands on the
  // session and flight ids, while the key rejection passes just the endpoint and the status.
  const Row rows[] = {
      {{401, {}, R"({"detail": "Invalid API key"})"}, "key_invalid /api/flyvane/v2/telemetry-point 401",
       "Telemetry sender paused after backend auth rejection: session=sess-1, seq=1, http_status=401."},
      {{404, {}, R"({"detail": "Session not found"})"},
       "session_invalid /api/flyvane/v2/telemetry-point 404 sess-1 flt-1",
       "Telemetry sender paused after backend session loss: session=sess-1, seq=1, http_status=404."},
  };
  for (const Row& row : rows) {
    // A new stream for each row, because the reply pauses the one it was given to.
    Stream stream;
    stream.backend.script(test::kTelemetry, {row.reply});
    stream.send(stream.point(1));
    EXPECT_EQ(stream.window.events.at(0), row.event);
    // The pause line is the whole log: the general "Backend send failed" line does not appear
    // beside it.
    EXPECT_EQ(joined(stream.window.logs), std::string(row.line) + "\n");
    EXPECT_EQ(stream.window.runtime.dispatch().telemetry_points_sent, 0);
  }
}

TEST(LiveTelemetry, StaleSessionResetClosesTheLocalSession) {
  Stream stream;
  // The detail is written in mixed case on purpose: the marker has to be recognised whatever its
  // capitals.
  stream.backend.script(test::kTelemetry, {{409, {}, R"({"detail": "Stale_Session_Reset_Required"})"}});
  stream.send(stream.point(1));
  EXPECT_FALSE(stream.window.runtime.identity().session_active);
  EXPECT_EQ(joined(stream.window.logs),
            "Backend requested stale session reset; closing the local session before any more telemetry is sent.\n");
  // The order is part of the check: the HTTP result is recorded first, then the flight is stopped,
  // and the lock, the live score, the phase and the sidebar follow.
  EXPECT_EQ(joined(stream.window.events),
            "http_result telemetry_point 409 -\nflight_stopped\nSession: STALE RESET\n"
            "source_lock_released stale_session_reset_required\nlive_score_reset\nphase preflight\nsidebar\n");
}

TEST(LiveTelemetry, AResultOfAnEarlierSessionTouchesOnlyTheBookkeeping) {
  Stream stream;
  stream.backend.script(test::kTelemetry, {{401, {}, R"({"detail": "Invalid API key"})"}});
  // Dispatched directly, since send() would also wait for the result to be applied, and here the
  // session has to change before that.
  stream.sender._dispatch_live_telemetry_sample(stream.point(1));
  // Waits on the backend alone and leaves the pump idle, so the result cannot be applied before
  // the switch to the second session.
  ASSERT_TRUE(test::eventually([&] { return stream.backend.requests().size() == 1; }));
  stream.window.runtime.activate("sess-2", "flt-2");  // before the result reaches the Tk thread
  ASSERT_TRUE(stream.pump.run_until([&] { return stream.result_applied(); }));
  EXPECT_EQ(joined(stream.window.logs),
            "Telemetry sender dropped a stale-session failure result (session=sess-1, seq=1, error=Invalid API key).\n");
  EXPECT_TRUE(stream.window.events.empty());  // no mark, no HTTP result, no reset
  EXPECT_EQ(stream.window.runtime.dispatch().telemetry_points_sent, 0);
  // The sender's own failure count still rises, because the send did fail, whichever session is
  // active now.
  EXPECT_EQ(stream.sender_fields().at("consecutive_failures"), 1);
}

TEST(LiveTelemetry, PublicFlightIdIsAdoptedByLaterPoints) {
  Stream stream;
  // The flight id comes as a number and is adopted as the text "4711", which is also how the
  // second request carries it.
  stream.backend.script(test::kTelemetry, {accepted(Json{{"flight_id", 4711}})});
  stream.send(stream.point(1));
  EXPECT_EQ(stream.window.runtime.identity().current_flight_id, "4711");
  stream.send(stream.point(2));
  const std::vector<test::RecordedRequest> requests = stream.backend.requests();
  // The first request had been built before the reply arrived, so it still shows the local id.
  EXPECT_EQ(compact_text(requests.at(0).body->at("flight_id")), R"("flt-1")");
  EXPECT_EQ(compact_text(requests.at(1).body->at("flight_id")), R"("4711")");
}

TEST(LiveTelemetry, InvalidSamplesAreCountedAndDroppedWithThrottledLines) {
  Stream stream;
  core::TelemetryPoint no_position = stream.point(1);
  // A sample without latitude and longitude, which is refused for its missing position.
  auto bare = std::make_shared<core::TelemetrySample>("msfs", 5.0);
  no_position.sample = bare;
  stream.sender._dispatch_live_telemetry_sample(no_position);
  // The same reason a second time: the drop is counted but its line is throttled. The missing
  // sample below is a different reason and gets a line of its own.
  stream.sender._dispatch_live_telemetry_sample(no_position);
  core::TelemetryPoint no_sample = stream.point(2);
  no_sample.sample = nullptr;
  stream.sender._dispatch_live_telemetry_sample(no_sample);
  EXPECT_EQ(joined(stream.window.logs),
            "Telemetry dispatch dropped sample: session=sess-1 seq=1 reason=missing_position.\n"
            "Telemetry dispatch dropped sample: session=sess-1 seq=2 reason=missing_sample.\n");
  // The count covers the three drops, one more than the lines show.
  EXPECT_EQ(stream.window.runtime.dispatch().telemetry_dispatch_dropped, 3);
  // An invalid point does not reach the classification, so it cannot use up the session's
  // baseline; the first valid point will still be the critical one.
  EXPECT_EQ(stream.sender.classified_session_id(), std::nullopt);
  // Both numbers are zero, so none of the three points got into the transport's queues.
  EXPECT_EQ(stream.transport->diagnostics().critical_preserved_count + stream.transport->diagnostics().queue_depth, 0);
}

TEST(LiveTelemetry, CriticalPointsAreKeptOrdinaryOnesCoalescedAndRefusalsLogged) {
  Stream stream;
  // Held replies keep the lane busy while the next points queue behind the first.
  stream.backend.script(test::kTelemetry, {{200, {}, R"({"status": "accepted"})", 0.3}, accepted()});
  stream.sender._dispatch_live_telemetry_sample(stream.point(1));  // the baseline: critical
  // The lane must have taken point 1 before the others come; otherwise it would still be waiting
  // among them and the depths below would be different.
  ASSERT_TRUE(test::eventually([&] { return stream.transport->diagnostics().current_operation.has_value(); }));
  stream.sender._dispatch_live_telemetry_sample(stream.point(2));                                    // ordinary
  stream.sender._dispatch_live_telemetry_sample(stream.point(3));                                    // replaces 2
  stream.sender._dispatch_live_telemetry_sample(stream.point(4, Json{{"phase", "descent"}}));       // critical
  // Read while the reply to point 1 is held back, so the three later points have not begun to move
  // yet.
  const core::TransportDiagnostics queued = stream.transport->diagnostics();
  EXPECT_EQ(queued.telemetry_coalesced_count, 1);
  EXPECT_EQ(queued.critical_queue_depth, 1);  // 4; 3 waits as the one ordinary point
  stream.sender._dispatch_live_telemetry_sample(stream.point(4));  // a stale sequence: refused
  stream.window.gate_closed = true;
  stream.sender._dispatch_live_telemetry_sample(stream.point(4));  // refused silently behind the closed gate
  // Three results out of four accepted points: 1, 3 and 4, with 2 replaced by 3.
  ASSERT_TRUE(stream.pump.run_until(
      [&] { return stream.window.runtime.dispatch().telemetry_points_sent == 3 && stream.settled(); }));
  // Point 3 goes out before the critical point 4: being critical keeps a point from replacement
  // but does not let it overtake an older one.
  EXPECT_EQ(stream.sequences_received(), (std::vector<std::int64_t>{1, 3, 4}));
  // The refusal is logged during the dispatch, the success of point 1 only when the pump runs,
  // hence this order. Points 3 and 4 are neither the first nor a multiple of ten and leave no
  // line.
  EXPECT_EQ(joined(stream.window.logs),
            "Telemetry coordinator rejected a stale or duplicate point (session=sess-1, seq=4).\n"
            "Telemetry point sent: session=sess-1, seq=1, ts=1001.000, queue_depth=0, coalesced=0, "
            "last_ok=2026-12-19T18:00:00Z.\n");
}

// The point is frozen at its dispatch: what the caller does to it later is not sent.
// Without metadata it goes with an empty mapping; without a hook the lane has no dispatch
// context to send with.
TEST(LiveTelemetry, APointIsSentAsItWasDispatched) {
  Stream stream;
  stream.backend.script(test::kTelemetry, {accepted(), accepted()});
  core::TelemetryPoint first = stream.point(1, Json{{"phase", "cruise"}, {"marker", "as dispatched"}});
  stream.send(first);
  first.metadata["marker"] = "changed later";
  // A default Json is null, not an empty object, and stands for a point without metadata.
  stream.send(stream.point(2, Json()));
  const std::vector<test::RecordedRequest> requests = stream.backend.requests();
  // An ASSERT, because the lines below read both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.at(0).body->at("payload").at("metadata").value("marker", ""), "as dispatched");
  // The hook adds its own capture note to the empty mapping.
  EXPECT_EQ(test::keys_of(requests.at(1).body->at("payload").at("metadata")),
            (std::vector<std::string>{"diagnostic_capture"}));

  // Takes the hook away in mid-stream. The next point is still queued and fails on the lane, and
  // the failure comes back as a result like that of a refused request.
  stream.state.set_dispatch_hook(nullptr);
  stream.send(stream.point(3));
  EXPECT_EQ(compact_text(stream.sender_fields().at("last_error")),
            R"("RuntimeError: telemetry sender worker missing dispatch context")");
  // The two successes before it left the count at zero, so this is the first failure.
  EXPECT_EQ(stream.sender_fields().at("consecutive_failures"), 1);
  // A duration is recorded even for a send that ended without a dispatch context.
  EXPECT_TRUE(stream.sender_fields().at("elapsed_known").get<bool>());
}

}  // namespace
}  // namespace flyvane_v2::launcher
