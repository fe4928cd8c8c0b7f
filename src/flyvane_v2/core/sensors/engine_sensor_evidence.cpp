/*
 * Turns one raw MSFS packet or X-Plane payload into a typed record of five engine readings (N1,
 * N2, fuel flow, oil temperature, EGT) and writes that record as JSON. The two apply functions
 * read the engine count and other evidence already on the sample, fill one section per sensor,
 * copy some canonical values back to the sample and store the record last. The evidence_frame part
 * supplies what the builders share: header, generation block, and X-Plane observations with their
 * freshness. Each writer is a template, so the JSON tree and the JSON text come from one body.
 * Entries refer to source keys held in static tables that are built once, and small per-thread
 * caches remember where keys stood in the last payload.
 */
#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/same_bytes.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/write_json_value.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"
#include "flyvane_v2/core/sensors/common_sensor_foundation.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_detail.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

namespace flyvane_v2::core {

namespace {

// Evidence reads JSON numbers only, and sequences and generations as whole, non-negative
// numbers (no booleans, no text).
using json_readers::kNonNegativeWholeNumbers;
using json_readers::kNumbersOnly;

// Plain lookup by exact key; shared null when absent or `raw` is not a mapping.
const Json& exact_value(const Json& raw, std::string_view key) {
  // The result refers into `raw` or to the shared null, so it must not outlive the packet. Because
  // a null is not a mapping, calls can be nested: looking for a key inside a missing block gives
  // null again instead of failing.
  if (!raw.is_object()) return json_null();
  const auto& object = raw.get_ref<const Json::object_t&>();
  const auto it = object.find(key);
  return it == object.end() ? json_null() : it->second;
}

// Turns a negative count into an unset one: -1 becomes unset, while 0 stays 0.
std::optional<std::int64_t> non_negative(std::optional<std::int64_t> value) {
  if (value && *value < 0) return std::nullopt;
  return value;
}

// A sequence or generation under an exact key of the raw packet; unset when absent or unusable.
std::optional<std::int64_t> count_at(const Json& raw, std::string_view key) {
  // The key is matched letter for letter here, unlike raw_value, which also accepts another letter
  // case.
  return json_readers::integer(exact_value(raw, key), kNonNegativeWholeNumbers);
}

// `first or second` of the raw packet, then restricted to whole non-negative numbers.
std::optional<std::int64_t> count_with_fallback(const Json& raw, std::string_view first, std::string_view second) {
  // The second key stands in only for a false-valued first one (absent, null, 0, "",
  // false): a first key that holds something unusable, such as -1 or true, gives no count.
  const Json& primary = exact_value(raw, first);
  // The first value's truth, not its usability, decides which key is read. With a first key of 0
  // and a second of 7 the result is 7; with a first key of 0 and no second key the result is
  // unset, not 0; with a first key of -1 the second is not looked at. An empty `second` means
  // there is no fallback.
  if (second.empty() || pyjson::truthy(primary)) return json_readers::integer(primary, kNonNegativeWholeNumbers);
  return count_at(raw, second);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The evidence frame of evidence_frame_detail.hpp, defined beside its first user.
namespace evidence_frame {

// JSON has no form for NaN or the infinities, so a non-finite number is kept as a text of its
// name. Just the value itself is checked: an array or object is copied as it is, without a look at
// the numbers inside.
Json json_raw(const Json& value) {
  if (value.is_number_float()) {
    const double number = *value.get_ptr<const Json::number_float_t*>();
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  }
  return value;
}

// Gives `out` the value json_raw would return. When both sides already hold the same scalar type,
// the number or flag is overwritten in place, with no temporary Json made; the other cases go
// through the plain assignment at the end.
void assign_json_raw(Json& out, const Json& value) {
  if (value.type() == out.type()) {
    switch (value.type()) {
      case Json::value_t::number_float: {
        const double number = *value.get_ptr<const Json::number_float_t*>();
        // Leaving the switch leads to the general path below, which replaces the non-finite number
        // with its text.
        if (!std::isfinite(number)) break;
        *out.get_ptr<Json::number_float_t*>() = number;
        return;
      }
      case Json::value_t::number_integer:
        *out.get_ptr<Json::number_integer_t*>() = *value.get_ptr<const Json::number_integer_t*>();
        return;
      case Json::value_t::number_unsigned:
        *out.get_ptr<Json::number_unsigned_t*>() = *value.get_ptr<const Json::number_unsigned_t*>();
        return;
      case Json::value_t::boolean:
        *out.get_ptr<Json::boolean_t*>() = *value.get_ptr<const Json::boolean_t*>();
        return;
      // Texts, arrays, objects and null own storage or carry nothing to overwrite, so they take
      // the general path too.
      default:
        break;
    }
  }
  out = json_raw(value);
}

namespace {

// The builders' sources are texts of static tables, asked payload after payload: where a
// source's key stood in the last payload is kept per text (by its address, a few slots a
// thread) and the key there compared first. A guess holds only when that key is the one
// asked (the keys of an object are distinct, so it is the exact member), so a payload of
// another layout reads as it would without it.
// Each text has two slots side by side (two bytes each, on one line): two texts whose
// addresses hash alike keep a place each instead of driving each other out every payload.
struct SourcePlace {
  // Null when the payload is not a mapping. guessed_member and note_place dereference it without a
  // test, so the caller has to check it first.
  const Json::object_t* object;
  std::uint16_t* pair;  // place + 1 of the exact key in the last payload, 0 = none; two slots
};

// Finds the pair of slots for a source text from the address of its characters, not from the
// characters. Two texts can share a pair, which costs time but cannot give a wrong member, since
// member_at compares the whole key before it accepts a place.
SourcePlace source_place(const Json& payload, std::string_view source) {
  constexpr unsigned kPlaceBits = 8;
  // One table per thread needs no lock. The alignment to 64 bytes, with pairs that start at even
  // positions, keeps both slots of a pair within one 64-byte block.
  alignas(64) thread_local std::array<std::uint16_t, std::size_t{1} << kPlaceBits> places{};
  const auto address = reinterpret_cast<std::uintptr_t>(source.data());
  // The top eight bits of the product give 0 to 255, and clearing the lowest bit leaves an even
  // number up to 254. The second slot of the pair is then 255 at most, still inside the table of
  // 256.
  const std::size_t slot = ((address * 0x9E3779B97F4A7C15ULL) >> (64 - kPlaceBits)) & ~std::size_t{1};
  return {payload.get_ptr<const Json::object_t*>(), &places[slot]};
}

// Gives the value at a remembered place if the key there is exactly `source`, else null. It
// depends on the object keeping its members in one contiguous array.
[[gnu::always_inline]] inline const Json* member_at(const Json::object_t& object, std::size_t place,
                                                  std::string_view source) {
  // Places are stored plus one, so 0 means nothing was noted. A place past the end comes from an
  // earlier, larger payload and must be refused before the array is read.
  if (place == 0 || place > object.size()) return nullptr;
  // Lengths are compared before bytes, so same_bytes is called just for two texts of equal length.
  const auto& held = object.data()[place - 1];
  return held.first.size() == source.size() && same_bytes(held.first.data(), source.data(), source.size())
             ? &held.second
             : nullptr;
}

// Tries the newer place, then the older one. A null result says nothing about whether the key is
// present, just that neither guess held, so the caller must still search.
const Json* guessed_member(const SourcePlace& at, std::string_view source) {
  if (const Json* first = member_at(*at.object, at.pair[0], source)) return first;
  return member_at(*at.object, at.pair[1], source);
}

// Notes where `found` stands when it is the exact member under `source`: in the first
// slot, the place it held moving to the second (a key past the room two bytes number is
// looked up every time).
void note_place(const SourcePlace& at, std::string_view source, const Json* found) {
  // The search may have returned the shared null, which does not lie in the object at all, or a
  // member with another spelling. The tests below filter these out before anything is noted.
  if (found == nullptr) return;
  const auto* first = at.object->data();
  // The addresses are compared as integers because `found` may belong to an unrelated object, and
  // ordering pointers into different arrays has no defined result.
  const auto begin = reinterpret_cast<std::uintptr_t>(first);
  const auto address = reinterpret_cast<std::uintptr_t>(found);
  if (address < begin || address >= begin + at.object->size() * sizeof(*first)) return;
  // `found` points at the value half of a key and value pair, somewhere inside the element; the
  // whole-number division drops that offset and gives the element's index.
  const std::size_t place = (address - begin) / sizeof(*first);
  // The largest index that can be noted is 65534, stored as 65535.
  if (place + 1 > std::numeric_limits<std::uint16_t>::max()) return;
  // A key matched in another letter case is not noted: member_at compares exact bytes, so such a
  // place would never be accepted and would merely push out a useful one.
  if (&first[place].second != found || first[place].first != source) return;
  // The old first place has to move before it is overwritten. With {5, 9} in the pair and a key
  // found at index 11, the pair becomes {12, 5} and 9 is forgotten.
  at.pair[1] = at.pair[0];
  at.pair[0] = static_cast<std::uint16_t>(place + 1);
}

}  // namespace

// Searches the object afresh on each call: the exact key is preferred, and otherwise the first key
// that is equal after case folding is taken. Code that reads many keys of one payload uses
// RawLookup, which gives the same answers from an index built once.
const Json& raw_value(const Json& raw, std::string_view source) {
  const Json* value = caseless_scan_exact_first(raw, source, CaselessFold::casefold, CaselessWins::first);
  return value != nullptr ? *value : json_null();
}

RawLookup::RawLookup(const Json& raw) : index_(raw, CaselessFold::casefold, CaselessWins::first) {}
RawLookup::~RawLookup() = default;

// Follows the same rule as raw_value, and a missing key likewise gives the shared null, so callers
// test is_null instead of a pointer.
const Json& RawLookup::operator()(std::string_view source) const {
  const Json* value = index_.find_exact_first(source);
  return value != nullptr ? *value : json_null();
}

// An empty profile name is recorded as "default", so the record's profile is not left blank.
std::string profile_label(std::string_view profile) {
  return profile.empty() ? std::string("default") : std::string(profile);
}

// The one body behind to_json and write_json, so the tree and the text cannot differ in keys or
// order. An unset count still gets its key.
template <class Out>
void GenerationBlock::write(Out& out) const {
  // The number given must match the keys written below: the connector id and the connector
  // sequence, the two ordered sequences and the three generations.
  out.begin_object(7);
  out.identifier_key("connector_instance_id");
  out.value(connector_instance_id);
  out.identifier_key("connector_packet_sequence");
  write_json_value(out, connector_packet_sequence);
  const auto sequence = [&](std::string_view key, const std::optional<std::int64_t>& value) {
    out.identifier_key(key);
    write_json_value(out, value);
  };
  // The order changes just the position of these two keys, not their values, so that each kind of
  // record keeps its own key order in the text.
  if (order == GenerationKeyOrder::listener_first) {
    sequence("listener_packet_sequence", listener_packet_sequence);
    sequence("source_packet_sequence", source_packet_sequence);
  } else {
    sequence("source_packet_sequence", source_packet_sequence);
    sequence("listener_packet_sequence", listener_packet_sequence);
  }
  sequence("source_generation", source_generation);
  sequence("aircraft_identity_generation", aircraft_identity_generation);
  sequence("profile_generation", profile_generation);
  out.end_object();
}

Json GenerationBlock::to_json() const {
  JsonTreeWriter tree;
  write(tree);
  return tree.take();
}

void GenerationBlock::write_json(pyjson::TextWriter& writer) const { write(writer); }

// Reads the block from the packet itself. Three of the counts have a second key that stands in
// when the first is absent or false-valued; the others are read from one key. `order` is stored
// and takes effect when the block is written.
GenerationBlock generation_block_from_raw(const Json& raw, GenerationKeyOrder order) {
  return {.connector_instance_id = json_raw(exact_value(raw, "connector_instance_id")),
          .connector_packet_sequence = count_at(raw, "connector_packet_sequence"),
          .source_packet_sequence = count_at(raw, "source_packet_sequence"),
          .listener_packet_sequence =
              count_with_fallback(raw, "listener_packet_sequence", "msfs_listener_packet_sequence"),
          .source_generation = count_with_fallback(raw, "source_generation", "connector_source_generation"),
          .aircraft_identity_generation = count_at(raw, "aircraft_identity_generation"),
          .profile_generation = count_with_fallback(raw, "profile_generation", "runtime_adapter_hint_generation"),
          .order = order};
}

// The counterpart of generation_block_from_raw for a stamped sample: it reads the sample's own
// members and never the packet. The connector's sequence is given for "msfs" alone, where it
// repeats the source sequence; for another simulator it stays unset.
GenerationBlock generation_block_from_sample(const TelemetrySample& sample) {
  return {.connector_instance_id = to_json_value(sample.source_instance_id),
          .connector_packet_sequence =
              sample.sim == "msfs" ? non_negative(sample.source_packet_sequence) : std::nullopt,
          .source_packet_sequence = non_negative(sample.source_packet_sequence),
          .listener_packet_sequence = non_negative(sample.listener_packet_sequence),
          .source_generation = non_negative(sample.source_generation),
          .aircraft_identity_generation = non_negative(sample.aircraft_identity_generation),
          .profile_generation = non_negative(sample.profile_generation),
          .order = GenerationKeyOrder::common};
}

Json RecordHeader::to_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_EVIDENCE_FRAME_HEADER_MEMBERS); }

// Reads the time and generation block once, so that several records built from one packet can
// share them. The common key order is a placeholder that fill_header replaces with the one its
// caller asked for.
RawStamps raw_stamps(const Json& raw) {
  return {.observed_at = json_raw(exact_value(raw, "connector_sent_at_utc")),
          .generation = generation_block_from_raw(raw, GenerationKeyOrder::common)};
}

// Callable where an exception must not escape: a failure while reading becomes an empty result. A
// caller that then passes a null `stamps` makes fill_header read the packet itself.
std::optional<RawStamps> raw_stamps_or_none(const Json& raw) noexcept {
  try {
    return raw_stamps(raw);
  } catch (...) {
    return std::nullopt;
  }
}

// Returns a header by value for callers without a record to fill; those that have one call
// fill_header on it and save the copy.
RecordHeader record_header(std::string_view schema, std::string_view simulator, std::string_view profile,
                           const Json& raw, GenerationKeyOrder order, const RawStamps* stamps) {
  RecordHeader header;
  fill_header(header, schema, simulator, profile, raw, order, stamps);
  return header;
}

// Writes the header through `places`, straight into the members of a record that exists already.
// With stamps given, `raw` is not read, so the stamps must come from the same packet or the header
// would describe another one.
void fill_header(const HeaderPlaces& places, std::string_view schema, std::string_view simulator,
                 std::string_view profile, const Json& raw, GenerationKeyOrder order, const RawStamps* stamps) {
  places.schema = schema;
  places.simulator = simulator;
  places.profile = profile_label(profile);
  if (stamps == nullptr) {
    places.observed_at = json_raw(exact_value(raw, "connector_sent_at_utc"));
    places.generation = generation_block_from_raw(raw, order);
    return;
  }
  places.observed_at = stamps->observed_at;
  places.generation = stamps->generation;
  // This has to follow the assignment of the whole block, which brings along the order the stamps
  // were made with.
  places.generation.order = order;
}

// Lets a default observation, whose pointer is null, be read like one of an absent source.
const Json& XPlaneObservation::raw() const { return value != nullptr ? *value : json_null(); }

// For a single source. It works out the freshness of the whole payload on each call, so a pass
// over many sources makes the XPlaneFreshness once and uses the overload below.
XPlaneObservation xplane_observation(const Json& payload, std::string_view source) {
  const XPlaneFreshness freshness = XPlaneFreshness::of_payload(payload);
  return xplane_observation(payload, freshness, source);
}

// Finds the value under `source`, reads it as a number and decides from the payload's freshness
// evidence whether it may be used. The result points into `payload`, which must stay alive and
// unchanged while the observation is used. generation_match becomes false just on paths where
// fresh is false too.
XPlaneObservation xplane_observation(const Json& payload, const XPlaneFreshness& freshness,
                                     std::string_view source) {
  const SourcePlace at = source_place(payload, source);
  // A good guess saves the search through the payload. For a payload that is not a mapping no
  // guess is made, and raw_value gives the shared null.
  const Json* value = at.object != nullptr ? guessed_member(at, source) : nullptr;
  if (value == nullptr) {
    value = &raw_value(payload, source);
    // Places are noted after a full search alone; a guess that held leaves the pair as it is.
    if (at.object != nullptr) note_place(at, source, value);
  }
  const FreshnessEntryRef entry = freshness.present() ? freshness.entry(source) : FreshnessEntryRef();
  // The entry is kept (shared or copied) where the observation holds it.
  XPlaneObservation observation{.value = value,
                                .number = json_readers::finite(*value, kNumbersOnly),
                                .fresh = true,
                                .generation_match = true,
                                .reason = std::nullopt,
                                .entry = freshness.kept(entry)};
  // Without any freshness evidence in the payload there is nothing to hold against a value, so it
  // keeps the fresh and matching flags set above.
  if (!freshness.present()) return observation;
  if (observation.entry.empty()) {
    // No value and no entry simply means that the source was not sent. The flags stay true, and
    // xplane_status reports it as missing.
    if (observation.value->is_null()) return observation;
    // The payload carries evidence, yet none for a value that is there, so the value cannot be
    // used. Both flags fall, and since xplane_status tests the generation first, the status
    // becomes generation_mismatch and not stale.
    observation.fresh = false;
    observation.generation_match = false;
    observation.reason = "freshness_evidence_missing";
    return observation;
  }
  // An entry comes either as JSON from the payload or as a typed record; both branches must end
  // with the same meaning of fresh and reason.
  if (const Json* json = entry.json()) {
    // One hint per thread: the sensor builders of a pass read entries of one layout.
    thread_local std::size_t fresh_hint = 0;
    // The hints are separate because "fresh" and "reason" stand at different places within an
    // entry.
    thread_local std::size_t reason_hint = 0;
    const auto& members = json->get_ref<const Json::object_t&>();
    const Json* fresh_flag = hinted_member(members, "fresh", fresh_hint);
    // Nothing but a JSON true counts: a missing flag, the number 1 or the text "true" all leave
    // the value not fresh.
    observation.fresh = fresh_flag != nullptr && fresh_flag->is_boolean() && fresh_flag->get<bool>();
    if (observation.fresh) return observation;
    const Json* reason_value = hinted_member(members, "reason", reason_hint);
    const Json& reason = reason_value != nullptr ? *reason_value : json_null();
    // A reason that is absent, null, empty or otherwise false-valued becomes "stale", so an
    // observation that is not fresh always carries some reason. That is also what allows the
    // dereference after this branch.
    observation.reason = pyjson::truthy(reason) ? pyfloat::py_str(reason) : std::string("stale");
  } else {
    const RrefFreshnessRecord& record = entry.record();
    observation.fresh = record.fresh;
    if (observation.fresh) return observation;
    observation.reason = record.reason.empty() ? std::string("stale") : std::string(record.reason);
  }
  // The generation verdict is read out of the reason's text: a reason containing "generation", in
  // lower case, means a mismatch, while "stale" leaves the match true. Rewording a reason where it
  // is made can therefore change the status given here.
  observation.generation_match = observation.reason->find("generation") == std::string::npos;
  return observation;
}

// Replaces what the header took from the packet with what the sample was stamped with. The time is
// replaced only if the sample has a non-empty receive time; the generation block is replaced in
// any case, even by unset counts.
void rebind_header(const TelemetrySample& sample, Json& observed_at, GenerationBlock& generation) {
  if (sample.received_at_utc && !sample.received_at_utc->empty()) observed_at = *sample.received_at_utc;
  generation = generation_block_from_sample(sample);
}

namespace {

// Does for a record held as a mapping what rebind_header does for a typed one. `record` must be an
// object, and afterwards it has an "observed_at" key in any case, with null when neither the
// sample nor the record had a time.
void bind_mapping(const TelemetrySample& sample, Json& record) {
  if (sample.received_at_utc && !sample.received_at_utc->empty()) {
    record["observed_at"] = *sample.received_at_utc;
  } else if (!record.contains("observed_at")) {
    record["observed_at"] = nullptr;
  }
  record["generation"] = generation_block_from_sample(sample).to_json();
}

}  // namespace

// Rebinds a field that holds its evidence as a JSON mapping. An empty field, or one holding
// another kind of JSON, is left untouched.
void bind_record(TelemetrySample& sample, TelemetrySample::Record TelemetrySample::*field) {
  const Json* held = (sample.*field).json();
  if (held == nullptr || !held->is_object()) return;
  // The held JSON is read-only and may not be changed in place, so a copy is edited and then
  // stored as the field's new value.
  Json record = *held;
  bind_mapping(sample, record);
  sample.*field = std::move(record);
}


}  // namespace evidence_frame

// ---------------------------------------------------------------------------------------
ListenerSampleStamps msfs_listener_sample_stamps(const Json& packet,
                                                 std::optional<std::int64_t> listener_packet_sequence,
                                                 std::optional<std::string> received_at_utc) {
  // Collects the stamps from a connector packet without touching a sample; stamp_listener_sample
  // applies them later. Counts that are missing or unusable stay unset.
  ListenerSampleStamps stamps;
  stamps.received_at_utc = std::move(received_at_utc);
  const Json& block_id = exact_value(exact_value(packet, "connector_identity"), "connector_instance_id");
  const Json& top_id = exact_value(packet, "connector_instance_id");
  // The id in the identity block wins over the one at the top level. A value that is empty or not
  // a text is passed over, so {"connector_instance_id": ""} in the block still lets the top-level
  // id through; with neither usable the id stays unset.
  if (block_id.is_string() && !block_id.get_ref<const std::string&>().empty()) {
    stamps.source_instance_id = block_id.get<std::string>();
  } else if (top_id.is_string() && !top_id.get_ref<const std::string&>().empty()) {
    stamps.source_instance_id = top_id.get<std::string>();
  }
  stamps.source_packet_sequence = count_at(packet, "connector_packet_sequence");
  // This sequence is handed in by the caller and not read from the packet, so it has not passed
  // the whole-number check and its sign is tested here.
  stamps.listener_packet_sequence = non_negative(listener_packet_sequence);
  stamps.source_generation = count_at(packet, "connector_source_generation");
  stamps.aircraft_identity_generation = count_at(packet, "aircraft_identity_generation");
  stamps.profile_generation = count_at(packet, "runtime_adapter_hint_generation");
  return stamps;
}

// Overwrites each of the seven stamps, including with unset values, so nothing from an earlier
// stamping stays behind. The counts are checked again because the stamps may have been filled by
// other code than msfs_listener_sample_stamps.
void stamp_listener_sample(TelemetrySample& sample, const ListenerSampleStamps& stamps) {
  sample.received_at_utc = stamps.received_at_utc;
  sample.listener_packet_sequence = non_negative(stamps.listener_packet_sequence);
  sample.source_packet_sequence = non_negative(stamps.source_packet_sequence);
  sample.source_instance_id = stamps.source_instance_id;
  sample.source_generation = non_negative(stamps.source_generation);
  sample.aircraft_identity_generation = non_negative(stamps.aircraft_identity_generation);
  sample.profile_generation = non_negative(stamps.profile_generation);
}

// Brings the record's time and generation block in line with the sample. It reads the sample's
// stamps, so the sample has to be stamped before this call; stamping again later needs another
// call.
void bind_engine_sensor_evidence(TelemetrySample& sample) {
  evidence_frame::bind_record<EngineSensorEvidence>(sample, &TelemetrySample::engine_sensor_evidence);
}

// ---------------------------------------------------------------------------------------
// The JSON form of the typed sections. Their texts are the builders' own (literals, and
// source keys and units made from them once), written as listed texts; only a reason a
// source gave goes through the escaping path.
namespace {

constexpr std::string_view kNotApplicableReason = "engine_index_exceeds_current_aircraft_engine_count";

// These counts are announced to the writer before the keys are written, so a key added to or taken
// from either function has to change its count here as well.
constexpr std::size_t kFuelFlowSectionKeys = 10;    // written by put_fuel_flow_section_keys
constexpr std::size_t kFuelFlowComparisonKeys = 8;  // written by put_fuel_flow_comparison

// Two constants name the same limit: one sizes the slots and key tables, the other clamps the
// engine count. If they differed, a clamped count could run past a table or leave slots out.
static_assert(ENGINE_SENSOR_ENGINE_SLOTS == static_cast<std::size_t>(MAX_ENGINE_EVIDENCE_ENGINES));

// The positions are shared with kN1 to kEgt and with kMsfsSensors, so the three must be reordered
// together. Otherwise one sensor's values would be written under another's name.
constexpr std::array<std::string_view, ENGINE_SENSOR_SECTION_COUNT> kSectionNames{"n1", "n2", "fuel_flow",
                                                                                   "oil_temperature", "egt"};

// The type held tells how the text is written: a view is one of the builders' own literals, a
// string is a reason that came with the data and needs escaping, and the empty alternative becomes
// null.
template <class Out>
void write_limitation(Out& out, const EngineLimitation& reason) {
  if (const auto* text = std::get_if<std::string_view>(&reason)) {
    out.listed_text(*text);
  } else if (const auto* owned = std::get_if<std::string>(&reason)) {
    out.text(*owned);
  } else {
    out.null();
  }
}

// Sorts a fuel flow by two thresholds. Above the running one is "running", at or below the off one
// is "off", and what lies between is "indeterminate"; a flow exactly at the running threshold is
// not yet "running". The function knows no unit, so the caller's choice of value decides what the
// thresholds mean.
std::string_view fuel_flow_contribution(std::optional<double> value) {
  if (!value) return "missing";
  if (*value > FUEL_FLOW_RUNNING_THRESHOLD) return "running";
  if (*value <= FUEL_FLOW_OFF_THRESHOLD) return "off";
  return "indeterminate";
}

template <class Out>
void write_fuel_flow_comparison(Out& out, const EngineSensorEntry& entry) {
  // The legacy side puts the raw number, in the simulator's own unit, against the thresholds,
  // while the shadow side uses the canonical kg/hour. An X-Plane flow of 0.5 kg/s is compared as
  // 0.5 on one side and as 1800 on the other. The raw side also ignores freshness, so a stale
  // value still counts there but is "missing" on the shadow side.
  const std::string_view legacy = fuel_flow_contribution(json_readers::finite(entry.raw_value, kNumbersOnly));
  const std::string_view shadow = fuel_flow_contribution(entry.canonical_value);
  out.identifier_key("legacy_raw_fuel_flow");
  out.value(entry.raw_value);
  out.identifier_key("legacy_raw_unit");
  out.listed_text(entry.legacy_raw_unit);
  out.identifier_key("canonical_fuel_flow_kg_h");
  write_json_value(out, entry.canonical_value);
  out.identifier_key("legacy_state_contribution");
  out.listed_text(legacy);
  out.identifier_key("unit_safe_shadow_state_contribution");
  out.listed_text(shadow);
  out.identifier_key("legacy_vs_shadow_agree");
  // Two "missing" results are equal as well, so an engine without any reading is reported as
  // agreeing.
  out.boolean(legacy == shadow);
  out.identifier_key("legacy_accepted_for_authority");
  out.value(entry.legacy_accepted_for_authority);
  out.identifier_key("shadow_only");
  out.boolean(true);
}

// Writes one tried source of an X-Plane entry, with its own verdict, so that a source that was not
// selected can still be examined in the record.
template <class Out>
void write_candidate(Out& out, const EngineSourceCandidate& candidate) {
  out.begin_object(9);
  out.identifier_key("source");
  out.listed_text(candidate.source);
  out.identifier_key("raw_value");
  out.value(candidate.raw_value);
  out.identifier_key("raw_unit");
  out.listed_text(candidate.raw_unit);
  out.identifier_key("canonical_value");
  write_json_value(out, candidate.canonical_value);
  out.identifier_key("fresh");
  out.boolean(candidate.fresh);
  out.identifier_key("generation_match");
  out.boolean(candidate.generation_match);
  out.identifier_key("freshness");
  write_json_value(out, candidate.freshness);
  out.identifier_key("status");
  write_json_value(out, candidate.status);
  out.identifier_key("limitation_reason");
  write_json_value(out, candidate.limitation_reason);
  out.end_object();
}

template <class Out>
void write_candidates(Out& out, const EngineSensorEntry& entry) {
  out.identifier_key("candidates");
  out.begin_array(entry.candidates.size());
  for (std::size_t i = 0; i < entry.candidates.size(); ++i) write_candidate(out, entry.candidates[i]);
  out.end_array();
}

// The delta's key carries its unit and so differs between percent and fuel flow entries.
template <class Out>
void write_source_conflict(Out& out, std::string_view delta_key, const std::optional<double>& delta) {
  out.identifier_key(delta_key);
  write_json_value(out, delta);
  out.identifier_key("source_conflict");
  // No tolerance is applied: 80.0 against 80.5 gives a delta of 0.5 and a conflict. With fewer
  // than two usable sources there is no delta, and the conflict is false.
  out.boolean(delta.has_value() && *delta != 0.0);
}

// The same ten keys for both simulators. The thresholds are written from the constants that
// fuel_flow_contribution compares with, so the record states the limits in use.
template <class Out>
void write_fuel_flow_section_keys(Out& out) {
  out.identifier_key("legacy_unit_ambiguous");
  out.boolean(true);
  out.identifier_key("legacy_threshold_unit");
  out.listed_text("raw_source_unit_mixed_by_simulator");
  out.identifier_key("shadow_threshold_unit");
  out.listed_text("kg/hour");
  out.identifier_key("shadow_running_threshold");
  out.number(FUEL_FLOW_RUNNING_THRESHOLD);
  out.identifier_key("shadow_off_threshold");
  out.number(FUEL_FLOW_OFF_THRESHOLD);
  out.identifier_key("authority_used");
  out.boolean(false);
  out.identifier_key("engine_state_authority");
  out.listed_text("diagnostic_only");
  out.identifier_key("operational_threshold_proven");
  out.boolean(false);
  out.identifier_key("legacy_threshold_comparison_only");
  out.boolean(true);
  out.identifier_key("shadow_comparison_only");
  out.boolean(true);
}

// The number of keys write_entry adds after the common eleven, per form. An X-Plane fuel flow
// entry adds 3 for its candidates, delta and conflict and 8 for the comparison, 22 keys in all.
// This switch and the one in write_entry have to change together.
std::size_t entry_extra_keys(EngineEntryForm form) {
  switch (form) {
    case EngineEntryForm::plain:
      return 0;
    case EngineEntryForm::msfs_fuel_flow:
      return kFuelFlowComparisonKeys;
    case EngineEntryForm::xplane_percent:
    case EngineEntryForm::xplane_egt:
      return 3;
    case EngineEntryForm::xplane_fuel_flow:
      return 3 + kFuelFlowComparisonKeys;
    case EngineEntryForm::xplane_oil:
      return 2;
  }
  return 0;
}

// The number of keys write_section adds after its common six. For X-Plane fuel flow these are the
// 2 fallback keys plus the 10 shared ones, 18 keys in all. It must stay in step with the switch at
// the end of write_section.
std::size_t section_extra_keys(EngineSectionForm form) {
  switch (form) {
    case EngineSectionForm::plain:
      return 0;
    case EngineSectionForm::msfs_fuel_flow:
      return kFuelFlowSectionKeys;
    case EngineSectionForm::xplane_fuel_flow:
      return 2 + kFuelFlowSectionKeys;
    case EngineSectionForm::xplane_oil:
      return 5;
    case EngineSectionForm::xplane_egt:
      return 4;
  }
  return 0;
}

// The eleven keys every entry starts with, from an entry or from a section's
// not-applicable form (`entry` null: the slot of engine `engine_index` past the count).
// Made in each caller, where `entry` is known to be set or not.
template <class Out>
[[gnu::always_inline]] inline void write_common_keys(Out& out, const EngineSensorEntry* entry, const EngineNotApplicableForm& not_applicable,
                       std::size_t engine_index) {
  out.identifier_key("engine_index");
  out.integer(entry != nullptr ? entry->engine_index : static_cast<std::int64_t>(engine_index));
  out.identifier_key("raw_source");
  if (entry != nullptr) {
    out.listed_text(entry->raw_source);
  } else {
    // Engine numbers start at 1 and the key table at 0, so a call without an entry needs an
    // `engine_index` of at least 1.
    out.listed_text(not_applicable.sources != nullptr ? std::string_view((*not_applicable.sources)[engine_index - 1])
                                                      : std::string_view());
  }
  out.identifier_key("raw_value");
  if (entry != nullptr) {
    out.value(entry->raw_value);
  } else {
    out.null();
  }
  out.identifier_key("raw_unit");
  out.listed_text(entry != nullptr ? entry->raw_unit : not_applicable.raw_unit);
  out.identifier_key("canonical_value");
  write_json_value(out, entry != nullptr ? entry->canonical_value : std::nullopt);
  out.identifier_key("canonical_unit");
  out.listed_text(entry != nullptr ? entry->canonical_unit : not_applicable.canonical_unit);
  out.identifier_key("fresh");
  // A slot without an engine has nothing that could be stale, so both flags are written as true;
  // its status and reason tell that it does not apply.
  out.boolean(entry == nullptr || entry->fresh);
  out.identifier_key("generation_match");
  out.boolean(entry == nullptr || entry->generation_match);
  out.identifier_key("status");
  write_json_value(out, entry != nullptr ? entry->status : EvidenceStatus::not_applicable);
  out.identifier_key("confidence");
  write_json_value(out, entry != nullptr ? entry->confidence : EvidenceConfidence::none);
  out.identifier_key("limitation_reason");
  if (entry != nullptr) {
    write_limitation(out, entry->limitation_reason);
  } else {
    out.listed_text(kNotApplicableReason);
  }
}

// A slot past the engines an aircraft has: the eleven keys of its section's form.
template <class Out>
void write_not_applicable_entry(Out& out, const EngineNotApplicableForm& not_applicable, std::size_t engine_index) {
  out.begin_object(11);
  write_common_keys(out, nullptr, not_applicable, engine_index);
  out.end_object();
}

// Writes the common keys and then those of the entry's form. The key count is announced first,
// from entry_extra_keys, so each case must write exactly as many keys as that function returns.
template <class Out>
void write_entry(Out& out, const EngineSensorEntry& entry) {
  out.begin_object(11 + entry_extra_keys(entry.form));
  // With an entry given, the empty form and the index 0 are not read.
  write_common_keys(out, &entry, EngineNotApplicableForm{}, 0);
  switch (entry.form) {
    case EngineEntryForm::plain:
      break;
    case EngineEntryForm::msfs_fuel_flow:
      write_fuel_flow_comparison(out, entry);
      break;
    case EngineEntryForm::xplane_percent:
      write_candidates(out, entry);
      write_source_conflict(out, "candidate_delta_percent", entry.candidate_delta);
      break;
    case EngineEntryForm::xplane_fuel_flow:
      write_candidates(out, entry);
      write_source_conflict(out, "canonical_delta_kg_h", entry.candidate_delta);
      write_fuel_flow_comparison(out, entry);
      break;
    case EngineEntryForm::xplane_oil:
      out.identifier_key("freshness");
      write_json_value(out, entry.freshness);
      out.identifier_key("legacy_canonical_label_not_unit_proven");
      out.boolean(true);
      break;
    case EngineEntryForm::xplane_egt:
      out.identifier_key("freshness");
      write_json_value(out, entry.freshness);
      out.identifier_key("source_status");
      out.listed_text("CURRENT");
      out.identifier_key("source_version_min");
      out.listed_text("12.0.8");
      break;
  }
  out.end_object();
}

// Writes a section with a fixed number of engine slots, whatever the aircraft has, followed by the
// list of canonical values, the coverage and the keys of the section's form.
template <class Out>
void write_section(Out& out, const EngineSensorSection& section) {
  out.begin_object(6 + section_extra_keys(section.form));
  out.identifier_key("selected_source");
  out.listed_text(section.selected_source);
  out.identifier_key("engines");
  out.begin_array(ENGINE_SENSOR_ENGINE_SLOTS);
  for (std::size_t i = 0; i < section.engines.size(); ++i) write_entry(out, section.engines[i]);
  // Fills up the remaining slots. With two engines the loop above writes engines 1 and 2 and this
  // one starts at 3, so the array always reaches the announced length as long as the section has
  // no more entries than slots.
  for (std::size_t n = section.engines.size() + 1; n <= ENGINE_SENSOR_ENGINE_SLOTS; ++n) {
    write_not_applicable_entry(out, section.not_applicable, n);
  }
  out.end_array();
  // The key names the unit, as in "canonical_kg_h_by_engine", and is set by finish_section; a
  // section that was never finished has none of its own.
  out.identifier_key(section.canonical_key);
  out.begin_array(section.applicable);
  // This list covers the applicable engines alone and is thus shorter than "engines" on most
  // aircraft. It indexes the entries directly, so `applicable` must not exceed the number of
  // entries made.
  for (std::size_t i = 0; i < section.applicable; ++i) write_json_value(out, section.engines[i].canonical_value);
  out.end_array();
  out.identifier_key("coverage_complete");
  out.boolean(section.coverage_complete);
  out.identifier_key("status");
  write_json_value(out, section.status);
  out.identifier_key("confidence");
  write_json_value(out, section.confidence);
  switch (section.form) {
    case EngineSectionForm::plain:
      break;
    case EngineSectionForm::msfs_fuel_flow:
      write_fuel_flow_section_keys(out);
      break;
    case EngineSectionForm::xplane_fuel_flow:
      out.identifier_key("fallback_source");
      out.listed_text("sim/flightmodel/engine/ENGN_FF_[index]");
      out.identifier_key("fallback_unit_authority");
      out.listed_text("CURRENT registry kilograms/second");
      write_fuel_flow_section_keys(out);
      break;
    case EngineSectionForm::xplane_oil:
      out.identifier_key("raw_unit_contract");
      out.listed_text("degrees_C_or_F_aircraft_dependent");
      out.identifier_key("canonical_celsius_proven");
      out.boolean(false);
      out.identifier_key("canonical_withheld");
      out.boolean(true);
      out.identifier_key("canonical_withheld_reason");
      out.listed_text("official_unit_contract_is_aircraft_dependent_C_or_F");
      out.identifier_key("legacy_field_retained_for_backend_compatibility");
      out.boolean(false);
      break;
    case EngineSectionForm::xplane_egt:
      out.identifier_key("source_status");
      out.listed_text("CURRENT");
      out.identifier_key("source_version_min");
      out.listed_text("12.0.8");
      out.identifier_key("raw_unit_contract");
      out.listed_text("degrees Celsius");
      out.identifier_key("canonical_celsius_proven");
      out.boolean(true);
      break;
  }
  out.end_object();
}

// The keys after the record's members: the sections, coverage, applicability, limitations.
template <class Out>
void write_sections(Out& out, const EngineSensorSections& sections) {
  // Writes eight keys into an object the caller has already opened: one per sensor and the three
  // after them. EngineSensorEvidence::write and alike both count on that number.
  for (std::size_t s = 0; s < sections.sensors.size(); ++s) {
    out.identifier_key(kSectionNames[s]);
    write_section(out, sections.sensors[s]);
  }
  out.identifier_key("coverage");
  // One status per sensor and the list of ignored indices.
  out.begin_object(sections.sensors.size() + 1);
  for (std::size_t s = 0; s < sections.sensors.size(); ++s) {
    out.identifier_key(kSectionNames[s]);
    write_json_value(out, sections.sensors[s].status);
  }
  out.identifier_key("ignored_extra_indices");
  write_json_value(out, sections.ignored_extra_indices);
  out.end_object();
  out.identifier_key("applicability");
  out.begin_object(2);
  out.identifier_key("status");
  out.listed_text("applicability_unproven");
  out.identifier_key("reason");
  out.listed_text(sections.applicability_reason);
  out.end_object();
  out.identifier_key("limitations");
  out.begin_array(sections.limitations.size());
  for (const std::string_view text : sections.limitations) out.listed_text(text);
  out.end_array();
}

}  // namespace

// Adds up the members whose size depends on their content, and the same for each candidate.
// Numbers, flags and source names are not added here.
std::size_t EngineSensorEntry::held_bytes() const noexcept {
  std::size_t bytes = held_value_bytes(raw_value) + held_value_bytes(limitation_reason) + held_value_bytes(freshness) +
                      held_value_bytes(legacy_accepted_for_authority);
  for (std::size_t i = 0; i < candidates.size(); ++i) bytes += candidates[i].held_bytes();
  return bytes;
}

// Counts the shared block and the object once, then the content of the entries that were made.
// Slots written from the not-applicable form have no entry and add nothing.
std::size_t EngineSensorSections::held_bytes() const noexcept {
  std::size_t bytes = SHARED_BLOCK_BYTES + sizeof(EngineSensorSections) + held_value_bytes(ignored_extra_indices);
  for (const EngineSensorSection& section : sensors) {
    for (std::size_t i = 0; i < section.engines.size(); ++i) bytes += section.engines[i].held_bytes();
  }
  return bytes;
}

// Compares what would be written, not the members: two sets are alike when write_sections gives
// the same text for both. Where a text is stored makes no difference, but any change in a value,
// status or reason does. The test for the same object comes first because it saves building both
// texts.
bool EngineSensorSections::alike(const EngineSensorSections& other) const {
  if (this == &other) return true;
  const auto text = [](const EngineSensorSections& sections) {
    pyjson::TextWriter writer;
    // write_sections writes keys without an object of its own, so one has to be opened around
    // them.
    writer.begin_object(8);
    write_sections(writer, sections);
    writer.end_object();
    return writer.take();
  };
  return text(*this) == text(other);
}

// Position i belongs to engine i + 1. An engine without a usable value keeps its place as an unset
// element, so later engines do not move up.
std::vector<std::optional<double>> EngineSensorSection::canonical_values() const {
  std::vector<std::optional<double>> values;
  values.reserve(applicable);
  for (std::size_t i = 0; i < applicable; ++i) values.push_back(engines[i].canonical_value);
  return values;
}

template <class Out>
void EngineSensorEvidence::write(Out& writer) const {
  // Thirteen members from the macro list and the eight keys of write_sections.
  writer.begin_object(21);
  FLYVANE_ENGINE_SENSOR_EVIDENCE_MEMBERS(FLYVANE_EVIDENCE_RECORD_MEMBER_WRITE)
  if (sections != nullptr) write_sections(writer, *sections);
  writer.end_object();
}

Json EngineSensorEvidence::to_json() const {
  JsonTreeWriter tree;
  write(tree);
  return tree.take();
}

void EngineSensorEvidence::write_json(pyjson::TextWriter& writer) const { write(writer); }

// Answers for one key without building the whole record where that is possible. The record's own
// members are tried first, then the five sections; an unknown key gives null.
Json EngineSensorEvidence::member_json(std::string_view key) const {
#define FLYVANE_ENGINE_SENSOR_MEMBER_JSON(type, name) \
  if (key == #name) return to_json_value(name);
  // The macro list becomes a chain of comparisons, one per member, so a member added to the list
  // is found here without further change.
  FLYVANE_ENGINE_SENSOR_EVIDENCE_MEMBERS(FLYVANE_ENGINE_SENSOR_MEMBER_JSON)
#undef FLYVANE_ENGINE_SENSOR_MEMBER_JSON
  if (sections == nullptr) return Json();
  for (std::size_t s = 0; s < kSectionNames.size(); ++s) {
    if (key != kSectionNames[s]) continue;
    JsonTreeWriter tree;
    write_section(tree, sections->sensors[s]);
    return tree.take();
  }
  // An unknown key is refused here, before the whole record would be built in vain.
  if (key != "coverage" && key != "applicability" && key != "limitations") return Json();
  // Members no reader asks for alone: taken from the whole form.
  const Json whole = to_json();
  return member_or_null(whole, key);
}

// ---------------------------------------------------------------------------------------
// The builders.
namespace {

using evidence_frame::json_raw;

constexpr std::size_t kMaxEngines = ENGINE_SENSOR_ENGINE_SLOTS;
// The Rankine reading at 0 degrees Celsius. A reading of 671.67 gives 671.67 - 491.67 = 180, and
// 180 times five ninths is 100 degrees Celsius.
constexpr double kRankineOffset = 491.67;
constexpr double kFiveNinths = 0.5555555555555556;
constexpr double kSecondsPerHour = 3600.0;

// Positions of the sensors within EngineSensorSections::sensors. The MSFS loop also uses them as
// positions in kMsfsSensors.
constexpr std::size_t kN1 = 0;
constexpr std::size_t kN2 = 1;
constexpr std::size_t kFuelFlow = 2;
constexpr std::size_t kOil = 3;
constexpr std::size_t kEgt = 4;

// Gives the number of entries to make, from 0 to kMaxEngines. An unset, zero or negative count
// gives 0, and a larger one is cut to the limit. The loops and table lookups of both builders rely
// on this range; the record itself keeps the sample's count as it was.
std::size_t clamped_engine_count(const TelemetrySample& sample) {
  const std::int64_t count = sample.engine_count.value_or(0);
  if (count <= 0) return 0;
  return count >= MAX_ENGINE_EVIDENCE_ENGINES ? kMaxEngines : static_cast<std::size_t>(count);
}

// Source keys of every engine, built once: MSFS "NAME:n", X-Plane "name[n-1]".
using EngineKeys = std::array<std::string, kMaxEngines>;

EngineKeys msfs_keys(std::string_view simvar) {
  EngineKeys keys;
  // The simulator counts engines from 1, so position 0 holds "TURB ENG N1:1".
  for (std::size_t i = 0; i < kMaxEngines; ++i) keys[i] = std::string(simvar) + ":" + std::to_string(i + 1);
  return keys;
}

EngineKeys xplane_keys(std::string_view dataref) {
  EngineKeys keys;
  // The array index in a dataref starts at 0, so the key at position 0, for engine 1, ends in
  // "[0]".
  for (std::size_t i = 0; i < kMaxEngines; ++i) keys[i] = std::string(dataref) + "[" + std::to_string(i) + "]";
  return keys;
}

std::string indexed_label(std::string_view source, std::string_view separator_form) {
  return std::string(source) + std::string(separator_form);
}

// The eleven common members of an entry.
void set_entry(EngineSensorEntry& entry, std::size_t engine_index, std::string_view source, Json raw,
               std::string_view raw_unit, std::optional<double> canonical, std::string_view canonical_unit, bool fresh,
               bool generation_match, EvidenceStatus status, EvidenceConfidence confidence, EngineLimitation limitation) {
  // The source and unit texts handed in are literals or belong to the static key tables, which
  // last until the program ends. The form, the candidates, the freshness and the fuel flow
  // comparison are not touched here, so callers set those on their own.
  entry.engine_index = static_cast<std::int64_t>(engine_index);
  entry.raw_source = source;
  entry.raw_value = std::move(raw);
  entry.raw_unit = raw_unit;
  entry.canonical_value = canonical;
  entry.canonical_unit = canonical_unit;
  entry.fresh = fresh;
  entry.generation_match = generation_match;
  entry.status = status;
  entry.confidence = confidence;
  entry.limitation_reason = std::move(limitation);
}

// A conversion whose result overflows would put a non-finite number into the record:
// such a value is no canonical value.
template <class Convert>
std::optional<double> convert_finite(double number, Convert&& convert) {
  // Multiplying 1e308 by 3600, for example, overflows to infinity, and the caller then treats the
  // reading as unusable even though the raw number was finite.
  const double converted = convert(number);
  if (!std::isfinite(converted)) return std::nullopt;
  return converted;
}

// The slots past the section's entries (from the first engine the aircraft does not have to
// the last slot) are written from this form.
void set_not_applicable(EngineSensorSection& section, const EngineKeys& keys, std::string_view raw_unit,
                        std::string_view canonical_unit) {
  // The address of the key table is kept and read when the section is written, perhaps much later,
  // so `keys` must be one of the static tables and not a local one.
  section.not_applicable = {.sources = &keys, .raw_unit = raw_unit, .canonical_unit = canonical_unit};
}

// Status and confidence from the applicable engines' canonical values.
void finish_section(EngineSensorSection& section, std::size_t applicable, std::string_view selected_source,
                    std::string_view canonical_key, EngineSectionForm form) {
  // Closes a section after its entries are filled; `applicable` has to be the count the entries
  // were made with. Available engines are counted by canonical value and not by status, so a zero
  // that mark_zero_readings has marked still counts toward coverage.
  section.applicable = applicable;
  section.selected_source = selected_source;
  section.canonical_key = canonical_key;
  section.form = form;
  std::size_t available = 0;
  for (std::size_t i = 0; i < applicable; ++i) {
    if (section.engines[i].canonical_value.has_value()) ++available;
  }
  // An aircraft without engines is not complete: without the first test 0 == 0 would make it so.
  // With two engines, two values give supported and high, one gives partial and medium, and none
  // gives missing and none.
  const bool complete = applicable > 0 && available == applicable;
  section.coverage_complete = complete;
  section.status = complete        ? EvidenceStatus::supported
                   : available > 0 ? EvidenceStatus::partial
                                   : EvidenceStatus::missing;
  section.confidence = complete        ? EvidenceConfidence::high
                       : available > 0 ? EvidenceConfidence::medium
                                       : EvidenceConfidence::none;
}

// The accepted list of the engine state evidence: the record's, or the list under that key
// of a mapping a caller set (empty when it is missing or no list).
class AcceptedFuelFlow {
 public:
  explicit AcceptedFuelFlow(const TelemetrySample& sample)
      : record_(sample.engine_state_evidence.get<EngineStateEvidence>()) {
    // A shared empty list means list_ is never null, and `at` needs no further test. Both pointers
    // refer to evidence held by the sample, so that evidence must not be replaced while this
    // object is in use.
    static const Json empty_list = Json::array();
    list_ = &empty_list;
    const Json* mapping = sample.engine_state_evidence.json();
    // The typed record wins, and a mapping is consulted just when there is none. The engine state
    // evidence has to be on the sample before the sensor evidence is built; otherwise the accepted
    // values are null.
    if (record_ == nullptr && mapping != nullptr) {
      const Json& list = exact_value(*mapping, "fuel_flow_state_evidence_accepted_by_engine");
      if (list.is_array()) list_ = &list;
    }
  }

  // `position` starts at 0, so engine n is at n - 1. A position past the end gives null, which
  // stands apart from an explicit false.
  [[nodiscard]] Json at(std::size_t position) const {
    if (record_ != nullptr) {
      const auto& accepted = record_->fuel_flow_state_evidence_accepted_by_engine;
      return position < accepted.size() ? to_json_value(accepted[position]) : Json(nullptr);
    }
    return position < list_->size() ? json_raw((*list_)[position]) : Json(nullptr);
  }

 private:
  const EngineStateEvidence* record_;
  const Json* list_;
};

// Stores what write_fuel_flow_comparison needs beyond the common members. The two contributions
// are worked out from the entry when it is written and are not stored.
void add_fuel_flow_comparison(EngineSensorEntry& entry, std::string_view legacy_unit,
                              const AcceptedFuelFlow& accepted, std::size_t position) {
  entry.legacy_raw_unit = legacy_unit;
  entry.legacy_accepted_for_authority = accepted.at(position);
}

// Keys 1 to 13 of the engine record.
// The header and the members every engine sensor record starts with, written into a default
// record (the one in its holder).
void set_engine_base(EngineSensorEvidence& record, std::string_view simulator, std::string_view profile,
                     const TelemetrySample& sample, const Json& raw, const evidence_frame::RawStamps* stamps) {
  evidence_frame::fill_header(record, ENGINE_SENSOR_EVIDENCE_SCHEMA, simulator, profile, raw,
                              evidence_frame::GenerationKeyOrder::common, stamps);
  // The count is recorded as the sample has it, unset or above the limit included;
  // clamped_engine_count does the cutting for the entries alone.
  record.engine_count = sample.engine_count;
  // The diagnostics may be the typed record of either simulator or a mapping. If none of the three
  // is present, the source of the count keeps its default.
  if (const auto* diagnostics = sample.engine_diagnostics.get<XPlaneEngineDiagnostics>()) {
    record.engine_count_source = diagnostics->engine_count_source;
  } else if (const auto* msfs = sample.engine_diagnostics.get<MsfsEngineDiagnostics>()) {
    record.engine_count_source = msfs->engine_count_source ? Json(*msfs->engine_count_source) : Json(nullptr);
  } else if (sample.engine_diagnostics && sample.engine_diagnostics->is_object()) {
    record.engine_count_source = json_raw(exact_value(*sample.engine_diagnostics, "engine_count_source"));
  }
  record.maximum_engine_count = MAX_ENGINE_EVIDENCE_ENGINES;
  // These fixed values are the same for both simulators and do not depend on the readings.
  record.authority_used = false;
  record.shadow_only = true;
  record.engine_running_authority_changed = true;
  record.engine_running_authority_change = "remove_unit_unsafe_fuel_flow_only";
  record.authority_correction_version = "p1b";
}

// A zero N1, N2 or EGT reading does not prove that the engine type has the instrument.
void mark_zero_readings(EngineSensorSection& section, std::size_t count, std::string_view reason) {
  // Changes the status, confidence and reason of entries whose canonical value is exactly 0 and
  // leaves the value itself in place, so the sample still receives the 0. It must run after the
  // entries are filled, because set_entry would overwrite the marks.
  for (std::size_t i = 0; i < count; ++i) {
    EngineSensorEntry& entry = section.engines[i];
    if (entry.canonical_value.has_value() && *entry.canonical_value == 0.0) {
      entry.status = EvidenceStatus::applicability_unproven;
      entry.confidence = EvidenceConfidence::medium;
      entry.limitation_reason = reason;
    }
  }
}

// ---- MSFS -----------------------------------------------------------------------------

enum class MsfsConversion { percent, pounds_to_kg, rankine_to_celsius };

// What sets one MSFS sensor apart from another. All five run through the same loop, so a row here
// decides the key, the units and the conversion.
struct MsfsSensor {
  std::string_view simvar;
  std::string_view raw_unit;
  std::string_view canonical_unit;
  std::string_view canonical_key;
  MsfsConversion conversion;
};

// In section order (kSectionNames).
constexpr std::array<MsfsSensor, ENGINE_SENSOR_SECTION_COUNT> kMsfsSensors{{
    {"TURB ENG N1", "Percent", "percent", "canonical_percent_by_engine", MsfsConversion::percent},
    {"TURB ENG N2", "Percent", "percent", "canonical_percent_by_engine", MsfsConversion::percent},
    {"ENG FUEL FLOW PPH", "Pounds per hour", "kg/hour", "canonical_kg_h_by_engine", MsfsConversion::pounds_to_kg},
    {"GENERAL ENG OIL TEMPERATURE", "Rankine", "Celsius", "canonical_celsius_by_engine",
     MsfsConversion::rankine_to_celsius},
    {"GENERAL ENG EXHAUST GAS TEMPERATURE", "Rankine", "Celsius", "canonical_celsius_by_engine",
     MsfsConversion::rankine_to_celsius},
}};

constexpr std::array<std::string_view, 3> kMsfsLimitations{
    "engine_type_applicability_is_not_proven_by_number_of_engines",
    "generic_simconnect_values_do_not_prove_complex_addon_engine_model_fidelity",
    "legacy_engine_running_authority_and_thresholds_are_frozen"};

// Both arrays are indexed by sensor in the order of kMsfsSensors, and the keys then by engine
// number minus one.
struct MsfsTables {
  std::array<EngineKeys, kMsfsSensors.size()> keys;
  std::array<std::string, kMsfsSensors.size()> selected;
};

const MsfsTables& msfs_tables() {
  // Built on the first call, which the language makes safe across threads, and constant
  // afterwards. The texts never move, which the records and the address-based place cache depend
  // on.
  static const MsfsTables tables = [] {
    MsfsTables built;
    for (std::size_t s = 0; s < kMsfsSensors.size(); ++s) {
      built.keys[s] = msfs_keys(kMsfsSensors[s].simvar);
      built.selected[s] = indexed_label(kMsfsSensors[s].simvar, ":index");
    }
    return built;
  }();
  return tables;
}

// Fills an entry from its one MSFS source. A usable reading gives supported and high; otherwise
// the entry keeps the raw value, has no canonical one and says why.
void set_msfs_direct_entry(EngineSensorEntry& entry, const evidence_frame::RawLookup& raw, const std::string& key,
                           const MsfsSensor& sensor, std::size_t engine_index, double lb_to_kg) {
  const Json& value = raw(key);
  const std::optional<double> number = json_readers::finite(value, kNumbersOnly);
  std::optional<double> canonical;
  // The sign is tested on the raw number, before conversion. Rankine starts at absolute zero, so
  // 400 is accepted and becomes about -50.93 degrees Celsius; a test on the result would throw
  // away real cold readings.
  if (number && *number >= 0.0) {
    canonical = convert_finite(*number, [&](double v) {
      switch (sensor.conversion) {
        case MsfsConversion::pounds_to_kg:
          return v * lb_to_kg;
        case MsfsConversion::rankine_to_celsius:
          return (v - kRankineOffset) * kFiveNinths;
        case MsfsConversion::percent:
          // Percent needs no conversion and falls out of the switch to the plain return.
          break;
      }
      return v;
    });
  }
  if (canonical) {
    // Both flags are true in either outcome, since no freshness evidence is consulted for an MSFS
    // value here.
    set_entry(entry, engine_index, key, json_raw(value), sensor.raw_unit, canonical, sensor.canonical_unit, true,
              true, EvidenceStatus::supported, EvidenceConfidence::high, std::monostate{});
    return;
  }
  // Null, which also stands for an absent key, means missing. Anything else that failed, be it a
  // text, a negative number or an overflowing conversion, is invalid and shares one reason.
  const bool missing = value.is_null();
  set_entry(entry, engine_index, key, json_raw(value), sensor.raw_unit, std::nullopt, sensor.canonical_unit, true,
            true, missing ? EvidenceStatus::missing : EvidenceStatus::invalid, EvidenceConfidence::none,
            missing ? std::string_view("source_missing") : std::string_view("non_finite_or_negative"));
}

// ---- X-Plane --------------------------------------------------------------------------

constexpr std::array<std::string_view, 5> kXPlaneLimitations{
    "oil_temperature_dataref_name_is_not_unit_authority",
    "generic_oil_temperature_is_withheld_from_the_backend_celsius_field",
    "legacy_engine_fuel_flow_units_are_frozen_but_not_used_for_capability_or_engine_state_authority",
    "engine_type_applicability_is_not_proven_by_engine_count",
    "generic_datarefs_do_not_prove_complex_addon_engine_model_fidelity"};

// Holds the keys and labels of the X-Plane sources. The default initializers build all of them
// when the one static object is made.
struct XPlaneTables {
  EngineKeys n1_primary = xplane_keys(XPLANE_N1_PRIMARY);
  EngineKeys n1_fallback = xplane_keys(XPLANE_N1_FALLBACK);
  EngineKeys n2_primary = xplane_keys(XPLANE_N2_PRIMARY);
  EngineKeys n2_fallback = xplane_keys(XPLANE_N2_FALLBACK);
  EngineKeys fuel_primary = xplane_keys(XPLANE_FUEL_FLOW_PRIMARY);
  EngineKeys fuel_fallback = xplane_keys(XPLANE_FUEL_FLOW_FALLBACK);
  EngineKeys oil = xplane_keys(XPLANE_OIL_TEMP_SOURCE);
  EngineKeys egt = xplane_keys(XPLANE_EGT_SOURCE);
  // These keys are numbered from 1 with an underscore, not from 0 in brackets, so xplane_keys
  // cannot build them; engine 1 is "oil_temp_1".
  EngineKeys felis_oil = [] {
    EngineKeys keys;
    for (std::size_t i = 0; i < kMaxEngines; ++i) keys[i] = "sim/custom/gauges/eng/oil_temp_" + std::to_string(i + 1);
    return keys;
  }();
  std::string n1_selected = indexed_label(XPLANE_N1_PRIMARY, "[index]");
  std::string n2_selected = indexed_label(XPLANE_N2_PRIMARY, "[index]");
  std::string fuel_selected = indexed_label(XPLANE_FUEL_FLOW_PRIMARY, "[index]");
  std::string oil_selected = indexed_label(XPLANE_OIL_TEMP_SOURCE, "[index]");
  std::string egt_selected = indexed_label(XPLANE_EGT_SOURCE, "[index]");
};

const XPlaneTables& xplane_tables() {
  static const XPlaneTables tables;
  return tables;
}

// The order of the tests decides which problem is named. An absent value is missing whatever its
// flags say. A generation mismatch is also not fresh, so it has to be tested before staleness or
// it would be hidden. A fresh value that still is not usable, such as a text or a negative flow,
// is invalid.
EvidenceStatus xplane_status(const evidence_frame::XPlaneObservation& observation, bool usable) {
  if (usable) return EvidenceStatus::supported;
  if (observation.raw().is_null()) return EvidenceStatus::missing;
  if (!observation.generation_match) return EvidenceStatus::generation_mismatch;
  if (observation.fresh) return EvidenceStatus::invalid;
  return EvidenceStatus::stale;
}

// Observes the primary, then the fallback; the first usable source is selected and a
// later usable one never replaces it. The delta is reported, not resolved. The canonical
// value is the raw one times `scale` (1 keeps it as it is). One body for every sensor and
// engine: it runs a dozen times a pass.
[[gnu::noinline]] void set_xplane_candidates(EngineSensorEntry& entry, const Json& raw,
                                             const XPlaneFreshness& freshness, std::size_t engine_index,
                                             const std::string& primary, const std::string& fallback,
                                             std::string_view raw_unit, std::string_view canonical_unit,
                                             EngineEntryForm form, double scale) {
  // Two places are enough because the loop below visits two sources at most.
  std::array<double, 2> usable_values{};
  std::size_t usable_count = 0;
  std::optional<std::size_t> selected;
  entry.candidates.clear();
  for (const std::string* source : {&primary, &fallback}) {
    // An empty fallback name means that the sensor has a single source.
    if (source->empty()) continue;
    evidence_frame::XPlaneObservation observation = evidence_frame::xplane_observation(raw, freshness, *source);
    std::optional<double> canonical;
    // All four conditions are needed for a canonical value; a source that fails one still becomes
    // a candidate, with its raw value and its status.
    if (observation.number && *observation.number >= 0.0 && observation.fresh && observation.generation_match) {
      canonical = convert_finite(*observation.number, [scale](double v) { return v * scale; });
    }
    const bool usable = canonical.has_value();
    EngineSourceCandidate& candidate = entry.candidates.emplace_back();
    candidate.source = *source;
    candidate.raw_value = json_raw(observation.raw());
    candidate.raw_unit = raw_unit;
    candidate.canonical_value = canonical;
    candidate.fresh = observation.fresh;
    candidate.generation_match = observation.generation_match;
    // The entry and later the reason are moved out of the observation. xplane_status runs between
    // the two moves and reads neither, just the value and the flags.
    candidate.freshness = std::move(observation.entry);
    candidate.status = xplane_status(observation, usable);
    candidate.limitation_reason = std::move(observation.reason);
    if (usable) {
      usable_values[usable_count++] = *canonical;
      // The index is kept and not a pointer, so it stays right when the next candidate is added.
      if (!selected) selected = entry.candidates.size() - 1;
    }
  }
  entry.form = form;
  entry.candidate_delta.reset();
  // The difference is taken between canonical values: 0.50 and 0.51 kg/s become 1800 and 1836, a
  // delta of about 36 kg/hour.
  if (usable_count >= 2) entry.candidate_delta = std::fabs(usable_values[0] - usable_values[1]);
  if (selected) {
    // set_entry does not touch the candidates, so this reference into the same entry stays valid
    // while the other members are written.
    const EngineSourceCandidate& pick = entry.candidates[*selected];
    set_entry(entry, engine_index, pick.source, pick.raw_value, raw_unit, pick.canonical_value, canonical_unit,
              pick.fresh, pick.generation_match, EvidenceStatus::supported, EvidenceConfidence::high,
              std::monostate{});
    return;
  }
  // Every source table names a primary, so the first candidate is made.
  const EngineSourceCandidate& first = entry.candidates[0];
  // With no usable source the entry describes the failure of the primary; what went wrong with the
  // fallback is found in the candidates. A primary that is fresh but negative has no reason of its
  // own and gets this general one.
  EngineLimitation reason = std::string_view("no_fresh_valid_candidate");
  // The reason is copied, because the candidate is written with it too.
  if (first.limitation_reason && !first.limitation_reason->empty()) reason = *first.limitation_reason;
  set_entry(entry, engine_index, first.source, first.raw_value, raw_unit, std::nullopt, canonical_unit, first.fresh,
            first.generation_match, first.status, EvidenceConfidence::none, std::move(reason));
}

bool is_felis_profile(std::string_view profile) {
  std::string buffer;
  // Capitals and surrounding blanks are ignored. The view may refer to `buffer`, which therefore
  // has to live until the comparison is done.
  return text::lower_trimmed_view(profile, buffer) == "felis_tu154";
}

// The engines past the applicable ones with a value under any of the given sources.
template <std::size_t N, class Lookup>
std::vector<std::int64_t> ignored_extra_indices(std::size_t count, const std::array<const EngineKeys*, N>& sources,
                                                const Lookup& lookup) {
  // Collects engine numbers in rising order, each one once. With a count of 2 and a value for
  // engine 4 under one of the sources, the result is {4}.
  std::vector<std::int64_t> ignored;
  for (std::size_t n = count + 1; n <= kMaxEngines; ++n) {
    for (const EngineKeys* keys : sources) {
      // Any value that is not null counts, a 0 included. The break keeps an engine with several
      // such sources from being listed twice.
      if (!lookup((*keys)[n - 1]).is_null()) {
        ignored.push_back(static_cast<std::int64_t>(n));
        break;
      }
    }
  }
  return ignored;
}

}  // namespace

// ---------------------------------------------------------------------------------------
void apply_msfs_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                       double lb_to_kg, const evidence_frame::RawStamps* stamps) {
  // Needs the sample's engine count, engine diagnostics and engine state evidence in place before
  // the call, since the sections are built from them. Values are written to the sample along the
  // way, but an earlier sensor record stays there until the new one is complete.
  const MsfsTables& tables = msfs_tables();
  // Filled in its holder; stored on the sample once complete.
  Evidence evidence;
  EngineSensorEvidence& base = Evidence::emplace<EngineSensorEvidence>(evidence);
  set_engine_base(base, "msfs", profile, sample, raw, stamps);
  auto sections = std::make_shared<EngineSensorSections>();
  // One index serves the readings of all five sensors and the search for extra engines, instead of
  // a search through the packet for each key.
  const evidence_frame::RawLookup packet(raw);
  const std::size_t count = clamped_engine_count(sample);
  const AcceptedFuelFlow accepted(sample);

  for (std::size_t s = 0; s < kMsfsSensors.size(); ++s) {
    const MsfsSensor& sensor = kMsfsSensors[s];
    EngineSensorSection& section = sections->sensors[s];
    section.engines.make(count);
    for (std::size_t n = 1; n <= count; ++n) {
      set_msfs_direct_entry(section.engines[n - 1], packet, tables.keys[s][n - 1], sensor, n, lb_to_kg);
    }
    set_not_applicable(section, tables.keys[s], sensor.raw_unit, sensor.canonical_unit);
    // Oil temperature and fuel flow are left out: a zero there is kept as a supported reading.
    if (s == kN1 || s == kN2 || s == kEgt) mark_zero_readings(section, count, "engine_type_applicability_not_transported");
    if (s == kFuelFlow) {
      for (std::size_t i = 0; i < count; ++i) {
        // The form has to be set together with the comparison: it makes write_entry write the
        // eight extra keys and raises the announced key count to match.
        section.engines[i].form = EngineEntryForm::msfs_fuel_flow;
        add_fuel_flow_comparison(section.engines[i], "pounds/hour", accepted, i);
      }
    }
    finish_section(section, count, tables.selected[s], sensor.canonical_key,
                   s == kFuelFlow ? EngineSectionForm::msfs_fuel_flow : EngineSectionForm::plain);
  }

  // Three of the five sensors are copied to the sample here. Oil temperature and fuel flow stay in
  // the evidence record alone.
  sample.engine_n1_pct = sections->sensors[kN1].canonical_values();
  sample.engine_n2_pct = sections->sensors[kN2].canonical_values();
  sample.engine_egt_c = sections->sensors[kEgt].canonical_values();

  std::array<const EngineKeys*, kMsfsSensors.size()> sources{};
  for (std::size_t s = 0; s < kMsfsSensors.size(); ++s) sources[s] = &tables.keys[s];
  sections->ignored_extra_indices = ignored_extra_indices(count, sources, packet);
  sections->applicability_reason = "engine_type_metadata_not_transported";
  sections->limitations = kMsfsLimitations;
  // The pointer is moved away, so whatever is read from or written to the sections has to happen
  // above.
  base.sections = std::move(sections);
  sample.engine_sensor_evidence = std::move(evidence);
}

void apply_xplane_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                         bool materialize_egt) {
  // For a caller without a freshness object at hand; it passes no stamps on, so the header is read
  // from the payload.
  const XPlaneFreshness freshness = XPlaneFreshness::of_payload(raw);
  apply_xplane_engine_sensor_evidence(sample, raw, freshness, profile, materialize_egt);
}

