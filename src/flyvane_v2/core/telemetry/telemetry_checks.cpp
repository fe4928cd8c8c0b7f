#include "flyvane_v2/core/telemetry/telemetry_checks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/text.hpp"

namespace flyvane_v2::core {

namespace {

constexpr double COORD_SENTINEL_TOL_DEG = 0.01;
constexpr double GROUND_TELEPORT_MAX_KTS = 220.0;
constexpr double AIRBORNE_TELEPORT_MAX_KTS = 900.0;
constexpr double GROUND_TELEPORT_SPEED_BUFFER_KTS = 80.0;
constexpr double AIRBORNE_TELEPORT_SPEED_BUFFER_KTS = 250.0;
constexpr double POSITION_JUMP_WITHOUT_TIME_NM = 0.25;
constexpr double GROUND_CONTEXT_MAX_ALT_FT = 150.0;
constexpr double XPLANE_AIRBORNE_GROUNDLIKE_SPEED_KTS = 140.0;
constexpr double TIMESTAMP_MONOTONIC_EPSILON_SEC = 0.001;
constexpr double TIMESTAMP_FLOAT_TOLERANCE_SEC = 0.000001;
constexpr double SIM_RATE_ACCELERATION_MIN = 1.15;
constexpr double SIM_RATE_MAX_PLAUSIBILITY_SCALE = 8.0;
constexpr double EARTH_RADIUS_NM = 3440.065;

// The sample's fields are typed, so only the numeric cases remain: NaN and infinities
// count as no number.
using json_readers::finite_or_none;

double number_or_zero(const std::optional<double>& value) { return finite_or_none(value).value_or(0.0); }

// True when the position is unusable: out of range, or one of the simulators' placeholder
// positions (0, 0) and (0, +90). A missing position is not this test's concern.
bool has_invalid_coordinate_pair(const TelemetrySample& sample) {
  const auto lat = finite_or_none(sample.lat);
  const auto lon = finite_or_none(sample.lon);
  if (!lat || !lon) return false;
  const double abs_lat = std::fabs(*lat);
  const double abs_lon = std::fabs(*lon);
  if (abs_lat > 90.0 || abs_lon > 180.0) return true;
  if (abs_lat <= COORD_SENTINEL_TOL_DEG && std::fabs(*lon - 90.0) <= COORD_SENTINEL_TOL_DEG) return true;
  if (abs_lat <= COORD_SENTINEL_TOL_DEG && abs_lon <= COORD_SENTINEL_TOL_DEG) return true;
  return false;
}

// Multiplied by one factor, not (degrees * pi) / 180: the two differ in the last bit,
// and the implied speed is reported and compared against the teleport limits.
constexpr double kDegreesToRadians = std::numbers::pi / 180.0;
double radians(double degrees) { return degrees * kDegreesToRadians; }

double haversine_nm(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = radians(lat1);
  const double phi2 = radians(lat2);
  const double d_phi = radians(lat2 - lat1);
  const double d_lambda = radians(lon2 - lon1);
  const double sin_half_phi = std::sin(d_phi / 2.0);
  const double sin_half_lambda = std::sin(d_lambda / 2.0);
  // Squares first, then the cosine product times the square (same grouping as the formula).
  const double sin2_half_phi = sin_half_phi * sin_half_phi;
  const double sin2_half_lambda = sin_half_lambda * sin_half_lambda;
  const double a = sin2_half_phi + std::cos(phi1) * std::cos(phi2) * sin2_half_lambda;
  const double c = 2.0 * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1.0 - a)));
  return EARTH_RADIUS_NM * c;
}

// True when the sample may be on or near the ground, where the tighter teleport limit holds.
bool sample_ground_like(const TelemetrySample& sample) {
  if (sample.on_ground == true || sample.wow == true) return true;
  const bool explicit_airborne = sample.on_ground == false || sample.wow == false;
  const double speed = std::max(number_or_zero(sample.gs_kts), number_or_zero(sample.ias_kts));
  const auto radio = finite_or_none(sample.radio_alt_ft);
  const auto agl = finite_or_none(sample.alt_agl_ft);
  const bool radio_low = radio && *radio <= GROUND_CONTEXT_MAX_ALT_FT;
  const bool height_low = agl && *agl <= GROUND_CONTEXT_MAX_ALT_FT;
  if (!radio_low && !height_low) return false;
  // X-Plane reports low fast flight with an explicit airborne flag (e.g. a low pass).
  const bool xplane = text::to_lower(text::strip(sample.sim)).starts_with("xplane");
  if (xplane && explicit_airborne && speed >= XPLANE_AIRBORNE_GROUNDLIKE_SPEED_KTS) return false;
  return true;
}

// Simulation rate applied to elapsed time: real time below the acceleration threshold,
// capped so a bogus rate cannot hide a teleport entirely.
double sample_sim_rate(const TelemetrySample& sample) {
  const auto rate = finite_or_none(sample.sim_rate);
  if (!rate || *rate < SIM_RATE_ACCELERATION_MIN) return 1.0;
  return std::max(1.0, std::min(*rate, SIM_RATE_MAX_PLAUSIBILITY_SCALE));
}

}  // namespace

