// The automatic finish after a settled landing and the landing trace, over a real session
// runtime: the rule's conditions one by one, its count, and a whole scripted flight.
#include "flyvane_v2/core/flight/post_landing_auto_finish.hpp"
#include "../session/session_runtime_access.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "support/flight_ticks.hpp"
#include "support/settled_landing.hpp"

namespace flyvane_v2::core {
namespace {

using Finish = PostLandingAutoFinish;
// Marks a signal that never arrived, which differs from one that reads false. In taxi_in with 0
// engines running, an absent brake is stable while a false one is not.
constexpr std::optional<bool> kAbsent = std::nullopt;

TEST(AutoFinishConditions, StabilityNeedsAStandstillOnTheGroundAndAParkedOrEnginesOffAircraft) {
  // The inputs stand in the order in which _is_stable_for_auto_finish takes them, followed by the
  // expected answer.
  struct Case {
    const char* phase;
    bool ground_hint;
    double speed;
    std::optional<bool> brake;
    std::optional<std::int64_t> engines_running;
    std::optional<bool> all_engines_off;
    std::optional<bool> coverage_complete;
    bool stable;
  };
  // Parked and shutdown need a brake that reads true. Taxi_in instead needs an absent brake and
  // stopped engines: all_engines_off decides when present, otherwise a running count of 0 does,
  // and an absent count proves nothing. Coverage refuses only when it reads false. Rollout is
  // refused even with everything else in favour.
  const Case cases[] = {
      {"parked", true, 0.0, true, std::nullopt, kAbsent, kAbsent, true},
      {"parked", true, 0.0, kAbsent, 0, true, kAbsent, false},  // no brake signal: not parked
      {"shutdown", true, 0.0, false, 0, kAbsent, kAbsent, false},
      {"shutdown", true, 2.0, true, std::nullopt, kAbsent, kAbsent, true},  // the speed limit itself
      {"shutdown", true, 2.01, true, std::nullopt, kAbsent, kAbsent, false},
      {"parked", false, 0.0, true, std::nullopt, kAbsent, kAbsent, false},  // no ground hint
      {"taxi_in", true, 0.0, false, 0, kAbsent, kAbsent, false},           // a brake signal rules taxi-in out
      {"taxi_in", true, 0.0, kAbsent, 0, kAbsent, kAbsent, true},
      {"taxi_in", true, 0.0, kAbsent, 1, kAbsent, kAbsent, false},
      {"taxi_in", true, 0.0, kAbsent, std::nullopt, kAbsent, kAbsent, false},
      {"taxi_in", true, 0.0, kAbsent, 0, false, kAbsent, false},  // all_engines_off wins over the count
      {"taxi_in", true, 0.0, kAbsent, 2, true, kAbsent, true},
      {"taxi_in", true, 0.0, kAbsent, 0, true, false, false},  // incomplete engine coverage
      {"taxi_in", true, 0.0, kAbsent, 0, true, true, true},
      {"rollout", true, 0.0, true, 0, true, true, false},
  };
  for (const Case& c : cases) {
    // In the failure text, -1 stands for an absent brake or engine count.
    EXPECT_EQ(Finish::_is_stable_for_auto_finish(c.phase, c.ground_hint, c.speed, c.brake, c.engines_running,
                                                 c.all_engines_off, c.coverage_complete),
              c.stable)
        << c.phase << " speed=" << c.speed << " brake=" << (c.brake ? int(*c.brake) : -1)
        << " engines=" << c.engines_running.value_or(-1);
  }
}

TEST(AutoFinishConditions, GoAroundNeedsAClimbInAnApproachPhaseOffTheGroundAndHeightPrefersTheRadioAltimeter) {
  struct Case {
    const char* phase;
    std::optional<double> vs_fpm;
    std::optional<bool> on_ground, wow;
    std::optional<double> agl;
    bool go_around;
  };
  // The climb limit is 500 fpm inclusive, so 499.9 fails. One sign of being airborne is enough:
  // on_ground false, wow false, or a height of at least 80 ft. That is why 80.0 passes with both
  // ground signals true and 79.9 does not. An absent or NaN vertical speed is never a climb.
  const Case cases[] = {
      {"touchdown", 500.0, kAbsent, false, std::nullopt, true},
      {"touchdown", 500.0, kAbsent, kAbsent, std::nullopt, false},
      {"touchdown", 499.9, false, false, 200.0, false},
      {"approach", 900.0, true, true, 80.0, true},
      {"approach", 900.0, true, true, 79.9, false},
      {"climb", 1500.0, false, kAbsent, std::nullopt, true},
      {"rollout", 1500.0, false, false, 500.0, false},
      {"descent", std::nullopt, false, false, 500.0, false},
      {"flare", std::numeric_limits<double>::quiet_NaN(), false, false, 500.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Finish::_is_go_around_after_touchdown(c.phase, c.vs_fpm, c.on_ground, c.wow, c.agl), c.go_around)
        << c.phase << " vs=" << c.vs_fpm.value_or(-1.0) << " agl=" << c.agl.value_or(-1.0);
  }

  // With neither height present the answer is empty, not 0, which would read as standing on the
  // ground.
  TelemetrySample sample("msfs2024", 1.0);
  EXPECT_EQ(Finish::_sample_agl_ft(sample), std::nullopt);
  sample.alt_agl_ft = 12.0;
  EXPECT_EQ(Finish::_sample_agl_ft(sample), 12.0);
  // A radio height of 0.0 is a real reading and must win over the 12.0 set above. The choice rests
  // on presence, so treating zero as missing would break it.
  sample.radio_alt_ft = 0.0;
  EXPECT_EQ(Finish::_sample_agl_ft(sample), 0.0);
}

// A running MSFS flight that touched down at ts 1000 and stands parked.
struct SettledFlight {
  SessionTelemetryRuntimeState runtime;
  bool running = true;
  bool msfs_selected = true;
  // Counts calls of the simulator choice callback, so a test can prove that it was not asked.
  int selection_reads = 0;
  PostLandingAutoFinish finish;

