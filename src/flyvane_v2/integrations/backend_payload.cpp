// BackendPayloadAdapter: the envelope, the flight-event and flight-evidence bodies and the
// telemetry-point body with its sample mapping, forensic snapshot and Fenix observation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "flyvane_v2/base/json_write_over.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/pyjson_writer.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/base/to_json_value.hpp"
#include "flyvane_v2/core/app/sha256.hpp"
#include "flyvane_v2/core/diagnostics/diagnostic_privacy.hpp"
#include "flyvane_v2/core/diagnostics/evidence_timestamp.hpp"
#include "flyvane_v2/core/sensors/fenix_approach_observations.hpp"
#include "flyvane_v2/core/sensors/msfs_approach_contract.hpp"
#include "flyvane_v2/core/sensors/msfs_definition_delivery.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/telemetry/freshness_tail_texts.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::integrations {
namespace {

namespace fenix = core::fenix_approach_observations;

// The metadata of this thread's last point body given back; null when none is kept.
thread_local Json t_point_body_metadata_spare;
using core::TelemetryField;
using core::TelemetrySample;

// Subtypes are compared after lowered_text has stripped and lowered them, so an entry here must be
// lower case to match. is_diagnostic_subtype compares the two places by index, so a longer list
// needs a change there too.
constexpr std::array<std::string_view, 2> kDiagnosticSubtypes{"client_freeze_diagnostic_v1",
                                                               "client_teleport_marker_v1"};

bool is_diagnostic_subtype(std::string_view text) {
  return text == kDiagnosticSubtypes[0] || text == kDiagnosticSubtypes[1];
}

// The fields of an event that the envelope reads; null when absent.
struct EventHead {
  // Ends up in the body as payload_schema_version; the body's own schema_version is the adapter's
  // constant.
  Json schema_version = nullptr;
  Json client_version = nullptr;
  Json event_id = nullptr;
  Json event_type = nullptr;
  Json event_timestamp = nullptr;
  Json session_id = nullptr;
  Json flight_id = nullptr;
  Json sim = nullptr;
};


// The field reader over a mapping: missing and null both read as absent (null).
Json field(const Json& mapping, std::string_view key) {
  // The value comes back as a copy, so a head read this way stays whole when the mapping is moved
  // into the body afterwards. Anything but an object reads as having no members, which spares
  // callers a shape check.
  if (!mapping.is_object()) return nullptr;
  const auto& object = mapping.get_ref<const Json::object_t&>();
  const auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : it->second;
}

EventHead head_of_mapping(const Json& payload) {
  EventHead head;
  head.schema_version = field(payload, "schema_version");
  head.client_version = field(payload, "client_version");
  head.event_id = field(payload, "event_id");
  head.event_type = field(payload, "event_type");
  head.event_timestamp = field(payload, "timestamp");
  // An explicit null timestamp falls back to ts_utc just as a missing one does, because field
  // reads both as null.
  if (head.event_timestamp.is_null()) head.event_timestamp = field(payload, "ts_utc");
  head.session_id = field(payload, "session_id");
  head.flight_id = field(payload, "flight_id");
  head.sim = field(payload, "sim");
  return head;
}

// The typed counterpart of head_of_mapping for the started and finished payloads. It reads the
// timestamp member alone and has no ts_utc fallback.
template <class Record>
EventHead head_of_record(const Record& record) {
  EventHead head;
  head.schema_version = record.schema_version;
  head.client_version = to_json_value(record.client_version);
  head.event_id = record.event_id;
  head.event_type = record.event_type;
  head.event_timestamp = to_json_value(record.timestamp);
  head.session_id = to_json_value(record.session_id);
  head.flight_id = to_json_value(record.flight_id);
  head.sim = to_json_value(record.sim);
  return head;
}

// Takes the head and payload by value and moves them into the body. A default head gives a body
// with null members, the default event type and a derived id.
Json envelope(EventHead head, Json payload, std::string_view default_event_type) {
  // The type has to be settled before the id, because it is one of the four values the fallback id
  // is hashed from.
  if (head.event_type.is_null()) head.event_type = default_event_type;
  if (head.event_id.is_null()) {
    // Runs before the moves below, which would empty the very members that seed the id.
    head.event_id = BackendPayloadAdapter::fallback_event_id(head.event_type, head.session_id, head.flight_id,
                                                             head.event_timestamp);
  }
  Json body = Json::object();
  body["schema_version"] = BackendPayloadAdapter::schema_version;
  body["payload_schema_version"] = std::move(head.schema_version);
  body["client_version"] = std::move(head.client_version);
  // Copied here and moved on the next line, so both keys carry the same id; swapping the two forms
  // would leave one of them empty.
  body["event_id"] = head.event_id;
  body["idempotency_key"] = std::move(head.event_id);
  body["event_type"] = std::move(head.event_type);
  body["event_timestamp"] = std::move(head.event_timestamp);
  body["session_id"] = std::move(head.session_id);
  body["flight_id"] = std::move(head.flight_id);
  body["sim"] = std::move(head.sim);
  body["payload"] = std::move(payload);
  return body;
}

// Python's `str(value).strip().lower()` of a truthy value; empty for a falsy one.
std::string lowered_text(const Json& value) {
  if (!pyjson::truthy(value)) return {};
  return text::to_lower(text::strip(pyfloat::py_str(value)));
}

// The base set for safe_sample_dict and for both halves of point_sample_mapping, so the plain and
// the typed road leave out the same fields. forensic_snapshot puts forensic_source_observations
// back by hand, and bind_fenix_observation reads the candidate from the sample itself.
const core::TelemetryFieldSet& omitted_sample_fields() {
  static const core::TelemetryFieldSet omitted = core::telemetry_field_set(
      {TelemetryField::forensic_source_observations, TelemetryField::slat_sensor_evidence,
       TelemetryField::spoiler_sensor_evidence, TelemetryField::fenix_approach_candidate,
       TelemetryField::air_ground_field_evidence, TelemetryField::weight_balance_evidence,
       TelemetryField::engine_sensor_evidence});
  return omitted;
}

// A mapping member that is itself a non-empty mapping; nullptr otherwise.
const Json* non_empty_mapping(const Json& mapping, std::string_view key) {
  // The result points into the mapping, so it must not be used after that mapping has been changed
  // or moved.
  if (!mapping.is_object()) return nullptr;
  const auto& object = mapping.get_ref<const Json::object_t&>();
  const auto it = object.find(key);
  if (it == object.end() || !it->second.is_object() || it->second.empty()) return nullptr;
  return &it->second;
}

// The frame field qualifies: bound to its SimVar, fresh, observed, from the frame request,
// and of the sample's generations.
bool frame_record_qualifies(const Json& sample_payload, const Json& record, std::string_view simvar) {
  // A missing member reads as null and fails the source, fresh, status and source mode tests, so
  // an incomplete record is refused there.
  const Json source = field(record, "source");
  if (!source.is_string() || source.get_ref<const std::string&>() != simvar) return false;
  const Json fresh = field(record, "fresh");
  if (!fresh.is_boolean() || !fresh.get<bool>()) return false;
  if (field(record, "status") != "observed") return false;
  if (field(record, "source_mode") != fenix::FRAME_SOURCE_MODE) return false;
  // The sample's generation must equal both the record's own and the record's current_ one. With
  // sample 3, record 3 and current 4 the record is refused. A generation absent in all three
  // places compares null with null and passes.
  for (const char* name : {"source_generation", "aircraft_identity_generation", "profile_generation"}) {
    const Json mine = field(sample_payload, name);
    if (mine != field(record, name) || mine != field(record, std::string("current_") + name)) return false;
  }
  return true;
}

// Expects an object, as get_ref throws on another type. It cuts raw_value one level down, inside
// the entries of field_freshness; a raw_value elsewhere in the payload stays.
void strip_freshness_raw_values(Json& sample_payload) {
  auto& object = sample_payload.get_ref<Json::object_t&>();
  const auto freshness = object.find(std::string_view{"field_freshness"});
  if (freshness == object.end() || !freshness->second.is_object()) return;
  for (auto& [name, record] : freshness->second.get_ref<Json::object_t&>()) {
    if (record.is_object()) record.get_ref<Json::object_t&>().erase(std::string_view{"raw_value"});
  }
}

// The listener's typed freshness of a sample whose JSON nobody has written yet; nullptr otherwise.
const core::TypedFieldFreshness* unwritten_typed_freshness(const TelemetrySample& sample) {
  // A dynamic_cast of a null pointer gives null, so a sample without deferred freshness takes the
  // same way out as one of another type. Once the JSON has been written there is nothing to save,
  // and the generic road is taken.
  const auto* typed = dynamic_cast<const core::TypedFieldFreshness*>(sample.field_freshness.deferred());
  return typed != nullptr && !typed->value_written() ? typed : nullptr;
}

// A typed freshness map as a point's body carries it: its entries' raw values cut, and the
// raw blocks' keys too when `stripped`.
Json freshness_json(const core::FieldFreshnessMap& map, bool stripped) {
  Json freshness = Json::object();
  auto& entries = freshness.get_ref<Json::object_t&>();
  entries.reserve(map.items().size());
  for (const auto& [key, entry] : map.items()) {
    if (stripped && core::diagnostic_privacy::is_stripped_member(key)) continue;
    Json written = entry.to_json();
    // The cut matches strip_freshness_raw_values, so the typed road gives entries without
    // raw_value as the generic one does.
    if (written.is_object()) written.get_ref<Json::object_t&>().erase(std::string_view{"raw_value"});
    entries.append_new(key, std::move(written));
  }
  return freshness;
}

// The same map kept typed, written from the listener's records at send time. Records only,
// so each entry's shape is known: a mapping and, when the field has a source list, one list
// in it, none holding a member the privacy step strips.
class PointFreshnessBlock final : public core::SplicedBlock {
 public:
  explicit PointFreshnessBlock(std::shared_ptr<const core::FieldFreshnessMap> map) : map_(std::move(map)) {}

