// The sensor evidence frame that the engine, spoiler and weight-and-balance records share:
// the record header with its generation block, raw values read caseless and made safe for
// strict JSON, the X-Plane freshness observation and the binding of a finished record to
// the packet and generations that a listener accepted. Not part of any evidence module's
// surface; the sensor modules and their tests include this header. Values are read with
// json_readers (numbers only; sequences and generations as non-negative whole numbers): a
// boolean is never a number here, and no record ever holds a non-finite number.
//
// Pure functions, run on the receiving listener's thread on a sample no other thread sees yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// XPlaneObservation holds a freshness entry by value.
#include "flyvane_v2/base/caseless_index.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/evidence_frame_record.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"
#include "flyvane_v2/core/telemetry/kept_freshness_entry.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::core {
class XPlaneFreshness;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core::evidence_frame {

// The value made safe for strict JSON: a non-finite float becomes the text "NaN",
// "Infinity" or "-Infinity"; everything else is returned unchanged in its own type.
[[nodiscard]] Json json_raw(const Json& value);
// `out` = json_raw(value). A number or boolean written over one of the same type is
// written in place: a candidate refilled sample after sample mostly holds last sample's.
void assign_json_raw(Json& out, const Json& value);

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
  ~RawLookup();  // one body for every builder

  // The same value raw_value(raw, source) gives.
  [[nodiscard]] const Json& operator()(std::string_view source) const;

 private:
  CaselessIndex index_;  // full case folding, the first key winning
};

// "default" for an empty profile name, otherwise the name unchanged (no trimming).
[[nodiscard]] std::string profile_label(std::string_view profile);

// The block read from a raw packet by exact key: listener_packet_sequence falls back to
// msfs_listener_packet_sequence, source_generation to connector_source_generation,
// profile_generation to runtime_adapter_hint_generation. The second key is read when the
// first gives null or 0; sequences and generations that are not whole non-negative
// numbers are null.
[[nodiscard]] GenerationBlock generation_block_from_raw(const Json& raw,
                                                        GenerationKeyOrder order = GenerationKeyOrder::common);

// The same keys, in the common order, from the accepted sample's listener stamps;
// connector_packet_sequence is the sample's source_packet_sequence only when sim is "msfs".
[[nodiscard]] GenerationBlock generation_block_from_sample(const TelemetrySample& sample);

// The header of a record built from a raw packet (generation_block_from_raw); `stamps`,
// when given, are that packet's, read before.
[[nodiscard]] RecordHeader record_header(std::string_view schema, std::string_view simulator, std::string_view profile,
                                         const Json& raw, GenerationKeyOrder order = GenerationKeyOrder::common,
                                         const RawStamps* stamps = nullptr);

// The first five members of a record, for fill_header.
struct HeaderPlaces {
  std::string_view& schema;
  std::string_view& simulator;
  std::string& profile;
  Json& observed_at;
  GenerationBlock& generation;
};
// Writes record_header's values straight into a record's header members (default ones), with
// no header made and moved: one body for every record.
void fill_header(const HeaderPlaces& places, std::string_view schema, std::string_view simulator,
                 std::string_view profile, const Json& raw, GenerationKeyOrder order, const RawStamps* stamps);
template <class Record>
void fill_header(Record& record, std::string_view schema, std::string_view simulator, std::string_view profile,
                 const Json& raw, GenerationKeyOrder order, const RawStamps* stamps) {
  fill_header(HeaderPlaces{record.schema, record.simulator, record.profile, record.observed_at, record.generation},
              schema, simulator, profile, raw, order, stamps);
}


// One X-Plane payload value read together with its `_field_freshness` entry.
struct XPlaneObservation {
  const Json* value = nullptr;         // raw_value() of the key: never null, points into the payload or a shared null
  std::optional<double> number;        // json_readers::finite of the value, numbers only, fresh or not
  bool fresh = true;                   // only an entry whose "fresh" is the boolean true is fresh
  bool generation_match = true;        // false when the not-fresh reason names a generation
  std::optional<std::string> reason;   // null when fresh; the entry's reason as text, else "stale"
  KeptFreshnessEntry entry;            // the freshness entry kept; {} when there is none

  [[nodiscard]] const Json& raw() const;
};

// Without a `_field_freshness` mapping every value counts as fresh and of the current
// generation. With one, a present value without an entry is neither fresh nor matched
// ("freshness_evidence_missing"); an absent value without an entry counts as fresh.
[[nodiscard]] XPlaneObservation xplane_observation(const Json& payload, std::string_view source);
// The same with the payload's freshness given; `payload`'s own is not read.
[[nodiscard]] XPlaneObservation xplane_observation(const Json& payload, const XPlaneFreshness& freshness,
                                                   std::string_view source);

// Rebinds the header of one record to the accepted sample: observed_at becomes the
// sample's received_at_utc when that is non-empty (else stays), generation becomes
// generation_block_from_sample.
void rebind_header(const TelemetrySample& sample, Json& observed_at, GenerationBlock& generation);

// Rebinds one evidence record of the sample. A record of type Record is replaced by its
// bound copy; a mapping a caller set is bound key by key (observed_at added last when
// absent, the key order kept); a field that is unset or holds no mapping is left alone.
// Calling it twice gives the same result as once.
void bind_record(TelemetrySample& sample, TelemetrySample::Record TelemetrySample::*field);
template <class Record>
void bind_record(TelemetrySample& sample, TelemetrySample::Record TelemetrySample::*field) {
  // Rebound in place when the sample holds the record alone (the pass just built it).
  if (Record* sole = (sample.*field).template sole_record<Record>()) {
    rebind_header(sample, sole->observed_at, sole->generation);
    return;
  }
  if (const Record* record = (sample.*field).template get<Record>()) {
    Record bound = *record;
    rebind_header(sample, bound.observed_at, bound.generation);
    sample.*field = Evidence::of(std::move(bound));
    return;
  }
  bind_record(sample, field);
}

}  // namespace flyvane_v2::core::evidence_frame
