// Where one aircraft position lies against one runway centerline: lateral deviation and
// side, distance along the runway from the threshold, whether it lies between the ends.
// A pure calculator: no history, one answer per call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/runway/runway_geometry.hpp"

namespace flyvane_v2::core {

struct TelemetrySample;

struct CenterlineThresholds {
  double centerline_tolerance_m = 0.75;  // metres: half-width of the "center" band
};

struct CenterlineDeviationResult {
  bool valid = false;
  std::optional<double> lateral_deviation_m{};  // metres, never negative
  std::optional<std::string> lateral_side{};    // "left", "right" or "center"
  std::optional<double> along_track_m{};        // metres, signed, never clamped
  std::optional<double> runway_length_m{};      // metres
  std::optional<bool> within_runway_segment{};
  std::optional<double> distance_from_threshold_m{};  // metres
  std::vector<std::string> messages{};
  std::vector<std::string> flags{};

  // The nine fields by name in order, unset as null, nothing rounded.
  [[nodiscard]] Json to_dict() const;
};

class CenterlineEngine {
 public:
  // Keeps the given record itself (shared with the caller); none gives a default one.
  explicit CenterlineEngine(std::shared_ptr<CenterlineThresholds> thresholds = nullptr);

  // analyze_position with the sample's lat and lon.
  [[nodiscard]] CenterlineDeviationResult analyze_sample(const TelemetrySample& sample,
                                                         const RunwayCenterlineGeometry* geometry) const;
  // Every condition that stops the analysis is a result with valid false, one message and
  // one flag.
  [[nodiscard]] CenterlineDeviationResult analyze_position(std::optional<double> aircraft_lat_deg,
                                                           std::optional<double> aircraft_lon_deg,
                                                           const RunwayCenterlineGeometry* geometry) const;

  std::shared_ptr<CenterlineThresholds> thresholds;

 private:
  [[nodiscard]] std::string side(double signed_cross_track_m, double lateral_abs_m) const;
};

}  // namespace flyvane_v2::core
