// Track, bearing, and navigation-freshness helpers bound to integrity segments. Angles in
// degrees, distances in nautical miles on a sphere of 3440.065 NM. The helpers never fail
// on bad values: anything missing, not a number or not finite gives an absent result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/result.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"

namespace flyvane_v2::core {

// Greatest age at which a navigation value (deviation or reported track) still counts as
// fresh; greater is stale, equal is fresh.
inline constexpr double NAVIGATION_FRESH_MAX_AGE_MS = 2500.0;

// An angle in [0.0, 360.0).
[[nodiscard]] std::optional<double> normalize_degrees(const std::optional<double>& value);
[[nodiscard]] std::optional<double> normalize_degrees(const Json& value);
// The unsigned smaller angle between two directions, in [0.0, 180.0].
[[nodiscard]] std::optional<double> circular_difference_deg(const std::optional<double>& left,
                                                            const std::optional<double>& right);
[[nodiscard]] std::optional<double> circular_difference_deg(const Json& left, const Json& right);
// Great-circle distance; absent outside |lat| <= 90, |lon| <= 180.
[[nodiscard]] std::optional<double> haversine_distance_nm(const std::optional<double>& lat1,
                                                          const std::optional<double>& lon1,
                                                          const std::optional<double>& lat2,
                                                          const std::optional<double>& lon2);
[[nodiscard]] std::optional<double> haversine_distance_nm(const Json& lat1, const Json& lon1, const Json& lat2,
                                                          const Json& lon2);
// True bearing from the first point towards the second; absent for coincident points.
[[nodiscard]] std::optional<double> initial_bearing_deg(const std::optional<double>& lat1,
                                                        const std::optional<double>& lon1,
                                                        const std::optional<double>& lat2,
                                                        const std::optional<double>& lon2);
[[nodiscard]] std::optional<double> initial_bearing_deg(const Json& lat1, const Json& lon1, const Json& lat2,
                                                        const Json& lon2);
// previous turned towards current by `weight` (clamped to 0..1) along the shorter way.
[[nodiscard]] std::optional<double> circular_blend_deg(const std::optional<double>& previous,
                                                       const std::optional<double>& current, double weight);
[[nodiscard]] std::optional<double> circular_blend_deg(const Json& previous, const Json& current, double weight);
// The sample's localizer ("loc") or glideslope ("gs") deviation in dots when it is fresh and
// trustworthy; an exact zero counts only with a named source and the fresh flag true. Any
// other kind is the error "navigation deviation kind must be loc or gs".
[[nodiscard]] Result<std::optional<double>> fresh_navigation_deviation(const TelemetrySample& sample,
                                                                       std::string_view kind);

// Derive track only inside continuity decisions made by the integrity tracker. One per
// session runtime, Tk thread only.
class TrackNavigationState {
 public:
  static constexpr std::size_t MAX_SERIALIZED_BYTES = 65536;

  TrackNavigationState() = default;
  void reset();

  // Normalises the headings, publishes the true track (the simulator's own when fresh, else
  // one derived from two accepted positions of one segment, smoothed) and writes the track
  // and the integrity distances into the sample. Applies the decision's track gate itself.
  void observe(TelemetrySample& sample, const TelemetryIntegrityDecision& decision,
               const IntegrityDistanceSummary& distances);
  // The same, reading the distances from an integrity summary mapping.
  void observe(TelemetrySample& sample, const TelemetryIntegrityDecision& decision, const Json& integrity_summary);

  // The 16-key track summary; integrity values copied from the given summary (none: absent).
  [[nodiscard]] Json summary(const Json* integrity_summary = nullptr) const;
  // The summary, with "rejection_reasons" emptied when it serialises above MAX_SERIALIZED_BYTES.
  [[nodiscard]] Json bounded_summary(const Json* integrity_summary = nullptr) const;

 private:
  struct Anchor {
    double lat = 0.0;
    double lon = 0.0;
    std::int64_t segment_id = 1;
  };
  void reject(std::string_view reason);

  std::optional<Anchor> anchor_;
  std::optional<double> smoothed_track_true_deg_;
  std::optional<double> current_track_true_deg_;
  std::string current_source_ = "unknown";
  std::string current_confidence_ = "unknown";
  std::optional<double> current_age_ms_;
  std::optional<double> heading_track_difference_deg_;
  std::int64_t rejected_updates_ = 0;
  ReasonCounts rejection_reasons_;
  std::optional<Json> last_rebase_;
};

}  // namespace flyvane_v2::core
