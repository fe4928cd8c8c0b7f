#include "flyvane_v2/core/sensors/engine_sensor_evidence.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/base/pyfloat.hpp"
#include "flyvane_v2/base/pyjson.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/telemetry/evidence_record_json.hpp"
#include "flyvane_v2/core/sensors/engine_evidence.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_detail.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"

namespace flyvane_v2::core {

namespace {

// Evidence reads JSON numbers only, and sequences and generations as whole, non-negative
// numbers (no booleans, no text).
using json_readers::kNonNegativeWholeNumbers;
using json_readers::kNumbersOnly;

// Records are built key by key: room for all their keys up front spares the regrowth.
Json object_with_capacity(std::size_t keys) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(keys);
  return out;
}

Json array_with_capacity(std::size_t items) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items);
  return out;
}

// Compares without building a Json of the text first.
bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Plain lookup by exact key; shared null when absent or `raw` is not a mapping.
const Json& exact_value(const Json& raw, std::string_view key) {
  if (!raw.is_object()) return json_null();
  const auto& object = raw.get_ref<const Json::object_t&>();
  const auto it = object.find(key);
  return it == object.end() ? json_null() : it->second;
}

std::optional<std::int64_t> non_negative(std::optional<std::int64_t> value) {
  if (value && *value < 0) return std::nullopt;
  return value;
}

// A sequence or generation under an exact key of the raw packet; unset when absent or unusable.
std::optional<std::int64_t> count_at(const Json& raw, std::string_view key) {
  return json_readers::integer(exact_value(raw, key), kNonNegativeWholeNumbers);
}

// `first or second` of the raw packet, then restricted to whole non-negative numbers.
std::optional<std::int64_t> count_with_fallback(const Json& raw, std::string_view first, std::string_view second) {
  // The second key stands in only for a false-valued first one (absent, null, 0, "",
  // false): a first key that holds something unusable, such as -1 or true, gives no count.
  const Json& primary = exact_value(raw, first);
  if (second.empty() || pyjson::truthy(primary)) return json_readers::integer(primary, kNonNegativeWholeNumbers);
  return count_at(raw, second);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The evidence frame of evidence_frame_detail.hpp, defined beside its first user.
namespace evidence_frame {

Json json_raw(const Json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  }
  return value;
}

const Json& raw_value(const Json& raw, std::string_view source) {
  const Json* value = caseless_scan_exact_first(raw, source, CaselessFold::casefold, CaselessWins::first);
  return value != nullptr ? *value : json_null();
}

RawLookup::RawLookup(const Json& raw) : index_(raw, CaselessFold::casefold, CaselessWins::first) {}

const Json& RawLookup::operator()(std::string_view source) const {
  const Json* value = index_.find_exact_first(source);
  return value != nullptr ? *value : json_null();
}

std::string profile_label(std::string_view profile) {
  return profile.empty() ? std::string("default") : std::string(profile);
}

Json GenerationBlock::to_json() const {
  Json block = object_with_capacity(7);
  auto& members = block.get_ref<Json::object_t&>();
  members.append_new("connector_instance_id", Json(connector_instance_id));
  members.append_new("connector_packet_sequence", to_json_value(connector_packet_sequence));
  if (order == GenerationKeyOrder::listener_first) {
    members.append_new("listener_packet_sequence", to_json_value(listener_packet_sequence));
    members.append_new("source_packet_sequence", to_json_value(source_packet_sequence));
  } else {
    members.append_new("source_packet_sequence", to_json_value(source_packet_sequence));
    members.append_new("listener_packet_sequence", to_json_value(listener_packet_sequence));
  }
  members.append_new("source_generation", to_json_value(source_generation));
  members.append_new("aircraft_identity_generation", to_json_value(aircraft_identity_generation));
  members.append_new("profile_generation", to_json_value(profile_generation));
  return block;
}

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

RecordHeader record_header(std::string_view schema, std::string_view simulator, std::string_view profile,
                           const Json& raw, GenerationKeyOrder order) {
  return {.schema = schema,
          .simulator = simulator,
          .profile = profile_label(profile),
          .observed_at = json_raw(exact_value(raw, "connector_sent_at_utc")),
          .generation = generation_block_from_raw(raw, order)};
}

const Json& XPlaneObservation::raw() const { return value != nullptr ? *value : json_null(); }

XPlaneObservation xplane_observation(const Json& payload, std::string_view source) {
  XPlaneObservation observation;
  observation.value = &raw_value(payload, source);
  observation.number = json_readers::finite(*observation.value, kNumbersOnly);
  const Json& freshness_map = exact_value(payload, "_field_freshness");
  if (!freshness_map.is_object()) return observation;
  const Json& entry = exact_value(freshness_map, source);
  if (entry.is_object()) observation.entry = entry;
  if (observation.entry.empty()) {
    if (observation.value->is_null()) return observation;
    observation.fresh = false;
    observation.generation_match = false;
    observation.reason = "freshness_evidence_missing";
    return observation;
  }
  const Json& fresh_flag = exact_value(observation.entry, "fresh");
  observation.fresh = fresh_flag.is_boolean() && fresh_flag.get<bool>();
  if (observation.fresh) return observation;
  const Json& reason = exact_value(observation.entry, "reason");
  observation.reason = pyjson::truthy(reason) ? pyfloat::py_str(reason) : std::string("stale");
  observation.generation_match = observation.reason->find("generation") == std::string::npos;
  return observation;
}

void rebind_header(const TelemetrySample& sample, Json& observed_at, GenerationBlock& generation) {
  if (sample.received_at_utc && !sample.received_at_utc->empty()) observed_at = *sample.received_at_utc;
  generation = generation_block_from_sample(sample);
}

namespace {

void bind_mapping(const TelemetrySample& sample, Json& record) {
  if (sample.received_at_utc && !sample.received_at_utc->empty()) {
    record["observed_at"] = *sample.received_at_utc;
  } else if (!record.contains("observed_at")) {
    record["observed_at"] = nullptr;
  }
  record["generation"] = generation_block_from_sample(sample).to_json();
}

}  // namespace

void bind_record(TelemetrySample& sample, TelemetrySample::Record TelemetrySample::*field) {
  const Json* held = (sample.*field).json();
  if (held == nullptr || !held->is_object()) return;
  Json record = *held;
  bind_mapping(sample, record);
  sample.*field = std::move(record);
}


}  // namespace evidence_frame

