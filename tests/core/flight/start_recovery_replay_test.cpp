// The pre-start replay against the fake backend: order, stop at the first refused point,
// adoption of the public flight id, cancellation.
#include "flyvane_v2/core/flight/start_recovery_replay.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <future>
#include <mutex>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/core/flight/cockpit_constants.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/session/session_identity.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_flight_core_windows.hpp"
#include "support/fake_flight_outbound.hpp"

namespace flyvane_v2::launcher {
namespace {

// The flight core's part of the replay, and the rooms it reads: the sources' metadata source,
// the session identity's canonical sample and metadata, the send blocks' marks, and the
// window port's log and Tk hand-over.
class ReplayFakeWindow final : public core::PreStartReplayFlight,
                               public core::FlightSources,
                               public core::CanonicalSessionReads,
                               public core::SessionSendBlocks {
 public:
  core::SessionTelemetryRuntimeState* replay_session_runtime() override { return &runtime; }
  std::string _active_telemetry_metadata_source() override { return "launcher_udp_msfs"; }
  // Changes a copy, so the buffered sample stays as it was. The departure set here lets a test see
  // in the request body that the canonical sample was sent and not the raw one.
  std::shared_ptr<const core::TelemetrySample> _canonical_outbound_telemetry_sample(
      const std::shared_ptr<const core::TelemetrySample>& sample, std::optional<std::string_view>) override {
    auto canonical = std::make_shared<core::TelemetrySample>(*sample);
    canonical->departure_icao = "EDDF";
    return canonical;
  }
  // Answers only for the session it was filled for. The pointer leads into `metadata`, so it holds
  // only until that member is replaced.
  const core::CanonicalSessionMetadata* active_canonical_session_metadata(std::string_view session_id) override {
    return metadata && metadata->session_id == session_id ? &*metadata : nullptr;
  }
  // `dump` turns the JSON number 77 into the text "77". A JSON string would keep its quotes, so
  // the scripted replies use numbers.
  void adopt_replayed_public_flight_id(const integrations::BackendDispatchResult& result) override {
    if (result.transport_response && result.transport_response->contains("flight_id")) {
      runtime.adopt_flight_id((*result.transport_response)["flight_id"].dump());
    }
  }
  // Each mark becomes one line that tests compare by its beginning. A status that is absent is
  // written as -1 and an absent detail as "-", and " paused" is added at the end when the running
  // session is to be paused.
  void _mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                             const std::optional<std::string>& detail, bool pause_active_session) override {
    marks.push_back("api_key " + std::string(endpoint) + " " + std::to_string(http_status.value_or(-1)) + " " +
                    detail.value_or("-") + (pause_active_session ? " paused" : ""));
  }
  void _mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                     const std::optional<std::string>& session_id,
                                     const std::optional<std::string>& flight_id, bool pause_active_session) override {
    marks.push_back("session " + std::string(endpoint) + " " + std::to_string(http_status.value_or(-1)) + " " +
                    session_id.value_or("-") + " " + flight_id.value_or("-") + (pause_active_session ? " paused" : ""));
  }
  // Throws before recording, so `streamed` holds only the samples that got through. The exact
  // comparison of doubles works because both sides come from the same whole numbers.
  void stream_replayed_sample(const std::shared_ptr<core::TelemetrySample>& sample,
                              const Json& extra_metadata) override {
    if (stream_throws_at_ts && sample->ts == *stream_throws_at_ts) throw std::runtime_error("stream broke");
    streamed.push_back(extra_metadata.dump());
  }
  void set_replay_in_progress(bool value) override { in_progress = value; }

