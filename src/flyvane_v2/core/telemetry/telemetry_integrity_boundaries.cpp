// Tests on a pair of observations: source and aircraft boundaries, source clock jumps,
// position metrics and plausibility, and the compact observation summary.
#include <algorithm>
#include <cmath>
#include <limits>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity_detail.hpp"

namespace flyvane_v2::core::integrity_detail {
namespace {

// Compares a previous observation with the current one and condenses single observations, reading
// only the arguments and keeping nothing between calls. Position checks run as a chain:
// position_metrics turns distance and elapsed time into an implied speed, ground_like helps
// position_limit_kts pick a ceiling, and position_is_teleport compares the two.
// position_continuous runs that chain with wall time scaled by the simulation rate. A null
// previous observation yields no boundary, no metrics and no teleport, so the first observation
// needs no special handling by a caller.
constexpr double kJumpFloorSec = 30.0;
constexpr double kJumpMarginSec = 5.0;
constexpr double kJumpRateFloor = 8.0;
constexpr double kNoTimeSec = 1e-06;
constexpr double kNoTimeDistanceNm = 0.25;
constexpr double kGroundLikeHeightFt = 100.0;
constexpr double kGroundLikeSpeedKts = 120.0;
constexpr double kGroundLimitFloorKts = 220.0;
constexpr double kGroundMarginKts = 80.0;
constexpr double kAirLimitFloorKts = 900.0;
constexpr double kAirMarginKts = 250.0;
constexpr std::size_t kFingerprintLength = 20;

}  // namespace

// Both bounds are inclusive. A rejected or absent rate still comes back as 1.0, so callers can
// multiply by it, and must read the valid flag to tell it from a real 1.0.
ValidatedRate validated_sim_rate(const std::optional<double>& value) {
  const std::optional<double> parsed = finite(value);
  if (!parsed || *parsed < TelemetryIntegrityTracker::MIN_SIM_RATE || *parsed > TelemetryIntegrityTracker::MAX_SIM_RATE) {
    return {1.0, false};
  }
  return {*parsed, true};
}

// The first difference found wins, in the order simulator, generation, instance. A generation or
// instance id missing on either side proves nothing and is not reported as a change.
std::optional<std::string_view> source_boundary_reason(const Observation* previous, const Observation& current) {
  if (previous == nullptr) return std::nullopt;
  if (previous->simulator != current.simulator) return "simulator_source_changed";
  if (previous->source_generation && current.source_generation &&
      *previous->source_generation != *current.source_generation) {
    return "source_generation_changed";
  }
  if (!previous->source_instance_id || !current.source_instance_id || previous->source_instance_id->empty() ||
      current.source_instance_id->empty()) {
    return std::nullopt;
  }
  if (*previous->source_instance_id != *current.source_instance_id) return "source_instance_changed";
  return std::nullopt;
}

std::optional<std::string_view> aircraft_reload_boundary(const Observation* previous, const Observation& current) {
  if (previous == nullptr) return std::nullopt;
  // Only a true flag on the current observation suppresses both generation checks below; the
  // previous observation's flag is not consulted.
  if (current.locked_session_identity_continuity == true) return std::nullopt;
  if (previous->aircraft_identity_generation && current.aircraft_identity_generation &&
      *previous->aircraft_identity_generation != *current.aircraft_identity_generation) {
    return "aircraft_identity_generation_changed";
  }
  if (previous->profile_generation && current.profile_generation &&
      *previous->profile_generation != *current.profile_generation) {
    return "profile_generation_changed";
  }
  return std::nullopt;
}

bool source_clock_jump(const std::optional<double>& source_delta, const std::optional<double>& wall_delta,
                       double reported_rate) {
  // A missing, repeated or backward source clock is not a forward jump, so it returns false here.
  if (!source_delta || *source_delta <= 0.0) return false;
  const double wall = std::max(0.0, wall_delta.value_or(0.0));
  // The rate is raised to at least 8 so a simulator running faster than it reports is tolerated.
  // With 10 s of wall time at rate 1 the allowance is 10 * 8 + 5 = 85 s; with 1 s it is 13 s, so
  // the 30 s floor applies. A delta equal to the allowance passes.
  const double allowance = std::max(kJumpFloorSec, wall * std::max(reported_rate, kJumpRateFloor) + kJumpMarginSec);
  return *source_delta > allowance;
}

PositionMetrics position_metrics(const Observation* previous, const Observation& current, double logical_delta) {
  if (previous == nullptr || !previous->lat || !previous->lon || !current.lat || !current.lon) return {};
  const double distance = haversine_nm(*previous->lat, *previous->lon, *current.lat, *current.lon);
  // Avoids dividing by zero or by a negative delta. A move above 0.25 NM in no time becomes an
  // infinite speed, which exceeds any finite limit; a smaller one counts as jitter with speed 0.
  if (logical_delta <= kNoTimeSec) {
    return {distance, distance > kNoTimeDistanceNm ? std::numeric_limits<double>::infinity() : 0.0};
  }
  // NM per second times 3600 gives knots: 0.5 NM in 2 s is 900 kts.
  return {distance, distance / logical_delta * 3600.0};
}

bool ground_like(const Observation& observation) {
  if (observation.wow == true || observation.on_ground == true) return true;
  // Radio altitude takes precedence over the AGL value whenever it is set. Reaching this point
  // does not mean airborne: false or absent ground flags still allow a low, slow aircraft to
  // qualify, with missing speeds read as 0.
  const std::optional<double> height = observation.radio_alt_ft ? observation.radio_alt_ft : observation.alt_agl_ft;
  if (!height) return false;
  return *height <= kGroundLikeHeightFt &&
         std::max(observation.gs_kts.value_or(0.0), observation.ias_kts.value_or(0.0)) < kGroundLikeSpeedKts;
}

// The limit grows with the highest ground or indicated speed in either observation, so a fast
// aircraft is not flagged for its own motion. On the ground, 100 kts gives the 220 floor and 180
// kts gives 260; in the air, 450 kts gives the 900 floor and 700 kts gives 950.
double position_limit_kts(const Observation* previous, const Observation& current) {
  if (previous == nullptr) return kAirLimitFloorKts;
  const double fastest = std::max({previous->gs_kts.value_or(0.0), previous->ias_kts.value_or(0.0),
                                   current.gs_kts.value_or(0.0), current.ias_kts.value_or(0.0)});
  // Both ends must be ground-like; a takeoff or landing pair gets the wider air limit.
  if (ground_like(*previous) && ground_like(current)) return std::max(kGroundLimitFloorKts, fastest + kGroundMarginKts);
  return std::max(kAirLimitFloorKts, fastest + kAirMarginKts);
}

bool position_is_teleport(const Observation* previous, const Observation& current,
                          const std::optional<double>& implied_speed) {
  // Without an implied speed, as when a coordinate is missing, there is no evidence of a teleport.
  if (previous == nullptr || !implied_speed) return false;
  return *implied_speed > position_limit_kts(previous, current);
}

bool position_continuous(const Observation& previous, const Observation& current, double wall_delta,
                         double reported_rate) {
  const double rate = std::clamp(reported_rate, 1.0, 8.0);
  // The 1 ms minimum keeps zero or negative wall time out of the no-time branch of
  // position_metrics, so even a tiny move then implies a high speed. Normally 2 s at rate 4
  // credits 8 s, and 1 NM implies 450 kts.
  const double credited = std::max(0.001, wall_delta * rate);
  const PositionMetrics metrics = position_metrics(&previous, current, credited);
  return !position_is_teleport(&previous, current, metrics.implied_speed_kts);
}

// A source sequence wins even when it is 0. A result of 0 can also mean that neither sequence was
// present.
std::int64_t observation_sequence(const Observation& observation) {
  if (observation.source_packet_sequence) return *observation.source_packet_sequence;
  return observation.listener_packet_sequence.value_or(0);
}

std::optional<std::string> source_instance_fingerprint(const std::optional<std::string>& value) {
  const std::optional<std::string> text = clean_text(value);
  if (!text) return std::nullopt;
  // Hashing the cleaned text makes surrounding whitespace irrelevant. The first 20 hex digits keep
  // 80 bits of the digest.
  return sha256_hex(*text).substr(0, kFingerprintLength);
}

// Each key is assigned on every call, so the record's shape does not depend on which readings are
// present. The instance id appears only as its fingerprint.
Json observation_summary(const Observation& observation, const std::optional<double>& logical_timestamp,
                         std::string_view integrity_decision) {
  Json out = Json::object();
  out["sequence"] = observation_sequence(observation);
  out["logical_timestamp"] = to_json_value(rounded(logical_timestamp, 3));
  out["source_timestamp"] = to_json_value(observation.raw_source_timestamp);
  out["received_timestamp_utc"] = to_json_value(utc_text(observation.receive_wall_timestamp));
  out["received_monotonic"] = pyfloat::round_to(observation.receive_monotonic_timestamp, 3);
  out["latitude"] = to_json_value(observation.lat);
  out["longitude"] = to_json_value(observation.lon);
  out["altitude_msl_ft"] = to_json_value(observation.alt_msl_ft);
  out["groundspeed_kts"] = to_json_value(observation.gs_kts);
  out["heading_deg"] = to_json_value(observation.heading_deg);
  out["track_deg"] = to_json_value(observation.track_deg);
  out["sim_rate"] = to_json_value(observation.reported_sim_rate);
  out["source"] = observation.simulator;
  out["source_generation"] = to_json_value(observation.source_generation);
  out["source_instance_fingerprint"] = to_json_value(source_instance_fingerprint(observation.source_instance_id));
  out["aircraft_identity_generation"] = to_json_value(observation.aircraft_identity_generation);
  out["profile_generation"] = to_json_value(observation.profile_generation);
  out["pause_active"] = to_json_value(observation.explicit_pause_state);
  out["slew_active"] = to_json_value(observation.explicit_slew_state);
  out["replay_active"] = to_json_value(observation.replay_state);
  out["aircraft_loading"] = to_json_value(observation.aircraft_loading_state);
  out["integrity_decision"] = integrity_decision;
  return out;
}

// Rounding keeps tiny noise from making two payloads look different: 120.01 and 120.04 kts both
// become 120.0. Absent fields compare equal to absent ones. Heading, track and MSL altitude are
// left out, so a change in those alone leaves the fingerprint equal.
DynamicFingerprint dynamic_fingerprint(const Observation& observation) {
  return DynamicFingerprint{
      .lat = rounded(observation.lat, 5),
      .lon = rounded(observation.lon, 5),
      .radio_alt_ft = rounded(observation.radio_alt_ft, 1),
      .alt_agl_ft = rounded(observation.alt_agl_ft, 1),
      .gs_kts = rounded(observation.gs_kts, 1),
      .ias_kts = rounded(observation.ias_kts, 1),
      .vs_fpm = rounded(observation.vs_fpm, 0),
      .on_ground = observation.on_ground,
      .wow = observation.wow,
  };
}

}  // namespace flyvane_v2::core::integrity_detail