void apply_xplane_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, const XPlaneFreshness& freshness,
                                         std::string_view profile, bool materialize_egt,
                                         const evidence_frame::RawStamps* stamps) {
  // Follows the same outline and needs the same members on the sample as the MSFS builder. The
  // difference is that each value must also pass the freshness evidence, and that the sensors
  // differ enough to be built one by one.
  const XPlaneTables& tables = xplane_tables();
  // Filled in its holder; stored on the sample once complete.
  Evidence evidence;
  EngineSensorEvidence& base = Evidence::emplace<EngineSensorEvidence>(evidence);
  set_engine_base(base, "xplane", profile, sample, raw, stamps);
  auto sections = std::make_shared<EngineSensorSections>();
  // Used for the Felis oil keys and the search for extra engines. The observations find their
  // values through the per-thread places instead.
  const evidence_frame::RawLookup payload(raw);
  const std::size_t count = clamped_engine_count(sample);

  const auto build_percent = [&](EngineSensorSection& section, const EngineKeys& primary,
                                 const EngineKeys& fallback) {
    // N1 and N2 differ in their keys alone. The scale of 1.0 leaves the percentages as they are,
    // so the raw and canonical numbers are equal.
    section.engines.make(count);
    for (std::size_t n = 1; n <= count; ++n) {
      set_xplane_candidates(section.engines[n - 1], raw, freshness, n, primary[n - 1], fallback[n - 1], "percent", "percent",
                            EngineEntryForm::xplane_percent, 1.0);
    }
    set_not_applicable(section, primary, "percent", "percent");
  };
  build_percent(sections->sensors[kN1], tables.n1_primary, tables.n1_fallback);
  build_percent(sections->sensors[kN2], tables.n2_primary, tables.n2_fallback);

  // Fuel flow: kilograms per second on the wire, kilograms per hour canonical.
  const AcceptedFuelFlow accepted(sample);
  EngineSensorSection& fuel = sections->sensors[kFuelFlow];
  // The entries have to be made before the loop, which takes a reference to each one.
  fuel.engines.make(count);
  for (std::size_t n = 1; n <= count; ++n) {
    EngineSensorEntry& entry = fuel.engines[n - 1];
    set_xplane_candidates(entry, raw, freshness, n, tables.fuel_primary[n - 1], tables.fuel_fallback[n - 1],
                          "kilograms/second", "kg/hour", EngineEntryForm::xplane_fuel_flow, kSecondsPerHour);
    // This runs after the candidates are settled and adds just the legacy unit and the accepted
    // value; engine n is at position n - 1 of the accepted list.
    add_fuel_flow_comparison(entry, "kilograms/second", accepted, n - 1);
  }
  set_not_applicable(fuel, tables.fuel_primary, "kilograms/second", "kg/hour");

  // Oil temperature: the dataref's unit depends on the aircraft, so no Celsius value is claimed.
  constexpr std::string_view kOilRawUnit = "degrees_C_or_F; aircraft-dependent";
  const bool felis_profile = is_felis_profile(profile);
  bool felis_used = false;
  bool oil_raw_unit_dependent = false;
  EngineSensorSection& oil = sections->sensors[kOil];
  oil.engines.make(count);
  for (std::size_t n = 1; n <= count; ++n) {
    const std::string* key = &tables.oil[n - 1];
    // The choice is made per engine. The aircraft's own key is taken as soon as it holds any
    // value, even one that later proves stale; an engine without such a value keeps the generic
    // dataref.
    if (felis_profile && !payload(tables.felis_oil[n - 1]).is_null()) {
      key = &tables.felis_oil[n - 1];
      felis_used = true;
    }
    evidence_frame::XPlaneObservation observation = evidence_frame::xplane_observation(raw, freshness, *key);
    EvidenceStatus status = EvidenceStatus::raw_unit_aircraft_dependent;
    // The chain follows the order of xplane_status, but a good reading ends as
    // raw_unit_aircraft_dependent and not as supported. There is no sign test, because a
    // temperature in either unit can be below zero.
    if (observation.raw().is_null()) {
      status = EvidenceStatus::missing;
    } else if (!observation.generation_match) {
      status = EvidenceStatus::generation_mismatch;
    } else if (!observation.fresh) {
      status = EvidenceStatus::stale;
    } else if (!observation.number) {
      status = EvidenceStatus::invalid;
    }
    const bool dependent = status == EvidenceStatus::raw_unit_aircraft_dependent;
    // One engine with a good reading is enough to give the whole section this status further down.
    oil_raw_unit_dependent = oil_raw_unit_dependent || dependent;
    EngineLimitation reason;
    if (dependent) {
      reason = std::string_view("source_unit_inherits_aircraft_dependent_X-Plane_C_or_F_contract");
    } else if (observation.reason && !observation.reason->empty()) {
      // The status is settled by now, so the reason can be moved out of the observation.
      reason = std::move(*observation.reason);
    } else {
      reason = std::string_view("source_missing_or_invalid");
    }
    EngineSensorEntry& entry = oil.engines[n - 1];
    // The canonical value is left unset whatever the status, so the raw number is shown but never
    // offered as Celsius.
    set_entry(entry, n, *key, json_raw(observation.raw()), kOilRawUnit, std::nullopt, "Celsius", observation.fresh,
              observation.generation_match, status, dependent ? EvidenceConfidence::low : EvidenceConfidence::none,
              std::move(reason));
    entry.form = EngineEntryForm::xplane_oil;
    entry.freshness = std::move(observation.entry);
  }
  set_not_applicable(oil, tables.oil, kOilRawUnit, "Celsius");

  // EGT in degrees Celsius; a negative value is a real reading, so there is no sign test.
  EngineSensorSection& egt = sections->sensors[kEgt];
  egt.engines.make(count);
  for (std::size_t n = 1; n <= count; ++n) {
    evidence_frame::XPlaneObservation observation =
        evidence_frame::xplane_observation(raw, freshness, tables.egt[n - 1]);
    // A zero or negative number passes here, unlike in set_xplane_candidates, whose readings
    // cannot be negative.
    const bool usable = observation.number.has_value() && observation.fresh && observation.generation_match;
    EngineLimitation reason;
    // A fresh value that is not a number has no reason to pass on; its entry is invalid with a
    // null limitation.
    if (!usable && observation.reason) reason = std::move(*observation.reason);
    EngineSensorEntry& entry = egt.engines[n - 1];
    set_entry(entry, n, tables.egt[n - 1], json_raw(observation.raw()), "degrees Celsius",
              usable ? observation.number : std::nullopt, "Celsius", observation.fresh, observation.generation_match,
              xplane_status(observation, usable), usable ? EvidenceConfidence::high : EvidenceConfidence::none,
              std::move(reason));
    entry.form = EngineEntryForm::xplane_egt;
    entry.freshness = std::move(observation.entry);
  }
  set_not_applicable(egt, tables.egt, "degrees Celsius", "Celsius");

  // These calls come after all entries are filled. Fuel flow and oil temperature are left out, as
  // in the MSFS builder.
  mark_zero_readings(sections->sensors[kN1], count, "engine_type_applicability_not_subscribed");
  mark_zero_readings(sections->sensors[kN2], count, "engine_type_applicability_not_subscribed");
  mark_zero_readings(egt, count, "engine_type_applicability_not_subscribed");

  finish_section(sections->sensors[kN1], count, tables.n1_selected, "canonical_percent_by_engine",
                 EngineSectionForm::plain);
  finish_section(sections->sensors[kN2], count, tables.n2_selected, "canonical_percent_by_engine",
                 EngineSectionForm::plain);
  finish_section(fuel, count, tables.fuel_selected, "canonical_kg_h_by_engine", EngineSectionForm::xplane_fuel_flow);
  // The section has one label for all engines, so a single engine read from the aircraft's own key
  // is enough to switch it; each entry still names the key it was read from.
  finish_section(oil, count, felis_used ? std::string_view("sim/custom/gauges/eng/oil_temp_1..3") : tables.oil_selected,
                 "canonical_celsius_by_engine", EngineSectionForm::xplane_oil);
  // This must follow finish_section. No oil entry has a canonical value, so that call ends in
  // missing and none, which would hide that raw readings are there.
  if (oil_raw_unit_dependent) {
    oil.status = EvidenceStatus::raw_unit_aircraft_dependent;
    oil.confidence = EvidenceConfidence::low;
  }
  finish_section(egt, count, tables.egt_selected, "canonical_celsius_by_engine", EngineSectionForm::xplane_egt);

  // The caller decides whether the sample's EGT list is replaced. N1 and N2 are not copied to the
  // sample by this builder.
  if (materialize_egt) sample.engine_egt_c = egt.canonical_values();

  // Just the primary sources and the generic oil and EGT datarefs are searched, so an extra engine
  // with a value under a fallback or a Felis key alone is not listed.
  const std::array<const EngineKeys*, 5> extra_sources{&tables.n1_primary, &tables.n2_primary, &tables.fuel_primary,
                                                       &tables.oil, &tables.egt};
  sections->ignored_extra_indices = ignored_extra_indices(count, extra_sources, payload);
  sections->applicability_reason = "engine_type_metadata_not_subscribed";
  sections->limitations = kXPlaneLimitations;
  base.sections = std::move(sections);
  // The finished record replaces the earlier one in a single step, after all sections and lists
  // are in place.
  sample.engine_sensor_evidence = std::move(evidence);
}

}  // namespace flyvane_v2::core
