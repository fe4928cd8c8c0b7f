/*
 * Explains, for seven normalised flight fields of a telemetry sample, which packet key stands
 * behind the value, or why there is none. For each packet the builder first checks that packet and
 * sample carry the same ids and counters, then picks a source per field and stamps the choice with
 * the packet's numbers. A choice is reused until the text of what it was read from changes, so the
 * builder's state belongs to one stream of packets. The tracker takes the finished rows, counts
 * them under its own lock and logs a transition when a row's signature changes. The results are
 * marked as diagnostic in the JSON they are written to.
 */
#include "flyvane_v2/core/listeners/msfs_air_ground_field_evidence.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_append.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/adapters/msfs_contact_resolution.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

namespace {

using msfs_air_ground_detail::Lookup;

// The packet keys that may supply one field, in order of preference. The array has room for four
// names; `count` says how many are in use, and loops must stop there because the slots after it
// hold empty names.
struct AirGroundAliases {
  std::string_view field;
  std::array<std::string_view, 4> keys;
  std::size_t count;
};

// The position of a row matters: build() fills fields[i] from entry i, the JSON writer compares
// rows 0 and 1 as on_ground and wow, and the tracker treats those two as the contact fields. "SIM
// ON GROUND" stands under both of them, so both can end up with one and the same source identity.
constexpr std::array<AirGroundAliases, 7> kAirGroundAliases{{
    {"on_ground", {"on_ground", "is_on_ground", "SIM ON GROUND"}, 3},
    {"wow", {"wow", "weight_on_wheels", "is_weight_on_wheels", "SIM ON GROUND"}, 4},
    {"radio_alt_ft", {"radio_alt_ft", "radio_altitude_ft", "RADIO HEIGHT"}, 3},
    {"alt_agl_ft", {"alt_agl_ft", "altitude_agl_ft", "PLANE ALT ABOVE GROUND"}, 3},
    {"gs_kts", {"gs_kts", "groundspeed_kts", "GROUND VELOCITY"}, 3},
    {"ias_kts", {"ias_kts", "ias", "AIRSPEED INDICATED"}, 3},
    {"vs_fpm", {"vs_fpm", "vertical_speed_fpm", "VERTICAL SPEED"}, 3},
}};

// Already folded: these nine names are ASCII, so folding is lower-casing.
constexpr std::array<std::string_view, 9> kCanonicalSimconnectSourcesFolded{
    "sim on ground",        "gear is on ground:0",    "gear is on ground:1",
    "gear is on ground:2",  "radio height",           "plane alt above ground",
    "ground velocity",      "airspeed indicated",     "vertical speed"};

constexpr std::array<std::string_view, 3> kWheelSources{"GEAR IS ON GROUND:0", "GEAR IS ON GROUND:1",
                                                        "GEAR IS ON GROUND:2"};

constexpr json_readers::NumberRule kAirGroundNumber{json_readers::Booleans::not_numbers,
                                                    json_readers::NumberText::decimal};

// `selected` and `value` are set together, and only for a key whose value is not null. `value`
// points into the packet, so this must not outlive it. `present_keys` also holds the keys that
// were passed over because their value was null.
struct FirstSource {
  std::optional<std::string> selected;
  const Json* value = nullptr;
  bool any_present = false;
  std::vector<std::string> present_keys;
};

// Takes the first alias with a non-null value and stops there, so later aliases are not reported
// even if the packet has them. If gs_kts is present as null, groundspeed_kts is absent and GROUND
// VELOCITY is 120, the selected key is GROUND VELOCITY and present_keys lists gs_kts and GROUND
// VELOCITY.
FirstSource first_non_none_source(const CaselessIndex& index, const AirGroundAliases& aliases) {
  FirstSource out;
  for (std::size_t i = 0; i < aliases.count; ++i) {
    Lookup found = msfs_air_ground_detail::lookup(index, aliases.keys[i]);
    if (!found.present) continue;
    out.present_keys.push_back(*found.key);
    if (found.value != nullptr && !found.value->is_null()) {
      out.selected = std::move(found.key);
      out.value = found.value;
      break;
    }
  }
  out.any_present = !out.present_keys.empty();
  return out;
}

// What one row builder hands to the common row.
struct AirGroundRowInputs {
  std::string_view field;
  std::optional<std::string> selected_source;
  bool raw_source_present = false;
  std::string_view source_kind;
  std::string_view selection_kind;
  std::string selection_reason;
  bool fallback_used = false;
  MSFSAirGroundFieldRow::FallbackFrom fallback_from = MSFSAirGroundFieldRow::FallbackFrom::none;
  std::string_view confidence;
  std::string limitation;
  // Set by the wheel aggregate, where it may be an empty list; the other selections leave it
  // unset.
  std::optional<std::vector<std::string>> component_sources;
  bool sanitized_or_invalid = false;
};

struct AirGroundGeneration {
  std::string_view status;  // one of the three literals
  std::optional<std::string> limitation;
};

// Returns a view of a literal, so rows can hold the status as a view after the string from
// generation_binding() is gone. A text other than the first two reads as current.
std::string_view binding_status_literal(const std::string& status) {
  if (status == "mismatch") return "mismatch";
  if (status == "partial") return "partial";
  return "current";
}

// A name outside these five, which includes on_ground and wow, leaves the value unset.
// air_ground_value_present() therefore answers for the two contact fields before it asks here.
std::optional<double> sample_number(const TelemetrySample& sample, std::string_view field) {
  std::optional<double> value;
  if (field == "radio_alt_ft") value = sample.radio_alt_ft;
  if (field == "alt_agl_ft") value = sample.alt_agl_ft;
  if (field == "gs_kts") value = sample.gs_kts;
  if (field == "ias_kts") value = sample.ias_kts;
  if (field == "vs_fpm") value = sample.vs_fpm;
  return json_readers::finite_or_none(value);
}

bool air_ground_value_present(const TelemetrySample& sample, std::string_view field) {
  if (field == "on_ground") return sample.on_ground.has_value();
  if (field == "wow") return sample.wow.has_value();
  return sample_number(sample, field).has_value();
}

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

using Selection = std::shared_ptr<const MSFSAirGroundFieldSelection>;

// Makes the part of a row that stays the same while the inputs read alike. Sequence numbers,
// generations and the instance id are left to stamped_row(): putting one of them here would freeze
// it at the packet that first made the selection, because later packets share this object.
Selection selection_of(AirGroundRowInputs in, const TelemetrySample& sample, const AirGroundGeneration& generation) {
  auto out = std::make_shared<MSFSAirGroundFieldSelection>();
  MSFSAirGroundFieldSelection& row = *out;
  row.limitation = in.limitation.empty() ? std::string("semantic_freshness_not_proven_from_snapshot") : in.limitation;
  // The binding's text is appended to the row's own, and takes the place of the default when the
  // row has none. For example "raw_contact_value_rejected" with "source_generation_mismatch"
  // becomes "raw_contact_value_rejected;source_generation_mismatch". A partial binding adds its
  // text in the same way as a mismatch.
  if (generation.limitation && !generation.limitation->empty()) {
    row.limitation = in.limitation.empty() ? *generation.limitation : in.limitation + ";" + *generation.limitation;
  }
  // An aggregate's selected_source is a label and not a key of the packet, so its identity is put
  // together from the wheels it was read from. With no such wheel the identity stays unset and is
  // written as null.
  if (in.selected_source && !in.selected_source->empty() && in.selection_kind != "aggregate") {
    row.source_identity = msfs_air_ground_detail::source_identity(*in.selected_source);
  } else if (in.component_sources && !in.component_sources->empty()) {
    std::string joined = "msfs.aggregate:";
    bool first = true;
    for (const std::string& component : *in.component_sources) {
      if (!first) joined += '|';
      first = false;
      // Wheels 0 and 1 give "msfs.aggregate:gear is on ground:0|gear is on ground:1".
      // source_identity() puts the prefix in front of each name and cuts far behind it, so the
      // substr() start lies within the text.
      joined += msfs_air_ground_detail::source_identity(component).substr(std::string_view("msfs.packet:").size());
    }
    row.source_identity = text::truncate_code_points(joined, 256);
  }
  // The moves start here because the identity above still had to read both the component list and
  // the selected source.
  if (in.component_sources) row.component_sources = std::move(*in.component_sources);
  row.value_present = air_ground_value_present(sample, in.field);
  row.selected_source = std::move(in.selected_source);
  row.source_kind = in.source_kind;
  row.selection_kind = in.selection_kind;
  row.selection_reason = std::move(in.selection_reason);
  row.fallback_used = in.fallback_used;
  row.fallback_from = in.fallback_from;
  row.raw_source_present_in_current_packet = in.raw_source_present;
  row.confidence = in.confidence;
  row.sanitized_or_invalid = in.sanitized_or_invalid;
  return out;
}

// The row of `selection` for this packet.
MSFSAirGroundFieldRow stamped_row(std::string_view field, Selection selection, const TelemetrySample& sample,
                                  const AirGroundGeneration& generation,
                                  const std::shared_ptr<const std::string>& instance_id) {
  MSFSAirGroundFieldRow row;
  // Read before the pointer is moved into the row two lines down; after that `selection` is null.
  const bool raw_source_present = selection->raw_source_present_in_current_packet;
  row.normalized_field = field;
  row.selection = std::move(selection);
  // Fresh means that the source was seen in this packet, not that its value changed. A partial
  // binding does not take the freshness away, but a mismatch does, and its reason then goes before
  // the one about presence.
  row.transport_fresh = raw_source_present && generation.status != "mismatch";
  row.transport_freshness_reason = generation.status == "mismatch" ? "generation_mismatch"
                                   : raw_source_present           ? "observed_in_current_accepted_packet"
                                                                  : "source_not_observed_in_current_accepted_packet";
  row.source_packet_sequence = sample.source_packet_sequence;
  row.listener_packet_sequence = sample.listener_packet_sequence;
  row.source_instance_id = instance_id;
  row.source_generation = sample.source_generation;
  row.aircraft_identity_generation = sample.aircraft_identity_generation;
  row.profile_generation = sample.profile_generation;
  row.generation_binding_status = generation.status;
  return row;
}

// A selected key outside the canonical list counts as an alias; "unavailable" is left for the case
// where no key was selected.
std::string_view kind_of(const std::optional<std::string>& selected) {
  if (msfs_air_ground_detail::is_canonical_simconnect_source(selected)) return "simconnect_simvar";
  return selected ? "compatibility_alias" : "unavailable";
}

// The adapter's contact resolution of this sample: (component result, reason). Read where
// the entry holds it, copied only from a typed record that writes its mapping.
struct ContactResolution {
  // Null in both members stands for "no resolution found", which sends contact_selection() to the
  // top-level keys.
  Json component_result;
  Json reason;
};

ContactResolution contact_resolution_of(const TelemetrySample& sample) {
  // Owns the mapping of a record that has no JSON of its own. `resolution` may point into it, so
  // it has to live until the two values are copied out at the end.
  std::optional<Json> written;
  const Json* resolution = nullptr;
  if (const auto* evidence = sample.common_sensor_evidence.get<CommonSensorEvidence>()) {
    // An entry that carries a contract is passed over, and the result is then the same as for a
    // sample without any contact resolution.
    if (const CommonSensorEntry* entry = evidence->find("contact_resolution"); entry != nullptr && !entry->contract) {
      // The adapter's typed record is read as its mapping would be, without writing it.
      if (const auto* typed = entry->record.get<adapters::MsfsContactResolution>()) {
        return {typed->component_result ? Json(*typed->component_result) : Json(nullptr),
                Json(std::string(typed->reason))};
      }
      resolution = entry->record.json();
      if (resolution == nullptr && (written = entry->record.as_mapping())) resolution = &*written;
    }
  } else if (const Json* plain = sample.common_sensor_evidence.json(); plain != nullptr && plain->is_object()) {
    const auto it = plain->find("contact_resolution");
    if (it != plain->end()) resolution = &*it;
  }
  if (resolution == nullptr || !resolution->is_object()) return {};
  // A missing key reads like an explicit null, so the caller has one case to test.
  return {resolution->value("component_result", Json(nullptr)), resolution->value("reason", Json(nullptr))};
}

// Null and the empty text both yield the fallback. A reason of another type, such as a number, is
// kept as its written form.
std::string reason_or(const Json& reason, std::string_view fallback) {
  if (reason.is_null() || (reason.is_string() && reason.get_ref<const std::string&>().empty())) {
    return std::string(fallback);
  }
  return pyfloat::py_str(reason);
}

// Picks between three outcomes in this order: the wheel aggregate when the adapter resolved one, a
// rejected or missing contact when the sample has no value, and otherwise the top-level key as a
// fallback for the wheels. Whatever this reads from the packet, the sample or the resolution must
// also be written by append_row_reads(), or a stale selection would be reused.
Selection contact_selection(std::string_view field, const AirGroundAliases& aliases, const CaselessIndex& index,
                            const TelemetrySample& sample, const AirGroundGeneration& generation,
                            const ContactResolution& resolution) {
  const Json& component_result = resolution.component_result;
  const Json& reason = resolution.reason;
  AirGroundRowInputs in;
  in.field = field;
  if (!component_result.is_null()) {
    std::vector<std::string> components;
    for (const std::string_view wheel : kWheelSources) {
      const Lookup found = msfs_air_ground_detail::lookup(index, wheel);
      // The test is whether the value can be read as a contact, not whether it is true: a wheel in
      // the air reads false and still belongs to the aggregate. With wheels at 1, 0 and null, the
      // components are wheels 0 and 1.
      if (found.present && found.key && found.value != nullptr && msfs_air_ground_detail::contact_bool(*found.value)) {
        components.push_back(*found.key);
      }
    }
    in.selected_source = "per_wheel_wow_aggregate";
    // The adapter may give a result although none of the three keys can be read in this packet.
    // The row is then an aggregate with an empty component list and not transport fresh.
    in.raw_source_present = !components.empty();
    in.source_kind = "simconnect_component_aggregate";
    in.selection_kind = "aggregate";
    in.selection_reason = reason_or(reason, "per_wheel_contact_precedence");
    in.confidence = "high";
    in.limitation = "semantic_freshness_not_proven_for_component_simvars";
    in.component_sources = std::move(components);
    return selection_of(std::move(in), sample, generation);
  }
  FirstSource source = first_non_none_source(index, aliases);
  const std::optional<bool> value = field == "on_ground" ? sample.on_ground : sample.wow;
  // `value` may be dereferenced here because first_non_none_source() sets it whenever it sets
  // `selected`.
  const bool invalid = source.selected && !msfs_air_ground_detail::contact_bool(*source.value);
  if (!value) {
    // The key is named only when its value was the reason for the failure. If the key reads well
    // but the sample has no value, the row is "unavailable" without a selected source, while
    // source_kind still tells what kind of key was seen.
    in.selected_source = invalid ? source.selected : std::nullopt;
    // A key that is present with null counts as present in this branch, whereas the fallback below
    // asks for a key with a usable value.
    in.raw_source_present = source.any_present;
    in.source_kind = kind_of(source.selected);
    in.selection_kind = invalid ? "sanitization" : "unavailable";
    in.selection_reason = invalid ? "contact_source_present_but_invalid" : "contact_evidence_unavailable";
    in.confidence = "none";
    in.limitation = invalid ? "raw_contact_value_rejected" : "no_usable_contact_source_in_current_packet";
    in.sanitized_or_invalid = invalid;
    return selection_of(std::move(in), sample, generation);
  }
  in.raw_source_present = source.selected.has_value();
  // Settled before the key is moved out of `source` on the next statement, since the test reads
  // it.
  in.source_kind = msfs_air_ground_detail::is_canonical_simconnect_source(source.selected) ? "simconnect_simvar"
                                                                                          : "compatibility_alias";
  in.selected_source = std::move(source.selected);
  in.selection_kind = "fallback";
  in.selection_reason = reason_or(reason, "top_level_fallback_component_undecidable");
  in.fallback_used = true;
  in.fallback_from = MSFSAirGroundFieldRow::FallbackFrom::wheel_sources;
  in.confidence = "high";
  in.limitation = "per_wheel_contact_undecidable;semantic_freshness_not_proven";
  // If on_ground is null, is_on_ground is absent and SIM ON GROUND is 1, this adds
  // ";observed_sources=on_ground,SIM ON GROUND", so the null key that was passed over remains
  // visible.
  if (!source.present_keys.empty()) in.limitation += ";observed_sources=" + text::join(source.present_keys, ",");
  return selection_of(std::move(in), sample, generation);
}

// The sample's number decides whether the field has a value; the packet is read to name its source
// or to explain the gap. Inputs used here have to appear in append_row_reads() as well, because
// the result is reused for as long as that text stays equal.
Selection numeric_selection(std::string_view field, const AirGroundAliases& aliases, const CaselessIndex& index,
                            const TelemetrySample& sample, const AirGroundGeneration& generation) {
  FirstSource source = first_non_none_source(index, aliases);
  const std::optional<double> number = sample_number(sample, field);
  const std::optional<double> raw_number = source.value != nullptr ? msfs_air_ground_detail::finite(*source.value)
                                                                   : std::nullopt;
  // Applies to a radio altitude that the packet supplied but the sample left out with the status
  // "unreliable". The status is compared folded, so its letter case does not matter.
  const bool radio_rejected = field == "radio_alt_ft" && source.selected && !number &&
                              text::casefold(sample.radio_altitude_status.value_or("")) == "unreliable";
  // A readable raw number without a normalised one is not called invalid, except for a rejected
  // radio altitude. GROUND VELOCITY at 120 with no gs_kts in the sample gives "source_unavailable"
  // with the raw source marked present; RADIO HEIGHT at 30 with the status "unreliable" gives
  // "sanitization".
  const bool invalid = source.selected && !number && (!raw_number || radio_rejected);
  AirGroundRowInputs in;
  in.field = field;
  if (!number) {
    const std::string radio_limitation = sample.radio_altitude_limitation.value_or("");
    const std::string reason = radio_rejected
                                   ? (radio_limitation.empty() ? std::string("radio_altitude_rejected") : radio_limitation)
                               : invalid ? std::string("raw_source_present_but_invalid")
                                         : std::string("source_unavailable");
    in.selected_source = invalid ? source.selected : std::nullopt;
    in.raw_source_present = source.any_present;
    in.source_kind = kind_of(source.selected);
    in.selection_kind = invalid ? "sanitization" : "unavailable";
    in.selection_reason = reason;
    // Names the height that could stand in for the missing one. fallback_used stays false, because
    // this field's own value remains absent.
    if (field == "radio_alt_ft" && sample.alt_agl_ft) {
      in.fallback_from = MSFSAirGroundFieldRow::FallbackFrom::plane_alt_above_ground;
    }
    in.confidence = "none";
    // For the radio altitude the sample's own limitation is preferred even where the reason is a
    // plain "source_unavailable", so the two texts can differ.
    in.limitation = field == "radio_alt_ft" && !radio_limitation.empty() ? radio_limitation : reason;
    in.sanitized_or_invalid = invalid;
    return selection_of(std::move(in), sample, generation);
  }
  // Taken before `source.selected` is moved into the inputs; both the kind and the reason depend
  // on it.
  const bool canonical = msfs_air_ground_detail::is_canonical_simconnect_source(source.selected);
  in.raw_source_present = source.selected.has_value();
  in.selected_source = std::move(source.selected);
  in.source_kind = canonical ? "simconnect_simvar" : "compatibility_alias";
  in.selection_kind = "direct";
  in.selection_reason = canonical ? "final_normalized_value_from_canonical_simconnect_source"
                                  : "final_normalized_value_from_compatibility_alias";
  in.confidence = "high";
  in.limitation = "semantic_freshness_not_proven_from_snapshot";
  return selection_of(std::move(in), sample, generation);
}

// lookup()'s answer with the key as a view: of `source`, or of the packet's own key.
struct LookupView {
  bool present = false;
  std::string_view key;
  const Json* value = nullptr;
};

// The exact spelling wins if its value is not null; otherwise the position found without regard to
// case is taken, whatever its value is. So with "wow" null and the caseless position on "WOW" at
// 1, the answer is "WOW" and 1. The key is a view of `source` or of the packet, and neither may go
// away while it is in use.
LookupView lookup_view(const CaselessIndex& index, std::string_view source) {
  const Json* payload = index.payload();
  if (payload == nullptr) return {};
  const CaselessIndex::Positions at = index.positions(source);
  // The index stores positions into the packet's member list. They hold only while no member is
  // added or removed after the index was made.
  const auto& members = payload->get_ref<const Json::object_t&>();
  if (at.exact != CaselessIndex::npos) {
    const Json& value = members.data()[at.exact].second;
    if (!value.is_null()) return {true, source, &value};
  }
  // Nothing under any spelling reads as absent. A null member found here is reported as present
  // with a null value, which callers tell apart from absence.
  if (at.caseless == CaselessIndex::npos) return {};
  const auto& member = members.data()[at.caseless];
  return {true, member.first, &member.second};
}

}  // namespace

