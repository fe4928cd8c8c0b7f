// A sample's deferred field freshness as the X-Plane listener hands one on: the typed map,
// written as JSON only when a reader asks for it whole, which it counts; and the record of
// a dataref observed on time, as the listener fills one.
#pragma once

#include <memory>
#include <string_view>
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

inline core::RrefFreshnessRecord observed_freshness_record(std::string_view source) {
  core::RrefFreshnessRecord r;
  r.status = "observed";
  r.source = source;
  r.last_observed_at = "2023-11-14T22:13:20.050000Z";
  r.last_observed_epoch = 1700000000.05;
  r.last_observed_packet_sequence = 3;
  r.raw_value = 0.5;
  r.age_sec = 0.05;
  r.freshness_limit_sec = 2.5;
  r.expected_subscription_hz = 20;
  r.source_mode = "rref";
  r.source_generation = 1;
  r.subscription_generation = 1;
  r.current_source_generation = 1;
  r.aircraft_identity_generation = 0;
  r.current_aircraft_identity_generation = 0;
  r.profile_generation = 0;
  r.current_profile_generation = 0;
  r.profile_specific = false;
  r.group = "CORE_MOTION";
  r.criticality = "critical";
  r.fresh = true;
  r.reason = "observed";
  return r;
}

}  // namespace flyvane_v2::test
