// The integrity records' JSON forms, the numeric and text helpers every rule shares, and
// the air/ground evidence.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity_detail.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

namespace integrity_detail {
namespace {

// A number in text is read only from ASCII: Python would also take other scripts' digits.
bool ascii_only(const Json& value) {
  // Numbers, booleans and null hold no text, so they pass here and are judged by the reader that
  // follows.
  if (!value.is_string()) return true;
  const auto& text = value.get_ref<const std::string&>();
  // The cast matters where char is signed: a UTF-8 byte such as 0xD9 would be negative there,
  // compare below 0x80 and slip through.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Booleans count as numbers under this rule but not under the integer rule below, so true can pass
// finite() and still be refused by optional_int().
constexpr json_readers::NumberRule kGeneralNumber{json_readers::Booleans::one_and_zero,
                                                  json_readers::NumberText::python_float};
// Negatives are read (and refused after truncation) so that -0.5 truncates to 0.
constexpr json_readers::IntegerRule kGeneralInteger{json_readers::Booleans::not_numbers,
                                                    json_readers::Integers::exact,
                                                    json_readers::Floats::truncated,
                                                    json_readers::IntegerText::integer,
                                                    json_readers::OutOfRange::refused,
                                                    json_readers::Negatives::read};

// Sphere radius used by haversine_nm; with it one degree of arc is about 60.04 nm.
constexpr double kRadiusNm = 3440.065;
constexpr double kDegToRad = std::numbers::pi / 180.0;

// The calendar the UTC text can hold: about 1678 to 2262 (the system clock's nanoseconds).
constexpr double kMaxUtcEpochSec = 9.2e9;

}  // namespace

// Text with a non-ASCII byte is refused before the reader sees it; the rest goes through the
// general number rule.
std::optional<double> finite(const Json& value) {
  if (!ascii_only(value)) return std::nullopt;
  return json_readers::finite(value, kGeneralNumber);
}

// The typed overloads skip the text check, since a double has no script to refuse; callers can
// then treat sample fields and JSON members alike.
std::optional<double> finite(const std::optional<double>& value) { return json_readers::finite_or_none(value); }
std::optional<double> finite(double value) { return json_readers::finite_or_none(value); }

std::optional<std::int64_t> optional_int(const Json& value) {
  if (!ascii_only(value)) return std::nullopt;
  const std::optional<std::int64_t> read = json_readers::integer(value, kGeneralInteger);
  // The sign is tested on the truncated value, so -1.5 becomes -1 and is refused, while 0 is a
  // valid result.
  if (!read || *read < 0) return std::nullopt;
  return read;
}

std::optional<std::int64_t> optional_int(const std::optional<std::int64_t>& value) {
  // Typed values follow the same rule as parsed ones: zero is kept and a negative number counts as
  // absent.
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::optional<std::string> clean_text(const Json& value) {
  // Falsy values leave before the text conversion below; otherwise they could come out as words
  // and pass for real content.
  if (!pyjson::truthy(value)) return std::nullopt;
  std::string out = text::strip(value.is_string() ? value.get_ref<const std::string&>() : pyfloat::py_str(value));
  // Text made of nothing but whitespace is empty after stripping and counts as absent, so a caller
  // that gets a value may rely on at least one character.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> clean_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string out = text::strip(*value);
  if (out.empty()) return std::nullopt;
  return out;
}

// Great-circle distance from coordinates in degrees. From 0,0 to 0,1 the angle is one degree and
// the result about 60.04 nm. Longitudes need no wrapping first: from 179.9 to -179.9 the
// difference is -359.8 degrees, but the squared sine of its half equals that of 0.1 degree, so the
// short way round is measured.
double haversine_nm(double lat1, double lon1, double lat2, double lon2) {
  const double lat1_rad = lat1 * kDegToRad;
  const double lat2_rad = lat2 * kDegToRad;
  const double d_lat = (lat2 - lat1) * kDegToRad;
  const double d_lon = (lon2 - lon1) * kDegToRad;
  const double s_lat = std::sin(d_lat / 2.0);
  const double s_lon = std::sin(d_lon / 2.0);
  const double value = s_lat * s_lat + std::cos(lat1_rad) * std::cos(lat2_rad) * s_lon * s_lon;
  // Rounding can push the haversine term slightly above 1 for points on opposite sides of the
  // sphere; the clamp keeps the square root from turning into NaN.
  return 2.0 * kRadiusNm * std::atan2(std::sqrt(value), std::sqrt(std::max(0.0, 1.0 - value)));
}

// An empty result means either a plausible pair or an incomplete one, so callers must check for
// missing coordinates themselves. The reasons are string literals, which lets the view outlive the
// call.
std::optional<std::string_view> coordinate_reason(const std::optional<double>& lat, const std::optional<double>& lon) {
  const std::optional<double> parsed_lat = finite(lat);
  const std::optional<double> parsed_lon = finite(lon);
  // A coordinate that is present but not finite is an error, unlike one that is absent. This test
  // has to come before the next one, which could no longer tell the two apart.
  if ((lat && !parsed_lat) || (lon && !parsed_lon)) return "invalid_coordinate";
  if (!parsed_lat || !parsed_lon) return std::nullopt;
  if (std::fabs(*parsed_lat) > 90.0 || std::fabs(*parsed_lon) > 180.0) return "invalid_coordinate";
  // Catches positions within 0.01 degree of 0,0 or of 0,90 east, both ends included. Latitude
  // 0.005 with longitude 90.003 is refused; longitude -90 is not, because the signed value is
  // compared.
  if (std::fabs(*parsed_lat) <= 0.01 && (std::fabs(*parsed_lon) <= 0.01 || std::fabs(*parsed_lon - 90.0) <= 0.01)) {
    return "invalid_coordinate_sentinel";
  }
  return std::nullopt;
}

std::optional<std::string> utc_text(const std::optional<double>& epoch) {
  // The range check must precede the integer casts below, since converting a double outside the
  // range of int64 is undefined behaviour.
  if (!epoch || !std::isfinite(*epoch) || std::fabs(*epoch) > kMaxUtcEpochSec) return std::nullopt;
  // As Python's fromtimestamp: whole seconds and the fraction rounded half-even to microseconds.
  double whole = 0.0;
  // modf truncates toward zero and gives the fraction the sign of the input: -1.25 splits into -1
  // and -0.25.
  const double fraction = std::modf(*epoch, &whole);
  auto micros = static_cast<std::int64_t>(std::nearbyint(fraction * 1e6));
  auto seconds = static_cast<std::int64_t>(whole);
  // Rounding can reach a full second: a fraction of 0.9999997 becomes 1000000 microseconds and is
  // carried into the seconds.
  if (micros >= 1000000) {
    seconds += 1;
    micros -= 1000000;
  } else if (micros < 0) {
    // Borrows a second so that the microseconds end up between 0 and 999999. For -1.25 that turns
    // -1 s and -250000 into -2 s and 750000, the same instant.
    seconds -= 1;
    micros += 1000000;
  }
  // The cast converts the sum to the tick of SystemTime, which need not be microseconds.
  const iso_time::SystemTime t{std::chrono::duration_cast<iso_time::SystemTime::duration>(
      std::chrono::seconds(seconds) + std::chrono::microseconds(micros))};
  return iso_time::iso_z(t);
}

std::optional<double> rounded(const std::optional<double>& value, int places) {
  // An absent value stays absent instead of being rounded as zero.
  if (!value) return std::nullopt;
  return pyfloat::round_to(*value, places);
}

std::size_t measured_size(const Json& value, bool sort_keys) {
  pyjson::DumpsOptions options;
  options.sort_keys = sort_keys;
  // The length is counted in bytes of the serialized text, not in characters, which is the unit of
  // the byte limits it is compared with.
  return pyjson::dumps(value, options).size();
}

// ---- air/ground ----

FreshnessEntry freshness_entry(const TelemetrySample& sample, std::initializer_list<std::string_view> keys) {
  // One-shot form for a single group of keys; a caller with several groups builds the reader once
  // and uses the overload below.
  SampleFieldFreshness freshness(sample);
  return freshness_entry(freshness, keys);
}

// Reduces a group of fields to one age and one fresh flag. Keys are visited in the given order,
// the greatest age so far is kept, and the first stale key ends the walk. A key without an entry
// has no say, so a group with no entries at all yields the default FreshnessEntry.
FreshnessEntry freshness_entry(SampleFieldFreshness& freshness, std::initializer_list<std::string_view> keys) {
  FreshnessEntry out;
  if (!freshness.is_object()) return out;
  for (const std::string_view key : keys) {
    std::optional<double> age;
    bool flagged_stale = false;
    // A typed record is preferred; the JSON entry is looked up when there is none for this key.
    if (const FieldFreshnessEntry* typed = freshness.find_record(key)) {
      // A record's "age_sec" is a number or null and its "fresh" a boolean.
      age = finite(typed->record().age_sec);
      flagged_stale = !typed->record().fresh;
    } else {
      const Json* found = freshness.find(key);
      // An entry of the wrong shape is treated like a missing one, not like a stale one.
      if (found == nullptr || !found->is_object()) continue;
      const Json& entry = *found;
      if (const auto age_it = entry.find("age_sec"); age_it != entry.end()) age = finite(*age_it);
      const auto fresh_it = entry.find("fresh");
      // A field is flagged stale by an explicit boolean false. A missing, null or numeric "fresh"
      // leaves the decision to the age.
      flagged_stale = fresh_it != entry.end() && fresh_it->is_boolean() && !fresh_it->get<bool>();
    }
    // Negative ages count as zero, so a timestamp slightly ahead cannot lower the group's age.
    if (age) out.age_sec = std::max(out.age_sec.value_or(0.0), std::max(0.0, *age));
    // Either sign of staleness is enough: an entry aged 0.1 s with fresh false is stale, and so is
    // one aged 2.6 s with fresh true. Exactly 2.5 s still passes. Because the walk stops here,
    // ages 1.0, 3.0 and 5.0 give a group age of 3.0, not 5.0.
    if (flagged_stale || (age && *age > 2.5)) {
      out.fresh = false;
      return out;
    }
  }
  return out;
}

}  // namespace integrity_detail

using integrity_detail::finite;

void ReasonCounts::add(std::string_view reason) {
  // A linear search keeps one entry per reason, in the order in which the reasons first appeared.
  for (auto& [key, count] : counts_) {
    if (key == reason) {
      ++count;
      return;
    }
  }
  counts_.emplace_back(std::string(reason), 1);
}

std::int64_t ReasonCounts::get(std::string_view reason) const {
  for (const auto& [key, count] : counts_) {
    if (key == reason) return count;
  }
  // A reason that was not counted reads as zero, and asking for it does not create an entry.
  return 0;
}

Json ReasonCounts::to_json() const {
  Json out = Json::object();
  // Assigning by key loses nothing, because add() holds each reason once.
  for (const auto& [key, count] : counts_) out[key] = count;
  return out;
}

// ---- record forms ----

Json TelemetryIntegrityDecision::to_dict() const {
  // The keys are written unconditionally, so an optional field without a value still has its key
  // and readers can depend on a fixed shape.
  Json out = Json::object();
  out["accepted_for_lifecycle"] = accepted_for_lifecycle;
  out["accepted_for_backend_stream"] = accepted_for_backend_stream;
  out["accepted_for_track"] = accepted_for_track;
  out["continuity_action"] = to_json_value(continuity_action);
  out["clock_state"] = clock_state;
  out["stream_state"] = to_json_value(stream_state);
  out["reason"] = reason;
  out["confidence"] = confidence;
  out["source_delta_sec"] = to_json_value(source_delta_sec);
  out["wall_delta_sec"] = to_json_value(wall_delta_sec);
  out["logical_delta_sec"] = logical_delta_sec;
  out["logical_timestamp"] = logical_timestamp;
  out["observed_sim_rate"] = to_json_value(observed_sim_rate);
  out["reported_sim_rate"] = to_json_value(reported_sim_rate);
  out["position_distance_nm"] = to_json_value(position_distance_nm);
  out["implied_speed_kts"] = to_json_value(implied_speed_kts);
  out["track_segment_id"] = track_segment_id;
  out["track_rebase"] = track_rebase;
  out["lifecycle_hold"] = lifecycle_hold;
  out["phase_update_allowed"] = phase_update_allowed;
  out["touchdown_update_allowed"] = touchdown_update_allowed;
  out["timer_update_allowed"] = timer_update_allowed;
  out["previous_sample_safe_for_transition"] = previous_sample_safe_for_transition;
  out["recovery_required_samples"] = recovery_required_samples;
  out["event_sequence"] = event_sequence;
  return out;
}

Json TelemetryDiscontinuityEvent::to_dict() const {
  // summary() puts these objects in its event list and bounded_summary() weighs their text, so a
  // longer field here means fewer events fit within a byte budget.
  Json out = Json::object();
  out["event_sequence"] = event_sequence;
  out["event"] = event;
  out["reason"] = reason;
  out["clock_state"] = to_json_value(clock_state);
  out["stream_state"] = to_json_value(stream_state);
  out["continuity_action"] = to_json_value(continuity_action);
  out["receive_wall_utc"] = to_json_value(receive_wall_utc);
  out["source_timestamp"] = to_json_value(source_timestamp);
  out["logical_timestamp"] = to_json_value(logical_timestamp);
  out["track_segment_id"] = track_segment_id;
  return out;
}

Json TeleportConfirmationPolicy::to_dict() const {
  // The limits are reported as configured, including a maximum_confirmation_summaries below 1,
  // which switches off the trimming of confirmations and empties the history of the detection
  // summary.
  Json out = Json::object();
  out["minimum_total_samples"] = minimum_total_samples;
  out["minimum_post_trigger_samples"] = minimum_post_trigger_samples;
  out["minimum_elapsed_sec"] = minimum_elapsed_sec;
  out["candidate_timeout_sec"] = candidate_timeout_sec;
  out["candidate_max_valid_samples"] = candidate_max_valid_samples;
  out["maximum_confirmation_summaries"] = maximum_confirmation_summaries;
  out["maximum_decision_history"] = maximum_decision_history;
  out["maximum_episode_bytes"] = maximum_episode_bytes;
  return out;
}

Json AirGroundEvidence::to_dict() const {
  Json out = Json::object();
  out["state"] = to_json_value(state);
  out["confidence"] = confidence;
  out["source"] = source;
  out["on_ground_raw"] = to_json_value(on_ground_raw);
  out["wow_raw"] = to_json_value(wow_raw);
  out["radio_alt_ft"] = to_json_value(radio_alt_ft);
  out["alt_agl_ft"] = to_json_value(alt_agl_ft);
  out["gs_kts"] = to_json_value(gs_kts);
  out["ias_kts"] = to_json_value(ias_kts);
  out["vs_fpm"] = to_json_value(vs_fpm);
  out["evidence_age_sec"] = to_json_value(evidence_age_sec);
  out["transition_allowed"] = transition_allowed;
  out["reason"] = reason;
  out["disagreement"] = disagreement;
  return out;
}

// ---- air/ground evidence ----

AirGroundEvidence build_air_ground_evidence(const TelemetrySample& sample, bool had_confirmed_airborne,
                                            bool transition_allowed) {
  using integrity_detail::freshness_entry;
  // One reader serves the three groups below, and each group is judged as a whole: a stale "wow"
  // also takes "on_ground" out of the evidence.
  SampleFieldFreshness freshness(sample);
  const auto ground = freshness_entry(freshness, {"on_ground", "wow"});
  const auto altitude = freshness_entry(freshness, {"radio_alt_ft", "alt_agl_ft"});
  const auto speed = freshness_entry(freshness, {"gs_kts", "ias_kts", "vs_fpm"});
  std::optional<double> evidence_age;
  for (const auto& age : {ground.age_sec, altitude.age_sec, speed.age_sec}) {
    // Starting from the age itself leaves the result empty when no group has one. Ages 0.4, none
    // and 1.2 give 1.2, the oldest evidence consulted.
    if (age) evidence_age = std::max(evidence_age.value_or(*age), *age);
  }

  // Stale flags become absent, which sends the decision to the height and speed branches instead
  // of trusting an old reading.
  const std::optional<bool> on_ground = ground.fresh ? sample.on_ground : std::nullopt;
  const std::optional<bool> wow = ground.fresh ? sample.wow : std::nullopt;
  const bool disagreement = on_ground && wow && *on_ground != *wow;
  const std::optional<double> ra = altitude.fresh ? finite(sample.radio_alt_ft) : std::nullopt;
  const std::optional<double> agl = altitude.fresh ? finite(sample.alt_agl_ft) : std::nullopt;
  const std::optional<double> gs = speed.fresh ? finite(sample.gs_kts) : std::nullopt;
  const std::optional<double> ias = speed.fresh ? finite(sample.ias_kts) : std::nullopt;
  const std::optional<double> vs = speed.fresh ? finite(sample.vs_fpm) : std::nullopt;
  // Absent speeds count as zero. That cannot satisfy the lower speed limits for being airborne,
  // but it does satisfy the upper limits of the low-height tests, so 2 ft without a speed still
  // counts as slow.
  const double fastest = std::max(gs.value_or(0.0), ias.value_or(0.0));
  // Radio altitude wins whenever it is usable; the other height is a fallback and the two are not
  // averaged or compared.
  const std::optional<double> height = ra ? ra : agl;

  // These defaults stand when no branch matches, for example without flags at 20 ft and 100 kt,
  // which is too high for ground and too low for air. Branches that do not raise the confidence
  // leave it at "low".
  AirGroundState state = AirGroundState::unknown;
  std::string_view confidence = "low";
  std::string_view source = "none";
  std::string_view reason = "insufficient_fresh_evidence";

  // An earlier confirmed flight changes how the same evidence is named: ground becomes ground
  // after flight, and air no longer starts as a mere candidate.
  const AirGroundState ground_state = had_confirmed_airborne ? AirGroundState::ground_after_airborne : AirGroundState::ground;
  const AirGroundState air_state = had_confirmed_airborne ? AirGroundState::airborne : AirGroundState::airborne_candidate;
  const bool both_flags = on_ground.has_value() && wow.has_value();
  // Meaningful when at least one flag is present; the two branches that use it guarantee that.
  const std::string_view flag_source = both_flags ? "wow+on_ground" : (!wow ? "on_ground" : "wow");
  const bool any_true = (on_ground && *on_ground) || (wow && *wow);
  const bool any_false = (on_ground && !*on_ground) || (wow && !*wow);

  // This must be tested first: when the flags differ, any_true and any_false both hold, and the
  // next branch would settle the conflict in favour of ground.
  if (disagreement) {
    source = "wow+on_ground_disagreement";
    reason = "primary_ground_sensors_disagree";
  } else if (any_true) {
    // A lone on_ground flag can be overruled by a climb, for example 400 ft with 500 fpm. A wow
    // reading blocks this, and a missing height or vertical speed leaves the flag in force.
    const bool contradicted = !wow && height && *height >= 150.0 && vs && *vs >= 300.0;
    if (contradicted) {
      state = air_state;
      source = "on_ground+altitude_disagreement";
      reason = "ground_flag_contradicted_by_climb_evidence";
    } else {
      state = ground_state;
      confidence = both_flags ? "high" : "medium";
      source = flag_source;
      reason = "fresh_primary_ground_evidence";
    }
  } else if (any_false) {
    // The reverse case: a lone on_ground of false at 1 ft and 120 kt is reported as possible
    // contact, not flight. Above 1.5 ft or 180 kt the flag is believed.
    const bool low_height_contact = !wow && height && *height <= 1.5 && fastest <= 180.0;
    if (low_height_contact) {
      state = AirGroundState::contact_candidate;
      source = "on_ground_false_but_low_altitude";
      reason = "low_height_contact_overrides_single_stuck_ground_flag";
    } else {
      // Height alone suffices from 150 ft; from 35 ft it needs 35 kt or a climb of 150 fpm. A
      // descent does not help here: 50 ft with no speed and -400 fpm is not strong evidence.
      const bool strong_air =
          height && (*height >= 150.0 || (*height >= 35.0 && (fastest >= 35.0 || (vs && *vs >= 150.0))));
      // Once flight was confirmed, the false flag is enough by itself; before that, weak height
      // evidence yields just a candidate.
      state = (had_confirmed_airborne || strong_air) ? AirGroundState::airborne : AirGroundState::airborne_candidate;
      confidence = both_flags ? "high" : "medium";
      source = flag_source;
      reason = state == AirGroundState::airborne ? "fresh_primary_airborne_evidence"
                                                 : "initial_airborne_requires_corroboration";
    }
  } else if (height && *height <= 3.0 && fastest <= 85.0) {
    // Reached without a usable flag, so height and speed decide alone and the confidence stays
    // low.
    state = ground_state;
    source = "altitude+speed";
    reason = "derived_low_height_ground_evidence";
  } else if (height && *height >= 35.0 && (fastest >= 35.0 || (vs && std::fabs(*vs) >= 150.0))) {
    // Here the size of the vertical speed counts, not its sign, so a descent at 400 fpm through 50
    // ft is airborne evidence too.
    state = air_state;
    source = "altitude+speed+vertical_speed";
    reason = "derived_airborne_evidence";
  }

  AirGroundEvidence out;
  out.state = state;
  out.confidence = std::string(confidence);
  out.source = std::string(source);
  // The raw flags come straight from the sample even if they were too old to be used, whereas the
  // figures below have passed the freshness and finiteness checks.
  out.on_ground_raw = sample.on_ground;
  out.wow_raw = sample.wow;
  out.radio_alt_ft = ra;
  out.alt_agl_ft = agl;
  out.gs_kts = gs;
  out.ias_kts = ias;
  out.vs_fpm = vs;
  out.evidence_age_sec = evidence_age;
  // A state derived from height and speed while the ground flags are stale is reported, but it may
  // not drive a transition.
  out.transition_allowed = transition_allowed && ground.fresh && !disagreement;
  // The prefix follows the caller's permission alone and keeps the underlying reason readable, as
  // in "integrity_hold:fresh_primary_ground_evidence".
  out.reason = transition_allowed ? std::string(reason) : "integrity_hold:" + std::string(reason);
  out.disagreement = disagreement;
  return out;
}

}  // namespace flyvane_v2::core
