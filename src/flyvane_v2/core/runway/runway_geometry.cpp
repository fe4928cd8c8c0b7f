/*
 * Works out great-circle positions, distances and bearings on a sphere, taking degrees in and
 * converting to radians for the trigonometry. The two runway factories sit on top: one measures
 * heading and length between given thresholds, the other projects the far threshold from a heading
 * and a length. Validity is then judged by measuring the thresholds again. Infinite angles stop
 * the calculation with an exception in the checked wrappers, while NaN passes through them and
 * ends up either as NaN or, in the haversine, as zero.
 */
#include "flyvane_v2/core/runway/runway_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"

namespace flyvane_v2::core {
namespace {

constexpr double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }
constexpr double degrees(double radians) { return radians * (180.0 / std::numbers::pi); }

// The trigonometry refuses what Python's math module refuses, instead of returning NaN.
[[noreturn]] void math_domain_error() { throw std::domain_error("math domain error"); }
double checked_sin(double x) {
  if (std::isinf(x)) math_domain_error();
  return std::sin(x);
}
double checked_cos(double x) {
  if (std::isinf(x)) math_domain_error();
  return std::cos(x);
}
// Both comparisons are false for NaN, so NaN goes on to std::asin and propagates instead of
// throwing.
double checked_asin(double x) {
  if (x < -1.0 || x > 1.0) math_domain_error();
  return std::asin(x);
}

// Longitude difference the short way round; a non-finite difference is kept as it is.
double wrapped_lon_delta_deg(double delta_deg) {
  if (!std::isfinite(delta_deg)) return delta_deg;
  // The shift by 180 makes the fold happen at the antimeridian. A difference of 359.5 gives
  // fmod(539.5, 360) = 179.5 and so -0.5; exactly 180 gives remainder 0 and so -180.
  double r = std::fmod(delta_deg + 180.0, 360.0);
  if (r < 0.0) r += 360.0;
  return r - 180.0;
}

Json point_json(const std::optional<GeoPoint>& point) { return point ? point->to_dict() : Json(nullptr); }

}  // namespace

Json GeoPoint::to_dict() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.append_new("lat_deg", Json(lat_deg));
  members.append_new("lon_deg", Json(lon_deg));
  return out;
}

double normalize_heading_deg(double heading_deg) {
  if (!std::isfinite(heading_deg)) return std::nan("");
  // fmod keeps the sign of its first argument: -90 leaves -90, which the next step lifts to 270,
  // and -360 leaves -0.0, which is not below zero and is turned into +0.0 at the return.
  double r = std::fmod(heading_deg, 360.0);
  if (r < 0.0) r += 360.0;
  return r == 0.0 ? 0.0 : r;  // +0.0 for a zero remainder
}

GeoPoint destination_point(const GeoPoint& origin, double bearing_deg, double distance_m) {
  // The early return ignores the bearing, so even a NaN bearing gives the origin back. A NaN
  // distance fails this test and runs on to NaN coordinates.
  if (distance_m <= 0.0) return GeoPoint{origin.lat_deg, origin.lon_deg};
  const double theta = radians(normalize_heading_deg(bearing_deg));
  const double phi1 = radians(origin.lat_deg);
  const double lambda1 = radians(origin.lon_deg);
  // Distance becomes the angle at the earth's centre: 6371 m is 0.001 rad, about 0.057 degrees.
  const double delta = distance_m / EARTH_RADIUS_M;
  const double sin_phi1 = checked_sin(phi1);
  const double cos_phi1 = checked_cos(phi1);
  const double sin_delta = checked_sin(delta);
  const double cos_delta = checked_cos(delta);
  // Sine of the new latitude. From the equator, bearing 0 reduces it to sin(delta), so the
  // latitude grows by the whole angle; bearing 90 leaves it at about 0 and the longitude takes the
  // angle instead.
  const double s = sin_phi1 * cos_delta + cos_phi1 * sin_delta * checked_cos(theta);
  const double phi2 = checked_asin(s);
  const double lambda2 =
      lambda1 + std::atan2(checked_sin(theta) * sin_delta * cos_phi1, cos_delta - sin_phi1 * checked_sin(phi2));
  return GeoPoint{degrees(phi2), degrees(lambda2)};
}

