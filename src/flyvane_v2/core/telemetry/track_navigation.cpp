// Navigation geometry (angles, great circles, deviation freshness) and the session's true track.
#include "flyvane_v2/core/telemetry/track_navigation.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "flyvane_v2/base/optional_text.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity_detail.hpp"

namespace flyvane_v2::core {
namespace {

constexpr double kEarthRadiusNm = 3440.065;  // EARTH_RADIUS_NM
// Shortest leg, in nautical miles, whose bearing is used as a track in flight, a little under one
// metre. The ground limit below is twice as long, because a shorter hop gives a bearing made
// mostly of position noise.
constexpr double kMinAirborneTrackLegNm = 0.0005;  // MIN_AIRBORNE_TRACK_LEG_NM
constexpr double kMinGroundTrackLegNm = 0.001;     // MIN_GROUND_TRACK_LEG_NM
constexpr double kPi = std::numbers::pi;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

// The number conversion is the integrity tracker's general one (Python's float(), ASCII text).
std::optional<double> optional_float(const Json& value) { return integrity_detail::finite(value); }
std::optional<double> optional_float(const std::optional<double>& value) { return integrity_detail::finite(value); }

// Floored remainder, the sign following the divisor; a zero remainder is +0.0.
double floored_mod(double x, double m) {
  // Already in range (most angles are): fmod gives x itself, exactly, without the call.
  if (m > 0.0 && x > 0.0 && x < m) return x;
  // fmod keeps the sign of x, so a result whose sign differs from m is moved up by one period: for
  // x = -10 and m = 360, r is -10 and becomes 350.
  double r = std::fmod(x, m);
  if (r == 0.0) return 0.0;
  if ((r < 0.0) != (m < 0.0)) r += m;
  return r;
}

// Longitude difference in radians, wrapped into [-pi, pi).
double wrapped_delta_lon(double lon1, double lon2) {
  // Adding pi before the remainder and taking it off afterwards picks the short way round. From
  // 170 to -170 degrees the raw difference is -340, which comes out as +20, eastward across the
  // antimeridian.
  return floored_mod((lon2 - lon1) * kDegToRad + kPi, 2.0 * kPi) - kPi;
}

// The points haversine_distance_nm measures from: both coordinates finite and in range.
bool valid_position(const std::optional<double>& lat, const std::optional<double>& lon) {
  // Callers dereference the coordinates right after this check passes, so an absent value must
  // fail here. The limits themselves, 90 and 180, are accepted.
  const auto a_lat = optional_float(lat);
  const auto a_lon = optional_float(lon);
  return a_lat && a_lon && std::fabs(*a_lat) <= 90.0 && std::fabs(*a_lon) <= 180.0;
}

// An age in milliseconds: absent stays absent, negative and NaN count as 0.0.
std::optional<double> age_ms(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  // The argument order matters: std::max returns its first argument when the comparison is false,
  // so NaN gives 0.0. With the arguments swapped NaN would pass through.
  return std::max(0.0, *value);
}

}  // namespace

// Brings an angle into [0, 360), and passes on an absent result when there is no usable number.
// The other angle functions here rely on that range.
std::optional<double> normalize_degrees(const std::optional<double>& value) {
  const std::optional<double> number = optional_float(value);
  if (!number) return std::nullopt;
  const double r = floored_mod(*number, 360.0);
  // A tiny negative angle such as -1e-12 lands just below 360, or on it after rounding. Snapping
  // it to 0.0 keeps north from showing up as 360.
  if (std::fabs(r - 360.0) < 1e-9) return 0.0;
  return r;
}

std::optional<double> normalize_degrees(const Json& value) { return normalize_degrees(optional_float(value)); }

// Smallest angle between two directions, from 0 to 180, the same whichever comes first. For 350
// and 10: 340 + 180 = 520, remainder 160, minus 180 is -20, so the answer is 20. If either side is
// missing there is no answer.
std::optional<double> circular_difference_deg(const std::optional<double>& left, const std::optional<double>& right) {
  const std::optional<double> l = normalize_degrees(left);
  const std::optional<double> r = normalize_degrees(right);
  if (!l || !r) return std::nullopt;
  return std::fabs(floored_mod(*l - *r + 180.0, 360.0) - 180.0);
}

std::optional<double> circular_difference_deg(const Json& left, const Json& right) {
  return circular_difference_deg(optional_float(left), optional_float(right));
}

// Great-circle distance by the haversine formula, absent unless both points are valid. One degree
// of latitude gives about 60.04 nm.
std::optional<double> haversine_distance_nm(const std::optional<double>& lat1, const std::optional<double>& lon1,
                                            const std::optional<double>& lat2, const std::optional<double>& lon2) {
  if (!valid_position(lat1, lon1) || !valid_position(lat2, lon2)) return std::nullopt;
  const double phi1 = *lat1 * kDegToRad;
  const double phi2 = *lat2 * kDegToRad;
  const double d_phi = phi2 - phi1;
  const double d_lambda = wrapped_delta_lon(*lon1, *lon2);
  const double s_phi = std::sin(d_phi / 2.0);
  const double s_lambda = std::sin(d_lambda / 2.0);
  const double a = s_phi * s_phi + std::cos(phi1) * std::cos(phi2) * s_lambda * s_lambda;
  // Rounding can push a slightly outside 0 to 1, and the square root of a negative number would be
  // NaN, so both terms are clamped at zero.
  return kEarthRadiusNm * 2.0 * std::atan2(std::sqrt(std::max(0.0, a)), std::sqrt(std::max(0.0, 1.0 - a)));
}

std::optional<double> haversine_distance_nm(const Json& lat1, const Json& lon1, const Json& lat2, const Json& lon2) {
  return haversine_distance_nm(optional_float(lat1), optional_float(lon1), optional_float(lat2), optional_float(lon2));
}

// Direction in which the great circle leaves the first point, clockwise from true north. From (0,
// 0) to (0, 1) y is positive and x is 0, giving 90; towards (0, -1) atan2 gives -90, which is
// normalised to 270.
std::optional<double> initial_bearing_deg(const std::optional<double>& lat1, const std::optional<double>& lon1,
                                          const std::optional<double>& lat2, const std::optional<double>& lon2) {
  if (!valid_position(lat1, lon1) || !valid_position(lat2, lon2)) return std::nullopt;
  const double phi1 = *lat1 * kDegToRad;
  const double phi2 = *lat2 * kDegToRad;
  const double d_lambda = wrapped_delta_lon(*lon1, *lon2);
  const double y = std::sin(d_lambda) * std::cos(phi2);
  const double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(d_lambda);
  // With both components practically zero, as for identical points, no direction exists, and atan2
  // would return a meaningless angle.
  if (std::fabs(y) < 1e-15 && std::fabs(x) < 1e-15) return std::nullopt;
  return normalize_degrees(std::optional<double>(std::atan2(y, x) * kRadToDeg));
}

std::optional<double> initial_bearing_deg(const Json& lat1, const Json& lon1, const Json& lat2, const Json& lon2) {
  return initial_bearing_deg(optional_float(lat1), optional_float(lon1), optional_float(lat2), optional_float(lon2));
}

// Moves from previous towards current along the shorter arc by the given share, clamped to 0 to 1.
// From 350 to 10 with weight 0.4, d is 20 and the result is 358; a plain average would swing
// through south. If one side is missing the other is returned unchanged.
std::optional<double> circular_blend_deg(const std::optional<double>& previous, const std::optional<double>& current,
                                         double weight) {
  const std::optional<double> p = normalize_degrees(previous);
  const std::optional<double> c = normalize_degrees(current);
  if (!c) return p;
  if (!p) return c;
  const double w = std::max(0.0, std::min(1.0, weight));
  const double d = floored_mod(*c - *p + 180.0, 360.0) - 180.0;
  return normalize_degrees(std::optional<double>(*p + d * w));
}

std::optional<double> circular_blend_deg(const Json& previous, const Json& current, double weight) {
  return circular_blend_deg(optional_float(previous), optional_float(current), weight);
}

// Returns the localizer or glideslope deviation if it can still be used. An unknown kind is an
// error, while a missing or stale reading is a success holding no value, so callers have to check
// both levels.
Result<std::optional<double>> fresh_navigation_deviation(const TelemetrySample& sample, std::string_view kind) {
  const std::string k = text::to_lower(text::strip(kind));
  const bool loc = k == "loc";
  if (!loc && k != "gs") return Error{"ValueError", "navigation deviation kind must be loc or gs"};
  const std::optional<double>& dots = loc ? sample.loc_dev_dots : sample.gs_dev_dots;
  const std::optional<std::string>& source_field = loc ? sample.loc_dev_source : sample.gs_dev_source;
  const std::optional<bool>& fresh = loc ? sample.loc_dev_fresh : sample.gs_dev_fresh;
  const std::optional<double> age = age_ms(loc ? sample.loc_dev_age_ms : sample.gs_dev_age_ms);

  const std::optional<double> value = optional_float(dots);
  if (!value) return std::optional<double>();
  const std::string source = source_field ? text::strip(*source_field) : std::string();
  // Only an explicit false rejects here. An absent flag lets the reading go on to the age check,
  // and an absent age passes that too.
  if (fresh == false) return std::optional<double>();
  if (age && *age > NAVIGATION_FRESH_MAX_AGE_MS) return std::optional<double>();
  // A reading of zero could be a centred needle or just an unfilled field, so it counts only with
  // a named source and a fresh flag that is explicitly true. A nonzero reading needs neither.
  if (std::fabs(*value) <= 1e-12 && (source.empty() || fresh != true)) return std::optional<double>();
  return value;
}

// ---- the track state ----

void TrackNavigationState::reset() { *this = TrackNavigationState(); }

// Counts one refusal in the total and under its reason. Trimming and lower-casing keep variants of
// the same reason under one key.
void TrackNavigationState::reject(std::string_view reason) {
  std::string key = text::to_lower(text::strip(reason));
  if (key.empty()) key = "unknown";
  ++rejected_updates_;
  rejection_reasons_.add(key);
}

void TrackNavigationState::observe(TelemetrySample& sample, const TelemetryIntegrityDecision& decision,
                                   const Json& integrity_summary) {
  // Adapter for a JSON summary: it picks out the distance fields and hands over to the overload
  // below. If the summary is not an object, the distances stay absent and the confidence is
  // "unknown".
  IntegrityDistanceSummary distances;
  // Declared outside the block because a view of this text is passed on below, so the string has
  // to live until that call returns.
  std::string confidence_text;
  if (integrity_summary.is_object()) {
    const auto read = [&](std::string_view key) -> std::optional<double> {
      const auto it = integrity_summary.find(key);
      return it == integrity_summary.end() ? std::nullopt : optional_float(*it);
    };
    distances.segment_distance_nm = read("segment_distance_nm");
    distances.cumulative_valid_distance_nm = read("cumulative_valid_distance_nm");
    distances.last_accepted_leg_distance_nm = read("last_accepted_leg_distance_nm");
    if (const auto it = integrity_summary.find("distance_confidence");
        it != integrity_summary.end() && !it->is_null()) {
      confidence_text = it->is_string() ? it->get<std::string>() : pyfloat::py_str(*it);
    }
  }
  distances.distance_confidence = confidence_text.empty() ? std::string_view("unknown") : confidence_text;
  observe(sample, decision, distances);
}

void TrackNavigationState::observe(TelemetrySample& sample, const TelemetryIntegrityDecision& decision,
                                   const IntegrityDistanceSummary& distances) {
  // Headings are normalised in place first, since the heading and track difference at the end
  // reads them. heading_deg is filled from the true heading only when absent.
  sample.heading_true_deg = normalize_degrees(sample.heading_true_deg);
  sample.heading_magnetic_deg = normalize_degrees(sample.heading_magnetic_deg);
  if (!sample.heading_deg) sample.heading_deg = sample.heading_true_deg;

  // Segment ids below 1 count as segment 1, so the comparison with the anchor's segment works on
  // the same footing for each sample.
  const std::int64_t segment = std::max<std::int64_t>(1, decision.track_segment_id == 0 ? 1 : decision.track_segment_id);
  const bool accepted = decision.accepted_for_track;
  const bool rebase = decision.track_rebase;
  const bool position_valid = valid_position(sample.lat, sample.lon);

  if (rebase) {
    // After a rebase the old average no longer applies. Clearing it makes the next selected track
    // count with full weight instead of being blended with the earlier path.
    smoothed_track_true_deg_.reset();
    Json rebase_record = Json::object();
    rebase_record["segment_id"] = segment;
    rebase_record["reason"] = decision.reason.empty() ? std::string("rebase") : decision.reason;
    rebase_record["logical_ts"] = to_json_value(sample.logical_ts);
    last_rebase_ = std::move(rebase_record);
  }

  // The reported values are taken before the sample's track fields are overwritten further down.
  const std::optional<double> reported_true = normalize_degrees(sample.track_true_deg);
  const std::optional<double> reported_magnetic = normalize_degrees(sample.track_magnetic_deg);
  // Read in place when already lower case and trimmed, as the adapters write them.
  std::string source_buffer;
  // Both buffers sit at function scope because the views into them are used until the selected
  // source and confidence are copied into the state.
  std::string confidence_buffer;
  const std::string_view reported_source =
      sample.track_source ? text::lower_trimmed_view(*sample.track_source, source_buffer) : std::string_view();
  const std::optional<double> reported_age = age_ms(sample.track_age_ms);
  const bool direct_candidate = reported_true && !reported_source.empty();
  // A reported track needs a source name to be considered, and a missing age counts as fresh. A
  // stale one is counted as rejected, but the position fallback is still tried, so one sample can
  // add two rejections.
  const bool direct_fresh = direct_candidate && (!reported_age || *reported_age <= NAVIGATION_FRESH_MAX_AGE_MS);
  if (direct_candidate && !direct_fresh) reject("direct_track_stale");
  const std::string_view reported_confidence =
      sample.track_confidence ? text::lower_trimmed_view(*sample.track_confidence, confidence_buffer)
                              : std::string_view();

  std::optional<double> selected_track;
  std::string_view selected_source;
  std::optional<std::string_view> selected_confidence;
  std::optional<double> selected_age;
  // A fresh reported track wins over a derived one, and is used even when the decision did not
  // accept the sample for track.
  if (direct_fresh) {
    selected_track = reported_true;
    selected_source = reported_source;
    if (!reported_confidence.empty()) selected_confidence = reported_confidence;
    selected_age = sample.track_age_ms;
  } else if (accepted && !rebase && decision.position_distance_nm && position_valid && anchor_) {
    // Fallback: derive the track from the move since the anchor, the last accepted valid position.
    // The decision's own distance is only tested for presence; the leg is measured again here. An
    // accepted sample without an anchor, as at the start, gets here no further and counts no
    // rejection.
    const double logical_delta = decision.logical_delta_sec;
    if (anchor_->segment_id == segment && logical_delta > 0.0) {
      const std::optional<double> leg = haversine_distance_nm(anchor_->lat, anchor_->lon, sample.lat, sample.lon);
      const bool on_ground = sample.on_ground == true || sample.wow == true;
      // Either ground flag being true selects the longer minimum.
      const double minimum_leg = on_ground ? kMinGroundTrackLegNm : kMinAirborneTrackLegNm;
      if (leg && *leg >= minimum_leg) {
        selected_track = initial_bearing_deg(anchor_->lat, anchor_->lon, sample.lat, sample.lon);
        selected_source = "position_derived";
        // Longer legs give a steadier bearing: in flight 0.02 nm rates "medium" and 0.08 nm
        // "high". On the ground the rating stays "medium" whatever the length.
        selected_confidence = on_ground ? "medium" : (*leg < 0.05 ? "medium" : "high");
        selected_age = 0.0;
      } else {
        reject(on_ground ? "ground_jitter" : "insufficient_movement");
      }
    } else if (anchor_->segment_id != segment) {
      // The segment is checked before the time step, so when both are wrong the segment change is
      // the reason recorded. A bearing across two segments would join unrelated paths.
      reject("segment_changed");
    } else {
      reject("invalid_logical_delta");
    }
  } else if (!accepted) {
    reject(decision.reason);
  }

  // This has to follow the leg calculation, or the leg would be measured from the sample to
  // itself. The anchor also moves when a reported track was used or the leg was too short, so the
  // next leg starts at the latest accepted position.
  if (position_valid && accepted) anchor_ = Anchor{*sample.lat, *sample.lon, segment};

  if (!selected_track) {
    // The published track is cleared but the smoothed one is kept, so the next selected track
    // blends with it unless a rebase comes first.
    current_track_true_deg_.reset();
    current_source_ = "unknown";
    current_confidence_ = "unknown";
    current_age_ms_.reset();
  } else {
    const std::optional<double> difference = circular_difference_deg(smoothed_track_true_deg_, selected_track);
    // The first track is taken whole, a change of 45 degrees or more moves three quarters of the
    // way, and a smaller one 0.4. So 90 followed by 100 gives 94, and 90 followed by 180 gives
    // 157.5, which follows turns quickly while damping jitter.
    const double weight = !smoothed_track_true_deg_ ? 1.0 : (difference.value_or(0.0) >= 45.0 ? 0.75 : 0.4);
    smoothed_track_true_deg_ = circular_blend_deg(smoothed_track_true_deg_, selected_track, weight);
    current_track_true_deg_ = smoothed_track_true_deg_;
    // The selected source may be a view into the sample's own text, so it is copied into the state
    // before the sample's fields are written.
    current_source_.assign(selected_source);
    current_confidence_.assign(selected_confidence.value_or("high"));
    current_age_ms_ = age_ms(selected_age);
  }
  // The sample leaves with the smoothed track in place of the reported one, or with none if
  // nothing was selected. The difference below must be computed after this line, because it reads
  // the new value.
  sample.track_true_deg = current_track_true_deg_;
  text::assign_text(sample.track_source, current_source_);
  text::assign_text(sample.track_confidence, current_confidence_);
  sample.track_age_ms = current_age_ms_;

  sample.track_magnetic_deg = reported_magnetic;
  sample.heading_track_difference_deg = circular_difference_deg(sample.heading_true_deg, sample.track_true_deg);
  heading_track_difference_deg_ = sample.heading_track_difference_deg;
  sample.track_segment_distance_nm = optional_float(distances.segment_distance_nm);
  sample.track_total_valid_distance_nm = optional_float(distances.cumulative_valid_distance_nm);
  sample.track_last_leg_distance_nm = optional_float(distances.last_accepted_leg_distance_nm);
  text::assign_text(sample.track_distance_confidence,
                    distances.distance_confidence.empty() ? std::string_view("unknown") : distances.distance_confidence);
}

Json TrackNavigationState::summary(const Json* integrity_summary) const {
  // Static so that the reference below has a lasting object to bind to when no usable summary is
  // passed.
  static const Json kEmpty = Json::object();
  const Json& integrity = integrity_summary != nullptr && integrity_summary->is_object() ? *integrity_summary : kEmpty;
  // The default applies only when the key is missing; a key present with null is copied as null.
  const auto copied = [&](std::string_view key, Json missing) -> Json {
    const auto it = integrity.find(key);
    return it == integrity.end() ? std::move(missing) : *it;
  };
  Json out = Json::object();
  out["schema"] = "flyvane_v2.track_navigation.v1";
  out["current_track_true_deg"] = to_json_value(current_track_true_deg_);
  out["selected_source"] = current_source_;
  out["confidence"] = current_confidence_;
  out["age_ms"] = to_json_value(current_age_ms_);
  out["heading_track_difference_deg"] = to_json_value(heading_track_difference_deg_);
  out["track_segment_id"] = copied("track_segment_id", Json());
  out["segment_distance_nm"] = copied("segment_distance_nm", Json());
  // The integrity summary's cumulative figure appears here under a different name, as does the
  // rejected leg count below. The rejected track updates come from this object's own counter.
  out["total_valid_distance_nm"] = copied("cumulative_valid_distance_nm", Json());
  out["segment_count"] = copied("segment_count", Json());
  out["rejected_track_updates"] = rejected_updates_;
  out["rejected_distance_legs"] = copied("rejected_distance_leg_count", 0);
  out["last_accepted_leg_distance_nm"] = copied("last_accepted_leg_distance_nm", Json());
  out["distance_confidence"] = copied("distance_confidence", "unknown");
  // An empty object means no rebase has happened since construction or the last reset.
  out["last_rebase"] = last_rebase_ ? *last_rebase_ : Json::object();
  out["rejection_reasons"] = rejection_reasons_.to_json();
  return out;
}

// Same as summary, but when the serialised size is over the limit the breakdown by reason is
// emptied. The total in rejected_track_updates stays, so readers can still see that updates were
// refused.
Json TrackNavigationState::bounded_summary(const Json* integrity_summary) const {
  Json payload = summary(integrity_summary);
  if (integrity_detail::measured_size(payload, /*sort_keys=*/true) <= MAX_SERIALIZED_BYTES) return payload;
  payload["rejection_reasons"] = Json::object();
  return payload;
}

}  // namespace flyvane_v2::core