namespace msfs_air_ground_detail {

Lookup lookup(const CaselessIndex& index, std::string_view source) {
  const LookupView found = lookup_view(index, source);
  if (!found.present) return {};
  return {true, std::string(found.key), found.value};
}

std::optional<double> finite(const Json& value) { return json_readers::finite(value, kAirGroundNumber); }

// Reads a boolean, then a number, then a word. 1 and 0 are accepted as numbers, while 0.5 or 2
// match nothing and give no answer. Text is trimmed and folded first, so " Yes " is true and an
// unknown word gives no answer instead of false.
std::optional<bool> contact_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (const std::optional<double> number = finite(value)) {
    if (*number == 0.0) return false;
    if (*number == 1.0) return true;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string folded = text::casefold(text::strip(value.get_ref<const std::string&>()));
  if (folded == "1" || folded == "true" || folded == "yes" || folded == "on") return true;
  if (folded == "0" || folded == "false" || folded == "no" || folded == "off") return false;
  return std::nullopt;
}

// Reads a counter from the forms a packet may carry. A float loses its fraction, so 7.9 gives 7
// and -0.5 gives 0, while text has to be a whole integer: "+12" gives 12 and "12.0" gives nothing.
// Negative results are refused at the end for all forms together.
std::optional<std::int64_t> nonnegative_int(const Json& value) {
  if (value.is_null() || value.is_boolean()) return std::nullopt;
  std::optional<std::int64_t> out;
  // Asked before is_number_integer(), which is also true for unsigned numbers; in that branch a
  // value above the signed maximum would turn negative.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = value.get<std::int64_t>();
    }
  } else if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double v = std::trunc(value.get<double>());
    // Converting a double outside the target's range is undefined in C++. The bounds lie a little
    // inside the 64-bit limits of about 9.223e18, and the finite test keeps NaN and infinity out.
    if (std::isfinite(v) && v > -9.2e18 && v < 9.2e18) out = static_cast<std::int64_t>(v);
  } else if (value.is_string()) {
    const std::string stripped = text::strip(value.get_ref<const std::string&>());
    std::string_view digits = stripped;
    // std::from_chars does not accept a leading plus sign, so it is taken off by hand.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // Overflow is reported through `error`. The comparison with the end of the text refuses
    // trailing characters, as in "12a".
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) out = parsed;
  }
  if (!out || *out < 0) return std::nullopt;
  return out;
}

