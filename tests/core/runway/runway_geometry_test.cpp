/*
 * Checks the spherical runway geometry helpers and the centerline record built on them against
 * hand-computed values and bad input. The first tests cover the free functions for heading,
 * destination, distance, bearing and local offsets. The last test uses the two factories, which
 * depend on the same kind of calculation, and then checks validity and the JSON text. The tests
 * share no state. They also fix where bad input gives NaN, zero, infinity or a std::domain_error,
 * because this differs from function to function.
 */
#include "flyvane_v2/core/runway/runway_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyjson.hpp"

namespace flyvane_v2::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(RunwayGeometry, NormalizeHeading) {
  struct Case {
    double in;
    double out;
  };
  // The -1e-15 case pins a rounding effect: adding 360 to so small a negative gives exactly 360.0,
  // since doubles near 360 are about 5.7e-14 apart. Callers can therefore see 360.0 as well as
  // 0.0.
  for (const Case& c : {Case{-90.0, 270.0}, Case{360.0, 0.0}, Case{720.0, 0.0}, Case{450.0, 90.0}, Case{-1e-15, 360.0},
                        Case{359.5, 359.5}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_heading_deg(c.in), c.out);
  }
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit has to be checked separately.
  EXPECT_FALSE(std::signbit(normalize_heading_deg(-0.0)));
  for (const double bad : {kNaN, kInf, -kInf}) EXPECT_TRUE(std::isnan(normalize_heading_deg(bad)));
}

TEST(RunwayGeometry, DestinationPoint) {
  const GeoPoint origin{0.0, 0.0};
  EXPECT_EQ(destination_point(origin, 45.0, 0.0), origin);
  // A distance of zero or less returns the origin, even at minus infinity; plus infinity throws
  // below.
  EXPECT_EQ(destination_point(origin, 45.0, -kInf), origin);
  const GeoPoint north = destination_point(origin, 0.0, 10000.0);
  // The arc is distance over radius in radians, converted to degrees: 10000 m is about 0.0899
  // degrees.
  EXPECT_NEAR(north.lat_deg, 10000.0 / EARTH_RADIUS_M * 180.0 / std::numbers::pi, 1e-12);
  EXPECT_EQ(north.lon_deg, 0.0);
  // Eastwards across the antimeridian the longitude passes 180 instead of wrapping.
  EXPECT_NEAR(destination_point({0.0, 179.9}, 90.0, 20000.0).lon_deg, 180.0797, 1e-3);
  const GeoPoint nan_point = destination_point(origin, 0.0, kNaN);
  EXPECT_TRUE(std::isnan(nan_point.lat_deg) && std::isnan(nan_point.lon_deg));
  EXPECT_THROW((void)destination_point(origin, 0.0, kInf), std::domain_error);
  EXPECT_THROW((void)destination_point({kInf, 0.0}, 0.0, 5.0), std::domain_error);
}

TEST(RunwayGeometry, DistanceAndBearing) {
  const GeoPoint origin{0.0, 0.0};
  EXPECT_EQ(distance_m(origin, origin), 0.0);
  EXPECT_NEAR(distance_m(origin, {1.0, 0.0}), EARTH_RADIUS_M * std::numbers::pi / 180.0, 1e-6);
  EXPECT_NEAR(distance_m(origin, {0.0, 180.0}), EARTH_RADIUS_M * std::numbers::pi, 1e-6);
  // A NaN coordinate gives 0.0, not NaN, so a zero distance does not prove that two points
  // coincide.
  EXPECT_EQ(distance_m(origin, {kNaN, 1.0}), 0.0);
  EXPECT_THROW((void)distance_m(origin, {kInf, 0.0}), std::domain_error);

  struct Case {
    GeoPoint to;
    double bearing;
  };
  for (const Case& c : {Case{{1.0, 0.0}, 0.0}, Case{{0.0, 1.0}, 90.0}, Case{{-1.0, 0.0}, 180.0},
                        Case{{0.0, -1.0}, 270.0}, Case{origin, 0.0}}) {
    SCOPED_TRACE(c.bearing);
    EXPECT_NEAR(initial_bearing_deg(origin, c.to), c.bearing, 1e-12);
  }
}

