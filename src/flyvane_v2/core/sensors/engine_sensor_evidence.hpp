// Engine sensor evidence with explicit units; it never changes which source decides
// whether an engine runs.
//
// Also home of the sensor evidence frame that the engine, spoiler and weight-and-balance
// records share: the value functions applied to raw simulator values, the record header
// with its generation block, the X-Plane freshness observation and the binding of a
// finished record to the packet and generations that a listener accepted.
//
// Everything here is pure (no I/O, no clock, no state between calls) and runs on the
// receiving listener's thread on a sample that no other thread sees yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// XPlaneObservation holds a freshness entry by value.
#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view ENGINE_SENSOR_EVIDENCE_SCHEMA = "flyvane_v2.engine_sensor_evidence.v1";

// X-Plane engine datarefs; array elements are numbered from 0 (engine n reads "[n-1]").
inline constexpr std::string_view XPLANE_N1_PRIMARY = "sim/cockpit2/engine/indicators/N1_percent";
inline constexpr std::string_view XPLANE_N1_FALLBACK = "sim/flightmodel/engine/ENGN_N1_";
inline constexpr std::string_view XPLANE_N2_PRIMARY = "sim/cockpit2/engine/indicators/N2_percent";
inline constexpr std::string_view XPLANE_N2_FALLBACK = "sim/flightmodel/engine/ENGN_N2_";
inline constexpr std::string_view XPLANE_FUEL_FLOW_PRIMARY = "sim/cockpit2/engine/indicators/fuel_flow_kg_sec";  // kg/s
inline constexpr std::string_view XPLANE_FUEL_FLOW_FALLBACK = "sim/flightmodel/engine/ENGN_FF_";  // kg/s
inline constexpr std::string_view XPLANE_OIL_TEMP_SOURCE = "sim/cockpit2/engine/indicators/oil_temperature_deg_C";
inline constexpr std::string_view XPLANE_EGT_SOURCE = "sim/flightmodel2/engines/EGT_deg_cel";

// ---------------------------------------------------------------------------------------
// Sensor evidence frame, shared by every evidence record that carries a generation block.
// A boolean is never a number here, and no record ever holds a non-finite number.
namespace evidence_frame {

// The finite double of a JSON number; null for booleans, text (numeric text included),
// null, lists, mappings, NaN and the infinities. An integer 3 gives 3.0.
[[nodiscard]] std::optional<double> finite(const Json& value);

// The value made safe for strict JSON: a non-finite float becomes the text "NaN",
// "Infinity" or "-Infinity"; everything else is returned unchanged in its own type.
[[nodiscard]] Json json_raw(const Json& value);

// The value under `source` in a raw packet: the exact key first (a present null is
// returned as null and ends the search), then the first key in the packet's own order
// that matches under Unicode full case folding. Absent (or `raw` not a mapping) gives a
// reference to a shared null. The reference points into `raw` and lives as long as it.
[[nodiscard]] const Json& raw_value(const Json& raw, std::string_view source);

// raw_value for many sources of one packet. A packet of a few hundred keys usually lacks
// several of the sources a builder asks for, and each such miss would scan every key: the
// first miss indexes the keys' folded forms once, later misses cost a probe. Points
// into `raw`, so it lives within one builder call on one thread.
class RawLookup {
 public:
  explicit RawLookup(const Json& raw);
  RawLookup(const Json&& raw) = delete;

  // The same value raw_value(raw, source) gives.
  [[nodiscard]] const Json& operator()(std::string_view source) const;