  // An empty map fits too, since all_of holds for no items; it is then written as an empty object.
  [[nodiscard]] static bool fits(const core::FieldFreshnessMap& map) {
    return std::ranges::all_of(map.items(), [](const auto& item) { return item.second.is_record(); });
  }

  // Counts from the records without building their JSON. Three entries, one of them with sources,
  // add 1 + 1 + 2 = 4 containers and give a depth of at least 2. The skip test must stay the same
  // as in write_json and freshness_json, or the counts would not describe what is written.
  [[nodiscard]] Shape shape(bool stripped) const override {
    Shape out;
    for (const auto& [key, entry] : map_->items()) {
      if (stripped && core::diagnostic_privacy::is_stripped_member(key)) continue;
      const std::size_t lists = entry.has_sources() ? 1 : 0;
      out.containers += 1 + lists;
      out.depth = std::max(out.depth, 1 + lists);
    }
    return out;
  }

  [[nodiscard]] Json to_json(bool stripped) const override { return freshness_json(*map_, stripped); }
  void write_json(pyjson::TextWriter& writer, bool stripped) const override {
    // Each thread that sends keeps its own: the lane that sends every point, alone.
    thread_local core::FreshnessTailTexts kept;
    writer.begin_object();
    const std::span<const core::FieldFreshnessMap::Item> items = map_->items();
    // The place counts skipped keys as well, so an entry reaches the kept texts under its position
    // in the map, whether or not stripping cut a key before it.
    for (std::size_t place = 0; place < items.size(); ++place) {
      const auto& [key, entry] = items[place];
      if (stripped && core::diagnostic_privacy::is_stripped_member(key)) continue;
      writer.key(key);
      kept.write(writer, place, entry, false);
    }
    writer.end_object();
  }

