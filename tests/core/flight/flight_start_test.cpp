/*
 * Runs the flight start against a fake backend and checks what the different answers do to the
 * session. A Starter joins the parts: _start_flight() submits the request to the transport
 * runtime, the runtime's callback is posted to a UiPump, and the result is applied once the test
 * runs that pump, usually through settle(). StartWindow sits behind the start's ports, records
 * calls in order and answers from fields a test can change beforehand. One test installs the start
 * in a FlightSessionCore instead, and the last ones check the status reading, route codes and ids
 * as plain functions.
 */
#include "flyvane_v2/core/flight/flight_start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/app/client_diagnostic_log_throttle.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_flight_core_windows.hpp"
#include "support/fake_flight_outbound.hpp"
#include "support/json.hpp"
#include "support/loopback_hook.hpp"
#include "support/time.hpp"
#include "support/ui_pump.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::compact_text;
using test::ReplyScript;

// Scripts the backend's replies and is also the path that started_requests() counts, so both must
// name the same endpoint.
constexpr const char* kStarted = "/api/flyvane/v2/flight-started";

using test::UiPump;

// One fake of every part the start reaches.
struct StartWindow final : core::FlightStartFlight,
                           core::FlightSettings,
                           core::FlightPlans,
                           core::FlightSessionEvents,
                           core::FlightSources,
                           core::ActiveSessionIdentity,
                           core::AircraftProfileSessionLock,
                           core::FlightSessionBoundary,
                           core::SessionSendBlocks {
  std::vector<std::string> log;
  // Tests match these entries by prefix, by neighbour and by position, so recording another call
  // in the middle of a start can break a check on adjacent entries, such as the stage profile
  // reset right after the activation.
  std::vector<std::string> calls;  // the window operations that matter, in order
  // The phase begins as "stale" so that a start which never writes the phase text shows up when
  // the flight-core test compares it with the runtime's detected phase.
  std::string session_state = "Session: STOPPED", started = "Started: -", phase = "stale";
  bool running = false, active = false, completed = false;
  std::optional<double> started_mono;
  std::optional<iso_time::SystemTime> started_utc;
  std::optional<std::string> block_reason;
  bool lock_ok = true;
  // Typed with spaces and in lower case on purpose: the flight id and the activation line must
  // still read EDDF and EGLL.
  std::pair<std::string, std::string> route{" eddf ", "egll"};
  UiPump pump;
  // Read by the port's window_gone on each call, so a test can take the window away while a start
  // is still waiting for its answer.
  bool root_gone = false;
  core::EventPayloadBuilder builder{"2.4.147"};
  Json summary = Json{{"stage", "start"}};

  std::optional<std::string> current_start_block_reason() override { return block_reason; }
  void refresh_start_controls() override { calls.emplace_back("refresh_start_controls"); }
  // The Flight page's views are the core's events: only the per-sample ones must be answered.
  void phase_changed(const core::FlightPhaseChanged&) override {}
  void score_panel_changed(const core::live_score::ScorePanelTexts&) override {}
  void point_ready(core::TelemetryPoint) override {}
  // Every window call but the hand-over belongs to the Tk thread: the one that made the window.
  const std::thread::id tk_thread = std::this_thread::get_id();
  // Atomic because the calls it is there to catch would come from another thread than the one that
  // reads it.
  std::atomic<int> off_tk_thread{0};
  // Counts a call from the wrong thread instead of failing on the spot; a test has to read
  // off_tk_thread afterwards. Log lines, the session state text, activation and deactivation go
  // through it, while the other recorders do not check their thread.
  void on_tk_thread() {
    if (std::this_thread::get_id() != tk_thread) ++off_tk_thread;
  }
  void append_log(std::string_view line) {
    on_tk_thread();
    log.emplace_back(line);
  }
  void set_session_state_text(std::string_view text) {
    on_tk_thread();
    session_state = text;
  }
  void set_session_started_text(std::string_view text) { started = text; }
  void set_phase_text(std::string_view text) { phase = text; }
  bool flight_running() const override { return running; }
  void set_flight_state(bool r, bool a, bool c) override {
    running = r;
    active = a;
    completed = c;
  }
  void set_flight_start_times(std::optional<double> mono, std::optional<iso_time::SystemTime> utc) override {
    started_mono = mono;
    started_utc = utc;
  }
  void reset_landing_auto_finish_stable_samples() override {}
  core::LauncherSettings in_force;
  const core::LauncherSettings& current_settings() const override { return in_force; }
  core::LauncherSettings _collect_settings_from_vars() override { return core::LauncherSettings{}; }
  std::pair<std::string, std::string> _route_fields_as_typed() override { return route; }
  // The log and the Flight page's texts, as the core's window port reaches them.
  core::FlightWindowPort port{
      .append_log = std::bind_front(&StartWindow::append_log, this),
      .show_status_text =
          [this](core::FlightStatusText which, std::string_view text) {
            // One port call serves three texts, told apart by the enum. Going through the setters
            // keeps the thread check on the session state text.
            switch (which) {
              case core::FlightStatusText::session_state: set_session_state_text(text); break;
              case core::FlightStatusText::session_started: set_session_started_text(text); break;
              case core::FlightStatusText::phase: set_phase_text(text); break;
            }
          },
      .window_gone = [this] { return root_gone; },
  };
  void _bootstrap_auto_source_selection_for_session() override { calls.emplace_back("bootstrap_auto_source"); }
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return "default"; }
  // With no sample here and no listener payload below, the starts in these tests go through
  // without any telemetry from the window.
  std::shared_ptr<const core::TelemetrySample> _current_operational_sample() override { return nullptr; }
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }
  void _reset_auto_source_session_lock(std::string_view reason) override {
    calls.push_back("release_source_lock " + std::string(reason));
  }
  bool simbrief_capture_required = false;
  std::vector<core::FlightStartOptions> captures;  // the continuations handed to the capture
  // Answers from the flag alone, so it keeps saying yes after a capture was asked for. A resumed
  // start therefore has to get past this by its own options.
  bool start_requires_simbrief_capture(const core::LauncherSettings&) const override {
    return simbrief_capture_required;
  }
  void simbrief_capture_for_start_due(const core::SimbriefCaptureForStartDue& event) override {
    captures.push_back(event.continuation);
  }
  void pending_simbrief_start_cleared(const core::PendingSimbriefStartCleared& event) override {
    calls.push_back("clear_simbrief_start " + std::string(event.reason));
  }
  std::optional<Json> active_plan;
  Json start_source() const override { return nullptr; }
  const std::optional<Json>& active_session() const override { return active_plan; }
  void set_starting_session(std::optional<Json>) override {}
  void set_active_session(std::optional<Json>) override {}
  Json resolve_payload_for_context() const override { return Json::object(); }
  std::optional<core::CanonicalSessionMetadata> metadata;
  core::CanonicalSessionMetadata& _begin_canonical_session_metadata(const std::string& session_id,
                                                                    const std::string& flight_id,
                                                                    const core::LauncherSettings&,
                                                                    const Json&) override {
    // The session id is random, so this entry is where a test learns which ids the start made.
    calls.push_back("begin_metadata " + session_id + " " + flight_id);
    core::CanonicalSessionMetadataInit init;
    init.session_id = session_id;
    init.flight_id = flight_id;
    // emplace replaces the metadata of an earlier start, and the reference handed back points into
    // the optional: it holds until the next begin on this window.
    return metadata.emplace(std::move(init));
  }
  core::FlightSessionContext build_session_context(const std::string& session_id, const std::string& flight_id,
                                                   const core::TelemetrySample*) const override {
    core::FlightSessionContext context;
    context.session_id = session_id;
    context.flight_id = flight_id;
    context.sim = "msfs";
    // This single key is the part of the sent metadata that comes from the context; the start adds
    // its recovery keys and the outbound summary after it.
    context.metadata = Json{{"runtime_profile", "default"}};
    return context;
  }
  core::FlightStartedPayload build_flight_started_payload(const core::FlightSessionContext& context,
                                                          const core::TelemetrySample* sample) override {
    // The inputs carry plain pointers to the caller's context and sample, which is enough because
    // the payload is built before this call returns.
    core::FlightStartedInputs inputs;
    inputs.session_context = &context;
    inputs.sample = sample;
    // The same moment as wall_now() below: 1767256200 is 2026-01-01 08:30:00 UTC in Unix seconds.
    inputs.timestamp = 1767256200.0;
    return builder.build_flight_started_payload(inputs);
  }
  Json _record_outbound_metadata_summary(std::string_view) override { return summary; }
  bool _reconcile_active_session_identity(const core::LauncherSettings*, const core::ListenerPayload&, bool) override {
    calls.emplace_back("reconcile");
    return false;
  }
  bool profile_lock_committed() const override { return false; }
  bool _commit_active_session_identity(std::string_view) override {
    calls.emplace_back("commit_identity");
    return true;
  }
  void _refresh_session_identity_status() override {}
  void clear_active_session_metadata() override { calls.emplace_back("clear_metadata"); }
  std::optional<core::CanonicalSessionView> canonical_session_view(std::optional<std::string_view>) override {
    return std::nullopt;
  }
  std::shared_ptr<const core::TelemetrySample> _canonical_outbound_telemetry_sample(
      const std::shared_ptr<const core::TelemetrySample>& sample, std::optional<std::string_view>) override {
    return sample;
  }
  Json canonical_aircraft_identity() override { return Json::object(); }
  // Setting lock_ok to false makes the local side refuse a start that the backend has already
  // accepted.
  bool lock_for_session(std::string_view) override { return lock_ok; }
  std::string detected_phase() override { return "preflight"; }
  void activate_session(const std::string& session_id, const std::string& flight_id) override {
    on_tk_thread();
    calls.push_back("activate " + session_id + " " + flight_id);
  }
  void deactivate_session() override {
    on_tk_thread();
    calls.emplace_back("deactivate");
  }
  void reset_runtime_stage_profiler() override { calls.emplace_back("reset_stage_profile"); }
  void run_recorder_step(std::string_view step_name, const std::function<void()>& step) override {
    // Records the step's name before running it inline, so what the step itself records comes
    // straight after. The accepted start relies on this to see "recorder Sensor audit wiring"
    // followed by "audit_begun".
    calls.push_back("recorder " + std::string(step_name));
    step();
  }
  void sensor_audit_flight_begun(const core::SensorAuditFlightBegun&) override { calls.emplace_back("audit_begun"); }
  void sensor_audit_flight_metadata_due(const core::SensorAuditFlightMetadataDue&) override {
    calls.emplace_back("audit_metadata");
  }
  void adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result) override {
    // A result without a response, or a response without a flight_id, is recorded as "adopt -"
    // rather than left out, so the call itself stays visible. The numeric id 4242 becomes "adopt
    // 4242".
    const Json* id = result.transport_response ? find_entry(*result.transport_response, "flight_id") : nullptr;
    calls.push_back("adopt " + (id ? compact_text(*id) : std::string("-")));
  }
  void reset_flight_outbound_figures() override { calls.emplace_back("reset_core_figures"); }
  void reset_live_score_history() override { calls.emplace_back("reset_live_score"); }
  void _clear_backend_session_invalid_state() override {}
  void _mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                             const std::optional<std::string>&, bool) override {
    calls.push_back("key_rejected " + std::string(endpoint) + " " +
                    (http_status ? std::to_string(*http_status) : std::string("-")));
  }
  void queue_pre_start_buffer_replay(std::vector<core::PreStartEntry> entries, std::string_view reason,
                                     std::string_view confidence) override {
    calls.push_back("replay " + std::to_string(entries.size()) + " " + std::string(reason) + " " +
                    std::string(confidence));
  }
  void clear_pre_start_buffer(std::string_view reason, bool) override {
    calls.push_back("clear_buffer " + std::string(reason));
  }
  // A fixed clock, so the start time in the accepted case can be compared exactly with 500.0.
  static double monotonic_now() { return 500.0; }
  static iso_time::SystemTime wall_now() { return test::utc(2026, 1, 1, 8, 30, 0); }

  [[nodiscard]] bool has_call(std::string_view prefix) const {
    // rfind with position 0 matches at the beginning of the entry only. That is why
    // has_call("activate") stays false when just "deactivate" was recorded.
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }

  // Everything the start reaches, each part one of the fakes above.
  // The transport runtime and the start sender in effect.
  test::FakeFlightOutbound outbound;
  // The ports point back at this object, so a StartWindow has to stay where it is and outlive the
  // start built from them.
  core::FlightStartPorts ports() {
    return core::FlightStartPorts{
        .flight = *this,
        .flight_session = *this,
        .window = port,
        .events = *this,
        .settings = *this,
        .sources = *this,
        .plans = *this,
        .identity = *this,
        .profile_lock = *this,
        .send_blocks = *this,
        .outbound = outbound,
        .monotonic_now = &StartWindow::monotonic_now,
        .wall_now = &StartWindow::wall_now,
    };
  }
};

