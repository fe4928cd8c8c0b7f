/*
 * Turns one accepted telemetry sample of an active session into a metadata mapping and hands it on
 * as a telemetry point. stream() runs its guards first, then draws a sequence number, takes a used
 * mapping as a spare and writes the new point over it. The writes go through one MemberRefill: the
 * base keys lead, then recovery, score, detection, gear and extra keys follow, so a later write
 * wins over an earlier one with the same key. finish() has to come after the last write and before
 * the mapping is moved into the point. The stale-session guard can close the session instead, and
 * then no point is built.
 */
#include "flyvane_v2/core/flight/telemetry_point.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "flyvane_v2/base/enum_names.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/adapters/altitude_trace.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/flight/gear_diagnostics.hpp"
#include "flyvane_v2/core/flight/point_metadata_spares.hpp"

namespace flyvane_v2::core {

namespace {

// The base keys, the recovery and score keys, the detection keys and a few extra.
constexpr std::size_t kMetadataCapacity = 128;

// Writes an object's members in order over those a spare of it left: a member whose key is
// the one written at its place keeps its value for write_over to write over. From the first
// other key on, the spare's members are dropped and the rest appended; finish() drops the
// spare's members that were not reached.
class MemberRefill {
 public:
  // Keeps a reference, so the object must outlive the refill. Members added or removed by another
  // path meanwhile would put pos_ out of step with the object.
  explicit MemberRefill(Json::object_t& members) : members_(members) {}

  // Over a spare holding a, b, c, writing a and then x keeps the old value of a, drops b and c and
  // appends x. The members lie in one contiguous block that an append may move, so use the
  // returned reference up before the next call on the same refill.
  Json& next(std::string_view key) {
    if (pos_ < members_.size() && members_.data()[pos_].first == key) return members_.data()[pos_++].second;
    members_.truncate(pos_);
    ++pos_;
    // A key already written earlier is found here and not added again: its member keeps its place
    // and the caller overwrites the value. pos_ has still moved on, so after such a repeat it
    // counts writes and not members, and the following keys all take this path too.
    return members_.emplace(key, Json()).first->second;
  }

  [[nodiscard]] std::size_t written() const { return pos_; }

  // Needed even when every key matched: a spare with 90 members refilled with 86 would otherwise
  // keep its last four, and old values would go out as if they belonged to this point.
  void finish() { members_.truncate(pos_); }