  // Runs the handed-back callbacks, as the Tk thread would.
  std::size_t pump() {
    // The callbacks are taken out under the lock but run without it, so one that hands over
    // another callback does not deadlock. Such a callback waits for the next pump.
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lock(queue->mutex);
      ready.swap(queue->callbacks);
    }
    for (auto& callback : ready) callback();
    return ready.size();
  }

  // Shared between the worker, which adds callbacks, and the test thread, which takes them out;
  // `mutex` guards the vector.
  struct Queue {
    std::mutex mutex;
    std::vector<std::function<void()>> callbacks;
  };
  // Shared ownership lets a hand-over function held by a worker go on working even after the
  // window is gone.
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  core::SessionTelemetryRuntimeState runtime;
  // Looked up through `outbound.point` at the time of asking, so a test can replace it after the
  // replay object has been built.
  std::shared_ptr<integrations::BackendDispatchHook> hook;
  std::optional<core::CanonicalSessionMetadata> metadata;
  bool threaded = false;  // a Tk thread to hand back to
  bool in_progress = false;
  std::optional<double> stream_throws_at_ts;
  std::vector<std::string> marks, logs, streamed;

  // The log, and a Tk thread while `threaded`.
  core::FlightWindowPort port{
      .append_log = [this](std::string_view line) { logs.emplace_back(line); },
      .window_gone = [this] { return !threaded; },
      .tk_hand_over =
          [this] {
            // Captures the queue and not the window, so the worker never touches the window
            // through it. The true result says the callback was taken.
            return [queue = queue](std::function<void()> callback) {
              std::lock_guard lock(queue->mutex);
              queue->callbacks.push_back(std::move(callback));
              return true;
            };
          },
  };
  // The telemetry point sender in effect is `hook`.
  test::FakeFlightOutbound outbound;
  // The window fills several roles and is passed by reference for each, so it must outlive the
  // replay. The last argument is the client version that tests look for in the request body.
  std::unique_ptr<core::PreStartReplay> make_replay() {
    return std::make_unique<core::PreStartReplay>(*this, port, *this, *this, *this, outbound, "2.4.147");
  }
  // The lambda reads `hook` on each call instead of keeping today's value, since the hook is still
  // empty here and is set later.
  ReplayFakeWindow() {
    outbound.point = [this] { return hook; };
  }

  // The parts of the rooms the replay does not read.
  void _bootstrap_auto_source_selection_for_session() override {}
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view) override {}
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return "default"; }
  std::optional<core::CanonicalSessionView> canonical_session_view(std::optional<std::string_view>) override {
    return std::nullopt;
  }
  Json canonical_aircraft_identity() override { return Json::object(); }
  void _clear_backend_session_invalid_state() override {}
};

// A real hook and HTTP transport aimed at the fake backend, so the tests go through actual
// requests and status codes.
std::shared_ptr<integrations::BackendDispatchHook> hook_for(const test::FakeBackend& backend) {
  integrations::HttpJsonBackendTransportOptions transport;
  transport.base_url = backend.base_url();
  transport.api_key = "key-1";
  transport.timeout_sec = 5.0;
  integrations::BackendDispatchHookOptions options;
  options.transport = std::make_shared<integrations::HttpJsonBackendTransport>(transport);
  return std::make_shared<integrations::BackendDispatchHook>(options);
}

test::ReplyScript reply(int status, const char* body, double delay_sec = 0.0) { return {status, {}, body, delay_sec}; }
const char* const kAccepted = R"({"status": "accepted"})";

// Without a timestamp the entry has no sample at all, which is not the same as a sample whose
// timestamp is 0.
core::PreStartEntry replay_entry(std::optional<double> ts, double captured_mono) {
  core::PreStartEntry entry;
  if (ts) entry.sample = std::make_shared<core::TelemetrySample>("msfs", *ts);
  entry.captured_mono = captured_mono;
  return entry;
}

// Timestamps and capture times rise together: a count of 3 gives 100, 101, 102 captured at 10, 11,
// 12. Buffer order is therefore already replay order.
std::vector<core::PreStartEntry> replay_entries(int count) {
  std::vector<core::PreStartEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back(replay_entry(100.0 + i, 10.0 + i));
  return entries;
}