std::shared_ptr<integrations::BackendDispatchHook> hook_to(const std::string& base_url) {
  return test::loopback_dispatch_hook(base_url, "fv_key");
}

// One window, its dispatch hook and the start, on the transport runtime's lane.
struct Starter {
  // Declared first and so destroyed last, after the runtime and the start that send to it.
  test::FakeBackend backend;
  StartWindow window;
  std::shared_ptr<integrations::BackendDispatchHook> hook;  // the one in effect
  std::unique_ptr<core::ClientTransportRuntime> runtime;
  // Built before the constructor body fills in the outbound hook and runtime, which works because
  // the start reaches them through the outbound fake when it dispatches. It stands after the
  // window in the member order because it is made from the window's ports.
  core::FlightStart start{window.ports()};

  Starter() {
    hook = hook_to(backend.base_url());
    // Returns whatever hook is set at the time of the call, so a test can replace it after
    // construction and the next start uses the new one.
    window.outbound.start = [this] { return hook; };
    core::ClientTransportRuntimeOptions options;
    // The runtime gives its callbacks away here instead of running them on its own lane. The pump
    // runs them on the thread that calls run_until, which in these tests is the one that made the
    // window, and post()'s answer goes back to the runtime.
    options.callback_dispatcher = [this](std::function<void()> fn) { return window.pump.post(std::move(fn)); };
    runtime = std::make_unique<core::ClientTransportRuntime>(std::move(options));
    window.outbound.runtime = runtime.get();
  }
  // The body of a destructor runs before the members are destroyed, so the runtime is shut down
  // while the pump, the hook and the backend its work refers to still exist.
  ~Starter() { runtime->shutdown({}); }
  bool inflight() const { return start.start_dispatch_inflight(); }
  std::optional<bool> last_ok() const { return start.last_start_dispatch_ok(); }
  // True means only that the in-flight flag has cleared. A failed, refused or outdated result
  // clears it too, so tests check last_ok() or the session state afterwards.
  bool settle() {
    return window.pump.run_until([this] { return !inflight(); });
  }
  std::size_t started_requests() {
    std::size_t n = 0;
    for (const auto& r : backend.requests()) n += r.path == kStarted ? 1 : 0;
    return n;
  }
};

