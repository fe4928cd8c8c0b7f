// MSFS air/ground field provenance, beside the normal pipeline and for diagnostics only:
// which raw key of the connector packet fed each of seven air/ground fields of the sample,
// whether that raw key was in the packet, and whether packet and sample carry one generation
// context. It decides nothing: every row says "authority" "diagnostic_only". Pure functions;
// they run on the MSFS listener's receive thread once per accepted packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_collaborators.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2 {
class CaselessIndex;
}

namespace flyvane_v2::core {

struct TelemetrySample;

inline constexpr std::string_view MSFS_AIR_GROUND_FIELD_EVIDENCE_SCHEMA = "flyvane_v2.msfs_air_ground_field_evidence.v1";
inline constexpr std::string_view MSFS_AIR_GROUND_FIELD_EVIDENCE_SUMMARY_SCHEMA =
    "flyvane_v2.msfs_air_ground_field_evidence_summary.v1";
inline constexpr std::string_view MSFS_AIR_GROUND_FIELD_EVIDENCE_TRANSITIONS_SCHEMA =
    "flyvane_v2.msfs_air_ground_field_evidence_transitions.v1";
inline constexpr std::array<std::string_view, 7> MSFS_AIR_GROUND_TARGET_FIELDS{
    "on_ground", "wow", "radio_alt_ft", "alt_agl_ft", "gs_kts", "ias_kts", "vs_fpm"};

// What one field's row says of its sources and its value. The texts held as views are the
// module's own literals. It is a function of what the row reads of the packet and the sample
// (not of the packet's sequences), so rows of consecutive packets that read alike share it.
struct MSFSAirGroundFieldSelection {
  enum class FallbackFrom : std::uint8_t { none, plane_alt_above_ground, wheel_sources };

  bool value_present = false;
  std::optional<std::string> selected_source{};
  std::optional<std::string> source_identity{};  // also the corroboration identity
  std::vector<std::string> component_sources{};
  std::string_view source_kind{};
  std::string_view selection_kind{};
  std::string selection_reason{};
  bool fallback_used = false;
  FallbackFrom fallback_from = FallbackFrom::none;
  bool raw_source_present_in_current_packet = false;
  std::string_view confidence{};
  std::string limitation{};
  bool sanitized_or_invalid = false;

  [[nodiscard]] std::size_t held_bytes() const noexcept {
    return held_value_bytes(selected_source) + held_value_bytes(source_identity) + held_value_bytes(component_sources) +
           held_value_bytes(selection_reason) + held_value_bytes(limitation);
  }
};

// One field's provenance row: its selection and this packet's stamp.
struct MSFSAirGroundFieldRow {
  using FallbackFrom = MSFSAirGroundFieldSelection::FallbackFrom;

  std::string_view normalized_field{};
  std::shared_ptr<const MSFSAirGroundFieldSelection> selection{};  // null reads as an empty one
  bool transport_fresh = false;
  std::string_view transport_freshness_reason{};
  std::optional<std::int64_t> source_packet_sequence{};
  std::optional<std::int64_t> listener_packet_sequence{};
  // The sample's id, one text all rows of a record share (null: absent).
  std::shared_ptr<const std::string> source_instance_id{};
  std::optional<std::int64_t> source_generation{};
  std::optional<std::int64_t> aircraft_identity_generation{};
  std::optional<std::int64_t> profile_generation{};
  std::string_view generation_binding_status{};  // "current", "partial" or "mismatch"

  [[nodiscard]] const MSFSAirGroundFieldSelection& selected() const noexcept;
  // The selection is counted whole in every row that shares it: a bound on held bytes reads
  // the record as if it owned its texts, as it did when each row had its own.
  [[nodiscard]] std::size_t held_bytes() const noexcept {
    return selected().held_bytes() + (source_instance_id != nullptr ? held_value_bytes(*source_instance_id) : 0);
  }
  // The twenty-seven keys in order.
  [[nodiscard]] Json to_json() const;
};

// The provenance of one accepted packet and the sample made from it, as the sample holds it:
// typed, so that the tracker reads it without its document, which is written only for a
// reader of the sample.
struct MSFSAirGroundFieldEvidence {
  std::string_view generation_binding_status{};
  std::array<MSFSAirGroundFieldRow, MSFS_AIR_GROUND_TARGET_FIELDS.size()> fields{};  // in target order

  [[nodiscard]] std::size_t held_bytes() const noexcept { return held_value_bytes(fields); }

  // {"schema", "authority", "authority_used", "generation_binding_status", "fields", "relationships"}.
  [[nodiscard]] Json to_json() const;
};

// The diagnostic-only provenance of one accepted packet and the sample made from it.
// `index`, when given, is a casefold/last-wins index bound to `raw_packet` that other
// readers of the packet share; without one the builder makes its own.
[[nodiscard]] MSFSAirGroundFieldEvidence build_msfs_air_ground_field_record(const Json& raw_packet,
                                                                            const TelemetrySample& normalized_sample,
                                                                            const CaselessIndex* index = nullptr);
// Builds the records of one stream's packets in turn, on one thread: a row that reads the packet
// and the sample as its row of the packet before did shares that row's selection, and only
// its stamp (sequences, instance, generations, binding) is written for the new packet. Each
// record is the one build_msfs_air_ground_field_record gives.
class MSFSAirGroundFieldRecordBuilder {
 public:
  [[nodiscard]] MSFSAirGroundFieldEvidence build(const Json& raw_packet, const TelemetrySample& normalized_sample,
                                                 const CaselessIndex* index = nullptr);

