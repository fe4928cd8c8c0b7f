// The flight core's stop and reset over recording steps, window port and events: the order in
// which they ask and tell the parts around the core and the core's own finish side (its gate and its manual finish, whose
// lines the ports record among the steps), what they leave of the core's own state, and the
// finish they save before handing it on. The window test drives the same sequence through
// real widgets.
#include "flyvane_v2/core/flight/flight_stop_sequence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/accepting_finish_sender.hpp"
#include "support/fake_flight_outbound.hpp"
#include "support/flight_core_windows.hpp"
#include "support/recording_flight_events.hpp"
#include "support/recording_pipeline_host.hpp"
#include "support/recording_point_host.hpp"
#include "support/temp_dir.hpp"

namespace flyvane_v2::core {
namespace {

// The sources and the send blocks, each recording its call.
class RecordingStopSteps final : public core::FlightSources, public core::SessionSendBlocks {
 public:
  // The window's lines and texts, which the stop and the finish write through the core.
  FlightWindowPort window() {
    return FlightWindowPort{
        .append_log = [this](std::string_view line) { record("log:" + std::string(line)); },
        .show_status_text =
            [this](FlightStatusText which, std::string_view text) {
              const char* prefix = which == FlightStatusText::session_state     ? "state:"
                                   : which == FlightStatusText::session_started ? "started:"
                                                                                 : "phase:";
              record(prefix + std::string(text));
            },
    };
  }
  // Stands in for the core's assembly (its own test covers it), so each of its results can be had.
  core::FlightFinishAssembly assemble_finish(const core::FlightFinishAssemblyInputs& inputs) {
    record("assemble:" + inputs.active_session_id + ":" +
           (inputs.outcome_decision
                ? std::string(FLIGHT_OUTCOMES[static_cast<std::size_t>(inputs.outcome_decision->outcome)])
                : "none"));
    core::FlightFinishAssembly assembly;
    if (!builds_payload) return assembly;
    FlightFinishedPayload payload;
    payload.event_id = "evt-1";
    payload.event_type = "flight_finished";
    payload.session_id = inputs.active_session_id;
    assembly.finish_payload = payload;
    assembly.profile_name = "A320";
    return assembly;
  }
  void _mark_api_key_invalid(std::string_view, std::optional<std::int64_t>, const std::optional<std::string>&,
                             bool) override {}
  void _clear_backend_session_invalid_state() override { record("clear_session_block"); }
  std::shared_ptr<const TelemetrySample> _current_operational_sample() override {
    record("sample");
    return nullptr;
  }
  void _reset_auto_source_session_lock(std::string_view reason) override { record("unlock:" + std::string(reason)); }
  void _bootstrap_auto_source_selection_for_session() override {}
  std::string effective_active_profile_name(const core::LauncherSettings&) override { return "default"; }
  std::shared_ptr<const Json> _active_listener_latest_payload() override { return nullptr; }

  bool builds_payload = true;
  std::string throw_at;
  std::vector<std::string> calls;

  void record(std::string call) {
    calls.push_back(call);
    if (!throw_at.empty() && call == throw_at) throw std::runtime_error("step failed");
  }
};

// A core with a flight running since 900 s on its clock (60 s flown before), stopped at 1000 s.
// The finish's lane runs the send at once and holds its answer back, so a handed-on finish
// stays in flight.
struct StopRig {
  double now = 1000.0;
  test::TempDir dir{"flyvane_stop"};
  test::RecordingHost pipeline_window;
  test::FakeLiveScoreSession score_session;
  test::FakeLiveScoreWindow score_window;
  test::FakePreStartWindow buffer_window;
  test::RecordingPointHost point_window;
  RecordingStopSteps steps;
  // The core's events of the stop and the reset, among the steps.
  test::RecordingFlightEvents events{pipeline_window, [this](std::string line) { steps.record(std::move(line)); }};
  std::shared_ptr<test::AcceptingFinishSender> sender = std::make_shared<test::AcceptingFinishSender>();
  std::vector<std::function<void()>> held_answers;
  std::vector<std::string> evidence;  // the completion's evidence uploads: session, flight, profile
  ClientTransportRuntime runtime{ClientTransportRuntimeOptions{.callback_dispatcher =
                                                                   [this](std::function<void()> answer) {
                                                                     held_answers.push_back(std::move(answer));
                                                                     return true;
                                                                   },
                                                               .synchronous_lanes = true}};
  test::FakeFlightOutbound outbound;
  core::FlightSessionCore core{windows(), [this] { return now; }, {}, std::make_unique<SessionTelemetryRuntimeState>()};

