// The capability module's registry tables and stage operations, for the module's own
// sources and its tests. Everything here is pure and runs on the caller's thread.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/sensor_capabilities.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core::sensor_capabilities {

using Keys = std::vector<std::string_view>;

// What the registry knows of one sensor key, at its SENSOR_KEYS place.
struct SensorInfo {
  std::string_view key;
  std::optional<Keys> normalized_fields;  // absent: no SENSOR_NORMALIZED_FIELDS entry (mach)
  std::vector<std::string> common_evidence_keys;
  bool provenance_required = false;
  std::optional<std::string_view> profile_capability_key;  // entry of aircraft_capabilities
};

struct SopDependencyRow {
  std::string_view check_key;
  std::vector<Keys> groups;
  Keys required_sensors;  // the groups flattened, each key once
};

struct ProfileRow {
  std::string_view profile;
  std::string_view family;
  std::string_view simulator;
};

// The constant tables, built once on first use and never changed.
struct CapabilityRegistry {
  Keys sensor_statuses;
  Keys declared_statuses;
  Keys runtime_statuses;
  Keys confidence_values;
  Keys core_keys;
  Keys config_keys;
  Keys light_sign_keys;
  Keys nav_approach_keys;
  Keys missing_unsupported_keys;
  Keys runtime_reconciliation_keys;
  Keys sensor_keys;  // the six groups joined: 61 keys
  std::vector<std::pair<std::string_view, Keys>> normalized_fields;  // 60 rows, SENSOR_KEYS order
  std::vector<SopDependencyRow> sop_dependencies;                     // 16 checks
  std::vector<ProfileRow> profiles;                                   // PROFILE_FAMILIES / _SIMULATORS
  std::vector<std::pair<std::string_view, std::string_view>> aliases;
  std::vector<std::pair<std::string_view, std::string_view>> signal_to_sensor;
  std::vector<std::pair<std::string_view, std::vector<std::string>>> common_evidence_keys;
  Keys provenance_required_keys;
  std::vector<std::pair<std::string_view, std::string_view>> profile_capability_keys;
  Keys profile_runtime_statuses;

  std::vector<SensorInfo> sensors;  // SENSOR_KEYS order
  std::unordered_map<std::string_view, std::size_t> sensor_index;
  // PROFILE_SIMULATORS and PROFILE_ALIASES keys, longest first (ties in table order).
  Keys aliases_longest_first;
  Keys profiles_longest_first;

  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view key) const;
  [[nodiscard]] const ProfileRow* profile(std::string_view key) const;
  [[nodiscard]] std::optional<std::string_view> alias_target(std::string_view key) const;
  [[nodiscard]] std::optional<std::string_view> sensor_of_signal(std::string_view signal) const;
};

[[nodiscard]] const CapabilityRegistry& registry();
[[nodiscard]] bool listed(const Keys& keys, std::string_view word);

// ---- loose values (the text of a value: empty for null, false, zero and empty values)
[[nodiscard]] std::string text_of(const Json& value);
[[nodiscard]] std::string stripped_text(const Json& value);
[[nodiscard]] std::string folded_text(const Json& value);  // stripped, lower-cased
[[nodiscard]] bool exactly_true(const Json& value);
[[nodiscard]] bool exactly_false(const Json& value);
[[nodiscard]] Json optional_text_json(const std::optional<std::string>& text);

// ---- the current sample, read field by field
class SampleReader {
 public:
  explicit SampleReader(CapabilitySample sample) : sample_(sample) {}
  SampleReader(const SampleReader&) = delete;
  SampleReader& operator=(const SampleReader&) = delete;

  [[nodiscard]] bool present() const noexcept { return sample_.present(); }
  // The value under `key`; null when absent. The reference lives as long as the reader.
  [[nodiscard]] const Json& value(std::string_view key);
  // Whether the field under `field` holds an object: a mapping, or a record of the sample.
  [[nodiscard]] bool object(std::string_view field);
  // The member `key` of the object under `field`; null when absent or not an object. A
  // record of the sample is read member by member, never written whole. `key` is a static
  // text (a literal or a registry key): the reader keeps the view. The reference lives as
  // long as the reader.
  [[nodiscard]] const Json& member(std::string_view field, std::string_view key);
  // The row `name` of the common sensor evidence; nullptr when absent. A record's own
  // mapping is borrowed; a sensor contract is written as the members an evidence state
  // reads. `name` is a static text.
  [[nodiscard]] const Json* common_row(std::string_view name);
  // The entry under `field` of the sample's "field_freshness", as that map's JSON holds it;
  // nullptr when there is none or the map is no mapping. An X-Plane sample's typed map is
  // read entry by entry and never written whole. The pointer lives as long as the reader.
  [[nodiscard]] const Json* freshness_entry(std::string_view field);