 private:
  Json::object_t& members_;
  std::size_t pos_ = 0;
};

// What emplace_json_value hands over, written over `slot`: a text over a text keeps its
// buffer, a number over a number of its kind its place; anything else replaces the value.
template <class Made>
Json& write_over(Json& slot, Made&& made) {
  using M = std::remove_cvref_t<Made>;
  // The branch is picked at compile time from the type of the new value, and the kind the slot
  // holds is then tested at run time. Both have to agree for a write in place; a slot that held
  // null at the last point and gets a number now falls through to the plain assignment at the end.
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>) {
    if (auto* text = slot.get_ptr<Json::string_t*>()) {
      text->assign(made.data(), made.size());
      return slot;
    }
  } else if constexpr (std::is_same_v<M, double>) {
    if (auto* number = slot.get_ptr<Json::number_float_t*>()) {
      *number = made;
      return slot;
    }
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    if (auto* number = slot.get_ptr<Json::number_integer_t*>()) {
      *number = made;
      return slot;
    }
  } else if constexpr (std::is_same_v<M, bool>) {
    if (auto* flag = slot.get_ptr<Json::boolean_t*>()) {
      *flag = made;
      return slot;
    }
  }
  // Also the path for whole Json trees: whatever the slot held before is released, and a tree
  // passed as an rvalue is moved in without a copy.
  slot = std::forward<Made>(made);
  return slot;
}

// One value put as to_json_value writes it, from its typed field: no switch over the
// sample's fields, and a number or text is written in its member without a tree of its own.
// One body per kind of value, out of line: the point puts some ninety of them.
template <class V>
[[gnu::noinline]] void put_value(MemberRefill& members, std::string_view key, const V& value) {
  // The member is claimed inside the callback, so the refill moves on once for each time the
  // callback runs. The count of base keys relies on one run per value, also when an optional is
  // empty: the key has to be there even without a value.
  emplace_json_value(value, [&](auto&& made) -> Json& {
    return write_over(members.next(key), std::forward<decltype(made)>(made));
  });
}

using PutMember = void (*)(MemberRefill&, std::string_view, const core::TelemetrySample&);
// Makes one small function per field, all with the PutMember signature, so that fields of
// different types can stand in one table. The heavier put_value body is shared by the fields of
// the same type.
template <auto Field>
void put_member(MemberRefill& members, std::string_view key, const core::TelemetrySample& sample) {
  put_value(members, key, sample.*Field);
}

// The object in `slot`, written over when it is one already.
Json::object_t& object_over(Json& slot, std::size_t fresh_capacity) {
  // A member just appended is still null and becomes an object here, with room reserved once. An
  // object already there keeps its old members, so the caller has to refill it and call finish(),
  // or stale members remain.
  if (!slot.is_object()) {
    slot = Json::object();
    slot.get_ref<Json::object_t&>().reserve(fresh_capacity);
  }
  return slot.get_ref<Json::object_t&>();
}

// The altitude trace's JSON form written over the one the spare holds: its values change at
// every sample, its keys and candidates mostly not, so no tree is built and the old one freed.
template <class V>
void put_over(Json& slot, const V& value) {
  // The counterpart of put_value for a slot that is already chosen. The overloads below take the
  // types that need a list or an object of their own.
  emplace_json_value(value, [&](auto&& made) -> Json& { return write_over(slot, std::forward<decltype(made)>(made)); });
}

// An empty vector gives an empty list, not null. With three old texts and two new ones, resize
// drops the third and the first two keep their buffers; with four new ones, the added slot starts
// as null and write_over assigns it.
void put_over(Json& slot, const std::vector<std::string>& texts) {
  if (!slot.is_array()) slot = Json(Json::value_t::array);
  auto& items = *slot.get_ptr<Json::array_t*>();
  items.resize(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) write_over(items[i], texts[i]);
}

// The field name serves as both the key and the member read, so the key order is the order of the
// member list. Renaming or moving a field there changes the JSON.
#define FLYVANE_POINT_PUT_OVER(type, name) put_over(members.next(#name), record.name);
#define FLYVANE_POINT_COUNT(type, name) +1

// These bodies see just the put_over overloads declared above them, so the nested types come
// first: texts, candidate, list of candidates, trace. An overload moved below its user would be
// passed over, and the generic template would take the value instead.
void put_over(Json& slot, const adapters::AltitudeCandidate& record) {
  // The 6 is only the room reserved when a new object has to be made; the number of members comes
  // from the member list.
  MemberRefill members(object_over(slot, 6));
  FLYVANE_ALTITUDE_CANDIDATE_MEMBERS(FLYVANE_POINT_PUT_OVER)
  members.finish();
}

void put_over(Json& slot, const std::vector<adapters::AltitudeCandidate>& candidates) {
  if (!slot.is_array()) slot = Json(Json::value_t::array);
  auto& items = *slot.get_ptr<Json::array_t*>();
  items.resize(candidates.size());
  // Candidates are matched by index, not by identity: the new candidate i overwrites whatever
  // stood at i. That is sound because each one writes its full member list and then drops any
  // rest.
  for (std::size_t i = 0; i < candidates.size(); ++i) put_over(items[i], candidates[i]);
}

void put_over(Json& slot, const adapters::AltitudeTrace& record) {
  MemberRefill members(object_over(slot, 5));
  FLYVANE_ALTITUDE_TRACE_MEMBERS(FLYVANE_POINT_PUT_OVER)
  members.finish();
}

#undef FLYVANE_POINT_COUNT
#undef FLYVANE_POINT_PUT_OVER

// Has the PutMember signature so that it can stand in the key table. When the field does not hold
// a typed AltitudeTrace, get() yields null and the field is written by the general path, so the
// key appears either way.
void put_altitude_trace(MemberRefill& members, std::string_view key, const core::TelemetrySample& sample) {
  if (const auto* trace = sample.altitude_trace.get<adapters::AltitudeTrace>()) {
    put_over(members.next(key), *trace);
    return;
  }
  put_value(members, key, sample.altitude_trace);
}

// Pairs the key in the JSON with the function that reads the field. The two names may differ:
// "logical_lifecycle_ts" reads logical_ts.
struct SampleKey {
  std::string_view key;
  PutMember put;
};

// Keys 4 to 32: the aircraft state, each the sample's field of the same name.
constexpr std::array<SampleKey, 29> kAircraftStateKeys{{
    {"on_ground", put_member<&core::TelemetrySample::on_ground>},
    {"wow", put_member<&core::TelemetrySample::wow>},
    {"altitude_ft", put_member<&core::TelemetrySample::altitude_ft>},
    {"altitude_source", put_member<&core::TelemetrySample::altitude_source>},
    {"altitude_trace", put_altitude_trace},
    {"radio_alt_ft", put_member<&core::TelemetrySample::radio_alt_ft>},
    {"alt_agl_ft", put_member<&core::TelemetrySample::alt_agl_ft>},
    {"indicated_alt_ft", put_member<&core::TelemetrySample::indicated_alt_ft>},
    {"alt_msl_ft", put_member<&core::TelemetrySample::alt_msl_ft>},
    {"ias_kts", put_member<&core::TelemetrySample::ias_kts>},
    {"gs_kts", put_member<&core::TelemetrySample::gs_kts>},
    {"vs_fpm", put_member<&core::TelemetrySample::vs_fpm>},
    {"bank_deg", put_member<&core::TelemetrySample::bank_deg>},
    {"heading_deg", put_member<&core::TelemetrySample::heading_deg>},
    {"heading_true_deg", put_member<&core::TelemetrySample::heading_true_deg>},
    {"heading_magnetic_deg", put_member<&core::TelemetrySample::heading_magnetic_deg>},
    {"selected_heading_deg", put_member<&core::TelemetrySample::selected_heading_deg>},
    {"runway_course_deg", put_member<&core::TelemetrySample::runway_course_deg>},
    {"track_true_deg", put_member<&core::TelemetrySample::track_true_deg>},
    {"track_magnetic_deg", put_member<&core::TelemetrySample::track_magnetic_deg>},
    {"track_source", put_member<&core::TelemetrySample::track_source>},
    {"track_confidence", put_member<&core::TelemetrySample::track_confidence>},
    {"track_age_ms", put_member<&core::TelemetrySample::track_age_ms>},
    {"heading_track_difference_deg", put_member<&core::TelemetrySample::heading_track_difference_deg>},
    {"gear_down", put_member<&core::TelemetrySample::gear_down>},
    {"flap_ratio", put_member<&core::TelemetrySample::flap_ratio>},
    {"flap_index", put_member<&core::TelemetrySample::flap_index>},
    {"total_fuel_kg", put_member<&core::TelemetrySample::total_fuel_kg>},
    {"vertical_g", put_member<&core::TelemetrySample::vertical_g>},
}};

// Keys 50 to 57: clock, sequences and generations.
constexpr std::array<SampleKey, 8> kClockKeys{{
    {"sim_rate", put_member<&core::TelemetrySample::sim_rate>},
    {"source_ts", put_member<&core::TelemetrySample::source_ts>},
    {"source_ts_kind", put_member<&core::TelemetrySample::source_ts_kind>},
    {"logical_lifecycle_ts", put_member<&core::TelemetrySample::logical_ts>},
    {"source_packet_sequence", put_member<&core::TelemetrySample::source_packet_sequence>},
    {"listener_packet_sequence", put_member<&core::TelemetrySample::listener_packet_sequence>},
    {"source_generation", put_member<&core::TelemetrySample::source_generation>},
    {"aircraft_identity_generation", put_member<&core::TelemetrySample::aircraft_identity_generation>},
}};

// Keys 61 to 65 (after "track_rebase").
constexpr std::array<SampleKey, 5> kTrackDistanceKeys{{
    {"track_rebase_reason", put_member<&core::TelemetrySample::track_rebase_reason>},
    {"track_segment_distance_nm", put_member<&core::TelemetrySample::track_segment_distance_nm>},
    {"track_total_valid_distance_nm", put_member<&core::TelemetrySample::track_total_valid_distance_nm>},
    {"track_last_leg_distance_nm", put_member<&core::TelemetrySample::track_last_leg_distance_nm>},
    {"track_distance_confidence", put_member<&core::TelemetrySample::track_distance_confidence>},
}};

// Writes the keys in table order, so a row's place in its table is its place in the mapping. The
// parameter is left generic because the tables have different lengths: 29, 8 and 5.
void put_sample_keys(MemberRefill& members, const core::TelemetrySample& sample, const auto& keys) {
  for (const SampleKey& entry : keys) entry.put(members, entry.key, sample);
}

// Writes one source, age and fresh triple over the block in `slot`. All three keys are written
// whether or not the sample has values for them, so the shape of the block does not change from
// point to point.
template <class Source, class Age, class Fresh>
void put_freshness_block(Json& slot, const Source& source, const Age& age, const Fresh& fresh) {
  MemberRefill members(object_over(slot, 3));
  put_value(members, "source", source);
  put_value(members, "age_ms", age);
  put_value(members, "fresh", fresh);
  members.finish();
}

// Keeps three states apart: a missing value reads "n/a" and is not shown as false.
std::string point_fmt_bool(const std::optional<bool>& value) {
  if (!value) return "n/a";
  return *value ? "true" : "false";
}

std::string point_fmt_number(const std::optional<double>& value, int decimals) {
  return value ? pyfloat::format_fixed(*value, decimals) : std::string("n/a");
}

std::string landing_debug_line(const core::SessionTelemetryRuntimeState& runtime, const core::TelemetrySample& sample,
                               std::string_view session_id, std::int64_t point_sequence) {
  // Chosen by presence, not by value: a radio altitude of 0.0 is used and printed as "0.0". The
  // other height is taken only when the radio altitude is missing.
  const std::optional<double> agl = sample.radio_alt_ft ? sample.radio_alt_ft : sample.alt_agl_ft;
  return "MSFS Landing Debug | telemetry payload -> backend session=" + std::string(session_id) +
         " seq=" + std::to_string(point_sequence) + " phase=" + runtime.phase().detected_phase +
         " on_ground=" + point_fmt_bool(sample.on_ground) + " wow=" + point_fmt_bool(sample.wow) +
         " altitude=" + point_fmt_number(sample.altitude_ft, 1) + " altitude_source=" +
         (sample.altitude_source && !sample.altitude_source->empty() ? *sample.altitude_source
                                                                     : std::string("unknown")) +
         " agl=" + point_fmt_number(agl, 1) + " ias=" + point_fmt_number(sample.ias_kts, 1) +
         " gs=" + point_fmt_number(sample.gs_kts, 1) + " vs_fpm=" + point_fmt_number(sample.vs_fpm, 1) +
         " touchdown_transition=" + (runtime.touchdown().touchdown_transition_detected ? "True" : "False") +
         " touchdown_fpm=" + point_fmt_number(runtime.touchdown().touchdown_fpm, 1) +
         " touchdown_g=" + point_fmt_number(runtime.touchdown().touchdown_g, 2) +
         " score_total=" + point_fmt_number(runtime.live_score().live_score_total, 2) + " score_event_seq=" +
         (runtime.live_score().live_score_event_seq ? std::to_string(*runtime.live_score().live_score_event_seq)
                                                    : std::string("n/a"));
}

}  // namespace

