/*
 * Checks how a landing is graded as POSITIVE, NEGATIVE or NOT_EVALUATED, and when the gate lets
 * that grade out. A GateRig owns the clock, the view and the data the view points to, so a test
 * edits fields, moves `now` and calls observe; nothing sleeps. The gate keeps state between
 * observe calls, so their order matters: one call may take an attempt up and a later one play or
 * finish it. Waiting and skipped attempts both return NOT_EVALUATED, and only the records from
 * drain_events, which empties its list, tell them apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/reactions/passenger_reactions.hpp"

namespace flyvane_v2::core {
namespace {

TEST(ClassifyLanding, SoftIsPositiveBothBoundsStrictAndBadMetricsAreNotEvaluated) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    std::optional<double> fpm;
    std::optional<double> g;
    const char* fpm_confidence;
    const char* g_confidence;
    std::string_view expected;
  };
  const Row rows[] = {
      {-229.9, 1.249, "high", "high", POSITIVE},  {-230.0, 1.1, "high", "high", NEGATIVE},
      {-100.0, 1.25, "high", "high", NEGATIVE},   {-800.0, 1.1, "high", "high", NEGATIVE},
      {0.0, 1.1, "high", "high", NOT_EVALUATED},  {50.0, 1.1, "high", "high", NOT_EVALUATED},
      {-100.0, 0.0, "high", "high", NOT_EVALUATED}, {std::nullopt, 1.1, "high", "high", NOT_EVALUATED},
      {-100.0, std::nullopt, "high", "high", NOT_EVALUATED}, {-inf, 1.1, "high", "high", NOT_EVALUATED},
      {-100.0, nan, "high", "high", NOT_EVALUATED}, {-100.0, 1.1, "limited", "high", NOT_EVALUATED},
      {-100.0, 1.1, "high", "", NOT_EVALUATED},   {-100.0, 1.1, "High", "high", NOT_EVALUATED},
  };
  for (const Row& row : rows) {
    // A missing metric prints as -1 here; this affects only the failure message, not the value
    // passed on.
    SCOPED_TRACE(testing::Message() << row.fpm.value_or(-1) << " " << row.g.value_or(-1) << " " << row.fpm_confidence);
    EXPECT_EQ(classify_landing(row.fpm, row.g, row.fpm_confidence, row.g_confidence), row.expected);
  }
}

// A gate on a clock the test moves, and a runtime on the ground 10 s after a soft touchdown
// that the runtime accepted at clock 0.
struct GateRig {
  double now = 0.0;
  // The clock reads `now` through the rig, so setting the field moves the gate's time. `now` is
  // declared before the gate and is therefore initialised before the gate could read it.
  LandingReactionGate gate{[this] { return now; }};
  Json authority = Json::object();
  std::string continuity_state = "verified";
  ReactionRuntimeView view;
  // The defaults pass the checks except the delay: the sample time 110 lies 10 s past the
  // touchdown at 100, and -180 fpm with 1.15 g grades POSITIVE. With acceptance at clock 0, `now`
  // equals the delay, so a test that sets it to 11.0 is inside the window.
  GateRig() {
    authority["fresh"] = true;
    view.session_active = true;
    view.current_session_id = "session-a";
    view.touchdown_ts = 100.0;
    view.latest_sample.emplace();
    view.latest_sample->ts = 110.0;
    view.latest_sample->source_instance_id = "xplane-udp";
    view.latest_sample->source_generation = 1;
    view.offers_touchdown_accepted_mono = true;
    view.touchdown_accepted_mono = 0.0;
    view.detected_phase = "rollout";
    view.touchdown_ground_state = true;
    view.touchdown_fpm = -180.0;
    view.touchdown_g = 1.15;
    view.touchdown_fpm_confidence = "high";
    view.touchdown_g_confidence = "high";
    // The view holds only a pointer, so a test can edit `authority` later and the next observe
    // sees the change.
    view.touchdown_g_field_authority = &authority;
    // The state is looked up at each call, not captured here, which lets a test switch
    // continuity_state after the rig is built.
    view.final_landing_continuity_snapshot = [this] {
      Json state = Json::object();
      state["state"] = continuity_state;
      return std::optional<Json>(state);
    };
  }
  // A copy would keep a clock, a callback and an authority pointer that still refer to the first
  // rig.
  GateRig(const GateRig&) = delete;
  std::string_view observe(std::string_view profile = "levelup", bool enabled = true) {
    return gate.observe(view, profile, enabled);
  }
  // Draining empties the list, so a second call returns just the reasons recorded since the first.
  std::vector<std::string> reasons() {
    std::vector<std::string> out;
    for (const Json& event : gate.drain_events()) out.push_back(event["reason"].get<std::string>());
    return out;
  }
};

// The first observe, at clock 0, becomes the start of the delay, so the attempt plays at 10.0 with
// a delay of exactly 10.0.
TEST(LandingReactionGate, WithoutAnAcceptedClockTheDelayStartsWhenTheGateTakesTheAttemptUp) {
  GateRig rig;
  rig.view.offers_touchdown_accepted_mono = false;
  rig.view.touchdown_accepted_mono.reset();
  // Seven seconds past the touchdown already satisfies the sample clock, so the delay alone holds
  // this call back.
  rig.view.latest_sample->ts = 107.0;
  EXPECT_EQ(rig.observe(), NOT_EVALUATED) << "a gate created after the touchdown does not block it";
  rig.now = 10.0;
  rig.view.latest_sample->ts = 110.0;
  EXPECT_EQ(rig.observe(), POSITIVE);
  EXPECT_EQ(rig.gate.last_delay_seconds(), 10.0);
  // Still inside the window, yet an attempt that has played neither plays again nor leaves a
  // record.
  rig.now = 10.5;
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  EXPECT_TRUE(rig.gate.drain_events().empty());
}

// Both ends of the window are inclusive: 9.999 s waits, 15.0 s still plays and 15.001 s has
// expired.
TEST(LandingReactionGate, TheWindowRunsFromTenToFifteenSecondsAndThenExpiresWithOneRecord) {
  {
    GateRig rig;
    rig.now = 9.999;
    EXPECT_EQ(rig.observe(), NOT_EVALUATED);
    rig.now = 15.0;
    EXPECT_EQ(rig.observe(), POSITIVE) << "exactly 15.0 s is still inside";
  }
  // A new rig is needed because the first one's attempt has played. Here the first observe already
  // comes too late, which shows that the delay counts from the accepted clock and not from that
  // first call.
  GateRig rig;
  rig.now = 15.001;
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  const std::vector<Json> events = rig.gate.drain_events();
  ASSERT_EQ(events.size(), 1U);
  // Comparing the dumped text also pins the key order and number format. The session appears only
  // as the first 16 hex digits of its SHA-256, not as its id.
  EXPECT_EQ(events[0].dump(),
            "{\"status\":\"REACTION_SKIPPED\",\"reason\":\"deadline_expired\",\"session_ref\":\"" +
                sha256_hex("session-a").substr(0, 16) +
                "\",\"attempt\":1,\"touchdown_ts\":100.0,\"delay_monotonic_s\":15.001}");
  rig.now = 16.0;
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  EXPECT_TRUE(rig.gate.drain_events().empty()) << "a finished attempt stays silent";
}

// The monotonic delay of 12 s is already enough, so only the sample time decides: 105.9 - 100 is
// short of 6 s, and 106.0 meets it exactly. Being early is a waiting state and leaves no record.
TEST(LandingReactionGate, TheSampleClockMustBeSixSecondsPastTheTouchdown) {
  GateRig rig;
  rig.now = 12.0;
  rig.view.latest_sample->ts = 105.9;
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  rig.view.latest_sample->ts = 106.0;
  EXPECT_EQ(rig.observe(), POSITIVE);
  EXPECT_TRUE(rig.gate.drain_events().empty());
}

TEST(LandingReactionGate, EachFailedHardCheckFinishesTheAttemptWithItsReason) {
  struct Row {
    const char* reason;
    std::function<void(GateRig&)> change;
  };
  // A sample time of 99.0 lies before the touchdown at 100.0 and is therefore invalid, not merely
  // early. An absent continuity callback counts the same as a state other than "verified".
  const Row rows[] = {
      {"session_inactive", [](GateRig& r) { r.view.session_active = false; }},
      {"source_replay_slew_loading_or_rebase", [](GateRig& r) { r.view.latest_sample->replay_active = true; }},
      {"source_replay_slew_loading_or_rebase", [](GateRig& r) { r.view.latest_sample->track_rebase = true; }},
      {"paused", [](GateRig& r) { r.view.latest_sample->paused = true; }},
      {"bounce", [](GateRig& r) { r.view.touchdown_bounce_count = 1; }},
      {"measurement_clock_invalid", [](GateRig& r) { r.view.latest_sample->ts = 99.0; }},
      {"continuity_unverified", [](GateRig& r) { r.continuity_state = "broken"; }},
      {"continuity_unverified", [](GateRig& r) { r.view.final_landing_continuity_snapshot = nullptr; }},
      {"touchdown_g_stale", [](GateRig& r) { r.authority["fresh"] = false; }},
      {"metrics_invalid_or_low_confidence", [](GateRig& r) { r.view.touchdown_g_confidence = "limited"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    GateRig rig;
    rig.now = 5.0;
    EXPECT_EQ(rig.observe(), NOT_EVALUATED);  // taken up, waiting
    // Inside the window, so without the change the attempt would play and the row's change is the
    // sole cause of the refusal.
    rig.now = 11.0;
    row.change(rig);
    EXPECT_EQ(rig.observe(), NOT_EVALUATED);
    EXPECT_EQ(rig.reasons(), std::vector<std::string>{row.reason});
    // Applying the change again alters nothing; the second observe shows that a finished attempt
    // does not record its reason twice.
    row.change(rig);
    EXPECT_EQ(rig.observe(), NOT_EVALUATED);
    EXPECT_TRUE(rig.reasons().empty());
  }
}

TEST(LandingReactionGate, WaitingStatesLeaveNoRecordAndPlayOnceResolved) {
  // Each entry sets its waiting state with true and resolves it with false. A missing sample time
  // waits, unlike one before the touchdown, which ends the attempt. Phase "taxi_in" is accepted as
  // well as the rig's "rollout".
  const std::function<void(GateRig&, bool)> waits[] = {
      [](GateRig& r, bool on) { r.view.detected_phase = on ? "landing" : "taxi_in"; },
      [](GateRig& r, bool on) { r.view.touchdown_ground_state = !on; },
      [](GateRig& r, bool on) { r.view.post_touchdown_airborne = on; },
      [](GateRig& r, bool on) {
        if (on) r.view.latest_sample->ts.reset(); else r.view.latest_sample->ts = 110.0;
      },
  };
  for (std::size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    GateRig rig;
    rig.now = 11.0;
    waits[i](rig, true);
    EXPECT_EQ(rig.observe(), NOT_EVALUATED);
    EXPECT_TRUE(rig.gate.drain_events().empty());
    // The clock stays at 11.0, so the same attempt plays as soon as the state clears.
    waits[i](rig, false);
    EXPECT_EQ(rig.observe(), POSITIVE);
  }
}

// Unlike a waiting state, a disabled call finishes the attempt: two such calls give one record,
// and enabling reactions at the same clock, still inside the window, plays nothing.
TEST(LandingReactionGate, ReactionsOffGiveTheAttemptUpForGood) {
  GateRig rig;
  rig.now = 11.0;
  EXPECT_EQ(rig.observe("levelup", false), NOT_EVALUATED);
  EXPECT_EQ(rig.observe("levelup", false), NOT_EVALUATED);
  EXPECT_EQ(rig.reasons(), std::vector<std::string>{"disabled"});
  EXPECT_EQ(rig.observe("levelup", true), NOT_EVALUATED) << "switching on again does not revive it";
  EXPECT_TRUE(rig.reasons().empty());
}

TEST(LandingReactionGate, AScopeChangeGivesUpTheTimedAndTheCurrentAttempt) {
  GateRig rig;
  rig.now = 5.0;
  EXPECT_EQ(rig.observe("levelup"), NOT_EVALUATED);
  // A new profile text and a new touchdown at once: both attempts get their record.
  rig.view.touchdown_ts = 101.0;
  // Both touchdowns would be inside their window by now, since the accepted clock is still 0, so
  // only the scope change stops them.
  rig.now = 11.0;
  EXPECT_EQ(rig.observe("zibo"), NOT_EVALUATED);
  EXPECT_EQ(rig.reasons(), (std::vector<std::string>{"scope_changed", "scope_changed"}));
  // Under an unchanged "zibo" scope the touchdown at 101 stays given up.
  EXPECT_EQ(rig.observe("zibo"), NOT_EVALUATED);
  // A new source generation with the same touchdown: the one attempt gets one record.
  GateRig same;
  same.now = 5.0;
  (void)same.observe();
  // The source generation is part of the scope, just as the profile text is.
  same.view.latest_sample->source_generation = 2;
  same.now = 11.0;
  EXPECT_EQ(same.observe(), NOT_EVALUATED);
  EXPECT_EQ(same.reasons(), std::vector<std::string>{"scope_changed"});
}

// Clearing the touchdown while its attempt waits ends that attempt with a record, whose delay of
// 3.0 is the clock at the loss minus the acceptance at 0.
TEST(LandingReactionGate, AGoAroundLosesTheWaitingAttemptAndTheNextTouchdownHasItsOwnWindow) {
  GateRig rig;
  rig.now = 3.0;
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  rig.view.touchdown_ts.reset();
  rig.view.landing_attempt_count = 1;
  rig.view.touchdown_accepted_mono.reset();
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  const std::vector<Json> lost = rig.gate.drain_events();
  ASSERT_EQ(lost.size(), 1U);
  EXPECT_EQ(lost[0]["reason"], "touchdown_context_lost");
  EXPECT_EQ(lost[0]["attempt"], 1);
  EXPECT_EQ(lost[0]["delay_monotonic_s"], 3.0);

  // The second landing is timed from its own acceptance: 30 - 20 = 10 s opens the window on its
  // first observe, and -400 fpm makes it NEGATIVE. The earlier loss does not carry over.
  rig.view.touchdown_ts = 200.0;
  rig.view.touchdown_accepted_mono = 20.0;
  rig.view.latest_sample->ts = 210.0;
  rig.view.touchdown_fpm = -400.0;
  rig.now = 30.0;
  EXPECT_EQ(rig.observe(), NEGATIVE);
}

// With the scope unchanged, a moved touchdown time replaces the waiting attempt without a record.
// Acceptance at 2.0 puts clock 11.0 at 9 s, still waiting, and clock 12.0 at exactly 10 s.
TEST(LandingReactionGate, ANewTouchdownTimeDropsTheWaitingOneSilentlyAndIsTimedFromItsOwnClock) {
  GateRig rig;
  rig.now = 4.0;
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  rig.view.touchdown_ts = 102.0;
  rig.view.touchdown_accepted_mono = 2.0;
  rig.view.latest_sample->ts = 111.0;
  rig.now = 11.0;
  EXPECT_EQ(rig.observe(), NOT_EVALUATED) << "9 s after its own acceptance";
  rig.now = 12.0;
  EXPECT_EQ(rig.observe(), POSITIVE);
  EXPECT_TRUE(rig.gate.drain_events().empty());
}

TEST(LandingReactionGate, AMissingAcceptedClockGivesARecordWithoutADelay) {
  GateRig rig;
  rig.now = 12.0;
  EXPECT_EQ(rig.observe(), POSITIVE);  // an earlier attempt, timed
  rig.view.touchdown_ts = 300.0;
  rig.view.latest_sample->ts = 310.0;
  // The view still says it offers an accepted clock, so the gate does not fall back to timing from
  // its own first observe; it ends the attempt at once.
  rig.view.touchdown_accepted_mono.reset();
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  const std::vector<Json> events = rig.gate.drain_events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0]["reason"], "accepted_clock_missing");
  EXPECT_TRUE(events[0]["delay_monotonic_s"].is_null());
  rig.view.touchdown_ts = 400.0;
  rig.view.latest_sample->ts = 410.0;
  // A value that is present but not finite has its own reason, and its delay is null as well
  // because none can be computed.
  rig.view.touchdown_accepted_mono = std::numeric_limits<double>::infinity();
  EXPECT_EQ(rig.observe(), NOT_EVALUATED);
  const std::vector<Json> invalid = rig.gate.drain_events();
  ASSERT_EQ(invalid.size(), 1U);
  EXPECT_EQ(invalid[0]["reason"], "accepted_clock_invalid");
  EXPECT_TRUE(invalid[0]["delay_monotonic_s"].is_null());
}

TEST(LandingReactionGate, RecordsKeepTheNewestSixteenAndSessionsAreTheirOwnAttempts) {
  GateRig rig;
  rig.now = 100.0;  // every attempt is past its deadline
  std::vector<std::string> refs;
  for (int i = 0; i < 17; ++i) {
    // The touchdown time stays the same throughout, so the session id alone makes each pass a
    // separate attempt with its own record.
    rig.view.current_session_id = "session-" + std::to_string(i);
    rig.view.touchdown_accepted_mono = 0.0;
    (void)rig.observe();
  }
  const std::vector<Json> events = rig.gate.drain_events();
  // Of the 17 records the oldest, for session-0, has been dropped, so the list runs from session-1
  // to session-16.
  ASSERT_EQ(events.size(), 16U);
  EXPECT_EQ(events.front()["session_ref"], sha256_hex("session-1").substr(0, 16));
  EXPECT_EQ(events.back()["session_ref"], sha256_hex("session-16").substr(0, 16));
  EXPECT_NE(events.front()["session_ref"], events.back()["session_ref"]);
  EXPECT_TRUE(rig.gate.drain_events().empty());
}

}  // namespace
}  // namespace flyvane_v2::core
