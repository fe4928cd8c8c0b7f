/*
 * Drives the rule engine with hand-built telemetry samples and checks which findings come out, in
 * which order and with which text. The engine remembers things between calls, such as the time of
 * becoming airborne, the altitude band and runs of exceedances, so the samples within a test form
 * a timeline and cannot be reordered freely. Each test starts with its own engine to keep that
 * memory separate. Expected lines join name, verdict, severity, message, code, label, phase,
 * observed value, expected value and time with bars, and a dash marks an empty field.
 */
#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"

#include "flyvane_v2/core/rules/rule_engine.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "rule_findings.hpp"
#include "support/json.hpp"

namespace flyvane_v2::core {
namespace {

using test::finding_text;
using test::finding_texts;
using Lines = std::vector<std::string>;

// Baseline airborne sample whose attitude, strobe, transponder, gear and flaps satisfy the checks,
// so a test changes just the value it is about. Airspeed, vertical speed and indicated altitude
// are not set here; checks that need them report a skip until the test supplies them.
TelemetrySample flying(double ts, double agl = 3000.0) {
  TelemetrySample s("msfs", ts);
  s.on_ground = false;
  s.alt_agl_ft = agl;
  s.pitch_deg = 2.0;
  s.bank_deg = 0.0;
  s.strobe_on = true;
  s.transponder_mode = "TA/RA";
  s.gear_down = true;
  s.flap_ratio = 1.0;
  return s;
}

TEST(RuleDeparture, TriggerBoundaryAndTransponderForms) {
  const RuleEngine engine;
  TelemetrySample roll("msfs", 1.0);
  roll.on_ground = true;
  // The ground speed limit is inclusive: 39.9 kts does not trigger and 40.0 does.
  roll.gs_kts = 39.9;
  EXPECT_FALSE(engine.departure_operational_trigger(roll, FlightPhase::TAKEOFF_ROLL));
  roll.gs_kts = 40.0;
  EXPECT_TRUE(engine.departure_operational_trigger(roll, FlightPhase::TAKEOFF_ROLL));
  // The same fast roll is not a trigger in CLIMB while the aircraft is on the ground, so speed
  // alone does not decide.
  EXPECT_FALSE(engine.departure_operational_trigger(roll, FlightPhase::CLIMB));
  TelemetrySample air("msfs", 1.0);
  air.on_ground = false;
  // Being airborne replaces the speed condition, as no ground speed is set on this sample. The
  // phase must still fit, which is why FLARE gives false.
  EXPECT_TRUE(engine.departure_operational_trigger(air, FlightPhase::TAKEOFF_ROLL));
  EXPECT_FALSE(engine.departure_operational_trigger(air, FlightPhase::FLARE));
  struct Form {
    std::string_view raw;
    std::optional<std::string> normal;
  };
  // TA/RA is recognised inside longer text and ahead of other modes, so "Mode C TA/RA" does not
  // become a Mode C value. Other known modes are trimmed and upper-cased but keep their own
  // separator, as in ALT_ON and MODE-C. Unknown text and empty text give no mode at all.
  for (const Form& f : std::vector<Form>{{"TCAS TA/RA", "TA/RA"}, {"ta-ra", "TA/RA"}, {"Mode C TA/RA", "TA/RA"},
                                         {"TA only", "TA"}, {"alt_on", "ALT_ON"}, {"Mode-C", "MODE-C"},
                                         {"standby ", "STANDBY"}, {"xpndr", "XPNDR"}, {"auto", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(RuleEngine::normalized_transponder_mode(std::string(f.raw)), f.normal) << f.raw;
  }
}

// One approach sample: strobe, transponder, pitch, bank, bank attention, gear, flaps, in that order.
TEST(RuleApproach, ChecksInOrderWithGraceThenVerdicts) {
  RuleEngine engine;
  // This sample makes the aircraft airborne at 0.0 and so starts the departure grace. Strobe and
  // transponder are reported as deferred although both are set correctly. Bank is level, so there
  // is no attention finding and the list has six lines.
  const auto first = engine.evaluate(flying(0.0, 800.0), FlightPhase::APPROACH);
  EXPECT_EQ(finding_texts(first),
            (Lines{"takeoff_strobe_on|PASS|info|Strobe check deferred during departure grace.|STROBE_OFF_AIRBORNE|Strobe after departure|=|approach|ON|ON for takeoff roll / airborne|0.0",
                   "departure_transponder_ta_ra|PASS|info|Transponder TA/RA check deferred during departure grace.|TRANSPONDER_NOT_TARA_AFTER_DEPARTURE|Transponder TA/RA after departure|=|approach|TA/RA|TA/RA|0.0",
                   "pitch_angle_limit|PASS|warning|Attitude 2.0 deg is within limit.|PITCH_ANGLE_EXCESSIVE|Pitch angle limit|=|approach|2.0 deg|-10..25 deg|0.0",
                   "bank_angle_limit|PASS|warning|Attitude 0.0 deg is within limit.|BANK_ANGLE_EXCESSIVE|Bank angle limit|=|approach|0.0 deg|-45..45 deg|0.0",
                   "approach_gear_down|PASS|warning|Landing gear is DOWN.|-|Landing gear on approach|=|approach|ON|ON|0.0",
                   "descent_landing_flaps_required|PASS|warning|Landing flap configuration meets <= 1000 ft AGL minimums.|-|Landing flaps on approach|=|approach|<= 1000 ft AGL, ratio=1.00|ratio >= 0.50 or index >= 1|0.0"}));
  // Eight seconds after the first sample the grace is over and the same checks give verdicts. A
  // bank of -35 degrees is inside the 45 degree limit but beyond the 30 degree attention value, so
  // it exercises the attention rule without failing the limit.
  TelemetrySample later = flying(8.0, 800.0);
  later.strobe_on = false;
  later.transponder_mode = "alt";
  later.bank_deg = -35.0;
  const auto judged = engine.evaluate(later, FlightPhase::APPROACH);
  EXPECT_EQ(finding_text(judged.at(0)), "takeoff_strobe_on|FAIL|warning|Strobe should be ON once takeoff roll or airborne departure is underway.|STROBE_OFF_AIRBORNE|Strobe after departure|=|approach|OFF|ON|8.0");
  // The observed text is the normalized mode, hence ALT for the raw "alt".
  EXPECT_EQ(finding_text(judged.at(1)), "departure_transponder_ta_ra|FAIL|warning|Transponder should be in TA/RA after departure.|TRANSPONDER_NOT_TARA_AFTER_DEPARTURE|Transponder TA/RA after departure|=|approach|ALT|TA/RA|8.0");
  // The first steep-bank sample starts the attention run; the second reports it.
  later.ts = 9.0;
  // The attention line sits directly after the bank limit, at the index where the gear finding
  // stood in the first call, so an attention finding shifts the later ones by one.
  const auto attention = engine.evaluate(later, FlightPhase::APPROACH);
  EXPECT_EQ(finding_text(attention.at(4)), "approach_bank_attention|FAIL|info|Bank -35.0 deg below 1000 ft AGL deserves attention.|-|Bank angle attention below 1000 ft|=|approach|-35.0 deg at 800 ft AGL|abs(bank) <= 30 deg below 1000 ft AGL|9.0");
}

// The steps share one exceedance run. It starts at 0.0, is still tolerated at 2.9 and fails at
// 3.0, so the three-second limit is inclusive. At 119 ft the check is deferred in APPROACH but
// judged in CLIMB, where deferral is shown at 79 ft. A bank of exactly 45.0 is within the limit.
TEST(RuleAttitude, StabilityGraceHeightWindowsAndSkips) {
  struct Step {
    double ts;
    double agl;
    double bank;
    FlightPhase phase;
    std::string line;
  };
  // The finding's name, code and label do not change between steps, so the table spells out just
  // the verdict, message, phase and values.
  const std::string b = "bank_angle_limit|";
  const std::string mid = "|BANK_ANGLE_EXCESSIVE|Bank angle limit|=|";
  const std::vector<Step> steps{
      {0.0, 3000.0, 50.0, FlightPhase::CLIMB, b + "PASS|info|Attitude exceedance detected but still within short stability grace." + mid + "climb|50.0 deg|-45..45 deg|-"},
      {2.9, 3000.0, 50.0, FlightPhase::CLIMB, b + "PASS|info|Attitude exceedance detected but still within short stability grace." + mid + "climb|50.0 deg|-45..45 deg|-"},
      // Not phase-scoped: the run goes on from climb into descent.
      {3.0, 3000.0, 50.0, FlightPhase::DESCENT, b + "FAIL|warning|Attitude 50.0 deg exceeds -45..45 deg." + mid + "descent|50.0 deg|-45..45 deg|-"},
      {4.0, 119.0, 50.0, FlightPhase::APPROACH, b + "PASS|info|Attitude check deferred near flare / touchdown window." + mid + "approach|-|-45..45 deg|-"},
      {5.0, 119.0, 45.0, FlightPhase::CLIMB, b + "PASS|warning|Attitude 45.0 deg is within limit." + mid + "climb|45.0 deg|-45..45 deg|-"},
      {6.0, 79.0, 60.0, FlightPhase::CLIMB, b + "PASS|info|Attitude check deferred during liftoff / immediate departure transition." + mid + "climb|-|-45..45 deg|-"},
  };
  RuleEngine engine;  // called directly, so findings carry no stamped time
  for (const Step& step : steps) {
    TelemetrySample s = flying(step.ts, step.agl);
    s.bank_deg = step.bank;
    std::vector<RuleResult> results;
    // The violation state is the engine's own and is passed by the caller. Handing over a new
    // state at each step would restart the run, and the failure at 3.0 would not appear.
    engine.evaluate_attitude_limit(s, results, "bank_angle_limit", s.bank_deg, -45.0, 45.0, RuleBehaviorHints{},
                                   std::string(flight_phase_value(step.phase)), step.phase,
                                   engine.mutable_state().bank_violation_state, "bank_angle_limit");
    // The result vector is new for each step, so this also checks that a call adds exactly one
    // finding, even when the check is deferred.
    EXPECT_EQ(finding_texts(results), Lines{step.line}) << step.ts;
  }
}

// Keeps order, name and message but drops the verdict, so tests that need pass or fail compare the
// full finding text.
Lines names_and_messages(const std::vector<RuleResult>& results) {
  Lines out;
  for (const auto& r : results) out.push_back(r.name + ": " + r.message);
  return out;
}

TEST(RuleClimb, OrderIasBufferAndExtremeRateConfirmation) {
  RuleEngine engine;
  // Without this earlier sample, the one at 100.0 would be the first in the air and its strobe,
  // transponder and climb rate checks would be deferred.
  TelemetrySample lift = flying(0.0);
  (void)engine.evaluate(lift, FlightPhase::CLIMB);  // airborne since 0.0
  // Both numbers sit exactly on their limits, 260 kts with buffer and 6000 fpm, and both must
  // pass. Adding 0.1 kts below is enough to fail the speed check.
  TelemetrySample s = flying(100.0);
  s.indicated_alt_ft = 5000.0;
  s.ias_kts = 260.0;
  s.vs_fpm = 6000.0;
  EXPECT_EQ(names_and_messages(engine.evaluate(s, FlightPhase::CLIMB)),
            (Lines{"climb_ias_below_10000: IAS 260.0 kts is within below-10000 buffered limit (260 kts with buffer).",
                   "takeoff_strobe_on: Strobe is ON for takeoff roll / airborne departure.",
                   "departure_transponder_ta_ra: Transponder is in TA/RA after departure.",
                   "pitch_angle_limit: Attitude 2.0 deg is within limit.",
                   "bank_angle_limit: Attitude 0.0 deg is within limit.",
                   "climb_vs_max: Climb VS 6000 fpm is not extreme."}));
  s.ias_kts = 260.1;
  const auto over = engine.evaluate(s, FlightPhase::CLIMB);
  EXPECT_EQ(finding_text(over.at(0)), "climb_ias_below_10000|FAIL|warning|IAS 260.1 kts exceeds 260 kts below 9000 ft (buffered trigger for 250/10000 policy).|AIRSPEED_OVER_250_BELOW_10000|IAS below 10,000 ft in climb|=|climb|260.1 kts|<= 260 kts|100.0");
  // Five samples 0.5 s apart at 6500 fpm: two waits, then a failure on every sample.
  Lines vs;
  // The sample at 100.0 was not extreme, so the run starts at 200.0. The third sample, one second
  // later, is the first to fail, and the failure repeats on later samples instead of being
  // reported once.
  for (double t : {200.0, 200.5, 201.0, 201.5, 202.0}) {
    TelemetrySample fast = flying(t);
    fast.vs_fpm = 6500.0;
    fast.indicated_alt_ft = 9500.0;  // IAS band off: the speed check is inactive
    // The climb rate check comes last in this phase, which is why back() picks its finding.
    vs.push_back(finding_text(engine.evaluate(fast, FlightPhase::CLIMB).back()));
  }
  // The two texts differ in verdict, severity and message, so the expected list can be built by
  // adding the time.
  const std::string wait = "climb_vs_max|PASS|info|Extreme climb VS detected but waiting for sustained evidence.|EXTREME_VERTICAL_SPEED_CLIMB|Climb vertical speed|=|climb|6500 fpm|<= 6000 fpm|";
  const std::string fail = "climb_vs_max|FAIL|warning|Extreme climb VS 6500 fpm exceeded 6000 fpm.|EXTREME_VERTICAL_SPEED_CLIMB|Climb vertical speed|=|climb|6500 fpm|<= 6000 fpm|";
  EXPECT_EQ(vs, (Lines{wait + "200.0", wait + "200.5", fail + "201.0", fail + "201.5", fail + "202.0"}));
}

TEST(RuleClimb, PostTakeoffWindowMissingRateAndBandInputs) {
  RuleEngine engine;
  // Becoming airborne at 10.0 opens a 60 second window. The sample at 69.9 is 59.9 seconds in, so
  // 8000 fpm is deferred although it is well above 6000.
  TelemetrySample s = flying(10.0);
  s.vs_fpm = 8000.0;
  s.indicated_alt_ft = 3000.0;
  (void)engine.evaluate(s, FlightPhase::CLIMB);
  s.ts = 69.9;
  EXPECT_EQ(finding_text(engine.evaluate(s, FlightPhase::CLIMB).back()),
            "climb_vs_max|PASS|info|Climb VS check deferred during first 60 sec after takeoff.|EXTREME_VERTICAL_SPEED_CLIMB|Climb vertical speed|=|climb|8000 fpm|<= 6000 fpm|69.9");
  // Still at 69.9 and so inside the window, yet the message is about the missing rate: missing
  // data is reported ahead of the deferral. Both checks leave a passing note instead of vanishing
  // from the list.
  s.vs_fpm = std::nullopt;
  s.ias_kts = std::nullopt;
  const auto results = engine.evaluate(s, FlightPhase::CLIMB);
  EXPECT_EQ(finding_text(results.front()), "climb_ias_below_10000|PASS|info|IAS missing; IAS below-10000 check skipped.|AIRSPEED_OVER_250_BELOW_10000|IAS below 10,000 ft in climb|=|climb|-|<= 260 kts|69.9");
  EXPECT_EQ(finding_text(results.back()), "climb_vs_max|PASS|info|Vertical speed missing; climb VS check skipped.|EXTREME_VERTICAL_SPEED_CLIMB|Climb vertical speed|=|climb|-|<= 6000 fpm|69.9");
  RuleEngine unknown;  // no band altitude yet
  // No airspeed is set either, but the unknown altitude band is what gets reported, so the band is
  // examined before the airspeed.
  TelemetrySample no_alt = flying(1.0);
  EXPECT_EQ(unknown.evaluate(no_alt, FlightPhase::CLIMB).front().message, "Below-10000 policy state unavailable; IAS check skipped.");
}

TEST(RuleCruise, StabilityStreakDescentStartAndPendingDescent) {
  RuleEngine engine;
  struct Step {
    double ts;
    std::optional<double> vs;
    double alt;
    bool pending;
    std::string line;  // the cruise finding, empty for none
  };
  const std::string c = "cruise_vs_stable|";
  const std::string mid = "|-|Cruise vertical speed stability|=|cruise|";
  // 300 fpm is still stable. The 500 fpm excursion waits twice and fails on its third sample. At
  // 5.0 the altitude is 21 ft lower than before, 35030 to 35009, which passes the 20 ft mark and
  // counts as a descent. At 6.0 it falls by just 14 ft, so it is the pending flag that keeps the
  // finding away. A missing rate at 7.0 brings back a skip note.
  const std::vector<Step> steps{
      {1.0, 300.0, 35000.0, false, c + "PASS|info|Cruise VS 300 fpm is stable." + mid + "300 fpm|abs(VS) <= 300 fpm|1.0"},
      {2.0, 500.0, 35010.0, false, c + "PASS|info|Cruise VS excursion is waiting for sustained evidence." + mid + "500 fpm|abs(VS) <= 300 fpm|2.0"},
      {3.0, 500.0, 35020.0, false, c + "PASS|info|Cruise VS excursion is waiting for sustained evidence." + mid + "500 fpm|abs(VS) <= 300 fpm|3.0"},
      {4.0, 500.0, 35030.0, false, c + "FAIL|info|Cruise VS 500 fpm is too high for cruise stability." + mid + "500 fpm|abs(VS) <= 300 fpm|4.0"},
      // Sinking with the altitude down by more than 20 ft: the descent begins, no finding.
      {5.0, -800.0, 35009.0, false, ""},
      {6.0, -800.0, 34995.0, true, ""},
      {7.0, std::nullopt, 34990.0, false, c + "PASS|info|Vertical speed missing; cruise stability check skipped." + mid + "-|abs(VS) <= 300 fpm|7.0"},
  };
  for (const Step& step : steps) {
    TelemetrySample s = flying(step.ts);
    s.vs_fpm = step.vs;
    s.indicated_alt_ft = step.alt;
    // The last argument is the pending descent flag; the ones before it are held constant so that
    // it alone varies between steps.
    const auto results = engine.evaluate(s, FlightPhase::CRUISE, {}, nullptr, true, step.pending);
    Lines lines;
    // The engine returns the strobe, transponder and attitude findings too. Filtering by name lets
    // an empty list mean that the cruise check was silent.
    for (const auto& r : results) {
      if (r.name == "cruise_vs_stable") lines.push_back(finding_text(r));
    }
    EXPECT_EQ(lines, step.line.empty() ? Lines{} : Lines{step.line}) << step.ts;
  }
  // The streak that led to the failure at 4.0 must not survive the descent, or a later short
  // excursion would fail too early.
  EXPECT_EQ(engine.state().cruise_vs_instability_streak, 0);
}

TEST(RuleDescent, BandsGateSpeedLightsAndSeatbelt) {
  RuleEngine engine;
  // The first airborne sample is at 100.0, so the departure grace and the 60 second window both
  // start here. That is why 4500 fpm down is deferred and not judged.
  TelemetrySample high = flying(100.0);
  high.indicated_alt_ft = 12000.0;
  high.vs_fpm = -4500.0;
  high.ias_kts = 300.0;
  EXPECT_EQ(names_and_messages(engine.evaluate(high, FlightPhase::DESCENT)),
            (Lines{"descent_ias_below_10000: Below-10000 IAS policy check is inactive at current altitude.",
                   "takeoff_strobe_on: Strobe check deferred during departure grace.",
                   "departure_transponder_ta_ra: Transponder TA/RA check deferred during departure grace.",
                   "pitch_angle_limit: Attitude 2.0 deg is within limit.",
                   "bank_angle_limit: Attitude 0.0 deg is within limit.",
                   "descent_vs_min: Descent VS check deferred during first 60 sec after takeoff."}));
  // Exactly 60 seconds after the start the window has closed. The rate is now judged, and 4500 fpm
  // down is not extreme.
  high.ts = 160.0;
  EXPECT_EQ(engine.evaluate(high, FlightPhase::DESCENT).at(5).message, "Descent VS -4500 fpm is not extreme.");
  // Below 9200 ft the below-10,000 band is on: the seatbelt is judged, the landing lights never (policy).
  TelemetrySample low = flying(170.0);
  // 9100 ft lies between two edges. The altitude band is already on, so the seatbelt is judged,
  // but the airspeed limit applies below 9000 ft and 270 kts is not yet a failure.
  low.indicated_alt_ft = 9100.0;
  low.vs_fpm = -1500.0;
  low.ias_kts = 270.0;
  low.seatbelt_on = false;
  low.landing_lights_on = false;
  const auto results = engine.evaluate(low, FlightPhase::DESCENT);
  EXPECT_EQ(finding_text(results.front()), "descent_ias_below_10000|PASS|info|Below-10000 IAS policy check is inactive at current altitude.|AIRSPEED_OVER_250_BELOW_10000|IAS below 10,000 ft in descent|=|descent|-|<= 260 kts|170.0");
  EXPECT_EQ(finding_text(results.back()), "descent_seatbelt_on_below_10000|FAIL|warning|Seatbelt should be ON below 10000 ft.|SEATBELTS_OFF_BELOW_10000|Seatbelt sign below 10,000 ft|=|descent|OFF|ON|170.0");
  for (const auto& r : results) EXPECT_NE(r.name, "descent_landing_lights_on_below_10000");
  // Below 9000 ft the unchanged 270 kts exceeds the buffered 260 kts and fails.
  low.indicated_alt_ft = 8000.0;
  EXPECT_EQ(engine.evaluate(low, FlightPhase::DESCENT).front().message,
            "IAS 270.0 kts exceeds 260 kts below 9000 ft (buffered trigger for 250/10000 policy).");
}

TEST(RuleTakeoff, ChecksInOrderAndFlapRange) {
  RuleEngine engine;
  // Built from scratch and not from flying(), because the sample must be on the ground. At 20 kts
  // it is under the 40 kts trigger, so strobe and transponder are noted as not yet applicable.
  TelemetrySample roll("msfs", 1.0);
  roll.on_ground = true;
  roll.gs_kts = 20.0;
  roll.landing_lights_on = false;  // policy-disabled: never a finding
  // Just under the lower limit of 0.05, yet the two-decimal text shows 0.05. The failure proves
  // that the raw value is compared and not the rounded one. The index must be 0 here, since a
  // larger one would pass by itself.
  roll.flap_ratio = 0.049;
  roll.flap_index = 0;
  EXPECT_EQ(finding_texts(engine.evaluate(roll, FlightPhase::TAKEOFF_ROLL)),
            (Lines{"engine_warmup_too_short_before_takeoff|PASS|info|Engine start evidence missing or unreliable; warm-up check skipped.|ENGINE_WARMUP_TOO_SHORT_BEFORE_TAKEOFF|Engine warm-up before takeoff|=|takeoff_roll|-|>= 180s after stable running|1.0",
                   "takeoff_strobe_on|PASS|info|Strobe check becomes applicable once takeoff roll or airborne departure is real.|STROBE_OFF_AIRBORNE|Strobe after departure|=|takeoff_roll|-|ON for takeoff roll / airborne|1.0",
                   "departure_transponder_ta_ra|PASS|info|Transponder TA/RA check becomes applicable after real departure starts.|TRANSPONDER_NOT_TARA_AFTER_DEPARTURE|Transponder TA/RA after departure|=|takeoff_roll|-|TA/RA|1.0",
                   "pitch_angle_limit|PASS|info|Attitude check skipped while aircraft is on ground.|PITCH_ANGLE_EXCESSIVE|Pitch angle limit|=|takeoff_roll|-|-10..25 deg|1.0",
                   "bank_angle_limit|PASS|info|Attitude check skipped while aircraft is on ground.|BANK_ANGLE_EXCESSIVE|Bank angle limit|=|takeoff_roll|-|-45..45 deg|1.0",
                   "takeoff_flap_config|FAIL|warning|Flap configuration is outside generic takeoff range.|FLAPS_NOT_SET_BEFORE_TAKEOFF|Takeoff flap configuration|=|takeoff_roll|ratio=0.05, index=0|ratio 0.05..0.60 or flap index > 0|1.0"}));
  // The tail holds verdict, severity, message and observed value; name, label and expected range
  // were covered by the full lines above.
  struct Flaps {
    std::optional<double> ratio;
    std::optional<std::int64_t> index;
    std::string tail;
  };
  // Either input can satisfy the check: a ratio of 0.90 is out of range but index 2 passes it. A
  // missing index is left out of the observed text, and with both inputs missing the check is
  // skipped with a note.
  for (const Flaps& f : std::vector<Flaps>{
           {0.15, 1, "PASS|warning|Flap configuration is in generic takeoff range.|ratio=0.15, index=1"},
           {0.0, std::nullopt, "FAIL|warning|Flap configuration is outside generic takeoff range.|ratio=0.00"},
           {0.9, 2, "PASS|warning|Flap configuration is in generic takeoff range.|ratio=0.90, index=2"},
           {std::nullopt, std::nullopt, "PASS|info|Flap data missing; takeoff flap config check skipped.|-"}}) {
    roll.flap_ratio = f.ratio;
    roll.flap_index = f.index;
    // Copied by value because evaluate() returns a temporary vector; a reference from back() would
    // dangle after this statement.
    const RuleResult last = engine.evaluate(roll, FlightPhase::TAKEOFF_CONFIG).back();
    EXPECT_EQ((last.passed ? "PASS|" : "FAIL|") + last.severity + "|" + last.message + "|" + last.observed.value_or("-"),
              f.tail);
  }
  // Disabled checks are named by policy keys, which differ from the finding names
  // takeoff_flap_config and takeoff_strobe_on. Disabling removes the finding completely and does
  // not turn it into a passing note.
  const Json disabled = test::parse_json(R"({"disabled_checks":["takeoff_flaps_required","strobe_required"]})");
  // The settings are passed by reference, so the JSON value has to stay alive during the call.
  const auto silent = engine.evaluate(roll, FlightPhase::LIFTOFF, std::cref(disabled));
  EXPECT_EQ(silent.size(), 4u);  // warm-up note, transponder, pitch, bank
}

}  // namespace
}  // namespace flyvane_v2::core