 private:
  // Shared ownership keeps the records alive until the transport writes them, which may be after
  // the sample itself is gone.
  std::shared_ptr<const core::FieldFreshnessMap> map_;
};

// The point's sample mapping with its freshness entries' own raw values cut. A map the
// listener published typed is written from its records: asking for its JSON would write
// the whole published payload's document only for the point to copy its freshness. With
// `splice`, a map of records is left out of the tree: an empty mapping stands in its place
// and `splice` carries the map, for the transport to write straight to text.
Json point_sample_mapping(const TelemetrySample* sample, core::BodySplice* splice) {
  // A null sample gives no typed source and falls through to safe_sample_dict, which returns an
  // empty mapping. Past the next check the sample is therefore known to be non-null.
  const core::TypedFieldFreshness* typed_source = sample != nullptr ? unwritten_typed_freshness(*sample) : nullptr;
  const core::FieldFreshnessMap* typed = typed_source != nullptr ? typed_source->typed_field_freshness() : nullptr;
  if (typed == nullptr) {
    Json mapping = BackendPayloadAdapter::safe_sample_dict(sample);
    strip_freshness_raw_values(mapping);
    return mapping;
  }
  // The members before the freshness, the freshness, then the members after it, in field order.
  static const auto [before, after] = [] {
    // Splits the fields at field_freshness. Were its index 10, the first set would omit 10 and up
    // and the second 0 to 10, so no field is written twice and the freshness is written by
    // neither. Both start from the omitted fields, and both are built once.
    const auto place = static_cast<std::size_t>(TelemetryField::field_freshness);
    core::TelemetryFieldSet leading = omitted_sample_fields();
    core::TelemetryFieldSet trailing = omitted_sample_fields();
    for (std::size_t i = 0; i < leading.size(); ++i) (i < place ? trailing : leading).set(i);
    trailing.set(place);
    return std::pair{leading, trailing};
  }();
  Json mapping = sample->to_dict_without(before);
  auto& members = mapping.get_ref<Json::object_t&>();
  const std::string_view freshness_name = telemetry_field_name(TelemetryField::field_freshness);
  // An MSFS sample's body reads its freshness back (the Fenix observation): kept as a tree.
  if (splice != nullptr && sample->sim != "msfs" && PointFreshnessBlock::fits(*typed)) {
    // The shared pointer can come back null; the splice then stays without a block and the plain
    // copy below is made instead.
    if (std::shared_ptr<const core::FieldFreshnessMap> shared = typed_source->shared_typed_field_freshness()) {
      splice->block = std::make_shared<const PointFreshnessBlock>(std::move(shared));
      // The path must follow the keys under which build_spliced_telemetry_point_body nests this
      // mapping. Renaming payload or sample there means changing it here.
      splice->path = {"payload", "sample", freshness_name};
      // The empty mapping holds the member's place between the leading and trailing fields, so the
      // order is the same with and without a splice.
      members.append_new(freshness_name, Json::object());
    }
  }
  // A missing block means the map was not deferred, for whatever reason, and must be written as a
  // tree now. This relies on the caller passing a fresh splice: one that already held a block
  // would leave the freshness out.
  if (splice == nullptr || splice->block == nullptr) {
    members.append_new(freshness_name, freshness_json(*typed, false));
  }
  Json rest = sample->to_dict_without(after);
  for (auto& [key, value] : rest.get_ref<Json::object_t&>()) members.append_new(key, std::move(value));
  return mapping;
}

// Booleans count as 1 and 0, and a float loses its fraction, so 7.9 becomes 7 and -3.7 becomes -3.
// Strings, null and the other types give nullopt, which the caller turns into a TypeError.
std::optional<std::int64_t> point_sequence_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double real = value.get<double>();
    // Casting a double outside the int64 range is undefined behaviour. The limit lies just under
    // 2^63, about 9.223e18, and NaN and the infinities are turned away first.
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(real);  // toward zero
  }
  return std::nullopt;
}

}  // namespace

