/*
 * Feeds a rollout engine short hand-written sample sequences and checks when a rollout starts,
 * when it completes and when the aircraft leaves the runway. The touchdown that allows a start is
 * either passed in by the caller or inferred by the engine from an airborne sample followed by
 * ground contact. Once started, a rollout is tracked through ground speed, heading and an optional
 * centerline result. The engine remembers earlier samples, so the order of the specs is part of
 * each test and each table row gets a new engine. The report is updated in place, so a reference
 * taken early shows later values.
 */
#include "flyvane_v2/core/landing/rollout_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flyvane_v2/core/landing/centerline_engine.hpp"
#include "support/landing_samples.hpp"

namespace flyvane_v2::core {
namespace {

using test::landing_sample;
using test::LandingSampleSpec;
using Strings = std::vector<std::string>;

using test::kAir;
using test::kGround;

// Feeds the specs with an external touchdown at ts 100 and returns the report.
const RolloutReport& feed_after_touchdown(RolloutEngine& engine, const std::vector<LandingSampleSpec>& specs) {
  // The touchdown time stays at 100 for all samples, so its age grows with each ts: a sample at
  // 120 sees it as 20 s old.
  for (const LandingSampleSpec& spec : specs) (void)engine.update(landing_sample(spec), true, 100.0);
  return *engine.report();
}

TEST(RolloutEngine, StartFromAnExternalTouchdown) {
  struct Case {
    const char* name;
    LandingSampleSpec sample;
    bool started;
  };
  // Each row sends one sample, which therefore has to start the rollout by itself. The pairs of
  // rows mark the limits: 35.0 kt and an age of 120.0 - 100.0 = 20.0 s are still accepted. A
  // sample at 99.0 gives an age of -1 s and is refused.
  const Case cases[] = {
      {"35.0 kt starts", {.ts = 101, .on_ground = kGround, .gs_kts = 35.0}, true},
      {"34.9 kt does not", {.ts = 101, .on_ground = kGround, .gs_kts = 34.9}, false},
      {"airborne does not", {.ts = 101, .on_ground = kAir, .gs_kts = 120.0}, false},
      {"context exactly 20.0 s old is recent", {.ts = 120.0, .on_ground = kGround, .gs_kts = 90.0}, true},
      {"20.1 s is not", {.ts = 120.1, .on_ground = kGround, .gs_kts = 90.0}, false},
      {"a touchdown later than the sample is not", {.ts = 99.0, .on_ground = kGround, .gs_kts = 90.0}, false},
      {"ground speed 0 wins over indicated airspeed",
       {.ts = 101, .on_ground = kGround, .gs_kts = 0.0, .ias_kts = 90.0},
       false},
      {"indicated airspeed without ground speed", {.ts = 101, .on_ground = kGround, .ias_kts = 90.0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RolloutEngine engine;
    const RolloutReport& r = feed_after_touchdown(engine, {c.sample});
    EXPECT_EQ(r.rollout_started, c.started);
    EXPECT_EQ(r.rollout_active, c.started);
    EXPECT_TRUE(r.messages.empty());  // an external touchdown adds no message
    if (c.started) {
      // The start is the time of the sample that met the conditions, 101 for instance, and not the
      // touchdown time of 100.
      EXPECT_EQ(r.rollout_start_ts, c.sample.ts);
      EXPECT_EQ(r.flags, Strings{"rollout_started"});
    } else {
      EXPECT_TRUE(r.flags.empty());
      EXPECT_EQ(r.rollout_start_ts, std::nullopt);
    }
  }

  // touchdown_detected without a time: each sample's own ts is the context.
  RolloutEngine engine;
  (void)engine.update(landing_sample({.ts = 500, .on_ground = kAir, .gs_kts = 140}), true);
  (void)engine.update(landing_sample({.ts = 900, .on_ground = kGround, .gs_kts = 100}), true);
  // Had the time of the first sample, 500, been kept as the touchdown, it would be 400 s old at
  // 900 and the rollout would not start.
  EXPECT_TRUE(engine.report()->rollout_started);
}

TEST(RolloutEngine, InferredTouchdown) {
  struct Case {
    const char* name;
    std::vector<LandingSampleSpec> samples;
    bool started;
  };
  // An inferred touchdown needs an airborne sample directly before the ground sample, a height of
  // at most 20 ft if one is known, and a descent. The descent may show in either of the two
  // samples, so -50 fpm passes after -300 but not after -50. Missing vertical speed does not block
  // it, whereas a missing ground state breaks the sequence.
  const Case cases[] = {
      {"20.0 ft at -100 fpm",
       {{.ts = 1, .on_ground = kAir, .vs_fpm = -300},
        {.ts = 2, .on_ground = kGround, .radio_alt_ft = 20.0, .vs_fpm = -100, .gs_kts = 120}},
       true},
      {"20.5 ft is too high",
       {{.ts = 1, .on_ground = kAir, .vs_fpm = -300},
        {.ts = 2, .on_ground = kGround, .radio_alt_ft = 20.5, .vs_fpm = -100, .gs_kts = 120}},
       false},
      {"-50 after -50 is no descent",
       {{.ts = 1, .on_ground = kAir, .vs_fpm = -50}, {.ts = 2, .on_ground = kGround, .vs_fpm = -50, .gs_kts = 120}},
       false},
      {"-50 after -300 is",
       {{.ts = 1, .on_ground = kAir, .vs_fpm = -300}, {.ts = 2, .on_ground = kGround, .vs_fpm = -50, .gs_kts = 120}},
       true},
      {"no vertical speed passes",
       {{.ts = 1, .on_ground = kAir}, {.ts = 2, .on_ground = kGround, .gs_kts = 120}},
       true},
      {"an unknown sample between clears the airborne count",
       {{.ts = 1, .on_ground = kAir}, {.ts = 1.5}, {.ts = 2, .on_ground = kGround, .gs_kts = 120}},
       false},
      {"the second ground sample in a row never infers",
       {{.ts = 1, .on_ground = kAir},
        {.ts = 2, .on_ground = kGround, .radio_alt_ft = 30, .gs_kts = 120},
        {.ts = 3, .on_ground = kGround, .radio_alt_ft = 0, .gs_kts = 120}},
       false},
      {"ground from the start",
       {{.ts = 1, .on_ground = kGround, .gs_kts = 120}, {.ts = 2, .on_ground = kGround, .gs_kts = 120}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RolloutEngine engine;
    // No touchdown is passed in here, so a rollout can start by inference alone.
    for (const LandingSampleSpec& spec : c.samples) (void)engine.update(landing_sample(spec));
    const RolloutReport& r = *engine.report();
    EXPECT_EQ(r.rollout_started, c.started);
    // This message marks an inferred start; a start from an external touchdown adds none.
    EXPECT_EQ(r.messages, c.started ? Strings{"Rollout started from inferred touchdown context."} : Strings{});
  }
}

TEST(RolloutEngine, CompletionAndSpeeds) {
  RolloutEngine engine;
  const RolloutReport& r = feed_after_touchdown(
      engine, {{.ts = 101, .on_ground = kGround, .gs_kts = 110},  // start: no completion test on it
               {.ts = 110, .on_ground = kGround, .gs_kts = 18},
               {.ts = 111, .on_ground = kAir, .gs_kts = 19},  // airborne: count kept
               {.ts = 112, .on_ground = kGround},             // no speed: count cleared
               {.ts = 113, .on_ground = kGround, .gs_kts = 15},
               {.ts = 114, .on_ground = kGround, .gs_kts = 21},  // above taxi range: cleared
               {.ts = 115, .on_ground = kGround, .gs_kts = 20},
               {.ts = 116, .on_ground = kGround, .gs_kts = 12}});
  // Completion takes two counted ground samples at 20 kt or less. The count runs 1 at 110, stays 1
  // at 111, is 0 at 112, 1 at 113, 0 at 114, 1 at 115 and 2 at 116. Without the reset at 112, the
  // sample at 113 would already have completed the rollout.
  EXPECT_TRUE(r.rollout_completed);
  EXPECT_FALSE(r.rollout_active);
  EXPECT_EQ(r.rollout_completion_ts, 116.0);
  EXPECT_EQ(r.initial_rollout_speed_kts, 110.0);
  EXPECT_EQ(r.final_rollout_speed_kts, 12.0);
  EXPECT_EQ(r.flags, (Strings{"rollout_started", "rollout_completed"}));
  EXPECT_EQ(r.messages, Strings{"Rollout completed: speed transitioned to taxi-range."});
  (void)engine.update(landing_sample({.ts = 117, .on_ground = kGround, .gs_kts = 8}), true, 100.0);
  // After completion the current speed still follows the samples, while the final speed stays at
  // the value of the completing sample.
  EXPECT_EQ(r.current_rollout_speed_kts, 8.0);
  EXPECT_EQ(r.final_rollout_speed_kts, 12.0);

  // The earliest completion is on the second sample after the start; an airborne sample
  // after it counts nothing, and negative speeds read 0.0.
  RolloutEngine quick;
  const RolloutReport& q = feed_after_touchdown(quick, {{.ts = 101, .on_ground = kGround, .gs_kts = 40},
                                                        {.ts = 102, .on_ground = kGround, .gs_kts = 10},
                                                        {.ts = 103, .on_ground = kGround, .gs_kts = -3}});
  EXPECT_EQ(q.rollout_completion_ts, 103.0);
  // The reading of -3 kt is reported as 0.0 and still counts as the second slow sample.
  EXPECT_EQ(q.final_rollout_speed_kts, 0.0);
}

TEST(RolloutEngine, TouchAndGoKeepsTheFirstRollout) {
  RolloutEngine engine;
  const RolloutReport& r = feed_after_touchdown(engine, {{.ts = 101, .on_ground = kGround, .gs_kts = 100},
                                                         {.ts = 105, .on_ground = kAir, .gs_kts = 110},
                                                         {.ts = 112, .on_ground = kGround, .gs_kts = 100},
                                                         {.ts = 120, .on_ground = kGround, .gs_kts = 15},
                                                         {.ts = 121, .on_ground = kGround, .gs_kts = 14}});
  // Lifting off at 105 does not end the rollout, and the second contact at 112 does not restart
  // it, although the touchdown is then only 12 s old and 100 kt is fast enough for a start.
  EXPECT_EQ(r.rollout_start_ts, 101.0);
  EXPECT_EQ(r.flags, (Strings{"rollout_started", "rollout_completed"}));
  // The slow samples at 120 and 121 complete that first rollout, so a liftoff in between does not
  // prevent completion.
  EXPECT_EQ(r.rollout_completion_ts, 121.0);
}

TEST(RolloutEngine, RunwayExit) {
  CenterlineDeviationResult on_line{.valid = true, .lateral_deviation_m = 2.0};
  CenterlineDeviationResult at_corridor{.valid = true, .lateral_deviation_m = 30.0};
  // The deviation of 80 m is well outside the corridor, so this result would signal an exit if its
  // valid field were ignored.
  CenterlineDeviationResult invalid{.valid = false, .lateral_deviation_m = 80.0};
  struct Case {
    const char* name;
    double ts;
    double speed;
    double heading;
    const CenterlineDeviationResult* centerline;
    bool exit;
  };
  // The first sample sets the reference heading, -10, which is the same as 350. Differences go the
  // short way through north: 15 against 350 is 25 degrees, enough for an exit, while 20 is not.
  // Rows with heading 350 have no difference, leaving the centerline result to decide. The time
  // limit runs from the start at 101, so 281 is exactly 180 s and still allowed, as is 45 kt.
  const Case cases[] = {
      {"heading 15 against 350 (25 deg)", 150, 30, 15, nullptr, true},
      {"heading 10 against 350 (20 deg)", 150, 30, 10, nullptr, false},
      {"exactly on the corridor", 150, 30, 350, &at_corridor, true},
      {"invalid centerline result", 150, 30, 350, &invalid, false},
      {"on the centerline", 150, 30, 350, &on_line, false},
      {"exactly 180 s and 45 kt", 281, 45, 60, nullptr, true},
      {"180.1 s", 281.1, 45, 60, nullptr, false},
      {"45.1 kt", 150, 45.1, 60, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RolloutEngine engine;
    (void)engine.update(landing_sample({.ts = 101, .on_ground = kGround, .gs_kts = 100, .heading_deg = -10}), true,
                        100.0);
    // The same sample is sent twice with one time, so the expected exit time is c.ts whichever of
    // the two triggers the detection.
    for (const double ts : {c.ts, c.ts}) {
      (void)engine.update(landing_sample({.ts = ts, .on_ground = kGround, .gs_kts = c.speed, .heading_deg = c.heading}),
                          true, 100.0, c.centerline);
    }
    const RolloutReport& r = *engine.report();
    EXPECT_EQ(r.runway_exit_detected, c.exit);
    if (c.exit) {
      EXPECT_EQ(r.runway_exit_ts, c.ts);
      EXPECT_EQ(r.runway_occupancy_time_s, c.ts - 101.0);  // from the rollout start, not the touchdown
      // All speeds in the table are above 20 kt, so no completion message can join this one.
      EXPECT_EQ(r.messages, Strings{"Runway exit detected from rollout geometry/heading context."});
    }
  }

  // One sample that detects the exit and completes the rollout: the exit line comes first.
  RolloutEngine engine;
  const RolloutReport& r =
      feed_after_touchdown(engine, {{.ts = 101, .on_ground = kGround, .gs_kts = 100, .heading_deg = 90},
                                    {.ts = 130, .on_ground = kGround, .gs_kts = 15, .heading_deg = 180},
                                    {.ts = 131, .on_ground = kGround, .gs_kts = 14, .heading_deg = 180}});
  EXPECT_EQ(r.messages, (Strings{"Runway exit detected from rollout geometry/heading context.",
                                 "Rollout completed: speed transitioned to taxi-range."}));
  // The flags follow the same order as the messages, with the exit ahead of the completion.
  EXPECT_EQ(r.flags, (Strings{"rollout_started", "runway_exit_detected", "rollout_completed"}));
}

TEST(RolloutEngine, DefaultReportUntilTheStart) {
  RolloutEngine engine;
  const std::shared_ptr<RolloutReport> initial = engine.report();
  // This compares pointers: update returns the very report that was handed out before the first
  // sample.
  EXPECT_EQ(engine.update(landing_sample({.ts = 1, .on_ground = kAir, .gs_kts = 150})), initial);
  EXPECT_FALSE(initial->rollout_started || initial->rollout_completed || initial->runway_exit_detected);
  // The sample had a speed of 150 kt, but speeds are not recorded until a rollout has started.
  EXPECT_EQ(initial->current_rollout_speed_kts, std::nullopt);
  EXPECT_TRUE(initial->flags.empty() && initial->messages.empty());
}

}  // namespace
}  // namespace flyvane_v2::core