Json build_telemetry_base_metadata(const core::TelemetrySample& sample, const core::SessionTelemetryRuntimeState& runtime,
                                   const core::TelemetryIntegrityDecision* decision, std::string_view source,
                                   const Json& simbrief_payload) {
  // The null spare is not an object, so metadata_over starts an empty mapping and each key is
  // appended.
  return build_telemetry_base_metadata(sample, runtime, decision, source, simbrief_payload, Json());
}

namespace {

// A mapping to refill: the spare when it is one, else a new one sized once.
Json metadata_over(Json&& spare) {
  // A spare that is an object comes back with its old members still in it. They are the material
  // for MemberRefill, so the result is not a valid mapping until the refill has finished.
  Json out = spare.is_object() ? std::move(spare) : Json::object();
  if (out.empty()) out.get_ref<Json::object_t&>().reserve(kMetadataCapacity);
  return out;
}

// The base keys below, always these and in this order, lead every metadata mapping.
constexpr std::size_t kBaseMetadataKeys = 84;

// Keys 1 to 84, in order (they are distinct); the refill is
// finished by the caller.
void put_base_metadata(MemberRefill& members, const core::TelemetrySample& sample,
                       const core::SessionTelemetryRuntimeState& runtime,
                       const core::TelemetryIntegrityDecision* decision, std::string_view source,
                       const Json& simbrief_payload) {
  // A Json value replaces the member as a whole, while typed values go through put_value, which
  // also handles optionals. A Json passed as an lvalue, such as the SimBrief payload, is copied
  // and the caller keeps its own.
  const auto put = [&members](std::string_view key, auto&& value) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, Json>) {
      write_over(members.next(key), std::forward<decltype(value)>(value));
    } else {
      put_value(members, key, value);
    }
  };
  put("phase", runtime.phase().detected_phase);
  put("source", source);
  put("simbrief", simbrief_payload);
  put_sample_keys(members, sample, kAircraftStateKeys);

  // Keys 33 to 49: three leading keys and 29 state keys make 32, and 17 follow here. They come
  // from the session runtime and not from the sample, so the runtime has to be up to date before
  // the point is built.
  put("touchdown_detected", runtime.touchdown().touchdown_detected);
  put("touchdown_transition_detected", runtime.touchdown().touchdown_transition_detected);
  put("touchdown_ground_state", runtime.touchdown().touchdown_ground_state);
  put("touchdown_ground_source", runtime.touchdown().touchdown_ground_state_source);
  put("touchdown_fpm", runtime.touchdown().touchdown_fpm);
  put("touchdown_g", runtime.touchdown().touchdown_g);
  put("touchdown_ts", runtime.touchdown().touchdown_ts);
  put("touchdown_at_utc", runtime.touchdown().touchdown_at_utc);
  put("touchdown_lat", runtime.touchdown().touchdown_lat);
  put("touchdown_lon", runtime.touchdown().touchdown_lon);
  put("touchdown_ias_kts", runtime.touchdown().touchdown_ias_kts);
  put("touchdown_gs_kts", runtime.touchdown().touchdown_gs_kts);
  put("touchdown_sequence", runtime.touchdown().touchdown_sequence);
  put("touchdown_detection_mode", runtime.touchdown_detection_mode());
  put("touchdown_evidence_source", runtime.touchdown().touchdown_evidence_source);
  put("touchdown_evidence_confidence", runtime.touchdown().touchdown_evidence_confidence);
  put("bounces", runtime.touchdown_bounce_count());

  put_sample_keys(members, sample, kClockKeys);
  put("track_segment_id", sample.track_segment_id);
  // Without a decision the key is still written, with an empty value. Leaving it out would shift
  // every later key and break the count of 84.
  put("track_continuity", decision != nullptr ? std::optional<std::string_view>(base::enum_name(decision->continuity_action))
                                              : std::nullopt);
  put("track_rebase", sample.track_rebase);
  put_sample_keys(members, sample, kTrackDistanceKeys);
  {
    // `blocks` works inside a member of the outer refill, so the scope ends its use before the
    // next outer write, which could move that member.
    MemberRefill blocks(object_over(members.next("navigation_freshness"), 2));
    put_freshness_block(blocks.next("localizer"), sample.loc_dev_source, sample.loc_dev_age_ms, sample.loc_dev_fresh);
    put_freshness_block(blocks.next("glideslope"), sample.gs_dev_source, sample.gs_dev_age_ms, sample.gs_dev_fresh);
    blocks.finish();
  }

  put("discontinuity_event_seq", decision != nullptr ? std::optional<std::int64_t>(decision->event_sequence) : std::nullopt);
  put("integrity_state", sample.integrity_state);
  put("integrity_confidence", sample.integrity_confidence);
  put("integrity_reason", sample.integrity_reason);
  put("has_confirmed_airborne", runtime.has_been_airborne());
  // The has_value() test comes first because the optional is dereferenced after it. Evidence that
  // is stored but not truthy for pyjson counts as absent.
  put("liftoff_evidence_present",
      runtime.evidence().liftoff_evidence.has_value() && pyjson::truthy(*runtime.evidence().liftoff_evidence));
  // The same flag as "touchdown_detected" above, sent under a second key.
  put("touchdown_evidence_present", runtime.touchdown().touchdown_detected);

  // Keys 74 to 84, the last eleven of the base. A key added or removed here or above needs
  // kBaseMetadataKeys changed with it.
  put("score_total", runtime.live_score().live_score_total);
  put("score_delta", runtime.live_score().live_score_event_delta);
  put("score_event_code", runtime.live_score().live_score_event_code);
  put("score_event_label", runtime.live_score().live_score_event_label);
  put("score_event_reason", runtime.live_score().live_score_event_reason);
  put("score_event_phase", runtime.live_score().live_score_event_phase);
  put("score_event_observed", runtime.live_score().live_score_event_observed);
  put("score_event_expected", runtime.live_score().live_score_event_expected);
  put("score_event_value", runtime.live_score().live_score_event_value);
  put("score_event_ts", runtime.live_score().live_score_event_ts);
  put("score_event_seq", runtime.live_score().live_score_event_seq);
}

}  // namespace

