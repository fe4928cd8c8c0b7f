// The flight-session core driven as the window drives it: samples in, commands, read-outs;
// the window sides are recording stand-ins, and the pipeline's takes the core's events.
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "../session/session_runtime_access.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <stdexcept>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/flight_core_windows.hpp"
#include "support/json.hpp"
#include "support/recording_pipeline_host.hpp"
#include "support/recording_point_host.hpp"
#include "support/settled_landing.hpp"
#include "support/time.hpp"
#include "support/rule_results.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::joined;

// The recovery offer's port: each evaluation that gets past the flight's own gates reads the
// form's route first.
struct CoreFixture : ::testing::Test {
  double now = 100.0;
  test::RecordingHost pipeline_window;
  test::FakeLiveScoreSession score_session;
  test::FakeLiveScoreWindow score_window;
  test::FakePreStartWindow buffer_window;
  test::RecordingPointHost point_window;
  // The point host answers the session reads, the detection, the settings and the plans;
  // without the scripted score the core scores with its own engine and runtime.
  core::FlightSessionWindows windows(bool scripted_score = true) {
    return core::FlightSessionWindows{
        .live_score_session = scripted_score ? &score_session : nullptr,
        .events = pipeline_window,
        .sources = pipeline_window,
        .canonical_session = point_window,
        .detection = point_window,
        .settings = point_window,
        .plans = point_window,
        .live_score_rules = scripted_score ? &score_window : nullptr,
        .window = pipeline_window.port,
    };
  }
  // Its own session state on the test's clocks, which the pipeline, the point and the buffer
  // read; the window fakes' runtimes are never asked.
  core::FlightSessionCore core{
      windows(),
      [this] { return now; },
      {},
      std::make_unique<core::SessionTelemetryRuntimeState>(core::SessionRuntimeOptions{
          .monotonic_clock = [this] { return now; },
          .wall_clock = [] { return test::utc(2026, 12, 19, 10, 0, 0); },
      })};
  Json payload = test::parse_json(R"({"TITLE": "A320"})");
  std::int64_t packets = 0;

  CoreFixture() {
    core.install_start_recovery([this] { return now; });
  }

  // A parked aircraft's sample at `lat`, received 0.5 s after the one before.
  void consume_xplane(double ts, double lat = 47.0) {
    auto sample = std::make_shared<core::TelemetrySample>("xplane", ts);
    sample->lat = lat;
    sample->lon = 8.0;
    sample->aircraft_identity_generation = 1;
    now += 0.5;
    sample->received_monotonic = now;
    core.consume(sample, {&payload, nullptr, ++packets, "xplane", false});
  }
};