 private:
  // A typed sample field's value, written into `slots_` on its first read.
  [[nodiscard]] const Json& typed_value(const TelemetrySample& sample, TelemetryField field);
  struct MemberRead {
    TelemetryField field{};
    std::string_view key;
    Json value;
  };

  CapabilitySample sample_;
  // Per sample field, the value read so far (borrowed, or one of `slots_`).
  std::array<const Json*, kTelemetrySampleFieldCount> read_{};
  std::array<Json, kTelemetrySampleFieldCount> slots_{};
  // The record members read so far; more than these go to `overflow_`, whose elements
  // never move.
  std::array<MemberRead, 24> members_{};
  std::size_t member_count_ = 0;
  std::deque<MemberRead> overflow_;
  std::optional<SampleFieldFreshness> freshness_;  // a sample's map, once read
};

// ---- declared side (setters and normalisers)
struct Declaration {
  std::string_view status;
  std::string_view confidence;
  std::string_view source;
  std::vector<std::string> notes = {};
};
[[nodiscard]] SensorCapability* find_sensor(SensorCapabilityMap& sensors, std::string_view key);
[[nodiscard]] const SensorCapability* find_sensor(const SensorCapabilityMap& sensors, std::string_view key);
void set_sensor(SensorCapabilityMap& sensors, std::string_view key, std::string_view status,
                std::string_view confidence, const Json& source, const std::vector<std::string>* notes = nullptr);
void apply_many(SensorCapabilityMap& sensors, const Keys& keys, std::string_view status, std::string_view confidence,
                std::string_view source, const std::vector<std::string>* notes = nullptr);
void append_note(SensorCapability& sensor, const Json& note);
[[nodiscard]] std::optional<std::string> canonical_profile_scope(const Json& value);
[[nodiscard]] std::string mapping_text(const Json* mapping, std::string_view key);
[[nodiscard]] std::string metadata_text(const Json* profile_data, std::string_view key);
[[nodiscard]] std::string normalize_profile_key(const Json& value);
[[nodiscard]] std::string normalize_simulator(const Json& value);
[[nodiscard]] Json raw_profile_summary(std::string_view profile, const Json* profile_data);
[[nodiscard]] std::string support_from_payload(const Json& payload);
[[nodiscard]] std::vector<std::string> notes_from_payload(const Json& payload);
[[nodiscard]] std::vector<std::string> flatten(const std::vector<Keys>& groups);
[[nodiscard]] std::vector<std::string> dedupe(const Json& values);
[[nodiscard]] std::vector<std::string> dedupe(const std::vector<std::string>& values);
[[nodiscard]] std::optional<std::string> safe_source(const Json& value);
[[nodiscard]] std::optional<std::string> safe_source(std::string_view value);
[[nodiscard]] std::optional<double> age_ms_from_freshness(const Json& value);

// ---- build stages
// The declared side of a build: everything the runtime stages leave as it is (they change
// only a sensor's declared and runtime members and its notes, never its status, confidence
// or checks, which the dependencies, warnings and confidence are made of).
struct DeclaredCapabilities {
  std::string profile;
  std::string simulator;
  std::optional<Json> profile_data;
  SensorCapabilityMap sensors;  // every sensor's required_for attached
  SopDependencyMap sop_dependencies;
  std::vector<std::string> warnings;  // deduplicated
  std::string capability_confidence;
  Json raw_profile = Json::object();
  std::string source;
};
[[nodiscard]] DeclaredCapabilities declare_capabilities(std::string_view profile, std::string_view simulator,
                                                        const Json* profile_data);
// The whole build, or with a part only its sensors graded at run time and written, and only
// its checks' dependencies (every sensor's required_for is kept whole). The declared side
// comes from `declarations` when given, and is made for this build otherwise.
[[nodiscard]] AircraftCapabilityMatrix build_matrix(const CapabilityMatrixInputs& inputs,
                                                    const CapabilityMatrixPart* part,
                                                    CapabilityDeclarationCache* declarations = nullptr);
// The document form; only the part's sensors and checks when it is given.
[[nodiscard]] Json matrix_document(const AircraftCapabilityMatrix& matrix, const CapabilityMatrixPart* part);
[[nodiscard]] SensorCapabilityMap base_sensor_map(std::string_view simulator);
void apply_profile_overlay(SensorCapabilityMap& sensors, std::string_view profile, std::vector<std::string>& warnings);
void apply_profile_data_overlay(SensorCapabilityMap& sensors, std::string_view profile, const Json* profile_data,
                                std::vector<std::string>& warnings);
void apply_runtime_switch_health(SensorCapabilityMap& sensors, const Json* runtime_switch_health,
                                 bool runtime_context_valid);
