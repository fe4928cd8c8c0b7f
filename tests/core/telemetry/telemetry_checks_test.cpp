/*
 * Table-driven checks of three functions that judge telemetry samples: whether a sample is
 * plausible after the previous one, whether it may be sent on, and whether its timestamp needs
 * moving forward. Small builders make a taxiing or cruising sample at a chosen time and distance
 * north, and edits then change single fields. The tables hold the exact reason texts, and several
 * cases break more than one rule to fix which reason wins. Samples and decisions are passed as
 * pointers, with null for absent ones.
 */
#include "flyvane_v2/core/telemetry/telemetry_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "support/numbers.hpp"

namespace flyvane_v2::core {
namespace {

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;
constexpr double kBaseLat = 47.0;
constexpr double kBaseLon = 8.0;

// Latitude step that moves `nm` nautical miles north along a meridian.
double north_deg(double nm) { return nm / 3440.065 * 180.0 / std::numbers::pi; }

TelemetrySample checks_at(double ts, double north_nm = 0.0, const std::string& sim = "msfs") {
  TelemetrySample s(sim, ts);
  // Longitude stays fixed, so the great-circle distance is just the latitude step and no cosine of
  // the latitude enters. For 0.1 NM the step is about 0.00167 degrees.
  s.lat = kBaseLat + north_deg(north_nm);
  s.lon = kBaseLon;
  return s;
}

// Taxiing: on the ground at `kts`.
TelemetrySample checks_ground(double ts, double north_nm, double kts = 10.0) {
  TelemetrySample s = checks_at(ts, north_nm);
  s.on_ground = true;
  s.gs_kts = kts;
  return s;
}

// Cruising: explicitly airborne, high above the ground.
TelemetrySample airborne(double ts, double north_nm, double kts = 250.0, std::optional<double> sim_rate = {}) {
  TelemetrySample s = checks_at(ts, north_nm);
  s.on_ground = false;
  // Well above the 150 ft height used in the ground-likeness cases, so these samples are judged by
  // the airborne limit.
  s.alt_agl_ft = 12000.0;
  s.gs_kts = kts;
  s.sim_rate = sim_rate;
  return s;
}

using Edit = std::function<void(TelemetrySample&)>;
// Takes the sample by value, so the edit works on a copy and one expression can build a table
// entry.
TelemetrySample checks_with(TelemetrySample s, const Edit& edit) {
  edit(s);
  return s;
}

struct PlausibilityCase {
  const char* name;
  TelemetrySample sample;
  std::optional<TelemetrySample> previous;
  bool accepted;
  std::string reason;
  // Unset means the verdict must carry no speed at all. That holds for early refusals and also for
  // accepted samples where no speed could be worked out, such as those without a previous sample.
  std::optional<double> implied_speed_kts;
};

void expect_verdict(const PlausibilityCase& c) {
  SCOPED_TRACE(c.name);
  // The pointer refers into the case's own optional, which outlives the call; a case without a
  // previous sample passes null.
  const auto verdict = assess_telemetry_sample_plausibility(c.sample, c.previous ? &*c.previous : nullptr);
  EXPECT_EQ(verdict.accepted, c.accepted);
  EXPECT_EQ(verdict.reason, c.reason);
  // Presence has to match before the values are compared, since the next step dereferences both
  // optionals.
  ASSERT_EQ(verdict.implied_speed_kts.has_value(), c.implied_speed_kts.has_value());
  if (c.implied_speed_kts) {
    EXPECT_NEAR(*verdict.implied_speed_kts, *c.implied_speed_kts, 1e-6);
  }
}

TEST(SamplePlausibility, TimeAndPlaceholderPositions) {
  // A timestamp must be finite, but zero is a valid one. Placeholder positions and out-of-range
  // coordinates share one reason, while an unset or non-finite coordinate counts as no position
  // and is accepted. In the last case the previous sample is 500 NM away one second earlier, which
  // would be a teleport if the position were compared.
  const PlausibilityCase cases[] = {
      {"ts not a number, no previous", checks_at(kNaN), std::nullopt, false, "invalid_timestamp", std::nullopt},
      {"ts infinite", checks_at(kInf), checks_at(1.0), false, "invalid_timestamp", std::nullopt},
      {"ts -infinite", checks_at(-kInf), std::nullopt, false, "invalid_timestamp", std::nullopt},
      {"ts 0.0 is a time", checks_at(0.0), std::nullopt, true, "ok", std::nullopt},
      {"placeholder 0,+90 within tolerance",
       checks_with(checks_at(5.0),
            [](TelemetrySample& s) {
              // The offsets of 0.005 and 0.004 degrees fall inside the placeholder tolerance; a
              // later case with 0.011 falls outside.
              s.lat = 0.005;
              s.lon = 90.004;
            }),
       std::nullopt, false, "invalid_coordinate_sentinel", std::nullopt},
      {"placeholder 0,0",
       checks_with(checks_at(5.0),
            [](TelemetrySample& s) {
              s.lat = 0.0;
              s.lon = 0.0;
            }),
       checks_at(4.0), false, "invalid_coordinate_sentinel", std::nullopt},
      {"0,-90 is a real place",
       checks_with(checks_at(5.0),
            [](TelemetrySample& s) {
              s.lat = 0.0;
              // Only the positive 90 is a placeholder longitude; the negative one must pass.
              s.lon = -90.0;
            }),
       std::nullopt, true, "ok", std::nullopt},
      {"just outside the tolerance",
       checks_with(checks_at(5.0),
            [](TelemetrySample& s) {
              s.lat = 0.011;
              s.lon = 0.0;
            }),
       std::nullopt, true, "ok", std::nullopt},
      {"pole and antimeridian",
       checks_with(checks_at(5.0),
            [](TelemetrySample& s) {
              // The range limits themselves are valid; 90.0001 in the next case is not.
              s.lat = 90.0;
              s.lon = 180.0;
            }),
       std::nullopt, true, "ok", std::nullopt},
      {"latitude out of range", checks_with(checks_at(5.0), [](TelemetrySample& s) { s.lat = 90.0001; }), std::nullopt, false,
       "invalid_coordinate_sentinel", std::nullopt},
      {"longitude out of range", checks_with(checks_at(5.0), [](TelemetrySample& s) { s.lon = -180.5; }), std::nullopt, false,
       "invalid_coordinate_sentinel", std::nullopt},
      {"no position at all, no previous",
       checks_with(checks_at(5.0),
            [](TelemetrySample& s) {
              s.lat.reset();
              s.lon.reset();
            }),
       std::nullopt, true, "ok", std::nullopt},
      {"non-finite latitude is no position", checks_with(checks_at(5.0), [](TelemetrySample& s) { s.lat = kNaN; }), checks_at(4.0, 500.0),
       true, "ok", std::nullopt},
  };
  for (const auto& c : cases) expect_verdict(c);
}

TEST(SamplePlausibility, ClockStepsAndJumpsWithoutTime) {
  // Up to about a millisecond backwards is tolerated: 0.5 ms passes and 1.1 ms is a rewind. With
  // so little time between samples no speed is reported, and distance alone decides, so 0.2 NM
  // passes and 0.3 NM is a jump. If the previous sample lacks a position or a usable time there is
  // nothing to compare, and even 1000 NM is accepted.
  const PlausibilityCase cases[] = {
      {"0.5 ms back is jitter", checks_at(9.9995), checks_at(10.0), true, "ok", std::nullopt},
      {"1.1 ms back is a rewind", checks_at(9.9989), checks_at(10.0), false, "timestamp_rewind", std::nullopt},
      {"rewind wins over a missing position", checks_with(checks_at(5.0), [](TelemetrySample& s) { s.lat.reset(); }), checks_at(10.0), false,
       "timestamp_rewind", std::nullopt},
      {"previous without position: far move is fine", checks_at(11.0, 1000.0),
       checks_with(checks_at(10.0), [](TelemetrySample& s) { s.lon.reset(); }), true, "ok", std::nullopt},
      {"previous without usable time", checks_at(11.0, 1000.0), checks_at(kNaN), true, "ok", std::nullopt},
      {"1 ms apart, 0.3 NM", checks_ground(10.001, 0.3), checks_ground(10.0, 0.0), false, "position_jump_without_time", std::nullopt},
      {"1 ms apart, 0.2 NM", checks_ground(10.001, 0.2), checks_ground(10.0, 0.0), true, "ok", std::nullopt},
      {"same time, 0.3 NM", airborne(10.0, 0.3), airborne(10.0, 0.0), false, "position_jump_without_time",
       std::nullopt},
      {"0.5 ms back, 0.3 NM", airborne(9.9995, 0.3), airborne(10.0, 0.0), false, "position_jump_without_time",
       std::nullopt},
  };
  for (const auto& c : cases) expect_verdict(c);
}

TEST(SamplePlausibility, TeleportLimitsOnTheGroundAndInTheAir) {
  // One NM in one second is 3600 kts, so 0.1 NM gives 360. On the ground the limit is 220 kts or
  // speed plus 80, whichever is larger: at 200 kts it is 280, so 270 passes and 288 fails. In the
  // air it is 900 kts or speed plus 250: at 700 kts it is 950, so 936 passes. The faster of the
  // two samples sets the speed, indicated airspeed included, and the ground limit needs both
  // samples to be ground-like.
  const PlausibilityCase cases[] = {
      {"ground: 0.1 NM in 1 s", checks_ground(11.0, 0.1), checks_ground(10.0, 0.0), false, "position_teleport", 360.0},
      {"ground: 0.05 NM in 1 s", checks_ground(11.0, 0.05), checks_ground(10.0, 0.0), true, "ok", 180.0},
      {"ground: fast roll raises the limit (200 + 80)", checks_ground(11.0, 0.075, 200.0), checks_ground(10.0, 0.0, 200.0), true,
       "ok", 270.0},
      {"ground: beyond speed + buffer", checks_ground(11.0, 0.08, 200.0), checks_ground(10.0, 0.0, 200.0), false, "position_teleport",
       288.0},
      {"ground: the previous sample's speed counts", checks_ground(11.0, 0.075, 10.0),
       checks_with(checks_ground(10.0, 0.0, 10.0), [](TelemetrySample& s) { s.ias_kts = 200.0; }), true, "ok", 270.0},
      {"air: 0.1 NM in 1 s", airborne(11.0, 0.1), airborne(10.0, 0.0), true, "ok", 360.0},
      {"air: beyond 900", airborne(11.0, 0.26), airborne(10.0, 0.0), false, "position_teleport", 936.0},
      {"air: fast jet raises the limit (700 + 250)", airborne(11.0, 0.26, 700.0), airborne(10.0, 0.0, 700.0), true,
       "ok", 936.0},
      {"air: one ground-like sample is not enough", airborne(11.0, 0.1), checks_ground(10.0, 0.0), true, "ok", 360.0},
  };
  for (const auto& c : cases) expect_verdict(c);
}

TEST(SamplePlausibility, SimulationRateStretchesAirborneTimeOnly) {
  // Elapsed time is multiplied by the simulation rate before the speed is taken. At rate 4, 0.9 NM
  // in one second gives 3240 / 4 = 810 kts, under the 900 limit. A rate of 16 counts as 8, so 1.6
  // NM gives 5760 / 8 = 720. At rate 1.1 the speed stays 1080 instead of about 982, which shows
  // the rate was not applied. On the ground 360 stays 360, although dividing by 4 would have let
  // it pass.
  const PlausibilityCase cases[] = {
      {"rate 4 on both: 0.9 NM in 1 s", airborne(11.0, 0.9, 250.0, 4.0), airborne(10.0, 0.0, 250.0, 4.0), true, "ok",
       810.0},
      {"no rate: the same move teleports", airborne(11.0, 0.9), airborne(10.0, 0.0), false, "position_teleport",
       3240.0},
      {"rate on one sample applies", airborne(11.0, 0.9, 250.0, 4.0), airborne(10.0, 0.0), true, "ok", 810.0},
      {"rate 1.1 is real time", airborne(11.0, 0.3, 250.0, 1.1), airborne(10.0, 0.0, 250.0, 1.1), false,
       "position_teleport", 1080.0},
      {"rate 16 is capped at 8", airborne(11.0, 1.6, 250.0, 16.0), airborne(10.0, 0.0, 250.0, 16.0), true, "ok", 720.0},
      {"non-finite rate is real time", airborne(11.0, 0.3, 250.0, kInf), airborne(10.0, 0.0, 250.0, kNaN), false,
       "position_teleport", 1080.0},
      {"ground-like: rate ignored", checks_with(checks_ground(11.0, 0.1), [](TelemetrySample& s) { s.sim_rate = 4.0; }),
       checks_with(checks_ground(10.0, 0.0), [](TelemetrySample& s) { s.sim_rate = 4.0; }), false, "position_teleport", 360.0},
  };
  for (const auto& c : cases) expect_verdict(c);
}

// The implied speed is reported with the verdict, so it is compared exactly, not within a
// tolerance: the degree-to-radian conversion and the grouping of the haversine terms
// show in the last bits.
TEST(SamplePlausibility, ImpliedSpeedIsExactToTheLastBit) {
  struct Case {
    double lat1, lon1, lat2, lon2;
    double implied_speed_kts;
  };
  const Case cases[] = {
      {47.0, 8.0, 47.0, 8.003, 442.2329541490586},
      {51.47, -0.4543, 51.4712, -0.4521, 393.7197811243531},
      {40.6413, -73.7781, 40.6425, -73.7762, 405.44053054366975},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.implied_speed_kts);
    // Airborne samples one second apart with no rate set, so the speed is simply the distance
    // times 3600. All three speeds are below the airborne limit of 900 kts but above the 330 that
    // ground samples at 250 kts would get.
    TelemetrySample previous = airborne(10.0, 0.0);
    previous.lat = c.lat1;
    previous.lon = c.lon1;
    TelemetrySample sample = airborne(11.0, 0.0);
    sample.lat = c.lat2;
    sample.lon = c.lon2;
    const auto verdict = assess_telemetry_sample_plausibility(sample, &previous);
    EXPECT_EQ(verdict.reason, "ok");
    ASSERT_TRUE(verdict.implied_speed_kts.has_value());
    // Plain equality on purpose: EXPECT_DOUBLE_EQ would accept a difference of a few last bits.
    EXPECT_EQ(*verdict.implied_speed_kts, c.implied_speed_kts);
  }
}

// Ground-likeness shows in the limit: 0.1 NM in 1 s (360 kts) passes only when the pair
// is not ground-like (ground limit max(220, speed + 80)).
TEST(SamplePlausibility, GroundLikenessFromFlagsHeightAndSimulator) {
  struct Case {
    const char* name;
    // The same edit goes to both samples because the ground limit applies only when both are
    // ground-like.
    Edit edit;  // applied to both samples
    bool ground_like;
  };
  const auto low = [](const std::string& sim, double kts, std::optional<bool> on_ground) {
    // Captures by value, since the returned edit runs later in the loop, after the argument
    // strings are gone.
    return [=](TelemetrySample& s) {
      s.sim = sim;
      s.alt_agl_ft = 50.0;
      s.gs_kts = kts;
      s.on_ground = on_ground;
    };
  };
  // At 50 ft an explicit airborne flag is believed for X-Plane at 150 kts, but not at 130 kts, and
  // not for MSFS at 150 kts. The simulator key is matched after trimming and case folding, and
  // XPlane12 counts as X-Plane. With the flags unset, low height makes the pair ground-like.
  const Case cases[] = {
      {"X-Plane low pass at 150 kts, airborne flag", low("xplane", 150.0, false), false},
      {"X-Plane key with blanks and capitals", low("  XPlane12 ", 150.0, false), false},
      {"X-Plane at 130 kts", low("xplane", 130.0, false), true},
      {"X-Plane at 150 kts, flags unset", low("xplane", 150.0, std::nullopt), true},
      {"X-Plane airborne flag from wow",
       [&](TelemetrySample& s) {
         // Starts from the low X-Plane state with on_ground unset, so the airborne evidence comes
         // from wow alone.
         low("xplane", 150.0, std::nullopt)(s);
         s.wow = false;
       },
       false},
      {"MSFS at 150 kts, airborne flag", low("msfs", 150.0, false), true},
      {"radio altitude low, height unset",
       [](TelemetrySample& s) {
         s.on_ground = false;
         // Radio altitude alone is enough to show a low height when alt_agl_ft is unset.
         s.radio_alt_ft = 20.0;
         s.gs_kts = 100.0;
       },
       true},
      {"heights unset",
       [](TelemetrySample& s) {
         s.on_ground = false;
         s.gs_kts = 100.0;
       },
       false},
      {"heights above 150 ft",
       [](TelemetrySample& s) {
         // Just over the 150 ft limit, with the other height well above it.
         s.radio_alt_ft = 151.0;
         s.alt_agl_ft = 400.0;
         s.gs_kts = 100.0;
       },
       false},
      {"heights not finite",
       [](TelemetrySample& s) {
         s.radio_alt_ft = kNaN;
         // Negative infinity would pass a plain below-150 test, so non-finite heights have to be
         // treated as unset.
         s.alt_agl_ft = -kInf;
       },
       false},
      {"on_ground true wins",
       [](TelemetrySample& s) {
         s.on_ground = true;
         s.alt_agl_ft = 5000.0;
       },
       true},
      {"wow true wins",
       [](TelemetrySample& s) {
         s.on_ground = false;
         // One flag reporting ground outweighs both the opposite flag and a height of 5000 ft.
         s.wow = true;
         s.alt_agl_ft = 5000.0;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TelemetrySample previous = checks_with(checks_at(10.0), c.edit);
    const auto verdict = assess_telemetry_sample_plausibility(checks_with(checks_at(11.0, 0.1), c.edit), &previous);
    // The move is 360 kts in each case. The ground limit is at most 150 + 80 = 230 here and the
    // airborne one is 900, so the reason shows directly which limit was used.
    EXPECT_EQ(verdict.reason, c.ground_like ? "position_teleport" : "ok");
    ASSERT_TRUE(verdict.implied_speed_kts.has_value());
    // The speed is reported for refused samples as well as for accepted ones.
    EXPECT_NEAR(*verdict.implied_speed_kts, 360.0, 1e-6);
  }
}

TEST(DispatchValidity, ReasonsInOrder) {
  auto decision = [](bool accepted, std::string clock_state) {
    return TelemetryIntegrityDecision{.accepted_for_backend_stream = accepted, .clock_state = std::move(clock_state)};
  };
  auto state = [](std::string integrity_state) {
    // Assigns a copy of the captured text, so the edit can be run more than once.
    return [s = std::move(integrity_state)](TelemetrySample& sample) { sample.integrity_state = s; };
  };
  struct Case {
    const char* name;
    std::optional<TelemetrySample> sample;
    // Unset becomes a null pointer, meaning no integrity decision was made; the sample is then
    // judged by its own state and position.
    std::optional<TelemetryIntegrityDecision> decision;
    bool transmit;
    std::string reason;
  };
  // The decision's clock state is used when it has text; otherwise the sample's integrity_state
  // stands in, which is why an empty state falls back but running overrides a warming sample.
  // Either text is trimmed and lower-cased first. Warming blocks sending even if the decision
  // accepts, and a refusing decision is reported ahead of a missing position. Unset, non-finite
  // and invalid positions each have a reason of their own, unlike in the plausibility check.
  const Case cases[] = {
      {"no sample", std::nullopt, decision(true, "running"), false, "missing_sample"},
      {"normal", checks_at(1.0), decision(true, "running"), true, "valid"},
      {"normal without decision", checks_at(1.0), std::nullopt, true, "valid"},
      {"warming beats an accepting decision", checks_at(1.0), decision(true, " Recovery_WARMING\t"), false,
       "recovery_warming"},
      {"empty decision state falls back to the sample", checks_with(checks_at(1.0), state("recovery_warming")), decision(true, ""),
       false, "recovery_warming"},
      {"decision state wins over the sample's", checks_with(checks_at(1.0), state("recovery_warming")), decision(true, "running"),
       true, "valid"},
      {"sample state alone without decision", checks_with(checks_at(1.0), state(" RECOVERY_warming ")), std::nullopt, false,
       "recovery_warming"},
      {"recovered is not warming", checks_with(checks_at(1.0), state("recovered")), std::nullopt, true, "valid"},
      {"held by integrity", checks_at(1.0), decision(false, "paused_explicit"), false, "integrity_held"},
      {"held before position checks", checks_with(checks_at(1.0), [](TelemetrySample& s) { s.lat.reset(); }),
       decision(false, "running"), false, "integrity_held"},
      {"lat unset", checks_with(checks_at(1.0), [](TelemetrySample& s) { s.lat.reset(); }), std::nullopt, false, "missing_position"},
      {"lon unset", checks_with(checks_at(1.0), [](TelemetrySample& s) { s.lon.reset(); }), decision(true, "running"), false,
       "missing_position"},
      {"lat not a number", checks_with(checks_at(1.0), [](TelemetrySample& s) { s.lat = kNaN; }), std::nullopt, false,
       "non_finite_position"},
      {"lon infinite", checks_with(checks_at(1.0), [](TelemetrySample& s) { s.lon = kInf; }), std::nullopt, false,
       "non_finite_position"},
      {"position 0,0",
       checks_with(checks_at(1.0),
            [](TelemetrySample& s) {
              s.lat = 0.0;
              s.lon = 0.0;
            }),
       std::nullopt, false, "invalid_position"},
      {"position 0,+90",
       checks_with(checks_at(1.0),
            [](TelemetrySample& s) {
              // The same placeholder pair as in the plausibility cases, reported here as
              // invalid_position.
              s.lat = 0.0;
              s.lon = 90.0;
            }),
       std::nullopt, false, "invalid_position"},
      {"latitude 90.0001", checks_with(checks_at(1.0), [](TelemetrySample& s) { s.lat = 90.0001; }), std::nullopt, false,
       "invalid_position"},
      {"pole and antimeridian",
       checks_with(checks_at(1.0),
            [](TelemetrySample& s) {
              // The negative ends of both ranges are valid too.
              s.lat = -90.0;
              s.lon = -180.0;
            }),
       std::nullopt, true, "valid"},
      {"unusable time is not this check's concern", checks_at(kNaN), std::nullopt, true, "valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict =
        assess_telemetry_dispatch_validity(c.sample ? &*c.sample : nullptr, c.decision ? &*c.decision : nullptr);
    EXPECT_EQ(verdict.transmit, c.transmit);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

TEST(TimestampMonotonic, MovesOnlyARealRewindToOneMillisecondAfterThePrevious) {
  struct Case {
    const char* name;
    TelemetrySample sample;
    std::optional<TelemetrySample> previous;
    bool changed;
    double expected_ts;  // NaN: ts must stay not-a-number
  };
  // A real rewind, however large, lands 1 ms after the previous time, while 0.5 ms back is kept,
  // so an unchanged sample may still be slightly behind. Without a usable time on both sides
  // nothing moves. The expected value is written as a sum because it is compared exactly, and a
  // literal 100.001 might round differently.
  const Case cases[] = {
      {"5 s back", checks_at(95.0), checks_at(100.0), true, 100.0 + 0.001},
      {"far back still lands 1 ms after", checks_at(-1.0e6), checks_at(100.0), true, 100.0 + 0.001},
      {"0.5 ms back is left alone", checks_at(99.9995), checks_at(100.0), false, 99.9995},
      {"forward is left alone", checks_at(101.0), checks_at(100.0), false, 101.0},
      {"no previous", checks_at(95.0), std::nullopt, false, 95.0},
      {"previous without time", checks_at(95.0), checks_at(kNaN), false, 95.0},
      {"sample without time", checks_at(kNaN), checks_at(100.0), false, kNaN},
      {"placeholder position",
       checks_with(checks_at(95.0),
            [](TelemetrySample& s) {
              // A placeholder position keeps its old time even though it is 5 s back, whereas the
              // next case, with its latitude unset, is still moved.
              s.lat = 0.0;
              s.lon = 0.0;
            }),
       checks_at(100.0), false, 95.0},
      {"missing position is repaired", checks_with(checks_at(95.0), [](TelemetrySample& s) { s.lat.reset(); }), checks_at(100.0), true,
       100.0 + 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The call changes its argument in place, so it gets a copy and the table entry stays
    // available for comparison.
    TelemetrySample sample = c.sample;
    const bool changed = coerce_sample_timestamp_monotonic(sample, c.previous ? &*c.previous : nullptr);
    EXPECT_EQ(changed, c.changed);
    // NaN never equals itself, so an unchanged NaN time needs its own test.
    if (std::isnan(c.expected_ts)) {
      EXPECT_TRUE(std::isnan(sample.ts));
    } else {
      EXPECT_EQ(sample.ts, c.expected_ts);
    }
    TelemetrySample others = sample;
    // Putting the original time back leaves any other changed field as the only possible
    // difference. Samples with a NaN time skip the comparison, since NaN would make equal samples
    // look different.
    others.ts = c.sample.ts;
    if (!std::isnan(c.sample.ts)) {
      EXPECT_EQ(others, c.sample);  // nothing but ts changes
    }
  }
}

}  // namespace
}  // namespace flyvane_v2::core