Json build_telemetry_base_metadata(const core::TelemetrySample& sample, const core::SessionTelemetryRuntimeState& runtime,
                                   const core::TelemetryIntegrityDecision* decision, std::string_view source,
                                   const Json& simbrief_payload, Json&& spare) {
  Json out = metadata_over(std::move(spare));
  Json::object_t& object = out.get_ref<Json::object_t&>();
  MemberRefill members(object);
  put_base_metadata(members, sample, runtime, decision, source, simbrief_payload);
  assert(members.written() == kBaseMetadataKeys);
  members.finish();
  return out;
}

// The ports are kept as references and must outlive the streamer. Either clock may be empty: the
// stale-session guard then reads the iso_time functions directly.
TelemetryPointStreamer::TelemetryPointStreamer(const FlightWindowPort& window, FlightSources& sources,
                                               CanonicalSessionReads& canonical_session,
                                               FlightAircraftDetection& detection, SettingsForm& settings,
                                               SessionPlanPayload& plans, TelemetryPointFlight& flight,
                                               FlightSessionEvents& events, iso_time::MonotonicClock monotonic,
                                               iso_time::WallClock wall)
    : window_(window),
      sources_(sources),
      canonical_session_(canonical_session),
      detection_(detection),
      settings_(settings),
      plans_(plans),
      flight_(flight),
      events_(events),
      monotonic_(std::move(monotonic)),
      wall_(std::move(wall)) {}