namespace {

// text::strip(s) as a view of `s` where its ends say it would change nothing (ids are
// unpadded), else made in `buffer`.
std::string_view stripped_view(std::string_view s, std::string& buffer) {
  // The view then depends on `s` and `buffer` stays untouched; otherwise it depends on `buffer`. A
  // caller has to keep both alive and unchanged for as long as it uses the result.
  if (text::ends_unstrippable(s)) return s;
  buffer = text::strip(s);
  return buffer;
}

// A truthy value's str(), stripped, cut to 128 code points; unset when that is empty. A view
// of the value's text or of `buffer`.
std::optional<std::string_view> instance_view(const Json* value, std::string& buffer) {
  if (value == nullptr || !pyjson::truthy(*value)) return std::nullopt;
  std::string_view out;
  if (value->is_string()) {
    out = stripped_view(value->get_ref<const std::string&>(), buffer);
  } else {
    buffer = text::strip(pyfloat::py_str(*value));
    out = buffer;
  }
  if (out.empty()) return std::nullopt;
  // At most 128 bytes are at most 128 code points.
  if (out.size() > 128) {
    // The cut is finished in a string of its own before `buffer` changes, because `out` may be a
    // view of `buffer`.
    std::string cut = text::truncate_code_points(out, 128);
    buffer = std::move(cut);
    out = buffer;
  }
  return out;
}

// source_instance_id(raw) as a view into `raw` or `buffer`: the packets of a run carry the
// same id, compared every packet.
std::optional<std::string_view> source_instance_id_view(const Json& raw, std::string& buffer) {
  if (!raw.is_object()) return std::nullopt;
  // The id inside connector_identity goes first. If it is missing, falsy or blank, the search goes
  // on to the top-level key, and `buffer` can be used again because no view of it was handed out.
  if (const auto identity = raw.find("connector_identity"); identity != raw.end() && identity->is_object()) {
    const auto id = identity->find("connector_instance_id");
    if (auto view = instance_view(id != identity->end() ? &*id : nullptr, buffer)) return view;
  }
  const auto id = raw.find("connector_instance_id");
  return instance_view(id != raw.end() ? &*id : nullptr, buffer);
}

}  // namespace