// Follows one accepted start from the button to the running session: the ids it makes, the order
// of the local steps, the log, the request body, and the refusal of a second Start once the flight
// runs.
TEST(FlightStart, AnAcceptedStartIsAnnouncedThenActivatedOnTheTkThread) {
  Starter s;
  s.backend.script(kStarted, {{200, {}, R"({"status": "accepted", "flight_id": 4242})"}});
  // The return value says that the dispatch was submitted, not that it was accepted. The answer
  // waits in the pump until settle(), so the STARTING state can be checked next without racing the
  // backend.
  ASSERT_TRUE(s.start._start_flight());
  // Until the answer is applied the session is only starting.
  EXPECT_EQ(s.window.session_state, "Session: STARTING");
  EXPECT_FALSE(s.window.running);
  EXPECT_EQ(s.start.start_generation(), 1);
  ASSERT_TRUE(s.settle());

  const auto begun = std::find_if(s.window.calls.begin(), s.window.calls.end(),
                                  [](const std::string& c) { return c.rfind("begin_metadata ", 0) == 0; });
  ASSERT_NE(begun, s.window.calls.end());
  std::smatch ids;
  // The session id is "sess-" and 32 random hex digits, so it is matched by shape. The flight id
  // is fixed: the wall clock's Unix seconds and the cleaned route give flt-1767256200-EDDF-EGLL.
  static const std::regex pattern(R"(begin_metadata (sess-[0-9a-f]{32}) (flt-1767256200-EDDF-EGLL))");
  ASSERT_TRUE(std::regex_match(*begun, ids, pattern)) << *begun;
  // Copied into strings at once because the match refers into the entry in calls, and that list is
  // cleared further down.
  const std::string session_id = ids[1], flight_id = ids[2];
  EXPECT_EQ(s.window.session_state, "Session: RUNNING");
  EXPECT_EQ(s.window.started, "Started: 2026-01-01 08:30:00Z");
  EXPECT_TRUE(s.window.running && s.window.active && !s.window.completed);
  EXPECT_EQ(s.window.started_mono, 500.0);
  EXPECT_EQ(s.last_ok(), true);
  // The stage profile begins again with the activated session.
  const auto activated =
      std::find(s.window.calls.begin(), s.window.calls.end(), "activate " + session_id + " " + flight_id);
  ASSERT_NE(activated, s.window.calls.end());
  // Makes sure there is an entry after the activation before the next line reads it.
  ASSERT_NE(activated + 1, s.window.calls.end());
  EXPECT_EQ(*(activated + 1), "reset_stage_profile");
  // The sensor audit begins the flight, the public id is adopted, then the audit's metadata
  // follows it, each audit step contained by the core's recorder guard.
  const auto adopted = std::find(s.window.calls.begin(), s.window.calls.end(), "adopt 4242");
  ASSERT_NE(adopted, s.window.calls.end());
  // Takes the five entries around the adoption, two before it and two after, so both the order and
  // the absence of anything in between are checked.
  EXPECT_EQ(std::vector<std::string>(adopted - 2, adopted + 3),
            (std::vector<std::string>{"recorder Sensor audit wiring", "audit_begun", "adopt 4242",
                                      "recorder Sensor audit wiring", "audit_metadata"}));
  // The Start button passes no buffer: nothing is replayed, the buffer is emptied.
  EXPECT_FALSE(s.window.has_call("replay"));
  EXPECT_TRUE(s.window.has_call("clear_buffer manual_start_succeeded"));
  // The whole log is compared, so an extra line during a successful start fails the test. The
  // phase in the second line is what detected_phase() answers.
  EXPECT_EQ(s.window.log, (std::vector<std::string>{
                              "Start reliability | dispatch_scheduled session=" + session_id + " flight=" + flight_id,
                              "Session activated: " + session_id + " (EDDF->EGLL, phase=preflight).",
                          }));

  ASSERT_EQ(s.started_requests(), 1u);
  const Json body = *s.backend.requests().front().body;

  // None of the six recovery keys: the metadata is the context's plus the start summary.
  EXPECT_EQ(compact_text(body["payload"]["metadata"]), R"({"runtime_profile":"default","outbound_metadata_summary":{"stage":"start"}})");
  EXPECT_EQ(body["session_id"], session_id);

  // A running flight refuses another Start with one line and no controls refresh.
  s.window.calls.clear();
  // The fake still gives no block reason, so this refusal comes from the start's own check of
  // flight_running(), which the accepted answer turned true.
  EXPECT_FALSE(s.start._start_flight());
  EXPECT_EQ(s.window.log.back(), "Session start ignored: already running.");
  EXPECT_TRUE(s.window.calls.empty());
}

