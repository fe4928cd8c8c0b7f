/*
 * Checks how the engine places an aircraft against a runway centerline given by two thresholds:
 * distance along it, distance to the side, which side, and whether the position lies between the
 * ends. Positions lie on or near the equator, where one degree is about 111195 m, so the expected
 * metres can be worked out by hand. Other tests cover results without measurements, a tolerance
 * changed between calls and a runway across 180 degrees of longitude. Some results are compared
 * whole as JSON text, which also fixes the key order and how unset fields print.
 */
#include "flyvane_v2/core/landing/centerline_engine.hpp"

#include <gtest/gtest.h>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
namespace {

// A runway pointing due north from (0, 0), about 3002 m long on the local plane.
const RunwayCenterlineGeometry kNorth{.threshold = GeoPoint{0.0, 0.0}, .opposite_threshold = GeoPoint{0.027, 0.0}};

TEST(CenterlineEngine, MeasuresSideAlongTrackAndSegment) {
  const CenterlineEngine engine;
  // 0.0045 degrees north is 0.0045 * 111195 = 500.4 m along the runway, and 0.00009 degrees west
  // is 10.0 m to the side. The distance from the threshold is the straight line, sqrt(500.377^2 +
  // 10.008^2) = 500.477 m, so it is slightly more than the along-track value.
  const CenterlineDeviationResult west = engine.analyze_position(0.0045, -0.00009, &kNorth);
  ASSERT_TRUE(west.valid);
  EXPECT_NEAR(*west.along_track_m, 500.377, 1e-3);
  EXPECT_NEAR(*west.lateral_deviation_m, 10.008, 1e-3);
  EXPECT_EQ(west.lateral_side, "left");
  EXPECT_NEAR(*west.distance_from_threshold_m, 500.477, 1e-3);
  EXPECT_EQ(west.within_runway_segment, true);
  EXPECT_NEAR(*west.runway_length_m, 3002.263, 1e-3);
  EXPECT_TRUE(west.messages.empty() && west.flags.empty());
  EXPECT_EQ(engine.analyze_position(0.0045, 0.00009, &kNorth).lateral_side, "right");

  // The stored length is reported, but the segment test keeps the local vector length.
  RunwayCenterlineGeometry stored = kNorth;
  stored.length_m = 100.0;
  // At 500 m along, a segment test against the stored 100 m would answer false. The true result
  // shows that the 3002 m between the thresholds decides.
  const CenterlineDeviationResult far = engine.analyze_position(0.0045, 0.0, &stored);
  EXPECT_EQ(far.runway_length_m, 100.0);
  EXPECT_EQ(far.within_runway_segment, true);

  // Behind the threshold the along-track value turns negative, while the distance from the
  // threshold stays positive.
  const CenterlineDeviationResult before = engine.analyze_position(-0.001, 0.0, &kNorth);
  EXPECT_NEAR(*before.along_track_m, -111.195, 1e-3);
  EXPECT_EQ(before.within_runway_segment, false);
  EXPECT_NEAR(*before.distance_from_threshold_m, 111.195, 1e-3);

  // Latitude and longitude 0.0 are a position: exactly on the threshold.
  TelemetrySample sample("msfs", 1.0);
  sample.lat = 0.0;
  sample.lon = 0.0;
  EXPECT_EQ(pyjson::dumps(engine.analyze_sample(sample, &kNorth).to_dict()),
            R"({"valid": true, "lateral_deviation_m": 0.0, "lateral_side": "center", "along_track_m": 0.0, )"
            R"("runway_length_m": 3002.2630194030858, "within_runway_segment": true, )"
            R"("distance_from_threshold_m": 0.0, "messages": [], "flags": []})");
}

TEST(CenterlineEngine, ToleranceBandIsReadAtEveryCall) {
  // The test keeps its own pointer to the thresholds so it can change them after the engine is
  // built. An engine that copied the tolerance at construction would still answer "center" for the
  // 0.01 m offset below.
  auto thresholds = std::make_shared<CenterlineThresholds>();
  const CenterlineEngine engine(thresholds);
  // 0.75 m and just over it, west (left) of the northbound runway.
  const double metre_deg = 1.0 / (EARTH_RADIUS_M * 3.141592653589793 / 180.0);
  // The default band includes 0.75 m and ends before 0.76 m, on both sides of the line.
  EXPECT_EQ(engine.analyze_position(0.001, -0.75 * metre_deg, &kNorth).lateral_side, "center");
  EXPECT_EQ(engine.analyze_position(0.001, -0.76 * metre_deg, &kNorth).lateral_side, "left");
  EXPECT_EQ(engine.analyze_position(0.001, 0.76 * metre_deg, &kNorth).lateral_side, "right");
  thresholds->centerline_tolerance_m = -1.0;  // acts as 0.0: only an exact zero is "center"
  EXPECT_EQ(engine.analyze_position(0.001, -0.01 * metre_deg, &kNorth).lateral_side, "left");
  EXPECT_EQ(engine.analyze_position(0.001, 0.0, &kNorth).lateral_side, "center");
}

TEST(CenterlineEngine, SkipResults) {
  const CenterlineEngine engine;
  // Without the far threshold there is no direction to measure along, so a stored length alone
  // does not make the geometry valid. The result leaves that 2500.0 out and reports a null length.
  const RunwayCenterlineGeometry invalid{.threshold = GeoPoint{0.0, 0.0}, .length_m = 2500.0};
  RunwayCenterlineGeometry with_length = kNorth;
  with_length.length_m = 2999.0;
  struct Case {
    const char* name;
    CenterlineDeviationResult result;
    const char* dict;
  };
  // The rows also fix the order of the checks: absent geometry, then invalid geometry, then
  // missing position. The second row fails on both geometry and position, yet carries the geometry
  // flag alone.
  const Case cases[] = {
      {"no geometry, whatever the position", engine.analyze_position(0.0, 0.0, nullptr),
       R"({"valid": false, "lateral_deviation_m": null, "lateral_side": null, "along_track_m": null, )"
       R"("runway_length_m": null, "within_runway_segment": null, "distance_from_threshold_m": null, )"
       R"("messages": ["Centerline analysis skipped: runway geometry unavailable."], "flags": ["geometry_missing"]})"},
      {"invalid geometry before a missing position", engine.analyze_position(std::nullopt, std::nullopt, &invalid),
       R"({"valid": false, "lateral_deviation_m": null, "lateral_side": null, "along_track_m": null, )"
       R"("runway_length_m": null, "within_runway_segment": null, "distance_from_threshold_m": null, )"
       R"("messages": ["Centerline analysis skipped: runway geometry invalid."], "flags": ["geometry_invalid"]})"},
      {"position missing carries the stored length", engine.analyze_position(1.0, std::nullopt, &with_length),
       R"({"valid": false, "lateral_deviation_m": null, "lateral_side": null, "along_track_m": null, )"
       R"("runway_length_m": 2999.0, "within_runway_segment": null, "distance_from_threshold_m": null, )"
       R"("messages": ["Centerline analysis skipped: aircraft position missing."], "flags": ["position_missing"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pyjson::dumps(c.result.to_dict()), c.dict);
  }
  // A default result is invalid too, but has no message or flag, which tells it apart from a
  // skipped analysis.
  EXPECT_EQ(pyjson::dumps(CenterlineDeviationResult{}.to_dict()),
            R"({"valid": false, "lateral_deviation_m": null, "lateral_side": null, "along_track_m": null, )"
            R"("runway_length_m": null, "within_runway_segment": null, "distance_from_threshold_m": null, )"
            R"("messages": [], "flags": []})");
}

TEST(CenterlineEngine, RunwayAcrossTheAntimeridian) {
  // Threshold just west of the antimeridian, far end just east of it: an eastbound runway
  // about 3.3 km long, and an aircraft on its centerline 1 km from the threshold.
  const RunwayCenterlineGeometry runway{.threshold = GeoPoint{0.0, 179.985},
                                        .opposite_threshold = GeoPoint{0.0, -179.985}};
  ASSERT_TRUE(runway.is_valid());
  // The longitudes differ by -359.97 degrees as plain numbers. Taken the short way round, that is
  // 0.03 degrees east, or 3335.85 m; unwrapped, the runway would be some 40000 km long and point
  // west. The aircraft is 0.00899 degrees past the threshold, or 999.64 m.
  const CenterlineDeviationResult r = CenterlineEngine().analyze_position(0.0, 179.99399, &runway);
  ASSERT_TRUE(r.valid);
  EXPECT_NEAR(*r.runway_length_m, 3335.85, 0.01);
  EXPECT_NEAR(*r.along_track_m, 999.64, 0.01);
  EXPECT_NEAR(*r.lateral_deviation_m, 0.0, 1e-6);
  EXPECT_EQ(r.within_runway_segment, true);
}

}  // namespace
}  // namespace flyvane_v2::core
