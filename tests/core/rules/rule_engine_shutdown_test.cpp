/*
 * Follows the shutdown checks from parking to their verdicts, including the separate path for
 * strict beacon evidence. The engine keeps clocks between calls, so the order and the timestamps
 * of the samples in a test are part of the test. The first test moves through each reason for
 * deferral in turn, the second checks the stationary condition alone, and the third sets the
 * waiting times to zero so that each sample reaches the beacon rule. Helpers build a parked sample
 * and the four deferral lines, so that a case states just what differs.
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
using test::parse_json;
using Lines = std::vector<std::string>;

// The defaults pass all four shutdown checks: engines off, brake set, strobe and beacon off, at
// zero speed. A call therefore names only the value that should spoil the picture.
TelemetrySample parked(double ts, std::optional<std::int64_t> running = 0, std::optional<bool> all_off = true,
                       std::optional<double> gs = 0.0, std::optional<bool> beacon = false) {
  TelemetrySample s("msfs", ts);
  s.on_ground = true;
  s.gs_kts = gs;
  s.parking_brake_set = true;
  s.strobe_on = false;
  s.beacon_on = beacon;
  s.engine_count_running = running;
  s.all_engines_off = all_off;
  return s;
}

// While shutdown is deferred all four checks still report, as PASS with severity info and the same
// message. Only the engines line shows an observed value; the others print "-" because nothing has
// been judged yet.
Lines deferred(std::string_view message, std::string_view observed, std::string_view ts) {
  const std::string m(message);
  const std::string t(ts);
  return {"shutdown_engines_off|PASS|info|" + m + "|SHUTDOWN_ENGINES_OFF|Engines OFF at shutdown|=|shutdown|" +
              std::string(observed) + "|<= 0|" + t,
          "shutdown_parking_brake_set|PASS|info|" + m + "|SHUTDOWN_PARKING_BRAKE_SET|Parking brake at shutdown|=|shutdown|-|ON|" + t,
          "shutdown_strobe_off|PASS|info|" + m + "|SHUTDOWN_STROBE_OFF|Strobe OFF at shutdown|=|shutdown|-|OFF|" + t,
          "shutdown_beacon_off|PASS|info|" + m + "|SHUTDOWN_BEACON_OFF|Beacon OFF at shutdown|=|shutdown|-|OFF|" + t};
}

// One engine sees every sample, so each expectation depends on those before it. The phase begins
// at 0.0, which starts the grace clock.
TEST(RuleShutdown, DeferralStagesThenVerdicts) {
  RuleEngine engine;
  // The cooldown check runs first on every shutdown sample; its own tests cover it.
  const auto run = [&](const TelemetrySample& s) {
    Lines out;
    for (const auto& r : engine.evaluate(s, FlightPhase::SHUTDOWN)) {
      // Matches by name, so the remaining lines keep the order in which the engine produced them.
      if (r.name != "engine_shutdown_before_cooldown") out.push_back(finding_text(r));
    }
    return out;
  };
  EXPECT_EQ(run(parked(0.0)), deferred("Shutdown checks deferred during post-parking grace window.", "0", "0.0"));
  // A speed of 5.1 kt is just above the limit, and this message takes precedence although the
  // grace window is still open.
  EXPECT_EQ(run(parked(60.0, 2, false, 5.1)),
            deferred("Shutdown checks deferred until aircraft is stably parked on ground.", "2", "60.0"));
  // The unstable sample at 60.0 did not restart the grace clock: 119.0 is still inside the window,
  // and 120.0, exactly 120 s after the start, is outside it.
  EXPECT_EQ(run(parked(119.0)), deferred("Shutdown checks deferred during post-parking grace window.", "0", "119.0"));
  // Past the grace window, with neither a count nor an all-off flag, the checks wait for data; an
  // unknown state is not taken as a failure.
  EXPECT_EQ(run(parked(120.0, std::nullopt, std::nullopt)),
            deferred("Shutdown checks deferred until engine-state telemetry stabilizes.", "-", "120.0"));
  // First sample with a known engine state after the gap. The verdicts follow at 129.0, which is
  // 8.0 s later, while at 128.9 they are still deferred.
  EXPECT_EQ(run(parked(121.0)), deferred("Shutdown checks deferred while engine shutdown state stabilizes.", "0", "121.0"));
  EXPECT_EQ(run(parked(128.9)), deferred("Shutdown checks deferred while engine shutdown state stabilizes.", "0", "128.9"));
  EXPECT_EQ(run(parked(129.0)),
            (Lines{"shutdown_engines_off|PASS|warning|Engines are OFF at shutdown.|SHUTDOWN_ENGINES_OFF|Engines OFF at shutdown|=|shutdown|0|<= 0|129.0",
                   "shutdown_parking_brake_set|PASS|warning|Parking brake is SET at shutdown.|SHUTDOWN_PARKING_BRAKE_SET|Parking brake at shutdown|=|shutdown|ON|ON|129.0",
                   "shutdown_strobe_off|PASS|warning|Strobe is OFF at shutdown.|SHUTDOWN_STROBE_OFF|Strobe OFF at shutdown|=|shutdown|OFF|OFF|129.0",
                   "shutdown_beacon_off|PASS|warning|Beacon is OFF at shutdown.|SHUTDOWN_BEACON_OFF|Beacon OFF at shutdown|=|shutdown|OFF|OFF|129.0"}));
  // A restart switches clocks: the stabilising deferral returns.
  EXPECT_EQ(run(parked(130.0, 1, false)),
            deferred("Shutdown checks deferred while engine shutdown state stabilizes.", "1", "130.0"));
  // Leaving the phase starts the episode over.
  (void)engine.evaluate(parked(131.0), FlightPhase::PARKED);
  // Counted from 0.0 the grace window would be long over, so this message shows that the PARKED
  // sample cleared the phase clock.
  EXPECT_EQ(run(parked(132.0)), deferred("Shutdown checks deferred during post-parking grace window.", "0", "132.0"));
}

// Checks the speed limit of 5.0 kt, which is inclusive, and what happens when an input is missing.
TEST(RuleShutdown, StationaryReadiness) {
  const RuleEngine engine;
  EXPECT_TRUE(engine.shutdown_stationary_ready(parked(1.0, 0, true, 5.0)));
  EXPECT_FALSE(engine.shutdown_stationary_ready(parked(1.0, 0, true, 5.1)));
  TelemetrySample no_speed = parked(1.0, 0, true, std::nullopt);
  // Without a speed the set parking brake is enough; once the brake is unknown too, nothing shows
  // that the aircraft stands still and the answer is no.
  EXPECT_TRUE(engine.shutdown_stationary_ready(no_speed));
  no_speed.parking_brake_set = std::nullopt;
  EXPECT_FALSE(engine.shutdown_stationary_ready(no_speed));
  TelemetrySample unknown_ground = parked(1.0);
  // An unknown ground state counts as not ready, even with zero speed and the brake set.
  unknown_ground.on_ground = std::nullopt;
  EXPECT_FALSE(engine.shutdown_stationary_ready(unknown_ground));
}

// The strict path needs a second ON sample before it fails, reports that failure once, and gives a
// limitation when the beacon is unknown. The plain path fails on a single sample.
TEST(RuleShutdown, StrictBeaconConfirmationAndHints) {
  RuleThresholds quick;  // settle at once so the beacon path is reached on every sample
  quick.shutdown_grace_sec = 0.0;
  quick.shutdown_engine_stable_sec = 0.0;
  quick.shutdown_engine_stable_min_samples = 1;
  // Passed unchanged to every strict call, including those where the sample says OFF or unknown.
  // The expected findings follow the beacon value of the sample, not the normalized_state written
  // here.
  const Json strict = parse_json(R"({"strict":true,"sensor":{"declared_status":"supported","runtime_status":"healthy",
      "fresh":true},"dependencies":{"engine_shutdown_beacon":{"status":"supported"}},"profile_generation_current":true,
      "source_instance_current":true,"normalized_state":"on","selected_source_accepted":true,"profile_active":true,
      "phase_transition_valid":true,"context":{"engine_evidence_reliable":true,"ground_evidence_reliable":true}})");
  // Keeps only the beacon finding. The engine comes in by reference because its confirmation run
  // must carry over from one call to the next.
  const auto beacon = [&](RuleEngine& engine, double ts, std::optional<bool> on, const Json* evidence,
                          const RuleProfileArgument& profile = {}) {
    Lines out;
    for (const auto& r : engine.evaluate(parked(ts, 0, true, 0.0, on), FlightPhase::SHUTDOWN, profile, evidence)) {
      if (r.name == "shutdown_beacon_off") out.push_back(finding_text(r));
    }
    return out;
  };
  const std::string head = "shutdown_beacon_off|";
  const std::string mid = "|SHUTDOWN_BEACON_OFF|Beacon OFF at shutdown|=|shutdown|";
  RuleEngine engine(quick);
  EXPECT_EQ(beacon(engine, 1.0, true, &strict),
            Lines{head + "PASS|info|Beacon ON observed at shutdown, waiting for sustained confirmation." + mid + "ON|OFF|1.0"});
  EXPECT_EQ(beacon(engine, 2.0, true, &strict),
            Lines{head + "FAIL|warning|Beacon should be OFF at shutdown." + mid + "ON|OFF|2.0"});
  // The failure was already reported at 2.0, so the continuing run adds no finding at all, not
  // even a pass.
  EXPECT_EQ(beacon(engine, 3.0, true, &strict), Lines{});
  EXPECT_EQ(beacon(engine, 4.0, false, &strict),
            Lines{head + "PASS|warning|Beacon is OFF at shutdown." + mid + "OFF|OFF|4.0"});
  // An unknown beacon changes more than the message: the code, the reason field, the observed and
  // the expected text all differ from a normal verdict.
  EXPECT_EQ(beacon(engine, 5.0, std::nullopt, &strict),
            Lines{"shutdown_beacon_off|PASS|info|Beacon check not scored \u2014 reliable switch evidence was not available.|BEACON_EVIDENCE_INSUFFICIENT|Beacon OFF at shutdown|beacon_evidence_insufficient|shutdown|UNKNOWN|OFF after reliable engine shutdown|5.0"});
  // Plain path when the evidence is not strict.
  EXPECT_EQ(beacon(engine, 6.0, true, nullptr),
            Lines{head + "FAIL|warning|Beacon should be OFF at shutdown." + mid + "ON|OFF|6.0"});

  // A second engine starts without the run and the reported failure of the first one, so its
  // sample at 1.0 is again only the waiting step.
  RuleEngine lenient_engine(quick);
  const Json lenient = parse_json(R"({"behavior_hints":{"rules":{"non_penalizing_checks":["shutdown_beacon_off"]}}})");
  (void)beacon(lenient_engine, 1.0, true, &strict, std::cref(lenient));
  // Unlike the penalizing failure, which falls silent after one report, the softened finding comes
  // back on both samples.
  for (double t : {2.0, 3.0}) {
    EXPECT_EQ(beacon(lenient_engine, t, true, &strict, std::cref(lenient)),
              Lines{head + "PASS|info|Beacon should be OFF at shutdown. Marked as non-penalizing by profile hint." + mid +
                    "ON|OFF|" + pyfloat::repr(t)});
  }
  const Json disabled = parse_json(R"({"disabled_checks":["shutdown_beacon_off","shutdown_strobe_off"]})");
  RuleEngine disabled_engine(quick);
  // Strict evidence is supplied on purpose: a disabled beacon check must stay silent on the strict
  // path as well.
  const auto results = disabled_engine.evaluate(parked(1.0), FlightPhase::SHUTDOWN, std::cref(disabled), &strict);
  EXPECT_EQ(results.size(), 3u);  // the cooldown note, then engines and brake only
}

}  // namespace
}  // namespace flyvane_v2::core
