// The flight stop on a real window (Tk under Xvfb) with the fake backend on loopback: its
// three guards, the local end of a session without an id, the outcome's completed mark, the
// finish saved before it is handed to the manual finish dispatch (and handed on when it
// cannot be saved), and Stop pressed on a running flight.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../core/session/session_runtime_access.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/manual_finish.hpp"
#include "support/fake_backend.hpp"
#include "support/files.hpp"
#include "support/settled_landing.hpp"
#include "support/window_fixture.hpp"

namespace flyvane_v2::launcher {
namespace {

// Stops flights on a launcher window and checks what each stop leaves in the flight clock, the
// session runtime, the pending finish store and the backend's record of requests. StopWindow
// builds the window, points its finish dispatch at the backend and starts a flight at 900 on a
// clock that stands at 1000. A test arranges a state, stops the flight and reads the local results
// at once. It calls settle() before it counts the requests sent, because a dispatch ends only
// while the Tk loop runs.
constexpr const char* kAcceptedFinish = R"({"status": "accepted", "flight_id": 777})";

// `samples` settled samples after a landing, counted as the automatic finish counts them; the
// session then ends, so that the stop finds none. The window runs in advanced mode, so that
// the simulator mode of the Settings page holds.
void count_settled_samples_after_a_landing(CockpitLauncherUI& ui, int samples) {
  test::enter_window_var(ui.interp(), "sim_mode_var", "msfs2024");
  test::settle_after_landing(*ui._flight_session_core().session_runtime(), "sess-landed", "F-landed");
  for (int i = 0; i < samples; ++i)
    ui._flight_session_core()._maybe_finalize_post_landing(test::parked_after_landing(100.0));
  // The count has to be above zero before the stop; otherwise the zero expected after it would
  // prove no reset.
  ASSERT_EQ(ui._flight_session_core().auto_finish().stable_samples(), samples);
  ui._flight_session_core().session_runtime()->deactivate();
}

// A window sending to the fake backend, on a manual flight clock, with a running flight of
// session "sess-1" unless told otherwise.
struct StopWindow {
  // Members are destroyed in reverse order: the window goes before the interpreter it was built
  // on, and the backend goes last, so it outlives whatever sends to it.
  test::FakeBackend backend;
  test::WindowScope scope;
  tk::Interp tk;
  // The window's clock reads this member through a captured this. The struct can be neither copied
  // nor moved (it has a unique_ptr and its own destructor), so that pointer stays valid.
  double now = 1000.0;
  std::unique_ptr<CockpitLauncherUI> window;
  // Null unless a test holds a finish back; the destructor takes a null latch to mean that there
  // is nothing to release.
  std::shared_ptr<test::ReplyLatch> finish_latch;