// ---------------------------------------------------------------------------------------
ListenerSampleStamps msfs_listener_sample_stamps(const Json& packet,
                                                 std::optional<std::int64_t> listener_packet_sequence,
                                                 std::optional<std::string> received_at_utc) {
  ListenerSampleStamps stamps;
  stamps.received_at_utc = std::move(received_at_utc);
  const Json& block_id = exact_value(exact_value(packet, "connector_identity"), "connector_instance_id");
  const Json& top_id = exact_value(packet, "connector_instance_id");
  if (block_id.is_string() && !block_id.get_ref<const std::string&>().empty()) {
    stamps.source_instance_id = block_id.get<std::string>();
  } else if (top_id.is_string() && !top_id.get_ref<const std::string&>().empty()) {
    stamps.source_instance_id = top_id.get<std::string>();
  }
  stamps.source_packet_sequence = count_at(packet, "connector_packet_sequence");
  stamps.listener_packet_sequence = non_negative(listener_packet_sequence);
  stamps.source_generation = count_at(packet, "connector_source_generation");
  stamps.aircraft_identity_generation = count_at(packet, "aircraft_identity_generation");
  stamps.profile_generation = count_at(packet, "runtime_adapter_hint_generation");
  return stamps;
}

void stamp_listener_sample(TelemetrySample& sample, const ListenerSampleStamps& stamps) {
  sample.received_at_utc = stamps.received_at_utc;
  sample.listener_packet_sequence = non_negative(stamps.listener_packet_sequence);
  sample.source_packet_sequence = non_negative(stamps.source_packet_sequence);
  sample.source_instance_id = stamps.source_instance_id;
  sample.source_generation = non_negative(stamps.source_generation);
  sample.aircraft_identity_generation = non_negative(stamps.aircraft_identity_generation);
  sample.profile_generation = non_negative(stamps.profile_generation);
}

void bind_engine_sensor_evidence(TelemetrySample& sample) {
  evidence_frame::bind_record<EngineSensorEvidence>(sample, &TelemetrySample::engine_sensor_evidence);
}

Json EngineSensorEvidence::members_json() const { FLYVANE_EVIDENCE_RECORD_TO_JSON(FLYVANE_ENGINE_SENSOR_EVIDENCE_MEMBERS); }