// Rules, live score, failed-rule history, the track history, the pre-start buffer and the
// point are the core's own: the window is asked only what is the window's.
TEST_F(CoreFixture, ASampleBeforeStartFillsTheCoresStateAndAsksTheWindowOnlyItsOwnSteps) {
  const core::RuleResult failed = test::failed_rule("taxi_beacon_on", "BEACON_OFF_MOVING_OR_AIR", "taxi_out");
  score_window.results = [&] { return std::vector<core::RuleResult>{failed}; };
  consume_xplane(10.0);

  // The intake is the core's own runtime's.
  EXPECT_EQ(joined(pipeline_window.calls), "profile_hint|reconcile|commit_profile|reaction|runway_feed(xplane)|xplane_audit");
  EXPECT_EQ(core.session_runtime()->intake().last_listener_packet_count, 1);
  EXPECT_TRUE(pipeline_window.points.empty());  // no session, no point
  ASSERT_EQ(core.latest_rule_results().size(), 1U);
  EXPECT_EQ(core.latest_rule_results().front().name, "taxi_beacon_on");
  EXPECT_EQ(core.live_score().failed_rule_results_history().size(), 1U);
  EXPECT_EQ(score_window.evaluations.size(), 1U);
  EXPECT_EQ(core.track_plausibility_history().size(), 1U);
  // The last sample passed on is the core's too: the accepted copy the runtime keeps.
  ASSERT_NE(core.latest_sample(), nullptr);
  EXPECT_EQ(core.latest_sample(), core.session_runtime()->intake().latest_telemetry_sample);
  ASSERT_EQ(core.pre_start_buffer().entries().size(), 1U);
  EXPECT_EQ(core.pre_start_buffer().source_key(), "xplane");
  // The buffer keeps its own copy of the sample the intake stamped.
  EXPECT_EQ(core.pre_start_buffer().entries().front().sample->logical_ts, 10.0);
  EXPECT_EQ(core.pre_start_buffer().entries().front().sample->track_segment_id, 1);

  // Once a session runs, a sample reaches the rules and the window's transport as the
  // session's next point, never the buffer.
  core.session_runtime()->activate("sess-1", "F-1");
  consume_xplane(10.5);
  EXPECT_EQ(core.pre_start_buffer().entries().size(), 1U);
  ASSERT_EQ(pipeline_window.points.size(), 1U);
  EXPECT_EQ(pipeline_window.points.front().session_id, "sess-1");
  EXPECT_EQ(pipeline_window.points.front().point_sequence, 1);
  EXPECT_EQ(pipeline_window.points.front().sample->logical_ts, 10.5);
  EXPECT_EQ(core.track_plausibility_history().size(), 2U);
  EXPECT_EQ(score_window.evaluations.size(), 2U);
}

// The aircraft is moved 90 NM while parked: once the new position holds for a second, the
// runtime rebases its track, and the core empties the buffer of the old one.
TEST_F(CoreFixture, ATrackRebaseBeforeStartEmptiesTheBufferAndResetsTheRecoveryPrompt) {
  consume_xplane(10.0);
  consume_xplane(10.5);
  ASSERT_EQ(core.pre_start_buffer().entries().size(), 2U);
  core.start_recovery_state().set_prompt_cooldown_until_mono(90.0);
  core.start_recovery_state().set_disabled_for_session(true);

  consume_xplane(11.0, 48.5);  // held while the new position is a candidate
  consume_xplane(11.5, 48.5);
  ASSERT_EQ(core.pre_start_buffer().entries().size(), 2U);
  ASSERT_EQ(score_window.evaluations.size(), 2U);
  consume_xplane(12.0, 48.5);

  ASSERT_EQ(core.session_runtime()->evidence().last_integrity_decision->reason, "position_teleport");
  EXPECT_TRUE(core.pre_start_buffer().entries().empty());
  EXPECT_EQ(core.start_recovery_state().prompt_cooldown_until_mono(), 0.0);
  EXPECT_FALSE(core.start_recovery_state().disabled_for_session());
  EXPECT_EQ(pipeline_window.logs.back(), "pre_start_buffer_cleared reason=track_rebase:position_teleport");
  // Streamed only: no rules for the rebased sample, but its track verdict is kept.
  EXPECT_EQ(score_window.evaluations.size(), 2U);
  EXPECT_EQ(core.track_plausibility_history().size(), 5U);
  EXPECT_TRUE(pipeline_window.points.empty());  // no session, no point
}