BackendPayloadAdapter::BackendPayloadAdapter(iso_time::MonotonicClock monotonic) : monotonic_(std::move(monotonic)) {
  // Calling an empty std::function throws, so the default clock takes its place. The readings are
  // compared with a sample's received_monotonic, so a clock passed in must count from the same
  // origin.
  if (!monotonic_) monotonic_ = iso_time::monotonic_seconds;
}

// The id depends on these four values alone, so building the same event again gives the same id
// and idempotency key. It is evt_ and the first 24 hex digits of the SHA-256, 28 characters in
// all. A missing value is hashed as null.
std::string BackendPayloadAdapter::fallback_event_id(const Json& event_type, const Json& session_id,
                                                     const Json& flight_id, const Json& event_timestamp) {
  Json seed = Json::object();
  seed["event_type"] = event_type;
  seed["session_id"] = session_id;
  seed["flight_id"] = flight_id;
  seed["event_timestamp"] = event_timestamp;
  pyjson::DumpsOptions options;
  // Sorted keys make the hashed text independent of the order in which the seed was filled;
  // changing the dump options would change the ids.
  options.sort_keys = true;
  return "evt_" + core::sha256_hex(pyjson::dumps(seed, options)).substr(0, 24);
}

Json BackendPayloadAdapter::build_flight_started_body(const core::FlightStartedPayload* payload) const {
  // Without a payload there is no session, flight or time to seed the id, so bodies built this way
  // all share one id per event type.
  if (payload == nullptr) return envelope({}, Json::object(), "flight_started");
  return envelope(head_of_record(*payload), payload->to_dict(), "flight_started");
}

