#include "flyvane_v2/core/telemetry/xplane_pass_freshness.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/profiles/profile_probe.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

FreshnessEntryRef FreshnessEntryRef::json_object(const Json& entry) noexcept {
  FreshnessEntryRef out;
  out.json_ = &entry;
  return out;
}

FreshnessEntryRef FreshnessEntryRef::of(const FieldFreshnessEntry& entry) noexcept {
  FreshnessEntryRef out;
  if (const Json* json = entry.json()) {
    if (json->is_object()) out.json_ = json;
  } else {
    out.typed_ = &entry;
  }
  return out;
}

const RrefFreshnessRecord& FreshnessEntryRef::record() const noexcept { return typed_->record(); }

bool FreshnessEntryRef::fresh_is_true() const noexcept {
  if (json_ == nullptr) return typed_ != nullptr && typed_->record().fresh;
  const auto& members = json_->get_ref<const Json::object_t&>();
  const auto fresh = members.find(std::string_view("fresh"));
  return fresh != members.end() && fresh->second.is_boolean() && fresh->second.get<bool>();
}

FlatJsonObject FreshnessEntryRef::flat_copy() const {
  if (json_ != nullptr) return FlatJsonObject(*json_);
  if (typed_ == nullptr) return FlatJsonObject();
  return FlatJsonObject(typed_->to_json());
}

Json FreshnessEntryRef::to_json() const {
  if (json_ != nullptr) return *json_;
  return typed_ != nullptr ? typed_->to_json() : Json();
}

XPlaneFreshness XPlaneFreshness::of_payload(const Json& raw) noexcept {
  XPlaneFreshness out;
  if (!raw.is_object()) return out;
  const auto& members = raw.get_ref<const Json::object_t&>();
  const auto it = members.find(kPayloadFreshnessKey);
  if (it != members.end() && it->second.is_object()) out.json_ = &it->second;
  return out;
}

FreshnessEntryRef XPlaneFreshness::entry(std::string_view key) const noexcept {
  if (map_ != nullptr) {
    const FieldFreshnessEntry* found = map_->find(key);
    return found != nullptr ? FreshnessEntryRef::of(*found) : FreshnessEntryRef();
  }
  if (json_ == nullptr) return {};
  const auto& members = json_->get_ref<const Json::object_t&>();
  const auto it = members.find(key);
  if (it == members.end() || !it->second.is_object()) return {};
  return FreshnessEntryRef::json_object(it->second);
}

std::size_t XPlaneFreshness::size() const noexcept {
  if (map_ != nullptr) return map_->size();
  return json_ != nullptr ? json_->get_ref<const Json::object_t&>().size() : 0;
}

std::string_view XPlaneFreshness::key_at(std::size_t position) const noexcept {
  if (map_ != nullptr) return (map_->begin() + static_cast<std::ptrdiff_t>(position))->first;
  return json_->get_ref<const Json::object_t&>().data()[position].first;
}

FreshnessEntryRef XPlaneFreshness::entry_at(std::size_t position) const noexcept {
  if (map_ != nullptr) return FreshnessEntryRef::of((map_->begin() + static_cast<std::ptrdiff_t>(position))->second);
  const Json& entry = json_->get_ref<const Json::object_t&>().data()[position].second;
  return entry.is_object() ? FreshnessEntryRef::json_object(entry) : FreshnessEntryRef();
}

bool probe_is_current(const Json& payload, const XPlaneFreshness& freshness, std::string_view payload_key) {
  if (!probe_identity_is_current(payload)) return false;
  const FreshnessEntryRef entry = freshness.entry(payload_key);
  return entry && entry.fresh_is_true();
}

}  // namespace flyvane_v2::core