std::optional<std::string> source_instance_id(const Json& raw) {
  std::string buffer;
  const std::optional<std::string_view> view = source_instance_id_view(raw, buffer);
  // Copied into a string because the view may point into the local `buffer`.
  return view ? std::optional<std::string>(*view) : std::nullopt;
}

namespace {

std::string written_source_identity(std::string_view source) {
  // Splitting and joining turns a run of blanks into one space, so "SIM  ON  GROUND" and "sim on
  // ground" both become "msfs.packet:sim on ground". The limit of 192 code points includes the
  // prefix.
  const std::vector<std::string> words = text::split_whitespace(text::casefold(text::strip(source)));
  return text::truncate_code_points("msfs.packet:" + text::join(words, " "), 192);
}

// The identities of the names the rows look up, written once: a row's source is nearly always
// one of them as spelt here, and each packet asks for several.
struct KnownSourceIdentity {
  std::string_view source;
  std::string identity;
};

const std::vector<KnownSourceIdentity>& known_source_identities() {
  // Built on the first call; C++ guarantees that concurrent first calls wait for one
  // initialisation, and afterwards the list is only read. The stored views point at literals,
  // which last as long as the program.
  static const std::vector<KnownSourceIdentity> known = [] {
    std::vector<KnownSourceIdentity> out;
    const auto add = [&out](std::string_view source) {
      for (const KnownSourceIdentity& entry : out) {
        // "SIM ON GROUND" is an alias of two fields and would otherwise be listed twice.
        if (entry.source == source) return;
      }
      out.push_back({source, written_source_identity(source)});
    };
    for (const AirGroundAliases& aliases : kAirGroundAliases) {
      for (std::size_t i = 0; i < aliases.count; ++i) add(aliases.keys[i]);
    }
    for (const std::string_view wheel : kWheelSources) add(wheel);
    return out;
  }();
  return known;
}

}  // namespace

std::string source_identity(std::string_view source) {
  for (const KnownSourceIdentity& entry : known_source_identities()) {
    // Compared by exact spelling as a shortcut. Another spelling, such as "Sim on Ground", misses
    // the list and is written out below to the same identity.
    if (entry.source == source) return entry.identity;
  }
  return written_source_identity(source);
}

bool is_canonical_simconnect_source(const std::optional<std::string>& source) {
  if (!source || source->empty()) return false;
  // Folded but not trimmed: a key with blanks around it does not match and counts as an alias.
  const std::string folded = text::casefold(*source);
  for (const std::string_view canonical : kCanonicalSimconnectSourcesFolded) {
    if (folded == canonical) return true;
  }
  return false;
}

// Compares six pairs in table order and returns at the first disagreement, so only that one is
// named. Packet generation 3 against sample generation 4 gives "mismatch" with
// "source_generation_mismatch". Pairs unknown on both sides are collected and lead to "partial",
// provided that no pair disagrees.
std::pair<std::string, std::optional<std::string>> generation_binding(const Json& raw, const TelemetrySample& sample) {
  struct Comparison {
    std::string_view name;
    std::optional<std::string_view> packet_text;
    std::optional<std::string_view> sample_text;
    std::optional<std::int64_t> packet;
    std::optional<std::int64_t> sample;
    // Tells which of the two pairs above is filled, the texts or the numbers.
    bool textual;
  };
  const auto packet_int = [&](const char* key) -> std::optional<std::int64_t> {
    if (!raw.is_object()) return std::nullopt;
    const auto it = raw.find(key);
    return it == raw.end() ? std::nullopt : nonnegative_int(*it);
  };
  // A negative counter in the sample reads as unknown, as nonnegative_int() does for the packet.
  // So -1 on both sides counts as missing and not as agreement.
  const auto sample_int = [](const std::optional<std::int64_t>& v) -> std::optional<std::int64_t> {
    return v && *v >= 0 ? v : std::nullopt;
  };
  // The texts compared as views: the ids of a run are the same every packet.
  std::string sample_buffer;
  std::optional<std::string_view> sample_instance;
  if (sample.source_instance_id) {
    const std::string_view stripped = stripped_view(*sample.source_instance_id, sample_buffer);
    if (!stripped.empty()) sample_instance = stripped;
  }
  // A buffer separate from the sample's: both views are alive in the loop below, and sharing one
  // buffer would let the second text overwrite the first.
  std::string packet_buffer;
  const std::array<Comparison, 6> comparisons{{
      {"source_instance_id", source_instance_id_view(raw, packet_buffer), sample_instance, {}, {}, true},
      {"source_generation", {}, {}, packet_int("connector_source_generation"), sample_int(sample.source_generation), false},
      {"aircraft_identity_generation", {}, {}, packet_int("aircraft_identity_generation"),
       sample_int(sample.aircraft_identity_generation), false},
      {"profile_generation", {}, {}, packet_int("runtime_adapter_hint_generation"), sample_int(sample.profile_generation),
       false},
      {"source_packet_sequence", {}, {}, packet_int("connector_packet_sequence"), sample_int(sample.source_packet_sequence),
       false},
      {"listener_packet_sequence", {}, {}, packet_int("msfs_listener_packet_sequence"),
       sample_int(sample.listener_packet_sequence), false},
  }};
  std::string missing;  // the names known on neither side, comma-separated
  for (const Comparison& c : comparisons) {
    const bool packet_present = c.textual ? c.packet_text.has_value() : c.packet.has_value();
    const bool sample_present = c.textual ? c.sample_text.has_value() : c.sample.has_value();
    if (!packet_present && !sample_present) {
      if (!missing.empty()) missing += ',';
      missing += c.name;
      continue;
    }
    // Known on one side only is a disagreement. If just the packet lacks profile_generation, the
    // text is "profile_generation_missing_on_one_side".
    if (packet_present != sample_present) return {"mismatch", std::string(c.name) + "_missing_on_one_side"};
    const bool equal = c.textual ? *c.packet_text == *c.sample_text : *c.packet == *c.sample;
    if (!equal) return {"mismatch", std::string(c.name) + "_mismatch"};
  }
  // With the last two pairs unknown on both sides this gives
  // "generation_context_unknown:source_packet_sequence,listener_packet_sequence".
  if (!missing.empty()) return {"partial", "generation_context_unknown:" + missing};
  return {"current", std::nullopt};
}

}  // namespace msfs_air_ground_detail