// What the core tells the window comes as its events, in the road's order; the recovery offer
// is the core's own, and the point carries the core's own score (its history and failed rules)
// without asking the window.
TEST_F(CoreFixture, EventsTellThePhaseAndTheScorePanelTheCoreOffersTheRecoveryAndThePointCarriesItsScore) {
  const core::RuleResult failed = test::failed_rule("taxi_beacon_on", "BEACON_OFF_MOVING_OR_AIR", "taxi_out");
  score_window.results = [&] { return std::vector<core::RuleResult>{failed}; };
  payload = test::parse_json(R"({"score_total":97,"score_delta":-3,"score_event_code":"TAXI_SPEED_OVER_30",)"
                             R"("score_event_seq":1})");
  consume_xplane(10.0);
  EXPECT_EQ(pipeline_window.phase_display, core.session_runtime()->phase().detected_phase);
  EXPECT_NE(pipeline_window.phase_display, "untouched");
  EXPECT_EQ(point_window.plan_status_reads, 1);
  ASSERT_TRUE(pipeline_window.panel);
  EXPECT_EQ(pipeline_window.panel->total, "97.0");
  EXPECT_TRUE(pipeline_window.points.empty());

  core.session_runtime()->activate("sess-1", "F-1");
  consume_xplane(10.5);
  EXPECT_EQ(point_window.plan_status_reads, 1);  // no offer once a session runs
  ASSERT_EQ(pipeline_window.points.size(), 1U);
  const Json& metadata = pipeline_window.points.front().metadata;
  ASSERT_TRUE(metadata.contains("score_events"));
  ASSERT_FALSE(metadata["score_events"].empty());
  EXPECT_EQ(metadata["score_events"][0]["score_event_code"], "TAXI_SPEED_OVER_30");
  ASSERT_TRUE(metadata.contains("rule_results"));
  EXPECT_EQ(metadata["rule_results"][0]["name"], "taxi_beacon_on");
}

// Given no score session and no rules, the core scores with its own: the default rule engine
// runs in the phase its own runtime detected, and the score lands in that runtime.
TEST_F(CoreFixture, WithoutTheWindowsScorePartsTheCoreScoresWithItsOwnEngineIntoItsOwnRuntime) {
  core::FlightSessionCore own{windows(false), [this] { return now; }, {},
                              std::make_unique<core::SessionTelemetryRuntimeState>()};
  payload = test::parse_json(R"({"score_total":97,"score_delta":-3,"score_event_code":"TAXI_SPEED_OVER_30",)"
                             R"("score_event_seq":1})");
  for (int i = 0; i < 2; ++i) {  // moving on the ground: taxi out from the second sample
    auto sample = std::make_shared<core::TelemetrySample>("xplane", 10.0 + i);
    sample->lat = 47.0 + i * 0.00005;
    sample->lon = 8.0;
    sample->on_ground = true;
    sample->gs_kts = 12.0;
    sample->engine_count_running = 2;
    sample->aircraft_identity_generation = 1;
    now += 1.0;
    sample->received_monotonic = now;
    own.consume(sample, {&payload, nullptr, i + 1, "xplane", false});
  }

  EXPECT_EQ(own.session_runtime()->phase().detected_phase, "taxi_out");
  std::vector<std::string> names;
  for (const core::RuleResult& result : own.latest_rule_results()) names.push_back(result.name);
  EXPECT_EQ(joined(names), "taxi_light_on|engine_start_beacon_on|taxi_flight_controls_check|taxi_beacon_on|"
                           "taxi_speed_limit");
  EXPECT_EQ(own.session_runtime()->live_score().live_score_total, 97.0);
  ASSERT_TRUE(pipeline_window.panel);
  EXPECT_EQ(pipeline_window.panel->total, "97.0");
  EXPECT_TRUE(score_window.evaluations.empty());  // the fixture's scripted rules are not asked
}

TEST_F(CoreFixture, CommandsClearTheBufferAndStartANewFlightsTrackHistory) {
  consume_xplane(10.0);
  ASSERT_EQ(core.track_plausibility_history().size(), 1U);
  core.start_recovery_state().set_disabled_for_session(true);

  core.clear_pre_start_buffer("manual_start_succeeded");
  EXPECT_TRUE(core.pre_start_buffer().entries().empty());
  EXPECT_TRUE(core.start_recovery_state().disabled_for_session());  // kept unless the caller resets it
  EXPECT_EQ(pipeline_window.logs.back(), "pre_start_buffer_cleared reason=manual_start_succeeded");

  core.reset_track_plausibility_history();
  EXPECT_TRUE(core.track_plausibility_history().empty());
}