  SettledFlight() { test::settle_after_landing(runtime); }
  // Builds the flight view anew from the current fields, so a test may change running or
  // msfs_selected between samples. Only finish carries state from call to call.
  std::optional<PostLandingFinish> feed(const TelemetrySample& sample) {
    return finish._maybe_finalize_post_landing(
        PostLandingFlight{.runtime = &runtime, .flight_running = running, .msfs_source_selected = [this] {
                            ++selection_reads;
                            return msfs_selected;
                          }},
        sample);
  }
  // The age is in seconds since the touchdown at ts 1000, so parked(90.0) carries ts 1090.
  static TelemetrySample parked(double age) { return test::parked_after_landing(age); }
};

TEST(PostLandingAutoFinish, SixStableSamplesInARowAskForTheFinishWithItsTriggerLine) {
  SettledFlight f;
  TelemetrySample moving = SettledFlight::parked(95.0);
  // Above the 2 kt limit, so this one sample breaks the row.
  moving.gs_kts = 3.0;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(f.feed(SettledFlight::parked(90.0 + i)));
  EXPECT_FALSE(f.feed(moving));
  EXPECT_EQ(f.finish.stable_samples(), 0);
  // Five again, one short of the trigger. Were the earlier five still counted, the first of these
  // would already ask for the finish.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(f.feed(SettledFlight::parked(96.0 + i)));
  EXPECT_EQ(f.finish.stable_samples(), 5);

  const std::optional<PostLandingFinish> asked = f.feed(SettledFlight::parked(101.25));
  ASSERT_TRUE(asked);
  // The age of 101.25 s is printed as 101.2: the value is an exact tie in binary and rounds to the
  // even digit.
  EXPECT_EQ(asked->log_line,
            "MSFS Landing Debug | auto-finish trigger phase=parked touchdown_age_sec=101.2 touchdown_fpm=-142.3 "
            "touchdown_g=1.23 stable_samples=6");
  EXPECT_EQ(asked->finish_initiated_by, "landing_auto_finish");
  EXPECT_TRUE(asked->auto_finished);
  // A refused stop leaves the flight running: the next sample asks again.
  ASSERT_TRUE(f.feed(SettledFlight::parked(102.0)));
  // Asking does not reset the count, so the sixth sample asks and the seventh asks again until the
  // flight stops.
  EXPECT_EQ(f.finish.stable_samples(), 7);
  // Once stopped, the count starts again.
  f.running = false;
  EXPECT_FALSE(f.feed(SettledFlight::parked(103.0)));
  EXPECT_EQ(f.finish.stable_samples(), 0);
  f.running = true;
  f.finish.reset();
  EXPECT_EQ(f.finish.stable_samples(), 0);
}

TEST(PostLandingAutoFinish, EachBrokenConditionStartsTheCountAgainAndAnAgedTouchdownCounts) {
  struct Case {
    const char* name;
    // Runs after three stable samples and may alter the runtime, the window's answers or the
    // fourth sample.
    std::function<void(SettledFlight&, TelemetrySample&)> change;
    // 4 means the changed sample was still accepted, 0 that it broke the row.
    std::int64_t count_after;  // from 3
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"aged exactly 90 s", [](SettledFlight&, TelemetrySample&) {}, 4},
      {"aged 89.9 s", [](SettledFlight&, TelemetrySample& s) { s.ts = 1089.9; }, 0},
      {"no MSFS simulator selected", [](SettledFlight& f, TelemetrySample&) { f.msfs_selected = false; }, 0},
      {"no integrity decision",
       [](SettledFlight& f, TelemetrySample&) {
         core::SessionRuntimeTestAccess::evidence(f.runtime).last_integrity_decision.reset();
       },
       0},
      {"degraded stream",
       [](SettledFlight& f, TelemetrySample&) {
         // Dereferences the decision, so it relies on settle_after_landing having stored one.
         core::SessionRuntimeTestAccess::evidence(f.runtime).last_integrity_decision->stream_state =
             StreamState::degraded;
       },
       0},
      {"flight not running", [](SettledFlight& f, TelemetrySample&) { f.running = false; }, 0},
      {"session inactive",
       [](SettledFlight& f, TelemetrySample&) {
         core::SessionRuntimeTestAccess::identity(f.runtime).session_active = false;
       },
       0},
      {"no touchdown",
       [](SettledFlight& f, TelemetrySample&) {
         core::SessionRuntimeTestAccess::touchdown(f.runtime).touchdown_detected = false;
       },
       0},
      {"touchdown time unknown",
       [](SettledFlight& f, TelemetrySample&) {
         core::SessionRuntimeTestAccess::touchdown(f.runtime).touchdown_ts.reset();
       },
       0},
      {"touchdown time not a number",
       [nan](SettledFlight& f, TelemetrySample&) {
         // The age computed from a NaN is NaN as well, and must not pass for old enough.
         core::SessionRuntimeTestAccess::touchdown(f.runtime).touchdown_ts = nan;
       },
       0},
      {"sample time not a number", [nan](SettledFlight&, TelemetrySample& s) { s.ts = nan; }, 0},
      {"speed not a number", [nan](SettledFlight&, TelemetrySample& s) { s.gs_kts = nan; }, 0},
      {"go-around",
       [](SettledFlight& f, TelemetrySample& s) {
         // These three values meet the go-around rule tabled above: an approach phase, a climb at
         // exactly 500 fpm and wow false.
         core::SessionRuntimeTestAccess::phase(f.runtime).detected_phase = "touchdown";
         s.vs_fpm = 500.0;
         s.wow = false;
       },
       0},
      {"ground by low height alone",
       [](SettledFlight& f, TelemetrySample& s) {
         // Takes away the touchdown ground state and the sample's on_ground, leaving the radio
         // height. At 3.0 ft it still gives the ground hint; the next case fails at 3.1.
         core::SessionRuntimeTestAccess::touchdown(f.runtime).touchdown_ground_state = false;
         s.on_ground.reset();
         s.radio_alt_ft = 3.0;
       },
       4},
      {"too high for the height hint",
       [](SettledFlight& f, TelemetrySample& s) {
         core::SessionRuntimeTestAccess::touchdown(f.runtime).touchdown_ground_state = false;
         s.on_ground = false;
         s.radio_alt_ft = 3.1;
       },
       0},
      {"the ias when there is no ground speed",
       [](SettledFlight&, TelemetrySample& s) {
         // The fallback speed of 40 kt is over the 2 kt limit, so the count resets. If a missing
         // ground speed were read as 0, it would reach 4.
         s.gs_kts.reset();
         s.ias_kts = 40.0;
       },
       0},
  };
  for (const Case& c : cases) {
    SettledFlight f;
    // All three carry the same timestamp and still count, because the row is measured in samples,
    // not in elapsed time.
    for (int i = 0; i < 3; ++i) (void)f.feed(SettledFlight::parked(90.0));
    TelemetrySample sample = SettledFlight::parked(90.0);
    c.change(f, sample);
    // Even an accepted fourth sample stays below the six needed, so no case asks for the finish.
    EXPECT_FALSE(f.feed(sample)) << c.name;
    EXPECT_EQ(f.finish.stable_samples(), c.count_after) << c.name;
  }

