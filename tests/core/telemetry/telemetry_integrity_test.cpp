/*
 * Checks the telemetry integrity rules at three levels: the small conversion, clock and position
 * helpers in integrity_detail, the air/ground evidence builder, and the stateful
 * TelemetryIntegrityTracker. The lower tests call helpers directly with hand-built observations or
 * a bare IntegrityState, so each limit can be probed from both sides. The upper tests feed a
 * tracker samples in time order with explicit receive times, because its result depends on the
 * samples before: a position becomes an anchor, a jump becomes a pending candidate, and later
 * samples or finalize_session settle it. Many results are flattened into one line of text and
 * compared with a table row, while summaries are compared as serialized JSON, so key order,
 * rounding and nulls are part of what is pinned.
 */
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity_detail.hpp"

#include "support/numbers.hpp"

namespace flyvane_v2::core {
namespace {

namespace d = integrity_detail;

using ::flyvane_v2::test::kNaN;
using ::flyvane_v2::test::kInf;

using pyjson::dumps;
// Serializes with sorted keys, the form in which the tracker measures a teleport record for its
// evidence_bytes. The record tests below take the length of this text, so it has to keep matching
// the tracker's own way of measuring; plain dumps keeps insertion order and is used where key
// order itself is under test.
std::string sorted_dumps(const Json& value) {
  pyjson::DumpsOptions options;
  options.sort_keys = true;
  return pyjson::dumps(value, options);
}

template <class T>
std::string text_or_none(const std::optional<T>& value) {
  return value ? std::string(*value) : "<none>";
}

// An airborne observation at (lat, lon), received at `mono` with source time `source`.
d::Observation air(double mono, std::optional<double> source, double lat, double lon = 20.0) {
  d::Observation o;
  o.simulator = "msfs";
  o.raw_source_timestamp = source;
  // One `mono` value fixes both receive clocks. Wall time 1800000000.0 is 2027-01-15T08:00:00Z, so
  // mono 10 reads as 08:00:10Z in the expected texts further down.
  o.receive_wall_timestamp = 1800000000.0 + mono;
  o.receive_monotonic_timestamp = mono;
  o.lat = lat;
  o.lon = lon;
  // These defaults lie well outside what ground_like accepts (100 ft and under 120 kt), so a test
  // that wants ground behaviour has to set wow or lower the height and speed itself.
  o.on_ground = false;
  o.radio_alt_ft = 5000.0;
  o.gs_kts = 250.0;
  return o;
}

// ---- helpers ----

TEST(IntegrityHelpers, NumberIntegerAndTextConversionsAreTotal) {
  // One input is run through three independent conversions. A value may be usable for one and
  // refused by another: true is the number 1.0 and the text "True", yet it is not accepted as an
  // integer.
  struct Row {
    Json value;
    std::optional<double> finite;
    std::optional<std::int64_t> integer;
    std::string text;
  };
  // Text input is trimmed before use, and blank text counts as no value. As text, false and 0 also
  // yield nothing, while -0.5 is kept. Integers are truncated before their sign is judged, so 3.9
  // gives 3 and -0.5 gives 0, but -1 is refused. Integer text must consist of digits, so "7"
  // passes and "7.0" does not. Values beyond the signed 64-bit range, such as 1e30 or the largest
  // unsigned value, have no integer form though they remain finite numbers. Objects and booleans
  // are written the way Python prints them.
  const std::vector<Row> rows = {
      {true, 1.0, std::nullopt, "True"},
      {false, 0.0, std::nullopt, "<none>"},
      {" 2.5 ", 2.5, std::nullopt, "2.5"},
      {"nan", std::nullopt, std::nullopt, "nan"},
      {kInf, std::nullopt, std::nullopt, "inf"},
      {Json(), std::nullopt, std::nullopt, "<none>"},
      {"abc", std::nullopt, std::nullopt, "abc"},
      {"   ", std::nullopt, std::nullopt, "<none>"},
      {"  abc ", std::nullopt, std::nullopt, "abc"},
      {-1, -1.0, std::nullopt, "-1"},
      {0, 0.0, 0, "<none>"},
      {12, 12.0, 12, "12"},
      {3.9, 3.9, 3, "3.9"},
      {-0.5, -0.5, 0, "-0.5"},
      {"7", 7.0, 7, "7"},
      {"7.0", 7.0, std::nullopt, "7.0"},
      {1e30, 1e30, std::nullopt, "1e+30"},
      {Json(std::numeric_limits<std::uint64_t>::max()), 18446744073709551615.0, std::nullopt, "18446744073709551615"},
      {Json::object({{"a", 1}}), std::nullopt, std::nullopt, "{'a': 1}"},
      // Number text takes ASCII digits only (Python would read these Arabic-Indic digits).
      {"\u0661\u0662", std::nullopt, std::nullopt, "\u0661\u0662"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(dumps(row.value));
    EXPECT_EQ(d::finite(row.value), row.finite);
    EXPECT_EQ(d::optional_int(row.value), row.integer);
    EXPECT_EQ(text_or_none(d::clean_text(row.value)), row.text);
  }
}

TEST(IntegrityHelpers, GreatCircleCoordinatesAndUtcText) {
  EXPECT_EQ(pyfloat::round_to(d::haversine_nm(0, 0, 0, 1), 4), 60.0405);
  EXPECT_EQ(pyfloat::round_to(d::haversine_nm(0, 0, 1, 0), 4), 60.0405);
  EXPECT_EQ(d::haversine_nm(12.5, 7.0, 12.5, 7.0), 0.0);
  EXPECT_EQ(pyfloat::round_to(d::haversine_nm(0, 0, 0, 180), 4), 10807.2829);

  struct Coordinate {
    std::optional<double> lat, lon;
    std::string reason;
  };
  // A missing latitude or longitude gives no reason, because absence is not an error here; a value
  // that is present but not finite, or out of range, is invalid. The range ends themselves are
  // accepted, as 90/180 and -90/-180 show. Two in-range places are refused as sentinels: the close
  // neighbourhood of 0/0, which includes 0.005/-0.004 but no longer 0.02/0, and the point 0/90.
  // Its mirror image 0/-90 is an ordinary position.
  for (const Coordinate& c : std::vector<Coordinate>{
           {std::nullopt, std::nullopt, "<none>"},
           {kNaN, 10.0, "invalid_coordinate"},
           {10.0, kInf, "invalid_coordinate"},
           {std::nullopt, 10.0, "<none>"},
           {91.0, 0.0, "invalid_coordinate"},
           {0.0, -180.5, "invalid_coordinate"},
           {90.0, 180.0, "<none>"},
           {-90.0, -180.0, "<none>"},
           {0.005, -0.004, "invalid_coordinate_sentinel"},
           {0.0, 90.0, "invalid_coordinate_sentinel"},
           {0.0, -90.0, "<none>"},
           {0.02, 0.0, "<none>"},
       }) {
    // -999 marks a missing coordinate in the failure trace. It is outside both valid ranges, so it
    // can't be confused with a table value that passes.
    SCOPED_TRACE(std::to_string(c.lat.value_or(-999)) + "," + std::to_string(c.lon.value_or(-999)));
    EXPECT_EQ(text_or_none(d::coordinate_reason(c.lat, c.lon)), c.reason);
  }

  // Whole seconds are written without a fraction; otherwise six digits follow the point.
  EXPECT_EQ(text_or_none(d::utc_text(0.0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(text_or_none(d::utc_text(1.5)), "1970-01-01T00:00:01.500000Z");
  EXPECT_EQ(text_or_none(d::utc_text(86400.25)), "1970-01-02T00:00:00.250000Z");
  // Rounding to microseconds happens before the time is split into fields. 0.9999996 s rounds up
  // to a full second, which has to carry into the seconds field and then leaves no fraction to
  // print.
  EXPECT_EQ(text_or_none(d::utc_text(1800000000.9999996)), "2027-01-15T08:00:01Z");
  EXPECT_EQ(text_or_none(d::utc_text(kNaN)), "<none>");
  // 1e20 seconds is finite but lies far beyond any calendar date that can be written, so it gives
  // no text, just as NaN and a missing time do.
  EXPECT_EQ(text_or_none(d::utc_text(1e20)), "<none>");
  EXPECT_EQ(text_or_none(d::utc_text(std::nullopt)), "<none>");
}

// ---- logical clock ----

TEST(IntegrityClock, RateValidationAndClockStepTable) {
  // Rates from 0.25 to 16.0 are accepted, ends included. A refused rate doesn't leave its raw
  // value behind: 16.5 comes back as rate 1.0, with the valid flag as the one sign that it was
  // replaced.
  EXPECT_EQ(d::validated_sim_rate(0.25).rate, 0.25);
  EXPECT_TRUE(d::validated_sim_rate(16.0).valid);
  EXPECT_FALSE(d::validated_sim_rate(0.2).valid);
  EXPECT_EQ(d::validated_sim_rate(16.5).rate, 1.0);
  EXPECT_FALSE(d::validated_sim_rate(kNaN).valid);
  EXPECT_FALSE(d::validated_sim_rate(std::nullopt).valid);

  // `observed` is the source step divided by the wall step, passed in ready-made. `valid` tells
  // whether the reported rate came from the simulator in usable form or is a fallback.
  struct Row {
    std::optional<double> source, wall, observed;
    double reported;
    bool valid;
    std::string expected;
  };
  // The expected text reads: logical step, clock state, confidence, reason. A source clock that
  // already runs at the reported rate is used unscaled, since 4.0 s multiplied by 4 again would
  // count 16 s. One that follows wall time although 4x is reported is scaled once, 1.0 x 4 = 4.0.
  // A backward source step of -5.0 is dropped for the wall step, 0.5 x 2 = 1.0, and a missing
  // source does the same with 2.0 x 1.15 = 2.3. With neither clock the step is 0.0. Without a wall
  // step to compare with, the source step is used, with medium confidence if the rate is valid and
  // low if not.
  const std::vector<Row> rows = {
      {1.0, 1.0, 1.0, 1.0, true, "1.0 running high source_clock_matches_reported_rate"},
      {4.0, 1.0, 4.0, 4.0, true, "4.0 accelerated high source_clock_matches_reported_rate"},
      {13.5, 1.0, 13.5, 10.0, true, "13.5 accelerated high source_clock_matches_reported_rate"},
      {1.0, 1.0, 1.0, 4.0, true, "4.0 accelerated medium wall_based_source_clock_scaled_once"},
      {3.0, 1.0, 3.0, 1.0, true, "3.0 running low observed_reported_rate_mismatch"},
      {0.5, 1.0, 0.5, 16.0, true, "8.0 accelerated low observed_reported_rate_mismatch"},
      {0.0, std::nullopt, std::nullopt, 1.0, false, "0.0 running low source_clock_used"},
      {0.0, std::nullopt, std::nullopt, 4.0, true, "0.0 running medium source_clock_used"},
      {-5.0, 0.5, -10.0, 2.0, true, "1.0 accelerated medium wall_clock_scaled_once"},
      {std::nullopt, 2.0, std::nullopt, 1.15, true, "2.3 running medium wall_clock_scaled_once"},
      {std::nullopt, std::nullopt, std::nullopt, 1.0, false, "0.0 running low wall_clock_scaled_once"},
  };
  for (const Row& row : rows) {
    const d::ClockStep step = d::logical_delta(row.source, row.wall, row.observed, row.reported, row.valid);
    // repr gives the shortest text that reads back as the same double, so this comparison is exact
    // although it is made on strings.
    EXPECT_EQ(pyfloat::repr(step.logical_delta) + " " + std::string(base::enum_name(step.clock_state)) + " " +
                  std::string(step.confidence) + " " + std::string(step.reason),
              row.expected);
  }
}

// ---- boundaries and position tests ----

TEST(IntegrityBoundaries, SourceAndAircraftBoundaries) {
  d::Observation previous = air(10, 10, 45.0);
  d::Observation current = air(11, 11, 45.0);
  // Without a previous observation there is nothing to differ from, so the first sample of a
  // stream can't be a boundary.
  EXPECT_EQ(text_or_none(d::source_boundary_reason(nullptr, current)), "<none>");
  current.simulator = "xplane";
  current.source_generation = 3;
  previous.source_generation = 3;
  // The generations are set equal here, which leaves the simulator name as the difference that
  // gets reported.
  EXPECT_EQ(text_or_none(d::source_boundary_reason(&previous, current)), "simulator_source_changed");
  current.simulator = "msfs";
  current.source_generation = 4;
  current.source_instance_id = "a";
  previous.source_instance_id = "b";
  // Generation and instance id both differ now, and the generation is the one named. Clearing it
  // on one side below lets the instance id show through: a value known on one side alone is not a
  // change.
  EXPECT_EQ(text_or_none(d::source_boundary_reason(&previous, current)), "source_generation_changed");
  current.source_generation.reset();
  EXPECT_EQ(text_or_none(d::source_boundary_reason(&previous, current)), "source_instance_changed");
  current.source_generation = 3;
  current.source_instance_id.reset();
  EXPECT_EQ(text_or_none(d::source_boundary_reason(&previous, current)), "<none>");

  previous.aircraft_identity_generation = 1;
  current.aircraft_identity_generation = 2;
  // A locked session identity suppresses the boundary although the identity generation moves from
  // 1 to 2. Neither observation carries a profile generation yet, so this shows the effect for the
  // identity generation alone.
  current.locked_session_identity_continuity = true;
  EXPECT_EQ(text_or_none(d::aircraft_reload_boundary(&previous, current)), "<none>");
  current.locked_session_identity_continuity = false;
  previous.profile_generation = 1;
  current.profile_generation = 2;
  // With both generations changed, the identity generation is reported ahead of the profile
  // generation. The profile change appears once the identity generation is missing on one side.
  EXPECT_EQ(text_or_none(d::aircraft_reload_boundary(&previous, current)), "aircraft_identity_generation_changed");
  current.locked_session_identity_continuity.reset();
  current.aircraft_identity_generation.reset();
  EXPECT_EQ(text_or_none(d::aircraft_reload_boundary(&previous, current)), "profile_generation_changed");
}

TEST(IntegrityBoundaries, ClockJumpMetricsGroundAndLimits) {
  // Each pair brackets a limit that grows with the wall step and the rate. After 10 s of wall time
  // a source step of 85.0 s is still accepted at rate 1.0 and 85.5 s is a jump; at rate 16.0 the
  // limit lies between 165.0 and 165.1 s. A step of 30 s passes even without a wall step, and a
  // backward step is not counted as a forward jump.
  EXPECT_FALSE(d::source_clock_jump(30.0, std::nullopt, 1.0));
  EXPECT_TRUE(d::source_clock_jump(31.0, 0.0, 1.0));
  EXPECT_FALSE(d::source_clock_jump(85.0, 10.0, 1.0));
  EXPECT_TRUE(d::source_clock_jump(85.5, 10.0, 1.0));
  EXPECT_FALSE(d::source_clock_jump(165.0, 10.0, 16.0));
  EXPECT_TRUE(d::source_clock_jump(165.1, 10.0, 16.0));
  EXPECT_FALSE(d::source_clock_jump(-100.0, 0.0, 1.0));

  const d::Observation origin = air(0, 0, 0.0, 0.0);
  // Moves along the equator from 0/0, so the distance is `lon` x 60.0405 NM. The optionals can be
  // read without a check because both ends have complete positions; the case below with no
  // longitude gives no distance at all.
  const auto metrics = [&](double lon, double logical) {
    const d::PositionMetrics m = d::position_metrics(&origin, air(1, 1, 0.0, lon), logical);
    return pyfloat::repr(pyfloat::round_to(*m.distance_nm, 4)) + " " +
           pyfloat::repr(pyfloat::round_to(*m.implied_speed_kts, 2));
  };
  EXPECT_EQ(metrics(0.0, 0.0), "0.0 0.0");
  // 0.01 degrees is 0.6004 NM; covered in 1 s, times 3600, that is 2161.46 kt.
  EXPECT_EQ(metrics(0.01, 1.0), "0.6004 2161.46");
  EXPECT_EQ(metrics(1.0, 60.0), "60.0405 3602.43");
  // With no time between the samples, speed can't be computed by division. A small move of 0.2 NM
  // is read as 0 kt, so that jitter between two packets with one timestamp does no harm, while 1
  // NM becomes infinite and will exceed any limit.
  EXPECT_EQ(metrics(0.2 / 60.0405, 0.0), "0.2 0.0");
  EXPECT_EQ(metrics(1.0 / 60.0405, 0.0), "1.0 inf");
  d::Observation no_lon = origin;
  no_lon.lon.reset();
  EXPECT_FALSE(d::position_metrics(&no_lon, origin, 1.0).distance_nm);

  struct Ground {
    std::optional<bool> wow;
    std::optional<double> radio, agl, gs;
    bool ground_like;
  };
  // Weight on wheels settles the question alone, even at 35000 ft and 450 kt. Without it, a height
  // of at most 100 ft and a speed below 120 kt are both needed: 100.1 ft fails, and so does
  // exactly 120.0 kt. Radio altitude is preferred to AGL, so 50 ft of radio height wins over 5000
  // ft AGL. No height at all is never ground-like, even at standstill.
  for (const Ground& g : std::vector<Ground>{{true, 35000.0, std::nullopt, 450.0, true},
                                             {std::nullopt, 100.0, std::nullopt, 119.9, true},
                                             {std::nullopt, 100.1, std::nullopt, 10.0, false},
                                             {std::nullopt, std::nullopt, 50.0, 120.0, false},
                                             {std::nullopt, 50.0, 5000.0, 10.0, true},
                                             {std::nullopt, std::nullopt, std::nullopt, 0.0, false}}) {
    d::Observation o = air(0, 0, 45.0);
    // Clears the flag that air() set to false, so that wow, the heights and the speed are the
    // inputs that vary in this table.
    o.on_ground.reset();
    o.wow = g.wow;
    o.radio_alt_ft = g.radio;
    o.alt_agl_ft = g.agl;
    o.gs_kts = g.gs;
    EXPECT_EQ(d::ground_like(o), g.ground_like) << g.radio.value_or(-1) << " " << g.agl.value_or(-1);
  }

  d::Observation taxi_a = air(0, 0, 45.0);
  taxi_a.wow = true;
  taxi_a.gs_kts = 30.0;
  d::Observation taxi_b = taxi_a;
  // The speed limit depends on both ends. Two ground-like ends get 220 kt while taxiing at 30 kt,
  // and 260 kt once one of them rolls at 180 kt. Without a previous end, or with one end in
  // flight, the limit is 900 kt, and a reported 700 kt lifts it to 950. The limit therefore grows
  // with the reported speed, so a fast aircraft isn't taken for a jump.
  EXPECT_EQ(d::position_limit_kts(nullptr, taxi_a), 900.0);
  EXPECT_EQ(d::position_limit_kts(&taxi_a, taxi_b), 220.0);
  taxi_b.gs_kts = 180.0;
  EXPECT_EQ(d::position_limit_kts(&taxi_a, taxi_b), 260.0);
  d::Observation cruise = air(0, 0, 45.0);
  cruise.gs_kts = 450.0;
  EXPECT_EQ(d::position_limit_kts(&taxi_a, cruise), 900.0);
  cruise.gs_kts = 700.0;
  EXPECT_EQ(d::position_limit_kts(&taxi_a, cruise), 950.0);
  // The limit itself is still allowed: 950.0 kt passes and 950.1 kt is a teleport. An unknown
  // speed proves nothing and doesn't count as one.
  EXPECT_FALSE(d::position_is_teleport(&taxi_a, cruise, 950.0));
  EXPECT_TRUE(d::position_is_teleport(&taxi_a, cruise, 950.1));
  EXPECT_FALSE(d::position_is_teleport(&taxi_a, cruise, std::nullopt));

  EXPECT_TRUE(d::position_continuous(origin, air(1, 1, 0.0, 0.0), 0.0, 1.0));
  // A reported rate of 0.25 credits the wall step at 1.0, one of 16.0 at 8.0: 0.3 NM in 1 s is 1080 kt.
  EXPECT_FALSE(d::position_continuous(origin, air(1, 1, 0.0, 0.3 / 60.0405), 1.0, 0.25));
  // The same 0.3 NM leg is continuous here because the wall step counts eightfold: 1080 kt spread
  // over 8 s of simulated time is 135 kt. At the low reported rate the full 1080 kt stand, above
  // the 900 kt allowed in flight.
  EXPECT_TRUE(d::position_continuous(origin, air(1, 1, 0.0, 0.3 / 60.0405), 1.0, 16.0));
}

TEST(IntegrityBoundaries, SequenceFingerprintAndObservationSummary) {
  d::Observation o = air(1000.1234, 55.5, 45.25, 7.5);
  o.listener_packet_sequence = 99;
  EXPECT_EQ(d::observation_sequence(o), 99);
  // A source sequence of 0 is a real value and wins over the listener's 99. Presence decides, not
  // whether the number is non-zero; 0 is also the result when neither sequence is known.
  o.source_packet_sequence = 0;
  EXPECT_EQ(d::observation_sequence(o), 0);
  o.source_packet_sequence = 10;
  EXPECT_EQ(d::observation_sequence(o), 10);
  o.source_packet_sequence.reset();
  o.listener_packet_sequence.reset();
  EXPECT_EQ(d::observation_sequence(o), 0);

  // The fingerprint is the first 20 hex digits of the SHA-256 digest of the trimmed id, which is
  // why " abc " and "abc" agree. A blank id counts as missing rather than being digested.
  EXPECT_EQ(text_or_none(d::source_instance_fingerprint(" abc ")), "ba7816bf8f01cfea4141");
  EXPECT_EQ(text_or_none(d::source_instance_fingerprint("abc")), "ba7816bf8f01cfea4141");
  EXPECT_EQ(text_or_none(d::source_instance_fingerprint("  ")), "<none>");
  EXPECT_EQ(text_or_none(d::source_instance_fingerprint(std::nullopt)), "<none>");

  o.source_instance_id = "abc";
  o.source_generation = 2;
  o.explicit_pause_state = false;
  // Times are rounded to three decimals (12.34567 to 12.346, 1000.1234 to 1000.123), while the UTC
  // text keeps microseconds. The wall time is 1000.1234 s after 08:00:00, hence 08:16:40.123400.
  // The instance id appears only as its fingerprint, and the decision text is the caller's, copied
  // unchanged.
  EXPECT_EQ(dumps(d::observation_summary(o, 12.34567, "trusted_track_anchor")),
            R"({"sequence": 0, "logical_timestamp": 12.346, "source_timestamp": 55.5, )"
            R"("received_timestamp_utc": "2027-01-15T08:16:40.123400Z", "received_monotonic": 1000.123, )"
            R"("latitude": 45.25, "longitude": 7.5, "altitude_msl_ft": null, "groundspeed_kts": 250.0, )"
            R"("heading_deg": null, "track_deg": null, "sim_rate": null, "source": "msfs", "source_generation": 2, )"
            R"("source_instance_fingerprint": "ba7816bf8f01cfea4141", "aircraft_identity_generation": null, )"
            R"("profile_generation": null, "pause_active": false, "slew_active": null, "replay_active": null, )"
            R"("aircraft_loading": null, "integrity_decision": "trusted_track_anchor"})");
  // A missing logical time has to stay null; 0.0 would read as the start of the clock.
  EXPECT_EQ(d::observation_summary(o, std::nullopt, "x")["logical_timestamp"], Json());
}

// ---- air/ground evidence ----

struct AirGroundRow {
  std::string name;
  std::optional<bool> on_ground, wow;
  std::optional<double> radio, agl, gs, vs;
  const char* freshness;  // field_freshness as JSON, or nullptr
  // Carries the earlier course of the flight into a single evaluation. It turns ground evidence
  // into ground_after_airborne, and it lets a single air flag count as airborne where a first
  // take-off would still be a candidate that needs corroboration.
  bool had_airborne;
  // The caller's permission. When false, the result carries no transition and its reason gets the
  // prefix "integrity_hold:".
  bool transition_allowed;
  std::string expected;  // state confidence source reason transition disagreement
};

// Limits shown by neighbouring rows: a lone ground flag is contradicted by a height of at least
// 150 ft together with a climb of at least 300 fpm, and falling short in either one leaves it
// valid. A lone air flag is overruled by contact height, up to 1.5 ft, at a speed of up to 180 kt.
// Two flags that disagree give unknown and block the transition instead of one being preferred.
// For a first take-off even two air flags stay a candidate while descending, and become airborne
// with a climb.
TEST(AirGroundEvidence, FreshnessAndSensorTable) {
  // Fields go stale as groups. An age of 2.6 s on wow discards on_ground with it and blocks the
  // transition; 2.5 s is still fresh. A field without a freshness entry, or with one that isn't a
  // mapping, counts as fresh. A stale altitude doesn't weaken flags that are fresh. A stale speed
  // is taken as zero, so 90 kt marked not fresh still allows ground at 2 ft, whereas a fresh 90 kt
  // leaves the state unknown. With no flags, height and speed can decide, but at low confidence.
  const std::vector<AirGroundRow> rows = {
      {.name = "both flags",
       .on_ground = true,
       .wow = true,
       .radio = {},
       .agl = {},
       .gs = {},
       .vs = {},
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "ground high wow+on_ground fresh_primary_ground_evidence 1 0"},
      {.name = "both flags after airborne",
       .on_ground = true,
       .wow = true,
       .radio = {},
       .agl = {},
       .gs = {},
       .vs = {},
       .freshness = nullptr,
       .had_airborne = true,
       .transition_allowed = true,
       .expected = "ground_after_airborne high wow+on_ground fresh_primary_ground_evidence 1 0"},
      {.name = "flags disagree",
       .on_ground = true,
       .wow = false,
       .radio = {},
       .agl = {},
       .gs = {},
       .vs = {},
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "unknown low wow+on_ground_disagreement primary_ground_sensors_disagree 0 1"},
      {.name = "ground flag against a climb",
       .on_ground = true,
       .wow = {},
       .radio = 150.0,
       .agl = {},
       .gs = {},
       .vs = 300.0,
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected =
           "airborne_candidate low on_ground+altitude_disagreement ground_flag_contradicted_by_climb_evidence 1 0"},
      {.name = "ground flag below the climb height",
       .on_ground = true,
       .wow = {},
       .radio = 149.9,
       .agl = {},
       .gs = {},
       .vs = 300.0,
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "ground medium on_ground fresh_primary_ground_evidence 1 0"},
      {.name = "ground flag below the climb rate",
       .on_ground = true,
       .wow = {},
       .radio = 150.0,
       .agl = {},
       .gs = {},
       .vs = 299.9,
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "ground medium on_ground fresh_primary_ground_evidence 1 0"},
      {.name = "stuck air flag at contact height",
       .on_ground = false,
       .wow = {},
       .radio = 1.5,
       .agl = {},
       .gs = 180.0,
       .vs = {},
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "contact_candidate low on_ground_false_but_low_altitude "
                   "low_height_contact_overrides_single_stuck_ground_flag 1 0"},
      {.name = "air flag just above contact height",
       .on_ground = false,
       .wow = {},
       .radio = 1.6,
       .agl = {},
       .gs = 180.0,
       .vs = {},
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "airborne_candidate medium on_ground initial_airborne_requires_corroboration 1 0"},
      {.name = "air flag just above contact speed",
       .on_ground = false,
       .wow = {},
       .radio = 1.5,
       .agl = {},
       .gs = 180.1,
       .vs = {},
       .freshness = nullptr,
       .had_airborne = true,
       .transition_allowed = true,
       .expected = "airborne medium on_ground fresh_primary_airborne_evidence 1 0"},
      {.name = "both air flags descending",
       .on_ground = false,
       .wow = false,
       .radio = {},
       .agl = 40.0,
       .gs = {},
       .vs = -200.0,
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "airborne_candidate high wow+on_ground initial_airborne_requires_corroboration 1 0"},
      {.name = "both air flags climbing",
       .on_ground = false,
       .wow = false,
       .radio = {},
       .agl = 40.0,
       .gs = {},
       .vs = 200.0,
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "airborne high wow+on_ground fresh_primary_airborne_evidence 1 0"},
      {.name = "derived ground",
       .on_ground = {},
       .wow = {},
       .radio = {},
       .agl = 2.0,
       .gs = 10.0,
       .vs = {},
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "ground low altitude+speed derived_low_height_ground_evidence 1 0"},
      {.name = "derived air",
       .on_ground = {},
       .wow = {},
       .radio = {},
       .agl = 40.0,
       .gs = {},
       .vs = -200.0,
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "airborne_candidate low altitude+speed+vertical_speed derived_airborne_evidence 1 0"},
      {.name = "height between the bands",
       .on_ground = {},
       .wow = {},
       .radio = {},
       .agl = 20.0,
       .gs = 90.0,
       .vs = {},
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "unknown low none insufficient_fresh_evidence 1 0"},
      {.name = "stale speeds count as zero",
       .on_ground = {},
       .wow = {},
       .radio = {},
       .agl = 2.0,
       .gs = 90.0,
       .vs = {},
       .freshness = R"({"gs_kts": {"fresh": false}})",
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "ground low altitude+speed derived_low_height_ground_evidence 1 0"},
      {.name = "fresh fast speed on low height",
       .on_ground = {},
       .wow = {},
       .radio = {},
       .agl = 2.0,
       .gs = 90.0,
       .vs = {},
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "unknown low none insufficient_fresh_evidence 1 0"},
      {.name = "ground group stale by age",
       .on_ground = true,
       .wow = true,
       .radio = {},
       .agl = {},
       .gs = {},
       .vs = {},
       .freshness = R"({"wow": {"age_sec": 2.6}})",
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "unknown low none insufficient_fresh_evidence 0 0"},
      {.name = "ground group at the age limit",
       .on_ground = true,
       .wow = true,
       .radio = {},
       .agl = {},
       .gs = {},
       .vs = {},
       .freshness = R"({"wow": {"age_sec": 2.5}})",
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "ground high wow+on_ground fresh_primary_ground_evidence 1 0"},
      {.name = "altitude group stale, flags decide",
       .on_ground = true,
       .wow = true,
       .radio = 5.0,
       .agl = {},
       .gs = {},
       .vs = {},
       .freshness =
           R"({"radio_alt_ft": {"fresh": false, "age_sec": 0.4}, "gs_kts": {"age_sec": 1.5}, "on_ground": "not a mapping"})",
       .had_airborne = false,
       .transition_allowed = true,
       .expected = "ground high wow+on_ground fresh_primary_ground_evidence 1 0"},
      {.name = "held by integrity",
       .on_ground = {},
       .wow = {},
       .radio = {},
       .agl = {},
       .gs = {},
       .vs = {},
       .freshness = nullptr,
       .had_airborne = false,
       .transition_allowed = false,
       .expected = "unknown low none integrity_hold:insufficient_fresh_evidence 0 0"},
  };
  for (const AirGroundRow& row : rows) {
    SCOPED_TRACE(row.name);
    TelemetrySample s("msfs", 1.0);
    s.on_ground = row.on_ground;
    s.wow = row.wow;
    s.radio_alt_ft = row.radio;
    s.alt_agl_ft = row.agl;
    s.gs_kts = row.gs;
    s.vs_fpm = row.vs;
    // With no freshness text the sample keeps its default, which the evidence builder treats as
    // fresh for the fields present.
    if (row.freshness != nullptr) s.field_freshness = pyjson::parse(row.freshness).value();
    const AirGroundEvidence e = build_air_ground_evidence(s, row.had_airborne, row.transition_allowed);
    // The last two columns are transition_allowed and disagreement. They are independent of the
    // state: an unknown result may still allow a transition if nothing was stale or contradictory.
    EXPECT_EQ(std::string(base::enum_name(e.state)) + " " + e.confidence + " " + e.source + " " + e.reason + " " +
                  (e.transition_allowed ? "1" : "0") + " " + (e.disagreement ? "1" : "0"),
              row.expected);
  }
}

TEST(AirGroundEvidence, RecordKeepsRawFlagsAndTheLargestAge) {
  TelemetrySample s("msfs", 1.0);
  s.on_ground = true;
  s.wow = true;
  s.radio_alt_ft = 2.0;
  s.gs_kts = 12.0;
  // on_ground at 3.0 s makes the flag group stale, so the state comes from 2.0 ft and 12.0 kt
  // instead and the transition is blocked. The raw flags are still recorded as received. The
  // negative age doesn't discard the radio height, and evidence_age_sec reports the largest age,
  // 3.0, not the age of the evidence that decided.
  s.field_freshness = pyjson::parse(R"({"on_ground": {"age_sec": 3.0}, "radio_alt_ft": {"age_sec": -1}, "vs_fpm": {"age_sec": 0.5}})").value();
  EXPECT_EQ(dumps(build_air_ground_evidence(s, false, true).to_dict()),
            R"({"state": "ground", "confidence": "low", "source": "altitude+speed", "on_ground_raw": true, )"
            R"("wow_raw": true, "radio_alt_ft": 2.0, "alt_agl_ft": null, "gs_kts": 12.0, "ias_kts": null, )"
            R"("vs_fpm": null, "evidence_age_sec": 3.0, "transition_allowed": false, )"
            R"("reason": "derived_low_height_ground_evidence", "disagreement": false})");
}

// ---- sample intake ----

TEST(IntegrityIntake, ObservationFromSampleAndArguments) {
  d::IntegrityState state;
  // Fixed clocks with unmistakable values show in each assertion whether a time was taken from the
  // clock, the sample or an argument.
  state.monotonic_clock = [] { return 777.0; };
  state.wall_clock = [] { return 1234.5; };
  TelemetrySample s(" MSFS ", 5.0);
  // source_ts takes precedence over the sample's own ts: the observation gets 4.5, not 5.0.
  s.source_ts = 4.5;
  s.received_at_utc = "2026-12-19T08:00:00Z";
  s.received_monotonic = 0.0;
  s.listener_packet_sequence = 7;
  s.source_packet_sequence = 12;
  s.source_generation = 3;
  s.paused = true;
  s.sim_rate = 2.0;
  s.lat = kNaN;
  s.track_true_deg = 91.0;

  const d::Observation from_sample = d::build_observation(state, s, {});
  EXPECT_EQ(from_sample.simulator, "msfs");
  EXPECT_EQ(from_sample.receive_wall_timestamp, 1234.5);  // ISO text is no number: the wall clock
  EXPECT_EQ(from_sample.receive_monotonic_timestamp, 777.0);  // a zero sample time: the clock
  EXPECT_EQ(from_sample.raw_source_timestamp, 4.5);
  EXPECT_EQ(from_sample.listener_packet_sequence, 7);
  EXPECT_EQ(from_sample.explicit_pause_state, true);
  EXPECT_EQ(from_sample.reported_sim_rate, 2.0);
  // A NaN latitude is stored as no value, so later position arithmetic never meets it. The
  // judgement that it was invalid therefore has to come from the sample itself.
  EXPECT_EQ(from_sample.lat, std::nullopt);
  EXPECT_EQ(from_sample.track_deg, 91.0);
  EXPECT_FALSE(from_sample.active_session);

  // Each argument overrides its sample field even when the argument is unusable: a rate of "abc"
  // gives no rate instead of the sample's 2.0, and `true` as a sequence gives none instead of 12.
  // The source timestamp is the exception and falls back to the sample. Integers follow the
  // conversion table above, so 12.9 becomes 12, while the oversized generation and the non-ASCII
  // digit are refused.
  const d::Observation given = d::build_observation(
      state, s,
      {.raw_source_timestamp = "not a number",
       .receive_wall_timestamp = 0.0,
       .receive_monotonic_timestamp = 0.0,
       .listener_packet_sequence = -1,
       .source_packet_sequence = true,
       .source_instance_id = "   ",
       .source_generation = 12.9,
       .aircraft_identity_generation = Json(std::numeric_limits<std::uint64_t>::max()),
       .profile_generation = "\u0667",
       .reported_sim_rate = "abc",
       .explicit_pause_state = false,
       .stream_health = " Stale ",
       .active_session = true});
  EXPECT_EQ(given.receive_wall_timestamp, 0.0);  // an explicit zero is used as given
  EXPECT_EQ(given.receive_monotonic_timestamp, 0.0);
  EXPECT_EQ(given.raw_source_timestamp, 4.5);  // unusable argument: the sample's source_ts
  EXPECT_EQ(given.listener_packet_sequence, std::nullopt);  // never the sample's 7
  EXPECT_EQ(given.source_packet_sequence, std::nullopt);
  EXPECT_EQ(given.source_instance_id, std::nullopt);
  EXPECT_EQ(given.source_generation, 12);
  EXPECT_EQ(given.aircraft_identity_generation, std::nullopt);
  EXPECT_EQ(given.profile_generation, std::nullopt);
  EXPECT_EQ(given.reported_sim_rate, std::nullopt);
  // An explicit false must beat the sample's paused = true, so the argument is tested for presence
  // and not for truth.
  EXPECT_EQ(given.explicit_pause_state, false);
  // Stream health is trimmed but keeps its case, unlike the simulator name, which is also lowered.
  EXPECT_EQ(given.stream_health, "Stale");
  EXPECT_TRUE(given.active_session);

  // A blank simulator name becomes "unknown", and with a NaN ts and no source_ts there is no
  // source time. The positive sample time of 3.25 is used here, where the zero above fell through
  // to the clock.
  TelemetrySample blank("  ", kNaN);
  blank.received_monotonic = 3.25;
  const d::Observation empty = d::build_observation(state, blank, {});
  EXPECT_EQ(empty.simulator, "unknown");
  EXPECT_EQ(empty.raw_source_timestamp, std::nullopt);
  EXPECT_EQ(empty.receive_monotonic_timestamp, 3.25);
}

TEST(IntegrityIntake, ObserveStoresTheDecisionAndDropsAnInvalidCoordinate) {
  TelemetryIntegrityTracker tracker({.monotonic_clock = [] { return 5.0; }, .wall_clock = [] { return 9.0; }});
  TelemetrySample s("msfs", 1.0);
  s.lat = kNaN;
  s.lon = 10.0;
  const TelemetryIntegrityDecision decision = tracker.observe(s);
  // build_observation turns NaN into a missing latitude, and a missing latitude is not invalid, so
  // this reason shows that observe judges the raw coordinate before that distinction is lost.
  EXPECT_EQ(decision.reason, "invalid_coordinate");
  EXPECT_EQ(decision.continuity_action, ContinuityAction::drop);
  EXPECT_EQ(tracker.last_decision(), decision);
  s.lat.reset();
  EXPECT_EQ(tracker.observe(s).reason, "wall_clock_scaled_once");  // a missing position is not invalid
}

TEST(IntegrityIntake, ObserveIsTotalOverAbsurdValues) {
  // Close to the largest double, about 1.8e308. The step from 1e308 to -1e308 overflows to minus
  // infinity, so the rows reach non-finite differences even from finite inputs.
  constexpr double kHuge = 1e308;
  struct Row {
    double ts;
    // Passed as both the wall and the monotonic receive time. The arguments are Json so that rows
    // can hand in text, arrays, objects and infinity where a number is expected.
    Json mono;
    Json sequence;
    Json generation;
    std::optional<double> lat, lon, rate;
  };
  const std::vector<Row> rows = {
      {.ts = kHuge,
       .mono = kHuge,
       .sequence = Json(std::numeric_limits<std::int64_t>::max()),
       .generation = true,
       .lat = 45.0,
       .lon = 20.0,
       .rate = kHuge},
      {.ts = -kHuge,
       .mono = -kHuge,
       .sequence = -5,
       .generation = Json(std::numeric_limits<std::uint64_t>::max()),
       .lat = -90.0,
       .lon = -180.0,
       .rate = -1.0},
      {.ts = kNaN, .mono = kInf, .sequence = "12", .generation = "x", .lat = 90.0, .lon = 180.0, .rate = kNaN},
      {.ts = kHuge, .mono = kHuge, .sequence = 3.5, .generation = 1e300, .lat = 0.0, .lon = 0.0, .rate = 16.0},
      {.ts = 0.0,
       .mono = 0.0,
       .sequence = Json::array({1}),
       .generation = Json::object(),
       .lat = 45.0,
       .lon = kNaN,
       .rate = 0.25},
      {.ts = kHuge, .mono = 1.0, .sequence = 0, .generation = 0, .lat = 46.0, .lon = 20.0, .rate = std::nullopt},
      {.ts = -kHuge, .mono = kHuge, .sequence = 1, .generation = 1, .lat = 44.0, .lon = 20.0, .rate = 2.0},
  };
  TelemetryIntegrityTracker tracker({.session_id = "absurd"});
  // One tracker lives through three rounds, so each row also meets the state left behind by the
  // others, including the step from the last row back to the first. The middle round adds explicit
  // pause flags; NaN > 0 is false, so the NaN row counts as not paused there.
  for (int round = 0; round < 3; ++round) {
    for (const Row& row : rows) {
      TelemetrySample s("msfs", row.ts);
      s.source_ts = row.ts;
      s.lat = row.lat;
      s.lon = row.lon;
      s.sim_rate = row.rate;
      s.paused = round == 1 ? std::optional<bool>(row.ts > 0) : std::nullopt;
      const TelemetryIntegrityDecision decision =
          tracker.observe(s, {.receive_wall_timestamp = row.mono,
                              .receive_monotonic_timestamp = row.mono,
                              .listener_packet_sequence = row.sequence,
                              .source_generation = row.generation,
                              .aircraft_identity_generation = row.generation});
      EXPECT_TRUE(base::enum_from_name<ClockState>(decision.clock_state).has_value()) << decision.clock_state;
      // Besides negative steps this also rejects NaN, since any comparison with NaN is false. A
      // single NaN step added to the logical clock would spoil each later time.
      EXPECT_GE(decision.logical_delta_sec, 0.0);
      EXPECT_GE(decision.recovery_required_samples, 0);
      EXPECT_GE(decision.track_segment_id, 1);
    }
    // Whether this yields a decision is left open. It matters that an extreme gap can be handled
    // and that the tracker can go on observing in the next round.
    static_cast<void>(tracker.check_transport(kHuge));
  }
  EXPECT_FALSE(pyjson::dumps(tracker.bounded_summary()).empty());
  EXPECT_TRUE(tracker.finalize_session().is_object());
}

// ---- decision assembly, events, freeze, transport ----

TEST(IntegrityAssembly, DerivedFieldsAndEventDeduplication) {
  d::IntegrityState state;
  const d::Observation o = air(10, 10, 45.0);
  // The arguments are deliberately out of range: the step of -2.5 s must come out as 0.0 and the
  // recovery count of -1 as 0. The logical clock must not run backwards, and a count of samples
  // still to come can't be negative.
  d::DecisionArguments a{.action = ContinuityAction::continue_, .clock_state = ClockState::running,
                         .stream_state = StreamState::healthy, .reason = "r", .confidence = "high",
                         .logical_delta = -2.5, .lifecycle = true, .recovery_required_samples = -1,
                         .event = "pause_entered"};
  const TelemetryIntegrityDecision first = d::make_decision(state, o, a);
  EXPECT_FALSE(first.lifecycle_hold);
  // One `lifecycle` argument drives all three update permissions, and lifecycle_hold is its
  // inverse.
  EXPECT_TRUE(first.phase_update_allowed && first.touchdown_update_allowed && first.timer_update_allowed);
  EXPECT_EQ(first.logical_delta_sec, 0.0);
  // The decision reports 0.0 for a logical clock that hasn't started, while the event recorded by
  // the same call keeps null, as the dump at the end of the test shows.
  EXPECT_EQ(first.logical_timestamp, 0.0);
  EXPECT_EQ(first.recovery_required_samples, 0);
  EXPECT_EQ(first.event_sequence, 1);
  a.action = ContinuityAction::hold;  // the action is no part of the event's signature
  a.lifecycle = false;
  a.recovery_required_samples = 2;
  const TelemetryIntegrityDecision second = d::make_decision(state, o, a);
  EXPECT_TRUE(second.lifecycle_hold);
  // The same event in the same segment is not recorded again, so a state that lasts over many
  // samples doesn't fill the event list. The decision carries the number of the event already
  // recorded.
  EXPECT_EQ(second.event_sequence, 1);
  EXPECT_EQ(second.recovery_required_samples, 2);
  // The track segment is part of the signature, so the same event in a new segment is recorded as
  // number 2.
  state.track_segment_id = 2;
  EXPECT_EQ(d::make_decision(state, o, a).event_sequence, 2);
  a.event = "pause_exited";
  EXPECT_EQ(d::make_decision(state, o, a).event_sequence, 3);
  // pause_entered in segment 2 was already number 2, yet it now becomes number 4. Comparison is
  // made with the latest event, not with all earlier ones, so a second pause is recorded as well.
  a.event = "pause_entered";
  EXPECT_EQ(d::make_decision(state, o, a).event_sequence, 4);
  // The front of the list is the oldest event. It still shows segment 1 and the action "continue",
  // so later calls with the same signature don't rewrite it.
  EXPECT_EQ(dumps(state.recent_events.front().to_dict()),
            R"({"event_sequence": 1, "event": "pause_entered", "reason": "r", "clock_state": "running", )"
            R"("stream_state": "healthy", "continuity_action": "continue", )"
            R"("receive_wall_utc": "2027-01-15T08:00:10Z", "source_timestamp": 10.0, "logical_timestamp": null, )"
            R"("track_segment_id": 1})");
}

TEST(IntegrityFreeze, OnlyAMovingStreamWithAStillClockFreezes) {
  struct Row {
    std::string name;
    // The source step handed to the freeze check. A step of 1.5 microseconds already counts as a
    // moving clock and ends the suspicion.
    double source_delta;
    bool advance_packets;
    std::optional<bool> paused;
    bool previous_on_ground;
    double previous_gs;
    std::string expected;
  };
  // A freeze needs a still source clock, an unchanged payload and packets that keep arriving, and
  // it takes four calls to be confirmed. Standing still for a known cause doesn't count: an
  // explicit pause, or being on the ground below 10 kt. At exactly 10.0 kt on the ground an
  // unchanged position is suspicious again.
  const std::vector<Row> rows = {
      {.name = "frozen in flight",
       .source_delta = 0.0,
       .advance_packets = true,
       .paused = std::nullopt,
       .previous_on_ground = false,
       .previous_gs = 250.0,
       .expected = "none candidate candidate confirmed"},
      {.name = "source clock moves",
       .source_delta = 0.0000015,
       .advance_packets = true,
       .paused = std::nullopt,
       .previous_on_ground = false,
       .previous_gs = 250.0,
       .expected = "none none none none"},
      {.name = "packets stand still",
       .source_delta = 0.0,
       .advance_packets = false,
       .paused = std::nullopt,
       .previous_on_ground = false,
       .previous_gs = 250.0,
       .expected = "none none none none"},
      {.name = "explicit pause",
       .source_delta = 0.0,
       .advance_packets = true,
       .paused = true,
       .previous_on_ground = false,
       .previous_gs = 250.0,
       .expected = "none none none none"},
      {.name = "standing on the ground",
       .source_delta = 0.0,
       .advance_packets = true,
       .paused = std::nullopt,
       .previous_on_ground = true,
       .previous_gs = 9.9,
       .expected = "none none none none"},
      {.name = "rolling on the ground",
       .source_delta = 0.0,
       .advance_packets = true,
       .paused = std::nullopt,
       .previous_on_ground = true,
       .previous_gs = 10.0,
       .expected = "none candidate candidate confirmed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The count towards confirmation lives in this state. Each row needs its own, while the four
    // calls within a row must share it.
    d::IntegrityState state;
    std::string got;
    d::Observation previous = air(0, 0, 50.123451);
    previous.listener_packet_sequence = 1;
    previous.on_ground = row.previous_on_ground;
    previous.gs_kts = row.previous_gs;
    for (int i = 0; i < 4; ++i) {
      d::Observation current = previous;
      // Both latitudes round to 50.12345, so the alternation doesn't count as movement. Jitter
      // below that precision must not hide a frozen stream.
      current.lat = i % 2 == 0 ? 50.123451 : 50.123454;  // equal to 5 decimals
      current.listener_packet_sequence = *previous.listener_packet_sequence + (row.advance_packets ? 1 : 0);
      current.explicit_pause_state = row.paused;
      const d::FreezeState freeze = d::payload_freeze_state(state, &previous, current, row.source_delta);
      // Indexes the names by the numeric value of FreezeState, so the order here has to follow the
      // order of the enum.
      got += std::string(got.empty() ? "" : " ") +
             std::array<const char*, 4>{"none", "candidate", "confirmed", "recovered"}[static_cast<int>(freeze)];
      previous = current;
    }
    EXPECT_EQ(got, row.expected);
  }
  d::IntegrityState state;
  d::Observation a = air(0, 0, 50.0);
  a.listener_packet_sequence = 1;
  std::string got;
  for (int i = 0; i < 6; ++i) {
    d::Observation b = a;
    b.listener_packet_sequence = *a.listener_packet_sequence + 1;
    // From the fifth packet the speed changes. The first change after a confirmed freeze gives
    // recovered (3); the next one, from 250.1 to 250.2, is ordinary movement (0), so recovery is
    // reported once.
    if (i == 4) b.gs_kts = 250.1;
    if (i == 5) b.gs_kts = 250.2;
    got += std::to_string(static_cast<int>(d::payload_freeze_state(state, &a, b, 0.0)));
    a = b;
  }
  EXPECT_EQ(got, "011230");  // confirmed, then recovered once on the change, then none
}

TEST(IntegrityTransport, GapsBecomeStaleThenDeadHolds) {
  // Captured by reference, so a later assignment moves the tracker's monotonic clock without a new
  // sample.
  double clock = 100.0;
  TelemetryIntegrityTracker tracker({.monotonic_clock = [&] { return clock; }});
  // Before the first observation there is no last packet to measure a gap from, so even a late
  // time reports nothing.
  EXPECT_FALSE(tracker.check_transport(200.0));
  TelemetrySample s("msfs", 50.0);
  s.lat = 45.0;
  s.lon = 20.0;
  tracker.observe(s, {.receive_wall_timestamp = 1800000000.0, .receive_monotonic_timestamp = 100.0});
  struct Step {
    Json at;
    std::string expected;
  };
  // Gaps are measured from the packet at 100.0. Below 5 s there is no decision; from 5.0 s the
  // stream is stale and from 30.0 s it is dead. The fourth column is the event number: a second
  // stale check reuses event 1, and the change to dead creates event 2. A time of 90.0 lies before
  // the last packet and gives no gap.
  for (const Step& step : std::vector<Step>{{104.999, "-"},
                                            {105.0, "stale transport_stale 5.0 1"},
                                            {129.9, "stale transport_stale 29.9 1"},
                                            {130.0, "dead transport_dead 30.0 2"},
                                            {90.0, "-"}}) {
    const auto decision = tracker.check_transport(step.at);
    EXPECT_EQ(decision ? std::string(base::enum_name(decision->stream_state)) + " " + decision->reason + " " +
                             pyfloat::repr(pyfloat::round_to(*decision->wall_delta_sec, 3)) + " " +
                             std::to_string(decision->event_sequence)
                       : "-",
              step.expected)
        << dumps(step.at);
  }
  // Forty seconds after the last packet, well past the limit for a dead stream, so a dead result
  // proves that the clock was read in place of the unusable argument.
  clock = 140.0;
  EXPECT_EQ(tracker.check_transport(0.0)->reason, "transport_dead");  // zero and text read the clock
  // A dead stream shares the clock state transport_stale; stale and dead are told apart by the
  // reason and the stream state.
  EXPECT_EQ(tracker.check_transport("abc")->clock_state, "transport_stale");
  EXPECT_EQ(tracker.last_decision()->reason, "transport_dead");

  // The leg that bridges the gap is not counted, and the decision reports no distance.
  s.ts = 90.0;
  // About 0.06 NM north in 40 s is a plausible leg, so it isn't the position that causes the
  // rejection but the gap before it. The track goes on in the same flow, and the skipped leg
  // appears under transport_stale_gap.
  s.lat = 45.001;
  const TelemetryIntegrityDecision after = tracker.observe(s, {.receive_wall_timestamp = 1800000040.0,
                                                               .receive_monotonic_timestamp = 140.0});
  EXPECT_EQ(after.continuity_action, ContinuityAction::continue_);
  EXPECT_EQ(after.position_distance_nm, std::nullopt);
  const Json summary = tracker.summary();
  EXPECT_EQ(dumps(summary["distance_rejection_counters"]), R"({"transport_stale_gap": 1})");
  EXPECT_EQ(summary["cumulative_valid_distance_nm"], 0.0);
}

// ---- summaries ----

TEST(IntegritySummary, FreshTrackerSummaryInKeyOrder) {
  const TelemetryIntegrityTracker tracker;
  // Dumped without sorting, so the order of the keys is pinned along with the defaults. Before the
  // first observation the tracker holds and permits no updates, values not yet known are null, and
  // counters and distances start at zero. A new or moved key has to be entered here.
  EXPECT_EQ(dumps(tracker.summary()),
            R"({"schema": "flyvane_v2.telemetry_lifecycle_integrity.v1", "clock_state": "unknown", )"
            R"("stream_state": "degraded", "continuity_action": "hold", "reason": "no_observation", )"
            R"("confidence": "unknown", "logical_timestamp": null, "track_segment_id": 1, "track_rebase": false, )"
            R"("phase_update_allowed": false, "touchdown_update_allowed": false, "timer_update_allowed": false, )"
            R"("auto_finish_allowed": false, "observed_sim_rate": null, "reported_sim_rate": null, )"
            R"("source_delta_sec": null, "wall_delta_sec": null, "logical_delta_sec": null, )"
            R"("recovery_required_samples": 0, "event_sequence": 0, "segment_distance_nm": 0.0, )"
            R"("cumulative_valid_distance_nm": 0.0, "segment_count": 1, "accepted_distance_leg_count": 0, )"
            R"("rejected_distance_leg_count": 0, "last_accepted_leg_distance_nm": null, )"
            R"("distance_confidence": "unknown", "distance_rejection_counters": {}, "discontinuity_counters": {}, )"
            R"("rejection_counters": {}, "recovery_counters": {}, )"
            R"("teleport_detection": {"schema": "flyvane_v2.teleport_detection.v1", "classifier_states": ["none", )"
            R"("suspected", "confirmed"], "confirmed_count": 0, "suspected_count": 0, "rejected_count": 0, )"
            R"("pending": false, "last_event_id": null, "last_event_at": null, "last_event_reason": null, )"
            R"("last_event_horizontal_nm": null, "last_event_altitude_delta_ft": null, )"
            R"("last_event_implied_groundspeed": null, "last_event_implied_vs": null, )"
            R"("explicit_reposition_signal": null, "source_generation_before": null, )"
            R"("source_generation_after": null, "source_generation_unchanged": null, "track_rebased": null, )"
            R"("derivatives_rebased": null, "distance_excluded_nm": null, "recovery_started": null, )"
            R"("recovery_completed": null, "confirmation_samples": null, "confirmation_max_sec": 10.0, )"
            R"("history": [], "history_bound": 4}, )"
            R"("teleport_confirmation": {"schema": "flyvane_v2.teleport_confirmation.v1", )"
            R"("policy": {"minimum_total_samples": 3, "minimum_post_trigger_samples": 2, )"
            R"("minimum_elapsed_sec": 1.0, "candidate_timeout_sec": 10.0, "candidate_max_valid_samples": 6, )"
            R"("maximum_confirmation_summaries": 4, "maximum_decision_history": 32, )"
            R"("maximum_episode_bytes": 16384}, "trusted_anchor": null, "current_pending_candidate": null, )"
            R"("rejected_candidates": [], "confirmed_episodes": [], "history_count": 0, "history_bound": 32, )"
            R"("last_confirmed_episode_id": null}, "recent_events": []})");
}

TEST(IntegritySummary, DistanceConfidenceAndRounding) {
  TelemetryIntegrityTracker tracker;
  std::string confidences;
  // Six samples make five legs. The confidence follows the number of accepted legs: none is
  // unknown, one is low, two to four are medium and five are high.
  for (int i = 0; i <= 5; ++i) {
    TelemetrySample s("msfs", 100.0 + i);
    // 0.001 degrees per second is 0.06004 NM per second, about 216 kt, well inside the flight
    // limit, so each leg is accepted.
    s.lat = 45.0 + 0.001 * i;
    s.lon = 20.0;
    s.on_ground = false;
    tracker.observe(s, {.receive_wall_timestamp = 1800000000.0 + i, .receive_monotonic_timestamp = 100.0 + i});
    confidences += tracker.summary()["distance_confidence"].get<std::string>() + " ";
  }
  EXPECT_EQ(confidences, "unknown low medium medium medium high ");
  const Json summary = tracker.summary();
  // Five legs of 0.060040461 NM add up to 0.3002023, written with six decimals as 0.300202.
  // Rounding each leg first would give 0.3002, so the sum is kept unrounded until it is reported.
  EXPECT_EQ(dumps(summary["segment_distance_nm"]), "0.300202");
  EXPECT_EQ(dumps(summary["last_accepted_leg_distance_nm"]), "0.06004");
  EXPECT_TRUE(summary["auto_finish_allowed"].get<bool>());
  const IntegrityDistanceSummary typed = tracker.distance_summary();
  // The typed summary has to carry the rounded figures of the JSON summary, hence the comparison
  // by equality.
  EXPECT_EQ(typed.segment_distance_nm, summary["segment_distance_nm"].get<double>());
  EXPECT_EQ(typed.cumulative_valid_distance_nm, summary["cumulative_valid_distance_nm"].get<double>());
  EXPECT_EQ(typed.last_accepted_leg_distance_nm, summary["last_accepted_leg_distance_nm"].get<double>());
  EXPECT_EQ(typed.distance_confidence, "high");
}

// Each three samples pause and release (three events); with `jumps` the released sample also
// jumps away and the next comes back, leaving one rejected teleport record.
TelemetryIntegrityTracker tracker_with_events(int samples, bool jumps = false) {
  TelemetryIntegrityTracker tracker;
  for (int i = 0; i < samples; ++i) {
    TelemetrySample s("msfs", 100.0 + i);
    s.lat = jumps && i % 3 == 1 ? 46.0 : 45.0;
    s.lon = 20.0;
    // The flag is set on each sample, true or false, so leaving the pause is explicit and not
    // merely a missing value.
    s.paused = i % 3 == 0;
    tracker.observe(s, {.receive_wall_timestamp = 1800000000.0 + i, .receive_monotonic_timestamp = 100.0 + i});
  }
  return tracker;
}

// The drop-oldest-and-measure loop as written: one measurement per dropped event.
Json naive_bounded(const TelemetryIntegrityTracker& tracker, std::size_t cap) {
  Json payload = tracker.summary();
  Json events = payload["recent_events"];
  // The list is written into the payload before it is measured, and the next event is dropped
  // afterwards. If nothing fits, the loop ends with the payload still holding the newest event,
  // because the empty list is never written back. The result may then exceed the cap.
  while (!events.empty()) {
    payload["recent_events"] = events;
    if (pyjson::dumps(payload).size() <= cap) return payload;
    events.erase(events.begin());
  }
  return payload;
}

TEST(IntegritySummary, BoundedSummaryDropsTheOldestEventsAsTheMeasuringLoopDoes) {
  const TelemetryIntegrityTracker small = tracker_with_events(60);
  const Json whole = small.summary();
  const std::size_t events = whole["recent_events"].size();
  ASSERT_GT(events, 40u);
  // Built by hand so that the exact size at which 40 events fit is known. The caps one byte below,
  // at and above it then test the boundary: at fits40 all 40 stay, one byte less costs the oldest
  // of them.
  Json newest40 = whole;
  newest40["recent_events"].erase(newest40["recent_events"].begin(),
                                  newest40["recent_events"].begin() + static_cast<std::ptrdiff_t>(events - 40));
  const std::size_t fits40 = pyjson::dumps(newest40).size();
  for (const std::size_t cap : {std::size_t{4096}, fits40 - 1, fits40, fits40 + 1, std::size_t{1048576}}) {
    SCOPED_TRACE(cap);
    EXPECT_EQ(small.bounded_summary(static_cast<std::int64_t>(cap)), naive_bounded(small, cap));
  }
  EXPECT_EQ(small.bounded_summary(static_cast<std::int64_t>(fits40))["recent_events"], newest40["recent_events"]);
  // Below the floor the budget is 4096 bytes; above the ceiling 1048576.
  EXPECT_EQ(small.bounded_summary(100), small.bounded_summary(4096));
  EXPECT_EQ(small.bounded_summary(5000000), whole);

  // Every third sample jumps away, far more often than records are kept, so the rejected list
  // stands at its bound of 32. This gives a large summary in which the records, not the events,
  // take most of the room.
  const TelemetryIntegrityTracker full = tracker_with_events(800, /*jumps=*/true);
  ASSERT_EQ(full.summary()["teleport_confirmation"]["rejected_candidates"].size(), 32u);
  const Json bounded = full.bounded_summary();
  // The default budget still holds the full event list next to a full set of records.
  EXPECT_EQ(bounded["recent_events"].size(), TelemetryIntegrityTracker::MAX_RECENT_EVENTS);
  const Json tiny = full.bounded_summary(4096);
  ASSERT_EQ(tiny["recent_events"].size(), 1u);  // even the newest alone is above the budget
  EXPECT_GT(pyjson::dumps(tiny).size(), 4096u);
  // The event that survives is the latest one, since its number equals the tracker's current event
  // number.
  EXPECT_EQ(tiny["recent_events"][0]["event_sequence"], full.summary()["event_sequence"]);

  const TelemetryIntegrityTracker none;
  // With no events there is nothing to drop, so even the smallest budget returns the summary
  // unchanged.
  EXPECT_EQ(none.bounded_summary(4096), none.summary());
}

// ---- teleport records and outcomes ----

// Jumps 60 NM in no time (no source clock): an infinite implied speed.
TelemetryIntegrityTracker tracker_with_infinite_candidate() {
  TelemetryIntegrityTracker tracker({.session_id = "  "});
  for (const double lat : {45.0, 46.0}) {
    // The NaN time leaves the sample without a source clock, and both samples share one wall and
    // one monotonic time. That is what makes the elapsed time zero and the implied speed infinite.
    TelemetrySample s("msfs", kNaN);
    s.lat = lat;
    s.lon = 20.0;
    s.on_ground = false;
    s.alt_msl_ft = 1000.0;
    tracker.observe(s, {.receive_wall_timestamp = 1800000000.0, .receive_monotonic_timestamp = 10.0,
                        .listener_packet_sequence = lat == 45.0 ? 1 : 2});
  }
  return tracker;
}

TEST(TeleportRecords, InfiniteSpeedIsKeptAndMeasuredAsInfinity) {
  TelemetryIntegrityTracker tracker = tracker_with_infinite_candidate();
  const Json pending = tracker.teleport_confirmation_summary()["current_pending_candidate"];
  EXPECT_EQ(pending["implied_speed_kts"].get<double>(), kInf);
  // Ending the session settles the candidate still pending as rejected. No further observation
  // decided it, so the record has no final sequence.
  const Json summary = tracker.finalize_session();
  EXPECT_EQ(summary["current_pending_candidate"], Json());
  ASSERT_EQ(summary["rejected_candidates"].size(), 1u);
  Json record = summary["rejected_candidates"][0];
  EXPECT_EQ(record["final_reason"], "terminal_flight_completion");
  EXPECT_EQ(record["final_observation_sequence"], Json());
  const std::int64_t bytes = record["evidence_bytes"].get<std::int64_t>();
  // The size field has to be taken out before measuring. It was not yet part of the record when
  // its own value was computed.
  record.erase("evidence_bytes");
  const std::string measured = sorted_dumps(record);
  EXPECT_NE(measured.find(R"("implied_speed_kts": Infinity)"), std::string::npos);
  EXPECT_EQ(bytes, static_cast<std::int64_t>(measured.size()));
  // Written for the outside, the same record carries null.
  pyjson::DumpsOptions outside;
  // JSON has no infinity, so outside readers get null, while the inside measurement keeps the word
  // Infinity. The two texts differ in length, and evidence_bytes refers to the inside one.
  outside.non_finite_as_null = true;
  EXPECT_NE(pyjson::dumps(record, outside).find(R"("implied_speed_kts": null)"), std::string::npos);
  EXPECT_EQ(tracker.finalize_session()["rejected_candidates"].size(), 1u);  // nothing pending any more
}

TEST(TeleportRecords, MeasuredSizeEscapesNonAscii) {
  TelemetryIntegrityTracker tracker;
  for (const double lat : {45.0, 46.0}) {
    TelemetrySample s("XPlane\u00c9", kNaN);  // upper-case E with acute: lowered, then escaped
    s.lat = lat;
    s.lon = 20.0;
    tracker.observe(s, {.receive_wall_timestamp = 1800000000.0, .receive_monotonic_timestamp = 10.0});
  }
  Json record = tracker.finalize_session()["rejected_candidates"][0];
  EXPECT_EQ(record["candidate"]["source"], "xplane\u00e9");
  const std::int64_t bytes = record["evidence_bytes"].get<std::int64_t>();
  record.erase("evidence_bytes");
  const std::string measured = sorted_dumps(record);
  // The raw string expects the escape as six plain characters, where UTF-8 would need two bytes.
  // Measuring the unescaped text would therefore give a smaller size than the tracker reports.
  EXPECT_NE(measured.find(R"("source": "xplane\u00e9")"), std::string::npos);
  EXPECT_EQ(bytes, static_cast<std::int64_t>(measured.size()));
}

TEST(TeleportRecords, RejectedCandidateRecordInKeyOrder) {
  TelemetryIntegrityTracker tracker = tracker_with_infinite_candidate();
  const Json record = tracker.finalize_session()["rejected_candidates"][0];
  // Without a source clock the candidate's logical time equals the receive wall time,
  // 1800000000.0, while the anchor was taken before the logical clock had started and shows null.
  // No time passed, so time_delta_sec and the vertical speed are null although the ground speed is
  // infinite. With both generations unknown, source_generation_unchanged is false, since equality
  // can't be shown. No samples followed the trigger, so the confirmation list is empty.
  EXPECT_EQ(dumps(record),
            R"({"decision": "rejected", "trigger_time": "2027-01-15T08:00:00Z", "trigger_sequence": 2, )"
            R"("trusted_anchor": {"sequence": 1, "logical_timestamp": null, "source_timestamp": null, )"
            R"("received_timestamp_utc": "2027-01-15T08:00:00Z", "received_monotonic": 10.0, "latitude": 45.0, )"
            R"("longitude": 20.0, "altitude_msl_ft": 1000.0, "groundspeed_kts": null, "heading_deg": null, )"
            R"("track_deg": null, "sim_rate": null, "source": "msfs", "source_generation": null, )"
            R"("source_instance_fingerprint": null, "aircraft_identity_generation": null, )"
            R"("profile_generation": null, "pause_active": null, "slew_active": null, "replay_active": null, )"
            R"("aircraft_loading": null, "integrity_decision": "trusted_track_anchor"}, )"
            R"("candidate": {"sequence": 2, "logical_timestamp": 1800000000.0, "source_timestamp": null, )"
            R"("received_timestamp_utc": "2027-01-15T08:00:00Z", "received_monotonic": 10.0, "latitude": 46.0, )"
            R"("longitude": 20.0, "altitude_msl_ft": 1000.0, "groundspeed_kts": null, "heading_deg": null, )"
            R"("track_deg": null, "sim_rate": null, "source": "msfs", "source_generation": null, )"
            R"("source_instance_fingerprint": null, "aircraft_identity_generation": null, )"
            R"("profile_generation": null, "pause_active": null, "slew_active": null, "replay_active": null, )"
            R"("aircraft_loading": null, "integrity_decision": "position_discontinuity_candidate"}, )"
            R"("confirmation_samples": [], "confirmation_sample_count": 0, "subsequent_valid_sample_count": 0, )"
            R"("distance_nm": 60.040461, "implied_speed_kts": Infinity, "threshold_kts": 900.0, )"
            R"("time_delta_sec": null, "altitude_delta_ft": 0.0, "implied_vertical_speed_fpm": null, )"
            R"("sim_rate": null, "candidate_reason": "position_discontinuity", )"
            R"("final_reason": "terminal_flight_completion", "episode_id": null, )"
            R"("explicit_reposition_signal": false, "source_generation_before": null, )"
            R"("source_generation_after": null, "source_generation_unchanged": false, "track_rebased": false, )"
            R"("derivatives_rebased": false, "distance_excluded_nm": null, "recovery_started": true, )"
            R"("recovery_completed": false, "marker_dispatch_result": "not_applicable", )"
            R"("limitation_generated": false, "final_observation_sequence": null, "deduplicated": null, )"
            R"("evidence_bytes": 2107})");
}

TEST(TeleportRecords, EpisodeIdentityMaterial) {
  d::IntegrityState state;
  d::TeleportCandidate candidate;
  candidate.trigger = std::make_shared<const d::Observation>(air(1, 1, 45.0));
  candidate.trigger_sequence = 2;
  candidate.trigger_logical_timestamp = 11.0;
  // The material joins session, source generation, trigger sequence and logical time to three
  // decimals. Missing parts have fixed words, "no-session" and "None", so an incomplete episode
  // still gets a stable identity. The identity is the first 24 hex digits of its digest, and
  // changing this text in any way changes the ids of episodes.
  EXPECT_EQ(d::episode_identity_material(state, candidate), "no-session|None|2|11.000");
  EXPECT_EQ(d::episode_identity(state, candidate), "36c157dd28645f5bb32673b3");
  state.session_id = "s-1";
  d::Observation trigger = air(1, 1, 45.0);
  trigger.source_generation = 3;
  // The trigger is shared as a const observation, so the changed copy is put in as a new object
  // instead of altering the old one.
  candidate.trigger = std::make_shared<const d::Observation>(trigger);
  candidate.trigger_sequence = 120;
  candidate.trigger_logical_timestamp = 45.2505;
  EXPECT_EQ(d::episode_identity_material(state, candidate), "s-1|3|120|45.251");
  state.session_id = "s\u00e9ance";  // digested as UTF-8
  EXPECT_EQ(d::episode_identity(state, candidate), "028d516088a9f4bb77365cb9");
}

// Cruise north, jump 60 NM, then continue smoothly every 0.25 s until confirmed (default
// minimums: confirmed on the fourth confirmation, 1.0 s after the trigger).
TelemetryIntegrityTracker tracker_with_confirmed_teleport(TeleportConfirmationPolicy policy) {
  // The spaces around the session id are there on purpose: the episode id expected below is
  // computed from "s-9".
  TelemetryIntegrityTracker tracker({.policy = policy, .session_id = " s-9 "});
  // Before and after the jump the aircraft moves 0.001 degrees per second, about 216 kt, in line
  // with the reported speed, so the jump at 102.0 is the one discontinuity. By 102.75 there are
  // enough samples, but just 0.75 s have passed; at 103.0 the minimum of 1.0 s is reached as well.
  const std::vector<std::pair<double, double>> steps = {{100.0, 45.0},     {101.0, 45.001},   {102.0, 46.0},
                                                        {102.25, 46.00025}, {102.5, 46.0005}, {102.75, 46.00075},
                                                        {103.0, 46.001}};
  std::int64_t seq = 0;
  for (const auto& [mono, lat] : steps) {
    TelemetrySample s("msfs", mono);
    s.lat = lat;
    s.lon = 20.0;
    s.on_ground = false;
    s.gs_kts = 216.0;
    // Numbering starts at 1, so the jump is packet 3, the sequence that enters the episode id.
    tracker.observe(s, {.receive_wall_timestamp = 1800000000.0 + mono, .receive_monotonic_timestamp = mono,
                        .listener_packet_sequence = ++seq});
  }
  return tracker;
}

TEST(TeleportRecords, OversizeRecordKeepsTwoConfirmationsAndIsMeasuredAgain) {
  TeleportConfirmationPolicy policy;
  // Far smaller than any record, so trimming is certain to happen.
  policy.maximum_episode_bytes = 100;
  TelemetryIntegrityTracker tracker = tracker_with_confirmed_teleport(policy);
  ASSERT_EQ(tracker.last_decision()->reason, "position_teleport");
  // sha256("s-9|None|3|102.000"): the trimmed session id, no generation, sequence, logical time.
  EXPECT_EQ(tracker.last_confirmed_episode_id(), "b501e9130df395356c005d7c");
  const Json record = tracker.teleport_confirmation_summary()["confirmed_episodes"][0];
  // The count still tells how many samples confirmed the jump, 4, while just two of them are kept.
  // The second one kept is the last, at 46.001.
  EXPECT_EQ(record["confirmation_sample_count"], 4);
  ASSERT_EQ(record["confirmation_samples"].size(), 2u);
  EXPECT_EQ(record["confirmation_samples"][1]["latitude"], 46.001);
  const Json detection = tracker.teleport_detection_summary();
  EXPECT_EQ(detection["last_event_id"], "b501e9130df395356c005d7c");
  EXPECT_EQ(detection["confirmation_samples"], 4);
  EXPECT_EQ(detection["history"].size(), 1u);
  // Once confirmed, the new position becomes the trusted anchor; otherwise later samples would
  // still be measured against the track before the jump.
  EXPECT_EQ(tracker.teleport_confirmation_summary()["trusted_anchor"]["latitude"], 46.001);

  // A reset clears the track, the decisions and the episode history but keeps the configured
  // policy, so the tracker can be used again without being built anew.
  tracker.reset();
  EXPECT_EQ(tracker.teleport_policy().maximum_episode_bytes, 100);
  EXPECT_EQ(tracker.track_segment_id(), 1);
  EXPECT_EQ(tracker.logical_timestamp(), std::nullopt);
  EXPECT_EQ(tracker.last_decision(), std::nullopt);
  EXPECT_EQ(tracker.last_confirmed_episode_id(), std::nullopt);
  EXPECT_EQ(tracker.teleport_confirmation_summary()["history_count"], 0);
}

TEST(TeleportRecords, MarkerOutcomesNeverDowngradeAFinalResult) {
  TelemetryIntegrityTracker tracker = tracker_with_confirmed_teleport({});
  const std::string id = *tracker.last_confirmed_episode_id();
  // Asks the tracker again on each call, so the result shows the current record and not an earlier
  // copy.
  const auto record = [&] { return tracker.teleport_confirmation_summary()["confirmed_episodes"][0]; };
  const Json before = record();
  EXPECT_EQ(before["marker_dispatch_result"], "not_dispatched");

  // A blank id and an unknown id are both ignored without changing any record, so an outcome that
  // arrives late for an episode no longer held does no harm.
  tracker.mark_teleport_episode_outcome("   ", "queued");
  tracker.mark_teleport_episode_outcome("unknown-episode", "queued");
  EXPECT_EQ(record(), before);
  // The id is trimmed before the lookup. Even a call without an outcome measures the record again,
  // and the size now includes the evidence_bytes field that the first measurement left out.
  tracker.mark_teleport_episode_outcome(" " + id + " ");
  EXPECT_EQ(record()["evidence_bytes"], static_cast<std::int64_t>(sorted_dumps(before).size()));

  struct Step {
    Json outcome;
    Json limitation;
    std::string expected;
  };
  // Once sent:200 is recorded, neither "queued" nor "deduplicated" replaces it, so a delayed
  // message can't undo a result. Another result can: failed:503 replaces it and is itself replaced
  // by sent:200. The limitation is handled separately: null keeps the earlier value, while 1 and 0
  // set it to true and false even when the outcome is not taken over, as the fourth step shows.
  for (const Step& step : std::vector<Step>{{"queued", Json(), "queued false"},
                                            {"sent:200", 1, "sent:200 true"},
                                            {"queued", Json(), "sent:200 true"},
                                            {"deduplicated", 0, "sent:200 false"},
                                            {"failed:503", Json(), "failed:503 false"},
                                            {"sent:200", Json(), "sent:200 false"}}) {
    // Taken before the call because the new size is measured while the old evidence_bytes value is
    // still in the record. The expected size is rebuilt from this copy with the two changed fields
    // put in.
    const Json previous = record();
    tracker.mark_teleport_episode_outcome(id, step.outcome, step.limitation);
    const Json now = record();
    EXPECT_EQ(now["marker_dispatch_result"].get<std::string>() + (now["limitation_generated"].get<bool>() ? " true" : " false"),
              step.expected)
        << dumps(step.outcome);
    // Measured as it now stands, its old size included.
    Json measured = previous;
    measured["marker_dispatch_result"] = now["marker_dispatch_result"];
    measured["limitation_generated"] = now["limitation_generated"];
    EXPECT_EQ(now["evidence_bytes"], static_cast<std::int64_t>(sorted_dumps(measured).size()));
  }
  EXPECT_EQ(before["marker_dispatch_result"], "not_dispatched");  // a summary is a copy
}

}  // namespace
}  // namespace flyvane_v2::core
