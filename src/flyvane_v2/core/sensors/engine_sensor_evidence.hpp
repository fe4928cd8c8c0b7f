// Engine sensor evidence with explicit units; it never changes which source decides
// whether an engine runs.
//
// Everything here is pure (no I/O, no clock, no state between calls) and runs on the
// receiving listener's thread on a sample that no other thread sees yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "flyvane_v2/base/held_bytes.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_record.hpp"
#include "flyvane_v2/core/sensors/evidence_vocabulary.hpp"
#include "flyvane_v2/core/telemetry/kept_freshness_entry.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {

class XPlaneFreshness;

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

// The header and the authority members of the record, in key order.
#define FLYVANE_ENGINE_SENSOR_EVIDENCE_MEMBERS(X)                                          \
  FLYVANE_EVIDENCE_FRAME_HEADER_MEMBERS(X)                                                 \
  X(std::optional<std::int64_t>, engine_count)                                             \
  X(Json, engine_count_source) /* the engine diagnostics' entry as it stands, or null */   \
  X(std::int64_t, maximum_engine_count)                                                    \
  X(bool, authority_used)                                                                  \
  X(bool, shadow_only)                                                                     \
  X(bool, engine_running_authority_changed)                                                \
  X(std::string_view, engine_running_authority_change) /* static text */                   \
  X(std::string_view, authority_correction_version) /* static text */

// One observed source of an X-Plane engine reading (the primary dataref, then the fallback).
struct EngineSourceCandidate {
  std::string_view source;  // a key of the builders' source tables
  Json raw_value;           // as the payload held it, made JSON-safe
  std::string_view raw_unit;
  std::optional<double> canonical_value;
  bool fresh = true;
  bool generation_match = true;
  KeptFreshnessEntry freshness;  // the payload's freshness entry for the source, {} when it has none
  EvidenceStatus status = EvidenceStatus::missing;
  std::optional<std::string> limitation_reason;

  [[nodiscard]] std::size_t held_bytes() const noexcept {
    return held_value_bytes(raw_value) + held_value_bytes(freshness) + held_value_bytes(limitation_reason);
  }
};

// Up to N values made where they stand, in order, on first use: the room of the ones never
// made is neither written when its holder is made nor read when the holder is given back.
template <class T, std::size_t N>
class InPlaceRoom {
 public:
  InPlaceRoom() noexcept {}  // NOLINT(modernize-use-equals-default): the room stays unwritten
  InPlaceRoom(const InPlaceRoom&) = delete;
  InPlaceRoom& operator=(const InPlaceRoom&) = delete;
  ~InPlaceRoom() { clear(); }

  // A default value made in the next place (never past N).
  T& emplace_back() {
    T* made = ::new (static_cast<void*>(room_() + size_)) T;
    ++size_;
    return *made;
  }
  // Default values made up to `count` (at most N).
  void make(std::size_t count) {
    while (size_ < count) emplace_back();
  }
  void clear() noexcept {
    for (std::size_t i = size_; i > 0; --i) room_()[i - 1].~T();
    size_ = 0;
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] T& operator[](std::size_t i) noexcept { return room_()[i]; }
  [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return room_()[i]; }

 private:
  [[nodiscard]] T* room_() noexcept { return std::launder(reinterpret_cast<T*>(room_bytes_)); }
  [[nodiscard]] const T* room_() const noexcept { return std::launder(reinterpret_cast<const T*>(room_bytes_)); }

  std::size_t size_ = 0;  // ahead of the room: read with the holder's members before it
  alignas(T) unsigned char room_bytes_[N * sizeof(T)];
};

// The observed sources of one X-Plane reading (the primary dataref, then the fallback),
// made only when an entry has them: most entries (every MSFS one, oil, EGT) have none.
using EngineSourceCandidates = InPlaceRoom<EngineSourceCandidate, 2>;

// A limitation text: none, one of the builders' static texts, or a reason the source gave.
using EngineLimitation = std::variant<std::monostate, std::string_view, std::string>;

// The keys an engine entry writes after its eleven common ones.
enum class EngineEntryForm : std::uint8_t {
  plain,             // not applicable, MSFS N1, N2, oil, EGT
  msfs_fuel_flow,    // + the fuel-flow comparison
  xplane_percent,    // + candidates, candidate_delta_percent, source_conflict
  xplane_fuel_flow,  // + candidates, canonical_delta_kg_h, source_conflict, the fuel-flow comparison
  xplane_oil,        // + freshness, legacy_canonical_label_not_unit_proven
  xplane_egt,        // + freshness, source_status, source_version_min
};

// One engine's entry of a sensor section.
struct EngineSensorEntry {
  std::int64_t engine_index = 0;
  std::string_view raw_source;  // a key of the builders' source tables
  Json raw_value;               // made JSON-safe
  std::string_view raw_unit;
  std::optional<double> canonical_value;
  std::string_view canonical_unit;
  bool fresh = true;
  bool generation_match = true;
  EvidenceStatus status = EvidenceStatus::missing;
  EvidenceConfidence confidence = EvidenceConfidence::none;
  EngineLimitation limitation_reason;
  EngineEntryForm form = EngineEntryForm::plain;
  std::optional<double> candidate_delta;  // between the first two usable candidates
  KeptFreshnessEntry freshness;           // X-Plane oil and EGT
  std::string_view legacy_raw_unit;       // fuel flow
  Json legacy_accepted_for_authority;     // fuel flow: the engine state evidence's accepted entry
  // Last: an entry without candidates touches none of the lines their room spans.
  EngineSourceCandidates candidates;  // X-Plane N1, N2, fuel flow