  explicit StopWindow(bool with_session = true, bool advanced_mode = false) {
    // The variable is set before the window is built, so that the construction already runs with
    // it.
    if (advanced_mode) scope.env.set("FLYVANE_V2_ADVANCED_MODE", "1");
    backend.script(test::kFinish, {{200, {}, kAcceptedFinish}});
    CockpitCollaborators collaborators = test::window_collaborators();
    collaborators.monotonic_clock = [this] { return now; };
    window = std::make_unique<CockpitLauncherUI>(tk, scope.bootstrap(), CockpitOptions{}, std::move(collaborators));
    CockpitLauncherUI& ui = *window;
    test::enter_window_var(tk, "api_key_var", std::string("fv_key"));
    test::enter_window_var(tk, "server_var", backend.base_url());
    core::LauncherSettings settings = ui._settings()._collect_settings_from_vars();
    // Set directly as well, so that the hook gets the loopback address whatever the collecting
    // makes of the entry.
    settings.server_url = backend.base_url();
    ui._rebuild_backend_dispatch_hook(settings);
    if (with_session) ui._flight_session_core().session_runtime()->activate("sess-1", "F-1");
    ui._flight_session_core().set_flight_running(true);
    ui._flight_session_core().set_flight_flags(true, false);
    // The stretch began at 900 with 0 s flown before it, so a stop at 1000 finds 100 s.
    ui._flight_session_core().set_flight_clock(900.0, std::nullopt, 0.0);
    // The flight is set up through the core and not by a start, so the session line is written by
    // hand; the guard cases compare against this text.
    test::enter_window_var(tk, "session_state_var", std::string("Session: RUNNING"));
  }
  // Builds a new vector of copies on each call. A reference into the result lasts only until the
  // end of the full expression, so a test that needs a value longer copies it out.
  [[nodiscard]] std::vector<test::RecordedRequest> finishes() const {
    std::vector<test::RecordedRequest> out;
    for (const test::RecordedRequest& request : backend.requests()) {
      if (request.path == test::kFinish) out.push_back(request);
    }
    return out;
  }
  ~StopWindow() {
    if (!finish_latch) return;
    // The latch is opened first: with the reply still held, settle() would use up its whole time
    // limit and the dispatch would still be open when the members are destroyed.
    finish_latch->open();
    settle();
  }
  [[nodiscard]] bool dispatch_inflight() { return window->_flight_session_core().manual_finish().dispatch_inflight(); }
  // A finish of another session that the backend holds: it is still being sent.
  void hold_a_finish_in_flight() {
    // Returns with the dispatch provably in the middle: the arrival at the latch shows that the
    // request has left, and the in-flight check shows that its end has not been taken in. It
    // returns void because the ASSERT macros need that.
    finish_latch = std::make_shared<test::ReplyLatch>();
    backend.script(test::kFinish, {{.status = 200, .body = kAcceptedFinish, .latch = finish_latch}});
    ASSERT_TRUE(test::schedule_manual_finish(*window, "evt-held"));
    ASSERT_TRUE(finish_latch->wait_arrivals(1));
    ASSERT_TRUE(dispatch_inflight());
  }
  // Lets the dispatch send and come back to the Tk thread.
  void settle() {
    // Ends as soon as the dispatch is over, or at the limit of 8000. Reaching the limit is no
    // failure here; the checks after the call have to notice a missing request.
    test::run_tk_for(tk, 8000, [this] { return !dispatch_inflight(); });
    // Runs the idle callbacks Tk still has queued, without handling new events, so that deferred
    // window updates are done before a test reads them.
    tk.call({"update", "idletasks"});
  }
  [[nodiscard]] std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : test::log_lines(*window)) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
};

TEST(FlightStop, EachGuardRefusesWithItsLineAndLeavesTheFlightAsItWas) {
  struct Case {
    // The name serves failure messages only. The session_state and still_running fields describe
    // the window after the refusal; still_running is false only where the arrangement itself
    // cleared the running flag.
    const char* name;
    std::function<void(StopWindow&)> arrange;
    const char* line;
    const char* session_state;
    bool still_running;
  };
  const Case cases[] = {
      {"stop under way",
       [](StopWindow& w) { w.window->_flight_session_core().flight_stop().set_in_progress(true); },
       "Session stop ignored: stop is already in progress.", "Session: RUNNING", true},
      {"finish still being sent", [](StopWindow& w) { w.hold_a_finish_in_flight(); },
       "Finish reliability | manual dispatch already in progress; duplicate stop ignored.",
       "Session: FINISH SENDING", true},
      {"no running flight", [](StopWindow& w) { w.window->_flight_session_core().set_flight_running(false); },
       "Session stop ignored: no running session.", "Session: RUNNING", false},
  };
  for (const Case& c : cases) {
    // Each case gets its own window, so a set stop flag or a held finish cannot make a later case
    // pass for the wrong reason.
    StopWindow w;
    CockpitLauncherUI& ui = *w.window;
    c.arrange(w);
    EXPECT_FALSE(ui._flight_session_core().stop_sequence()._stop_flight_from_button()) << c.name;
    EXPECT_TRUE(test::has_line(ui, c.line)) << c.name;
    EXPECT_EQ(test::window_var(w.tk, "session_state_var"), c.session_state) << c.name;
    EXPECT_EQ(ui._flight_session_core().flight_clock().running(), c.still_running) << c.name;
    EXPECT_EQ(ui._flight_session_core().flight_clock().started_mono(), 900.0) << c.name;
    EXPECT_TRUE(ui._flight_session_core().session_runtime()->identity().session_active) << c.name;
    // An accepted stop closes this gate for its session. Finding it open shows that the refusal
    // came before the stream was closed.
    EXPECT_FALSE(ui._flight_session_core().terminal_finish_gate()._terminal_finish_gate_blocks("sess-1")) << c.name;
    // This covers the held finish too: it is being sent, yet it has no entry in this queue.
    EXPECT_TRUE(ui._flight_session_core().pending_finish_store()->queue().empty()) << c.name;
  }
}

TEST(FlightStop, WithoutASessionIdTheSessionEndsHereAndTheFlightClockNeverRunsBackwards) {
  struct Case {
    // With no start there is no stretch to add, so only the 60 s flown before count.
    std::optional<double> started_mono;
    double now;
    double elapsed_after;
    const char* runtime;
  };
  const Case cases[] = {
      {900.0, 1000.0, 160.0, "00:02:40"},  // 60 s before, 100 s of this stretch
      {1200.0, 1000.0, 60.0, "00:01:00"},  // a clock reading before the start adds nothing
      {std::nullopt, 1000.0, 60.0, "00:01:00"},
  };
  for (const Case& c : cases) {
    StopWindow w(/*with_session=*/false, /*advanced_mode=*/true);
    CockpitLauncherUI& ui = *w.window;
    // Replaces the constructor's clock: the third value is the time flown before this stretch, so
    // a start at 900 and a stop at 1000 give 60 + 100 = 160 s.
    ui._flight_session_core().set_flight_clock(c.started_mono, std::nullopt, 60.0);
    w.now = c.now;
    count_settled_samples_after_a_landing(ui, 3);
    EXPECT_TRUE(ui._flight_session_core().stop_sequence()._stop_flight());
    EXPECT_EQ(ui._flight_session_core().flight_clock().elapsed_sec(), c.elapsed_after);
    // The dash stands where the session id would be.
    EXPECT_TRUE(test::has_line(ui, std::string("Session finished: - (runtime=") + c.runtime + ")."));
    const core::FlightClock& clock = ui._flight_session_core().flight_clock();
    // The flags are compared as one array, so a failure shows them all together. Only completed is
    // true: the start is cleared, the stop flag is released and the settled samples are back at 0.
    EXPECT_EQ(Json({clock.running(), clock.active(), clock.completed(), clock.started_mono().has_value(),
                    ui._flight_session_core().flight_stop().in_progress(),
                    ui._flight_session_core().session_runtime()->identity().session_active,
                    ui._flight_session_core().auto_finish().stable_samples()})
                  .dump(),
              "[false,false,true,false,false,false,0]");
    EXPECT_EQ(test::window_var(w.tk, "session_state_var"), "Session: STOPPED");
    EXPECT_EQ(test::window_var(w.tk, "phase_var"), "preflight");
    // No enqueue line and an empty queue together show that no finish was queued, rather than one
    // queued and already gone.
    EXPECT_TRUE(w.lines_starting("Finish reliability | enqueue").empty());
    EXPECT_TRUE(ui._flight_session_core().pending_finish_store()->queue().empty());
  }
  // The cases above do not look at the backend, so one more stop without a session checks that
  // nothing is sent.
  StopWindow w(false);
  w.window->_flight_session_core().stop_sequence()._stop_flight();
  // There is no event to wait for, so the loop simply runs for a while to give a wrongly scheduled
  // dispatch the chance to show itself.
  test::run_tk_for(w.tk, 300);
  EXPECT_TRUE(w.finishes().empty());
}

TEST(FlightStop, EveryOutcomeHandsItsSavedFinishOnButOnlyACompletedFlightStaysMarkedCompleted) {
  using core::SessionRuntimeTestAccess;
  struct Case {
    // The expected flight_outcome of the saved finish; arrange puts the session into the state
    // that leads to it, and completed is the mark expected on the flight clock.
    const char* outcome;
    std::function<void(CockpitLauncherUI&)> arrange;
    bool completed;
  };
  const Case cases[] = {
      {"ground_only", [](CockpitLauncherUI&) {}, false},
      {"aborted",
       [](CockpitLauncherUI& ui) {
         // Having been airborne while the phase is still cruise, with no touchdown, is what sets
         // this case apart from ground_only.
         SessionRuntimeTestAccess::has_been_airborne(*ui._flight_session_core().session_runtime()) = true;
         core::SessionRuntimeTestAccess::phase(*ui._flight_session_core().session_runtime()).detected_phase = "cruise";
       },
       false},
      {"rejected_takeoff",
       [](CockpitLauncherUI& ui) {
         // A slow roll on the ground with takeoff intent, and no airborne mark. The same sample
         // goes to the flight core and to the runtime's intake, so both hold the same latest
         // reading.
         auto sample = std::make_shared<core::TelemetrySample>("msfs2024", 100.0);
         sample->takeoff_intent_score = 3;
         sample->on_ground = true;
         sample->gs_kts = 4.0;
         ui._flight_session_core().set_latest_sample(sample);
         core::SessionRuntimeTestAccess::intake(*ui._flight_session_core().session_runtime()).latest_telemetry_sample =
             sample;
       },
       false},
      {"completed",
       [](CockpitLauncherUI& ui) {
         core::SessionTelemetryRuntimeState& rt = *ui._flight_session_core().session_runtime();
         // Three airborne samples one second apart, at latitudes 45.000, 45.001 and 45.002. The
         // sample time and both receive clocks advance in step, so the tracker sees a steady run.
         for (int i = 0; i <= 2; ++i) {
           core::TelemetrySample s("msfs2024", 100.0 + i);
           s.lat = 45.0 + 0.001 * i;
           s.lon = 20.0;
           s.on_ground = false;
           SessionRuntimeTestAccess::integrity_tracker(rt).observe(
               s, {.receive_wall_timestamp = 1800000000.0 + i, .receive_monotonic_timestamp = 100.0 + i});
         }
         // No telemetry is flown here, so the marks of a whole flight are written one by one:
         // airborne, parked, touched down, one landed attempt, an accepted integrity decision and
         // liftoff evidence.
         SessionRuntimeTestAccess::has_been_airborne(rt) = true;
         core::SessionRuntimeTestAccess::phase(rt).detected_phase = "parked";
         core::SessionRuntimeTestAccess::touchdown(rt).touchdown_ground_state = true;
         core::SessionRuntimeTestAccess::touchdown(rt).landing_attempts =
             std::vector<Json>{Json::parse(R"({"outcome": "landed"})")};
         core::TelemetryIntegrityDecision integrity;
         integrity.clock_state = "running";
         integrity.accepted_for_lifecycle = true;
         integrity.touchdown_update_allowed = true;
         core::SessionRuntimeTestAccess::evidence(rt).last_integrity_decision = integrity;
         core::SessionRuntimeTestAccess::evidence(rt).liftoff_evidence = Json::parse(R"({"ts": 10.0})");
       },
       true},
  };
  for (const Case& c : cases) {
    StopWindow w;
    CockpitLauncherUI& ui = *w.window;
    c.arrange(ui);
    EXPECT_TRUE(ui._flight_session_core().stop_sequence()._stop_flight_from_button()) << c.outcome;
    EXPECT_EQ(ui._flight_session_core().flight_clock().completed(), c.completed) << c.outcome;
    EXPECT_FALSE(ui._flight_session_core().flight_clock().running()) << c.outcome;
    EXPECT_FALSE(ui._flight_session_core().flight_stop().in_progress()) << c.outcome;
    // The stream is closed before the finish, and the finish is saved before it is sent.
    EXPECT_TRUE(ui._flight_session_core().terminal_finish_gate()._terminal_finish_gate_blocks("sess-1")) << c.outcome;
    ASSERT_EQ(ui._flight_session_core().pending_finish_store()->queue().size(), 1u) << c.outcome;
    // A copy, taken before settle(), because the queue may change once the dispatch comes back.
    const Json saved = *ui._flight_session_core().pending_finish_store()->queue().front();
    // The key that must be absent is tested with contains and not read. It belongs to a finish
    // confirmed while closing, which a press of Stop is not.
    EXPECT_EQ(Json({saved["session_id"], saved["flight_outcome"], saved["metadata"]["finish_trigger"],
                    saved["metadata"]["finish_initiated_by"], saved["metadata"]["auto_finished"],
                    saved["metadata"].contains("user_confirmed_finish_on_close")})
                  .dump(),
              Json({"sess-1", c.outcome, "manual_stop_button", "manual_stop_button", false, false}).dump())
        << c.outcome;
    // This id ties the log line, the file on disk and the request together, proving that they
    // concern the same finish.
    const std::string event_id = core::pending_finish_event_id(saved);
    // The phase is read from the runtime because it differs by case, for example cruise for
    // aborted. Touchdown values are n/a even for completed, since its arrangement sets no rate or
    // load.
    EXPECT_EQ(w.lines_starting("Finish reliability | enqueue"),
              std::vector<std::string>{"Finish reliability | enqueue event_id=" + event_id + " session=sess-1 phase=" +
                                       ui._flight_session_core().session_runtime()->phase().detected_phase +
                                       " touchdown_fpm=n/a touchdown_g=n/a queue_before=0 queue_after=1 "
                                       "pending_persist=success persisted=1"})
        << c.outcome;
    EXPECT_TRUE(test::read_file(w.scope.dir / core::PENDING_FINISH_FILE_NAME).find(event_id) != std::string::npos);
    w.settle();
    ASSERT_EQ(w.finishes().size(), 1u) << c.outcome;
    EXPECT_EQ((*w.finishes()[0].body)["event_id"], Json(event_id)) << c.outcome;
  }
}

TEST(FlightStop, AFinishThatCannotBeSavedIsStillHandedOnWithTheWarning) {
  StopWindow w;
  CockpitLauncherUI& ui = *w.window;
  // A file that cannot be written: a folder stands where it would be.
  std::filesystem::create_directory(w.scope.dir / core::PENDING_FINISH_FILE_NAME);
  EXPECT_TRUE(ui._flight_session_core().stop_sequence()._stop_flight());
  const std::vector<std::string> enqueue = w.lines_starting("Finish reliability | enqueue");
  ASSERT_EQ(enqueue.size(), 1u);
  // The queue in memory still grows from 0 to 1; only the write to disk fails, hence persisted=0.
  EXPECT_TRUE(enqueue[0].ends_with(" queue_before=0 queue_after=1 pending_persist=failure persisted=0")) << enqueue[0];
  EXPECT_TRUE(test::has_line(ui,
                             "Flight finish could not be saved for retry after restart. Any in-memory retry is "
                             "available only while this client remains open."));
  w.settle();
  ASSERT_EQ(w.finishes().size(), 1u);
  // A reset's stop has no initiator: the classification sees "manual" and the metadata no initiator.
  const Json finish = (*w.finishes()[0].body)["payload"];
  EXPECT_EQ(Json({finish["metadata"]["finish_trigger"], finish["metadata"].contains("finish_initiated_by"),
                  finish["metadata"].contains("auto_finished")})
                .dump(),
            R"(["manual",false,false])");
}

TEST(FlightStop, PressingStopOnARunningFlightSendsOneFinishAndMovesTheSessionLine) {
  StopWindow w;
  CockpitLauncherUI& ui = *w.window;
  // The Stop button is found by its text among the siblings of the start button.
  const std::string controls = w.tk.call({"winfo", "parent", ui._flight_page().widgets()->start_flight_button});
  std::string stop_button;
  for (const std::string& child : text::split_whitespace(w.tk.call({"winfo", "children", controls}))) {
    if (w.tk.call({child, "cget", "-text"}) == "Stop") stop_button = child;
  }
  ASSERT_FALSE(stop_button.empty());
  // Tk ignores invoke on a disabled button, so without this check a disabled Stop would only show
  // up later as a missing finish.
  ASSERT_EQ(w.tk.call({stop_button, "cget", "-state"}), "normal");

  w.tk.call({stop_button, "invoke"});
  // Read before the Tk loop runs again, so the press itself must have set this text.
  EXPECT_EQ(test::window_var(w.tk, "session_state_var"), "Session: FINISH SENDING");
  EXPECT_FALSE(ui._flight_session_core().flight_clock().running());
  // A second press while the finish is on its way is refused.
  w.tk.call({stop_button, "invoke"});
  w.settle();
  // The final text is left open; the line only has to have moved on from both earlier states.
  EXPECT_NE(test::window_var(w.tk, "session_state_var"), "Session: FINISH SENDING");
  EXPECT_NE(test::window_var(w.tk, "session_state_var"), "Session: RUNNING");
  ASSERT_EQ(w.finishes().size(), 1u);
  EXPECT_EQ((*w.finishes()[0].body)["session_id"], Json("sess-1"));
  EXPECT_EQ((*w.finishes()[0].body)["payload"]["metadata"]["finish_initiated_by"], Json("manual_stop_button"));
}

TEST(FlightStop, FinishAndCloseMakesOneAttemptAndAnUnansweredFinishStaysSaved) {
  StopWindow w;
  // Scripted before the close, so that the single attempt meets a server error and the saved
  // finish is not settled by an acceptance.
  w.backend.script(test::kFinish, {{500, {}, R"({"status": "error"})"}});
  CockpitLauncherUI& ui = *w.window;
  // Queued before _close, which returns only when the closing is over; the callback fires while
  // the prompt is open and presses its button. If the prompt is not there, it does nothing.
  w.tk.after(150, [&w] {
    const std::string row = ".exit_guard_prompt.buttons";
    if (w.tk.call({"winfo", "exists", row}) != "1") return;
    for (const std::string& button : text::split_whitespace(w.tk.call({"winfo", "children", row}))) {
      if (w.tk.call({button, "cget", "-text"}) == "Finish and close") w.tk.call({button, "invoke"});
    }
  });
  ui._close({WindowCloseReason::close_box});
  // From here on the checks use only the backend and the file, because the Tk root is gone. The
  // destructor does not touch Tk either, as no latch was set.
  EXPECT_FALSE(w.tk.root_exists());
  // The close waited for the terminal lane: one attempt, no retry.
  EXPECT_EQ(w.finishes().size(), 1u);
  const std::string saved = test::read_file(w.scope.dir / core::PENDING_FINISH_FILE_NAME);
  // A search in the raw text, so it also depends on the file being written with a space after each
  // colon.
  EXPECT_NE(saved.find("\"user_confirmed_finish_on_close\": true"), std::string::npos);
  EXPECT_NE(saved.find("\"finish_initiated_by\": \"client_exit_guard\""), std::string::npos);
}

}  // namespace
}  // namespace flyvane_v2::launcher