// Members are destroyed from the bottom up, so the replay goes first, while the window and the
// backend it uses still exist. The runtime starts with an active session, without which nothing
// would be queued.
struct ReplayFixture {
  test::FakeBackend backend;
  ReplayFakeWindow window;
  std::unique_ptr<core::PreStartReplay> replay = window.make_replay();
  ReplayFixture() {
    window.hook = hook_for(backend);
    window.runtime.activate("sess-1", "flt-1");
  }
  // The telemetry points the backend received, one line each: sequence and index/total.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (const test::RecordedRequest& request : backend.requests()) {
      // Leaves out requests to other endpoints and those without a body, which carry no point to
      // describe.
      if (request.path != test::kTelemetry || !request.body) continue;
      const Json& body = (*request.body)["payload"];
      const Json& metadata = body["metadata"];
      // A line such as "1 2/4" is point sequence 1 with replay index 2 of 4. The two numbers
      // differ once an entry without a sample has used up an index.
      out.push_back(body["point_sequence"].dump() + " " + metadata["pre_start_buffer_replay_index"].dump() + "/" +
                    metadata["pre_start_buffer_replay_total"].dump());
    }
    return out;
  }
  // The join has to come first: after it the worker hands over nothing more, so a single pump
  // delivers all its outcomes. Pumping happens even when the join times out, and the result tells
  // the caller which it was.
  bool wait_and_pump() {
    const bool joined = replay->join_workers(10.0);
    window.pump();
    return joined;
  }
};

// Entries 4 and 3 are undated and come first, by capture times 1.0 and 9.0. Then come the two at
// 10.0, with capture time 6.0 before 7.0. Entries 0 and 5 tie on both values, so only a stable
// sort keeps 0 ahead of 5.
TEST(PreStartReplayOrder, SortsByTsThenCaptureTimeAndKeepsBufferOrderOtherwise) {
  std::vector<core::PreStartEntry> entries;
  entries.push_back(replay_entry(20.0, 5.0));
  entries.push_back(replay_entry(10.0, 7.0));
  entries.push_back(replay_entry(10.0, 6.0));
  entries.push_back(replay_entry(std::nullopt, 9.0));  // no sample: first, still indexed
  entries.push_back(replay_entry(0.0, 1.0));           // ts 0 counts as undated
  entries.push_back(replay_entry(20.0, 5.0));
  std::string order;
  for (const auto& [index, entry] : pre_start_replay_order(entries)) {
    // Each returned pointer leads into `entries`, so subtracting the start gives the position in
    // the buffer. The vector must not grow while the order is in use.
    order += std::to_string(index) + ":" + std::to_string(entry - entries.data()) + " ";
  }
  EXPECT_EQ(order, "1:4 2:3 3:2 4:1 5:0 6:5 ");
}

