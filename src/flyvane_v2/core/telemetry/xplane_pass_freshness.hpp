// The field freshness one X-Plane pass reads: the listener's typed map, or a map borrowing
// the payload's "_field_freshness" object, built once per pass. Every freshness reader of
// the pass looks entries up here, so a payload carries its freshness either way and each
// reader answers alike. A null map means the payload carries no freshness mapping.
#pragma once

#include <optional>
#include <string_view>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_flat_object.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

// Where a JSON payload carries its freshness.
inline constexpr std::string_view kPayloadFreshnessKey = "_field_freshness";

// The map of one pass. Borrows from the payload (or the given map), so both must outlive it.
class XPlanePassFreshness {
 public:
  // `given`, when set, is the payload's freshness and `raw` holds none of its own;
  // otherwise the payload's "_field_freshness" object (when it is one) is borrowed.
  explicit XPlanePassFreshness(const Json& raw, const FieldFreshnessMap* given = nullptr);
  XPlanePassFreshness(const Json&& raw, const FieldFreshnessMap* given = nullptr) = delete;
  XPlanePassFreshness(const XPlanePassFreshness&) = delete;
  XPlanePassFreshness& operator=(const XPlanePassFreshness&) = delete;

  // nullptr when the payload has no freshness mapping.
  [[nodiscard]] const FieldFreshnessMap* map() const noexcept { return map_; }

 private:
  std::optional<FieldFreshnessMap> borrowed_;
  const FieldFreshnessMap* map_ = nullptr;
};

// The entry under `key` exactly as written, when it is a mapping (a record entry always
// is); nullptr without a map, without an entry, or for an entry of another kind.
[[nodiscard]] inline const FieldFreshnessEntry* freshness_object_entry(const FieldFreshnessMap* map,
                                                                       std::string_view key) noexcept {
  if (map == nullptr) return nullptr;
  const FieldFreshnessEntry* entry = map->find(key);
  return entry != nullptr && entry->is_object() ? entry : nullptr;
}

// The entry's "fresh" is the boolean true (a record's flag is one).
[[nodiscard]] bool fresh_is_true(const FieldFreshnessEntry& entry) noexcept;

// probe_is_current (core/profiles) with the payload's freshness given: the payload's
// identity is current and the key's entry is a mapping whose "fresh" is the boolean true.
[[nodiscard]] bool probe_is_current(const Json& payload, const FieldFreshnessMap* freshness,
                                    std::string_view payload_key);

// An owned flat copy of an entry, as FlatJsonObject(entry.to_json()) would be.
[[nodiscard]] FlatJsonObject flat_freshness_entry(const FieldFreshnessEntry& entry);

}  // namespace flyvane_v2::core
