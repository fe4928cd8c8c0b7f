// The capability module's loose-value reads, its sample reader, the record setters and the
// normalisers of identity, profile keys, simulators and profile payloads.
#include <algorithm>
#include <string>

#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/felis_tu154_sensor_coverage.hpp"
#include "flyvane_v2/core/sensors/spoiler_sensor_evidence.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities_detail.hpp"

namespace flyvane_v2::core::sensor_capabilities {

namespace {

// Works as a pair with the template below: overload resolution prefers this exact non-template
// match for an Evidence field, so the generated switch can pass fields of every type through one
// expression. The pointer refers into the sample and is good only as long as the sample is.
const Evidence* capability_evidence_of(const Evidence& field) { return &field; }
template <class T>
const Evidence* capability_evidence_of(const T&) {
  return nullptr;
}

// The sample's field as evidence, or nullptr for a field of another type.
const Evidence* capability_evidence_field(const TelemetrySample& sample, TelemetryField field) {
  // The field list expands to one case per telemetry field, so a field added to that list is
  // covered here without an edit. The enumerator and the sample member must share one name.
  switch (field) {
#define FLYVANE_TELEMETRY_FIELD(type, name) \
  case TelemetryField::name:                \
    return capability_evidence_of(sample.name);
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  }
  return nullptr;
}

// A sensor contract as the members an evidence state reads: the whole record's JSON form
// (every source candidate) would cost the consumed-sample road several times the rest of
// the build.
Json capability_contract_row(const SensorSourceContract& contract) {
  // The row always carries the same eight members. An unset selected source or fallback is written
  // as null, not left out, so a reader need not tell a missing member from an empty one.
  Json row = Json::object();
  row["selected_source"] = contract.selected_source ? Json(contract.selected_source->view()) : Json();
  row["source_kind"] = contract.source_kind.view();
  row["support"] = to_string(contract.support);
  row["confidence"] = to_string(contract.confidence);
  row["freshness"] = contract.freshness.view();
  row["reason"] = contract.reason.view();
  row["fallback"] = contract.fallback ? Json(contract.fallback->view()) : Json();
  row["conflict"] = contract.conflict;
  return row;
}

// The members of both simulators' spoiler records, by name.
template <class R>
Json capability_spoiler_member(const R& record, std::string_view key) {
// Each listed member becomes one comparison against its own C++ name, so renaming a member also
// changes the key that finds it. The first match returns, and a key outside the list falls through
// to null.
#define FLYVANE_CAPABILITY_SPOILER_MEMBER(type, name) \
  if (key == #name) return to_json_value(record.name);
  FLYVANE_SPOILER_SENSOR_EVIDENCE_MEMBERS(FLYVANE_CAPABILITY_SPOILER_MEMBER, , , )
#undef FLYVANE_CAPABILITY_SPOILER_MEMBER
  return Json();
}

// Whether the field holds a record the overlay reads member by member.
bool capability_member_record(const Evidence& evidence) {
  // These five record types must stay the same as those handled in capability_record_member.
  // object() answers from this test without writing any JSON, while member() reads through the
  // other function, and the two would disagree if only one list were extended.
  return evidence.get<EngineStateEvidence>() != nullptr || evidence.get<EngineSensorEvidence>() != nullptr ||
         evidence.get<MsfsSpoilerSensorEvidence>() != nullptr || evidence.get<XPlaneSpoilerSensorEvidence>() != nullptr ||
         evidence.get<FelisTu154Capabilities>() != nullptr;
}

// The member `key` of a record the overlay reads member by member, written alone; nullopt
// for a plain value, an unset field or a record of another kind (read whole).
std::optional<Json> capability_record_member(const Evidence& evidence, std::string_view key) {
  if (const auto* state = evidence.get<EngineStateEvidence>()) return state->member_json(key);
  if (const auto* engines = evidence.get<EngineSensorEvidence>()) return engines->member_json(key);
  if (const auto* spoilers = evidence.get<MsfsSpoilerSensorEvidence>()) return capability_spoiler_member(*spoilers, key);
  if (const auto* spoilers = evidence.get<XPlaneSpoilerSensorEvidence>()) {
    return capability_spoiler_member(*spoilers, key);
  }
  // The profile name is a plain member and is answered first; other keys go through find(). An
  // unknown key gives a null Json, not nullopt, so member() keeps that null and does not fall back
  // to writing the whole record.
  if (const auto* systems = evidence.get<FelisTu154Capabilities>()) {
    if (key == "profile") return Json(systems->profile);
    const FelisTu154Capability* system = systems->find(key);
    return system != nullptr ? system->to_json() : Json();
  }
  return std::nullopt;
}

}  // namespace

// ---- loose values

std::string text_of(const Json& value) {
  // The truth test comes before any conversion, so null, which is false-like, gives empty text and
  // never the word None. Callers can therefore use empty() as their one test for "nothing given".
  if (!pyjson::truthy(value)) return {};
  if (value.is_string()) return value.get<std::string>();
  return pyfloat::py_str(value);
}

// A string is stripped straight from its stored text, which saves the copy text_of would make.
// Other types take the text_of road, so false-like values still end as empty text.
std::string stripped_text(const Json& value) {
  if (value.is_string()) return text::strip(value.get_ref<const std::string&>());
  return text::strip(text_of(value));
}

std::string folded_text(const Json& value) { return text::to_lower(stripped_text(value)); }

// Both tests look at the type first. The number 1 and the text "true" are not exactly true, and a
// value that is no boolean fails this test and the next one alike, so one is not the negation of
// the other.
bool exactly_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }
bool exactly_false(const Json& value) { return value.is_boolean() && !value.get<bool>(); }

// Only an unset optional becomes null; a text that is present but empty stays an empty string.
Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// ---- the sample reader

const Json& SampleReader::value(std::string_view key) {
  // A sample given as a mapping is looked up directly on each call and uses none of the caches.
  // For a typed sample the key must name a telemetry field, and an unknown key reads as null, the
  // same as a missing member.
  if (sample_.mapping() != nullptr) return member_or_null(*sample_.mapping(), key);
  const TelemetrySample* sample = sample_.sample();
  if (sample == nullptr) return json_null();
  const std::optional<TelemetryField> field = telemetry_sample_field(key);
  if (!field) return json_null();
  const auto index = static_cast<std::size_t>(*field);
  // A null pointer here means "not read yet". An unset field stores the address of the shared
  // null, so it too counts as read and is not worked out again.
  if (const Json* held = read_[index]) return *held;
  return *(read_[index] = &typed_value(*sample, *field));
}

const Json* SampleReader::freshness_entry(std::string_view field) {
  // A mapping carries its freshness in a nested object, and anything but an object there means
  // that no field has an entry. The result is nullptr for a missing entry, so a caller can tell it
  // from an entry that holds null.
  if (const Json* mapping = sample_.mapping()) {
    const Json& freshness = member_or_null(*mapping, "field_freshness");
    return freshness.is_object() ? find_entry(freshness, field) : nullptr;
  }
  const TelemetrySample* sample = sample_.sample();
  if (sample == nullptr) return nullptr;
  // Built from the sample at the first lookup and kept for later ones, so a reader that is never
  // asked about freshness does not pay for it.
  if (!freshness_) freshness_.emplace(*sample);
  return freshness_->find(field);
}

const Json& SampleReader::typed_value(const TelemetrySample& sample, TelemetryField field) {
  // Evidence ends in one of three ways: unset gives the shared null, a value already held as JSON
  // is returned in place without a copy, and another kind of record is written into the slot of
  // its field.
  if (const Evidence* evidence = capability_evidence_field(sample, field)) {
    if (!evidence->has_value()) return json_null();
    if (const Json* plain = evidence->json()) return *plain;
    // A record read whole, in its written form: the records the overlay reads are read
    // member by member or row by row.
    Json& slot = slots_[static_cast<std::size_t>(field)];
    // value() remembers the address of this slot and comes here once per field, so a reference
    // handed out earlier is not overwritten by a later read of the same field.
    slot = evidence->to_json();
    return slot;
  }
  // A value of the sample's own: numbers and truths are written into the field's slot with
  // no block of their own; texts and lists as one copy each.
  Json& slot = slots_[static_cast<std::size_t>(field)];
  switch (field) {
#define FLYVANE_TELEMETRY_FIELD(type, name) \
  case TelemetryField::name:                \
    slot = to_json_value(sample.name);      \
    break;
#include "flyvane_v2/core/telemetry/telemetry_fields.inc"
#undef FLYVANE_TELEMETRY_FIELD
  }
  // A field that writes as null answers with the shared null, just as an unknown key does, and not
  // with its own slot.
  if (slot.is_null()) return json_null();
  return slot;
}

bool SampleReader::object(std::string_view field) {
  // For the member-by-member records the answer comes from the type alone, which avoids writing a
  // large record just to learn that it is an object. A mapping sample, or a field of another kind,
  // goes on to the value itself.
  if (const TelemetrySample* sample = sample_.sample()) {
    const std::optional<TelemetryField> known = telemetry_sample_field(field);
    if (!known) return false;
    const Evidence* evidence = capability_evidence_field(*sample, *known);
    // Every such record is written as an object.
    if (evidence != nullptr && capability_member_record(*evidence)) return true;
  }
  return value(field).is_object();
}

const Json& SampleReader::member(std::string_view field, std::string_view key) {
  const TelemetrySample* sample = sample_.sample();
  const std::optional<TelemetryField> known = sample != nullptr ? telemetry_sample_field(field) : std::nullopt;
  const Evidence* evidence = known ? capability_evidence_field(*sample, *known) : nullptr;
  // Without a typed evidence field, the member is taken from the whole value, which covers mapping
  // samples, unknown names and fields of plain types.
  if (evidence == nullptr) return member_or_null(value(field), key);
  // Members already written are found by field and key together, since two records can share a
  // member name. The fixed array fills first and overflow_ takes the rest, so both have to be
  // searched.
  for (std::size_t i = 0; i < member_count_; ++i) {
    if (members_[i].field == *known && members_[i].key == key) return members_[i].value;
  }
  for (const MemberRead& read : overflow_) {
    if (read.field == *known && read.key == key) return read.value;
  }
  std::optional<Json> typed = capability_record_member(*evidence, key);
  // Nothing is stored in the member cache on this path, because value() already keeps the whole
  // value for the field.
  if (!typed) return member_or_null(value(field), key);
  // References into both stores are handed to callers, so adding an entry must not move the ones
  // already there. The count is raised only when a fixed place is taken.
  MemberRead& read = member_count_ < members_.size() ? members_[member_count_++] : overflow_.emplace_back();
  read.field = *known;
  read.key = key;
  read.value = std::move(*typed);
  return read.value;
}

const Json* SampleReader::common_row(std::string_view name) {
  const TelemetrySample* sample = sample_.sample();
  const CommonSensorEvidence* common =
      sample != nullptr ? sample->common_sensor_evidence.get<CommonSensorEvidence>() : nullptr;
  // When the evidence is not held as the typed record, the row is looked up in the whole value. A
  // missing row is nullptr on every path, never a null Json.
  if (common == nullptr) return find_entry(value("common_sensor_evidence"), name);
  constexpr TelemetryField kField = TelemetryField::common_sensor_evidence;
  // Rows share the cache with member(), filed under this one field. A row not found in the record
  // is not remembered, so asking for it again repeats the search.
  for (std::size_t i = 0; i < member_count_; ++i) {
    if (members_[i].field == kField && members_[i].key == name) return &members_[i].value;
  }
  for (const MemberRead& read : overflow_) {
    if (read.field == kField && read.key == name) return &read.value;
  }
  const CommonSensorEntry* entry = common->find(name);
  if (entry == nullptr) return nullptr;
  // A row without a contract that is already JSON is returned from the record itself and takes no
  // cache place. Only rows that have to be written are stored below: a contract in its reduced
  // form, another record in full.
  if (entry->contract == nullptr) {
    if (const Json* plain = entry->record.json()) return plain;
  }
  MemberRead& read = member_count_ < members_.size() ? members_[member_count_++] : overflow_.emplace_back();
  read.field = kField;
  read.key = name;
  read.value = entry->contract != nullptr ? capability_contract_row(*entry->contract) : entry->record.to_json();
  return &read.value;
}

// ---- setters

SensorCapability* find_sensor(SensorCapabilityMap& sensors, std::string_view key) {
  // The registry position is only a first guess and is checked against the size and the key, so a
  // map in another order or with fewer sensors still gives the right answer through the scan
  // below.
  const std::optional<std::size_t> index = registry().index_of(key);
  if (index && *index < sensors.size() && sensors[*index].key == key) return &sensors[*index];
  for (SensorCapability& sensor : sensors) {
    if (sensor.key == key) return &sensor;
  }
  return nullptr;
}

const SensorCapability* find_sensor(const SensorCapabilityMap& sensors, std::string_view key) {
  // Casting const away lets both overloads share one search. The other overload only reads the
  // map, and the result becomes a pointer to const again on return.
  return find_sensor(const_cast<SensorCapabilityMap&>(sensors), key);
}

void set_sensor(SensorCapabilityMap& sensors, std::string_view key, std::string_view status,
                std::string_view confidence, const Json& source, const std::vector<std::string>* notes) {
  SensorCapability* sensor = find_sensor(sensors, key);
  // A key that the map lacks is ignored: setters change existing sensors and never add one.
  if (sensor == nullptr) return;
  const CapabilityRegistry& r = registry();
  sensor->status = listed(r.sensor_statuses, status) ? std::string(status) : std::string("unknown");
  // Derived from the status after it was checked against the list, so the order of these lines
  // matters. A status of "unreliable" is declared as "partial"; any other, including "unknown", is
  // declared as it is.
  sensor->declared_status = sensor->status == "unreliable" ? std::string("partial") : sensor->status;
  sensor->confidence = listed(r.confidence_values, confidence) ? std::string(confidence) : std::string("unknown");
  std::string source_text = text_of(source);
  sensor->source = source_text.empty() ? std::string("unknown") : std::move(source_text);
  constexpr std::string_view kOverlayPrefix = "profile_overlay:";
  // The scope is the piece between the prefix and the next colon: "profile_overlay:abc:x" gives
  // "abc", and without a second colon the rest of the text is taken. A piece that names no known
  // profile adds nothing, and a scope already listed is not added twice.
  if (sensor->source.starts_with(kOverlayPrefix)) {
    std::string_view piece = std::string_view(sensor->source).substr(kOverlayPrefix.size());
    piece = piece.substr(0, piece.find(':'));
    if (std::optional<std::string> scope = canonical_profile_scope(Json(piece))) {
      if (std::find(sensor->profile_scope.begin(), sensor->profile_scope.end(), *scope) ==
          sensor->profile_scope.end()) {
        sensor->profile_scope.push_back(std::move(*scope));
      }
    }
  }
  if (notes != nullptr) {
    // Notes add to those already on the sensor, while status, confidence and source are replaced
    // by each call.
    for (const std::string& note : *notes) append_note(*sensor, Json(note));
  }
}

void apply_many(SensorCapabilityMap& sensors, const Keys& keys, std::string_view status, std::string_view confidence,
                std::string_view source, const std::vector<std::string>* notes) {
  // The source is converted once for the whole group. A key without a sensor is skipped by
  // set_sensor and does not stop the others.
  const Json source_json(source);
  for (std::string_view key : keys) set_sensor(sensors, key, status, confidence, source_json, notes);
}

void append_note(SensorCapability& sensor, const Json& note) {
  // Stripping comes before the search, so " a " and "a" count as one note. The first one keeps its
  // place in the list.
  std::string text = stripped_text(note);
  if (text.empty()) return;
  if (std::find(sensor.notes.begin(), sensor.notes.end(), text) != sensor.notes.end()) return;
  sensor.notes.push_back(std::move(text));
}

// ---- normalisers

namespace {

// `candidate` equals `key`, or begins with it followed by "_".
bool names_key(std::string_view candidate, std::string_view key) {
  // The underscore rule keeps a key from matching inside a longer word: for the key "ab", "ab" and
  // "ab_1" match but "abc" does not. The size is checked first so that the index stays in range.
  return candidate == key || (candidate.size() > key.size() && candidate.starts_with(key) && candidate[key.size()] == '_');
}

}  // namespace

std::optional<std::string> canonical_profile_scope(const Json& value) {
  std::string candidate = folded_text(value);
  if (candidate.empty()) return std::nullopt;
  const CapabilityRegistry& r = registry();
  // The longest alias is tried first, as a shorter one that begins it would otherwise win. Only
  // the alias part is replaced: with "ab" standing for "xyz", "ab_1" becomes "xyz_1". The loop
  // stops there, so an alias is never applied to the result of another.
  for (std::string_view alias : r.aliases_longest_first) {
    if (names_key(candidate, alias)) {
      candidate = std::string(*r.alias_target(alias)) + candidate.substr(alias.size());
      break;
    }
  }
  for (std::string_view key : r.profiles_longest_first) {
    // The bare profile key is returned and the suffix dropped, so "xyz_1" ends as "xyz". Text that
    // matches no profile gives nullopt, even if an alias was replaced on the way.
    if (names_key(candidate, key)) return std::string(key);
  }
  return std::nullopt;
}

std::string mapping_text(const Json* mapping, std::string_view key) {
  if (mapping == nullptr || !mapping->is_object()) return {};
  return stripped_text(member_or_null(*mapping, key));
}

std::string metadata_text(const Json* profile_data, std::string_view key) {
  if (profile_data == nullptr || !profile_data->is_object()) return {};
  const Json& metadata = member_or_null(*profile_data, "metadata");
  if (!metadata.is_object()) return {};
  return stripped_text(member_or_null(metadata, key));
}

std::string normalize_profile_key(const Json& value) {
  std::string key = folded_text(value);
  if (key.empty()) return "default";
  // Only a whole key is replaced by its alias target here, unlike canonical_profile_scope, which
  // also accepts suffixes. A key that is not an alias passes through in lower case, so the result
  // need not be a registered profile.
  if (std::optional<std::string_view> target = registry().alias_target(key)) return std::string(*target);
  return key;
}

std::string normalize_simulator(const Json& value) {
  const std::string text = folded_text(value);
  // Any ending is accepted after "msfs" or "xplane", so version suffixes do not matter. The
  // hyphenated spelling is matched only as the whole text.
  if (text.starts_with("msfs")) return "msfs";
  if (text.starts_with("xplane") || text == "x-plane") return "xplane";
  return "unknown";
}

Json raw_profile_summary(std::string_view profile, const Json* profile_data) {
  Json out = Json::object();
  out["profile_key"] = profile.empty() ? std::string("default") : std::string(profile);
  const bool mapping = profile_data != nullptr && profile_data->is_object();
  const Json& metadata = mapping ? member_or_null(*profile_data, "metadata") : json_null();
  out["metadata"] = metadata.is_object() ? metadata : Json::object();
  Json disabled = Json::array();
  const Json& checks = mapping ? member_or_null(*profile_data, "disabled_checks") : json_null();
  // A list (the form profiles use) is copied element by element; a value without elements gives none.
  if (pyjson::truthy(checks) && (checks.is_array() || checks.is_object())) {
    for (const auto& [key, element] : checks.items()) {
      disabled.push_back(checks.is_array() ? element : Json(key));
    }
  } else if (pyjson::truthy(checks) && checks.is_string()) {
    // Splitting by code points and not by bytes keeps a character of several bytes in one entry.
    for (const std::u32string::value_type cp : text::to_u32(checks.get_ref<const std::string&>())) {
      disabled.push_back(text::from_u32(std::u32string(1, cp)));
    }
  }
  out["disabled_checks"] = std::move(disabled);
  return out;
}

std::string support_from_payload(const Json& payload) {
  const Json& support = member_or_null(payload, "support");
  if (!support.is_object()) return folded_text(support);
  const std::string overlay = folded_text(member_or_null(support, "overlay"));
  const std::string generic = folded_text(member_or_null(support, "generic"));
  // A definite overlay value wins over the generic one. With overlay "unknown" and generic "full"
  // the result is "full"; with an empty generic it stays "unknown". A support value that is not an
  // object returned earlier as its own folded text, which may be empty.
  if (!overlay.empty() && overlay != "unknown") return overlay;
  if (!generic.empty()) return generic;
  if (!overlay.empty()) return overlay;
  return "unknown";
}

std::vector<std::string> notes_from_payload(const Json& payload) {
  std::vector<std::string> notes;
  // The payload's own note comes before the nested one. Equal texts are both kept here;
  // append_note drops the repeat when they reach a sensor.
  std::string own = stripped_text(member_or_null(payload, "notes"));
  if (!own.empty()) notes.push_back(std::move(own));
  const Json& debug = member_or_null(payload, "debug");
  if (debug.is_object()) {
    std::string nested = stripped_text(member_or_null(debug, "notes"));
    if (!nested.empty()) notes.push_back(std::move(nested));
  }
  return notes;
}

std::vector<std::string> flatten(const std::vector<Keys>& groups) {
  std::vector<std::string> out;
  for (const Keys& group : groups) {
    for (std::string_view key : group) {
      // Keys keep the order of their first appearance: the groups a, b and b, c give a, b, c.
      if (std::find(out.begin(), out.end(), key) == out.end()) out.emplace_back(key);
    }
  }
  return out;
}

std::vector<std::string> dedupe(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    // Texts are compared after stripping, and it is the stripped form that is kept. Blank entries
    // are dropped.
    std::string text = text::strip(value);
    if (text.empty() || std::find(out.begin(), out.end(), text) != out.end()) continue;
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> dedupe(const Json& values) {
  std::vector<std::string> texts;
  if (values.is_array()) {
    // A false-like element turns into empty text here and is then dropped by the other overload. A
    // value that is not a list gives an empty result.
    for (const Json& value : values) texts.push_back(text_of(value));
  }
  return dedupe(texts);
}

std::optional<std::string> safe_source(const Json& value) {
  if (value.is_string()) return safe_source(std::string_view(value.get_ref<const std::string&>()));
  // The temporary text lives until the call has returned, so the view passed on stays valid, and
  // the result owns its own copy.
  return safe_source(std::string_view(text_of(value)));
}

std::optional<std::string> safe_source(std::string_view value) {
  std::string text = text::strip(value);
  if (text.empty()) return std::nullopt;
  // A backslash anywhere or a slash at the start marks a path, and the whole text is replaced by a
  // fixed word. A slash further in does not count, so "a/b" is kept.
  if (text.find('\\') != std::string::npos || text.starts_with('/')) return std::string("redacted_path_source");
  // Source names are mostly ASCII: their code points are their bytes.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (text.size() > 2 && text[1] == ':' && (text[2] == '/' || text[2] == '\\')) {
      return std::string("redacted_path_source");
    }
    // In pure ASCII text one byte is one character, so cutting at 160 bytes cannot split a
    // character.
    if (text.size() > 160) text.resize(160);
    return text;
  }
  // The second and third characters ":/" or ":\" mark a drive-letter path.
  const std::u32string points = text::to_u32(text);
  // Checked on code points because the first character may take several bytes, which would put the
  // colon at another byte position.
  if (points.size() > 2 && points[1] == U':' && (points[2] == U'/' || points[2] == U'\\')) {
    return std::string("redacted_path_source");
  }
  return text::truncate_code_points(text, 160);
}

}  // namespace flyvane_v2::core::sensor_capabilities