// Runs one fresh start per row and compares the state the answer leaves behind. Two answers count
// as taken, a duplicate and a 204 without a body. A 401 ends in STOPPED because the key was
// refused, while the other failures, including a 202 still processing and a 200 with an HTML page,
// end in START FAILED.
TEST(FlightStart, ConcurrentRoadsEndEveryBackendAnswerInItsOwnState) {
  const struct {
    const char* name;
    std::vector<ReplyScript> replies;
    bool closed_port = false;
    std::string session_state;
    // A prefix, because the full line contains the random session id.
    std::string log_prefix;
    bool running;
  } cases[] = {
      {"duplicate", {{200, {}, R"({"status": "duplicate"})"}}, false, "Session: RUNNING", "Session activated: ", true},
      // A backend that answers a start with 204 has taken it.
      {"taken without a body", {{204, {}, ""}}, false, "Session: RUNNING", "Session activated: ", true},
      {"auth", {{401, {}, R"({"message": "bad api key"})"}}, false, "Session: STOPPED",
       "Session start blocked by backend auth rejection: session=sess-", false},
      {"processing", {{202, {}, R"({"status": "processing"})"}}, false, "Session: START FAILED",
       "Backend send failed (flight start, session=sess-", false},
      {"invalid", {{422, {}, R"({"message": "bad route"})"}}, false, "Session: START FAILED",
       "Backend send failed (flight start, session=sess-", false},
      {"conflict not about the key", {{200, {}, R"({"status": "rejected", "message": "slot taken"})"}}, false,
       "Session: START FAILED", "Backend send failed (flight start, session=sess-", false},
      {"server error", {{503, {}, "busy"}}, false, "Session: START FAILED",
       "Backend send failed (flight start, session=sess-", false},
      {"captive portal page",
       {{200, {}, "<html><body>Hotel Wi-Fi: please log in</body></html>", 0.0, ReplyScript::Mode::normal, 0.1, {},
         "text/html"}},
       false, "Session: START FAILED", "Backend send failed (flight start, session=sess-", false},
      {"unreachable", {}, true, "Session: START FAILED", "Backend send failed (flight start, session=sess-", false},
      {"message that would start a line", {{422, {}, R"({"message": "bad\n[00:00:00Z] Session activated: x"})"}},
       false, "Session: START FAILED", "Backend send failed (flight start, session=sess-", false},
  };
  for (const auto& c : cases) {
    const std::string label = c.name;
    Starter s;
    // The hook is replaced before the start, so the request goes to a port where nothing listens
    // and no reply is scripted.
    if (c.closed_port) s.hook = hook_to("http://127.0.0.1:" + std::to_string(test::closed_port()));
    if (!c.replies.empty()) s.backend.script(kStarted, c.replies);
    ASSERT_TRUE(s.start._start_flight()) << label;
    ASSERT_TRUE(s.settle()) << label;
    EXPECT_EQ(s.window.session_state, c.session_state) << label;
    EXPECT_EQ(s.window.running, c.running) << label;
    // last_ok() is an optional, and an empty one equals neither true nor false. The comparison
    // therefore also proves that a result was applied.
    EXPECT_EQ(s.last_ok(), c.running) << label;
    EXPECT_EQ(s.window.log.back().rfind(c.log_prefix, 0), 0u) << label << ": " << s.window.log.back();
    // The last row's message contains a line break followed by text that looks like an activation
    // entry. The backend's text must stay within one log line, or it could pass for an event of
    // the client's own.
    EXPECT_EQ(s.window.log.back().find('\n'), std::string::npos) << label << ": " << s.window.log.back();
    if (!c.running) {
      // A failed start is undone in full and Start is offered again.
      EXPECT_EQ(s.window.started, "Started: -") << label;
      EXPECT_TRUE(s.window.has_call("deactivate")) << label;
      // A Start that waited for a SimBrief capture is given up with it.
      EXPECT_TRUE(s.window.has_call("clear_simbrief_start ")) << label;
      // Prefix matching keeps this apart from the "deactivate" required just above.
      EXPECT_FALSE(s.window.has_call("activate")) << label;
      // A failed start leaves the pre-start buffer alone, so its samples remain for another try.
      EXPECT_FALSE(s.window.has_call("clear_buffer")) << label;
      EXPECT_FALSE(s.inflight()) << label;
    }
  }
  Starter s;
  // A 403 is handled as a rejected key even with an empty body: the endpoint and the status are
  // passed on, and the source lock is released with its own reason.
  s.backend.script(kStarted, {{403, {}, "{}"}});
  ASSERT_TRUE(s.start._start_flight());
  ASSERT_TRUE(s.settle());
  EXPECT_TRUE(s.window.has_call("key_rejected /api/flyvane/v2/flight-started 403"));
  EXPECT_TRUE(s.window.has_call("release_source_lock api_key_rejected"));
}