const MSFSAirGroundFieldSelection& MSFSAirGroundFieldRow::selected() const noexcept {
  // Stands in for a row that has no selection yet, so readers need no null test. Being static, it
  // can be returned by reference.
  static const MSFSAirGroundFieldSelection kNone;
  return selection != nullptr ? *selection : kNone;
}

Json MSFSAirGroundFieldRow::to_json() const {
  const MSFSAirGroundFieldSelection& s = selected();
  Json identity = optional_json(s.source_identity);
  Json components = Json::array();
  for (const std::string& component : s.component_sources) components.push_back(component);
  // Takes one of three shapes in the document: null for no fallback, a text for the height above
  // ground, or an array with the three wheel names.
  Json fallback = nullptr;
  if (s.fallback_from == FallbackFrom::plane_alt_above_ground) {
    fallback = "PLANE ALT ABOVE GROUND";
  } else if (s.fallback_from == FallbackFrom::wheel_sources) {
    fallback = Json::array();
    for (const std::string_view wheel : kWheelSources) fallback.push_back(std::string(wheel));
  }
  Json row = Json::object();
  Json::object_t& m = row.get_ref<Json::object_t&>();
  // Matches the 27 members appended below, so the list does not have to grow on the way. A member
  // added to the row should raise the number too.
  m.reserve(27);
  json_append::text(m, "normalized_field", normalized_field);
  json_append::flag(m, "value_present", s.value_present);
  json_append::slot(m, "selected_source") = optional_json(s.selected_source);
  // Copied here and moved on the next line, so both keys carry the same identity; the reverse
  // order would leave this one without it.
  json_append::slot(m, "source_identity") = identity;
  json_append::slot(m, "corroboration_identity") = std::move(identity);
  json_append::slot(m, "component_sources") = std::move(components);
  json_append::text(m, "source_kind", s.source_kind);
  json_append::text(m, "selection_kind", s.selection_kind);
  json_append::text(m, "selection_reason", std::string_view(s.selection_reason));
  json_append::flag(m, "fallback_used", s.fallback_used);
  json_append::slot(m, "fallback_from") = std::move(fallback);
  json_append::flag(m, "raw_source_present_in_current_packet", s.raw_source_present_in_current_packet);
  json_append::flag(m, "transport_fresh", transport_fresh);
  json_append::text(m, "transport_freshness_reason", transport_freshness_reason);
  json_append::slot(m, "source_packet_sequence") = optional_json(source_packet_sequence);
  json_append::slot(m, "listener_packet_sequence") = optional_json(listener_packet_sequence);
  json_append::slot(m, "source_instance_id") = source_instance_id != nullptr ? Json(*source_instance_id) : Json(nullptr);
  json_append::slot(m, "source_generation") = optional_json(source_generation);
  json_append::slot(m, "aircraft_identity_generation") = optional_json(aircraft_identity_generation);
  json_append::slot(m, "profile_generation") = optional_json(profile_generation);
  json_append::text(m, "generation_binding_status", generation_binding_status);
  json_append::text(m, "semantic_freshness", std::string_view("not_proven"));
  json_append::text(m, "confidence", s.confidence);
  json_append::text(m, "limitation", std::string_view(s.limitation));
  json_append::flag(m, "sanitized_or_invalid", s.sanitized_or_invalid);
  json_append::text(m, "authority", std::string_view("diagnostic_only"));
  json_append::flag(m, "authority_used", false);
  return row;
}

Json MSFSAirGroundFieldEvidence::to_json() const {
  Json rows = Json::object();
  for (const MSFSAirGroundFieldRow& row : fields) rows[std::string(row.normalized_field)] = row.to_json();
  // Relies on on_ground being row 0 and wow row 1, as kAirGroundAliases lists them.
  const Json on_ground_identity = optional_json(fields[0].selected().source_identity);
  const Json wow_identity = optional_json(fields[1].selected().source_identity);
  Json relationships = Json::object();
  // Null means that at least one identity is unknown, which is not the same as false. Both fields
  // read from SIM ON GROUND give true; wow read from weight_on_wheels instead gives false.
  relationships["on_ground_wow_same_underlying_source"] =
      on_ground_identity.is_null() || wow_identity.is_null() ? Json(nullptr) : Json(on_ground_identity == wow_identity);
  relationships["on_ground_source_identity"] = on_ground_identity;
  relationships["wow_source_identity"] = wow_identity;

  Json snapshot = Json::object();
  snapshot["schema"] = std::string(MSFS_AIR_GROUND_FIELD_EVIDENCE_SCHEMA);
  snapshot["authority"] = "diagnostic_only";
  snapshot["authority_used"] = false;
  snapshot["generation_binding_status"] = std::string(generation_binding_status);
  snapshot["fields"] = std::move(rows);
  snapshot["relationships"] = std::move(relationships);
  return snapshot;
}

namespace {

// What the row readers read, written so that equal reads are equal texts: each text with its
// length before it.
void append_text(std::string& reads, std::string_view text) {
  // The length keeps neighbouring texts apart: without it "ab" then "c" and "a" then "bc" would
  // both read "abc". It is written as raw bytes of size_t, which suits a text that is compared
  // within one run of the program.
  const std::size_t size = text.size();
  reads.append(reinterpret_cast<const char*>(&size), sizeof size);
  reads.append(text);
}

void append_optional_text(std::string& reads, const std::optional<std::string>& text) {
  // The mark separates an absent text from an empty one, which would otherwise both add nothing.
  reads += text ? 't' : '-';
  if (text) append_text(reads, *text);
}

// One name as the rows may look it up: absent, or the key as spelt in the packet, and how
// its value reads (null, as a contact, as a finite number). More than one row reads.
void append_lookup(std::string& reads, const CaselessIndex& index, std::string_view source) {
  const LookupView found = lookup_view(index, source);
  if (!found.present) {
    reads += 'a';
    return;
  }
  const Json& value = *found.value;
  const std::optional<bool> contact = msfs_air_ground_detail::contact_bool(value);
  // A value of 1 gives "pv1f" and a value of 120 gives "pv-f", each followed by the key. A change
  // from 120 to 121 leaves the text as it was, so the row's selection can be reused.
  const char flags[] = {'p', value.is_null() ? 'n' : 'v', !contact ? '-' : *contact ? '1' : '0',
                        msfs_air_ground_detail::finite(value) ? 'f' : '-'};
  reads.append(flags, sizeof flags);
  // The packet's spelling is part of the text because it ends up in selected_source; the same key
  // in other letter case needs a new selection.
  append_text(reads, found.key);
}

// Everything contact_selection or numeric_selection reads for row `i`, beside the generation
// binding's limitation: its selection is the same whenever these reads are. The packet's
// numbers themselves are not read, only whether they are finite.
void append_row_reads(std::string& reads, std::size_t i, const CaselessIndex& index, const TelemetrySample& sample,
                      const AirGroundGeneration& generation, const ContactResolution& contact) {
  const AirGroundAliases& aliases = kAirGroundAliases[i];
  // Emptied and refilled so that the string's storage serves again for the next row.
  reads.clear();
  // The status is left out on purpose: selection_of() reads only the limitation, and stamped_row()
  // sets the status anew for each packet.
  append_optional_text(reads, generation.limitation);
  reads += air_ground_value_present(sample, aliases.field) ? 'v' : '-';
  for (std::size_t k = 0; k < aliases.count; ++k) append_lookup(reads, index, aliases.keys[k]);
  if (aliases.field == "on_ground" || aliases.field == "wow") {
    const Json& reason = contact.reason;
    // Whether there is a result decides between aggregate and fallback. Its value is not used by
    // the selection, so it is not written here.
    reads += contact.component_result.is_null() ? 'n' : 'c';
    // The three marks keep reasons apart that would read alike as text, such as the number 5 and
    // the text "5".
    if (reason.is_null()) {
      reads += 'n';
    } else if (reason.is_string()) {
      reads += 's';
      append_text(reads, reason.get_ref<const std::string&>());
    } else {
      reads += 'o';
      append_text(reads, pyfloat::py_str(reason));
    }
    if (!contact.component_result.is_null()) {
      // contact_selection() looks at the wheels only in its aggregate branch. Without a result, a
      // change in a wheel key cannot alter the selection.
      for (const std::string_view wheel : kWheelSources) append_lookup(reads, index, wheel);
    }
  } else if (aliases.field == "radio_alt_ft") {
    // Written as spelt although the selection compares it folded. A change of letter case alone
    // costs one new selection but cannot give a wrong one.
    append_optional_text(reads, sample.radio_altitude_status);
    append_optional_text(reads, sample.radio_altitude_limitation);
    reads += sample.alt_agl_ft ? 'a' : '-';
  }
}

}  // namespace