double distance_m(const GeoPoint& a, const GeoPoint& b) {
  const double phi1 = radians(a.lat_deg);
  const double phi2 = radians(b.lat_deg);
  const double dphi = phi2 - phi1;
  // No wrapping is needed here, because the half-angle sine is squared: 179.9 to -179.9 gives
  // -359.8 degrees, whose half has the same squared sine as 0.1 degrees.
  const double dlambda = radians(b.lon_deg - a.lon_deg);
  const double s_phi = checked_sin(dphi / 2.0);
  const double s_lambda = checked_sin(dlambda / 2.0);
  double h = s_phi * s_phi + checked_cos(phi1) * checked_cos(phi2) * s_lambda * s_lambda;
  h = h > 0.0 ? h : 0.0;  // 0.0 first: a NaN h becomes 0.0
  // Rounding can lift h just above 1 for nearly opposite points, and the plain std::asin below
  // would then return NaN.
  h = std::min(1.0, h);
  return 2.0 * EARTH_RADIUS_M * std::asin(std::sqrt(h));
}

double initial_bearing_deg(const GeoPoint& a, const GeoPoint& b) {
  const double phi1 = radians(a.lat_deg);
  const double phi2 = radians(b.lat_deg);
  const double dlambda = radians(b.lon_deg - a.lon_deg);
  const double cos_phi2 = checked_cos(phi2);
  const double x = checked_sin(dlambda) * cos_phi2;
  const double y = checked_cos(phi1) * checked_sin(phi2) - checked_sin(phi1) * cos_phi2 * checked_cos(dlambda);
  // The east part goes first in atan2, so 0 is north and angles grow clockwise. Due west on the
  // equator gives -90, which normalizing turns into 270.
  return normalize_heading_deg(degrees(std::atan2(x, y)));
}

LocalXY local_xy_m(const GeoPoint& reference, const GeoPoint& point) {
  const double phi_r = radians(reference.lat_deg);
  const double dphi = radians(point.lat_deg - reference.lat_deg);
  const double dlambda = radians(wrapped_lon_delta_deg(point.lon_deg - reference.lon_deg));
  // East metres shrink with the cosine of the reference latitude alone, so swapping the arguments
  // does not simply negate x. At 60 degrees, 0.001 degrees of longitude is about 55.6 m instead of
  // 111.2 m.
  return {EARTH_RADIUS_M * dlambda * checked_cos(phi_r), EARTH_RADIUS_M * dphi};
}

double vector_length_m(const LocalXY& vector_xy_m) { return std::hypot(vector_xy_m.first, vector_xy_m.second); }

RunwayCenterlineGeometry RunwayCenterlineGeometry::from_thresholds(double threshold_lat_deg, double threshold_lon_deg,
                                                                   double opposite_lat_deg, double opposite_lon_deg,
                                                                   std::optional<std::string> runway_ident) {
  const GeoPoint threshold{threshold_lat_deg, threshold_lon_deg};
  const GeoPoint opposite{opposite_lat_deg, opposite_lon_deg};
  return RunwayCenterlineGeometry{.threshold = threshold,
                                  .opposite_threshold = opposite,
                                  .runway_ident = std::move(runway_ident),
                                  .heading_deg = initial_bearing_deg(threshold, opposite),
                                  .length_m = distance_m(threshold, opposite)};
}

RunwayCenterlineGeometry RunwayCenterlineGeometry::from_heading_length(double threshold_lat_deg,
                                                                       double threshold_lon_deg, double heading_deg,
                                                                       double length_m,
                                                                       std::optional<std::string> runway_ident) {
  const GeoPoint threshold{threshold_lat_deg, threshold_lon_deg};
  const double length = length_m > 0.0 ? length_m : 0.0;  // 0.0 first: NaN becomes 0.0
  // The clamped length is used both to place the far threshold and as the stored length, so the
  // two agree. With length 0 the thresholds coincide and is_valid is false.
  return RunwayCenterlineGeometry{.threshold = threshold,
                                  .opposite_threshold = destination_point(threshold, heading_deg, length),
                                  .runway_ident = std::move(runway_ident),
                                  .heading_deg = normalize_heading_deg(heading_deg),
                                  .length_m = length};
}

bool RunwayCenterlineGeometry::is_valid() const {
  if (!threshold || !opposite_threshold) return false;
  // A NaN coordinate measures as 0.0 and therefore fails this test, as do thresholds exactly 1.0 m
  // apart.
  return distance_m(*threshold, *opposite_threshold) > 1.0;
}

Json RunwayCenterlineGeometry::to_dict() const {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.append_new("threshold", point_json(threshold));
  members.append_new("opposite_threshold", point_json(opposite_threshold));
  members.append_new("runway_ident", to_json_value(runway_ident));
  members.append_new("heading_deg", to_json_value(heading_deg));
  members.append_new("length_m", to_json_value(length_m));
  members.append_new("is_valid", Json(is_valid()));
  return out;
}

}  // namespace flyvane_v2::core