Json EngineSensorEvidence::to_json() const {
  Json out = members_json();
  if (sections != nullptr && sections->is_object()) {
    auto& members = out.get_ref<Json::object_t&>();
    const auto& extra = sections->get_ref<const Json::object_t&>();
    members.reserve(members.size() + extra.size());
    for (const auto& [key, value] : extra) members.append_new(key, Json(value));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
namespace {

using evidence_frame::json_raw;
using evidence_frame::raw_value;

constexpr std::size_t kMaxEngines = static_cast<std::size_t>(MAX_ENGINE_EVIDENCE_ENGINES);
constexpr double kRankineOffset = 491.67;
constexpr double kFiveNinths = 0.5555555555555556;
constexpr double kSecondsPerHour = 3600.0;

constexpr std::string_view kNotApplicableReason = "engine_index_exceeds_current_aircraft_engine_count";

std::size_t clamped_engine_count(const TelemetrySample& sample) {
  const std::int64_t count = sample.engine_count.value_or(0);
  if (count <= 0) return 0;
  return count >= MAX_ENGINE_EVIDENCE_ENGINES ? kMaxEngines : static_cast<std::size_t>(count);
}

// Source keys of every engine, built once: MSFS "NAME:n", X-Plane "name[n-1]".
using EngineKeys = std::array<std::string, kMaxEngines>;

EngineKeys msfs_keys(std::string_view simvar) {
  EngineKeys keys;
  for (std::size_t i = 0; i < kMaxEngines; ++i) keys[i] = std::string(simvar) + ":" + std::to_string(i + 1);
  return keys;
}

EngineKeys xplane_keys(std::string_view dataref) {
  EngineKeys keys;
  for (std::size_t i = 0; i < kMaxEngines; ++i) keys[i] = std::string(dataref) + "[" + std::to_string(i) + "]";
  return keys;
}

std::string indexed_label(std::string_view source, std::string_view separator_form) {
  return std::string(source) + std::string(separator_form);
}

Json make_entry(std::size_t engine_index, std::string_view source, const Json& raw, std::string_view raw_unit,
                std::optional<double> canonical, std::string_view canonical_unit, bool fresh, bool generation_match,
                EvidenceStatus status, EvidenceConfidence confidence, const std::optional<std::string>& limitation,
                Json* candidates = nullptr, std::size_t extra_keys = 0) {
  Json entry = object_with_capacity(11 + (candidates != nullptr ? 1 : 0) + extra_keys);
  entry["engine_index"] = static_cast<std::int64_t>(engine_index);
  entry["raw_source"] = source;
  entry["raw_value"] = json_raw(raw);
  entry["raw_unit"] = raw_unit;
  entry["canonical_value"] = to_json_value(canonical);
  entry["canonical_unit"] = canonical_unit;
  entry["fresh"] = fresh;
  entry["generation_match"] = generation_match;
  entry["status"] = to_string(status);
  entry["confidence"] = to_string(confidence);
  entry["limitation_reason"] = to_json_value(limitation);
  if (candidates != nullptr) entry["candidates"] = std::move(*candidates);
  return entry;
}

// A conversion whose result overflows would put a non-finite number into the record:
// such a value is no canonical value.
template <class Convert>
std::optional<double> convert_finite(double number, Convert&& convert) {
  const double converted = convert(number);
  if (!std::isfinite(converted)) return std::nullopt;
  return converted;
}

void append_not_applicable(Json& entries, const EngineKeys& keys, std::size_t start, std::string_view raw_unit,
                           std::string_view canonical_unit) {
  static const std::optional<std::string> reason{std::string(kNotApplicableReason)};
  for (std::size_t n = start; n <= kMaxEngines; ++n) {
    entries.push_back(make_entry(n, keys[n - 1], json_null(), raw_unit, std::nullopt, canonical_unit, true, true,
                                 EvidenceStatus::not_applicable, EvidenceConfidence::none, reason));
  }
}

// `extra_keys`: how many keys the caller adds to the section's own six.
Json make_section(Json entries, std::string selected_source, std::string_view canonical_key,
                  std::size_t extra_keys = 0) {
  Json values = array_with_capacity(entries.size());
  std::size_t available = 0;
  for (const Json& entry : entries) {
    if (is_text(entry["status"], to_string(EvidenceStatus::not_applicable))) continue;
    const Json& canonical = entry["canonical_value"];
    if (!canonical.is_null()) ++available;
    values.push_back(canonical);
  }
  const bool complete = !values.empty() && available == values.size();
  const EvidenceStatus status = complete        ? EvidenceStatus::supported
                                : available > 0 ? EvidenceStatus::partial
                                                : EvidenceStatus::missing;
  const EvidenceConfidence confidence = complete        ? EvidenceConfidence::high
                                        : available > 0 ? EvidenceConfidence::medium
                                                        : EvidenceConfidence::none;
  Json section = object_with_capacity(6 + extra_keys);
  section["selected_source"] = std::move(selected_source);
  section["engines"] = std::move(entries);
  section[canonical_key] = std::move(values);
  section["coverage_complete"] = complete;
  section["status"] = to_string(status);
  section["confidence"] = to_string(confidence);
  return section;
}

std::string_view fuel_flow_contribution(std::optional<double> value) {
  if (!value) return "missing";
  if (*value > FUEL_FLOW_RUNNING_THRESHOLD) return "running";
  if (*value <= FUEL_FLOW_OFF_THRESHOLD) return "off";
  return "indeterminate";
}

// The accepted list of the engine state evidence: the record's, or the list under that key
// of a mapping a caller set (empty when it is missing or no list).
class AcceptedFuelFlow {
 public:
  explicit AcceptedFuelFlow(const TelemetrySample& sample)
      : record_(sample.engine_state_evidence.get<EngineStateEvidence>()) {
    static const Json empty_list = Json::array();
    list_ = &empty_list;
    const Json* mapping = sample.engine_state_evidence.json();
    if (record_ == nullptr && mapping != nullptr) {
      const Json& list = exact_value(*mapping, "fuel_flow_state_evidence_accepted_by_engine");
      if (list.is_array()) list_ = &list;
    }
  }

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

// Keys 1 to 13 of the engine record.
EngineSensorEvidence engine_base_evidence(std::string_view simulator, std::string_view profile,
                                          const TelemetrySample& sample, const Json& raw) {
  EngineSensorEvidence record;
  evidence_frame::assign_header(
      record, evidence_frame::record_header(ENGINE_SENSOR_EVIDENCE_SCHEMA, simulator, profile, raw));
  record.engine_count = sample.engine_count;
  if (sample.engine_diagnostics && sample.engine_diagnostics->is_object()) {
    record.engine_count_source = json_raw(exact_value(*sample.engine_diagnostics, "engine_count_source"));
  }
  record.maximum_engine_count = MAX_ENGINE_EVIDENCE_ENGINES;
  record.authority_used = false;
  record.shadow_only = true;
  record.engine_running_authority_changed = true;
  record.engine_running_authority_change = "remove_unit_unsafe_fuel_flow_only";
  record.authority_correction_version = "p1b";
  return record;
}

void store(TelemetrySample& sample, EngineSensorEvidence base, Json sections) {
  base.sections = std::make_shared<const Json>(std::move(sections));
  sample.engine_sensor_evidence = Evidence::of(std::move(base));
}

constexpr std::size_t kFuelFlowSectionKeys = 10;     // added by add_fuel_flow_section_keys
constexpr std::size_t kFuelFlowComparisonKeys = 8;   // added by add_fuel_flow_comparison

void add_fuel_flow_section_keys(Json& section) {
  section["legacy_unit_ambiguous"] = true;
  section["legacy_threshold_unit"] = "raw_source_unit_mixed_by_simulator";
  section["shadow_threshold_unit"] = "kg/hour";
  section["shadow_running_threshold"] = FUEL_FLOW_RUNNING_THRESHOLD;
  section["shadow_off_threshold"] = FUEL_FLOW_OFF_THRESHOLD;
  section["authority_used"] = false;
  section["engine_state_authority"] = "diagnostic_only";
  section["operational_threshold_proven"] = false;
  section["legacy_threshold_comparison_only"] = true;
  section["shadow_comparison_only"] = true;
}

void add_fuel_flow_comparison(Json& entry, std::string_view legacy_unit, const AcceptedFuelFlow& accepted,
                              std::size_t position) {
  const Json raw = entry["raw_value"];
  const Json canonical = entry["canonical_value"];
  const std::string_view legacy = fuel_flow_contribution(json_readers::finite(raw, kNumbersOnly));
  const std::string_view shadow = fuel_flow_contribution(json_readers::finite(canonical, kNumbersOnly));
  entry["legacy_raw_fuel_flow"] = raw;
  entry["legacy_raw_unit"] = legacy_unit;
  entry["canonical_fuel_flow_kg_h"] = canonical;
  entry["legacy_state_contribution"] = legacy;
  entry["unit_safe_shadow_state_contribution"] = shadow;
  entry["legacy_vs_shadow_agree"] = legacy == shadow;
  entry["legacy_accepted_for_authority"] = accepted.at(position);
  entry["shadow_only"] = true;
}

// A zero N1, N2 or EGT reading does not prove that the engine type has the instrument.
void mark_zero_readings(Json& entries, std::size_t count, std::string_view reason) {
  for (std::size_t i = 0; i < count && i < entries.size(); ++i) {
    Json& entry = entries[i];
    const Json& canonical = entry["canonical_value"];
    if (canonical.is_number() && canonical.get<double>() == 0.0) {
      entry["status"] = to_string(EvidenceStatus::applicability_unproven);
      entry["confidence"] = to_string(EvidenceConfidence::medium);
      entry["limitation_reason"] = reason;
    }
  }
}

std::vector<std::optional<double>> canonical_list(const Json& section, std::string_view canonical_key) {
  std::vector<std::optional<double>> values;
  for (const Json& value : section[canonical_key]) values.push_back(json_readers::finite(value, kNumbersOnly));
  return values;
}

// ---- MSFS -----------------------------------------------------------------------------

enum class MsfsConversion { percent, pounds_to_kg, rankine_to_celsius };

struct MsfsSensor {
  std::string_view section;
  std::string_view simvar;
  std::string_view raw_unit;
  std::string_view canonical_unit;
  std::string_view canonical_key;
  MsfsConversion conversion;
};

constexpr std::array<MsfsSensor, 5> kMsfsSensors{{
    {"n1", "TURB ENG N1", "Percent", "percent", "canonical_percent_by_engine", MsfsConversion::percent},
    {"n2", "TURB ENG N2", "Percent", "percent", "canonical_percent_by_engine", MsfsConversion::percent},
    {"fuel_flow", "ENG FUEL FLOW PPH", "Pounds per hour", "kg/hour", "canonical_kg_h_by_engine",
     MsfsConversion::pounds_to_kg},
    {"oil_temperature", "GENERAL ENG OIL TEMPERATURE", "Rankine", "Celsius", "canonical_celsius_by_engine",
     MsfsConversion::rankine_to_celsius},
    {"egt", "GENERAL ENG EXHAUST GAS TEMPERATURE", "Rankine", "Celsius", "canonical_celsius_by_engine",
     MsfsConversion::rankine_to_celsius},
}};

constexpr std::size_t kMsfsFuelFlow = 2;

struct MsfsTables {
  std::array<EngineKeys, kMsfsSensors.size()> keys;
  std::array<std::string, kMsfsSensors.size()> selected;
};

const MsfsTables& msfs_tables() {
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

Json msfs_direct_entry(const evidence_frame::RawLookup& raw, const std::string& key, const MsfsSensor& sensor, std::size_t engine_index,
                       double lb_to_kg) {
  static const std::optional<std::string> missing_reason{"source_missing"};
  static const std::optional<std::string> invalid_reason{"non_finite_or_negative"};
  const Json& value = raw(key);
  const std::optional<double> number = json_readers::finite(value, kNumbersOnly);
  std::optional<double> canonical;
  if (number && *number >= 0.0) {
    canonical = convert_finite(*number, [&](double v) {
      switch (sensor.conversion) {
        case MsfsConversion::pounds_to_kg:
          return v * lb_to_kg;
        case MsfsConversion::rankine_to_celsius:
          return (v - kRankineOffset) * kFiveNinths;
        case MsfsConversion::percent:
          break;
      }
      return v;
    });
  }
  const std::size_t extra_keys = sensor.conversion == MsfsConversion::pounds_to_kg ? kFuelFlowComparisonKeys : 0;
  if (canonical) {
    return make_entry(engine_index, key, value, sensor.raw_unit, canonical, sensor.canonical_unit, true, true,
                      EvidenceStatus::supported, EvidenceConfidence::high, std::nullopt, nullptr, extra_keys);
  }
  const bool missing = value.is_null();
  return make_entry(engine_index, key, value, sensor.raw_unit, std::nullopt, sensor.canonical_unit, true, true,
                    missing ? EvidenceStatus::missing : EvidenceStatus::invalid, EvidenceConfidence::none,
                    missing ? missing_reason : invalid_reason, nullptr, extra_keys);
}

// ---- X-Plane --------------------------------------------------------------------------

struct XPlaneTables {
  EngineKeys n1_primary = xplane_keys(XPLANE_N1_PRIMARY);
  EngineKeys n1_fallback = xplane_keys(XPLANE_N1_FALLBACK);
  EngineKeys n2_primary = xplane_keys(XPLANE_N2_PRIMARY);
  EngineKeys n2_fallback = xplane_keys(XPLANE_N2_FALLBACK);
  EngineKeys fuel_primary = xplane_keys(XPLANE_FUEL_FLOW_PRIMARY);
  EngineKeys fuel_fallback = xplane_keys(XPLANE_FUEL_FLOW_FALLBACK);
  EngineKeys oil = xplane_keys(XPLANE_OIL_TEMP_SOURCE);
  EngineKeys egt = xplane_keys(XPLANE_EGT_SOURCE);
  EngineKeys felis_oil = [] {
    EngineKeys keys;
    for (std::size_t i = 0; i < kMaxEngines; ++i) keys[i] = "sim/custom/gauges/eng/oil_temp_" + std::to_string(i + 1);
    return keys;
  }();
};

const XPlaneTables& xplane_tables() {
  static const XPlaneTables tables;
  return tables;
}

EvidenceStatus xplane_status(const evidence_frame::XPlaneObservation& observation, bool usable) {
  if (usable) return EvidenceStatus::supported;
  if (observation.raw().is_null()) return EvidenceStatus::missing;
  if (!observation.generation_match) return EvidenceStatus::generation_mismatch;
  if (observation.fresh) return EvidenceStatus::invalid;
  return EvidenceStatus::stale;
}

struct CandidateChoice {
  Json entry;
  std::optional<double> delta;
};

// Observes the primary, then the fallback; the first usable source is selected and a
// later usable one never replaces it. The delta is reported, not resolved.
// `extra_keys`: how many keys the caller adds to the chosen entry.
template <class Convert>
CandidateChoice xplane_candidates(const Json& raw, std::size_t engine_index, const std::string& primary,
                                  const std::string* fallback, std::string_view raw_unit, std::size_t extra_keys,
                                  Convert&& convert) {
  Json candidates = array_with_capacity(2);
  std::vector<double> usable_values;
  std::optional<std::size_t> selected;
  EvidenceStatus first_status = EvidenceStatus::missing;  // of the first candidate
  std::array<const std::string*, 2> sources{&primary, fallback};
  for (const std::string* source : sources) {
    if (source == nullptr || source->empty()) continue;
    evidence_frame::XPlaneObservation observation = evidence_frame::xplane_observation(raw, *source);
    std::optional<double> canonical;
    if (observation.number && *observation.number >= 0.0 && observation.fresh && observation.generation_match) {
      canonical = convert_finite(*observation.number, convert);
    }
    const bool usable = canonical.has_value();
    Json candidate = object_with_capacity(9);
    candidate["source"] = *source;
    candidate["raw_value"] = json_raw(observation.raw());
    candidate["raw_unit"] = raw_unit;
    candidate["canonical_value"] = to_json_value(canonical);
    candidate["fresh"] = observation.fresh;
    candidate["generation_match"] = observation.generation_match;
    candidate["freshness"] = std::move(observation.entry);
    const EvidenceStatus status = xplane_status(observation, usable);
    if (candidates.empty()) first_status = status;
    candidate["status"] = to_string(status);
    candidate["limitation_reason"] = to_json_value(observation.reason);
    if (usable) {
      usable_values.push_back(*canonical);
      if (!selected) selected = candidates.size();
    }
    candidates.push_back(std::move(candidate));
  }
  CandidateChoice choice;
  if (usable_values.size() >= 2) choice.delta = std::fabs(usable_values[0] - usable_values[1]);
  if (selected) {
    // The source and raw value are read from the candidate in place: make_entry writes
    // them before it moves the list, and a move keeps the members where they are.
    const Json& pick = candidates[*selected];
    choice.entry =
        make_entry(engine_index, pick["source"].get_ref<const std::string&>(), pick["raw_value"], raw_unit,
                   json_readers::finite(pick["canonical_value"], kNumbersOnly), "", pick["fresh"].get<bool>(),
                   pick["generation_match"].get<bool>(), EvidenceStatus::supported, EvidenceConfidence::high,
                   std::nullopt, &candidates, extra_keys);
    return choice;
  }
  const Json& first = candidates[0];
  const Json& first_reason = first["limitation_reason"];
  std::optional<std::string> reason = "no_fresh_valid_candidate";
  if (first_reason.is_string() && !first_reason.get_ref<const std::string&>().empty()) {
    reason = first_reason.get<std::string>();
  }
  const std::string key = first["source"].get<std::string>();
  const Json value = first["raw_value"];
  const bool fresh = first["fresh"].get<bool>();
  const bool generation_match = first["generation_match"].get<bool>();
  // The stored raw value is already JSON-safe; make_entry leaves it as it is.
  choice.entry = make_entry(engine_index, key, value, raw_unit, std::nullopt, "", fresh, generation_match, first_status,
                            EvidenceConfidence::none, reason, &candidates, extra_keys);
  return choice;
}

bool is_felis_profile(std::string_view profile) { return text::to_lower(text::strip(profile)) == "felis_tu154"; }

}  // namespace

// ---------------------------------------------------------------------------------------
void apply_msfs_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                       double lb_to_kg) {
  const MsfsTables& tables = msfs_tables();
  EngineSensorEvidence base = engine_base_evidence("msfs", profile, sample, raw);
  Json record = object_with_capacity(8);  // the sections, coverage, applicability, limitations
  const evidence_frame::RawLookup packet(raw);
  const std::size_t count = clamped_engine_count(sample);
  const AcceptedFuelFlow accepted(sample);

  for (std::size_t s = 0; s < kMsfsSensors.size(); ++s) {
    const MsfsSensor& sensor = kMsfsSensors[s];
    Json entries = array_with_capacity(kMaxEngines);
    for (std::size_t n = 1; n <= count; ++n) {
      entries.push_back(msfs_direct_entry(packet, tables.keys[s][n - 1], sensor, n, lb_to_kg));
    }
    append_not_applicable(entries, tables.keys[s], count + 1, sensor.raw_unit, sensor.canonical_unit);
    if (sensor.section == "n1" || sensor.section == "n2" || sensor.section == "egt") {
      mark_zero_readings(entries, count, "engine_type_applicability_not_transported");
    }
    if (s == kMsfsFuelFlow) {
      for (std::size_t i = 0; i < count; ++i) add_fuel_flow_comparison(entries[i], "pounds/hour", accepted, i);
    }
    Json section = make_section(std::move(entries), tables.selected[s], sensor.canonical_key,
                                s == kMsfsFuelFlow ? kFuelFlowSectionKeys : 0);
    if (s == kMsfsFuelFlow) add_fuel_flow_section_keys(section);
    record[sensor.section] = std::move(section);
  }

  sample.engine_n1_pct = canonical_list(record["n1"], "canonical_percent_by_engine");
  sample.engine_n2_pct = canonical_list(record["n2"], "canonical_percent_by_engine");
  sample.engine_egt_c = canonical_list(record["egt"], "canonical_celsius_by_engine");

  Json coverage = object_with_capacity(kMsfsSensors.size() + 1);
  for (const MsfsSensor& sensor : kMsfsSensors) coverage[sensor.section] = record[sensor.section]["status"];
  Json ignored = Json::array();
  for (std::size_t n = count + 1; n <= kMaxEngines; ++n) {
    for (std::size_t s = 0; s < kMsfsSensors.size(); ++s) {
      if (!packet(tables.keys[s][n - 1]).is_null()) {
        ignored.push_back(static_cast<std::int64_t>(n));
        break;
      }
    }
  }
  coverage["ignored_extra_indices"] = std::move(ignored);
  record["coverage"] = std::move(coverage);
  record["applicability"] = {{"status", "applicability_unproven"}, {"reason", "engine_type_metadata_not_transported"}};
  record["limitations"] = {"engine_type_applicability_is_not_proven_by_number_of_engines",
                           "generic_simconnect_values_do_not_prove_complex_addon_engine_model_fidelity",
                           "legacy_engine_running_authority_and_thresholds_are_frozen"};
  store(sample, std::move(base), std::move(record));
}

void apply_xplane_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                         bool materialize_egt) {
  const XPlaneTables& tables = xplane_tables();
  EngineSensorEvidence base = engine_base_evidence("xplane", profile, sample, raw);
  Json record = object_with_capacity(8);  // the sections, coverage, applicability, limitations
  const evidence_frame::RawLookup payload(raw);
  const std::size_t count = clamped_engine_count(sample);
  const auto as_double = [](double v) { return v; };

  const auto build_percent = [&](const EngineKeys& primary, const EngineKeys& fallback) {
    Json entries = array_with_capacity(kMaxEngines);
    for (std::size_t n = 1; n <= count; ++n) {
      CandidateChoice choice = xplane_candidates(raw, n, primary[n - 1], &fallback[n - 1], "percent", 2, as_double);
      Json& entry = choice.entry;
      entry["canonical_unit"] = "percent";
      entry["candidate_delta_percent"] = to_json_value(choice.delta);
      entry["source_conflict"] = choice.delta.has_value() && *choice.delta != 0.0;
      entries.push_back(std::move(entry));
    }
    append_not_applicable(entries, primary, count + 1, "percent", "percent");
    return entries;
  };

  Json n1 = build_percent(tables.n1_primary, tables.n1_fallback);
  Json n2 = build_percent(tables.n2_primary, tables.n2_fallback);

  // Fuel flow: kilograms per second on the wire, kilograms per hour canonical.
  const AcceptedFuelFlow accepted(sample);
  Json fuel = array_with_capacity(kMaxEngines);
  for (std::size_t n = 1; n <= count; ++n) {
    CandidateChoice choice = xplane_candidates(raw, n, tables.fuel_primary[n - 1], &tables.fuel_fallback[n - 1],
                                               "kilograms/second", 2 + kFuelFlowComparisonKeys,
                                               [](double v) { return v * kSecondsPerHour; });
    Json& entry = choice.entry;
    entry["canonical_unit"] = "kg/hour";
    entry["canonical_delta_kg_h"] = to_json_value(choice.delta);
    entry["source_conflict"] = choice.delta.has_value() && *choice.delta != 0.0;
    add_fuel_flow_comparison(entry, "kilograms/second", accepted, n - 1);
    fuel.push_back(std::move(entry));
  }
  append_not_applicable(fuel, tables.fuel_primary, count + 1, "kilograms/second", "kg/hour");

  // Oil temperature: the dataref's unit depends on the aircraft, so no Celsius value is claimed.
  constexpr std::string_view kOilRawUnit = "degrees_C_or_F; aircraft-dependent";
  const bool felis_profile = is_felis_profile(profile);
  bool felis_used = false;
  bool oil_raw_unit_dependent = false;
  Json oil = array_with_capacity(kMaxEngines);
  for (std::size_t n = 1; n <= count; ++n) {
    const std::string* key = &tables.oil[n - 1];
    if (felis_profile && !payload(tables.felis_oil[n - 1]).is_null()) {
      key = &tables.felis_oil[n - 1];
      felis_used = true;
    }
    evidence_frame::XPlaneObservation observation = evidence_frame::xplane_observation(raw, *key);
    EvidenceStatus status = EvidenceStatus::raw_unit_aircraft_dependent;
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
    oil_raw_unit_dependent = oil_raw_unit_dependent || dependent;
    std::optional<std::string> reason;
    if (dependent) {
      reason = "source_unit_inherits_aircraft_dependent_X-Plane_C_or_F_contract";
    } else if (observation.reason && !observation.reason->empty()) {
      reason = observation.reason;
    } else {
      reason = "source_missing_or_invalid";
    }
    Json entry = make_entry(n, *key, observation.raw(), kOilRawUnit, std::nullopt, "Celsius", observation.fresh,
                            observation.generation_match, status,
                            dependent ? EvidenceConfidence::low : EvidenceConfidence::none, reason, nullptr, 2);
    entry["freshness"] = std::move(observation.entry);
    entry["legacy_canonical_label_not_unit_proven"] = true;
    oil.push_back(std::move(entry));
  }
  append_not_applicable(oil, tables.oil, count + 1, kOilRawUnit, "Celsius");

  // EGT in degrees Celsius; a negative value is a real reading, so there is no sign test.
  Json egt = array_with_capacity(kMaxEngines);
  for (std::size_t n = 1; n <= count; ++n) {
    evidence_frame::XPlaneObservation observation = evidence_frame::xplane_observation(raw, tables.egt[n - 1]);
    const bool usable = observation.number.has_value() && observation.fresh && observation.generation_match;
    Json entry = make_entry(n, tables.egt[n - 1], observation.raw(), "degrees Celsius",
                            usable ? observation.number : std::nullopt, "Celsius", observation.fresh,
                            observation.generation_match, xplane_status(observation, usable),
                            usable ? EvidenceConfidence::high : EvidenceConfidence::none,
                            usable ? std::nullopt : observation.reason, nullptr, 3);
    entry["freshness"] = std::move(observation.entry);
    entry["source_status"] = "CURRENT";
    entry["source_version_min"] = "12.0.8";
    egt.push_back(std::move(entry));
  }
  append_not_applicable(egt, tables.egt, count + 1, "degrees Celsius", "Celsius");

  mark_zero_readings(n1, count, "engine_type_applicability_not_subscribed");
  mark_zero_readings(n2, count, "engine_type_applicability_not_subscribed");
  mark_zero_readings(egt, count, "engine_type_applicability_not_subscribed");

  record["n1"] = make_section(std::move(n1), indexed_label(XPLANE_N1_PRIMARY, "[index]"), "canonical_percent_by_engine");
  record["n2"] = make_section(std::move(n2), indexed_label(XPLANE_N2_PRIMARY, "[index]"), "canonical_percent_by_engine");

  Json fuel_section =
      make_section(std::move(fuel), indexed_label(XPLANE_FUEL_FLOW_PRIMARY, "[index]"), "canonical_kg_h_by_engine",
                   2 + kFuelFlowSectionKeys);
  fuel_section["fallback_source"] = indexed_label(XPLANE_FUEL_FLOW_FALLBACK, "[index]");
  fuel_section["fallback_unit_authority"] = "CURRENT registry kilograms/second";
  add_fuel_flow_section_keys(fuel_section);
  record["fuel_flow"] = std::move(fuel_section);

  Json oil_section = make_section(std::move(oil),
                                  felis_used ? std::string("sim/custom/gauges/eng/oil_temp_1..3")
                                             : indexed_label(XPLANE_OIL_TEMP_SOURCE, "[index]"),
                                  "canonical_celsius_by_engine", 5);
  oil_section["raw_unit_contract"] = "degrees_C_or_F_aircraft_dependent";
  oil_section["canonical_celsius_proven"] = false;
  oil_section["canonical_withheld"] = true;
  oil_section["canonical_withheld_reason"] = "official_unit_contract_is_aircraft_dependent_C_or_F";
  oil_section["legacy_field_retained_for_backend_compatibility"] = false;
  if (oil_raw_unit_dependent) {
    oil_section["status"] = to_string(EvidenceStatus::raw_unit_aircraft_dependent);
    oil_section["confidence"] = to_string(EvidenceConfidence::low);
  }
  record["oil_temperature"] = std::move(oil_section);

  Json egt_section =
      make_section(std::move(egt), indexed_label(XPLANE_EGT_SOURCE, "[index]"), "canonical_celsius_by_engine", 4);
  egt_section["source_status"] = "CURRENT";
  egt_section["source_version_min"] = "12.0.8";
  egt_section["raw_unit_contract"] = "degrees Celsius";
  egt_section["canonical_celsius_proven"] = true;
  record["egt"] = std::move(egt_section);

  if (materialize_egt) sample.engine_egt_c = canonical_list(record["egt"], "canonical_celsius_by_engine");

  Json coverage = object_with_capacity(6);
  for (const char* section : {"n1", "n2", "fuel_flow", "oil_temperature", "egt"}) {
    coverage[section] = record[section]["status"];
  }
  Json ignored = Json::array();
  const std::array<const EngineKeys*, 5> extra_sources{&tables.n1_primary, &tables.n2_primary, &tables.fuel_primary,
                                                       &tables.oil, &tables.egt};
  for (std::size_t n = count + 1; n <= kMaxEngines; ++n) {
    for (const EngineKeys* keys : extra_sources) {
      if (!payload((*keys)[n - 1]).is_null()) {
        ignored.push_back(static_cast<std::int64_t>(n));
        break;
      }
    }
  }
  coverage["ignored_extra_indices"] = std::move(ignored);
  record["coverage"] = std::move(coverage);
  record["applicability"] = {{"status", "applicability_unproven"}, {"reason", "engine_type_metadata_not_subscribed"}};
  record["limitations"] = {"oil_temperature_dataref_name_is_not_unit_authority",
                           "generic_oil_temperature_is_withheld_from_the_backend_celsius_field",
                           "legacy_engine_fuel_flow_units_are_frozen_but_not_used_for_capability_or_engine_state_authority",
                           "engine_type_applicability_is_not_proven_by_engine_count",
                           "generic_datarefs_do_not_prove_complex_addon_engine_model_fidelity"};
  store(sample, std::move(base), std::move(record));
}

}  // namespace flyvane_v2::core