// All conditions must hold before anything is closed: an active session, no rejecting integrity
// decision, the aircraft on the ground, a ground phase and an age of at least the limit. Each
// failed test returns false with nothing changed, and the caller goes on with the sample.
bool TelemetryPointStreamer::reset_stale_active_session_before_stream(const core::TelemetrySample& sample) {
  core::SessionTelemetryRuntimeState& runtime = flight_.flight_runtime();
  if (!runtime.identity().session_active) return false;
  // Only a decision that exists and rejects the sample holds the guard back; having no decision
  // yet does not.
  if (runtime.evidence().last_integrity_decision && !runtime.evidence().last_integrity_decision->accepted_for_lifecycle)
    return false;
  // A missing on_ground compares unequal to true, so an unknown ground state keeps the session
  // open just as an airborne one does.
  if (sample.on_ground != std::optional<bool>(true)) return false;
  // The phase machine writes its phases in lower case: read in place then.
  std::string lowered_phase;
  // The view points either into the runtime's own string or into lowered_phase, which is declared
  // outside the expression so that it outlives it. It is therefore used for the log line before
  // the session is closed.
  const std::string_view phase =
      text::is_lower_trimmed(runtime.phase().detected_phase)
          ? std::string_view(runtime.phase().detected_phase)
          : std::string_view(lowered_phase = text::ascii_lower(text::strip(runtime.phase().detected_phase)));
  if (std::find(GROUND_PHASES.begin(), GROUND_PHASES.end(), phase) == GROUND_PHASES.end()) return false;

  // Zero stands for an unknown age: with no start time, or one that cannot be parsed, the session
  // is left open.
  double session_age_sec = 0.0;
  if (const std::optional<double> started = flight_.flight_started_mono()) {
    // The monotonic start is preferred because a change of the wall clock does not affect it; the
    // UTC start is read only when it is missing. Started at 1000 and now at 58600, the age is
    // 57600, which is not below the limit, so exactly 16 hours already closes.
    session_age_sec = std::max(0.0, (monotonic_ ? monotonic_() : iso_time::monotonic_seconds()) - *started);
  } else if (const std::optional<std::string> started_utc = flight_.flight_started_utc()) {
    if (const auto parsed = iso_time::parse_iso8601(*started_utc)) {
      const double now = iso_time::unix_seconds(wall_ ? wall_() : iso_time::now_utc());
      session_age_sec = std::max(0.0, now - iso_time::unix_seconds(*parsed));
    }
  }
  if (session_age_sec < STALE_SESSION_MAX_ACTIVE_SEC) return false;

  window_.log("Stale session rollover guard: active session exceeded 16h while on ground in phase=" +
              std::string(phase) + "; closing it before more telemetry.");
  // A running flight is ended through its own stop, and the direct close below is skipped. True is
  // returned without looking at how the stop went, so the sample that triggered it is dropped in
  // either case.
  if (flight_.flight_running()) {
    flight_.stop_flight("stale_session_rollover_guard");
    return true;
  }
  end_session_without_finish(runtime, flight_, events_, "stale_session_rollover_guard");
  events_.stale_session_closed(StaleSessionClosed{});
  return true;
}

