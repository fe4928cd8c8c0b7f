#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

#include "flyvane_v2/core/profiles/profile_probe.hpp"

namespace flyvane_v2::core {

XPlanePassFreshness::XPlanePassFreshness(const Json& raw, const FieldFreshnessMap* given) {
  if (given != nullptr) {
    map_ = given;
    return;
  }
  if (!raw.is_object()) return;
  const auto& members = raw.get_ref<const Json::object_t&>();
  const auto it = members.find(kPayloadFreshnessKey);
  if (it == members.end() || !it->second.is_object()) return;
  borrowed_.emplace(FieldFreshnessMap::borrowing(it->second));
  map_ = &*borrowed_;
}

bool fresh_is_true(const FieldFreshnessEntry& entry) noexcept {
  const Json* json = entry.json();
  if (json == nullptr) return entry.record().fresh;
  if (!json->is_object()) return false;
  const auto& members = json->get_ref<const Json::object_t&>();
  const auto fresh = members.find(std::string_view("fresh"));
  return fresh != members.end() && fresh->second.is_boolean() && fresh->second.get<bool>();
}

bool probe_is_current(const Json& payload, const FieldFreshnessMap* freshness, std::string_view payload_key) {
  if (!probe_identity_is_current(payload)) return false;
  const FieldFreshnessEntry* entry = freshness_object_entry(freshness, payload_key);
  return entry != nullptr && fresh_is_true(*entry);
}

FlatJsonObject flat_freshness_entry(const FieldFreshnessEntry& entry) {
  if (const Json* json = entry.json()) return FlatJsonObject(*json);
  return FlatJsonObject(entry.to_json());
}

}  // namespace flyvane_v2::core
