#include "flyvane_v2/core/coverage/listener_freshness.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_readers.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

ListenerFreshness::ListenerFreshness(const Json* payload, const FieldFreshnessMap* typed) : typed_(typed) {
  if (typed_ != nullptr) {
    written_.resize(typed_->size());
    return;
  }
  const Json* block = payload != nullptr ? find_entry(*payload, "_field_freshness") : nullptr;
  if (block != nullptr && block->is_object()) json_ = block;
}

ListenerFreshness::~ListenerFreshness() = default;

bool ListenerFreshness::is_object() const noexcept { return typed_ != nullptr || json_ != nullptr; }

const Json* ListenerFreshness::find(std::string_view key) const {
  if (typed_ == nullptr) return json_ != nullptr ? find_entry(*json_, key) : nullptr;
  const FieldFreshnessEntry* entry = typed_->find(key);
  return entry != nullptr ? &entry_at(typed_->place_of_entry(*entry)) : nullptr;
}

bool ListenerFreshness::any_key_starts_with(std::string_view prefix) const noexcept {
  for (std::size_t place = 0; place < size(); ++place) {
    if (key_at(place).starts_with(prefix)) return true;
  }
  return false;
}

std::size_t ListenerFreshness::size() const noexcept {
  if (typed_ != nullptr) return typed_->size();
  return json_ != nullptr ? json_->size() : 0;
}

std::string_view ListenerFreshness::key_at(std::size_t place) const noexcept {
  if (typed_ != nullptr) return typed_->items()[place].first;
  return json_->get_ref<const Json::object_t&>().data()[place].first;
}

const Json& ListenerFreshness::entry_at(std::size_t place) const {
  if (typed_ == nullptr) return json_->get_ref<const Json::object_t&>().data()[place].second;
  const FieldFreshnessEntry& entry = typed_->entry_at(place);
  if (const Json* held = entry.json()) return *held;
  std::unique_ptr<const Json>& written = written_[place];
  static constexpr FreshnessMembers kRead = freshness_members(COVERAGE_FRESHNESS_MEMBERS);
  if (written == nullptr) written = std::make_unique<const Json>(entry.to_json_of(kRead));
  return *written;
}

std::optional<double> listener_observed_epoch(const ListenerFreshness& freshness, std::string_view key) {
  const Json* entry = freshness.find(key);
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  const Json* epoch = find_entry(*entry, "last_observed_epoch");
  if (epoch == nullptr || epoch->is_null()) return std::nullopt;
  return json_readers::number(*epoch, json_readers::kNumbersBooleansOrPythonText);
}

}  // namespace flyvane_v2::core