Json BackendPayloadAdapter::build_flight_finished_body(const core::FlightFinishedPayload* payload) const {
  if (payload == nullptr) return envelope({}, Json::object(), "flight_finished");
  return envelope(head_of_record(*payload), payload->to_dict(), "flight_finished");
}

Json BackendPayloadAdapter::build_flight_finished_mapping_body(const Json& payload) const {
  // One copy of the payload, the body's own (a finish carries the bounded technical log).
  Json mapping = payload.is_object() ? payload : Json::object();
  // A statement of its own, because the order in which call arguments are evaluated is
  // unspecified: inside the envelope call the mapping could be moved away before the head was
  // read.
  EventHead head = head_of_mapping(mapping);
  return envelope(std::move(head), std::move(mapping), "flight_finished");
}

// An event type such as " Client_Freeze_Diagnostic_V1 " becomes the evidence subtype
// client_freeze_diagnostic_v1, replacing a subtype already there, and the event type becomes the
// general evidence one. Other event types are left as they came, and a null or non-object payload
// gives an empty mapping.
Json BackendPayloadAdapter::normalize_flight_evidence_payload(const Json* payload) {
  Json copy = payload != nullptr && payload->is_object() ? *payload : Json::object();
  const std::string candidate = lowered_text(field(copy, "event_type"));
  if (is_diagnostic_subtype(candidate)) {
    copy["event_type"] = flight_evidence_event_type;
    copy["evidence_subtype"] = candidate;
  }
  return copy;
}

Result<Json> BackendPayloadAdapter::build_flight_evidence_body(const Json* payload) const {
  Json normalized = normalize_flight_evidence_payload(payload);
  EventHead head = head_of_mapping(normalized);
  // The subtype and the own-id flag are read before the envelope call, which consumes the
  // normalized payload and fills in a missing id. Afterwards a derived id could not be told from a
  // supplied one.
  const std::string subtype = lowered_text(field(normalized, "evidence_subtype"));
  const bool own_event_id = !head.event_id.is_null();
  Json body = envelope(std::move(head), std::move(normalized), flight_evidence_event_type);
  if (is_diagnostic_subtype(subtype) && !own_event_id) {
    // The subtype, not "flight-evidence", seeds the id: a freeze diagnostic and a teleport
    // marker of the same session, flight and time must not share one.
    std::string id = fallback_event_id(subtype, body["session_id"], body["flight_id"], body["event_timestamp"]);
    body["event_id"] = id;
    body["idempotency_key"] = std::move(id);
  }
  // Converted last, so that the fallback id is seeded with the timestamp as it was supplied. A
  // timestamp that does not convert fails the whole body.
  Result<Json> epoch = core::evidence_timestamp::evidence_utc_epoch(body["event_timestamp"]);
  if (!epoch.ok()) return std::move(epoch).error();
  body["event_timestamp"] = std::move(epoch).value();
  return body;
}

