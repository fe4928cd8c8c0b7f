// A sample's deferred field freshness as the X-Plane listener hands one on: the typed map,
// written as JSON only when a reader asks for it whole, which it counts.
#pragma once

#include <memory>
#include <utility>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/sample_field_freshness.hpp"
#include "flyvane_v2/core/telemetry/xplane_field_freshness.hpp"

namespace flyvane_v2::test {

class CountingTypedFreshness final : public core::TypedFieldFreshness {
 public:
  CountingTypedFreshness(core::FieldFreshnessMap map, bool written)
      : map_(std::make_shared<const core::FieldFreshnessMap>(std::move(map))), written_(written) {}
  const Json& value() const override {
    ++reads;
    if (json_.is_null()) json_ = map_->to_json();
    return json_;
  }
  const core::FieldFreshnessMap* typed_field_freshness() const noexcept override { return map_.get(); }
  std::shared_ptr<const core::FieldFreshnessMap> shared_typed_field_freshness() const override { return map_; }
  bool value_written() const noexcept override { return written_; }
  mutable int reads = 0;

 private:
  std::shared_ptr<const core::FieldFreshnessMap> map_;
  bool written_;
  mutable Json json_;
};

}  // namespace flyvane_v2::test