void end_session_without_finish(core::SessionTelemetryRuntimeState& runtime, TelemetryPointFlight& flight,
                                FlightSessionEvents& events, std::string_view reason) {
  runtime.deactivate();
  flight.reset_auto_source_session_lock(reason);
  flight.reset_live_score_history();
  // Read after deactivate(), so the event carries the phase the runtime holds once the session is
  // closed.
  events.phase_changed(FlightPhaseChanged{runtime.phase().detected_phase});
}

// The guards stand before the sequence is drawn, so a sample they turn away uses no number.
// `sample` may be null and is tested before it is first dereferenced; `extra_metadata` may be null
// as well.
void TelemetryPointStreamer::stream(const PipelineSample& sample, const Json* extra_metadata) {
  core::SessionTelemetryRuntimeState& runtime = flight_.flight_runtime();
  if (!runtime.identity().session_active || !sample) return;
  if (sources_.active_source_key() == "msfs") {
    const std::optional<PublishedSample> operational = sources_.msfs_operational_sample();
    // Two levels are tested: no answer at all lets the sample pass, while an answer that holds a
    // null sample stops it.
    if (operational && !*operational) return;
  }
  if (reset_stale_active_session_before_stream(*sample)) return;
  if (flight_.should_block_backend_dispatch("telemetry", TELEMETRY_POINT_ENDPOINT)) return;
  if (!runtime.identity().current_session_id) return;
  // A copy, because the id is used down to the hand-over, after many calls on the flight and the
  // detection.
  const std::string session_id = *runtime.identity().current_session_id;
  if (flight_.terminal_finish_gate_blocks(session_id)) return;

  const std::string sim_mode = settings_._collect_settings_from_vars().sim_mode;
  std::string runtime_profile = sources_.effective_active_profile_name(settings_._collect_settings_from_vars());
  // Drawn here and never given back: delivered points may have gaps, never repeats.
  const std::int64_t point_sequence = runtime.next_point_sequence();
  // Read in place: a copy of each would cost more than the rest of the point.
  static const Json kNone;
  const ListenerPayload active_payload = sources_._active_listener_published_payload();
  // The shared pointer is held for the whole call, since active_diagnostics below is a reference
  // into what it owns.
  const std::shared_ptr<const Json> shared_diagnostics = sources_._active_listener_latest_diagnostics();
  const Json& active_diagnostics = shared_diagnostics ? *shared_diagnostics : kNone;
  const Json simbrief_payload = plans_.resolve_payload_for_context();
  const core::TelemetryIntegrityDecision* decision =
      runtime.evidence().last_integrity_decision ? &*runtime.evidence().last_integrity_decision : nullptr;

  Json spare = PointMetadataSpares::instance().take();
  // The spare's gear evidence, kept out of the refill: the same evidence again is taken as it is.
  Json spare_gear;
  if (spare.is_object()) {
    // Moving the evidence out leaves its key in the spare, so the order of the keys still matches
    // and the refill can reuse the members after it.
    if (const auto found = spare.find("pmdg_gear_evidence"); found != spare.end()) spare_gear = std::move(*found);
  }
  // The whole point is written over the spare in order: a key written twice keeps its first
  // place and takes the last value, as an assignment does.
  Json metadata = metadata_over(std::move(spare));
  Json::object_t& metadata_members = metadata.get_ref<Json::object_t&>();
  MemberRefill members(metadata_members);
  put_base_metadata(members, *sample, runtime, decision, sources_._active_telemetry_metadata_source(), simbrief_payload);
  // Checked before the optional keys, because those may repeat a base key and the refill would
  // then count writes instead of members.
  assert(members.written() == kBaseMetadataKeys);
  // Unlike the put of the base keys, this one takes no optionals. Literals are wrapped in
  // string_view by the callers so that write_over finds its text branch and can reuse the buffer.
  const auto put = [&members](std::string_view key, auto&& value) -> void {
    write_over(members.next(key), std::forward<decltype(value)>(value));
  };

  const std::string recovery_reason = text::strip(runtime.plausibility().last_plausibility_recovery_reason);
  const std::optional<double>& recovery_ts = runtime.plausibility().last_plausibility_recovery_sample_ts;
  // Ties the recovery to a single moment by exact comparison. With a recovery at 120.5, a sample
  // whose ts and logical_ts are both 120.5 carries these keys, and one at 121.5 does not, although
  // the runtime still holds the reason.
  if (!recovery_reason.empty() && recovery_ts && sample->logical_ts == std::optional<double>(sample->ts) &&
      sample->ts == *recovery_ts) {
    put("telemetry_segment_boundary", true);
    put("telemetry_limitation", std::string_view("position_teleport_recovered"));
    put("recovery_clock_domain", std::string_view("client_session_logical_seconds_v1"));
    put("plausibility_recovered", true);
    put("plausibility_recovery_reason", recovery_reason);
    put("data_quality_segment_boundary", std::string_view("position_teleport"));
    const std::string episode_id =
        text::strip(runtime.plausibility().last_plausibility_recovery_episode_id.value_or(std::string()));
    if (!episode_id.empty()) {
      put("teleport_episode_id", episode_id);
      runtime.mark_teleport_episode_outcome(Json(episode_id), Json(), Json(true));
    }
  }

  if (const std::vector<Json>* history = flight_.live_score_history()) {
    // The last ten events, written into the list a spare holds there: no list is made and
    // dropped at every point.
    Json& events = members.next("score_events");
    if (!events.is_array()) events = Json::array();
    Json::array_t& items = events.get_ref<Json::array_t&>();
    items.clear();
    // With 13 events, first is 3 and events 3 to 12 are taken; with 4 it is 0. The size is
    // compared before subtracting because the unsigned difference would wrap around. Entries that
    // are not objects are skipped after this choice, so fewer than ten may be sent.
    const std::size_t first = history->size() > 10 ? history->size() - 10 : 0;
    for (std::size_t i = first; i < history->size(); ++i) {
      if ((*history)[i].is_object()) items.push_back((*history)[i]);
    }
  }
  const Json rule_results = flight_.current_failed_rule_results();
  // Copied, not moved, because the list is read again for the dispatch log after the mapping is
  // built. An empty list leaves the key out.
  if (rule_results.is_array() && !rule_results.empty()) put("rule_results", Json(rule_results));
  const Json visible_sop_events = flight_.current_visible_sop_events();
  if (visible_sop_events.is_array() && !visible_sop_events.empty()) put("sop_violations", Json(visible_sop_events));

  Json runtime_detection = detection_.runtime_detection_metadata(active_payload, runtime_profile, sim_mode);
  // The indexed writes and the loop over the members below need an object, so any other result
  // becomes an empty one.
  if (!runtime_detection.is_object()) runtime_detection = Json::object();
  const std::optional<CanonicalSessionView> canonical = canonical_session_.canonical_session_view(session_id);
  const PublishedSample outbound = canonical_session_._canonical_outbound_telemetry_sample(sample, session_id);
  if (canonical) {
    const Json& identity = canonical->aircraft_identity;
    const std::string effective = pyfloat::py_str(member_or_null(identity, "effective_profile"));
    const Json* effective_value = find_entry(identity, "effective_profile");
    // The effective profile of the canonical identity wins, then the profile read from the
    // settings, then "default". The member itself is tested for null as well as its text for being
    // empty.
    runtime_profile = effective_value != nullptr && !effective_value->is_null() && !effective.empty() ? effective
                      : !runtime_profile.empty()                                                     ? runtime_profile
                                                                                                     : "default";
    // The canonical identity overrides what the detection found. This has to happen before the
    // gear evidence is built and before the members are moved into the point, as both read
    // runtime_detection.
    runtime_detection["runtime_profile"] = runtime_profile;
    runtime_detection["detected_profile_hint"] = member_or_null(identity, "detected_profile");
    runtime_detection["aircraft_identity"] = identity;
    runtime_detection["aircraft_detection"] = identity;
    runtime_detection["profile_mismatch_detected"] = false;
    runtime_detection["session_aircraft_identity"] = identity;
    put("outbound_metadata_summary", Json(canonical->outbound_summary));
  }
  // The gear evidence reads the detection before its members move into the point.
  // The gear keys are plain members: the payload's freshness is not written for them.
  const Json* gear_payload = active_payload.body();
  std::optional<Json> gear = build_pmdg_gear_evidence_metadata(gear_payload != nullptr ? *gear_payload : kNone,
                                                               active_diagnostics, runtime_detection, *sample,
                                                               &spare_gear);
  // A detection key equal to one already written replaces that value in its old place; a new key
  // is appended. Afterwards runtime_detection holds only moved-from values.
  for (auto& [key, value] : runtime_detection.get_ref<Json::object_t&>()) put(key, std::move(value));

  if (gear) put("pmdg_gear_evidence", std::move(*gear));
  if (extra_metadata != nullptr && extra_metadata->is_object()) {
    // Written last, so the caller's keys win over all others. They are copied because the mapping
    // is const and stays with the caller.
    for (const auto& [key, value] : extra_metadata->get_ref<const Json::object_t&>()) put(key, Json(value));
  }

  members.finish();

  flight_.log_sop_dispatch_state(visible_sop_events, rule_results);
  if (flight_.msfs_landing_debug_focus(*sample)) {
    window_.log(landing_debug_line(runtime, *sample, session_id, point_sequence));
  }
  // Without a canonical outbound sample the original one is sent. The metadata is moved, so
  // neither it nor the refill over it may be used after this call.
  events_.point_ready(TelemetryPoint{session_id, runtime.identity().current_flight_id, outbound ? outbound : sample,
                                     point_sequence, std::move(metadata)});
}

}  // namespace flyvane_v2::core
