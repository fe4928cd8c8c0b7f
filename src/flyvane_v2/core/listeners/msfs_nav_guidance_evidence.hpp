// MSFS navigation guidance evidence, beside the normal pipeline and for diagnostics only: the
// connector's raw HSI/NAV needles (its "msfs_nav_diagnostics" block) set beside the localizer
// and glideslope deviations the sample already holds, with a parity status saying why the two
// cannot be compared numerically yet. Needle units and sign are not proven to map onto dots,
// so no row ever reads "match" or "mismatch". It decides nothing about the flight.
//
// The snapshot is built typed and written as JSON only when someone reads it: the receive
// thread builds one per packet, while diagnostics read a few per minute.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/msfs_udp_listener_collaborators.hpp"

namespace flyvane_v2 {
class CaselessIndex;
}

namespace flyvane_v2::core {

struct TelemetrySample;

inline constexpr std::string_view MSFS_NAV_GUIDANCE_EVIDENCE_SCHEMA = "flyvane_v2.msfs_nav_guidance_evidence.v1";
inline constexpr std::string_view MSFS_NAV_GUIDANCE_TRANSITION_SCHEMA = "flyvane_v2.msfs_nav_guidance_transition.v1";
inline constexpr std::string_view MSFS_NAV_GUIDANCE_CONNECTOR_SCHEMA = "flyvane_v2.msfs_nav_connector_raw.v1";
inline constexpr std::int64_t MSFS_NAV_GUIDANCE_MAX_TRANSITIONS = 128;
// Published vocabularies; nothing checks values against them.
inline constexpr std::array<std::string_view, 9> MSFS_NAV_GUIDANCE_PARITY_STATUSES{
    "match",      "mismatch",        "stale",          "raw_missing",        "normalized_missing",
    "raw_invalid", "source_ambiguous", "not_comparable", "generation_mismatch"};
inline constexpr std::array<std::string_view, 10> MSFS_NAV_GUIDANCE_SEMANTIC_VALIDITY_STATES{
    "valid_localizer", "valid_glideslope", "missing",           "value_present_but_invalid",
    "stale",           "unproven",         "source_ambiguous",  "non_localizer_cdi",
    "non_glideslope_vertical_guidance",    "generation_mismatch"};

namespace msfs_nav_guidance_detail {

using SystemTime = std::chrono::system_clock::time_point;

// ---- value rules (each reads absent for nullptr) ----
[[nodiscard]] std::optional<double> finite(const Json* value);          // JSON numbers only
[[nodiscard]] std::optional<double> adapter_float(const Json* value);   // the MSFS adapter's own rule
[[nodiscard]] std::optional<std::int64_t> nonnegative_int(const Json* value);
[[nodiscard]] std::optional<bool> optional_bool(const Json* value);     // true and false only
[[nodiscard]] std::optional<std::string> bounded_text(const Json* value, std::size_t maximum = 128);
[[nodiscard]] std::optional<SystemTime> parse_utc(const Json* value);

// Exact key first, else the first member in packet order whose key case-folds alike.
struct Lookup {
  bool found = false;
  std::string_view key;  // as spelled in the packet
  const Json* value = nullptr;
};
[[nodiscard]] Lookup lookup(const CaselessIndex& index, std::string_view key);

enum class Kind : std::uint8_t { loc, gs };
inline constexpr std::array<std::string_view, 6> LOC_NORMALIZED_ALIASES{
    "loc_dev_dots",     "localizer_deviation_dots", "localizer_dev_dots",
    "nav_loc_dev_dots", "nav1_loc_dev_dots",        "nav1_localizer_deviation_dots"};
inline constexpr std::array<std::string_view, 6> GS_NORMALIZED_ALIASES{
    "gs_dev_dots",     "glideslope_deviation_dots", "glideslope_dev_dots",
    "nav_gs_dev_dots", "nav1_gs_dev_dots",          "nav1_glideslope_deviation_dots"};

// The legacy normalised deviation as the adapter would have taken it, and whether any alias
// was in the packet at all (to tell a rejected candidate from none).
struct NormalizedInput {
  std::optional<std::string> alias;
  std::optional<double> value;
  bool candidate_seen = false;
};
[[nodiscard]] NormalizedInput normalized_input(const CaselessIndex& index, Kind kind);

enum class Match : std::uint8_t { match, mismatch, unknown };
struct Comparison {
  std::string_view name;
  bool textual = false;
  std::optional<std::string> raw_text;
  std::optional<std::string> normalized_text;
  std::optional<std::int64_t> raw_number;
  std::optional<std::int64_t> normalized_number;
  Match status = Match::unknown;
};
struct GenerationBinding {
  std::string_view status;  // "current", "partial" or "mismatch"
  std::array<Comparison, 7> comparisons;
  [[nodiscard]] bool mismatch() const noexcept { return status == "mismatch"; }
};
[[nodiscard]] GenerationBinding generation_binding(const Json& packet, const Json& nav, const TelemetrySample& sample,
                                                   bool raw_nav_present);

struct TransportState {
  bool raw_nav_present = false;
  std::optional<bool> fresh;
  std::string_view reason;
  std::optional<double> source_age_ms;
  std::optional<std::string> nav_observed_at_utc;
  std::optional<std::string> accepted_packet_received_at_utc;
  std::optional<std::int64_t> nav_sequence;
  std::optional<std::int64_t> connector_packet_sequence;
  std::optional<std::int64_t> listener_packet_sequence;
};
[[nodiscard]] TransportState transport_state(const Json& nav, bool raw_nav_present, const GenerationBinding& generation,
                                             const TelemetrySample& sample);

struct SourceSelection {
  std::string_view selected = "unknown";
  std::string_view confidence = "unknown";
  std::string_view reason = "gps_drives_nav1_unavailable";
  std::string_view autopilot_receiver = "unknown";
  std::optional<double> autopilot_raw;
  std::optional<bool> gps_drives_nav1;
  std::optional<std::string_view> limitation;
};
[[nodiscard]] SourceSelection source_selection(const Json& raw_nav);

struct SemanticState {
  std::string_view state;
  std::string_view reason;
};
[[nodiscard]] SemanticState semantic_state(Kind kind, std::optional<double> raw_value, std::optional<bool> raw_validity,
                                           std::optional<bool> raw_has_localizer,
                                           std::optional<bool> receiver_capability, const SourceSelection& selection,
                                           const TransportState& transport, const GenerationBinding& generation);

struct GuidanceRow {
  Kind kind = Kind::loc;
  std::optional<double> normalized_value_dots;
  std::optional<std::string> legacy_normalized_source;
  std::optional<double> legacy_normalized_age_ms;
  std::optional<bool> legacy_normalized_fresh;
  NormalizedInput normalized_input;
  std::optional<double> raw_deviation_value;
  std::string_view raw_range_status;
  std::optional<bool> raw_validity;
  std::optional<bool> raw_has_localizer;
  std::string_view selected_receiver;
  std::optional<bool> receiver_capability;
  std::optional<bool> gps_drives_nav;
  bool transport_present = false;
  std::optional<bool> transport_fresh;
  SemanticState semantic;
  std::string_view parity_status;
  std::string_view limitation_reason;
};
[[nodiscard]] GuidanceRow guidance_row(Kind kind, const CaselessIndex& packet_index, const Json& raw_nav,
                                       const TelemetrySample& sample, const SourceSelection& selection,
                                       const TransportState& transport, const GenerationBinding& generation);

// What one raw NAV key held: a flag, a text cut to 64 characters or a finite number.
using ReceiverValue = std::variant<bool, double, std::string>;
inline constexpr std::size_t RAW_RECEIVER_FIELD_COUNT = 31;
extern const std::array<std::string_view, RAW_RECEIVER_FIELD_COUNT> RAW_RECEIVER_FIELDS;
struct ReceiverState {
  std::array<std::optional<ReceiverValue>, RAW_RECEIVER_FIELD_COUNT> values;
  [[nodiscard]] const std::optional<ReceiverValue>& get(std::string_view field) const;
};
[[nodiscard]] ReceiverState bounded_raw_receiver_state(const Json& raw_nav);

struct Snapshot {
  std::optional<std::string> observed_at_utc;
  Json connector_schema;  // the block's "schema_version" as it came
  std::optional<std::string> connector_instance_id;
  std::optional<std::int64_t> connector_packet_sequence;
  std::optional<std::int64_t> listener_packet_sequence;
  GenerationBinding generation;
  TransportState transport;
  SourceSelection selection;
  GuidanceRow loc;
  GuidanceRow gs;
  ReceiverState receiver;
};
// `index`, when given, must be bound to `raw_packet`; without one the builder makes its own.
[[nodiscard]] Snapshot build_snapshot(const Json& raw_packet, const TelemetrySample& sample,
                                      const CaselessIndex* index = nullptr);
[[nodiscard]] Json to_json(const GenerationBinding& binding);
[[nodiscard]] Json to_json(const TransportState& transport);
[[nodiscard]] Json to_json(const SourceSelection& selection);
[[nodiscard]] Json to_json(const GuidanceRow& row);
[[nodiscard]] Json to_json(const ReceiverState& receiver);
[[nodiscard]] Json to_json(const Snapshot& snapshot);

}  // namespace msfs_nav_guidance_detail

// The diagnostic-only guidance snapshot of one accepted packet and the sample made from it
// (12 keys, from "schema" to "authority_used"). Pure; changes neither argument.
[[nodiscard]] Json build_msfs_nav_guidance_evidence(const Json& raw_packet, const TelemetrySample& normalized_sample,
                                                    const CaselessIndex* index = nullptr);

// The latest guidance snapshot and a bounded history of its material changes over one
// listener run. record() runs on the receive thread, summary() and transitions() on readers'
// threads: the snapshot and its signature are made outside the lock, state changes under
// it, and readers get their own copies.
class MSFSNavGuidanceEvidenceTracker final : public MSFSEvidenceTracker {
 public:
  static constexpr std::int64_t COUNTER_MAX = 2147483647;

