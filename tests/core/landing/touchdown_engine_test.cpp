/*
 * Drives the touchdown engine with short timed sample sequences and checks when it reports a
 * touchdown, which sample supplies each value and when a bounce is added. A change from airborne
 * to ground makes a candidate, further ground samples confirm it, and then height and descent
 * context decide between detection and a rejection message. After a detection the engine watches
 * for a limited time for a new airborne segment followed by a second contact. The report is one
 * live record that updates change in place, so the order of samples and the moment of reading both
 * matter.
 */
#include "flyvane_v2/core/landing/touchdown_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/landing_samples.hpp"

namespace flyvane_v2::core {
namespace {

using test::landing_sample;
using test::LandingSampleSpec;
using Strings = std::vector<std::string>;

using test::kAir;
using test::kGround;

// Feeds every spec in order and returns the engine's report.
const TouchdownReport& feed(TouchdownEngine& engine, const std::vector<LandingSampleSpec>& specs) {
  // The pointer returned by update() is dropped here, since the record is read once after the last
  // sample. The returned reference points at the engine's live record, so the engine must stay in
  // scope while a test uses it.
  for (const LandingSampleSpec& spec : specs) (void)engine.update(landing_sample(spec));
  return *engine.report();
}

TEST(TouchdownEngine, ConfirmsOnTheSecondGroundSampleWithTheFirstOnesTime) {
  TouchdownEngine engine;
  EXPECT_FALSE(engine.report()->touchdown_detected);
  // Kept in a variable because the test later compares it with the sample stored in the report. It
  // carries no vertical_g, which forces the fallback to the sample before it.
  const auto contact = landing_sample({.ts = 3.0, .on_ground = true, .radio_alt_ft = 2.0, .vs_fpm = -300.0});
  (void)engine.update(
      landing_sample({.ts = 1.0, .on_ground = false, .radio_alt_ft = 20.0, .vs_fpm = -320.0, .vertical_g = 1.05}));
  (void)engine.update(
      landing_sample({.ts = 2.0, .on_ground = false, .radio_alt_ft = 8.0, .vs_fpm = -310.0, .vertical_g = 1.1}));
  EXPECT_EQ(engine.update(contact), engine.report());  // the live record every time
  // One ground sample makes a candidate and nothing more. The next sample confirms it, yet the
  // reported time stays at 3.0, the moment of contact, and not 4.0.
  EXPECT_FALSE(engine.report()->touchdown_detected);
  (void)engine.update(landing_sample({.ts = 4.0, .on_ground = true, .radio_alt_ft = 0.0, .vs_fpm = -20.0}));
  const TouchdownReport& r = *engine.report();
  EXPECT_TRUE(r.touchdown_detected);
  EXPECT_EQ(r.touchdown_ts, 3.0);
  EXPECT_EQ(r.touchdown_sample, contact);
  EXPECT_EQ(r.touchdown_rate_fpm, -310.0);  // the held airborne sample, not the ground one
  EXPECT_EQ(r.vertical_g, 1.1);             // contact without g: the sample before it
  EXPECT_EQ(r.touchdown_alt_ft, 2.0);
  EXPECT_EQ(r.touchdown_altitude_source, "radio_alt_ft");
  EXPECT_EQ(r.flags, Strings{"touchdown_detected"});
  EXPECT_TRUE(r.messages.empty());
}

// Two different outcomes leave a touchdown undetected. A sequence that never completes a candidate
// ends silently, while a confirmed contact that lacks descent or sits too high adds a message with
// the reason.
TEST(TouchdownEngine, CandidatesAndRejections) {
  struct Case {
    const char* name;
    std::vector<LandingSampleSpec> samples;
    bool detected;
    Strings messages;
  };
  // Descent can be shown by a vertical speed of -100 fpm or lower at contact, or by falling
  // height. The 0.5 ft row has no vertical speed at all and relies on 3.0, 2.5 and 2.0 ft, the
  // last from a different field. The level contact at ts 3 moves neither way and is rejected, but
  // the engine recovers and accepts the contact at ts 7 at -150 fpm. The height window includes
  // its edge, so 15.0 ft passes and 15.1 ft does not.
  const Case cases[] = {
      {"ground from the start",
       {{.ts = 1, .on_ground = kGround, .vs_fpm = -300}, {.ts = 2, .on_ground = kGround, .vs_fpm = -300}},
       false,
       {}},
      {"dropped by an airborne sample",
       {{.ts = 1, .on_ground = kAir},
        {.ts = 2, .on_ground = kAir},
        {.ts = 3, .on_ground = kGround, .vs_fpm = -300},
        {.ts = 4, .on_ground = kAir}},
       false,
       {}},
      {"unknown ground state breaks the airborne run",
       {{.ts = 1, .on_ground = kAir},
        {.ts = 2},
        {.ts = 3, .on_ground = kGround, .vs_fpm = -300},
        {.ts = 4, .on_ground = kGround}},
       false,
       {}},
      {"on_ground false wins over wow",
       {{.ts = 1, .on_ground = kAir},
        {.ts = 2, .on_ground = kAir},
        {.ts = 3, .on_ground = kAir, .wow = kGround, .vs_fpm = -300},
        {.ts = 4, .on_ground = kAir, .wow = kGround}},
       false,
       {}},
      {"wow alone is the ground state",
       {{.ts = 1, .wow = kAir},
        {.ts = 2, .wow = kAir},
        {.ts = 3, .wow = kGround, .radio_alt_ft = 1, .vs_fpm = -300},
        {.ts = 4, .wow = kGround}},
       true,
       {}},
      {"level contact, then a later descending one",
       {{.ts = 1, .on_ground = kAir, .radio_alt_ft = 1, .vs_fpm = -20},
        {.ts = 2, .on_ground = kAir, .radio_alt_ft = 1, .vs_fpm = -20},
        {.ts = 3, .on_ground = kGround, .radio_alt_ft = 1, .vs_fpm = -20},
        {.ts = 4, .on_ground = kGround, .radio_alt_ft = 1, .vs_fpm = -20},
        {.ts = 5, .on_ground = kAir, .radio_alt_ft = 5, .vs_fpm = -200},
        {.ts = 6, .on_ground = kAir, .radio_alt_ft = 3, .vs_fpm = -200},
        {.ts = 7, .on_ground = kGround, .radio_alt_ft = 0, .vs_fpm = -150},
        {.ts = 8, .on_ground = kGround, .radio_alt_ft = 0}},
       true,
       {"Touchdown rejected: no descent context before ground contact."}},
      {"exactly -100 fpm is a descent",
       {{.ts = 1, .on_ground = kAir, .vs_fpm = -50},
        {.ts = 2, .on_ground = kAir, .vs_fpm = -50},
        {.ts = 3, .on_ground = kGround, .radio_alt_ft = 1, .vs_fpm = -100},
        {.ts = 4, .on_ground = kGround}},
       true,
       {}},
      {"-99.9 fpm without other context is none",
       {{.ts = 1, .on_ground = kAir, .vs_fpm = -50},
        {.ts = 2, .on_ground = kAir, .vs_fpm = -50},
        {.ts = 3, .on_ground = kGround, .vs_fpm = -99.9},
        {.ts = 4, .on_ground = kGround}},
       false,
       {"Touchdown rejected: no descent context before ground contact."}},
      {"a height drop of 0.5 ft is a descent, across height fields",
       {{.ts = 1, .on_ground = kAir, .alt_agl_ft = 3.0},
        {.ts = 2, .on_ground = kAir, .alt_agl_ft = 2.5},
        {.ts = 3, .on_ground = kGround, .radio_alt_ft = 2.0},
        {.ts = 4, .on_ground = kGround}},
       true,
       {}},
      {"15.0 ft is inside the window",
       {{.ts = 1, .on_ground = kAir},
        {.ts = 2, .on_ground = kAir},
        {.ts = 3, .on_ground = kGround, .radio_alt_ft = 15.0, .vs_fpm = -300},
        {.ts = 4, .on_ground = kGround}},
       true,
       {}},
      {"15.1 ft is above it",
       {{.ts = 1, .on_ground = kAir},
        {.ts = 2, .on_ground = kAir},
        {.ts = 3, .on_ground = kGround, .radio_alt_ft = 15.1, .vs_fpm = -300},
        {.ts = 4, .on_ground = kGround}},
       false,
       {"Touchdown rejected: ground transition above touchdown AGL context window."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each row, because candidates, held samples and messages carry over from
    // one sample to the next.
    TouchdownEngine engine;
    const TouchdownReport& r = feed(engine, c.samples);
    EXPECT_EQ(r.touchdown_detected, c.detected);
    // Compares the complete list, so a rejected contact must add its line once, even when more
    // ground samples follow.
    EXPECT_EQ(r.messages, c.messages);
  }
}

// Missing height does not block a detection: with -200 fpm as descent context the contact is
// accepted, and a message records that the height check had nothing to work with.
TEST(TouchdownEngine, ContactWithoutHeightAndNegativeRadioAltitude) {
  TouchdownEngine engine;
  const TouchdownReport& r = feed(engine, {{.ts = 1, .on_ground = kAir},
                                           {.ts = 2, .on_ground = kAir},
                                           {.ts = 3, .on_ground = kGround, .vs_fpm = -200},
                                           {.ts = 4, .on_ground = kGround}});
  EXPECT_TRUE(r.touchdown_detected);
  // Height and its source are left empty together, so a reader cannot mistake an unknown height
  // for 0 ft.
  EXPECT_EQ(r.touchdown_alt_ft, std::nullopt);
  EXPECT_EQ(r.touchdown_altitude_source, std::nullopt);
  EXPECT_EQ(r.vertical_g, std::nullopt);
  EXPECT_EQ(r.flags, Strings{"touchdown_detected"});
  EXPECT_EQ(r.messages, Strings{"Touchdown detected from ground transition without radio/AGL altitude context."});

  // A radio altitude of -2.0 ft is a real reading, not a missing one. It is raised to 0.0 in the
  // report, and the source is still named.
  TouchdownEngine below;
  const TouchdownReport& b = feed(below, {{.ts = 1, .on_ground = kAir},
                                          {.ts = 2, .on_ground = kAir},
                                          {.ts = 3, .on_ground = kGround, .radio_alt_ft = -2.0, .vs_fpm = -200},
                                          {.ts = 4, .on_ground = kGround}});
  EXPECT_EQ(b.touchdown_alt_ft, 0.0);
  EXPECT_EQ(b.touchdown_altitude_source, "radio_alt_ft");
}

// The reported rate comes from an airborne sample held from shortly before contact, since the
// vertical speed at contact may already have decayed. If the held sample is too old, the contact's
// own rate is used.
TEST(TouchdownEngine, HeldRateSampleAndLoadFactorFallbacks) {
  struct Case {
    const char* name;
    std::vector<LandingSampleSpec> samples;
    std::optional<double> rate;
    std::optional<double> g;
  };
  // In the first row the sample at ts 2 is 3 s old at contact, so its -250 wins over -40. In the
  // second it is 10 - 1.5 = 8.5 s old and -40 is reported; the drop from 30 to 0 ft still proves
  // the descent. In the third the -900 sample at 40 ft is too high to be held, so the earlier -500
  // sample without a height remains in place.
  const Case cases[] = {
      {"held sample 3 s old",
       {{.ts = 0, .on_ground = kAir, .radio_alt_ft = 60, .vs_fpm = -700},
        {.ts = 2, .on_ground = kAir, .radio_alt_ft = 30, .vs_fpm = -250},
        {.ts = 5, .on_ground = kGround, .radio_alt_ft = 0, .vs_fpm = -40, .vertical_g = 1.4},
        {.ts = 6, .on_ground = kGround}},
       -250.0,
       1.4},
      {"held sample 8.5 s old is too old",
       {{.ts = 0, .on_ground = kAir, .radio_alt_ft = 60, .vs_fpm = -700},
        {.ts = 1.5, .on_ground = kAir, .radio_alt_ft = 30, .vs_fpm = -250},
        {.ts = 10, .on_ground = kGround, .radio_alt_ft = 0, .vs_fpm = -40},
        {.ts = 11, .on_ground = kGround}},
       -40.0,
       std::nullopt},
      {"40 ft is not held, an unknown height is",
       {{.ts = 0, .on_ground = kAir, .vs_fpm = -500},
        {.ts = 1, .on_ground = kAir, .radio_alt_ft = 40, .vs_fpm = -900},
        {.ts = 2, .on_ground = kGround, .radio_alt_ft = 0, .vs_fpm = -100},
        {.ts = 3, .on_ground = kGround, .vertical_g = 1.9}},
       -500.0,
       std::nullopt},  // no g on the contact or before it; the confirming sample's own g is not asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TouchdownEngine engine;
    const TouchdownReport& r = feed(engine, c.samples);
    // Stops the test if nothing was detected, because the rate and load factor compared below
    // belong to a detected touchdown.
    ASSERT_TRUE(r.touchdown_detected);
    EXPECT_EQ(r.touchdown_rate_fpm, c.rate);
    EXPECT_EQ(r.vertical_g, c.g);
  }
}

// Touchdown at ts 10 at 0 ft; then the given samples.
std::vector<LandingSampleSpec> after_touchdown(std::vector<LandingSampleSpec> tail) {
  // Two descending airborne samples, the contact and its confirmation at 10.5 form the shortest
  // sequence these tests use for a detection. Tail samples must start later than 10.5 to keep time
  // moving forward.
  std::vector<LandingSampleSpec> samples{{.ts = 8, .on_ground = kAir, .radio_alt_ft = 5, .vs_fpm = -300},
                                         {.ts = 9, .on_ground = kAir, .radio_alt_ft = 2, .vs_fpm = -300},
                                         {.ts = 10, .on_ground = kGround, .radio_alt_ft = 0, .vs_fpm = -300},
                                         {.ts = 10.5, .on_ground = kGround, .radio_alt_ft = 0}};
  samples.insert(samples.end(), tail.begin(), tail.end());
  return samples;
}

// A bounce needs an airborne segment that starts within the monitoring time, shows enough height
// or climb, and ends with two ground samples soon enough. The bounce time is that of the first of
// those two, as with the touchdown itself.
TEST(TouchdownEngine, BounceWindow) {
  struct Case {
    const char* name;
    std::vector<LandingSampleSpec> samples;
    bool bounce;
    std::optional<double> bounce_ts;
  };
  // Either sign of leaving the ground is enough: 4 ft without a climb rate, or 150 fpm without a
  // height; 1 ft at 100 fpm is neither. The 20 s count from the contact at 10, not from its
  // confirmation at 10.5, so 30 is inside and 30.1 outside. Only the start of the segment must
  // fall inside, since the contact at 31 still counts. In the touch-and-go row the second ground
  // sample comes 18.5 - 12 = 6.5 s after lift-off, past the 6 s limit, although the first came
  // after 5 s.
  const Case cases[] = {
      {"4 ft, then two ground samples",
       after_touchdown({{.ts = 12, .on_ground = kAir, .radio_alt_ft = 4},
                        {.ts = 13, .on_ground = kGround},
                        {.ts = 14, .on_ground = kGround}}),
       true, 13.0},
      {"1 ft climbing 100 fpm is ignored",
       after_touchdown({{.ts = 12, .on_ground = kAir, .radio_alt_ft = 1, .vs_fpm = 100},
                        {.ts = 13, .on_ground = kGround},
                        {.ts = 14, .on_ground = kGround}}),
       false, std::nullopt},
      {"climbing 150 fpm counts without a height",
       after_touchdown({{.ts = 12, .on_ground = kAir, .vs_fpm = 150},
                        {.ts = 13, .on_ground = kGround},
                        {.ts = 14, .on_ground = kGround}}),
       true, 13.0},
      {"monitoring still on at exactly 20 s",
       after_touchdown({{.ts = 30, .on_ground = kAir, .radio_alt_ft = 5},
                        {.ts = 31, .on_ground = kGround},
                        {.ts = 32, .on_ground = kGround}}),
       true, 31.0},
      {"monitoring ended after 20 s",
       after_touchdown({{.ts = 30.1, .on_ground = kAir, .radio_alt_ft = 5},
                        {.ts = 31, .on_ground = kGround},
                        {.ts = 32, .on_ground = kGround}}),
       false, std::nullopt},
      {"second ground sample more than 6 s after the segment began (touch-and-go)",
       after_touchdown({{.ts = 12, .on_ground = kAir, .radio_alt_ft = 40},
                        {.ts = 17, .on_ground = kGround},
                        {.ts = 18.5, .on_ground = kGround}}),
       false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TouchdownEngine engine;
    const TouchdownReport& r = feed(engine, c.samples);
    ASSERT_TRUE(r.touchdown_detected);
    // A bounce adds its own time and never moves the first touchdown.
    EXPECT_EQ(r.touchdown_ts, 10.0);
    EXPECT_EQ(r.bounce_detected, c.bounce);
    EXPECT_EQ(r.bounce_touchdown_ts, c.bounce_ts);
    EXPECT_EQ(r.flags, (c.bounce ? Strings{"touchdown_detected", "bounce"} : Strings{"touchdown_detected"}));
  }

  // One bounce at most: a second one adds nothing.
  TouchdownEngine engine;
  // The second segment at ts 15 is higher than the first and would qualify by itself. The time,
  // flag and message of the first bounce must all stay single and unchanged.
  const TouchdownReport& r = feed(engine, after_touchdown({{.ts = 12, .on_ground = kAir, .radio_alt_ft = 4},
                                                           {.ts = 13, .on_ground = kGround},
                                                           {.ts = 14, .on_ground = kGround},
                                                           {.ts = 15, .on_ground = kAir, .radio_alt_ft = 6},
                                                           {.ts = 16, .on_ground = kGround},
                                                           {.ts = 17, .on_ground = kGround}}));
  EXPECT_EQ(r.bounce_touchdown_ts, 13.0);
  EXPECT_EQ(r.flags, (Strings{"touchdown_detected", "bounce"}));
  EXPECT_EQ(r.messages, Strings{"Bounce detected: post-touchdown re-airborne segment followed by second touchdown."});
}

TEST(TouchdownEngine, RejectionLinesAreBounded) {
  // A ground state that flickers for a long time: every contact is level and rejected.
  TouchdownEngine engine;
  // Time runs on across all rounds and into the final landing, so every sample is later than the
  // one before it.
  double ts = 0.0;
  for (int i = 0; i < 200; ++i) {
    // Each round is a full airborne run and a confirmed contact at a constant 1 ft and -10 fpm, so
    // it ends in a rejection. Without a limit the 200 rounds would leave 200 lines in the record.
    for (const bool ground : {false, false, true, true}) {
      (void)engine.update(landing_sample({.ts = ts += 1.0, .on_ground = ground, .radio_alt_ft = 1, .vs_fpm = -10}));
    }
  }
  // Taken once and read again after the final landing below. This works because the engine goes on
  // updating the same record instead of replacing it.
  const TouchdownReport& r = *engine.report();
  EXPECT_FALSE(r.touchdown_detected);
  EXPECT_EQ(r.messages.size(), TouchdownEngine::MAX_REJECTION_MESSAGES);
  // The detection itself still works after the cap and still reports its own line.
  (void)feed(engine, {{.ts = ts + 1, .on_ground = kAir},
                      {.ts = ts + 2, .on_ground = kAir},
                      {.ts = ts + 3, .on_ground = kGround, .vs_fpm = -300},
                      {.ts = ts + 4, .on_ground = kGround}});
  EXPECT_TRUE(r.touchdown_detected);
  // Checks the last line and not the size: the detection message is added after the capped
  // rejections, so the cap must not swallow it.
  EXPECT_EQ(r.messages.back(), "Touchdown detected from ground transition without radio/AGL altitude context.");
}

// The engine keeps the caller's thresholds object and not a copy, so a change made after
// construction applies to the samples that follow.
TEST(TouchdownEngine, ThresholdsAreSharedAndReadAtUse) {
  auto thresholds = std::make_shared<TouchdownThresholds>();
  TouchdownEngine engine(thresholds);
  EXPECT_EQ(engine.thresholds, thresholds);
  // With one confirming sample required, the contact at ts 3 is candidate and confirmation at
  // once. The sequence therefore has no second ground sample, unlike the ones above.
  thresholds->touchdown_confirm_ground_samples = 1;  // judged on the sample that made the candidate
  (void)feed(
      engine,
      {{.ts = 1, .on_ground = kAir}, {.ts = 2, .on_ground = kAir}, {.ts = 3, .on_ground = kGround, .vs_fpm = -300}});
  EXPECT_TRUE(engine.report()->touchdown_detected);
}

}  // namespace
}  // namespace flyvane_v2::core