  // The simulator choice is asked only once the flight has touched down.
  SettledFlight airborne;
  core::SessionRuntimeTestAccess::touchdown(airborne.runtime).touchdown_detected = false;
  (void)airborne.feed(SettledFlight::parked(90.0));
  EXPECT_EQ(airborne.selection_reads, 0);
  (void)airborne.finish._maybe_finalize_post_landing(PostLandingFlight{}, SettledFlight::parked(90.0));
  // A value-initialised flight, given neither runtime nor callback, must be tolerated and leave
  // the count at 0.
  EXPECT_EQ(airborne.finish.stable_samples(), 0);
}

// The scripted MSFS flight as the window's tick takes it in: at the accelerated rates the
// simulator allows, the flight finishes itself once, after the landing, when it stands parked.
// (Rate 1 takes 2,800 ticks through the runtime, some 15 s under the sanitizers; the runtime's
// own tests fly it, and the finish decision itself does not depend on the rate.)
TEST(PostLandingAutoFinish, AScriptedMsfsFlightFinishesItselfOnceParkedAtAcceleratedRates) {
  for (const double rate : {4.0, 10.0, 16.0}) {
    SCOPED_TRACE("rate " + std::to_string(static_cast<int>(rate)));
    const test::ScriptedFlight flight({.sim_rate = rate});
    test::FlightTicks ticks(test::FlightSimulator::msfs, flight);
    // The runtime reads its time from the script's clock, so accelerated rates need no real
    // waiting. Since it holds that clock, ticks is declared first and outlives it.
    SessionTelemetryRuntimeState runtime(SessionRuntimeOptions{.monotonic_clock = ticks.monotonic_clock()});
    // The rule refuses an inactive session, so without this no finish would be asked.
    runtime.activate("sess-rate", "F-RATE");
    PostLandingAutoFinish finish;
    bool running = true;
    std::vector<std::string> stopped_in;  // the scripted stage and the phase at each stop
    while (const std::optional<test::FlightTick> tick = ticks.next()) {
      const auto sample = std::make_shared<TelemetrySample>(*tick->sample);
      (void)runtime.update_latest_sample(sample, tick->packet_count);
      // Built after the runtime has taken in the sample, so the decision sees the phase and
      // touchdown that this tick produced.
      const PostLandingFlight state{
          .runtime = &runtime, .flight_running = running, .msfs_source_selected = [] { return true; }};
      if (const std::optional<PostLandingFinish> asked = finish._maybe_finalize_post_landing(state, *sample)) {
        stopped_in.push_back(std::string(test::stage_name(tick->moment.stage)) + " " + runtime.phase().detected_phase);
        // Plays the part of the window stopping the flight. Otherwise later parked samples would
        // ask again and the single stop expected below would fail.
        running = false;
      }
    }
    // Must be fatal, because the next check reads element 0.
    ASSERT_EQ(stopped_in.size(), 1u);
    EXPECT_TRUE(stopped_in[0] == "parked parked" || stopped_in[0] == "parked shutdown") << stopped_in[0];
  }
}

TEST(LandingTrace, FocusesNearTheGroundOrInTheLandingPhasesAndWritesTheSampleAndTouchdown) {
  SessionTelemetryRuntimeState runtime;
  test::settle_after_landing(runtime);
  // Overrides the parked phase that settling leaves, so that at first only the height can bring
  // the focus.
  core::SessionRuntimeTestAccess::phase(runtime).detected_phase = "cruise";
  TelemetrySample sample("msfs2024", 50.0);
  sample.radio_alt_ft = 600.0;
  // Chosen to show the rounding: the line below prints 141.0.
  sample.ias_kts = 141.04;
  sample.vs_fpm = -700.0;
  sample.wow = false;
  EXPECT_TRUE(msfs_landing_debug_focus(&runtime, sample));
  // Just past the inclusive 600 ft limit, and it stays there, so each later focus must come from
  // something other than height.
  sample.radio_alt_ft = 600.1;
  EXPECT_FALSE(msfs_landing_debug_focus(&runtime, sample));
  EXPECT_FALSE(msfs_landing_debug_focus(nullptr, sample));
  // A touchdown transition alone brings the focus, even in cruise and above the height limit.
  core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_transition_detected = true;
  EXPECT_TRUE(msfs_landing_debug_focus(&runtime, sample));
  // The text is compared exactly: absent values print n/a, the sample's wow is lower case, and the
  // phase_changed and touchdown_transition flags are capitalised.
  EXPECT_EQ(msfs_landing_pipeline_sample_line(runtime, sample, false),
            "MSFS Landing Debug | sample phase=cruise phase_changed=False on_ground=n/a wow=false "
            "touchdown_ground=n/a touchdown_ground_source=unknown agl=600.1 ias=141.0 gs=n/a vs_fpm=-700.0 "
            "touchdown_transition=True touchdown_fpm=-142.3 touchdown_g=1.23");
  // Cleared first, so that the rollout phase is the only remaining reason for the focus.
  core::SessionRuntimeTestAccess::touchdown(runtime).touchdown_transition_detected = false;
  core::SessionRuntimeTestAccess::phase(runtime).detected_phase = "rollout";
  EXPECT_TRUE(msfs_landing_debug_focus(&runtime, sample));
  // Climb brings no trace focus here, although the go-around rule accepts it as a phase; the two
  // rules do not share one list.
  core::SessionRuntimeTestAccess::phase(runtime).detected_phase = "climb";
  EXPECT_FALSE(msfs_landing_debug_focus(&runtime, sample));
}

}  // namespace
}  // namespace flyvane_v2::core
