// Weight-and-balance evidence of every normalised sample: the simulator's generic gross
// weight, empty weight, payload, fuel and CG sources, with the only values written onto
// the sample being direct ones this same packet proves. The mass balance is diagnostic
// and a CG given against a reference chord is never turned into a metre offset.
//
// Pure, stateless; runs on the listener's receive thread on a sample no other thread sees.
#pragma once

#include <array>
#include <cstdint>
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

inline constexpr std::string_view WEIGHT_BALANCE_EVIDENCE_SCHEMA = "flyvane_v2.weight_balance_sensor_evidence.v1";
inline constexpr int MAX_PAYLOAD_STATIONS = 15;
inline constexpr double LB_TO_KG = 0.45359237;  // kilograms per pound

inline constexpr std::string_view XPLANE_GROSS_WEIGHT_SOURCE = "sim/flightmodel/weight/m_total";  // kg
// kg; the sum of all stations when the aircraft has stations
inline constexpr std::string_view XPLANE_PAYLOAD_SOURCE = "sim/flightmodel/weight/m_fixed";
// kg, in order of preference
inline constexpr std::array<std::string_view, 2> XPLANE_FUEL_SOURCES{"sim/flightmodel/weight/m_fuel_total",
                                                                     "sim/cockpit2/fuel/fuel_total_kg"};
// metres, signed: zero-fuel longitudinal CG offset
inline constexpr std::string_view XPLANE_CG_OFFSET_SOURCE = "sim/flightmodel/misc/cgz_ref_to_default";

// ---------------------------------------------------------------------------------------
// The records, one per simulator (their sections and key order differ). Texts marked
// static are the builders' literals; raw values are kept as the source gave them, made
// safe for strict JSON.

// The ten members of a weight section; the X-Plane sections add theirs after them.
#define FLYVANE_WEIGHT_SECTION_MEMBERS(X)          \
  X(std::optional<double>, canonical_value_kg)     \
  X(Json, raw_value)                               \
  X(std::string_view, raw_unit) /* static text */  \
  X(std::string_view, source) /* static text */    \
  X(bool, value_present)                           \
  X(bool, fresh)                                   \
  X(bool, valid)                                   \
  X(EvidenceStatus, status)                        \
  X(EvidenceConfidence, confidence)                \
  X(std::optional<std::string>, limitation_reason)