// The flight reset's own part: an emptied buffer with the recovery prompt offered again, no
// flight flown, and the landing's stable samples counted from zero.
TEST_F(CoreFixture, TheFlightResetLeavesTheFlightsOwnStateAsBeforeAnyFlight) {
  consume_xplane(10.0);
  ASSERT_EQ(core.pre_start_buffer().entries().size(), 1U);
  core.set_flight_clock(std::nullopt, "2026-12-19T10:00:00Z", 725.0);
  core.start_recovery_state().set_disabled_for_session(true);

  core.reset_flight_state();
  EXPECT_TRUE(core.pre_start_buffer().entries().empty());
  EXPECT_EQ(pipeline_window.logs.back(), "pre_start_buffer_cleared reason=flight_reset");
  EXPECT_FALSE(core.start_recovery_state().disabled_for_session());
  EXPECT_EQ(core.flight_clock().started_mono(), std::nullopt);
  EXPECT_EQ(core.flight_clock().started_utc(), std::nullopt);
  EXPECT_EQ(core.flight_clock().elapsed_sec(), 0.0);

  // A core whose own session has landed counts the parked samples, and the reset counts
  // them from zero again.
  auto landed = std::make_unique<core::SessionTelemetryRuntimeState>();
  test::settle_after_landing(*landed, "sess-1", "F-1");
  point_window.form.sim_mode = "msfs2020";
  core::FlightSessionCore landed_core{windows(), [this] { return now; }, {}, std::move(landed)};
  landed_core.set_flight_running(true);
  landed_core._maybe_finalize_post_landing(test::parked_after_landing(100.0));
  ASSERT_EQ(landed_core.auto_finish().stable_samples(), 1);
  landed_core.reset_flight_state();
  EXPECT_EQ(landed_core.auto_finish().stable_samples(), 0);
}

// A start recovery takes the buffer through the core: the recent entries of its source on
// the track of the core's own latest sample, and for the replay every entry still young
// enough, the aged-out ones dropped from the buffer.
TEST_F(CoreFixture, RecoveryCommandsHandOutCopiesAndTheReplayDropsWhatAgedOut) {
  consume_xplane(10.0);
  now = 249.5;
  consume_xplane(159.5);
  ASSERT_EQ(core.pre_start_buffer().entries().size(), 2U);

  EXPECT_EQ(core.recovery_pre_start_entries("xplane", 250.0).size(), 1U);  // only the recent one
  EXPECT_TRUE(core.recovery_pre_start_entries("msfs", 250.0).empty());
  auto latest = std::make_shared<core::TelemetrySample>("xplane", 1011.0);
  latest->track_segment_id = 2;  // rebased since: the buffered track is no longer the aircraft's
  latest->aircraft_identity_generation = 1;
  core::SessionRuntimeTestAccess::intake(*core.session_runtime()).latest_telemetry_sample = latest;
  EXPECT_TRUE(core.recovery_pre_start_entries("xplane", 250.0).empty());
  latest->track_segment_id = 1;
  EXPECT_EQ(core.recovery_pre_start_entries("xplane", 250.0).size(), 1U);

  const std::vector<core::PreStartEntry> replay = core.pre_start_entries_for_replay(450.0);
  ASSERT_EQ(replay.size(), 1U);
  EXPECT_EQ(replay.front().sample->logical_ts, 159.5);
  EXPECT_EQ(core.pre_start_buffer().entries().size(), 1U);  // the aged-out entry left the buffer
}