Json BackendPayloadAdapter::safe_sample_dict(const TelemetrySample* sample) {
  if (sample == nullptr) return Json::object();
  return sample->to_dict_without(omitted_sample_fields());
}

// Adds the two Fenix members to a sample mapping, or leaves it untouched when the sources are
// missing, normalize gives nothing or the request id is null. The payload must already hold its
// freshness as a tree, since the frame records and the radio altitude's age are read from it; a
// spliced map would read as empty.
void BackendPayloadAdapter::bind_fenix_observation(const TelemetrySample& sample, Json& sample_payload) {
  const Json& candidate = *sample.fenix_approach_candidate;
  if (!candidate.is_object()) return;
  const auto& candidate_object = candidate.get_ref<const Json::object_t&>();
  const auto sources = candidate_object.find(std::string_view{"sources"});
  if (sources == candidate_object.end() || !sources->second.is_object()) return;

  // Static, so the pointers below can refer to it in place of a missing mapping and the later
  // reads simply give null.
  static const Json kEmpty = Json::object();
  const Json* freshness = non_empty_mapping(sample_payload, "field_freshness");
  if (freshness == nullptr) freshness = &kEmpty;
  const Json* radio = non_empty_mapping(*freshness, "radio_alt_ft");
  if (radio == nullptr) radio = &kEmpty;

  Json frame_fields = Json::object();
  for (const fenix::FrameFieldRow& row : fenix::FRAME_FIELDS) {
    const Json* record = non_empty_mapping(*freshness, row.field);
    // A row whose record is missing or does not qualify is left out; the rows that pass are still
    // sent on to normalize.
    if (record == nullptr || !frame_record_qualifies(sample_payload, *record, row.source)) continue;
    Json entry = Json::object();
    entry["source"] = row.source;
    // The value is the sample payload's own, while its source mode and age come from the freshness
    // record.
    entry["value"] = field(sample_payload, row.field);
    entry["age_sec"] = field(*record, "age_sec");
    entry["source_mode"] = field(*record, "source_mode");
    frame_fields[std::string(row.field)] = std::move(entry);
  }
  const Json& frame_binding = *sample.msfs_frame_binding;

  Json input = Json::object();
  input["schema"] = fenix::SCHEMA;
  input["profile"] = "fenix";
  input["sim"] = "msfs";
  // Read from the sample rather than the payload, because the point body has already erased its
  // copy of the binding by now. An empty or non-mapping binding gives a null id.
  input["frame_request_id"] =
      frame_binding.is_object() && !frame_binding.empty() ? field(frame_binding, "request_id") : Json(nullptr);
  input["logical_ts"] = to_json_value(sample.logical_ts);
  input["age_sec"] = field(*radio, "age_sec");
  input["source_instance_id"] = to_json_value(sample.source_instance_id);
  input["variant"] = field(candidate, "variant");
  input["frame_fields"] = std::move(frame_fields);
  input["source_generation"] = field(sample_payload, "source_generation");
  input["aircraft_identity_generation"] = field(sample_payload, "aircraft_identity_generation");
  input["profile_generation"] = field(sample_payload, "profile_generation");
  Json source_list = Json::array();
  for (const auto& [name, raw] : sources->second.get_ref<const Json::object_t&>()) {
    Json item = Json::object();
    item["source"] = name;
    item["raw"] = raw;
    source_list.push_back(std::move(item));
  }
  input["sources"] = std::move(source_list);

  std::optional<Json> observation = fenix::normalize(input);
  if (!observation) return;
  Json request_id = field(*observation, "frame_request_id");
  // Both members are written together or not at all, so an observation never appears without the
  // request id it belongs to.
  if (request_id.is_null()) return;
  sample_payload["fenix_frame_request_id"] = std::move(request_id);
  sample_payload["fenix_approach_observations"] = std::move(*observation);
}

