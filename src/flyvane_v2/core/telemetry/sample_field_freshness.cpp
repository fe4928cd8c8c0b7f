#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"

#include "flyvane_v2/base/json.hpp"

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

SampleFieldFreshness::SampleFieldFreshness(const TelemetrySample& sample) {
  if (!sample.field_freshness) return;
  if (const auto* deferred = dynamic_cast<const TypedFieldFreshness*>(sample.field_freshness.deferred())) {
    if (!deferred->value_written()) typed_ = deferred->typed_field_freshness();
  }
  if (typed_ == nullptr) json_ = &*sample.field_freshness;
}

SampleFieldFreshness::~SampleFieldFreshness() = default;

bool SampleFieldFreshness::is_object() const noexcept {
  return typed_ != nullptr || (json_ != nullptr && json_->is_object());
}

const Json* SampleFieldFreshness::find(std::string_view key) {
  if (typed_ == nullptr) {
    if (json_ == nullptr || !json_->is_object()) return nullptr;
    const auto it = json_->find(key);
    return it == json_->end() ? nullptr : &*it;
  }
  const FieldFreshnessEntry* entry = typed_->find(key);
  if (entry == nullptr) return nullptr;
  if (const Json* held = entry->json()) return held;
  for (const auto& [written_entry, written] : written_) {
    if (written_entry == entry) return written.get();
  }
  return written_.emplace_back(entry, std::make_unique<const Json>(entry->to_json())).second.get();
}

const FieldFreshnessEntry* SampleFieldFreshness::find_record(std::string_view key) const noexcept {
  if (typed_ == nullptr) return nullptr;
  const FieldFreshnessEntry* entry = typed_->find(key);
  return entry != nullptr && entry->is_record() ? entry : nullptr;
}

}  // namespace flyvane_v2::core