MSFSAirGroundFieldEvidence MSFSAirGroundFieldRecordBuilder::build(const Json& raw_packet,
                                                                  const TelemetrySample& normalized_sample,
                                                                  const CaselessIndex* index) {
  static const Json kEmpty = Json::object();
  // A packet that is not an object is treated as an empty one, so each field still gets a row that
  // says why it has no source.
  const Json& raw = raw_packet.is_object() ? raw_packet : kEmpty;
  std::optional<CaselessIndex> own;
  // The caller's index is used only if it was made over this very object, compared by address. The
  // positions in an index of another packet, even an equal one, are not trusted, and a new index
  // is made.
  if (index == nullptr || index->payload() != &raw) {
    own.emplace(raw, CaselessFold::casefold, CaselessWins::last);
    index = &*own;
  }
  auto [status, limitation] = msfs_air_ground_detail::generation_binding(raw, normalized_sample);
  // The status is turned into a view of a literal here, since the rows keep it after this
  // function's own string is gone.
  const AirGroundGeneration generation{binding_status_literal(status), std::move(limitation)};
  const ContactResolution contact = contact_resolution_of(normalized_sample);
  const std::optional<std::string>& instance = normalized_sample.source_instance_id;
  if (!instance) {
    instance_id_.reset();
  } else if (instance_id_ == nullptr || *instance_id_ != *instance) {
    // A new string is made instead of changing the old one: rows from earlier packets share it and
    // must keep the id they were stamped with. While the id stays equal, the rows share a single
    // copy.
    instance_id_ = std::make_shared<const std::string>(*instance);
  }
  MSFSAirGroundFieldEvidence out;
  out.generation_binding_status = generation.status;
  for (std::size_t i = 0; i < kAirGroundAliases.size(); ++i) {
    const AirGroundAliases& aliases = kAirGroundAliases[i];
    KeptRow& kept = kept_[i];
    append_row_reads(reads_, i, *index, normalized_sample, generation, contact);
    // Equal texts mean that the selection would come out the same, so the earlier object is
    // shared. The first packet has no selection yet and always passes.
    if (kept.selection == nullptr || reads_ != kept.reads) {
      const bool contact_field = aliases.field == "on_ground" || aliases.field == "wow";
      kept.selection = contact_field
                           ? contact_selection(aliases.field, aliases, *index, normalized_sample, generation, contact)
                           : numeric_selection(aliases.field, aliases, *index, normalized_sample, generation);
      // Done after the selection was made: if making it throws, the old selection and its old text
      // still belong together. Swapping also gives reads_ the old buffer to write the next row
      // into.
      std::swap(kept.reads, reads_);
    }
    // Stamped for each packet even when the selection is reused, because sequence numbers and
    // generations belong to the packet.
    out.fields[i] = stamped_row(aliases.field, kept.selection, normalized_sample, generation, instance_id_);
  }
  return out;
}

MSFSAirGroundFieldEvidence build_msfs_air_ground_field_record(const Json& raw_packet,
                                                              const TelemetrySample& normalized_sample,
                                                              const CaselessIndex* index) {
  // The builder lives for this one call, so nothing is carried over and each selection is made
  // afresh. A caller with a stream of packets gains from holding on to a builder.
  return MSFSAirGroundFieldRecordBuilder().build(raw_packet, normalized_sample, index);
}

Json build_msfs_air_ground_field_evidence(const Json& raw_packet, const TelemetrySample& normalized_sample,
                                          const CaselessIndex* index) {
  return build_msfs_air_ground_field_record(raw_packet, normalized_sample, index).to_json();
}

// ---------------------------------------------------------------------------------------
// MSFSAirGroundFieldEvidenceTracker

namespace {

// Returns a reference into `row`, or to a static null when the key is missing or the row is no
// object. The caller must not hold it longer than the row.
const Json& tracker_member(const Json& row, const char* key) {
  static const Json kNull = nullptr;
  if (!row.is_object()) return kNull;
  const auto it = row.find(key);
  return it == row.end() ? kNull : *it;
}

bool tracker_truth(const Json& row, const char* key) { return pyjson::truthy(tracker_member(row, key)); }

void tracker_count(std::int64_t& counter) {
  // Stops at the maximum instead of overflowing, so a counter that has reached it means "at least
  // this many".
  if (counter < MSFSAirGroundFieldEvidenceTracker::COUNTER_MAX) ++counter;
}

// The row's selected source as trimmed text; null when absent or empty.
Json tracker_selected_source(const Json& row) {
  const Json& value = tracker_member(row, "selected_source");
  if (value.is_null()) return nullptr;
  std::string text_form = text::strip(value.is_string() ? value.get_ref<const std::string&>() : pyfloat::py_str(value));
  return text_form.empty() ? Json(nullptr) : Json(std::move(text_form));
}

// What one row says, read before the lock is taken: from the sample's typed record, or from
// the document a replaced builder gave.
struct AirGroundRowReading {
  bool present = false;
  Json selected_source;  // trimmed text; null when absent or empty
  Json source_identity;
  bool value_present = false;
  Json normalized_boolean;  // the sample's, for the two contact fields
  bool fallback_used = false;
  bool raw_source_present = false;
  // The flag as a plain truth for counting; the member at the end keeps it as the row gave it, for
  // the signature.
  bool sanitized_or_invalid_truth = false;
  Json selection_kind;
  Json selection_reason;
  Json transport_fresh;
  Json generation_binding_status;
  Json source_packet_sequence;
  Json listener_packet_sequence;
  Json source_instance_id;
  Json source_generation;
  Json aircraft_identity_generation;
  Json profile_generation;
  Json sanitized_or_invalid;

