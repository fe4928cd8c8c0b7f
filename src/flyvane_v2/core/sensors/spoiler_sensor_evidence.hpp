// Spoiler evidence of every normalised sample, keeping three things apart: the armed
// switch, the command (cockpit speed-brake handle) and the actual panel deployment the
// flight model reports. The handle never stands in for the actual position, armed is
// never inferred from the handle, and neither a command/actual difference nor a
// left/right spread is reported as a fault.
//
// Pure, stateless; runs on the listener's receive thread on a sample no other thread sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_record.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/kept_freshness_entry.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

class XPlaneFreshness;

inline constexpr std::string_view SPOILER_SENSOR_EVIDENCE_SCHEMA = "flyvane_v2.spoiler_sensor_evidence.v1";
// A deployment ratio strictly above this counts as deployed.
inline constexpr double SPOILER_DEPLOYED_BOOLEAN_THRESHOLD = 0.01;
inline constexpr std::string_view SPOILERS_DEPLOYED_RATIO_AGGREGATE_POLICY = "maximum_valid_actual_component_ratio";
// Command ratio; -0.5 is the armed detent.
inline constexpr std::string_view XPLANE_HANDLE_SOURCE = "sim/cockpit2/controls/speedbrake_ratio";
inline constexpr std::string_view XPLANE_ACTUAL_SOURCE = "sim/flightmodel2/controls/speedbrake_ratio";  // ratio

// ---------------------------------------------------------------------------------------
// The records. Texts marked static are the builders' own literals; raw values are kept as
// the source gave them, made safe for strict JSON.

// {"comparable", ...}: command against actual; a difference is never a fault.
#define FLYVANE_SPOILER_COMPARISON_MEMBERS(X) \
  X(bool, comparable)                         \
  X(std::optional<double>, command_actual_delta) \
  X(std::optional<double>, absolute_delta)    \
  X(std::string_view, state) /* static text: match, different, not_comparable */ \
  X(std::optional<bool>, mismatch_observed)   \
  X(bool, fault_inference)                    \
  X(bool, time_lag_fault_inference)