  StopRig() {
    core.install_stop_sequence(steps, steps, [this] { return now; });
    core.stop_sequence().stand_in_for_assembly(
        [this](const core::FlightFinishAssemblyInputs& inputs) { return steps.assemble_finish(inputs); });
    core.set_flight_running(true);
    core.set_flight_flags(true, false);
    core.set_flight_clock(900.0, "2026-12-19T20:00:00Z", 60.0);
  }
  ~StopRig() { runtime.shutdown({2.0, true}); }
  core::FlightSessionWindows windows() {
    outbound.runtime = &runtime;
    outbound.sender = sender;
    outbound.evidence_handed_off = [this](const core::FlightEvidenceUploadArgs& args) {
      evidence.push_back(args.session_id.value_or("-") + " " + args.flight_id.value_or("-") + " " +
                         args.profile_name.value_or("-"));
    };
    return core::FlightSessionWindows{
        .live_score_session = &score_session,
        .events = events,
        .sources = pipeline_window,
        .canonical_session = point_window,
        .detection = point_window,
        .settings = point_window,
        .plans = point_window,
        .live_score_rules = &score_window,
        .window = steps.window(),
        .outbound = &outbound,
    };
  }
  FlightStopSequence& sequence() { return core.stop_sequence(); }
  void with_session() { core.session_runtime()->activate("sess-1", "F-1"); }
  void with_store() { core.load_pending_finish_store(dir.path().string(), {}); }
};
struct StopFixture : StopRig, ::testing::Test {};

TEST_F(StopFixture, EachGuardRefusesWithItsLineAloneAndLeavesTheFlightRunning) {
  struct Row {
    const char* name;
    std::function<void(StopRig&)> arrange;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"a stop under way",
       [](StopRig& f) { f.core.flight_stop().set_in_progress(true); },
       {"log:Session stop ignored: stop is already in progress."}},
      {"a finish still being sent",
       [](StopRig& f) {
         // The first stop's finish is still on its lane when the second stop comes.
         ASSERT_TRUE(f.sequence()._stop_flight());
         ASSERT_TRUE(f.core.manual_finish().dispatch_inflight());
         f.core.set_flight_running(true);
         f.core.set_flight_clock(900.0, "2026-12-19T20:00:00Z", 60.0);
         f.steps.calls.clear();
       },
       {"log:Finish reliability | manual dispatch already in progress; duplicate stop ignored.",
        "state:Session: FINISH SENDING"}},
      {"no running flight",
       [](StopRig& f) { f.core.set_flight_running(false); },
       {"log:Session stop ignored: no running session."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StopRig f;
    f.with_session();
    const bool was_running = !std::string(row.name).starts_with("no");
    row.arrange(f);
    EXPECT_FALSE(f.sequence()._stop_flight_from_button());
    EXPECT_EQ(f.steps.calls, row.calls);
    EXPECT_EQ(f.core.flight_clock().running(), was_running);
    EXPECT_EQ(f.core.flight_clock().started_mono(), 900.0);
    EXPECT_TRUE(f.core.session_runtime()->identity().session_active);
  }
}

TEST_F(StopFixture, WithoutASessionIdTheSessionEndsHereAfterTheClockStops) {
  EXPECT_TRUE(sequence()._stop_flight());
  EXPECT_EQ(steps.calls,
            (std::vector<std::string>{"state:Session: STOPPED", "sample", "clear_session_block",
                                      "unlock:flight_finished", "phase:preflight", "refresh",
                                      "log:Session finished: - (runtime=00:02:40).", "audit:flight_finished"}));
  const FlightClock& clock = core.flight_clock();
  EXPECT_EQ(Json({clock.running(), clock.active(), clock.completed(), clock.started_mono().has_value(),
                  clock.elapsed_sec(), core.flight_stop().in_progress()})
                .dump(),
            "[false,false,true,false,160.0,false]");
}

TEST_F(StopFixture, ASessionsFinishIsClassifiedClosedAssembledSavedAndHandedOn) {
  with_session();
  with_store();
  core::FlightStopRequest request;
  request.finish_initiated_by = "manual_stop_button";
  request.auto_finished = false;
  EXPECT_TRUE(sequence()._stop_flight(request));

  const std::string enqueue =
      "log:Finish reliability | enqueue event_id=evt-1 session=sess-1 phase=preflight touchdown_fpm=n/a "
      "touchdown_g=n/a queue_before=0 queue_after=1 pending_persist=success persisted=1";
  EXPECT_EQ(steps.calls,
            (std::vector<std::string>{
                "state:Session: STOPPED", "sample", "sample",
                "log:Finish reliability | terminal_gate_entered session=sess-1 pending_dropped=0 inflight=0",
                "assemble:sess-1:ground_only", enqueue, "state:Session: FINISH SENDING",
                "log:Finish reliability | dispatch_scheduled event_id=evt-1 session=sess-1", "audit:flight_finished"}));
  // A flight that never flew is not a completed one; the session stays open for the dispatch.
  EXPECT_FALSE(core.flight_clock().completed());
  EXPECT_TRUE(core.session_runtime()->identity().session_active);
  ASSERT_EQ(core.pending_finish_store()->queue().size(), 1u);
  EXPECT_EQ(sender->sent, std::vector<std::string>{"evt-1"});
  EXPECT_TRUE(core.manual_finish().dispatch_inflight());
  // The answer carries the stop's context to the finish's completion.
  ASSERT_EQ(held_answers.size(), 1u);
  held_answers[0]();
  EXPECT_FALSE(core.manual_finish().dispatch_inflight());
  EXPECT_EQ(evidence, std::vector<std::string>{"sess-1 F-1 A320"});
}

TEST_F(StopFixture, AFinishThatCannotBeSavedGoesOnWithItsWarningAndOneThatCannotBeBuiltEndsTheSessionHere) {
  with_session();
  EXPECT_TRUE(sequence()._stop_flight());
  EXPECT_EQ(steps.calls[5],
            "log:Finish reliability | enqueue event_id=evt-1 session=sess-1 phase=preflight touchdown_fpm=n/a "
            "touchdown_g=n/a queue_before=0 queue_after=0 pending_persist=failure persisted=0");
  EXPECT_EQ(steps.calls[6],
            "log:Flight finish could not be saved for retry after restart. Any in-memory retry is available only "
            "while this client remains open.");
  EXPECT_EQ(steps.calls[8], "log:Finish reliability | dispatch_scheduled event_id=evt-1 session=sess-1");

  StopRig unbuilt;
  unbuilt.with_session();
  unbuilt.steps.builds_payload = false;
  EXPECT_TRUE(unbuilt.sequence()._stop_flight());
  EXPECT_FALSE(unbuilt.core.session_runtime()->identity().session_active);
  EXPECT_EQ(std::vector<std::string>(unbuilt.steps.calls.begin() + 5, unbuilt.steps.calls.end()),
            (std::vector<std::string>{"clear_session_block", "unlock:flight_finished", "phase:preflight", "refresh",
                                      "log:Session finished: sess-1 (runtime=00:02:40).", "audit:flight_finished"}));
}

TEST_F(StopFixture, AStepThatFailsStillFinishesTheAuditAndEndsTheStop) {
  with_session();
  steps.throw_at = "assemble:sess-1:ground_only";
  EXPECT_THROW((void)sequence()._stop_flight(), std::runtime_error);
  EXPECT_EQ(steps.calls.back(), "audit:flight_finished");
  EXPECT_FALSE(core.flight_stop().in_progress());
  // The clock stopped before the failure and stays stopped.
  EXPECT_FALSE(core.flight_clock().running());
}

// The live stream's rollover guard stops a session left open 16 hours on the ground through
// the core's own stop; when that stop is refused (the last finish still being sent), the
// session ends without the backend instead of being closed again by every later sample.
const std::string kStaleLine =
    "log:Stale session rollover guard: active session exceeded 16h while on ground in phase=preflight; closing it "
    "before more telemetry.";

TEST_F(StopFixture, AStaleSessionIsStoppedByTheCoresOwnStopOrEndedWhenTheStopIsRefused) {
  core::TelemetrySample on_ground("msfs", 1.0);
  on_ground.on_ground = true;
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "stopped");
    StopRig f;
    f.with_session();
    if (refused) {
      ASSERT_TRUE(f.sequence()._stop_flight());
      ASSERT_TRUE(f.core.manual_finish().dispatch_inflight());
      f.core.set_flight_running(true);
      f.core.set_flight_clock(900.0, "2026-12-19T20:00:00Z", 60.0);
      f.steps.calls.clear();
    }
    f.now = 900.0 + core::TelemetryPointStreamer::STALE_SESSION_MAX_ACTIVE_SEC;
    EXPECT_TRUE(f.core.reset_stale_active_session_before_stream(on_ground));
    // The guard's line comes first in the window's log, then the stop's steps.
    ASSERT_GE(f.steps.calls.size(), 3U);
    const std::vector<std::string> first_calls(f.steps.calls.begin(), f.steps.calls.begin() + 3);
    if (!refused) {
      EXPECT_FALSE(f.core.flight_clock().running());
      EXPECT_EQ(first_calls, (std::vector<std::string>{kStaleLine, "state:Session: STOPPED", "sample"}));
      // The stop hands the finish on; the session stays open for its dispatch.
      EXPECT_EQ(f.sender->sent.size(), 1U);
      EXPECT_TRUE(f.core.session_runtime()->identity().session_active);
      continue;
    }
    EXPECT_EQ(first_calls,
              (std::vector<std::string>{
                  kStaleLine, "log:Finish reliability | manual dispatch already in progress; duplicate stop ignored.",
                  "state:Session: FINISH SENDING"}));
    EXPECT_FALSE(f.core.session_runtime()->identity().session_active);
    EXPECT_EQ(f.steps.calls.back(), "unlock:stale_session_rollover_guard");
    EXPECT_EQ(f.pipeline_window.phase_display, "preflight");
  }
}

TEST_F(StopFixture, TheResetStopsARunningFlightFirstThenBringsEveryPartBackToPreflight) {
  // An earlier session's closed gate is the core's to open at the boundary.
  ASSERT_TRUE(core.terminal_finish_gate()._enter_terminal_finish_gate("sess-0"));
  steps.calls.clear();
  sequence()._reset_flight();
  EXPECT_FALSE(core.terminal_finish_gate()._terminal_finish_gate_blocks("sess-0"));
  const std::vector<std::string> expected = {
      "reaction",
      // the stop, without a session id
      "state:Session: STOPPED", "sample", "clear_session_block", "unlock:flight_finished",
      "phase:preflight", "refresh", "log:Session finished: - (runtime=00:02:40).", "audit:flight_finished",
      // the reset's own (a start in flight would be made stale first: the window test has one)
      "clear_session_block", "plans:reset", "sender", "diagnostics", "unlock:flight_reset", "phase:preflight",
      "state:Session: STOPPED", "started:Started: -", "refresh", "log:Flight runtime reset to preflight."};
  EXPECT_EQ(steps.calls, expected);
  EXPECT_EQ(core.flight_clock().elapsed_sec(), 0.0);
  EXPECT_FALSE(core.flight_clock().started_utc().has_value());

  // Without a running flight the reset's own steps alone run.
  steps.calls.clear();
  sequence()._reset_flight();
  EXPECT_EQ(std::vector<std::string>(steps.calls.begin(), steps.calls.begin() + 3),
            (std::vector<std::string>{"reaction", "clear_session_block", "plans:reset"}));
}

// A session left open on the ground for 16 hours is closed before its next point through the
// core's own stop; where the stop refuses, the core ends the session itself.
TEST_F(StopFixture, AStaleSessionIsStoppedByTheCoreAndEndedThereWhenTheStopRefuses) {
  for (const bool stop_accepts : {true, false}) {
    SCOPED_TRACE(stop_accepts);
    StopRig f;
    f.with_session();
    f.core.set_flight_clock(f.now - 57600.0, std::nullopt, 0.0);
    std::vector<std::string> asked;
    f.sequence().stand_in_for_stop([&](const FlightStopRequest& request) {
      asked.push_back(request.finish_initiated_by.value_or("-"));
      return stop_accepts;
    });
    TelemetrySample sample("msfs", 1.0);
    sample.on_ground = true;
    EXPECT_TRUE(f.core.reset_stale_active_session_before_stream(sample));
    EXPECT_EQ(asked, std::vector<std::string>{"stale_session_rollover_guard"});
    EXPECT_EQ(f.core.session_runtime()->identity().session_active, stop_accepts);
    const std::vector<std::string> expected =
        stop_accepts ? std::vector<std::string>{kStaleLine}
                     : std::vector<std::string>{kStaleLine, "unlock:stale_session_rollover_guard"};
    EXPECT_EQ(f.steps.calls, expected);
    EXPECT_EQ(f.pipeline_window.phase_display, stop_accepts ? "untouched" : "preflight");
  }
}

}  // namespace
}  // namespace flyvane_v2::core