  // Lists what makes a change worth a transition. The packet sequences are left out because they
  // move with the stream and would log nearly every packet. The selection reason is left out too,
  // so a new reason alone updates the last values without adding a transition.
  [[nodiscard]] MSFSAirGroundFieldEvidenceTracker::RowSignature signature() const {
    return {selected_source,      source_identity,   value_present,
            normalized_boolean,   fallback_used,     selection_kind,
            source_generation,    aircraft_identity_generation, profile_generation,
            generation_binding_status, transport_fresh, sanitized_or_invalid};
  }
};

Json trimmed_source(const std::optional<std::string>& source) {
  if (!source) return nullptr;
  std::string trimmed = text::strip(*source);
  return trimmed.empty() ? Json(nullptr) : Json(std::move(trimmed));
}

// Leaves normalized_boolean null: the row does not carry it, and record() fills it from the sample
// for the two contact fields.
AirGroundRowReading row_reading(const MSFSAirGroundFieldRow& row) {
  const MSFSAirGroundFieldSelection& selected = row.selected();
  AirGroundRowReading out;
  out.present = true;
  out.selected_source = trimmed_source(selected.selected_source);
  out.source_identity = optional_json(selected.source_identity);
  out.value_present = selected.value_present;
  out.fallback_used = selected.fallback_used;
  out.raw_source_present = selected.raw_source_present_in_current_packet;
  out.sanitized_or_invalid_truth = selected.sanitized_or_invalid;
  out.selection_kind = std::string(selected.selection_kind);
  out.selection_reason = selected.selection_reason;
  out.transport_fresh = row.transport_fresh;
  out.generation_binding_status = std::string(row.generation_binding_status);
  out.source_packet_sequence = optional_json(row.source_packet_sequence);
  out.listener_packet_sequence = optional_json(row.listener_packet_sequence);
  out.source_instance_id = row.source_instance_id != nullptr ? Json(*row.source_instance_id) : Json(nullptr);
  out.source_generation = optional_json(row.source_generation);
  out.aircraft_identity_generation = optional_json(row.aircraft_identity_generation);
  out.profile_generation = optional_json(row.profile_generation);
  out.sanitized_or_invalid = selected.sanitized_or_invalid;
  return out;
}

// A key missing from the document reads as null or false, so an incomplete row still gives a
// usable reading.
AirGroundRowReading row_reading(const Json& row) {
  AirGroundRowReading out;
  out.present = true;
  out.selected_source = tracker_selected_source(row);
  out.source_identity = tracker_member(row, "source_identity");
  out.value_present = tracker_truth(row, "value_present");
  out.fallback_used = tracker_truth(row, "fallback_used");
  out.raw_source_present = tracker_truth(row, "raw_source_present_in_current_packet");
  out.sanitized_or_invalid_truth = tracker_truth(row, "sanitized_or_invalid");
  out.selection_kind = tracker_member(row, "selection_kind");
  out.selection_reason = tracker_member(row, "selection_reason");
  out.transport_fresh = tracker_member(row, "transport_fresh");
  out.generation_binding_status = tracker_member(row, "generation_binding_status");
  out.source_packet_sequence = tracker_member(row, "source_packet_sequence");
  out.listener_packet_sequence = tracker_member(row, "listener_packet_sequence");
  out.source_instance_id = tracker_member(row, "source_instance_id");
  out.source_generation = tracker_member(row, "source_generation");
  out.aircraft_identity_generation = tracker_member(row, "aircraft_identity_generation");
  out.profile_generation = tracker_member(row, "profile_generation");
  out.sanitized_or_invalid = tracker_member(row, "sanitized_or_invalid");
  return out;
}

// The rows of the sample's provenance, in target order; false when it holds none.
bool row_readings(const Evidence& evidence,
                  std::array<AirGroundRowReading, MSFS_AIR_GROUND_TARGET_FIELDS.size()>& readings) {
  if (const auto* record = evidence.get<MSFSAirGroundFieldEvidence>()) {
    for (std::size_t i = 0; i < readings.size(); ++i) readings[i] = row_reading(record->fields[i]);
    return true;
  }
  const Json& document = *evidence;
  // Returning false makes record() ignore the sample altogether, without counting the packet.
  if (!document.is_object()) return false;
  const auto fields = document.find("fields");
  if (fields == document.end() || !fields->is_object()) return false;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const auto row = fields->find(MSFS_AIR_GROUND_TARGET_FIELDS[i]);
    // A row that is missing or malformed keeps `present` false, and record() then passes over that
    // field alone.
    if (row != fields->end() && row->is_object()) readings[i] = row_reading(*row);
  }
  return true;
}

