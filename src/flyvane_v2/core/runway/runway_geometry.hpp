// The client's geodesy on one spherical earth: a latitude/longitude point, a directed
// runway centerline between two thresholds, and pure functions on them. No I/O, no state.
// Angles are degrees at every interface, distances metres; nothing here rounds.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

inline constexpr double EARTH_RADIUS_M = 6371000.0;

struct GeoPoint {
  double lat_deg;
  double lon_deg;

  // {"lat_deg", "lon_deg"} as stored.
  [[nodiscard]] Json to_dict() const;
  bool operator==(const GeoPoint&) const = default;
};

// An offset in metres on the local plane: x east, y north.
using LocalXY = std::pair<double, double>;

// One directed centerline from `threshold` towards `opposite_threshold`. Nothing keeps
// heading_deg or length_m consistent with the thresholds; is_valid looks at the thresholds.
struct RunwayCenterlineGeometry {
  std::optional<GeoPoint> threshold{};
  std::optional<GeoPoint> opposite_threshold{};
  std::optional<std::string> runway_ident{};  // stored unchanged
  std::optional<double> heading_deg{};
  std::optional<double> length_m{};  // metres

  // Heading and length measured between the two thresholds.
  [[nodiscard]] static RunwayCenterlineGeometry from_thresholds(double threshold_lat_deg, double threshold_lon_deg,
                                                                double opposite_lat_deg, double opposite_lon_deg,
                                                                std::optional<std::string> runway_ident = std::nullopt);
  // The far threshold placed `length_m` along `heading_deg`; a negative or NaN length is 0.0.
  [[nodiscard]] static RunwayCenterlineGeometry from_heading_length(
      double threshold_lat_deg, double threshold_lon_deg, double heading_deg, double length_m,
      std::optional<std::string> runway_ident = std::nullopt);

  // Both thresholds set and more than 1.0 m apart on the sphere.
  [[nodiscard]] bool is_valid() const;
  // {"threshold", "opposite_threshold", "runway_ident", "heading_deg", "length_m", "is_valid"}.
  [[nodiscard]] Json to_dict() const;
  bool operator==(const RunwayCenterlineGeometry&) const = default;
};

// Floored remainder by 360.0: [0, 360) (a negative value within about 2.8e-14 of zero gives
// exactly 360.0); NaN and the infinities give NaN.
[[nodiscard]] double normalize_heading_deg(double heading_deg);

// The functions below throw std::domain_error("math domain error") where an infinite value
// reaches a sine or cosine, or an inverse-sine argument leaves [-1, 1]; NaN propagates.

// The point `distance_m` along the great circle leaving `origin` on `bearing_deg`. A distance
// of 0.0 or less returns the origin. The longitude is not wrapped (it may pass +-180).
[[nodiscard]] GeoPoint destination_point(const GeoPoint& origin, double bearing_deg, double distance_m);
// Haversine distance in metres; a NaN coordinate gives 0.0.
[[nodiscard]] double distance_m(const GeoPoint& a, const GeoPoint& b);
// Initial great-circle bearing from a towards b, [0, 360); identical points give 0.0.
[[nodiscard]] double initial_bearing_deg(const GeoPoint& a, const GeoPoint& b);
// Equirectangular offset of `point` from `reference`. The longitude difference is taken the
// short way round, in [-180, 180): a point just across the antimeridian lies metres away,
// not most of the way round the earth. An infinite difference stays infinite.
[[nodiscard]] LocalXY local_xy_m(const GeoPoint& reference, const GeoPoint& point);
// Euclidean length without intermediate overflow or underflow.
[[nodiscard]] double vector_length_m(const LocalXY& vector_xy_m);

}  // namespace flyvane_v2::core
