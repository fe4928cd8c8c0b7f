/*
 * Gives three services over a sample's field freshness, which may be plain JSON or a typed map
 * whose JSON is written late. One detaches it from the payload it came in, one estimates the bytes
 * it holds, and SampleFieldFreshness looks up single entries. All three ask the deferred value
 * whether it is a TypedFieldFreshness and fall back to its JSON or to zero, and they avoid forcing
 * the whole map's JSON where the typed map can answer.
 */
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"

#include <atomic>
#include <mutex>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/base/json_held_bytes.hpp"

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::core {

namespace {

// A typed map on its own: its JSON is written on the first read, once, as the payload it
// came from would have written it.
class DetachedFieldFreshness final : public TypedFieldFreshness {
 public:
  explicit DetachedFieldFreshness(std::shared_ptr<const FieldFreshnessMap> map) : map_(std::move(map)) {}

  // Concurrent first readers wait in call_once until one of them has written the JSON; later calls
  // return the same object.
  [[nodiscard]] const Json& value() const override {
    std::call_once(written_once_, [this] {
      written_ = map_->to_json();
      // Set only after written_ is complete, so a thread that sees true through the acquire load
      // also sees the finished JSON.
      written_flag_.store(true, std::memory_order_release);
    });
    return written_;
  }
  [[nodiscard]] const FieldFreshnessMap* typed_field_freshness() const noexcept override { return map_.get(); }
  [[nodiscard]] std::shared_ptr<const FieldFreshnessMap> shared_typed_field_freshness() const override { return map_; }
  [[nodiscard]] bool value_written() const noexcept override { return written_flag_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const FieldFreshnessMap> map_;
  mutable std::once_flag written_once_;
  mutable Json written_;
  mutable std::atomic<bool> written_flag_{false};
};

}  // namespace

Evidence detached_field_freshness(const Evidence& freshness) {
  const Evidence::DeferredJson* deferred = freshness.deferred();
  if (deferred == nullptr) {
    // A value that points into a larger document is copied out of it.
    if (freshness.holds_shared_json()) return Evidence(Json(*freshness));
    return freshness;
  }
  if (const auto* typed = dynamic_cast<const TypedFieldFreshness*>(deferred)) {
    if (std::shared_ptr<const FieldFreshnessMap> map = typed->shared_typed_field_freshness()) {
      // Shares the typed map instead of copying it, and its JSON stays unwritten until somebody
      // reads it.
      return Evidence::deferred_json(std::make_shared<const DetachedFieldFreshness>(std::move(map)));
    }
  }
  // Without a typed map to share, the value is written now and copied, so the result no longer
  // needs the deferred owner.
  return Evidence(Json(deferred->value()));
}

std::size_t field_freshness_held_bytes(const Evidence& freshness) {
  if (!freshness) return 0;
  if (const auto* typed = dynamic_cast<const TypedFieldFreshness*>(freshness.deferred())) {
    std::size_t bytes = sizeof(DetachedFieldFreshness);
    if (const FieldFreshnessMap* map = typed->typed_field_freshness()) bytes += map->held_bytes();
    // Written once read, and kept beside the map from then on.
    if (typed->value_written()) bytes += json_held_bytes(typed->value());
    return bytes;
  }
  if (freshness.deferred() != nullptr) return 0;
  const Json* map = freshness.json();
  return map != nullptr ? sizeof(Json) + json_held_bytes(*map) : 0;
}

SampleFieldFreshness::SampleFieldFreshness(const TelemetrySample& sample) {
  if (!sample.field_freshness) return;
  if (const auto* deferred = dynamic_cast<const TypedFieldFreshness*>(sample.field_freshness.deferred())) {
    // Once the JSON exists it is read directly, and typed_ stays null; otherwise at most one of
    // typed_ and json_ is set.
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
  // An entry that already holds JSON is returned as it is; only the others are written and kept in
  // written_.
  if (const Json* held = entry->json()) return held;
  for (const auto& [written_entry, written] : written_) {
    if (written_entry == entry) return written.get();
  }
  // Each JSON has its own allocation, so pointers handed out earlier stay valid when the vector
  // grows. The scan above matches by entry address, so a repeated key gets the same object.
  return written_.emplace_back(entry, std::make_unique<const Json>(entry->to_json())).second.get();
}

const FieldFreshnessEntry* SampleFieldFreshness::find_record(std::string_view key) const noexcept {
  if (typed_ == nullptr) return nullptr;
  const FieldFreshnessEntry* entry = typed_->find(key);
  return entry != nullptr && entry->is_record() ? entry : nullptr;
}

}  // namespace flyvane_v2::core
