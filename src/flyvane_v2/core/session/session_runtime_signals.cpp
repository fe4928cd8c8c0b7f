// Phase input signals (speed, height, vertical speed, ground state), the fuelling and
// shutdown predicates, and the takeoff configuration, roll and intent judgements.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {
namespace {

// Turns a telemetry sample, often together with the one before it, into the speed, height, ground,
// fuelling, shutdown and takeoff judgements that the session's phase logic reads. Most helpers
// work from the samples alone. Fuelling keeps a baseline, an increase count and a last increase
// time in the session, so a sample has to be observed before it is judged as a candidate. Takeoff
// intent keeps its duration in the session and its streak on the sample itself, so samples must be
// annotated once each and in order. The roll and intent checks share one motion measurement, which
// refuses pairs of samples that cannot be compared.
constexpr double kEarthRadiusNm = 3440.065;

double clamp_non_negative(double value) { return value > 0.0 ? value : 0.0; }  // NaN gives 0.0

// A text member as text::lower_trimmed_view reads it; empty for any other value.
std::string_view lower_trimmed_text(const Json* value, std::string& buffer) {
  if (value == nullptr || !value->is_string()) return {};
  return text::lower_trimmed_view(value->get_ref<const std::string&>(), buffer);
}

std::optional<double> normalize_heading(const std::optional<double>& heading) {
  if (!heading || !std::isfinite(*heading)) return std::nullopt;
  // fmod keeps the sign of its input, so -10 stays -10 here and becomes 350 on the next line.
  double value = std::fmod(*heading, 360.0);
  if (value < 0.0) value += 360.0;
  // Adding 360 to a tiny negative value can round to exactly 360, which must read as 0 to stay
  // below the upper bound.
  if (value >= 360.0) value -= 360.0;
  return value;
}

// Gives the smaller angle between two headings, from 0 to 180, across north as well. For 350 and
// 10: 340 + 180 = 520, which leaves 160, and 160 lies 20 from 180.
double heading_delta_deg(double a, double b) {
  double value = std::fmod(a - b + 180.0, 360.0);
  if (value < 0.0) value += 360.0;
  return std::fabs(value - 180.0);
}

// Either reading is enough; when both are missing the flaps count as not set.
bool flaps_configured(const TelemetrySample& sample) {
  return (sample.flap_ratio && *sample.flap_ratio >= 0.05) || (sample.flap_index && *sample.flap_index > 0);
}

// A light whose state is unknown does not count as on.
bool departure_lights_ready(const TelemetrySample& sample) {
  return sample.strobe_on == true || sample.landing_lights_on == true;
}

// The logical time is preferred, and the sample's own time stands in for it when absent. A time
// that is not finite gives none, so no interval is built on it.
std::optional<double> sample_time(const TelemetrySample& sample) {
  const double value = sample.logical_ts.value_or(sample.ts);
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

// ---- signals ----

double SessionTelemetryRuntimeState::haversine_nm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRad = std::numbers::pi / 180.0;
  const double phi1 = lat1 * kRad;
  const double phi2 = lat2 * kRad;
  const double s_phi = std::sin((lat2 - lat1) * kRad / 2.0);
  const double s_lambda = std::sin((lon2 - lon1) * kRad / 2.0);
  const double a = s_phi * s_phi + std::cos(phi1) * std::cos(phi2) * s_lambda * s_lambda;
  // For points on opposite sides of the globe rounding can lift a slightly above 1; the lower
  // bound keeps the square root from giving NaN. The result is in nautical miles because the
  // radius is.
  return kEarthRadiusNm * 2.0 * std::atan2(std::sqrt(a), std::sqrt(std::max(0.0, 1.0 - a)));
}

// A ground speed wins whenever it is present, even at 0 or below, which reads as 0. Airspeed is
// used only when ground speed is missing.
double SessionTelemetryRuntimeState::speed_kts(const TelemetrySample& sample) {
  if (sample.gs_kts) return clamp_non_negative(*sample.gs_kts);
  if (sample.ias_kts) return clamp_non_negative(*sample.ias_kts);
  return 0.0;
}

std::optional<double> SessionTelemetryRuntimeState::position_implied_speed_kts(const TelemetrySample& sample,
                                                                               const TelemetrySample* previous) {
  if (!previous) return std::nullopt;
  const double dt = sample.ts - previous->ts;
  // Written as a negated comparison so that a NaN interval is refused too. Very short gaps would
  // magnify small position errors, and long ones would average over unrelated motion.
  if (!(dt > 0.05) || dt > 30.0) return std::nullopt;
  if (!sample.lat || !sample.lon || !previous->lat || !previous->lon) return std::nullopt;
  const double distance = haversine_nm(*previous->lat, *previous->lon, *sample.lat, *sample.lon);
  if (!(distance > 0.0)) return std::nullopt;
  // Nautical miles per second become knots: 0.01 nm in 2 s is 18 kts.
  const double speed = distance / dt * 3600.0;
  // Slower results are treated as no evidence, so small position shifts of a standing aircraft do
  // not pass for taxiing.
  if (!std::isfinite(speed) || speed < MIN_POSITION_TAXI_SPEED_KTS) return std::nullopt;
  return speed;
}

double SessionTelemetryRuntimeState::phase_speed_kts(const TelemetrySample& sample, const TelemetrySample* previous) {
  const double reported = speed_kts(sample);
  // The position is consulted only when the reported speed is below the taxi minimum, and then it
  // can only raise the result.
  if (reported >= MIN_POSITION_TAXI_SPEED_KTS) return reported;
  const std::optional<double> implied = position_implied_speed_kts(sample, previous);
  return implied ? std::max(reported, *implied) : reported;
}

std::optional<double> SessionTelemetryRuntimeState::phase_altitude_implied_vs_fpm(const TelemetrySample& sample,
                                                                                  const TelemetrySample* previous) {
  if (!previous) return std::nullopt;
  const std::optional<double> altitude = sample.indicated_alt_ft ? sample.indicated_alt_ft : sample.alt_msl_ft;
  const std::optional<double> previous_altitude =
      previous->indicated_alt_ft ? previous->indicated_alt_ft : previous->alt_msl_ft;
  if (!altitude || !previous_altitude) return std::nullopt;
  const double dt = sample.ts - previous->ts;
  if (!(dt > 0.05) || dt > 30.0) return std::nullopt;
  // Feet per second times 60: a gain of 50 ft in 2 s is 1500 fpm.
  const double vs = (*altitude - *previous_altitude) / dt * 60.0;
  return std::isfinite(vs) ? std::optional<double>(vs) : std::nullopt;
}

// The simulator's vertical speed is feet per minute of simulator time, whatever the simulation
// rate, and so are the thresholds that read it: it is never scaled by the rate (a 2,500 fpm
// climb at rate 10 is a 2,500 fpm climb, not a level 250).
double SessionTelemetryRuntimeState::phase_vertical_speed_fpm(const TelemetrySample& sample,
                                                              const TelemetrySample* previous) {
  // A missing vertical speed reads as 0, the same as level flight.
  const double raw = sample.vs_fpm.value_or(0.0);
  SampleFieldFreshness freshness(sample);
  bool authority_is_record = false;
  std::string validity_buffer;
  std::string status_buffer;
  std::string_view validity;
  std::string_view status;
  if (const FieldFreshnessEntry* typed = freshness.find_record("vs_fpm")) {
    // A record's "status" is a text, and its "validity_status" one when normalisation marked it.
    authority_is_record = true;
    if (const auto marked = typed->validity_status_text()) validity = text::lower_trimmed_view(*marked, validity_buffer);
    status = text::lower_trimmed_view(typed->record().status, status_buffer);
  } else if (const Json* authority = freshness.find("vs_fpm")) {
    authority_is_record = authority->is_object();
    if (authority_is_record) {
      validity = lower_trimmed_text(find_entry(authority, "validity_status"), validity_buffer);
      status = lower_trimmed_text(find_entry(authority, "status"), status_buffer);
    }
  }
  // Either member saying invalid is enough, even when the other one says the value is available.
  const bool declared_invalid = authority_is_record && (validity == "invalid" || status == "invalid");
  // An explicit mark of availability lets a reading equal to the sentinel through as a real value;
  // without one, that reading counts as invalid.
  const bool declared_valid = validity == "available" || validity == "available_limited";
  std::string sim_buffer;
  if (text::lower_trimmed_view(sample.sim, sim_buffer) == "xplane" &&
      (declared_invalid || (!declared_valid && raw == XPLANE_VS_INVALID_SENTINEL_FPM))) {
    // The altitude change between the two samples replaces the reading. Where it cannot be worked
    // out, for instance on a first sample, the result is 0 and not the invalid number.
    return phase_altitude_implied_vs_fpm(sample, previous).value_or(0.0);
  }
  return raw;
}

std::optional<double> SessionTelemetryRuntimeState::agl_ft(const TelemetrySample& sample) {
  // When the sample carries an evidence object, its selected height is the only source. If that is
  // no number the height is unknown, and the raw altimeters are not used in its place.
  if (sample.low_altitude_evidence && sample.low_altitude_evidence->is_object()) {
    const Json* selected = find_entry(&*sample.low_altitude_evidence, "selected_height_ft");
    if (selected && selected->is_number()) return clamp_non_negative(selected->get<double>());
    return std::nullopt;
  }
  if (!sample.radio_alt_ft) return sample.alt_agl_ft ? std::optional<double>(clamp_non_negative(*sample.alt_agl_ft))
                                                     : std::nullopt;
  const double radio = clamp_non_negative(*sample.radio_alt_ft);
  if (!sample.alt_agl_ft) return radio;
  const double agl = clamp_non_negative(*sample.alt_agl_ft);
  // The barometric-side height is taken only when no ground flag is true and the two differ
  // widely: a height of 2000 ft against a radio reading of 40 ft gives 2000, while 300 against 40
  // gives 40.
  if (sample.on_ground != true && sample.wow != true && agl >= 500.0 && radio <= 100.0 && agl - radio >= 300.0) {
    return agl;  // a radio altimeter near zero far above the ground is suspect
  }
  return radio;
}

std::optional<double> SessionTelemetryRuntimeState::touchdown_agl_ft(const TelemetrySample& sample) {
  const bool has_evidence = sample.low_altitude_evidence && sample.low_altitude_evidence->is_object();
  if (has_evidence) {
    const Json* allowed = find_entry(&*sample.low_altitude_evidence, "touchdown_use_allowed");
    const Json* selected = find_entry(&*sample.low_altitude_evidence, "selected_height_ft");
    // The selected height needs an explicit true permission here; a missing one or one of another
    // type counts as refused.
    if (allowed && allowed->is_boolean() && allowed->get<bool>() && selected && selected->is_number()) {
      return clamp_non_negative(selected->get<double>());
    }
  }
  // With a ground flag set, the raw altimeters may still answer although the evidence gave no
  // usable height.
  if (sample.on_ground == true || sample.wow == true) {
    if (sample.radio_alt_ft) return clamp_non_negative(*sample.radio_alt_ft);
    if (sample.alt_agl_ft) return clamp_non_negative(*sample.alt_agl_ft);
  }
  // This must come before agl_ft, which would hand back the very height whose use for touchdown
  // was not allowed.
  if (has_evidence) return std::nullopt;
  return agl_ft(sample);
}

bool SessionTelemetryRuntimeState::lights_off(const TelemetrySample& sample) {
  // Beacon and strobe must be known to be off, while landing and taxi lights only must not be
  // known to be on, so missing data for those two does not block the result.
  return sample.beacon_on == false && sample.strobe_on == false && sample.landing_lights_on != true &&
         sample.taxi_lights_on != true;
}

std::optional<double> SessionTelemetryRuntimeState::fuel_kg(const TelemetrySample* sample) {
  if (!sample || !sample->total_fuel_kg) return std::nullopt;
  const double fuel = *sample->total_fuel_kg;
  // A negative or non-finite total is treated as no reading, which keeps it out of the fuelling
  // deltas.
  if (!std::isfinite(fuel) || fuel < 0.0) return std::nullopt;
  return fuel;
}

// The order of the tests is the rule: a true flag decides first, then false flags, then height,
// and speed last. The text beside each state names the test that decided, and the state stays
// empty when none did.
SessionTelemetryRuntimeState::GroundDecision SessionTelemetryRuntimeState::touchdown_ground_state_of(
    const TelemetrySample& sample, double speed, std::optional<double> agl) {
  const auto& on_ground = sample.on_ground;
  const auto& wow = sample.wow;
  if (on_ground == true) return {true, "on_ground"};
  // Weight on wheels outweighs an on-ground flag that says false; the separate reason keeps the
  // conflict visible.
  if (wow == true && on_ground == false) return {true, "wow_override_on_ground_false"};
  if (wow == true) return {true, "wow"};
  if (on_ground == false && wow == false) return {false, "on_ground+wow_false"};
  if (on_ground == false) {
    // One false flag without the other to support it gives way to a height of 1.5 ft or less at up
    // to 180 kts. With both flags false, the test above has already answered.
    if (agl && *agl <= 1.5 && speed <= 180.0) return {true, "on_ground_false_but_low_agl"};
    return {false, "on_ground"};
  }
  if (wow == false) {
    if (agl && *agl <= 1.5 && speed <= 180.0) return {true, "wow_false_but_low_agl"};
    return {false, "wow"};
  }
  // From here on neither flag is known. A height of 20 ft at 70 kts counts as ground; at 100 kts
  // the same height passes all three height tests and the speed test below answers airborne.
  if (agl && *agl <= 3.0) return {true, "agl<=3ft"};
  if (agl && *agl <= 30.0 && speed <= 85.0) return {true, "agl<=30ft_speed<=85kts"};
  if (agl && *agl > 30.0) return {false, "agl>30ft"};
  if (speed <= 5.0) return {true, "speed<=5kts"};
  if (speed >= 35.0) return {false, "speed>=35kts"};
  return {std::nullopt, "unknown"};
}

bool SessionTelemetryRuntimeState::has_airborne_override_on_stale_ground(const TelemetrySample& sample, double speed,
                                                                        std::optional<double> agl, double vs) {
  // Only an on-ground flag that weight on wheels does not confirm can be overruled, and only with
  // a known height.
  if (sample.on_ground != true) return false;
  if (sample.wow == true || !agl) return false;
  if (*agl >= MIN_STRONG_AIRBORNE_AGL_FT) return true;
  // Below the strong height limit, height alone is not enough: it needs either flying speed here
  // or a climb of at least 500 fpm on the next line.
  if (*agl >= MIN_STALE_GROUND_OVERRIDE_AGL_FT && speed >= MIN_POSITION_STALE_GROUND_OVERRIDE_SPEED_KTS) return true;
  return *agl >= MIN_STALE_GROUND_OVERRIDE_AGL_FT && vs >= 500.0;
}

bool SessionTelemetryRuntimeState::phase_ground_state(const TelemetrySample& sample, double speed,
                                                      std::optional<double> agl, double vs) const {
  // This has to run first, because touchdown_ground_state_of accepts a true on-ground flag at
  // once, before looking at height.
  if (has_airborne_override_on_stale_ground(sample, speed, agl, vs)) return false;
  const std::optional<bool> state = touchdown_ground_state_of(sample, speed, agl).state;
  if (state == true) return true;
  // After a touchdown, an airborne verdict is overruled up to 25 ft and 120 kts, so a low bounce
  // does not end the ground state. Before any touchdown the verdict stands.
  if (state == false) return touchdown_.touchdown_detected && agl && *agl <= 25.0 && speed <= 120.0;
  if (touchdown_.touchdown_detected && agl && *agl <= 15.0 && speed <= 80.0) return true;
  return speed <= 5.0;
}

// ---- fuelling and shutdown ----

void SessionTelemetryRuntimeState::observe_fueling_signal(const TelemetrySample& sample,
                                                          const TelemetrySample* previous, bool on_ground,
                                                          double speed) {
  const std::optional<double> current = fuel_kg(&sample);
  // A sample without fuel data clears only the delta. Baseline, count and last increase survive,
  // so a gap in the data does not cancel a fuelling in progress.
  if (!current) {
    fueling_last_delta_kg_.reset();
    fueling_signal_state_ = "fuel_total_unavailable";
    return;
  }
  std::optional<double> previous_fuel = fuel_kg(previous);
  // The last total seen bridges a previous sample that is missing or has no fuel reading.
  if (!previous_fuel) previous_fuel = fueling_last_observed_fuel_kg_;
  if (!(on_ground && speed <= FUELING_MAX_SPEED_KTS)) {
    // Away from a standstill the baseline follows the current fuel, so only fuel gained after
    // stopping counts, and all earlier increases are forgotten.
    fueling_baseline_fuel_kg_ = current;
    fueling_last_observed_fuel_kg_ = current;
    fueling_last_increase_ts_.reset();
    fueling_positive_streak_ = 0;
    fueling_last_delta_kg_.reset();
    fueling_signal_state_ = "not_stationary";
    return;
  }
  if (!fueling_baseline_fuel_kg_) fueling_baseline_fuel_kg_ = current;
  // There is nothing to compare yet; the total is kept so that the next sample has something to
  // measure against.
  if (!previous_fuel) {
    fueling_last_observed_fuel_kg_ = current;
    fueling_last_delta_kg_.reset();
    fueling_signal_state_ = "awaiting_previous_fuel_sample";
    return;
  }
  const double delta = *current - *previous_fuel;
  fueling_last_delta_kg_ = delta;
  // The count is of increases, not of consecutive samples: a flat sample in between leaves it as
  // it is, and only a clear drop or movement sets it back to 0.
  if (delta >= FUELING_MIN_STEP_INCREASE_KG) {
    ++fueling_positive_streak_;
    fueling_last_increase_ts_ = sample.ts;
    fueling_signal_state_ = "fuel_increase_observed";
  } else if (delta <= -FUELING_RESET_DROP_KG) {
    fueling_baseline_fuel_kg_ = current;
    fueling_last_increase_ts_.reset();
    fueling_positive_streak_ = 0;
    fueling_signal_state_ = "fuel_drop_reset_baseline";
  } else {
    fueling_signal_state_ = "fuel_flat_or_below_step_threshold";
  }
  // The baseline sinks with small losses that stay under the reset threshold, so the net gain is
  // measured from the lowest total. From 1000 down to 998 and up to 1010, the gain is 12.
  if (*current < *fueling_baseline_fuel_kg_) fueling_baseline_fuel_kg_ = current;
  fueling_last_observed_fuel_kg_ = current;
}

// Reads the baseline, count and increase time that observe_fueling_signal maintains, so that must
// have seen the sample first. The two opening refusals leave the signal text alone, while later
// outcomes overwrite it.
bool SessionTelemetryRuntimeState::is_fueling_candidate(const TelemetrySample& sample, double speed) {
  if (has_been_airborne_) return false;
  // Once preflight has been left, fuelling may only go on and may not begin again.
  if (left_preflight_once_ && phase_.detected_phase != "fueling") return false;
  if (speed > FUELING_MAX_SPEED_KTS) {
    fueling_signal_state_ = "fueling_candidate_rejected_not_stationary";
    return false;
  }
  const std::optional<double> current = fuel_kg(&sample);
  if (!current || !fueling_baseline_fuel_kg_) {
    fueling_signal_state_ = "fueling_candidate_rejected_missing_fuel_total";
    return false;
  }
  const double net_increase = *current - *fueling_baseline_fuel_kg_;
  if (!fueling_last_increase_ts_) {
    fueling_signal_state_ = "fueling_candidate_rejected_no_recent_increase";
    return false;
  }
  // Time since the last increase ends a fuelling, including one already active, when the fuel
  // stops rising.
  if (sample.ts - *fueling_last_increase_ts_ > FUELING_INCREASE_TIMEOUT_SEC) {
    fueling_signal_state_ = "fueling_candidate_rejected_increase_timed_out";
    return false;
  }
  // An active fuelling needs only a recent increase; the count and net gain below apply to
  // starting one.
  if (phase_.detected_phase == "fueling") {
    fueling_signal_state_ = "fueling_active_recent_increase";
    return true;
  }
  // Both are required: repeated small steps with little net gain do not confirm, and neither does
  // one big jump when more steps are called for.
  const bool confirmed =
      fueling_positive_streak_ >= FUELING_CONFIRM_SAMPLES && net_increase >= FUELING_MIN_NET_INCREASE_KG;
  fueling_signal_state_ =
      confirmed ? "fueling_candidate_confirmed" : "fueling_candidate_rejected_below_confirmation_threshold";
  return confirmed;
}

bool SessionTelemetryRuntimeState::is_shutdown_candidate(const TelemetrySample& sample, double speed,
                                                         bool parking) const {
  if (!(has_been_airborne_ && parking)) return false;
  if (speed > 2.0) return false;
  // A known engine count settles the question by itself, and the lights are not asked.
  if (sample.engine_count_running) return *sample.engine_count_running <= 0;
  // If the engine data is declared incomplete, lights being off is not accepted as proof. Unknown
  // completeness still allows the light test.
  if (sample.engine_coverage_complete == false) return false;
  return lights_off(sample);
}

// ---- takeoff ----

std::vector<double> SessionTelemetryRuntimeState::runway_headings_from_ident(
    const std::optional<std::string>& runway_ident) {
  std::vector<double> headings;
  if (!runway_ident) return headings;
  const std::string ident = text::to_upper(text::strip(*runway_ident));
  // One or two ASCII digits not touching another digit, optionally followed by L, C or R
  // (the suffix does not change the heading, so it needs no check here).
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Walks over whole runs of digits. "09L/27R" gives 90 and 270, and a run of three or more
  // digits, such as "123", is skipped entirely instead of being cut into a shorter number.
  for (std::size_t i = 0; i < ident.size();) {
    if (!is_digit(ident[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < ident.size() && is_digit(ident[end])) ++end;
    if (end - i <= 2) {
      const int number = end - i == 1 ? ident[i] - '0' : (ident[i] - '0') * 10 + (ident[i + 1] - '0');
      // Runway 36 becomes 0 and not 360, matching the range that normalize_heading produces.
      if (number >= 1 && number <= 36) headings.push_back(static_cast<double>((number * 10) % 360));
    }
    i = end;
  }
  return headings;
}

bool SessionTelemetryRuntimeState::has_takeoff_runway_alignment_context(const TelemetrySample& sample) {
  const std::optional<double> heading = normalize_heading(sample.heading_deg);
  if (!heading) return false;
  const std::vector<double> runways = runway_headings_from_ident(sample.runway_ident);
  if (runways.empty()) return false;
  double best = 360.0;
  // An ident may name both directions, so the nearest one counts: heading 275 against 90 and 270
  // gives 175 and 5, and 5 is kept.
  for (const double runway : runways) best = std::min(best, heading_delta_deg(*heading, runway));
  return best <= TAKEOFF_RUNWAY_ALIGNMENT_MAX_DELTA_DEG;
}

std::optional<SessionTelemetryRuntimeState::MotionEvidence> SessionTelemetryRuntimeState::takeoff_motion_evidence(
    const TelemetrySample& sample, const TelemetrySample* previous) {
  if (!previous) return std::nullopt;
  // If either sample was paused, slewed, replayed or still loading, its change of speed says
  // nothing about engine thrust.
  for (const TelemetrySample* s : {&sample, previous}) {
    if (s->paused == true || s->slew_active == true || s->replay_active == true || s->aircraft_loading == true) {
      return std::nullopt;
    }
  }
  // A rebased track makes the step from the previous sample meaningless as motion.
  if (sample.track_rebase == true) return std::nullopt;
  if (sample.source_instance_id && previous->source_instance_id &&
      *sample.source_instance_id != *previous->source_instance_id) {
    return std::nullopt;
  }
  // A change of source, aircraft or profile between the samples breaks the comparison. Only two
  // known, differing values do so; a missing value on either side does not.
  for (const auto member_ptr : {&TelemetrySample::source_generation, &TelemetrySample::aircraft_identity_generation,
                                &TelemetrySample::profile_generation}) {
    const auto& a = sample.*member_ptr;
    const auto& b = previous->*member_ptr;
    if (a && b && *a != *b) return std::nullopt;
  }
  const std::optional<double> now = sample_time(sample);
  const std::optional<double> before = sample_time(*previous);
  if (!now || !before) return std::nullopt;
  const double dt = *now - *before;
  if (!std::isfinite(dt) || dt <= 0.0 || dt > TAKEOFF_MOTION_MAX_SAMPLE_GAP_SEC) return std::nullopt;
  // Both speeds come from speed_kts, so the acceleration rests on reported speeds and not on the
  // position-based speed a caller may pass in elsewhere.
  const double delta_v = speed_kts(sample) - speed_kts(*previous);
  const double acceleration = delta_v / dt;
  if (!std::isfinite(acceleration)) return std::nullopt;
  return MotionEvidence{delta_v, dt, acceleration};
}

bool SessionTelemetryRuntimeState::is_takeoff_config_candidate(const TelemetrySample& sample, double speed,
                                                               const TelemetrySample* previous) {
  // From 18 up to but not including 65 kts; at 65 annotate_takeoff_roll_candidate accepts the roll
  // on speed alone.
  if (speed < 18.0 || speed >= 65.0) return false;
  if (sample.parking_brake_set == true) return false;
  if (!has_takeoff_runway_alignment_context(sample)) return false;
  // With the runway aligned, set flaps are enough. Lights alone need 30 kts, and without either
  // the motion itself must show a rolling start.
  if (flaps_configured(sample)) return true;
  if (departure_lights_ready(sample) && speed >= 30.0) return true;
  return is_rolling_lineup_takeoff_candidate(sample, speed, previous);
}

bool SessionTelemetryRuntimeState::is_rolling_lineup_takeoff_candidate(const TelemetrySample& sample, double speed,
                                                                       const TelemetrySample* previous) {
  // A previous sample with an unknown ground state is accepted; only a known airborne one is
  // refused.
  if (!previous || previous->on_ground == false) return false;
  if (speed < 35.0 || speed_kts(*previous) < 25.0) return false;
  const auto motion = takeoff_motion_evidence(sample, previous);
  // Going from 30 to 36 kts in 2 s is 3 kts per second and passes; reaching only 33 gives 1.5 and
  // fails.
  if (!motion || motion->acceleration_kts_per_sec < 2.0) return false;
  const auto heading = normalize_heading(sample.heading_deg);
  const auto previous_heading = normalize_heading(previous->heading_deg);
  if (!heading || !previous_heading) return false;
  return heading_delta_deg(*heading, *previous_heading) <= 8.0;
}

bool SessionTelemetryRuntimeState::is_runway_context_takeoff_roll_candidate(const TelemetrySample& sample,
                                                                            double speed,
                                                                            const TelemetrySample* previous) {
  if (!previous || previous->on_ground == false || sample.parking_brake_set == true) return false;
  if (!has_takeoff_runway_alignment_context(sample)) return false;
  if (speed < RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_SPEED_KTS) return false;
  if (speed_kts(*previous) < RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_PREV_SPEED_KTS) return false;
  const auto motion = takeoff_motion_evidence(sample, previous);
  if (!motion || motion->acceleration_kts_per_sec < RUNWAY_CONTEXT_STRONG_ROLL_HANDOFF_MIN_ACCEL_KTS_PER_SEC) {
    return false;
  }
  const auto heading = normalize_heading(sample.heading_deg);
  const auto previous_heading = normalize_heading(previous->heading_deg);
  if (!heading || !previous_heading || heading_delta_deg(*heading, *previous_heading) > 6.0) return false;
  // With the runway confirmed, one sign of departure is enough; the variant without a runway asks
  // for both.
  return flaps_configured(sample) || departure_lights_ready(sample);
}

bool SessionTelemetryRuntimeState::is_missing_runway_context_takeoff_roll_candidate(
    const TelemetrySample& sample, double speed, const TelemetrySample* previous) {
  if (!previous || previous->on_ground == false || sample.parking_brake_set == true) return false;
  // This path is only for an ident that yields no heading. A readable runway that does not match
  // the aircraft's heading must not get in through here.
  if (!runway_headings_from_ident(sample.runway_ident).empty()) return false;
  const auto motion = takeoff_motion_evidence(sample, previous);
  if (!motion) return false;
  const double acceleration = motion->acceleration_kts_per_sec;
  const double previous_speed = speed_kts(*previous);
  // The small allowance lets a speed just under the immediate limit count as having reached it.
  const double gate =
      MISSING_RUNWAY_STRONG_ROLL_IMMEDIATE_HANDOFF_MIN_SPEED_KTS - MISSING_RUNWAY_STRONG_ROLL_SPEED_EPSILON_KTS;
  // A strong acceleration at this speed skips the early limits below, but the heading, flap and
  // light tests still apply.
  const bool spike = speed >= gate && previous_speed >= MISSING_RUNWAY_STRONG_ROLL_SPIKE_HANDOFF_MIN_PREV_SPEED_KTS &&
                     acceleration >= MISSING_RUNWAY_STRONG_ROLL_SPIKE_HANDOFF_MIN_ACCEL_KTS_PER_SEC;
  if (!spike) {
    if (speed < MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_SPEED_KTS) return false;
    if (previous_speed < MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_PREV_SPEED_KTS) return false;
    // The required acceleration depends on whether the speed has reached the gate.
    const double min_accel = speed >= gate ? MISSING_RUNWAY_STRONG_ROLL_IMMEDIATE_HANDOFF_MIN_ACCEL_KTS_PER_SEC
                                           : MISSING_RUNWAY_STRONG_ROLL_EARLY_HANDOFF_MIN_ACCEL_KTS_PER_SEC;
    if (acceleration < min_accel) return false;
  }
  const auto heading = normalize_heading(sample.heading_deg);
  const auto previous_heading = normalize_heading(previous->heading_deg);
  if (!heading || !previous_heading || heading_delta_deg(*heading, *previous_heading) > 5.0) return false;
  return flaps_configured(sample) && departure_lights_ready(sample);
}

SessionTelemetryRuntimeState::IntentAssessment SessionTelemetryRuntimeState::assess_takeoff_intent(
    const TelemetrySample& sample, double speed, bool on_ground, const TelemetrySample* previous) {
  // Each early refusal also clears the accumulated duration, so an interrupted roll has to build
  // up its time again from zero.
  auto exit = [this](std::string_view reason) {
    takeoff_intent_motion_duration_sec_ = 0.0;
    return IntentAssessment{false, 0, 0, reason};
  };
  if (!on_ground) return exit("airborne");
  if (sample.parking_brake_set == true) return exit("parking_brake_set");
  if (!previous) return exit("awaiting_previous_sample");
  if (previous->on_ground == false) return exit("previous_sample_not_grounded");
  const double previous_speed = speed_kts(*previous);
  if (speed < TAKEOFF_INTENT_MIN_SPEED_KTS || previous_speed <= 0.0) return exit("speed_below_takeoff_intent_window");
  bool heading_stable = false;
  bool fallback_heading_stable = false;
  const auto heading = normalize_heading(sample.heading_deg);
  const auto previous_heading = normalize_heading(previous->heading_deg);
  // Without both headings neither flag is set, so intent cannot be confirmed and the streak
  // breaks.
  if (heading && previous_heading) {
    const double delta = heading_delta_deg(*heading, *previous_heading);
    heading_stable = delta <= TAKEOFF_INTENT_MAX_HEADING_DELTA_DEG;
    fallback_heading_stable = delta <= TAKEOFF_INTENT_FALLBACK_MAX_HEADING_DELTA_DEG;
  }
  const auto motion = takeoff_motion_evidence(sample, previous);
  if (!motion) return exit("takeoff_motion_time_unavailable");
  // The streak is read from the previous sample, where annotate_takeoff_intent wrote it, while the
  // duration is kept in the session. A previous sample that was not annotated counts as a streak
  // of 0.
  const std::int64_t previous_streak = std::max<std::int64_t>(0, previous->takeoff_intent_motion_streak.value_or(0));
  const double previous_duration = std::max(0.0, takeoff_intent_motion_duration_sec_);
  // Steady heading, enough acceleration and a rising speed are needed together. Three such samples
  // in a row, 1 s apart, give a streak of 3 and a duration of 3 s; one miss puts both at 0.
  const bool continuing =
      heading_stable && motion->acceleration_kts_per_sec >= TAKEOFF_INTENT_MIN_ACCEL_KTS_PER_SEC && speed > previous_speed;
  const std::int64_t streak = continuing ? previous_streak + 1 : 0;
  const double duration = continuing ? previous_duration + motion->dt_sec : 0.0;
  takeoff_intent_motion_duration_sec_ = duration;
  const bool runway_context = has_takeoff_runway_alignment_context(sample);
  const bool flaps = flaps_configured(sample);
  const bool lighting = departure_lights_ready(sample);
  const std::string transponder = sample.transponder_mode ? text::to_lower(text::strip(*sample.transponder_mode)) : std::string();
  const bool transponder_hint =
      transponder == "ta/ra" || transponder == "tara" || transponder == "ta-ra" || transponder == "tara_on";
  // The score is reported for information: the verdict below rests on the separate conditions and
  // does not read it.
  std::int64_t score = 0;
  if (heading_stable) score += 1;
  if (duration >= TAKEOFF_INTENT_REQUIRED_ACCEL_SEC) {
    score += 2;
  } else if (streak > 0) {
    score += 1;
  }
  // Each flag adds 1 when true, so these four signs contribute 0 to 4.
  score += lighting + flaps + transponder_hint + runway_context;
  if (speed >= TAKEOFF_INTENT_FALLBACK_SPEED_KTS) score += 1;
  if (motion->acceleration_kts_per_sec >= TAKEOFF_INTENT_FALLBACK_ACCEL_KTS_PER_SEC) score += 1;
  // Lights are mandatory here and need one more sign beside them: flaps, transponder or runway.
  const bool support_ready = lighting && (flaps || transponder_hint || runway_context);
  const bool strong_motion_ready =
      heading_stable && speed >= TAKEOFF_INTENT_SUPPRESS_SPEED_KTS && duration >= TAKEOFF_INTENT_REQUIRED_ACCEL_SEC;
  // This route asks for no lights, flaps or runway, and in exchange sets its own speed, previous
  // speed and acceleration limits.
  const bool fallback_ready = fallback_heading_stable && speed >= TAKEOFF_INTENT_FALLBACK_SPEED_KTS &&
                              previous_speed >= 30.0 &&
                              motion->acceleration_kts_per_sec >= TAKEOFF_INTENT_FALLBACK_ACCEL_KTS_PER_SEC &&
                              duration >= TAKEOFF_INTENT_REQUIRED_ACCEL_SEC;
  if (strong_motion_ready && support_ready) return {true, score, streak, "takeoff_intent_supported_roll"};
  if (fallback_ready) return {true, score, streak, "takeoff_intent_strong_roll_fallback"};
  // The refusal names the first cause that applies: heading, then acceleration, then everything
  // else.
  if (!heading_stable) return {false, score, streak, "heading_not_stable"};
  if (streak <= 0) return {false, score, streak, "acceleration_not_sustained"};
  return {false, score, streak, "takeoff_intent_not_confirmed"};
}

// Writes the streak onto the sample, which the next call reads back through its previous sample.
// Annotating the same sample twice would add its interval to the duration twice.
void SessionTelemetryRuntimeState::annotate_takeoff_intent(TelemetrySample& sample, double speed, bool on_ground,
                                                           const TelemetrySample* previous) {
  const IntentAssessment intent = assess_takeoff_intent(sample, speed, on_ground, previous);
  sample.takeoff_intent_active = intent.active;
  sample.takeoff_intent_score = intent.score;
  sample.takeoff_intent_motion_streak = intent.streak;
  sample.takeoff_intent_reason = std::string(intent.reason);
}

void SessionTelemetryRuntimeState::annotate_takeoff_roll_candidate(TelemetrySample& sample, double speed,
                                                                   bool on_ground,
                                                                   const TelemetrySample* previous) const {
  // The old result is cleared before any return, so a sample that does not qualify carries no
  // earlier verdict.
  sample.takeoff_roll_candidate_active = false;
  sample.takeoff_roll_candidate_reason.reset();
  // A roll can start only on the ground, before the first flight, and out of these two phases.
  if (!on_ground || has_been_airborne_ ||
      (phase_.detected_phase != "takeoff_config" && phase_.detected_phase != "taxi_out"))
    return;
  // At 65 kts neither runway, heading, lights nor acceleration is asked for, and the previous
  // sample may be missing.
  if (speed >= 65.0) {
    sample.takeoff_roll_candidate_active = true;
    sample.takeoff_roll_candidate_reason = "takeoff_roll_speed_reached";
    return;
  }
  if (speed < 18.0) return;
  if (is_runway_context_takeoff_roll_candidate(sample, speed, previous)) {
    sample.takeoff_roll_candidate_active = true;
    sample.takeoff_roll_candidate_reason = "strong_takeoff_roll_with_runway_context";
    return;
  }
  // The two checks exclude each other, since the first needs a heading from the runway ident and
  // this one needs there to be none.
  if (is_missing_runway_context_takeoff_roll_candidate(sample, speed, previous)) {
    sample.takeoff_roll_candidate_active = true;
    sample.takeoff_roll_candidate_reason = "strong_takeoff_roll_without_runway_context";
  }
}

}  // namespace flyvane_v2::core
