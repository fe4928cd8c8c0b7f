// An X-Plane payload as the listener publishes it from an RREF datagram: the body with its
// two freshness members null and the freshness map typed, written as JSON only on a reader's ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/listeners/xplane_udp_listener_published.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::test {

// `members` as the body; one record entry per listed key, fresh or stale, last observed at
// `observed_epoch` with its age. The keys must outlive the payload (string literals do). With
// `index`, the map is indexed with it as the listener indexes its maps, so maps of the same
// keys share a key layout.
inline std::shared_ptr<const core::XPlanePublishedPayload> published_payload(
    const Json& members, const std::vector<std::pair<const char*, bool>>& fresh,
    double observed_epoch = 1700000000.5, std::optional<double> age_sec = std::nullopt,
    core::FreshnessKeyIndex* index = nullptr) {
  auto body = std::make_shared<Json>(members);
  (*body)["_field_freshness"] = nullptr;
  (*body)["_field_freshness_summary"] = nullptr;
  auto map = std::make_shared<core::FieldFreshnessMap>();
  for (const auto& [key, is_fresh] : fresh) {
    core::RrefFreshnessRecord record;
    record.status = is_fresh ? "fresh" : "stale";
    record.source = "rref";
    record.last_observed_epoch = observed_epoch;
    record.age_sec = age_sec;
    record.fresh = is_fresh;
    record.reason = is_fresh ? "fresh" : "age_exceeded";
    if (index != nullptr) {
      map->append_unindexed(key, record);
    } else {
      map->append_new(key, record);
    }
  }
  if (index != nullptr) map->index_with(*index);
  return core::XPlanePublishedPayload::deferred(body, map, nullptr, nullptr);
}

}  // namespace flyvane_v2::test