// Follows one replay from queueing to completion on a worker. Outcomes become visible on the test
// thread only after the pump, so the checks before it and after it see different states.
TEST(PreStartReplay, PointsGoOutInOrderWithTheFirstSequencesOnAWorkerOfTheirOwn) {
  ReplayFixture f;
  f.window.threaded = true;
  core::CanonicalSessionMetadataInit init;
  init.session_id = "sess-1";
  init.flight_id = "flt-1";
  init.departure_icao = "EDDF";
  init.arrival_icao = "EGLL";
  init.simbrief_snapshot = Json::parse(R"({"status": "linked"})");
  f.window.metadata.emplace(std::move(init));
  // A "duplicate" answer means the backend already holds the point, so it counts as delivered. Two
  // replies are scripted for three points; the last one answers the third as well.
  f.backend.script(test::kTelemetry, {reply(200, R"({"status": "duplicate"})"), reply(200, kAccepted)});
  // The entry without a sample counts as undated: it takes replay index 1 and is not sent, so
  // the indexes run 2 to 4 against a planned total of 3.
  std::vector<core::PreStartEntry> entries = {replay_entry(101.0, 1.0), replay_entry(std::nullopt, 2.0),
                                              replay_entry(102.0, 3.0), replay_entry(103.0, 4.0)};
  // Leaves the buffer as 102, 103, 101 and then the entry without a sample, so sending in buffer
  // order would fail the checks below.
  std::rotate(entries.begin(), entries.begin() + 2, entries.end());  // buffer order is not replay order
  ASSERT_EQ(f.replay->_queue_pre_start_buffer_replay(entries, "late_takeoff_roll", "high"), std::nullopt);
  EXPECT_TRUE(f.window.in_progress);
  // Just the queued line is here yet, since the worker's own lines wait in the queue until the
  // pump.
  EXPECT_EQ(f.window.logs, std::vector<std::string>{"pre_start_buffer_replay_queued reason=late_takeoff_roll samples=3"});
  // Live points of the session follow the replayed ones.
  EXPECT_EQ(f.window.runtime.next_point_sequence(), 4);
  ASSERT_TRUE(f.wait_and_pump());
  // The total in the metadata is 4, counting the entry without a sample, while the log counts the
  // 3 points that can be sent.
  EXPECT_EQ(f.received(), (std::vector<std::string>{"1 2/4", "2 3/4", "3 4/4"}));
  const Json first = (*f.backend.requests().front().body)["payload"];
  const Json& summary = first["metadata"]["outbound_metadata_summary"];
  // Several fields are joined into one string and compared at once. `dump` keeps the quotes around
  // strings, so the borders between fields remain visible.
  EXPECT_EQ(first["metadata"]["phase"].dump() + first["metadata"]["source"].dump() +
                first["metadata"]["start_recovery_confidence"].dump() + first["metadata"]["simbrief"].dump() +
                summary["stage"].dump() + summary["route"].dump() + first["sample"]["departure_icao"].dump() +
                (*f.backend.requests().front().body)["client_version"].dump(),
            R"("preflight""launcher_udp_msfs""high"{"status":"linked"}"telemetry_replay""EDDF->EGLL""EDDF""2.4.147")");
  EXPECT_TRUE(first["metadata"].contains("session_aircraft_identity"));
  // The sent line belongs to the point at 102.0: its replay index is 3, although its point
  // sequence is 2. The point answered with "duplicate" has no such line, yet delivered still comes
  // to 3.
  EXPECT_EQ(f.window.logs, (std::vector<std::string>{
                               "pre_start_buffer_replay_queued reason=late_takeoff_roll samples=3",
                               "Telemetry replay sent: session=sess-1, seq=3/3, ts=102.000.",
                               "pre_start_buffer_replay_completed reason=late_takeoff_roll delivered=3/3"}));
  EXPECT_EQ(f.window.runtime.dispatch().telemetry_points_sent, 3);
  EXPECT_FALSE(f.window.in_progress);
}