// Failed starts in a row, then an accepted one: each send runs off the Tk thread on the
// lane, each result is applied on the Tk thread, and Start is open again after every failure.
TEST(FlightStart, ConcurrentSendsOffTheTkThreadAreAppliedOnlyOnIt) {
  Starter s;
  constexpr int kFailures = 4;
  // Four 503 replies and one accepted, used up in order by the five starts of the loop below,
  // whose index runs up to and including kFailures.
  std::vector<ReplyScript> replies(kFailures, ReplyScript{503, {}, "busy"});
  replies.push_back({200, {}, R"({"status": "accepted"})"});
  s.backend.script(kStarted, replies);
  for (int i = 0; i <= kFailures; ++i) {
    // This succeeds on the later rounds only if the failure before it gave up the in-flight flag
    // and the runtime's slot.
    ASSERT_TRUE(s.start._start_flight()) << i;
    ASSERT_TRUE(s.settle()) << i;
    EXPECT_EQ(s.window.session_state, i < kFailures ? "Session: START FAILED" : "Session: RUNNING") << i;
  }
  // Covers the log lines, state texts, activation and deactivation of all five rounds, since the
  // counter is never reset.
  EXPECT_EQ(s.window.off_tk_thread.load(), 0);
  EXPECT_EQ(s.started_requests(), static_cast<std::size_t>(kFailures + 1));
  // Failed starts use up a generation too: four failures and one success leave it at 5.
  EXPECT_EQ(s.start.start_generation(), kFailures + 1);
}

TEST(FlightStart, AnAcceptedStartWhoseProfileCannotBeLockedIsUndoneLocally) {
  Starter s;
  s.backend.script(kStarted, {{200, {}, R"({"status": "accepted"})"}});
  // The request will succeed, but the local profile lock will not. The start must then count as
  // failed, with last_ok() false despite the 200.
  s.window.lock_ok = false;
  ASSERT_TRUE(s.start._start_flight());
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(s.window.session_state, "Session: AIRCRAFT IDENTITY CONFLICT");
  EXPECT_FALSE(s.window.running);
  EXPECT_EQ(s.last_ok(), false);
  EXPECT_TRUE(s.window.has_call("release_source_lock aircraft_identity_reconciliation_blocked"));
  EXPECT_FALSE(s.window.has_call("activate"));
  // The backend keeps the start it accepted; nothing else is sent.
  EXPECT_EQ(s.backend.requests().size(), 1u);
}

TEST(FlightStart, ConcurrentSecondStartWhileOneIsHeldIsRefusedAndTheFirstStillLands) {
  Starter s;
  // The reply is held back for 0.4 s, so the first start is still in flight while the others are
  // tried.
  s.backend.script(kStarted, {{200, {}, R"({"status": "accepted"})", 0.4}});
  ASSERT_TRUE(s.start._start_flight());
  s.window.calls.clear();
  // Blanked so that the STARTING text checked below must have been written by the refusal itself.
  s.window.session_state = "";
  EXPECT_FALSE(s.start._start_flight());
  EXPECT_EQ(s.window.log.back(), "Session start ignored: start dispatch is already in progress.");
  EXPECT_EQ(s.window.session_state, "Session: STARTING");
  // No new ids and no second generation: the refusal comes before either.
  EXPECT_EQ(s.window.calls, std::vector<std::string>{"refresh_start_controls"});
  EXPECT_EQ(s.start.start_generation(), 1);
  // A block reason comes first of all, and is logged as it is.
  s.window.block_reason = "Flight session is already running.";
  EXPECT_FALSE(s.start._start_flight());
  EXPECT_EQ(s.window.log.back(), "Flight session is already running.");
  s.window.block_reason.reset();

  // Neither refusal touched the first start: its answer still matches generation 1 and is applied,
  // with one request sent in all.
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(s.window.session_state, "Session: RUNNING");
  EXPECT_EQ(s.started_requests(), 1u);
}