TEST(RunwayGeometry, LocalOffsetsTakeTheShortWayRoundTheAntimeridian) {
  EXPECT_EQ(local_xy_m({10.0, 20.0}, {10.0, 20.0}), (LocalXY{0.0, 0.0}));
  const auto [x, y] = local_xy_m({0.0, 179.9}, {0.0, -179.9});
  EXPECT_NEAR(x, 22239.0, 1.0);  // 0.2 degrees east, not 359.8 degrees west
  EXPECT_EQ(y, 0.0);
  EXPECT_NEAR(local_xy_m({0.0, -179.9}, {0.0, 179.9}).first, -22239.0, 1.0);
  // East offsets shrink by the cosine of the first point's latitude. At 60 degrees that is 0.5, so
  // one degree of longitude is about 55597 m; using the mean latitude of 60.5 would miss by
  // hundreds of metres.
  EXPECT_NEAR(local_xy_m({60.0, 0.0}, {61.0, 1.0}).second, EARTH_RADIUS_M * std::numbers::pi / 180.0, 1e-6);
  EXPECT_NEAR(local_xy_m({60.0, 0.0}, {61.0, 1.0}).first, EARTH_RADIUS_M * std::numbers::pi / 180.0 * 0.5, 1e-6);
  // Unlike distance_m, this function passes an infinite longitude through instead of throwing.
  EXPECT_EQ(local_xy_m({0.0, 0.0}, {0.0, kInf}).first, kInf);
  EXPECT_EQ(vector_length_m({3.0, 4.0}), 5.0);
}

TEST(RunwayGeometry, CenterlineRecordsAndValidity) {
  // The heading comes from the two points, not the designator: coincident thresholds give 0.0
  // despite "09".
  const RunwayCenterlineGeometry same = RunwayCenterlineGeometry::from_thresholds(1.0, 2.0, 1.0, 2.0, "09");
  EXPECT_EQ(same.heading_deg, 0.0);
  EXPECT_EQ(same.length_m, 0.0);
  EXPECT_FALSE(same.is_valid());

  const RunwayCenterlineGeometry east = RunwayCenterlineGeometry::from_thresholds(0.0, 0.0, 0.0, 0.03);
  EXPECT_NEAR(*east.heading_deg, 90.0, 1e-9);
  EXPECT_NEAR(*east.length_m, 3335.85, 0.01);
  EXPECT_TRUE(east.is_valid());

  // Validity looks at the thresholds alone: 1.0 m apart is invalid, 2 m valid without a length.
  const double one_metre_deg = 1.0 / EARTH_RADIUS_M * 180.0 / std::numbers::pi;
  // The factor 0.999999 keeps the distance just under one metre, so rounding cannot lift it over
  // the limit. The extra parentheses stop the macro from splitting its argument at the commas
  // inside the braces.
  EXPECT_FALSE((RunwayCenterlineGeometry{.threshold = GeoPoint{0.0, 0.0},
                                         .opposite_threshold = GeoPoint{one_metre_deg * 0.999999, 0.0}}
                    .is_valid()));
  EXPECT_TRUE((RunwayCenterlineGeometry{.threshold = GeoPoint{0.0, 0.0},
                                        .opposite_threshold = GeoPoint{2.0 * one_metre_deg, 0.0}}
                   .is_valid()));
  EXPECT_FALSE((RunwayCenterlineGeometry{.threshold = GeoPoint{0.0, 0.0}}.is_valid()));
  EXPECT_FALSE((
      RunwayCenterlineGeometry{.threshold = GeoPoint{kNaN, 0.0}, .opposite_threshold = GeoPoint{1.0, 0.0}}.is_valid()));

  // An unusable length collapses the record onto its threshold, which then makes it invalid.
  for (const double bad_length : {-5.0, 0.0, kNaN}) {
    const RunwayCenterlineGeometry r = RunwayCenterlineGeometry::from_heading_length(1.0, 2.0, 45.0, bad_length);
    EXPECT_EQ(r.length_m, 0.0);
    EXPECT_EQ(r.opposite_threshold, r.threshold);
    EXPECT_FALSE(r.is_valid());
  }
  const RunwayCenterlineGeometry west = RunwayCenterlineGeometry::from_heading_length(0.0, 0.0, -90.0, 3000.0, "27");
  EXPECT_EQ(west.heading_deg, 270.0);
  EXPECT_LT(west.opposite_threshold->lon_deg, 0.0);
  EXPECT_TRUE(west.is_valid());
  EXPECT_THROW((void)RunwayCenterlineGeometry::from_heading_length(0.0, 0.0, 90.0, kInf), std::domain_error);

  EXPECT_EQ(pyjson::dumps(RunwayCenterlineGeometry{}.to_dict()),
            R"({"threshold": null, "opposite_threshold": null, "runway_ident": null, "heading_deg": null, )"
            R"("length_m": null, "is_valid": false})");
  // The length is written as stored: these thresholds lie about 11116 m apart, yet 11000.0 comes
  // out, and the unset heading stays null.
  EXPECT_EQ(pyjson::dumps(RunwayCenterlineGeometry{.threshold = GeoPoint{1.5, 2.0},
                                                   .opposite_threshold = GeoPoint{1.5, 2.1},
                                                   .runway_ident = "09L",
                                                   .length_m = 11000.0}
                              .to_dict()),
            R"({"threshold": {"lat_deg": 1.5, "lon_deg": 2.0}, "opposite_threshold": {"lat_deg": 1.5, )"
            R"("lon_deg": 2.1}, "runway_ident": "09L", "heading_deg": null, "length_m": 11000.0, "is_valid": true})");
}

}  // namespace
}  // namespace flyvane_v2::core