// One packet's row in its field's counts; `selected_source` is the trimmed source, or none.
template <typename Counts>
void tally_row(Counts& counts, bool value_present, std::optional<std::string_view> selected_source, bool fallback_used,
               bool sanitized_or_invalid, bool generation_mismatch, bool raw_source_present) {
  tracker_count(counts.packets_observed);
  // One of the two moves per packet, so together they equal packets_observed until a counter
  // reaches its maximum.
  tracker_count(value_present ? counts.value_present_count : counts.value_missing_count);
  if (selected_source) {
    const std::string_view source = *selected_source;
    // The list is kept sorted by source name. lower_bound() gives either the entry itself or the
    // place where a new one keeps the order, and a new entry starts at 0 so that the count below
    // makes it 1.
    auto at = std::lower_bound(counts.selected_source_counts.begin(), counts.selected_source_counts.end(), source,
                               [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (at == counts.selected_source_counts.end() || at->first != source) {
      at = counts.selected_source_counts.emplace(at, std::string(source), 0);
    }
    tracker_count(at->second);
  }
  if (fallback_used) tracker_count(counts.fallback_count);
  if (sanitized_or_invalid) tracker_count(counts.sanitized_or_invalid_count);
  if (generation_mismatch) tracker_count(counts.generation_mismatch_count);
  if (raw_source_present) tracker_count(counts.current_packet_observation_count);
}

// Whether two typed rows agree, as spelt, on every member their signature and their field's
// last values are read from: then their readings give the same signature and last values.
bool same_read_members(const MSFSAirGroundFieldRow& a, const MSFSAirGroundFieldRow& b) {
  // The packet sequences and the instance id are not compared, since neither the signature nor the
  // last values use them. The contact booleans are not in the rows at all, so record() has to
  // check them separately.
  if (a.source_generation != b.source_generation || a.aircraft_identity_generation != b.aircraft_identity_generation ||
      a.profile_generation != b.profile_generation || a.generation_binding_status != b.generation_binding_status ||
      a.transport_fresh != b.transport_fresh) {
    return false;
  }
  if (a.selection == b.selection) return true;  // one builder's rows that read alike share it
  const MSFSAirGroundFieldSelection& x = a.selected();
  const MSFSAirGroundFieldSelection& y = b.selected();
  // Reached for rows of different builders, or after a selection was made anew. The reason is
  // compared although the signature lacks it, because a field's last values include it.
  return x.selected_source == y.selected_source && x.source_identity == y.source_identity &&
         x.value_present == y.value_present && x.fallback_used == y.fallback_used &&
         x.selection_kind == y.selection_kind && x.selection_reason == y.selection_reason &&
         x.sanitized_or_invalid == y.sanitized_or_invalid;
}

Json air_ground_transition(bool first, const std::string& observed_at, std::string_view field,
                           const AirGroundRowReading& reading) {
  // Unlike the signature, the record carries the packet sequences, the instance id and the reason,
  // so a change can be traced to the packet that brought it.
  Json out = Json::object();
  out["schema"] = std::string(MSFS_AIR_GROUND_FIELD_EVIDENCE_TRANSITIONS_SCHEMA);
  out["event"] = first ? "field_first_observation" : "field_material_transition";
  out["observed_at_utc"] = observed_at;
  out["normalized_field"] = std::string(field);
  out["selected_source"] = reading.selected_source;
  out["source_identity"] = reading.source_identity;
  out["value_present"] = reading.value_present;
  out["normalized_boolean"] = reading.normalized_boolean;
  out["fallback_used"] = reading.fallback_used;
  out["selection_kind"] = reading.selection_kind;
  out["selection_reason"] = reading.selection_reason;
  out["transport_fresh"] = reading.transport_fresh;
  out["generation_binding_status"] = reading.generation_binding_status;
  out["source_packet_sequence"] = reading.source_packet_sequence;
  out["listener_packet_sequence"] = reading.listener_packet_sequence;
  out["source_instance_id"] = reading.source_instance_id;
  out["source_generation"] = reading.source_generation;
  out["aircraft_identity_generation"] = reading.aircraft_identity_generation;
  out["profile_generation"] = reading.profile_generation;
  out["authority_used"] = false;
  return out;
}

}  // namespace

// The limit is brought into range here: 0 or a negative number becomes 1, so the newest transition
// is retained.
MSFSAirGroundFieldEvidenceTracker::MSFSAirGroundFieldEvidenceTracker(std::int64_t max_transitions)
    : max_transitions_(std::clamp<std::int64_t>(max_transitions, 1, MAX_TRANSITIONS)) {}

// Counts the packet for each field and logs a transition for each signature that changed. A typed
// row that matches the one before takes a short path that moves the counts alone; other rows are
// read in full, update the last values and are compared by signature.
void MSFSAirGroundFieldEvidenceTracker::record(const Json& /*payload*/, const TelemetrySample& sample) {
  const auto* typed = sample.air_ground_field_evidence.get<MSFSAirGroundFieldEvidence>();
  // A typed record's rows are read only where they changed; a document's are read first.
  std::optional<std::array<AirGroundRowReading, MSFS_AIR_GROUND_TARGET_FIELDS.size()>> documented;
  // Documents are read here, ahead of the lock, to keep the locked part short. A sample with
  // neither a typed record nor a document of rows leaves the tracker as it was.
  if (typed == nullptr && !row_readings(sample.air_ground_field_evidence, documented.emplace())) return;
  std::optional<AirGroundRowReading> typed_reading;

  std::optional<std::string> observed;  // written for the packet's first transition
  const auto observed_at = [&]() -> const std::string& {
    if (!observed) {
      // A missing or blank receive time is replaced by the current time. The text is made once, so
      // the transitions of one packet carry the same stamp.
      observed = text::strip(sample.received_at_utc.value_or(""));
      if (observed->empty()) observed = iso_time::iso_z(iso_time::now_utc());
    }
    return *observed;
  };
  const auto contact = [&sample](std::size_t i) {  // the contact fields' normalized boolean
    const std::optional<bool> value = i == 0 ? sample.on_ground : sample.wow;
    return value ? Json(*value) : Json(nullptr);
  };
  std::lock_guard lock(lock_);
  // The packet before's record, when both are typed: a row alike with its row there reads
  // what it read then, so only its counts move.
  const auto* before = typed != nullptr ? last_evidence_.get<MSFSAirGroundFieldEvidence>() : nullptr;
  tracker_count(packet_count_);
  for (std::size_t i = 0; i < MSFS_AIR_GROUND_TARGET_FIELDS.size(); ++i) {
    FieldCounts& counts = field_counts_[i];
    std::optional<RowSignature>& previous = last_signatures_[i];
    if (typed != nullptr) {
      const MSFSAirGroundFieldRow& row = typed->fields[i];
      const MSFSAirGroundFieldSelection& selected = row.selected();
      // Declared inside the loop body because `source` may view it until tally_row() has run.
      std::string stripped;
      std::optional<std::string_view> source;
      if (selected.selected_source) {
        source = *selected.selected_source;
        // Trimmed as in trimmed_source(), so counts and signatures use the same text. A source of
        // blanks alone counts as no source.
        if (!text::ends_unstrippable(*source)) source = stripped = text::strip(*source);
        if (source->empty()) source.reset();
      }
      tally_row(counts, selected.value_present, source, selected.fallback_used, selected.sanitized_or_invalid,
                row.generation_binding_status == "mismatch", selected.raw_source_present_in_current_packet);
      // Skipping is allowed because equal members give the same signature and the same last
      // values. `previous` must exist, or the first observation would go unlogged. For rows 0 and
      // 1 the boolean is checked as well: on_ground can go from false to true while its source and
      // flags stay the same.
      if (before != nullptr && previous && same_read_members(before->fields[i], row) &&
          (i >= 2 || previous->normalized_boolean == contact(i))) {
        continue;
      }
      typed_reading = row_reading(row);
    } else {
      // An absent row moves none of its field's counts, so a field's packets_observed can be lower
      // than the tracker's total.
      if (!(*documented)[i].present) continue;
      const AirGroundRowReading& reading = (*documented)[i];
      tally_row(counts, reading.value_present,
                reading.selected_source.is_string()
                    ? std::optional<std::string_view>(reading.selected_source.get_ref<const std::string&>())
                    : std::nullopt,
                reading.fallback_used, reading.sanitized_or_invalid_truth,
                reading.generation_binding_status == "mismatch", reading.raw_source_present);
    }
    AirGroundRowReading& reading = typed != nullptr ? *typed_reading : (*documented)[i];
    if (i < 2) reading.normalized_boolean = contact(i);
    // Set before the signatures are compared: the reason can change while the signature stays
    // equal, and the summary would otherwise show an old one.
    counts.last_selected_source = reading.selected_source;
    counts.last_transport_fresh = reading.transport_fresh;
    counts.last_selection_reason = reading.selection_reason;
    RowSignature signature = reading.signature();
    if (previous && *previous == signature) continue;
    // Read before `previous` is overwritten; an empty slot means that the field has not been seen
    // since the start or the last clear().
    const bool first = !previous.has_value();
    previous = std::move(signature);
    transitions_.push_back(air_ground_transition(first, observed_at(), MSFS_AIR_GROUND_TARGET_FIELDS[i], reading));
    while (static_cast<std::int64_t>(transitions_.size()) > max_transitions_) transitions_.pop_front();
  }
  // Replaced after the loop because `before` points into the old record and is read for each row.
  last_evidence_ = sample.air_ground_field_evidence;
}

// The signatures go together with the counts, so the next packet logs each field as a first
// observation again.
void MSFSAirGroundFieldEvidenceTracker::clear() {
  std::lock_guard lock(lock_);
  field_counts_ = {};
  last_signatures_ = {};
  transitions_.clear();
  packet_count_ = 0;
  last_evidence_.reset();
}

Json MSFSAirGroundFieldEvidenceTracker::summary() const {
  std::array<FieldCounts, MSFS_AIR_GROUND_TARGET_FIELDS.size()> counts;
  Evidence last_evidence;
  std::int64_t packets = 0;
  std::size_t transition_count = 0;
  {
    // The state is copied under the lock and the document is built after its release, so record()
    // does not have to wait for the JSON work. The copies come from one moment, which keeps the
    // counts consistent with each other.
    std::lock_guard lock(lock_);
    counts = field_counts_;
    last_evidence = last_evidence_;
    packets = packet_count_;
    transition_count = transitions_.size();
  }
  Json fields = Json::object();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const FieldCounts& c = counts[i];
    Json sources = Json::object();
    for (const auto& [source, count] : c.selected_source_counts) sources[source] = count;
    Json record = Json::object();
    record["packets_observed"] = c.packets_observed;
    record["value_present_count"] = c.value_present_count;
    record["value_missing_count"] = c.value_missing_count;
    record["selected_source_counts"] = std::move(sources);
    record["fallback_count"] = c.fallback_count;
    record["sanitized_or_invalid_count"] = c.sanitized_or_invalid_count;
    record["generation_mismatch_count"] = c.generation_mismatch_count;
    record["current_packet_observation_count"] = c.current_packet_observation_count;
    record["last_selected_source"] = c.last_selected_source;
    record["last_transport_fresh"] = c.last_transport_fresh;
    record["last_selection_reason"] = c.last_selection_reason;
    fields[std::string(MSFS_AIR_GROUND_TARGET_FIELDS[i])] = std::move(record);
  }
  Json out = Json::object();
  out["schema"] = std::string(MSFS_AIR_GROUND_FIELD_EVIDENCE_SUMMARY_SCHEMA);
  out["evidence_schema"] = std::string(MSFS_AIR_GROUND_FIELD_EVIDENCE_SCHEMA);
  out["authority"] = "diagnostic_only";
  out["authority_used"] = false;
  out["packets_observed"] = packets;
  out["history_bounded"] = true;
  out["transition_limit"] = max_transitions_;
  out["transition_count"] = transition_count;
  out["fields"] = std::move(fields);
  // An empty object stands for "no packet recorded yet", so the key is present either way.
  out["last_evidence"] = last_evidence ? last_evidence.to_json() : Json::object();
  return out;
}

Json MSFSAirGroundFieldEvidenceTracker::transitions() const {
  Json out = Json::array();
  // Held for the whole copy, as record() may add and drop entries at any time. The result runs
  // from the oldest to the newest.
  std::lock_guard lock(lock_);
  for (const Json& record : transitions_) out.push_back(record);
  return out;
}

}  // namespace flyvane_v2::core