// The dispatch carries the generation it was made with. Here that is 1 while the current one has
// been moved to 4, so the answer is logged as stale and nothing is activated or undone, although
// the backend accepted it.
TEST(FlightStart, AResultOfAnOutdatedGenerationOnlyClearsTheFlag) {
  Starter s;
  s.backend.script(kStarted, {{200, {}, R"({"status": "accepted"})", 0.3}});
  ASSERT_TRUE(s.start._start_flight());
  // A reset moves the generation on while the start is still queued.
  s.start.seed_start_generation(4);
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(s.window.log.back(), "Start reliability | stale callback ignored generation=1 current_generation=4");
  EXPECT_EQ(s.window.session_state, "Session: STARTING");
  EXPECT_FALSE(s.window.running);
  EXPECT_FALSE(s.window.has_call("activate"));
  EXPECT_FALSE(s.window.has_call("deactivate"));
  // A stale answer counts as neither success nor failure, so the last result stays empty.
  EXPECT_EQ(s.last_ok(), std::nullopt);
}

// The reset and the close end a start that is still waiting for its answer: only a start in
// flight moves the generation on (its answer is then stale), and the close marks it failed.
TEST(FlightStart, TheResetMakesAStartInFlightStaleAndTheCloseGivesItUp) {
  Starter s;
  auto latch = std::make_shared<test::ReplyLatch>();
  s.backend.script(kStarted, {{.status = 200, .body = R"({"status": "accepted"})", .latch = latch}});
  // With no start in flight there is nothing to outdate, so no new generation is returned.
  EXPECT_EQ(s.start._invalidate_start_in_flight(), std::nullopt);
  ASSERT_TRUE(s.start._start_flight());
  // Waits until the request has reached the backend, so that the reset below meets a start whose
  // answer is truly outstanding.
  ASSERT_TRUE(latch->wait_arrivals(1));
  EXPECT_TRUE(s.inflight());
  EXPECT_EQ(s.start.start_generation(), 1);
  // Moves the generation from 1 to 2 and clears the flag at once, without waiting for the answer.
  // The second call below finds no start in flight and returns nothing.
  EXPECT_EQ(s.start._invalidate_start_in_flight(), 2);
  EXPECT_FALSE(s.inflight());
  EXPECT_EQ(s.start._invalidate_start_in_flight(), std::nullopt);
  EXPECT_EQ(s.last_ok(), std::nullopt);
  latch->open();
  // settle() would return immediately here because the reset already cleared the flag, so the test
  // waits for the log line that the late answer leaves.
  ASSERT_TRUE(s.window.pump.run_until([&] { return s.window.log.back().starts_with("Start reliability | stale"); }));
  EXPECT_EQ(s.window.log.back(), "Start reliability | stale callback ignored generation=1 current_generation=2");
  EXPECT_FALSE(s.window.running);

  // Nothing in flight: the close leaves the last result alone; in flight: it is a failure.
  s.start._abandon_start_in_flight();
  EXPECT_EQ(s.last_ok(), std::nullopt);
  // A second latch, because the first one is already open and would let this reply through.
  auto held = std::make_shared<test::ReplyLatch>();
  s.backend.script(kStarted, {{.status = 200, .body = R"({"status": "accepted"})", .latch = held}});
  ASSERT_TRUE(s.start._start_flight());
  ASSERT_TRUE(held->wait_arrivals(1));
  // Unlike the reset, which leaves the last result empty, giving up a start that is in flight
  // records it as failed.
  s.start._abandon_start_in_flight();
  EXPECT_FALSE(s.inflight());
  EXPECT_EQ(s.last_ok(), false);
  // Lets the held reply go before the Starter is torn down, so nothing is left waiting on the
  // latch.
  held->open();
}

TEST(FlightStart, ConcurrentStartInTheRuntimesSlotRefusesTheSubmissionAndStartWorksAgain) {
  Starter s;
  s.backend.script(kStarted, {{200, {}, R"({"status": "accepted"})"}});
  // Another start already holds the runtime's start slot.
  std::atomic<bool> release{false};
  // Submitted directly to the runtime, so the slot is taken while the start's own in-flight flag
  // is still false. _start_flight() thus passes its own check and is turned down only at the
  // submission. The work refers to the local flag, so it has to finish before the test ends.
  ASSERT_TRUE(s.runtime->submit_start({.generation = 1,
                                       .session_id = "other",
                                       .work =
                                           [&release] {
                                             while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                             return core::TransportResult{};
                                           },
                                       .callback = [](const auto&, const auto&, const auto&) {}}));
  EXPECT_FALSE(s.start._start_flight());
  EXPECT_EQ(s.window.session_state, "Session: START FAILED");
  EXPECT_FALSE(s.inflight());
  // The scheduling line stays the last one: a refused submission changes the state text but adds
  // no log line of its own.
  EXPECT_EQ(s.window.log.back().rfind("Start reliability | dispatch_scheduled ", 0), 0u);
  EXPECT_EQ(s.started_requests(), 0u);

  release = true;
  // The slot is freed on the runtime's side some time after release is set, so a Start made
  // straight away could still be refused.
  ASSERT_TRUE(test::eventually([&] { return !s.runtime->diagnostics().start_inflight; }));
  ASSERT_TRUE(s.start._start_flight());
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(s.window.session_state, "Session: RUNNING");
}

TEST(FlightStart, ConcurrentResultAfterTheRootWentIsDropped) {
  Starter s;
  s.backend.script(kStarted, {{200, {}, R"({"status": "accepted"})", 0.2}});
  ASSERT_TRUE(s.start._start_flight());
  s.window.root_gone = true;
  // Nothing can be applied through a closed pump, so the test waits for the runtime's own start
  // slot instead of using settle().
  s.window.pump.close();
  // The runtime drops the callback itself; the window's shutdown clears the flag.
  ASSERT_TRUE(test::eventually([&] { return !s.runtime->diagnostics().start_inflight; }));
  EXPECT_FALSE(s.window.running);
  EXPECT_EQ(s.window.session_state, "Session: STARTING");
}