TelemetrySamplePlausibility assess_telemetry_sample_plausibility(const TelemetrySample& sample,
                                                                 const TelemetrySample* previous_sample) {
  const auto sample_ts = finite_or_none(sample.ts);
  if (!sample_ts) return {.accepted = false, .reason = "invalid_timestamp", .implied_speed_kts = std::nullopt};
  if (has_invalid_coordinate_pair(sample)) {
    return {.accepted = false, .reason = "invalid_coordinate_sentinel", .implied_speed_kts = std::nullopt};
  }
  const TelemetrySamplePlausibility ok{.accepted = true, .reason = "ok", .implied_speed_kts = std::nullopt};
  if (previous_sample == nullptr) return ok;

  const TelemetrySample& previous = *previous_sample;
  const auto previous_ts = finite_or_none(previous.ts);
  if (previous_ts && *sample_ts < *previous_ts - TIMESTAMP_MONOTONIC_EPSILON_SEC) {
    return {.accepted = false, .reason = "timestamp_rewind", .implied_speed_kts = std::nullopt};
  }
  const auto previous_lat = finite_or_none(previous.lat);
  const auto previous_lon = finite_or_none(previous.lon);
  const auto lat = finite_or_none(sample.lat);
  const auto lon = finite_or_none(sample.lon);
  if (!previous_lat || !previous_lon || !lat || !lon) return ok;
  if (!previous_ts) return ok;

  const double distance_nm = haversine_nm(*previous_lat, *previous_lon, *lat, *lon);
  // May be down to -1 ms: the rewind rule lets such a step pass, and it lands here.
  const double dt = *sample_ts - *previous_ts;
  if (dt <= TIMESTAMP_MONOTONIC_EPSILON_SEC + TIMESTAMP_FLOAT_TOLERANCE_SEC) {
    if (distance_nm > POSITION_JUMP_WITHOUT_TIME_NM) {
      return {.accepted = false, .reason = "position_jump_without_time", .implied_speed_kts = std::nullopt};
    }
    return ok;
  }

  const bool ground_like = sample_ground_like(previous) && sample_ground_like(sample);
  const double effective_dt = ground_like ? dt : dt * std::max(sample_sim_rate(previous), sample_sim_rate(sample));
  const double implied_speed_kts = distance_nm / effective_dt * 3600.0;
  const double observed_speed_kts = std::max({number_or_zero(previous.gs_kts), number_or_zero(sample.gs_kts),
                                              number_or_zero(previous.ias_kts), number_or_zero(sample.ias_kts)});
  const double speed_limit_kts =
      ground_like ? std::max(GROUND_TELEPORT_MAX_KTS, observed_speed_kts + GROUND_TELEPORT_SPEED_BUFFER_KTS)
                  : std::max(AIRBORNE_TELEPORT_MAX_KTS, observed_speed_kts + AIRBORNE_TELEPORT_SPEED_BUFFER_KTS);
  if (implied_speed_kts > speed_limit_kts) {
    return {.accepted = false, .reason = "position_teleport", .implied_speed_kts = implied_speed_kts};
  }
  return {.accepted = true, .reason = "ok", .implied_speed_kts = implied_speed_kts};
}

TelemetryDispatchValidity assess_telemetry_dispatch_validity(const TelemetrySample* sample,
                                                             const TelemetryIntegrityDecision* integrity_decision) {
  if (sample == nullptr) return {.transmit = false, .reason = "missing_sample"};

  // The first non-empty of the decision's clock state and the sample's own state; an
  // empty decision state falls back rather than hiding the sample's.
  std::string_view clock_state = "unknown";
  if (integrity_decision != nullptr && !integrity_decision->clock_state.empty()) {
    clock_state = integrity_decision->clock_state;
  } else if (sample->integrity_state.has_value() && !sample->integrity_state->empty()) {
    clock_state = *sample->integrity_state;
  }
  if (text::to_lower(text::strip(clock_state)) == "recovery_warming") {
    return {.transmit = false, .reason = "recovery_warming"};
  }
  if (integrity_decision != nullptr && !integrity_decision->accepted_for_backend_stream) {
    return {.transmit = false, .reason = "integrity_held"};
  }
  if (!sample->lat.has_value() || !sample->lon.has_value()) return {.transmit = false, .reason = "missing_position"};
  const auto lat = finite_or_none(sample->lat);
  const auto lon = finite_or_none(sample->lon);
  if (!lat || !lon) return {.transmit = false, .reason = "non_finite_position"};
  if (std::fabs(*lat) > 90.0 || std::fabs(*lon) > 180.0 || has_invalid_coordinate_pair(*sample)) {
    return {.transmit = false, .reason = "invalid_position"};
  }
  return {.transmit = true, .reason = "valid"};
}

bool coerce_sample_timestamp_monotonic(TelemetrySample& sample, const TelemetrySample* previous_sample) {
  const auto sample_ts = finite_or_none(sample.ts);
  if (!sample_ts || previous_sample == nullptr) return false;
  if (has_invalid_coordinate_pair(sample)) return false;
  const auto previous_ts = finite_or_none(previous_sample->ts);
  if (!previous_ts) return false;
  if (*sample_ts >= *previous_ts - TIMESTAMP_MONOTONIC_EPSILON_SEC) return false;
  sample.ts = *previous_ts + TIMESTAMP_MONOTONIC_EPSILON_SEC;
  return true;
}

}  // namespace flyvane_v2::core