// Every check's dependencies, or only those of `checks` when given.
[[nodiscard]] SopDependencyMap build_sop_dependencies(const SensorCapabilityMap& sensors, const Keys* checks = nullptr);
// Each sensor's checks, in SOP_DEPENDENCIES order.
void attach_required_for(SensorCapabilityMap& sensors);
[[nodiscard]] std::string matrix_confidence(std::string_view profile, std::string_view simulator,
                                            const SensorCapabilityMap& sensors,
                                            const std::vector<std::string>& warnings);

// ---- runtime context and evidence state
[[nodiscard]] Json runtime_context_state(SampleReader& sample, std::string_view simulator, std::string_view profile);
[[nodiscard]] bool generation_mismatch(const Json& row, const Json& generation);
[[nodiscard]] Json runtime_evidence_state(const Json& row, const Json& generation);
// The same over the entries `entry_of` finds by field (nullptr for none).
using FreshnessEntryOf = std::function<const Json*(std::string_view field)>;
[[nodiscard]] Json normalized_field_freshness_state(const Keys& fields, const std::vector<const Json*>& values,
                                                    const FreshnessEntryOf& entry_of, const Json& generation);
[[nodiscard]] Json normalized_field_freshness_state(const Keys& fields, const std::vector<const Json*>& values,
                                                    const Json& freshness_map, const Json& generation);

// ---- runtime observations
// Grades the sensors listed in `graded` (every sensor when null); the others are left as
// the declared stages made them.
void apply_runtime_observations(SensorCapabilityMap& sensors, SampleReader& sample, const Json& runtime_context,
                                const Keys* graded = nullptr);
[[nodiscard]] std::string canonical_declared_status(const Json& value);
[[nodiscard]] std::optional<std::int64_t> runtime_engine_count(SampleReader& sample);
// Borrowed values: each points into the sample or its reader.
[[nodiscard]] std::vector<const Json*> runtime_values(std::string_view key, SampleReader& sample, const Keys& fields);
[[nodiscard]] std::vector<std::int64_t> observed_indices_of(const std::vector<const Json*>& values);
[[nodiscard]] bool has_normalized_observation(std::string_view key, const std::vector<const Json*>& values,
                                              const std::vector<std::int64_t>& observed_indices);
[[nodiscard]] const Json* profile_capability(SampleReader& sample, std::string_view key);
[[nodiscard]] std::optional<std::string> profile_runtime_status(const Json* capability);
[[nodiscard]] bool profile_value_observed(std::string_view key, const std::vector<const Json*>& values,
                                          const std::vector<std::int64_t>& applicable_indices,
                                          const std::vector<std::int64_t>& observed_indices);
[[nodiscard]] std::vector<std::int64_t> applicable_indices_of(std::string_view key, SampleReader& sample,
                                                              std::optional<std::int64_t> engine_count,
                                                              const std::vector<std::int64_t>& observed_indices);

struct RuntimeSourceChoice {
  std::optional<std::string> source;
  std::string source_kind = "unknown";
  std::optional<std::string> fallback;
  std::optional<Json> selected_evidence;
};
[[nodiscard]] RuntimeSourceChoice runtime_source(std::string_view key, SampleReader& sample,
                                                 const std::vector<Json>& evidence_states,
                                                 bool profile_observed_current);
[[nodiscard]] int runtime_evidence_source_rank(const Json& state);
struct RuntimeFreshness {
  std::string freshness = "unknown";
  std::optional<double> age_ms;
  std::optional<bool> fresh;
};
[[nodiscard]] RuntimeFreshness runtime_freshness(std::string_view key, const std::vector<Json>& evidence_states,
                                                 const std::optional<Json>& selected_evidence,
                                                 const Json& field_freshness_state, SampleReader& sample,
                                                 std::string_view source_kind, bool profile_observed_current);
[[nodiscard]] std::string runtime_confidence(const std::vector<Json>& evidence_states, SampleReader& sample,
                                             std::string_view key, std::string_view source_kind,
                                             const std::optional<Json>& selected_evidence);
void apply_radio_altitude_runtime(SensorCapability& sensor, SampleReader& sample);
void apply_engine_oil_runtime(SensorCapability& sensor, SampleReader& sample);
void apply_engine_fuel_flow_runtime(SensorCapability& sensor, SampleReader& sample);

// ---- audit over given tables (the registry's own by default), for seeded faults
struct AuditTables {
  Keys sensor_keys;
  std::vector<std::pair<std::string_view, Keys>> normalized_fields;
  std::vector<std::pair<std::string_view, Keys>> dependency_keys;  // per check, its groups' keys
  std::vector<std::string_view> telemetry_fields;
  std::vector<std::string_view> canonical_profiles;
  // The matrix of one audited profile; build_capability_matrix with only profile and simulator.
  AircraftCapabilityMatrix (*build)(std::string_view profile, std::string_view simulator) = nullptr;
};
[[nodiscard]] AuditTables registry_audit_tables();
[[nodiscard]] Json audit_registry(const AuditTables& tables);

}  // namespace flyvane_v2::core::sensor_capabilities