  // Fractions truncate toward zero; the limit is clamped into 1..128.
  explicit MSFSNavGuidanceEvidenceTracker(double max_transitions = MSFS_NAV_GUIDANCE_MAX_TRANSITIONS);

  void record(const Json& payload, const TelemetrySample& sample) override;
  void clear() override;
  [[nodiscard]] Json summary() const override;
  [[nodiscard]] Json transitions() const override;
  [[nodiscard]] std::int64_t max_transitions() const noexcept { return max_transitions_; }

  // The material state a transition is told by: moving needles, sequence numbers, times
  // and reason texts are not part of it.
  struct Signature {
    std::array<std::string_view, 7> texts;  // source, autopilot receiver, loc/gs semantic and parity, binding status
    std::array<std::optional<bool>, 8> flags;
    std::array<bool, 4> presence;           // loc/gs value and raw value present
    std::optional<std::string> source_instance_id;
    std::array<std::optional<std::int64_t>, 3> generations;
    std::array<std::optional<msfs_nav_guidance_detail::ReceiverValue>, 4> receivers;
  };

 private:
  const std::int64_t max_transitions_;
  mutable std::mutex lock_;
  std::optional<msfs_nav_guidance_detail::Snapshot> latest_;
  std::optional<Signature> signature_;
  std::deque<Json> transitions_;
  std::int64_t packets_observed_ = 0;
};

}  // namespace flyvane_v2::core
