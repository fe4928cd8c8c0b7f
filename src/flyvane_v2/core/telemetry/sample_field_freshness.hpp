// A sample's field freshness read entry by entry. The X-Plane listener publishes an RREF
// payload's map typed and has its JSON written only for a reader of the whole map; a
// reader of a few entries reads them here, each written alone from its record on the
// first ask, and the whole map is left unwritten. Any other map is read as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/telemetry/evidence_record.hpp"

namespace flyvane_v2::core {

class FieldFreshnessEntry;
class FieldFreshnessMap;
struct TelemetrySample;

// A deferred field freshness that its owner writes from a typed map.
class TypedFieldFreshness : public Evidence::DeferredJson {
 public:
  // The map value() is written from; nullptr when there is none (value() is then whole).
  [[nodiscard]] virtual const FieldFreshnessMap* typed_field_freshness() const noexcept = 0;
  // The same map, kept for as long as the result lives without what else its owner holds.
  [[nodiscard]] virtual std::shared_ptr<const FieldFreshnessMap> shared_typed_field_freshness() const = 0;
  // Whether value() is written already (then reading it costs nothing more).
  [[nodiscard]] virtual bool value_written() const noexcept = 0;
};

// The same field freshness holding nothing of the document it was published in: a typed
// map alone (its JSON written on the first read, as the payload's would be), a value that
// lives inside a payload copied out, any other value shared as it is. For a copy of a
// sample that outlives its datagram's payload by minutes.
[[nodiscard]] Evidence detached_field_freshness(const Evidence& freshness);

// What a field freshness keeps alive, in bytes: a typed map by what it holds (its records'
// block, items, index and entries' own parts) and its JSON once written, a JSON map by its
// nodes and texts; nothing for a value some other owner writes.
[[nodiscard]] std::size_t field_freshness_held_bytes(const Evidence& freshness);

// One reader's view of one sample's map; the sample must outlive it.
class SampleFieldFreshness {
 public:
  explicit SampleFieldFreshness(const TelemetrySample& sample);
  ~SampleFieldFreshness();
  SampleFieldFreshness(const SampleFieldFreshness&) = delete;
  SampleFieldFreshness& operator=(const SampleFieldFreshness&) = delete;

  // What `sample.field_freshness->is_object()` answers.
  [[nodiscard]] bool is_object() const noexcept;
  // The entry under `key` as the map's JSON holds it; nullptr when the map holds none (or
  // is not a mapping). Valid as long as the view.
  [[nodiscard]] const Json* find(std::string_view key);
  // The entry under `key` when the map is typed and holds a record there: its record and
  // validity answer as the entry's JSON would, and nothing is written. nullptr otherwise
  // (find() answers then).
  [[nodiscard]] const FieldFreshnessEntry* find_record(std::string_view key) const noexcept;

 private:
  const Json* json_ = nullptr;
  const FieldFreshnessMap* typed_ = nullptr;
  std::vector<std::pair<const FieldFreshnessEntry*, std::unique_ptr<const Json>>> written_;  // record entries written alone
};

}  // namespace flyvane_v2::core