// Points must reach the backend without gaps, so the first refusal ends the replay. Each case lets
// two points through and refuses the third, which leaves points four and five unsent.
TEST(PreStartReplay, StopsAtTheFirstPointTheBackendDoesNotHold) {
  struct Case {
    const char* name;
    test::ReplyScript failing;
    std::vector<std::string> marks;
    // When empty, only the beginning of the line is checked, up to the error text.
    std::string failed_line;
  };
  // The `\n` inside the raw string is a JSON escape, so the parsed message holds a real line
  // break. The log is expected to drop it and show "badpoint", keeping one event on one line. Only
  // a rejected key and a lost session leave marks; a point refused for its content says nothing
  // about either.
  const std::vector<Case> cases = {
      {"rejected", reply(422, R"({"status": "rejected", "message": "bad point"})"), {}, ""},
      {"message that would start a line",
       reply(422, R"({"status": "rejected", "message": "bad\npoint"})"),
       {},
       "pre_start_buffer_replay_failed reason=r index=3/5 error=badpoint"},
      {"key rejected",
       reply(401, R"({"status": "rejected", "message": "invalid api key"})"),
       {"api_key /api/flyvane/v2/telemetry-point 401 "},
       ""},
      {"session lost",
       reply(404, R"({"status": "rejected", "message": "session not found"})"),
       {"session /api/flyvane/v2/telemetry-point 404 sess-1 flt-1"},
       "pre_start_buffer_replay_failed reason=r index=3/5 error=" +
           std::string(core::CockpitLauncherConstants::BACKEND_SESSION_LOST_GUIDANCE)},
  };
  for (const Case& c : cases) {
    ReplayFixture f;
    f.backend.script(test::kTelemetry, {reply(200, kAccepted), reply(200, kAccepted), c.failing});
    ASSERT_EQ(f.replay->_queue_pre_start_buffer_replay(replay_entries(5), "r", "medium"), std::nullopt) << c.name;
    // Without a Tk root the replay ran within the call.
    EXPECT_EQ(f.received().size(), 3U) << c.name;
    // The four lines are queued, sent, failed and completed. Two points were delivered, but only
    // the first has a sent line.
    ASSERT_EQ(f.window.logs.size(), 4U) << c.name;
    EXPECT_EQ(f.window.logs[1], "Telemetry replay sent: session=sess-1, seq=1/5, ts=100.000.") << c.name;
    EXPECT_EQ(f.window.logs[2].rfind("pre_start_buffer_replay_failed reason=r index=3/5 error=", 0), 0U) << c.name;
    if (!c.failed_line.empty()) {
      EXPECT_EQ(f.window.logs[2], c.failed_line);
    }
    EXPECT_EQ(f.window.logs[3], "pre_start_buffer_replay_completed reason=r delivered=2/5") << c.name;
    ASSERT_EQ(f.window.marks.size(), c.marks.size()) << c.name;
    // Compared by beginning, because the key mark goes on with the detail text, which is not
    // pinned here.
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      EXPECT_EQ(f.window.marks[i].rfind(c.marks[i], 0), 0U) << c.name << ": " << f.window.marks[i];
      // A replayed point's refusal pauses the running session, as a live point's does.
      EXPECT_TRUE(f.window.marks[i].ends_with(" paused")) << c.name << ": " << f.window.marks[i];
    }
    // The refused point is not counted as sent, although the backend did receive it.
    EXPECT_EQ(f.window.runtime.dispatch().telemetry_points_sent, 2) << c.name;
  }
}

// Outcomes are applied when the pump runs, which may be after the session has changed. The first
// half shows adoption for a current session, the second that an old session's outcome leaves the
// new one alone.
TEST(PreStartReplay, AcceptedPointsAdoptThePublicFlightIdWhileTheSessionIsCurrent) {
  ReplayFixture f;
  f.window.threaded = true;
  f.backend.script(test::kTelemetry, {reply(200, R"({"status": "accepted", "flight_id": 77})")});
  ASSERT_EQ(f.replay->_queue_pre_start_buffer_replay(replay_entries(2), "r", "medium"), std::nullopt);
  ASSERT_TRUE(f.wait_and_pump());
  EXPECT_EQ(f.window.runtime.identity().current_flight_id, "77");

  // A replay whose session was reset before its outcome came back marks and adopts nothing.
  ReplayFixture stale;
  stale.window.threaded = true;
  // One reply that would adopt an id and one that would mark the session lost, so both effects are
  // tested against the changed session.
  stale.backend.script(test::kTelemetry, {reply(200, R"({"status": "accepted", "flight_id": 78})"),
                                          reply(404, R"({"status": "rejected", "message": "session not found"})")});
  ASSERT_EQ(stale.replay->_queue_pre_start_buffer_replay(replay_entries(3), "r", "medium"), std::nullopt);
  // The session is exchanged before the pump, so the waiting outcomes find "sess-2" in place of
  // the session they were sent for.
  stale.window.runtime.deactivate();
  stale.window.runtime.activate("sess-2", "flt-2");
  ASSERT_TRUE(stale.wait_and_pump());
  EXPECT_EQ(stale.window.runtime.identity().current_flight_id, "flt-2");
  EXPECT_TRUE(stale.window.marks.empty());
  // The summary is still logged, since it reports on the replay and changes nothing in the
  // session.
  EXPECT_EQ(stale.window.logs.back(), "pre_start_buffer_replay_completed reason=r delivered=1/3");
}