  [[nodiscard]] std::size_t held_bytes() const noexcept;
};

// The keys a sensor section writes after its six common ones.
enum class EngineSectionForm : std::uint8_t { plain, msfs_fuel_flow, xplane_fuel_flow, xplane_oil, xplane_egt };

inline constexpr std::size_t ENGINE_SENSOR_SECTION_COUNT = 5;
inline constexpr std::size_t ENGINE_SENSOR_ENGINE_SLOTS = 4;  // MAX_ENGINE_EVIDENCE_ENGINES

// The entries of a sensor section that a builder fills, one per engine the aircraft has,
// made in engine order.
using EngineSensorEntries = InPlaceRoom<EngineSensorEntry, ENGINE_SENSOR_ENGINE_SLOTS>;

// The slots past the engines an aircraft has read alike but for their source key, so they
// are written from this form when the section is, instead of being kept as entries.
struct EngineNotApplicableForm {
  const std::array<std::string, ENGINE_SENSOR_ENGINE_SLOTS>* sources = nullptr;  // a builder's static table
  std::string_view raw_unit;
  std::string_view canonical_unit;
};

struct EngineSensorSection {
  std::string_view selected_source;  // static text
  std::size_t applicable = 0;       // the first `applicable` engines; the others are not applicable
  std::string_view canonical_key;   // names the list of the applicable engines' canonical values
  bool coverage_complete = false;
  EvidenceStatus status = EvidenceStatus::missing;
  EvidenceConfidence confidence = EvidenceConfidence::none;
  EngineSectionForm form = EngineSectionForm::plain;
  EngineNotApplicableForm not_applicable;  // the slots from `applicable` on
  // Last: the slots an aircraft lacks leave their room untouched.
  EngineSensorEntries engines;  // the applicable engines' entries

  // The applicable engines' canonical values, in engine order.
  [[nodiscard]] std::vector<std::optional<double>> canonical_values() const;
};

// The sensor sections n1, n2, fuel_flow, oil_temperature and egt, then coverage,
// applicability and limitations (texts per simulator).
struct EngineSensorSections {
  // Provided, not defaulted: make_shared value-initialises, which for an implicit
  // constructor zeroes the whole record (13 KB) before constructing every member anyway.
  EngineSensorSections() noexcept {}  // NOLINT(modernize-use-equals-default)

  std::array<EngineSensorSection, ENGINE_SENSOR_SECTION_COUNT> sensors;
  std::vector<std::int64_t> ignored_extra_indices;
  std::string_view applicability_reason;
  std::span<const std::string_view> limitations;

  // Its shared block with the sections in it (their rooms included) and what the entries hold.
  [[nodiscard]] std::size_t held_bytes() const noexcept;
  // Whether both write the same text: an aircraft standing still builds sections that read
  // alike packet after packet, while the record around them names each packet.
  [[nodiscard]] bool alike(const EngineSensorSections& other) const;
};

// The sample's `engine_sensor_evidence`. The sections are shared, so binding the record
// to the accepted packet copies only the header.
struct EngineSensorEvidence {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_ENGINE_SENSOR_EVIDENCE_MEMBERS)
  std::shared_ptr<const EngineSensorSections> sections;  // written after the members above

  // The sections are most of what the record holds: counted whole, as if it owned them
  // alone (a cache that keeps records sharing them counts them once itself).
  [[nodiscard]] std::size_t held_bytes() const noexcept {
    return FLYVANE_HELD_BYTES_OF(FLYVANE_ENGINE_SENSOR_EVIDENCE_MEMBERS) + (sections != nullptr ? sections->held_bytes() : 0);
  }

  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;
  // The member `key` of to_json(); a header or authority member or a sensor section is
  // written alone. Null when the form has none.
  [[nodiscard]] Json member_json(std::string_view key) const;

 private:
  template <class Out>
  void write(Out& writer) const;
};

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
// `lb_to_kg` is kilograms per pound (the adapter passes 0.45359237). `stamps`, when given,
// are raw_stamps(raw) read before.
void apply_msfs_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                       double lb_to_kg, const evidence_frame::RawStamps* stamps = nullptr);

// The X-Plane evidence with explicit units; the legacy compatibility fields stay.
// Writes engine_egt_c only when `materialize_egt` is true.
void apply_xplane_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, std::string_view profile,
                                         bool materialize_egt = true);
// The same with the payload's freshness given; `raw`'s own is not read. `stamps`, when
// given, are raw_stamps(raw) read before.
void apply_xplane_engine_sensor_evidence(TelemetrySample& sample, const Json& raw, const XPlaneFreshness& freshness,
                                         std::string_view profile, bool materialize_egt = true,
                                         const evidence_frame::RawStamps* stamps = nullptr);

}  // namespace flyvane_v2::core
