/*
 * Projects an aircraft position onto the line from the runway threshold to the opposite threshold,
 * in metres relative to the threshold. analyze_sample forwards to analyze_position, which tests
 * geometry and position in turn, returns a skipped result at the first test that fails, and
 * otherwise fills the result from a dot and a cross product. side then turns the signed offset
 * into text. Calls change no engine state; they read thresholds afresh, so a changed tolerance
 * applies from the next call.
 */
#include "flyvane_v2/core/landing/centerline_engine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
namespace {

// Leaves valid false and the measurements unset; a caller may still fill in what it knows, as the
// missing-position branch does.
CenterlineDeviationResult skipped(const char* message, const char* flag) {
  CenterlineDeviationResult result;
  result.messages.emplace_back(message);
  result.flags.emplace_back(flag);
  return result;
}

}  // namespace

Json CenterlineDeviationResult::to_dict() const {
  Json out = Json::object();
  // The keys below are all distinct, so append_new is not given a name the object already holds;
  // keep that when adding a field.
  auto& members = out.get_ref<Json::object_t&>();
  members.append_new("valid", Json(valid));
  members.append_new("lateral_deviation_m", to_json_value(lateral_deviation_m));
  members.append_new("lateral_side", to_json_value(lateral_side));
  members.append_new("along_track_m", to_json_value(along_track_m));
  members.append_new("runway_length_m", to_json_value(runway_length_m));
  members.append_new("within_runway_segment", to_json_value(within_runway_segment));
  members.append_new("distance_from_threshold_m", to_json_value(distance_from_threshold_m));
  members.append_new("messages", to_json_value(messages));
  members.append_new("flags", to_json_value(flags));
  return out;
}

// A null argument is replaced because side dereferences thresholds without a test; code that
// reassigns the public pointer must keep it non-null too.
CenterlineEngine::CenterlineEngine(std::shared_ptr<CenterlineThresholds> thresholds_in)
    : thresholds(thresholds_in ? std::move(thresholds_in) : std::make_shared<CenterlineThresholds>()) {}

CenterlineDeviationResult CenterlineEngine::analyze_sample(const TelemetrySample& sample,
                                                           const RunwayCenterlineGeometry* geometry) const {
  return analyze_position(sample.lat, sample.lon, geometry);
}

CenterlineDeviationResult CenterlineEngine::analyze_position(std::optional<double> aircraft_lat_deg,
                                                             std::optional<double> aircraft_lon_deg,
                                                             const RunwayCenterlineGeometry* geometry) const {
  if (geometry == nullptr) {
    return skipped("Centerline analysis skipped: runway geometry unavailable.", "geometry_missing");
  }
  if (!geometry->is_valid())
    return skipped("Centerline analysis skipped: runway geometry invalid.", "geometry_invalid");
  // Tested after the geometry, so when both are missing the flag is geometry_missing.
  if (!aircraft_lat_deg || !aircraft_lon_deg) {
    CenterlineDeviationResult result =
        skipped("Centerline analysis skipped: aircraft position missing.", "position_missing");
    result.runway_length_m = geometry->length_m;
    return result;
  }
  if (!geometry->threshold || !geometry->opposite_threshold) {
    return skipped("Centerline analysis skipped: runway endpoints unavailable.", "geometry_missing");
  }
  const GeoPoint& threshold = *geometry->threshold;
  const auto [vx, vy] = local_xy_m(threshold, *geometry->opposite_threshold);
  const double runway_length = vector_length_m({vx, vy});
  // Written as a negated comparison so that a NaN length is rejected too; it also keeps the
  // divisions below away from zero.
  if (!(runway_length > 1.0)) {
    return skipped("Centerline analysis skipped: runway vector too short.", "geometry_invalid");
  }
  const LocalXY aircraft_vector = local_xy_m(threshold, GeoPoint{*aircraft_lat_deg, *aircraft_lon_deg});
  const auto [px, py] = aircraft_vector;
  // With a runway vector of (0, 2000) and an aircraft at (30, 500), along track is 1000000 / 2000
  // = 500 and the signed offset is -60000 / 2000 = -30, so 30 m to the right.
  const double along_track = (px * vx + py * vy) / runway_length;
  const double signed_cross_track = (vx * py - vy * px) / runway_length;  // positive: left of the centerline
  const double lateral_abs = std::abs(signed_cross_track);

  CenterlineDeviationResult result;
  result.valid = true;
  result.lateral_deviation_m = lateral_abs;
  result.lateral_side = side(signed_cross_track, lateral_abs);
  result.along_track_m = along_track;
  // The geometry's own length is reported when set, but the segment test below uses the measured
  // vector, so the two can disagree near the far end.
  result.runway_length_m = geometry->length_m ? *geometry->length_m : runway_length;
  result.within_runway_segment = along_track >= 0.0 && along_track <= runway_length;
  // Straight-line distance, lateral offset included: (30, 500) gives about 500.9, not 500.
  result.distance_from_threshold_m = vector_length_m(aircraft_vector);
  return result;
}

std::string CenterlineEngine::side(double signed_cross_track_m, double lateral_abs_m) const {
  // A negative tolerance acts as 0, so an offset of exactly zero still reads "center" and does not
  // reach the sign test.
  const double tolerance = std::max(0.0, thresholds->centerline_tolerance_m);
  if (lateral_abs_m <= tolerance) return "center";
  return signed_cross_track_m > 0.0 ? "left" : "right";
}

}  // namespace flyvane_v2::core