// Holds the first send until the test lets it go, then forwards to the real transport.
class GatedTransport final : public integrations::BackendTransport {
 public:
  explicit GatedTransport(std::shared_ptr<integrations::BackendTransport> inner) : inner_(std::move(inner)) {}
  // Reports that the first send has begun, then blocks its thread until the test sets `release`.
  // The flag also keeps the promise from being fulfilled twice, which would throw.
  Result<Json> send(std::string_view endpoint, const Json& body) override {
    if (!first_done_) {
      first_done_ = true;
      in_flight.set_value();
      release.get_future().wait();
    }
    return inner_->send(endpoint, body);
  }
  // `in_flight` goes from the worker to the test and `release` the other way. A test that never
  // sets `release` leaves the worker blocked, and its join cannot succeed.
  std::promise<void> in_flight, release;

 private:
  std::shared_ptr<integrations::BackendTransport> inner_;
  bool first_done_ = false;  // only the replay worker sends
};

// The fixture's replay on a worker, its first send held at the backend until the test lets
// it go.
std::shared_ptr<GatedTransport> hold_first_send(ReplayFixture& f) {
  // Must be called before the replay is queued: without `threaded` the replay would run inside the
  // queue call and block there for good, and the hook must already be the gated one.
  f.window.threaded = true;
  f.backend.script(test::kTelemetry, {reply(200, kAccepted)});
  // Wraps the transport of the present hook, so a released send still reaches the fake backend.
  auto gated = std::make_shared<GatedTransport>(f.window.hook->transport());
  integrations::BackendDispatchHookOptions options;
  options.transport = gated;
  f.window.hook = std::make_shared<integrations::BackendDispatchHook>(options);
  return gated;
}

TEST(PreStartReplay, CancelledReplayStopsBeforeItsNextPoint) {
  // Cancelling another session's replays leaves this one running; its own session's stops it.
  for (const char* cancelled_session : {"sess-other", " sess-1 "}) {
    // The second id has spaces around it and must still match "sess-1", so the comparison is
    // expected to trim.
    const bool own = std::string(cancelled_session) != "sess-other";
    ReplayFixture f;
    const std::shared_ptr<GatedTransport> gated = hold_first_send(f);
    ASSERT_EQ(f.replay->_queue_pre_start_buffer_replay(replay_entries(4), "r", "medium"), std::nullopt);
    // Waits until the first point is inside the transport. The cancellation then certainly falls
    // between the first point and the second, whatever the thread timing.
    gated->in_flight.get_future().wait();
    f.replay->_cancel_pre_start_buffer_replay(std::string_view(cancelled_session));
    gated->release.set_value();
    ASSERT_TRUE(f.wait_and_pump());
    if (!own) {
      EXPECT_EQ(f.received().size(), 4U);
      EXPECT_EQ(f.window.logs.back(), "pre_start_buffer_replay_completed reason=r delivered=4/4");
      continue;
    }
    // The point already under way is finished and counted; the cancellation takes effect at index
    // 2.
    EXPECT_EQ(f.received().size(), 1U);
    EXPECT_EQ(f.window.logs, (std::vector<std::string>{"pre_start_buffer_replay_queued reason=r samples=4",
                                                       "Telemetry replay sent: session=sess-1, seq=1/4, ts=100.000.",
                                                       "pre_start_buffer_replay_failed reason=r index=2/4 error=cancelled",
                                                       "pre_start_buffer_replay_completed reason=r delivered=1/4"}));
    // The cancelled point never went out: one send attempt only.
    EXPECT_EQ(f.window.runtime.dispatch().telemetry_points_sent, 1);
  }
}