// The score's reset is a command: the state empties and the panel is told; a window step run
// under the core's guard is contained and logged once.
TEST_F(CoreFixture, TheScoreResetTellsThePanelAndAGuardedWindowStepIsContained) {
  const core::RuleResult failed = test::failed_rule("taxi_beacon_on", "BEACON_OFF_MOVING_OR_AIR", "taxi_out");
  score_window.results = [&] { return std::vector<core::RuleResult>{failed}; };
  payload = test::parse_json(R"({"score_total":97,"score_event_code":"TAXI_SPEED_OVER_30","score_event_seq":1})");
  consume_xplane(10.0);
  ASSERT_FALSE(core.live_score().live_score_history().empty());
  ASSERT_FALSE(core.live_score().failed_rule_results_history().empty());

  pipeline_window.panel.reset();
  core.reset_live_score_history();
  EXPECT_TRUE(core.live_score().live_score_history().empty());
  EXPECT_TRUE(core.live_score().failed_rule_results_history().empty());
  EXPECT_TRUE(core.latest_rule_results().empty());
  EXPECT_EQ(score_window.engine_resets, 1);
  ASSERT_TRUE(pipeline_window.panel);
  EXPECT_EQ(pipeline_window.panel->recent, "No recent score events.");

  EXPECT_TRUE(core.run_observational_step("Sensor audit wiring", [] { throw std::runtime_error("boom"); }));
  EXPECT_FALSE(core.run_observational_step("Sensor audit wiring", [] {}));
  ASSERT_FALSE(pipeline_window.logs.empty());
  EXPECT_EQ(pipeline_window.logs.back(), "Sensor audit wiring failed safely: runtime_error");
}

// The window's guards ask the core whether a flight is under way: while its clock runs, or
// while the session it owns is still open after the clock stopped.
TEST_F(CoreFixture, AFlightIsUnderWayWhileItsClockRunsOrItsSessionIsOpen) {
  EXPECT_FALSE(core.flight_or_session_active());  // no session open
  core.set_flight_running(true);
  EXPECT_TRUE(core.flight_or_session_active());

  auto owned = std::make_unique<core::SessionTelemetryRuntimeState>();
  core::SessionTelemetryRuntimeState& session = *owned;
  core::FlightSessionCore owner{
      windows(),
      [this] { return now; },
      {},
      std::move(owned)};
  EXPECT_FALSE(owner.flight_or_session_active());
  session.activate("sess-1");
  EXPECT_TRUE(owner.flight_or_session_active());
  session.deactivate();
  EXPECT_FALSE(owner.flight_or_session_active());
  owner.set_flight_running(true);
  EXPECT_TRUE(owner.flight_or_session_active());
}

// The finish eligibility is answered over what the window hands in and the core's own flight
// clock: the runtime's latest sample wins over the MSFS one, the duration is the clock's.
TEST_F(CoreFixture, TheFinishEligibilityReadsTheHandedInRuntimeAndSamplesOverTheCoresFlightClock) {
  core::SessionTelemetryRuntimeState runtime;
  runtime.activate("sess-1", "F-1");
  core::SessionRuntimeTestAccess::phase(runtime).detected_phase = "Taxi_Out";
  auto sample = std::make_shared<core::TelemetrySample>("msfs2024", 10.0);
  sample->track_segment_id = 2;
  core::SessionRuntimeTestAccess::intake(runtime).latest_telemetry_sample = sample;
  core.set_flight_clock(std::nullopt, std::nullopt, 75.5);

  const auto msfs = std::make_shared<core::TelemetrySample>("msfs2020", 11.0);
  const core::FinishEligibility got =
      core.finish_eligibility({&runtime, msfs, nullptr}, "manual", std::string("pilot"));
  const Json& e = got.evidence;
  EXPECT_EQ(test::compact_text(Json::array({got.classification, e["phase"], e["simulator_source"],
                                            e["track_segment_count"], e["session_duration_sec"],
                                            e["terminal_finish_reason"]})),
            R"(["ground_only","taxi_out","msfs2024",2,75.5,"pilot"])");

  // Without a runtime the MSFS sample is the reference.
  EXPECT_EQ(core.finish_eligibility({nullptr, msfs, nullptr}).evidence["simulator_source"], "msfs2020");
}

}  // namespace
}  // namespace flyvane_v2::launcher
