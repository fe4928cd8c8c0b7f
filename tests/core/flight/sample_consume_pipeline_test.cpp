/*
 * Feeds samples to a SamplePipeline whose host is a RecordingHost, and compares the host's
 * recorded calls, in order, with the steps expected for an MSFS or an X-Plane sample. A test first
 * sets what the host will answer (a decision, a failure, listener rows, freshness), then publishes
 * a sample and consumes it. Afterwards it reads the recorded calls, the log lines and the streamed
 * samples. The pipeline's time comes from the fixture, so tests move past the log throttle by
 * changing a number instead of waiting.
 */
#include "flyvane_v2/core/flight/sample_consume_pipeline.hpp"
#include "../session/session_runtime_access.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/core/app/poll_stage_profile.hpp"
#include "flyvane_v2/core/app/runtime_stage_timing.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "support/json.hpp"
#include "support/recording_pipeline_host.hpp"

namespace flyvane_v2::launcher {
namespace {

using test::decision_of;
using test::joined;
using test::RecordingHost;

// Member order matters: the pipeline is built from the host and the address of stage_profile, and
// its clock reads now through this, so those members must be declared before it. GoogleTest makes
// a new fixture for each test, so throttle state and counters start fresh.
struct PipelineFixture : ::testing::Test {
  double now = 100.0;
  RecordingHost host;
  std::int64_t stage_ns = 0;
  // Each reading of this clock moves it on by 1,000,000 ns, so two readings always differ by at
  // least 1 ms and a stage that was timed cannot come out as zero.
  core::PollStageProfile stage_profile{50.0, [this] { return stage_ns += 1'000'000; }};
  core::SamplePipeline pipeline{host.port, host, host, host, host, [this] { return now; }, &stage_profile};
  Json payload = test::parse_json(R"({"TITLE": "A320"})");

