// The field freshness one X-Plane pass reads: the listener's typed map, or the payload's
// own "_field_freshness" object read in place. Every freshness reader of the pass looks
// entries up here, so a payload carries its freshness either way and each reader answers
// alike: a record entry by its fields, a JSON entry by its members.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

class FieldFreshnessEntry;
class FieldFreshnessMap;
class KeptFreshnessEntry;
struct RrefFreshnessRecord;

// Where a JSON payload carries its freshness.
inline constexpr std::string_view kPayloadFreshnessKey = "_field_freshness";

// One entry that is a mapping: a JSON object, or a record entry of a typed map. A view:
// the map or payload it came from must outlive it.
class FreshnessEntryRef {
 public:
  FreshnessEntryRef() = default;  // no entry
  // `entry` must be an object.
  [[nodiscard]] static FreshnessEntryRef json_object(const Json& entry) noexcept;
  // An entry of a typed map: a JSON entry reads as JSON, nothing when that JSON is no object; a
  // record entry reads as its record.
  [[nodiscard]] static FreshnessEntryRef of(const FieldFreshnessEntry& entry) noexcept;

  [[nodiscard]] explicit operator bool() const noexcept { return json_ != nullptr || typed_ != nullptr; }
  // The entry's JSON object; nullptr for a record entry.
  [[nodiscard]] const Json* json() const noexcept { return json_; }
  // The record of a record entry (only when json() is nullptr).
  [[nodiscard]] const RrefFreshnessRecord& record() const noexcept;
  [[nodiscard]] const FieldFreshnessEntry* typed() const noexcept { return typed_; }

  // The entry's "fresh" is the boolean true (a record's flag is one).
  [[nodiscard]] bool fresh_is_true() const noexcept;
  // A copy of the entry's JSON (null when there is no entry), for a reader that keeps it past the map.
  [[nodiscard]] Json to_json() const;

 private:
  const Json* json_ = nullptr;
  const FieldFreshnessEntry* typed_ = nullptr;
};

// Where the entries one reader asked stood, kept from pass to pass: a pass asks the same
// keys in the same order, so the key asked after the entry found last is looked for first
// where the ones asked after it stood before (two, as several builders of a pass ask some
// of the same keys). A place is taken only when the key there is the one asked, so a wrong
// guess costs the usual lookup. One reader, one thread.
class FreshnessAskHints {
 private:
  friend class XPlaneFreshness;
  // By place: the places asked after it the last two times + 1, 0 = none.
  std::vector<std::array<std::uint32_t, 2>> next_;
  std::uint32_t last_ = 0;  // the place found last + 1, 0 = none
};

// The freshness of one pass: none, a typed map, or a payload's JSON map. A few pointers,
// cheap to copy; what it points at must outlive it.
class XPlaneFreshness {
 public:
  XPlaneFreshness() = default;  // the payload has no freshness mapping
  explicit XPlaneFreshness(const FieldFreshnessMap& map) noexcept : map_(&map) {}
  explicit XPlaneFreshness(const FieldFreshnessMap&& map) = delete;
  // The payload's own "_field_freshness" when it is an object; none otherwise.
  [[nodiscard]] static XPlaneFreshness of_payload(const Json& raw) noexcept;
  static XPlaneFreshness of_payload(const Json&& raw) = delete;

  // The same map, its entries looked up with `hints` (which must outlive the copy and
  // every copy of it, and be used on one thread).
  [[nodiscard]] XPlaneFreshness with_hints(FreshnessAskHints& hints) const;

  [[nodiscard]] bool present() const noexcept { return map_ != nullptr || json_ != nullptr; }
  // The entry under `key` exactly as written, when it is a mapping.
  [[nodiscard]] FreshnessEntryRef entry(std::string_view key) const noexcept {
    return hints_ != nullptr ? hinted_entry_(key) : entry_(key);
  }
  // An entry of this freshness as evidence keeps it past the pass: the record itself when
  // the map shares its records, else a copy of the entry's JSON ({} for no entry).
  [[nodiscard]] KeptFreshnessEntry kept(const FreshnessEntryRef& entry) const;
  // The entries in their order: key and entry (an empty ref for one that is no mapping).
  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] std::string_view key_at(std::size_t position) const noexcept;
  [[nodiscard]] FreshnessEntryRef entry_at(std::size_t position) const noexcept;

 private:
  [[nodiscard]] FreshnessEntryRef entry_(std::string_view key) const noexcept;
  [[nodiscard]] FreshnessEntryRef hinted_entry_(std::string_view key) const noexcept;
  // The map's own lookup, its place noted for the next pass.
  [[gnu::noinline]] FreshnessEntryRef located_entry_(std::string_view key) const noexcept;

  const FieldFreshnessMap* map_ = nullptr;
  const Json* json_ = nullptr;  // an object
  FreshnessAskHints* hints_ = nullptr;
};

// probe_is_current (core/profiles) with the payload's freshness given: the payload's
// identity is current and the key's entry is a mapping whose "fresh" is the boolean true.
[[nodiscard]] bool probe_is_current(const Json& payload, const XPlaneFreshness& freshness,
                                    std::string_view payload_key);
// Its second half alone: the key's entry is a mapping whose "fresh" is the boolean true (for
// a caller that judged the payload's identity once for several keys).
[[nodiscard]] bool probe_entry_is_fresh(const XPlaneFreshness& freshness, std::string_view payload_key);

}  // namespace flyvane_v2::core