// Meant for a body that has been sent: its metadata is kept for the next point built on this same
// thread. A body of another shape is just freed and leaves the earlier spare in place.
void BackendPayloadAdapter::give_back_telemetry_point_body(Json&& body) {
  Json sent = std::move(body);  // freed on leaving, all but the metadata
  if (!sent.is_object()) return;
  auto& top = sent.get_ref<Json::object_t&>();
  const auto payload = top.find(std::string_view{"payload"});
  if (payload == top.end() || !payload->second.is_object()) return;
  auto& members = payload->second.get_ref<Json::object_t&>();
  const auto metadata = members.find(std::string_view{"metadata"});
  if (metadata == members.end() || !metadata->second.is_object()) return;
  // The privacy step's marker is no member of the point's own metadata: without it the keys
  // are the next point's again.
  metadata->second.get_ref<Json::object_t&>().erase(core::diagnostic_privacy::MARKER_KEY);
  t_point_body_metadata_spare = std::move(metadata->second);
}

std::optional<Json> BackendPayloadAdapter::forensic_snapshot(const TelemetrySample* sample) const {
  if (sample == nullptr) return std::nullopt;
  // Unlike the point body, the snapshot keeps the freshness raw values and the sample's own ts and
  // source_ts.
  Json snapshot = safe_sample_dict(sample);
  snapshot["forensic_source_observations"] = sample->forensic_source_observations.to_json();
  if (sample->sim == "msfs" && sample->logical_ts) {
    // payload_fields works on the snapshot first, and the Fenix observation is bound only if it
    // reports success.
    if (core::payload_fields(*sample, snapshot, monotonic_())) bind_fenix_observation(*sample, snapshot);
  }
  snapshot.erase("msfs_frame_binding");
  return snapshot;
}

Result<Json> BackendPayloadAdapter::build_telemetry_point_body(const TelemetryPointRequest& request) const {
  Result<SplicedBody> built = build_spliced_telemetry_point_body(request);
  if (!built.ok()) return std::move(built).error();
  SplicedBody& spliced = built.value();
  // Puts the freshness tree where the empty mapping stands, so a caller of this method gets a
  // complete body and needs no support for splices.
  if (spliced.splice.block) core::fill_splice(spliced.body, spliced.splice);
  return std::move(spliced.body);
}