  // The host and the caller share one object, which lets a test compare pointers later and see
  // whether the pipeline wrote to the published sample or worked on a copy.
  core::PublishedSample publish(std::string sim, double ts = 10.0) {
    auto sample = std::make_shared<core::TelemetrySample>(std::move(sim), ts);
    host.published_ = sample;
    return sample;
  }
  void consume(const core::PublishedSample& sample, std::string_view source, std::int64_t packets = 7) {
    // The last field is true just for "msfs". The default packet count of 7 is the number seen in
    // the intake(7,...) and rules(7,...) entries and in host.consumed.
    pipeline.consume(sample, {&payload, nullptr, packets, source, source == "msfs"});
  }
};

TEST_F(PipelineFixture, LifecycleRoadRunsEveryStepInOrderOnOneCopy) {
  const core::PublishedSample published = publish("msfs");
  host.next_phase_changed = true;
  // The transition line and the displayed phase are read from the runtime's phase state, so it is
  // filled in before the sample is consumed. No earlier phase is set, which the log shows as "-".
  core::SessionRuntimeTestAccess::phase(host.runtime).detected_phase = "taxi_out";
  core::SessionRuntimeTestAccess::phase(host.runtime).last_phase_change_reason = "ground_movement";
  consume(published, "msfs");

  // MSFS takes the profile hint before the intake, while X-Plane runs the intake first. The beacon
  // step must precede the rules, because its evidence is passed to them, and the failed rules are
  // remembered before they are logged.
  EXPECT_EQ(joined(host.calls),
            "profile_hint|intake(7,false,None)|reconcile|commit_profile|history(true,ok,None)|reaction|nav_feed|"
            "runway_feed(msfs)|beacon|rules(7,\"beacon-evidence\")|remember_failed(1)|log_failed|live_score|"
            "landing_debug(true)|pre_start(msfs)|start_recovery|stream(None)|post_landing");
  EXPECT_EQ(host.logs, std::vector<std::string>{"Phase auto-transition: - -> taxi_out (ground_movement)."});
  EXPECT_EQ(host.phase_display, "taxi_out");
  EXPECT_EQ(host.consumed["msfs"], 7);
  // The listener's published sample is never written: the intake stamped the one copy,
  // and that copy is what the window keeps and streams.
  EXPECT_EQ(published->ts, 10.0);
  ASSERT_EQ(host.streamed.size(), 1U);
  EXPECT_NE(host.streamed[0].first.get(), published.get());
  // The host's intake stamp turns 10.0 into 1010.0, so this value proves that the streamed object
  // went through the intake.
  EXPECT_EQ(host.streamed[0].first->ts, 1010.0);
  EXPECT_EQ(host.latest, host.streamed[0].first);
}

TEST_F(PipelineFixture, XPlaneLifecycleRoadReachesTheAuditAndNotTheMsfsSteps) {
  core::SessionRuntimeTestAccess::identity(host.runtime).session_active = true;
  // These rows come back as the third intake argument. The second, the identity flag of the MSFS
  // road, is None for X-Plane.
  host.xplane_landing = [] { return test::parse_json(R"([{"seq": 3}])"); };
  consume(publish("xplane"), "xplane");
  EXPECT_EQ(joined(host.calls),
            "intake(7,None,[{\"seq\":3}])|profile_hint|reconcile|commit_profile|history(true,ok,None)|reaction|"
            "runway_feed(xplane)|beacon|rules(7,\"beacon-evidence\")|remember_failed(1)|log_failed|live_score|"
            "xplane_audit|stream(None)");
}

TEST_F(PipelineFixture, StaleMsfsSampleChangesNothingAndAListenerWithoutTheGatePasses) {
  const core::PublishedSample published = publish("msfs");
  // Three answers of the freshness gate are tried: a null sample and a different sample both stop
  // the road before its first step, while an empty optional means there is no gate at all.
  host.consumed["msfs"] = 3;
  host.msfs_operational = core::PublishedSample{};  // nothing fresh
  consume(published, "msfs");
  // This sample has the same source and time as the published one and is still refused, so the
  // match is on the object itself, not on its values.
  host.msfs_operational = std::make_shared<const core::TelemetrySample>("msfs", 10.0);  // a newer sample
  consume(published, "msfs");
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(host.consumed["msfs"], 3);

  host.msfs_operational = std::optional<core::PublishedSample>{};  // no freshness operation
  // The packet count of 2 is below the stored 3, so the sample is processed but the stored count
  // keeps the larger number.
  consume(published, "msfs", 2);
  EXPECT_FALSE(host.calls.empty());
  EXPECT_EQ(host.consumed["msfs"], 3);  // never decreases
}

TEST_F(PipelineFixture, HeldSampleIsLoggedQueuesItsMarkerAndGoesNoFurther) {
  // A false first flag stops the sample after the history entry and the marker, whatever the
  // second flag says. True followed by false gives the stream-only road tested further down.
  auto decision = decision_of(false, true, "position_teleport");
  decision.implied_speed_kts = 812.34;
  host.next_decision = decision;
  auto sample = std::make_shared<core::TelemetrySample>("xplane", 12.0);
  // A source time, when present, is what the held line prints: 3.0 here, not the sample's 12.0.
  // The speed is rounded to one decimal, 812.34 to 812.3, and its field is left out when the
  // decision has none.
  sample->source_ts = 3.0;
  host.published_ = sample;
  consume(sample, "xplane");
  EXPECT_EQ(joined(host.calls),
            "intake(7,None,[])|profile_hint|reconcile|commit_profile|history(false,position_teleport,None)|"
            "teleport_marker");
  EXPECT_EQ(host.logs, std::vector<std::string>{"Telemetry integrity held xplane sample: action=hold, "
                                                "reason=position_teleport, source_ts=3.0, implied_speed=812.3kts."});

  host.logs.clear();
  host.next_decision = decision_of(false, false, "clock_jump");
  consume(publish("xplane", 14.0), "xplane");
  // Without a source time the line shows the sample time as the intake stamped it.
  EXPECT_EQ(host.logs, std::vector<std::string>{"Telemetry integrity held xplane sample: action=hold, reason=clock_jump, "
                                                "source_ts=1014.0."});

  host.logs.clear();
  host.calls.clear();
  // A pending candidate is held without a log line, yet its marker is still queued.
  host.next_decision = decision_of(false, false, "teleport_candidate_pending");
  consume(publish("xplane"), "xplane");
  EXPECT_TRUE(host.logs.empty());
  EXPECT_EQ(host.calls.back(), "teleport_marker");
}

TEST_F(PipelineFixture, StreamOnlySampleOfAConfirmedRepositionIsStreamedWithItsPolicy) {
  auto decision = decision_of(true, false, "position_teleport");
  decision.track_rebase = true;
  for (const char* source : {"xplane", "msfs"}) {
    SCOPED_TRACE(source);
    host.calls.clear();
    host.logs.clear();
    host.streamed.clear();
    host.next_decision = decision;
    const core::PublishedSample published = publish(source);
    consume(published, source);
    // The two sources differ just in the order of hint and intake; from the history entry on they
    // share this tail. The pre-start buffer is cleared before the sample is streamed.
    const std::string tail =
        "history(false,position_teleport,None)|clear_pre_start(track_rebase:position_teleport,true)|"
        "stream({\"telemetry_dispatch_policy\":\"stream_only\"})|teleport_marker";
    EXPECT_EQ(joined(host.calls), std::string(source) == "xplane"
                                      ? "intake(7,None,[])|profile_hint|reconcile|commit_profile|" + tail
                                      : "profile_hint|intake(7,false,None)|reconcile|commit_profile|" + tail);
    // The reposition line is written for X-Plane alone.
    EXPECT_EQ(host.logs.size(), std::string(source) == "xplane" ? 1U : 0U);
    EXPECT_EQ(host.latest, host.streamed.at(0).first);
    // A stream-only sample leaves the displayed phase at the host's initial value.
    EXPECT_EQ(host.phase_display, "untouched");
  }
  EXPECT_EQ(host.runtime.teleport_marker_debug_snapshot().is_object(), true);

  // With a session running the pre-start buffer is left alone.
  host.calls.clear();
  core::SessionRuntimeTestAccess::identity(host.runtime).session_active = true;
  consume(publish("msfs"), "msfs");
  EXPECT_EQ(std::count_if(host.calls.begin(), host.calls.end(),
                          [](const std::string& call) { return call.starts_with("clear_pre_start"); }),
            0);
}

TEST_F(PipelineFixture, RepositionLineReadsTheTeleportMarker) {
  auto decision = decision_of(true, false, "position_teleport");
  decision.track_rebase = true;
  host.next_decision = decision;
  consume(publish("xplane"), "xplane");
  // The runtime has no confirmed marker here: every marker value reads as absent.
  EXPECT_EQ(host.logs, std::vector<std::string>{"X-Plane reposition confirmed | distance_nm=None altitude_delta_ft=None "
                                                "track_rebased=true distance_excluded=true phase_preserved=None "
                                                "source_generation_unchanged=false"});
}

TEST_F(PipelineFixture, WithoutADecisionOnlyTheHistoryEntryIsWritten) {
  host.next_decision.reset();
  consume(publish("xplane"), "xplane");
  // Unlike a held sample, one without a decision queues no marker: the history entry is the last
  // call.
  EXPECT_EQ(host.calls.back(), "history(false,invalid_timestamp,None)");
  EXPECT_TRUE(host.streamed.empty());
}

TEST_F(PipelineFixture, FailingObservationalStepsAreContainedAndLoggedOncePerTypeIn30Seconds) {
  host.failures["nav_feed"] = [] { throw std::runtime_error("collector down"); };
  host.failures["history"] = [] { throw std::invalid_argument("bad ts"); };
  host.failures["xplane_audit"] = [] { throw std::runtime_error("read-only folder"); };
  consume(publish("msfs"), "msfs");
  consume(publish("msfs"), "msfs");
  consume(publish("xplane"), "xplane");
  // Exactly 30 seconds is enough to log again. Before this, the second MSFS sample adds nothing,
  // and the X-Plane sample adds just the audit line because the history failure is throttled
  // across both sources.
  now += 30.0;
  consume(publish("msfs"), "msfs");
  EXPECT_EQ(host.logs, (std::vector<std::string>{"Track plausibility history failed safely: invalid_argument",
                                                 "MSFS navigation diagnostics failed safely: runtime_error",
                                                 "X-Plane SOP audit failed safely: runtime_error",
                                                 "Track plausibility history failed safely: invalid_argument",
                                                 "MSFS navigation diagnostics failed safely: runtime_error"}));
  EXPECT_EQ(host.streamed.size(), 4U);  // every sample still went on
}

TEST_F(PipelineFixture, LifecycleStepFailurePassesOnAndPassengerReactionIsLoggedOncePerType) {
  host.failures["rules"] = [] { throw std::logic_error("rule engine"); };
  // A failing rules step leaves consume as an exception before the stream step, so this sample is
  // not among the three streamed ones counted at the end.
  EXPECT_THROW(consume(publish("msfs"), "msfs"), std::logic_error);
  EXPECT_TRUE(host.streamed.empty());
  host.failures.clear();

  host.failures["reaction"] = [] { throw std::runtime_error("no audio"); };
  consume(publish("msfs"), "msfs");
  consume(publish("msfs"), "msfs");
  host.failures["reaction"] = [] { throw std::out_of_range("clip"); };
  consume(publish("msfs"), "msfs");
  EXPECT_EQ(host.logs, (std::vector<std::string>{"Local passenger reaction unavailable: runtime_error.",
                                                 "Local passenger reaction unavailable: out_of_range."}));
  EXPECT_EQ(host.streamed.size(), 3U);
}

// The intake still takes the sample; the touchdown then sees it alone, so the loss is logged
// (bounded like an observational step's) and counted.
TEST_F(PipelineFixture, UnreadableListenerRowsStillReachTheIntakeAndTheLossIsLoggedAndCounted) {
  // The return type must be spelled out: a lambda that just throws is deduced as void and would
  // not convert to a callable returning rows.
  host.xplane_landing = []() -> Json { throw std::runtime_error("listener gone"); };
  host.msfs_rate_feed = []() -> std::vector<core::RateFeedEntry> { throw std::out_of_range("ring"); };
  consume(publish("xplane"), "xplane");
  consume(publish("xplane"), "xplane");
  consume(publish("msfs"), "msfs");
  now += 30.0;
  consume(publish("xplane"), "xplane");
  EXPECT_EQ(host.logs, (std::vector<std::string>{"X-Plane landing row read failed safely: runtime_error",
                                                 "MSFS rate feed read failed safely: out_of_range",
                                                 "X-Plane landing row read failed safely: runtime_error"}));
  // The counter is not throttled: three X-Plane reads and one MSFS read give 4, though just three
  // lines were logged.
  EXPECT_EQ(pipeline.landing_row_reads_lost(), 4U);
  std::vector<std::string> intakes;
  for (const std::string& call : host.calls) {
    if (call.starts_with("intake(")) intakes.push_back(call);
  }
  // Lost X-Plane rows reach the intake as None, which stays distinct from the [] of a read that
  // found no rows.
  EXPECT_EQ(intakes, (std::vector<std::string>{"intake(7,None,None)", "intake(7,None,None)", "intake(7,false,None)",
                                               "intake(7,None,None)"}));
  EXPECT_EQ(host.streamed.size(), 4U);

  // Rows read again: nothing more is counted.
  host.xplane_landing = [] { return Json::array(); };
  consume(publish("xplane"), "xplane");
  EXPECT_EQ(pipeline.landing_row_reads_lost(), 4U);
}

TEST_F(PipelineFixture, MsfsIntakeIsToldWhetherTheLockedIdentityContinues) {
  host.detection_summary =
      test::parse_json(R"({"session_locked":true,"profile_lock_committed":true,"locked_session_identity_continuity":true})");
  consume(publish("msfs"), "msfs");
  // Index 1 is the intake, since the profile hint comes first for MSFS.
  EXPECT_EQ(host.calls.at(1), "intake(7,true,None)");
}

TEST(LockedSessionIdentityContinuity, OnlyExactTruesOfAnMsfsSampleCount) {
  const char* all_true = R"({"session_locked":true,"profile_lock_committed":true,"locked_session_identity_continuity":true})";
  struct Case {
    const char* simulator;
    const char* summary;
    bool expected;
  };
  // The simulator name is matched without regard to case or surrounding spaces, but the flags must
  // be JSON true: 1, "true" and a missing key all count as false, and a summary that is not an
  // object gives false instead of throwing.
  const Case cases[] = {
      {" MSFS ", all_true, true},
      {"xplane", all_true, false},
      {"msfs", R"({"session_locked":1,"profile_lock_committed":true,"locked_session_identity_continuity":true})", false},
      {"msfs", R"({"session_locked":"true","profile_lock_committed":true,"locked_session_identity_continuity":true})",
       false},
      {"msfs", R"({"session_locked":true,"profile_lock_committed":true})", false},
      {"msfs", "[]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::SamplePipeline::locked_session_identity_continuity(c.simulator, test::parse_json(c.summary)),
              c.expected)
        << c.simulator << " " << c.summary;
  }
}

TEST_F(PipelineFixture, XPlaneStagesAreChargedToThePollsTimer) {
  // The poll must be opened before consume, since the pipeline charges its stages to the timer of
  // the same stage_profile.
  core::RuntimeStageCallback& timer = stage_profile.begin_poll();
  consume(publish("xplane"), "xplane");
  const Json stages = timer.finish().to_dict()["stage_ms"];
  for (const char* stage : {"identity_profile_detection", "rules_audit", "telemetry_build_queue"}) {
    EXPECT_GT(stages[stage].get<double>(), 0.0) << stage;
  }
  // The lifecycle stage stays at zero for an X-Plane sample, whose time is charged to the finer
  // stages above.
  EXPECT_EQ(stages["sample_consume_lifecycle"].get<double>(), 0.0);
}

}  // namespace
}  // namespace flyvane_v2::launcher