// Send blocks that let every start through: no key source. The core's rooms refuse no
// version and name no source.
struct OpenGate final : core::BackendSendBlockReads {
  bool _has_effective_backend_api_key_source() override { return false; }
  std::string _effective_backend_api_key() override { return ""; }
  bool _is_api_key_auth_invalid() override { return false; }
  bool _is_backend_session_invalid_for_active_session() override { return false; }
};

// The start installed in a flight core: the core's own clock, flags and session runtime move
// with the backend's answer, the window's fakes only show texts.
TEST(FlightStart, InTheFlightCoreAnAnswerMovesTheCoresClockAndSessionRuntime) {
  const struct {
    const char* name;
    ReplyScript reply;
    bool running;
    // Set to 42 before the start in both rows: an accepted start keeps it and a refused one puts
    // the clock back to 0.
    double elapsed_sec;  // 42 s flown before the start
    std::vector<std::string> answer_events;  // what the answer tells the window, after the start's own
  } cases[] = {
      {"accepted",
       {200, {}, R"({"status": "accepted", "flight_id": 77})"},
       true,
       42.0,
       {"http:flight_start", "sender", "refresh:sidebar", "audit:begun", "flight_id:77", "audit:metadata",
        "refresh:summary", "start:blocked"}},
      {"refused",
       {503, {}, "busy"},
       false,
       0.0,
       {"http:flight_start", "simbrief:cleared:start_dispatch_failed", "sender", "refresh", "start:available"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Starter s;
    test::FakeFlightCoreWindows windows;
    core::FlightSessionWindows around = windows.windows();
    // The log, the texts and the requests go through the Starter's window and backend, while the
    // core's events are recorded by the other fake. That is why the checks below read both w and
    // windows.
    around.window = s.window.port;
    around.outbound = &s.window.outbound;
    core::FlightSessionCore core{around, &StartWindow::monotonic_now, {},
                                 std::make_unique<core::SessionTelemetryRuntimeState>()};
    OpenGate gate;
    core::ClientDiagnosticLogThrottle throttle;
    core.install_start_gate(gate, throttle);
    StartWindow& w = s.window;
    // The start under test is the one installed here and reached through core.flight_start(); the
    // Starter's own start member is not used in this test.
    core.install_flight_start(w, w, w, &StartWindow::monotonic_now, &StartWindow::wall_now);
    core.set_flight_clock(std::nullopt, std::nullopt, 42.0);
    s.backend.script(kStarted, {c.reply});
    // The last flight's closed gate: the start opens it, after the senders' own figures.
    ASSERT_TRUE(core.terminal_finish_gate()._enter_terminal_finish_gate("sess-old"));

    ASSERT_TRUE(core.flight_start()._start_flight());
    EXPECT_FALSE(core.terminal_finish_gate()._terminal_finish_gate_blocks("sess-old"));
    // The Start controls learn that a start is in flight before the views are shown again.
    EXPECT_EQ(windows.events.lines,
              (std::vector<std::string>{"sender", "refresh:sidebar", "start:blocked", "refresh:sidebar"}));
    EXPECT_TRUE(core.flight_start_dispatch_inflight());
    ASSERT_TRUE(w.pump.run_until([&] { return !core.flight_start_dispatch_inflight(); }));
    // The first four events were recorded while _start_flight() ran, as checked above. Skipping
    // them leaves what the answer caused.
    EXPECT_EQ(std::vector<std::string>(windows.events.lines.begin() + 4, windows.events.lines.end()),
              c.answer_events);

    const core::FlightClock& clock = core.flight_clock();
    EXPECT_EQ(clock.running(), c.running);
    EXPECT_EQ(clock.active(), c.running);
    EXPECT_FALSE(clock.completed());
    EXPECT_EQ(clock.started_mono(), c.running ? std::optional<double>(500.0) : std::nullopt);
    const std::string started_utc = iso_time::isoformat_utc(StartWindow::wall_now());
    // The core's clock keeps the start time as ISO text, so the expected value is formatted from
    // the same fixed wall clock.
    EXPECT_EQ(clock.started_utc(), c.running ? std::optional<std::string>(started_utc) : std::nullopt);
    EXPECT_EQ(clock.elapsed_sec(), c.elapsed_sec);
    const core::SessionTelemetryRuntimeState& runtime = *core.session_runtime();
    EXPECT_EQ(runtime.identity().session_active, c.running);
    // The window's phase text began as "stale", so it has to be written during the start to match
    // the runtime's phase.
    EXPECT_EQ(w.phase, runtime.phase().detected_phase);
  }
}

// Makes entries whose samples carry nothing but a source and a time, which is enough for the count
// and the duration sent with a recovery start.
std::vector<core::PreStartEntry> entries_at(std::initializer_list<double> times) {
  std::vector<core::PreStartEntry> out;
  for (double ts : times) {
    core::PreStartEntry entry;
    entry.sample = std::make_shared<core::TelemetrySample>("msfs", ts);
    out.push_back(entry);
  }
  return out;
}

// Checks how options become metadata and a replay. Entries at 100.0 and 145.5 give a count of 2
// and a duration of 45.5, and " taxi_roll " is trimmed. Empty reason and confidence are sent as
// empty strings, but the replay uses "prompt_recovery" and "medium" in their place. Options
// without a value leave their keys out, and with no entries no replay is queued.
TEST(FlightStart, ARecoveryStartCarriesTheBufferAndQueuesItsReplayOnAcceptance) {
  const struct {
    const char* name;
    core::FlightStartOptions options;
    std::string metadata;
    std::string replay;  // empty: none queued
  } cases[] = {
      {"prompt with two entries 45.5 s apart",
       {"client_start_recovery_prompt", true, entries_at({100.0, 145.5}), " taxi_roll ", "high"},
       R"("start_initiated_by":"client_start_recovery_prompt","pre_start_buffer_used":true,)"
       R"("pre_start_buffer_sample_count":2,"pre_start_buffer_duration_sec":45.5,"start_recovery_reason":"taxi_roll",)"
       R"("start_recovery_confidence":"high")",
       "replay 2 taxi_roll high"},
      {"empty reason and confidence", {"client_start_recovery_prompt", true, entries_at({100.0}), "", ""},
       R"("start_initiated_by":"client_start_recovery_prompt","pre_start_buffer_used":true,)"
       R"("pre_start_buffer_sample_count":1,"pre_start_buffer_duration_sec":0.0,"start_recovery_reason":"",)"
       R"("start_recovery_confidence":"")",
       "replay 1 prompt_recovery medium"},
      {"buffer used without entries", {std::nullopt, true, std::nullopt, std::nullopt, std::nullopt},
       R"("pre_start_buffer_used":true,"pre_start_buffer_sample_count":0,"pre_start_buffer_duration_sec":0.0)", ""},
  };
  for (const auto& c : cases) {
    Starter s;
    s.backend.script(kStarted, {{200, {}, R"({"status": "accepted"})"}});
    ASSERT_TRUE(s.start._start_flight(c.options)) << c.name;
    ASSERT_TRUE(s.settle()) << c.name;
    const Json body = *s.backend.requests().front().body;
    EXPECT_EQ(compact_text(body["payload"]["metadata"]), R"({"runtime_profile":"default",)" + c.metadata +
                                                  R"(,"outbound_metadata_summary":{"stage":"start"}})")
        << c.name;
    // Keeps just the replay and buffer entries, so the comparison also fixes their order: the
    // replay is queued first and the buffer emptied after it.
    std::vector<std::string> tail;
    for (const std::string& call : s.window.calls) {
      if (call.rfind("replay", 0) == 0 || call.rfind("clear_buffer", 0) == 0) tail.push_back(call);
    }
    std::vector<std::string> expected;
    if (!c.replay.empty()) expected.push_back(c.replay);
    expected.emplace_back("clear_buffer manual_start_succeeded");
    EXPECT_EQ(tail, expected) << c.name;
  }
  // Entries out of time order would give 100.0 - 145.5 = -45.5, and the duration is held at 0
  // instead.
  EXPECT_EQ(pre_start_duration_sec(entries_at({145.5, 100.0})), 0.0);
}

TEST(FlightStart, AStartWaitingForItsSimBriefPlanMakesNothingUntilItResumes) {
  Starter s;
  s.backend.script(kStarted, {{200, {}, R"({"status": "accepted"})"}});
  s.window.simbrief_capture_required = true;
  core::FlightStartOptions options{"client_start_recovery_prompt", true, std::nullopt, "taxi_roll", std::nullopt};
  // False here means that the start was put off, not that it failed; the capture now holds what is
  // needed to go on.
  EXPECT_FALSE(s.start._start_flight(options));
  // No ids, no reset, no send: only the capture with the options packed for later.
  EXPECT_FALSE(s.window.has_call("begin_metadata"));
  EXPECT_FALSE(s.window.has_call("reset_core_figures"));
  EXPECT_EQ(s.started_requests(), 0u);
  ASSERT_EQ(s.window.captures.size(), 1u);
  core::FlightStartOptions resumed = s.window.captures.front();
  EXPECT_EQ(resumed.start_initiated_by, "client_start_recovery_prompt");
  EXPECT_TRUE(resumed.pre_start_buffer_used);
  // The options had no entries at all, yet the packed ones hold an empty list: a start that uses
  // the buffer passes a list on, while the unset confidence stays unset.
  ASSERT_TRUE(resumed.pre_start_buffer_entries.has_value());
  EXPECT_TRUE(resumed.pre_start_buffer_entries->empty());
  EXPECT_EQ(resumed.start_recovery_reason, "taxi_roll");
  EXPECT_EQ(resumed.start_recovery_confidence, std::nullopt);

  // The capture resumes Start, which never begins a second capture.
  resumed._skip_simbrief_capture = true;
  // The window still says that a capture is required, so the skip flag on the resumed options is
  // what lets this start through.
  ASSERT_TRUE(s.start._start_flight(resumed));
  ASSERT_TRUE(s.settle());
  EXPECT_EQ(s.window.captures.size(), 1u);
  EXPECT_EQ(s.window.session_state, "Session: RUNNING");
}

TEST(FlightStart, TheRejectionsHttpStatusIsReadAsIntReadsIt) {
  // Numbers are cut towards zero, so 403.7 reads as 403. Text may have spaces around it but must
  // be a whole number, so " 401 " is read and "401.0" is not. Null, an array and, below, a missing
  // key give no status instead of an error.
  const std::pair<Json, std::optional<std::int64_t>> cases[] = {
      {401, 401}, {403.7, 403}, {" 401 ", 401}, {"forbidden", std::nullopt}, {"401.0", std::nullopt},
      {nullptr, std::nullopt}, {Json::array(), std::nullopt},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(core::timing_http_status(Json{{"http_status", status}}), expected) << compact_text(status);
  }
  EXPECT_EQ(core::timing_http_status(Json::object()), std::nullopt);
}

TEST(FlightStart, RouteCodesAndIds) {
  EXPECT_EQ(core::flight_start_route_code("  eddf ", "DEP"), "EDDF");
  // A route field holding only spaces counts as empty and takes the fallback code given as the
  // second argument.
  EXPECT_EQ(core::flight_start_route_code("   ", "ARR"), "ARR");
  // The 999999 microseconds are dropped, not rounded up: the id keeps 1767256200 rather than
  // 1767256201.
  EXPECT_EQ(core::flight_start_flight_id(test::utc(2026, 1, 1, 8, 30, 0, 999999), "DEP", "ARR"),
            "flt-1767256200-DEP-ARR");
}

}  // namespace
}  // namespace flyvane_v2::launcher