Result<SplicedBody> BackendPayloadAdapter::build_spliced_telemetry_point_body(
    const TelemetryPointRequest& request) const {
  SplicedBody out;
  const TelemetrySample* sample = request.sample;
  // The arguments are checked before any mapping is built, so a refused request leaves the
  // thread's kept metadata alone. Null metadata is accepted and becomes an empty mapping further
  // down.
  const std::optional<std::int64_t> sequence = point_sequence_of(request.point_sequence);
  if (!sequence) return Error{"TypeError", "point_sequence must be a number"};
  if (request.metadata && !request.metadata->is_object() && !request.metadata->is_null()) {
    return Error{"TypeError", "metadata must be a mapping"};
  }
  const std::optional<double> logical_ts = sample != nullptr ? sample->logical_ts : std::nullopt;
  const std::optional<double> point_ts = request.timestamp ? request.timestamp : logical_ts;
  // A request stamped 12.5 for a sample at 12.0 does not describe that sample: the point goes out
  // with ts 12.5 but without the delivery, approach contract and Fenix members, which hold for the
  // sample's own time. Without a request timestamp the sample's stamp is used and the two agree.
  const bool describes_sample = point_ts == logical_ts;  // two absent stamps are equal
  // Time 12.5 and sequence 7 give "12.5:7", and no time gives "None:7". The sequence keeps apart
  // the ids of points that share a time.
  const std::string event_text = (point_ts ? pyfloat::repr(*point_ts) : std::string("None")) + ":" +
                                 std::to_string(*sequence);
  const std::string event_id =
      fallback_event_id("telemetry_point", request.session_id, request.flight_id, Json(event_text));

  Json mapping = point_sample_mapping(sample, &out.splice);
  mapping.erase("source_ts");
  if (const Json* observations = non_empty_mapping(mapping, "approach_observations");
      observations != nullptr && field(*observations, "profile") == "levelup" &&
      field(*observations, "session_id").is_null()) {
    // Fills in the request's session as text, so a numeric 42 becomes "42". A session id already
    // present is kept.
    mapping["approach_observations"]["session_id"] =
        request.session_id.is_null() ? Json(nullptr) : Json(pyfloat::py_str(request.session_id));
  }
  if (sample != nullptr && sample->sim == "msfs") {
    std::optional<Json> delivery = core::msfs_definition_delivery::normalize(*sample->msfs_definition_delivery);
    // A delivery that does not normalize, or belongs to another time than the point's, is dropped
    // rather than sent.
    if (!delivery || !describes_sample) {
      mapping.erase("msfs_definition_delivery");
    } else {
      (*delivery)["logical_ts"] = to_json_value(logical_ts);
      const std::optional<double> received = sample->received_monotonic;
      const double age = received ? monotonic_() - *received : -1.0;
      // An age from 0 up to and including the TTL is current. A missing receive time, a negative
      // age or a NaN makes the delivery stale; the test is negated because NaN fails both
      // comparisons.
      if (!received || !(age >= 0.0 && age <= core::msfs_definition_delivery::DELIVERY_TTL)) {
        (*delivery)["delivery_state"] = "STALE_DELIVERY";
      }
      // Normalized again because the stamp and state were changed after the first pass; if the
      // result no longer passes, null is sent in its place.
      std::optional<Json> again = core::msfs_definition_delivery::normalize(*delivery);
      mapping["msfs_definition_delivery"] = again ? std::move(*again) : Json(nullptr);
    }
  }
  if (sample != nullptr && sample->sim == "xplane" && logical_ts && describes_sample) {
    mapping["approach_source_contract"] = "rref_approach_v1";
    mapping["measurement_clock_domain"] = "client_session_logical_seconds_v1";
  }
  mapping.erase("msfs_frame_binding");
  if (sample != nullptr && sample->sim == "msfs" && logical_ts && describes_sample) {
    if (core::payload_fields(*sample, mapping, monotonic_())) bind_fenix_observation(*sample, mapping);
  }
  if (point_ts) {
    // Replaces the sample's own ts, so the mapping agrees with event_timestamp when the request
    // brought its own time.
    mapping["ts"] = *point_ts;
  } else {
    mapping.erase("ts");
  }

  Json payload = Json::object();
  payload["session_id"] = request.session_id;
  payload["flight_id"] = request.flight_id;
  payload["point_sequence"] = *sequence;
  payload["sample"] = std::move(mapping);
  // Taken last on purpose of order: adding another member to payload while this reference is in
  // use could move the metadata it points to.
  Json& metadata = payload["metadata"];
  if (request.metadata && request.metadata->is_object()) {
    // The move empties the spare, so a second body built before one is given back starts from null
    // and two bodies never share metadata.
    metadata = std::move(t_point_body_metadata_spare);
    write_json_over(metadata, *request.metadata);
  } else {
    metadata = Json::object();
  }

  Json body = Json::object();
  body["schema_version"] = schema_version;
  body["payload_schema_version"] = telemetry_schema_version;
  // An empty client version counts as absent and gives way to the default.
  body["client_version"] =
      request.client_version && !request.client_version->empty() ? *request.client_version : std::string(default_client_version);
  body["event_id"] = event_id;
  body["idempotency_key"] = event_id;
  body["event_type"] = "telemetry_point";
  body["event_timestamp"] = to_json_value(point_ts);
  body["session_id"] = request.session_id;
  body["flight_id"] = request.flight_id;
  body["sim"] = sample != nullptr ? Json(sample->sim) : Json(nullptr);
  body["payload"] = std::move(payload);
  out.body = std::move(body);
  return out;
}

}  // namespace flyvane_v2::integrations
