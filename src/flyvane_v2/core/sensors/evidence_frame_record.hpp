// The typed header that the engine, spoiler and weight-and-balance evidence records
// share: schema, simulator, profile, observed_at and the generation block. A record lists
// the header members first (FLYVANE_EVIDENCE_FRAME_HEADER_MEMBERS) so they stay flat in
// its JSON form. The builders and the binding are in evidence_frame_detail.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The header holds raw values as they stand.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core::evidence_frame {

// Build-time order of the generation block: the engine and spoiler records use
// `common`; the weight-and-balance record lists listener_packet_sequence before
// source_packet_sequence until it is bound.
enum class GenerationKeyOrder { common, listener_first };

// The seven-key generation block: connector_instance_id, connector_packet_sequence,
// source_packet_sequence, listener_packet_sequence, source_generation,
// aircraft_identity_generation, profile_generation (the two sequences swapped in the
// listener_first order).
struct GenerationBlock {
  Json connector_instance_id;  // as the packet held it, made safe (json_raw); text or null once bound
  std::optional<std::int64_t> connector_packet_sequence;
  std::optional<std::int64_t> source_packet_sequence;
  std::optional<std::int64_t> listener_packet_sequence;
  std::optional<std::int64_t> source_generation;
  std::optional<std::int64_t> aircraft_identity_generation;
  std::optional<std::int64_t> profile_generation;
  GenerationKeyOrder order = GenerationKeyOrder::common;

  [[nodiscard]] std::size_t held_bytes() const noexcept { return held_value_bytes(connector_instance_id); }
  [[nodiscard]] Json to_json() const;
  void write_json(pyjson::TextWriter& writer) const;

 private:
  template <class Out>
  void write(Out& out) const;
};

// The first five members of every record, X(type, name) rows a record's member list
// starts with: schema, simulator, profile (profile_label), observed_at (the raw packet's
// connector_sent_at_utc as it stands, null when absent) and generation.
#define FLYVANE_EVIDENCE_FRAME_HEADER_MEMBERS(X)                   \
  X(std::string_view, schema) /* static text */                    \
  X(std::string_view, simulator) /* static text */                 \
  X(std::string, profile)                                          \
  X(::flyvane_v2::Json, observed_at)                               \
  X(::flyvane_v2::core::evidence_frame::GenerationBlock, generation)

struct RecordHeader {
  FLYVANE_EVIDENCE_RECORD_MEMBERS(FLYVANE_EVIDENCE_FRAME_HEADER_MEMBERS)
  FLYVANE_HELD_BYTES(FLYVANE_EVIDENCE_FRAME_HEADER_MEMBERS)
  [[nodiscard]] Json to_json() const;
};

// What a header reads from one raw packet: its connector_sent_at_utc and its generation
// block (common order). Read once where several builders stamp records of one payload.
struct RawStamps {
  Json observed_at;
  GenerationBlock generation;
};
[[nodiscard]] RawStamps raw_stamps(const Json& raw);
// The same for a pass that hands them to several builders: none when reading them throws,
// so each builder reads them itself and fails on its own.
[[nodiscard]] std::optional<RawStamps> raw_stamps_or_none(const Json& raw) noexcept;

}  // namespace flyvane_v2::core::evidence_frame