 private:
  struct KeptRow {
    std::string reads;  // what the row read, written by the builder's own reader
    std::shared_ptr<const MSFSAirGroundFieldSelection> selection;
  };
  std::array<KeptRow, MSFS_AIR_GROUND_TARGET_FIELDS.size()> kept_{};
  std::string reads_;  // this packet's reads of one row (its storage reused)
  // The sample's instance id as the rows share it, kept while the stream's id stays the same.
  std::shared_ptr<const std::string> instance_id_;
};

// The same as its document.
[[nodiscard]] Json build_msfs_air_ground_field_evidence(const Json& raw_packet, const TelemetrySample& normalized_sample,
                                                        const CaselessIndex* index = nullptr);

// Per-field counters and a bounded history of material provenance changes over one listener
// run. record() runs on the receive thread, clear() where the listener starts, summary() and
// transitions() on any reader's thread: one lock guards the state, signatures and copies are
// made outside it, and readers get deep copies.
class MSFSAirGroundFieldEvidenceTracker final : public MSFSEvidenceTracker {
 public:
  static constexpr std::int64_t MAX_TRANSITIONS = 128;
  static constexpr std::int64_t COUNTER_MAX = 2147483647;

  explicit MSFSAirGroundFieldEvidenceTracker(std::int64_t max_transitions = MAX_TRANSITIONS);

  void record(const Json& payload, const TelemetrySample& sample) override;
  void clear() override;
  [[nodiscard]] Json summary() const override;
  [[nodiscard]] Json transitions() const override;
  [[nodiscard]] std::int64_t max_transitions() const noexcept { return max_transitions_; }

  // A row's material state: a change of it writes a transition.
  struct RowSignature {
    Json selected_source;
    Json source_identity;
    bool value_present = false;
    Json normalized_boolean;
    bool fallback_used = false;
    Json selection_kind;
    Json source_generation;
    Json aircraft_identity_generation;
    Json profile_generation;
    Json generation_binding_status;
    Json transport_fresh;
    Json sanitized_or_invalid;
    [[nodiscard]] bool operator==(const RowSignature&) const = default;
  };

 private:
  struct FieldCounts {
    std::int64_t packets_observed = 0;
    std::int64_t value_present_count = 0;
    std::int64_t value_missing_count = 0;
    std::vector<std::pair<std::string, std::int64_t>> selected_source_counts;  // sorted by source
    std::int64_t fallback_count = 0;
    std::int64_t sanitized_or_invalid_count = 0;
    std::int64_t generation_mismatch_count = 0;
    std::int64_t current_packet_observation_count = 0;
    Json last_selected_source = nullptr;
    Json last_transport_fresh = nullptr;
    Json last_selection_reason = nullptr;
  };

  const std::int64_t max_transitions_;
  mutable std::mutex lock_;
  std::array<FieldCounts, MSFS_AIR_GROUND_TARGET_FIELDS.size()> field_counts_{};
  std::array<std::optional<RowSignature>, MSFS_AIR_GROUND_TARGET_FIELDS.size()> last_signatures_{};
  std::deque<Json> transitions_;
  std::int64_t packet_count_ = 0;
  // The sample's own snapshot, shared: evidence is immutable once the sample is published
  // (a writer copies first), so holding it is a deep copy that costs nothing per packet.
  Evidence last_evidence_;
};

namespace msfs_air_ground_detail {

// The readers and the generation binding the rows share (exposed for tests).
struct Lookup {
  bool present = false;
  std::optional<std::string> key;  // as spelled in the packet
  const Json* value = nullptr;     // points into the packet; may be a JSON null
};
[[nodiscard]] Lookup lookup(const CaselessIndex& index, std::string_view source);
[[nodiscard]] std::optional<double> finite(const Json& value);
[[nodiscard]] std::optional<bool> contact_bool(const Json& value);
[[nodiscard]] std::optional<std::int64_t> nonnegative_int(const Json& value);
[[nodiscard]] std::optional<std::string> source_instance_id(const Json& raw);
[[nodiscard]] std::string source_identity(std::string_view source);
[[nodiscard]] bool is_canonical_simconnect_source(const std::optional<std::string>& source);
// (status, limitation): "current" with none, "partial" or "mismatch" with their limitation.
[[nodiscard]] std::pair<std::string, std::optional<std::string>> generation_binding(const Json& raw,
                                                                                    const TelemetrySample& sample);

}  // namespace msfs_air_ground_detail

}  // namespace flyvane_v2::core