struct SpoilerComparison {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_SPOILER_COMPARISON_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_SPOILER_COMPARISON_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_MSFS_SPOILER_ARMED_MEMBERS(X) \
  X(std::string_view, source)                 \
  X(Json, raw_value)                          \
  X(std::string_view, raw_unit)               \
  X(std::optional<bool>, canonical_value)     \
  X(bool, fresh)                              \
  X(bool, valid)                              \
  X(EvidenceStatus, status)

struct MsfsSpoilerArmed {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_SPOILER_ARMED_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_SPOILER_ARMED_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_MSFS_SPOILER_COMMAND_MEMBERS(X) \
  X(std::string_view, source)                   \
  X(Json, raw_value)                            \
  X(std::string_view, raw_unit)                 \
  X(std::optional<double>, handle_ratio)        \
  X(bool, fresh)                                \
  X(bool, valid)                                \
  X(EvidenceStatus, status)                     \
  X(std::string_view, semantics)

struct MsfsSpoilerCommand {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_SPOILER_COMMAND_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_SPOILER_COMMAND_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// Left and right panels; the aggregate is the larger valid ratio.
#define FLYVANE_MSFS_SPOILER_ACTUAL_MEMBERS(X)            \
  X(std::string_view, source)                             \
  X(bool, valid)                                          \
  X(std::optional<double>, aggregate_ratio)               \
  X(std::string_view, aggregate_policy)                   \
  X(std::optional<bool>, deployed)                        \
  X(double, deployed_boolean_threshold)                   \
  X(std::optional<double>, actual_left_ratio)             \
  X(std::optional<double>, actual_right_ratio)            \
  X(std::vector<std::optional<double>>, component_ratios) \
  X(std::vector<std::string_view>, component_sources)     \
  X(std::vector<Json>, component_raw_values)              \
  X(std::string_view, component_raw_unit)                 \
  X(std::vector<EvidenceFreshness>, component_freshness)  \
  X(std::vector<bool>, component_valid)                   \
  X(std::string_view, component_coverage)                 \
  X(std::optional<double>, component_spread)              \
  X(EvidenceStatus, status)                               \
  X(EvidenceConfidence, confidence)                       \
  X(std::string_view, runtime_fidelity)

struct MsfsSpoilerActual {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_SPOILER_ACTUAL_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_SPOILER_ACTUAL_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_XPLANE_SPOILER_ARMED_MEMBERS(X) \
  X(std::string_view, source)                   \
  X(std::optional<bool>, canonical_value)       \
  X(EvidenceStatus, status)                     \
  X(bool, inferred_from_handle)

struct XPlaneSpoilerArmed {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_SPOILER_ARMED_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_SPOILER_ARMED_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_XPLANE_SPOILER_COMMAND_MEMBERS(X)                            \
  X(std::string_view, source)                                                \
  X(Json, raw_value)                                                         \
  X(std::string_view, raw_unit)                                              \
  X(std::optional<double>, handle_ratio)                                     \
  X(bool, fresh)                                                             \
  X(bool, generation_match)                                                  \
  X(KeptFreshnessEntry, freshness) /* the dataref's freshness entry; empty when none */    \
  X(bool, valid)                                                             \
  X(EvidenceStatus, status)                                                  \
  X(std::optional<std::string>, limitation_reason)                           \
  X(std::string_view, semantics)

struct XPlaneSpoilerCommand {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_SPOILER_COMMAND_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_SPOILER_COMMAND_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The Tu-154 panel deflections, degrees per panel (null when the normaliser left none).
#define FLYVANE_SPOILER_PANEL_DEGREES_MEMBERS(X)                  \
  X(std::optional<std::vector<std::optional<double>>>, inner_deg)  \
  X(std::optional<std::vector<std::optional<double>>>, middle_deg) \
  X(std::optional<std::vector<std::optional<double>>>, roll_deg)

struct SpoilerPanelDegrees {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_SPOILER_PANEL_DEGREES_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_SPOILER_PANEL_DEGREES_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_XPLANE_SPOILER_ACTUAL_MEMBERS(X)                        \
  X(std::string_view, source)                                           \
  X(Json, raw_value)                                                    \
  X(std::string_view, raw_unit)                                         \
  X(std::optional<double>, aggregate_ratio)                             \
  X(std::string_view, aggregate_policy)                                 \
  X(std::optional<bool>, deployed)                                      \
  X(double, deployed_boolean_threshold)                                 \
  X(bool, fresh)                                                        \
  X(bool, generation_match)                                             \
  X(KeptFreshnessEntry, freshness)                                          \
  X(bool, valid)                                                        \
  X(EvidenceStatus, status)                                             \
  X(EvidenceConfidence, confidence)                                     \
  X(std::optional<std::string>, limitation_reason)                      \
  X(std::string_view, component_coverage)                               \
  X(std::optional<SpoilerPanelDegrees>, profile_component_values) /* Tu-154 only */

struct XPlaneSpoilerActual {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_SPOILER_ACTUAL_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_SPOILER_ACTUAL_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The sample's `spoiler_sensor_evidence`, one record type per simulator: the header, the
// five separation flags, armed, command, actual, the comparison and the verdict.
#define FLYVANE_SPOILER_SENSOR_EVIDENCE_MEMBERS(X, Armed, Command, Actual) \
  FLYVANE_EVIDENCE_FRAME_HEADER_MEMBERS(X)                                 \
  X(bool, authority_used)                                                  \
  X(bool, command_actual_semantics_separated)                              \
  X(bool, armed_deployed_semantics_separated)                              \
  X(bool, fault_inference)                                                 \
  X(bool, asymmetry_fault_inference)                                       \
  X(Armed, armed)                                                          \
  X(Command, command)                                                      \
  X(Actual, actual)                                                        \
  X(SpoilerComparison, comparison)                                         \
  X(EvidenceStatus, status)                                                \
  X(EvidenceConfidence, confidence)                                        \
  X(std::vector<std::string_view>, limitations) /* static texts */
#define FLYVANE_MSFS_SPOILER_SENSOR_EVIDENCE_MEMBERS(X) \
  FLYVANE_SPOILER_SENSOR_EVIDENCE_MEMBERS(X, MsfsSpoilerArmed, MsfsSpoilerCommand, MsfsSpoilerActual)
#define FLYVANE_XPLANE_SPOILER_SENSOR_EVIDENCE_MEMBERS(X) \
  FLYVANE_SPOILER_SENSOR_EVIDENCE_MEMBERS(X, XPlaneSpoilerArmed, XPlaneSpoilerCommand, XPlaneSpoilerActual)

struct MsfsSpoilerSensorEvidence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_SPOILER_SENSOR_EVIDENCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_SPOILER_SENSOR_EVIDENCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

struct XPlaneSpoilerSensorEvidence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_SPOILER_SENSOR_EVIDENCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_SPOILER_SENSOR_EVIDENCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// Builds the MSFS record from the connector packet into `spoiler_sensor_evidence` and
// writes spoilers_armed (the packet's, else the adapter's value), speedbrake_handle_ratio,
// spoilers_deployed_ratio and spoilers_deployed on every call, null included. Returns the
// stored record. `stamps`, when given, are raw_stamps(raw) read before.
const MsfsSpoilerSensorEvidence& apply_msfs_spoiler_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                                              const evidence_frame::RawStamps* stamps = nullptr);

// Builds the X-Plane record from the listener payload. For generic profiles it writes
// speedbrake_handle_ratio, spoilers_deployed_ratio and spoilers_deployed from the generic
// datarefs; for "felis_tu154" and "xcrafts_e170" it reads what their normalisers left on
// the sample (and nulls spoilers_deployed_ratio for the Tu-154, whose panels are in
// degrees). Never writes spoilers_armed. Returns the stored record.
const XPlaneSpoilerSensorEvidence& apply_xplane_spoiler_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile);
// The same with the payload's freshness given; `raw`'s own is not read.
// `stamps`, when given, are raw_stamps(raw) read before.
const XPlaneSpoilerSensorEvidence& apply_xplane_spoiler_evidence(TelemetrySample& sample, const Json& raw,
                                                                  const XPlaneFreshness& freshness,
                                                                  std::string_view profile,
                                                                  const evidence_frame::RawStamps* stamps = nullptr);

// Ties the evidence to the packet the listener accepted and to its generations.
void bind_spoiler_sensor_evidence(TelemetrySample& sample);

}  // namespace flyvane_v2::core