struct WeightSection {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_WEIGHT_SECTION_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_WEIGHT_SECTION_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_XPLANE_WEIGHT_SECTION_MEMBERS(X) \
  FLYVANE_WEIGHT_SECTION_MEMBERS(X)              \
  X(KeptFreshnessEntry, freshness) /* the source's freshness entry; empty when none */

struct XPlaneWeightSection {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_WEIGHT_SECTION_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_WEIGHT_SECTION_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_XPLANE_PAYLOAD_SECTION_MEMBERS(X)             \
  FLYVANE_WEIGHT_SECTION_MEMBERS(X)                           \
  X(std::optional<double>, canonical_payload_kg)              \
  X(std::string_view, source_semantics) /* static text */     \
  X(KeptFreshnessEntry, freshness)

struct XPlanePayloadSection {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_PAYLOAD_SECTION_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_PAYLOAD_SECTION_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The stations 1..MAX_PAYLOAD_STATIONS as sent, and the payload when every declared one is valid.
#define FLYVANE_MSFS_PAYLOAD_SECTION_MEMBERS(X)                   \
  X(std::string_view, source)                                     \
  X(std::string_view, raw_unit)                                   \
  X(Json, declared_station_count_raw)                             \
  X(std::optional<std::int64_t>, declared_station_count)          \
  X(std::vector<Json>, station_weights_raw)                       \
  X(std::vector<std::optional<double>>, station_weights_kg)       \
  X(std::vector<std::int64_t>, valid_station_indices)             \
  X(std::vector<std::int64_t>, invalid_station_indices)           \
  X(std::int64_t, valid_station_count)                            \
  X(bool, station_coverage_complete)                              \
  X(std::optional<double>, canonical_payload_kg)                  \
  X(bool, value_present)                                          \
  X(bool, fresh)                                                  \
  X(bool, valid)                                                  \
  X(EvidenceStatus, status)                                       \
  X(EvidenceConfidence, confidence)                               \
  X(std::optional<std::string>, limitation_reason)                \
  X(bool, slots_beyond_declared_count_ignored)                    \
  X(std::int64_t, maximum_station_count)

struct MsfsPayloadSection {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_PAYLOAD_SECTION_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_PAYLOAD_SECTION_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// CG as a fraction of the reference chord, never turned into a metre offset.
#define FLYVANE_MSFS_CG_SECTION_MEMBERS(X)                          \
  X(std::string_view, source)                                       \
  X(std::string_view, source_representation)                        \
  X(Json, raw_value)                                                \
  X(std::string_view, raw_unit)                                     \
  X(std::optional<double>, cg_percent_reference_chord_raw)          \
  X(std::optional<double>, cg_percent_reference_chord_display)      \
  X(std::optional<double>, canonical_cg_offset_m) /* always unset */ \
  X(bool, value_present)                                            \
  X(bool, fresh)                                                    \
  X(bool, valid)                                                    \
  X(EvidenceStatus, status)                                         \
  X(EvidenceConfidence, confidence)                                 \
  X(std::optional<std::string>, limitation_reason)                  \
  X(bool, reference_chord_not_labeled_mean_aerodynamic_chord)

struct MsfsCgSection {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_CG_SECTION_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_CG_SECTION_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The signed zero-fuel longitudinal offset in metres.
#define FLYVANE_XPLANE_CG_SECTION_MEMBERS(X)                       \
  X(std::string_view, source)                                      \
  X(std::string_view, source_representation)                       \
  X(Json, raw_value)                                               \
  X(std::string_view, raw_unit)                                    \
  X(std::optional<double>, canonical_cg_offset_m)                  \
  X(bool, value_present)                                           \
  X(bool, fresh)                                                   \
  X(bool, valid)                                                   \
  X(EvidenceStatus, status)                                        \
  X(EvidenceConfidence, confidence)                                \
  X(std::optional<std::string>, limitation_reason)                 \
  X(bool, signed_value_preserved)                                  \
  X(bool, source_excludes_internal_external_fuel_and_weapons)      \
  X(KeptFreshnessEntry, freshness)

struct XPlaneCgSection {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_CG_SECTION_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_CG_SECTION_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// X-Plane subscribes no empty weight.
#define FLYVANE_XPLANE_EMPTY_WEIGHT_MEMBERS(X)      \
  X(EvidenceStatus, status)                         \
  X(EvidenceConfidence, confidence)                 \
  X(std::optional<std::string_view>, source)        \
  X(std::optional<double>, canonical_value_kg)      \
  X(std::string_view, limitation_reason)

struct XPlaneEmptyWeight {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_EMPTY_WEIGHT_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_EMPTY_WEIGHT_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The diagnostic mass balance; it never changes a canonical value.
#define FLYVANE_MSFS_MASS_BALANCE_MEMBERS(X)               \
  X(bool, comparable)                                      \
  X(std::optional<double>, component_sum_kg)               \
  X(std::optional<double>, gross_weight_kg)                \
  X(std::optional<double>, residual_kg)                    \
  X(std::optional<double>, derived_nonfuel_load_kg)        \
  X(bool, diagnostic_only)                                 \
  X(bool, canonical_values_modified_from_residual)         \
  X(std::optional<std::string_view>, limitation_reason)

struct MsfsMassBalance {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_MASS_BALANCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_MASS_BALANCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_XPLANE_MASS_BALANCE_MEMBERS(X)       \
  X(bool, comparable)                                \
  X(std::optional<double>, component_sum_kg)         \
  X(std::optional<double>, gross_weight_kg)          \
  X(std::optional<double>, residual_kg)              \
  X(bool, diagnostic_only)                           \
  X(bool, canonical_values_modified_from_residual)   \
  X(std::string_view, limitation_reason)

struct XPlaneMassBalance {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_MASS_BALANCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_MASS_BALANCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// The header (generation listed listener_first until bound) and the three flags.
#define FLYVANE_WEIGHT_BALANCE_HEADER_MEMBERS(X) \
  FLYVANE_EVIDENCE_FRAME_HEADER_MEMBERS(X)       \
  X(bool, authority_used)                        \
  X(bool, same_sample_or_fresh_generation_only)  \
  X(bool, representations_are_not_cross_converted)
#define FLYVANE_WEIGHT_BALANCE_VERDICT_MEMBERS(X) \
  X(EvidenceStatus, status)                       \
  X(EvidenceConfidence, confidence)               \
  X(std::vector<std::string_view>, limitations) /* static texts */

#define FLYVANE_MSFS_WEIGHT_BALANCE_EVIDENCE_MEMBERS(X) \
  FLYVANE_WEIGHT_BALANCE_HEADER_MEMBERS(X)              \
  X(WeightSection, gross_weight)                        \
  X(WeightSection, empty_weight)                        \
  X(MsfsPayloadSection, payload)                        \
  X(MsfsCgSection, cg)                                  \
  X(WeightSection, fuel)                                \
  X(MsfsMassBalance, mass_balance)                      \
  FLYVANE_WEIGHT_BALANCE_VERDICT_MEMBERS(X)

struct MsfsWeightBalanceEvidence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_MSFS_WEIGHT_BALANCE_EVIDENCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_MSFS_WEIGHT_BALANCE_EVIDENCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

#define FLYVANE_XPLANE_WEIGHT_BALANCE_EVIDENCE_MEMBERS(X) \
  FLYVANE_WEIGHT_BALANCE_HEADER_MEMBERS(X)                \
  X(XPlaneWeightSection, gross_weight)                    \
  X(XPlanePayloadSection, payload)                        \
  X(XPlaneCgSection, cg)                                  \
  X(XPlaneWeightSection, fuel)                            \
  X(XPlaneEmptyWeight, empty_weight)                      \
  X(XPlaneMassBalance, mass_balance)                      \
  FLYVANE_WEIGHT_BALANCE_VERDICT_MEMBERS(X)

struct XPlaneWeightBalanceEvidence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_XPLANE_WEIGHT_BALANCE_EVIDENCE_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_XPLANE_WEIGHT_BALANCE_EVIDENCE_MEMBERS)
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
};

// Builds the MSFS record from the connector packet into `weight_balance_evidence` and
// writes gross_weight_kg, gross_weight_status and payload_weight_kg on every call (null
// when this packet does not prove them); cg_offset_m is never touched. Reads the sample's
// total_fuel_kg, which the adapter resolves first. `stamps`, when given, are raw_stamps(raw)
// read before.
void apply_msfs_weight_balance(TelemetrySample& sample, const Json& raw, std::string_view profile,
                               double lb_to_kg = LB_TO_KG, const evidence_frame::RawStamps* stamps = nullptr);

// Builds the X-Plane record from the listener payload (values with `_field_freshness`).
// With `materialize` (false for profiles whose normaliser owns the weight fields) it
// also writes gross_weight_kg, gross_weight_status, payload_weight_kg and cg_offset_m from
// fresh, current-generation values only, null otherwise.
void apply_xplane_weight_balance(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                 bool materialize = true);
// The same with the payload's freshness given; `raw`'s own is not read. `stamps`, when
// given, are raw_stamps(raw) read before.
void apply_xplane_weight_balance(TelemetrySample& sample, const Json& raw, const XPlaneFreshness& freshness,
                                 std::string_view profile, bool materialize = true,
                                 const evidence_frame::RawStamps* stamps = nullptr);

// Ties the evidence to the packet the listener accepted and to its generations.
void bind_weight_balance_evidence(TelemetrySample& sample);

}  // namespace flyvane_v2::core