 private:
  CaselessIndex index_;  // full case folding, the first key winning
};

// Python truthiness of a JSON value (null, false, 0, 0.0, "", [] and {} are false).
[[nodiscard]] bool truthy(const Json& value);

// A generation or packet sequence: a whole, non-negative number (an integer, or a
// float with a whole value such as 17.0, given back as 17); anything else is null.
[[nodiscard]] std::optional<std::int64_t> whole_count(const Json& value);

// "default" for an empty profile name, otherwise the name unchanged (no trimming).
[[nodiscard]] std::string profile_label(std::string_view profile);

// Build-time order of the generation block: the engine and spoiler records use
// `common`; the weight-and-balance record lists listener_packet_sequence before
// source_packet_sequence until it is bound.
enum class GenerationKeyOrder { common, listener_first };

// The seven-key generation block read from a raw packet by exact key:
// connector_instance_id, connector_packet_sequence, source_packet_sequence,
// listener_packet_sequence (else msfs_listener_packet_sequence), source_generation
// (else connector_source_generation), aircraft_identity_generation, profile_generation
// (else runtime_adapter_hint_generation). The second key is read when the first gives
// null or 0; sequences and generations that are not whole non-negative numbers are null.
[[nodiscard]] Json generation_block_from_raw(const Json& raw, GenerationKeyOrder order = GenerationKeyOrder::common);

// The same seven keys, in the common order, from the accepted sample's listener stamps;
// connector_packet_sequence is the sample's source_packet_sequence only when sim is "msfs".
[[nodiscard]] Json generation_block_from_sample(const TelemetrySample& sample);

// The first five keys of every record: schema, simulator, profile (profile_label),
// observed_at (the raw packet's connector_sent_at_utc as it stands, null when absent)
// and generation (generation_block_from_raw). Each record appends its own flags after.
[[nodiscard]] Json record_header(std::string_view schema, std::string_view simulator, std::string_view profile,
                                 const Json& raw, GenerationKeyOrder order = GenerationKeyOrder::common);

// One X-Plane payload value read together with its `_field_freshness` entry.
struct XPlaneObservation {
  const Json* value = nullptr;         // raw_value() of the key: never null, points into the payload or a shared null
  std::optional<double> number;        // finite(*value), whether or not the value is fresh
  bool fresh = true;                   // only an entry whose "fresh" is the boolean true is fresh
  bool generation_match = true;        // false when the not-fresh reason names a generation
  std::optional<std::string> reason;   // null when fresh; the entry's reason as text, else "stale"
  Json entry = Json::object();         // copy of the freshness entry; empty when there is none

  [[nodiscard]] const Json& raw() const;
};

// Without a `_field_freshness` mapping every value counts as fresh and of the current
// generation. With one, a present value without an entry is neither fresh nor matched
// ("freshness_evidence_missing"); an absent value without an entry counts as fresh.
[[nodiscard]] XPlaneObservation xplane_observation(const Json& payload, std::string_view source);

// Rebinds one evidence record of the sample in place: observed_at becomes the sample's
// received_at_utc when that is non-empty (else stays), generation becomes
// generation_block_from_sample. The record keeps its key order; a field that is unset or
// not a mapping is left alone. Calling it twice gives the same result as once.
void bind_record(TelemetrySample& sample, TelemetrySample::Mapping TelemetrySample::*field);

}  // namespace evidence_frame

// ---------------------------------------------------------------------------------------
// What a listener stamps on an accepted sample before it binds the evidence records.
struct ListenerSampleStamps {
  std::optional<std::string> received_at_utc;  // ISO-8601 UTC ending in "Z"
  std::optional<std::string> source_instance_id;  // connector instance id; X-Plane: "xplane-udp"
  std::optional<std::int64_t> source_packet_sequence;
  std::optional<std::int64_t> listener_packet_sequence;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
};

// The MSFS listener's stamps for an accepted connector packet: the connector's packet
// sequence, instance id (connector_identity block, else the top-level key; text only),
// source generation (connector_source_generation), aircraft identity generation and
// profile generation (runtime_adapter_hint_generation); numbers only when whole and
// non-negative.
[[nodiscard]] ListenerSampleStamps msfs_listener_sample_stamps(const Json& packet,
                                                               std::optional<std::int64_t> listener_packet_sequence,
                                                               std::optional<std::string> received_at_utc);

// Writes the stamps on the sample (every field, unset ones as unset).
void stamp_listener_sample(TelemetrySample& sample, const ListenerSampleStamps& stamps);

// Ties the evidence to the packet the listener accepted and to its generations.
void bind_engine_sensor_evidence(TelemetrySample& sample);

// ---------------------------------------------------------------------------------------
// Builders. Both replace the sample's engine_sensor_evidence on every call; they read the
// sample's engine_count, engine_diagnostics and engine_state_evidence and never change
// engine-running authority.

// The direct MSFS canonical sensor arrays, added once the legacy engine fields are decided.
// Also writes engine_n1_pct, engine_n2_pct and engine_egt_c on every call (one element
// per applicable engine, null where the engine has no canonical value).
// `lb_to_kg` is kilograms per pound (the adapter passes 0.45359237).
void apply_msfs_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                       double lb_to_kg);

// The X-Plane evidence with explicit units; the legacy compatibility fields stay.
// Writes engine_egt_c only when `materialize_egt` is true.
void apply_xplane_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                         bool materialize_egt = true);

}  // namespace flyvane_v2::core