// The flight core's terminal finish gate stops the core's own replay of the closed session
// before its next point: no buffered sample of a finished session goes out after it.
TEST(PreStartReplay, TheCoresTerminalGateStopsTheSessionsReplay) {
  ReplayFixture f;
  const std::shared_ptr<GatedTransport> gated = hold_first_send(f);
  // The core gets fake surroundings of its own but the fixture's port and outbound side, so its
  // log lines, callbacks and requests can be read through `f`.
  test::FakeFlightCoreWindows windows;
  auto session = std::make_unique<core::SessionTelemetryRuntimeState>();
  // The same ids as in the fixture's runtime, so the core and the replay speak of one session.
  session->activate("sess-1", "flt-1");
  core::FlightSessionWindows around = windows.windows();
  around.window = f.window.port;
  around.client_version = "2.4.147";
  around.outbound = &f.window.outbound;
  core::FlightSessionCore core(around, [] { return 20.0; }, {}, std::move(session));
  core.install_pre_start_replay(f.window);

  core.queue_pre_start_buffer_replay(replay_entries(4), "r", "medium");
  gated->in_flight.get_future().wait();
  // Entered while the first point is held, with spaces around the id as in the cancellation test.
  ASSERT_TRUE(core.terminal_finish_gate()._enter_terminal_finish_gate(" sess-1 "));
  gated->release.set_value();
  // Joins the core's own replay and not `f.replay`, which is why `wait_and_pump` is not used here.
  ASSERT_TRUE(core.pre_start_replay()->join_workers(10.0));
  f.window.pump();
  EXPECT_EQ(f.received().size(), 1U);
  EXPECT_EQ(f.window.logs.back(), "pre_start_buffer_replay_completed reason=r delivered=1/4");
}

// Two ways of having nothing to do: samples without an active session, and a session whose one
// entry has no sample. Neither may log, start a worker or send a request.
TEST(PreStartReplay, NothingToReplayStartsNothing) {
  for (const bool with_session : {false, true}) {
    ReplayFixture f;
    if (!with_session) f.window.runtime.deactivate();
    std::vector<core::PreStartEntry> entries =
        with_session ? std::vector<core::PreStartEntry>{replay_entry(std::nullopt, 1.0)} : replay_entries(2);
    EXPECT_EQ(f.replay->_queue_pre_start_buffer_replay(entries, "r", "medium"), std::nullopt);
    EXPECT_TRUE(f.window.logs.empty());
    EXPECT_EQ(f.replay->replays_in_progress(), 0U);
    EXPECT_TRUE(f.backend.requests().empty());
  }
}

// This path sends nothing itself but passes each sample to `stream_replayed_sample`. Samples 100
// and 101 go through, 102 throws, and 103 is not tried. The exception must end as a log line and
// not reach the caller.
TEST(PreStartReplay, SynchronousReplayGoesThroughTheLivePathAndStopsAtItsFirstError) {
  // Needs neither a backend nor an active session, so the window is used without the fixture.
  ReplayFakeWindow window;
  const std::unique_ptr<core::PreStartReplay> replay = window.make_replay();
  window.stream_throws_at_ts = 102.0;
  replay->_replay_pre_start_buffer(replay_entries(4), "r", "medium");
  EXPECT_EQ(window.streamed,
            (std::vector<std::string>{
                R"({"pre_start_buffer_replay":true,"pre_start_buffer_replay_index":1,"pre_start_buffer_replay_total":4,"start_recovery_reason":"r","start_recovery_confidence":"medium"})",
                R"({"pre_start_buffer_replay":true,"pre_start_buffer_replay_index":2,"pre_start_buffer_replay_total":4,"start_recovery_reason":"r","start_recovery_confidence":"medium"})"}));
  // The failure is the only line: unlike the queued replay, this path writes no queued or
  // completed line here.
  EXPECT_EQ(window.logs, std::vector<std::string>{"pre_start_buffer_replay_failed reason=r error=stream broke"});
}

}  // namespace
}  // namespace flyvane_v2::launcher
