// A whole landing at 10 samples per second, built sample by sample: a stable approach from
// 1500 ft with validated low-altitude evidence, the flare, the touchdown, the rollout down
// to taxi speed and a turn off the runway. The knobs vary one aspect each.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::test {

struct LandingFlightOptions {
  bool bounce = false;           // one second back in the air at 4 ft after the touchdown
  bool radio_altitude = true;    // false: only the height above ground level
  bool fresh_navigation = true;  // false: localizer and glideslope flagged not fresh
  double sink_fpm = -700.0;      // on the approach
  bool own_evidence = true;      // false: no low-altitude evidence on the samples
};

[[nodiscard]] inline std::vector<std::shared_ptr<const core::TelemetrySample>> landing_flight(
    const LandingFlightOptions& options = {}) {
  std::vector<std::shared_ptr<const core::TelemetrySample>> samples;
  double ts = 1000.0;
  const auto add = [&](double height, bool on_ground, double vs, double gs, double heading) {
    auto s = std::make_shared<core::TelemetrySample>("msfs", ts);
    ts += 0.1;
    s->on_ground = on_ground;
    (options.radio_altitude ? s->radio_alt_ft : s->alt_agl_ft) = height;
    s->vs_fpm = vs;
    s->gs_kts = gs;
    s->ias_kts = on_ground ? gs : 140.0;
    s->heading_deg = heading;
    s->vertical_g = 1.0;
    s->gear_down = true;
    s->flap_ratio = 1.0;
    s->flap_index = 4;
    s->bank_deg = 1.5;
    for (auto* dev : {&s->loc_dev_dots, &s->gs_dev_dots}) *dev = 0.12;
    for (auto* source : {&s->loc_dev_source, &s->gs_dev_source}) *source = "nav1";
    for (auto* fresh : {&s->loc_dev_fresh, &s->gs_dev_fresh}) *fresh = options.fresh_navigation;
    Json evidence = Json::object();
    evidence["selected_height_ft"] = height;
    evidence["selected_source"] = options.radio_altitude ? "radio_alt_ft" : "alt_agl_ft";
    evidence["reason"] = "validated";
    evidence["sop_marker_use_allowed"] = !on_ground;
    if (options.own_evidence) s->low_altitude_evidence = std::move(evidence);
    samples.push_back(std::move(s));
    return samples.back();
  };
  double height = 1500.0;
  for (; height > 20.0; height += options.sink_fpm / 600.0) add(height, false, options.sink_fpm, 135.0, 90.0);
  for (; height > 0.5; height -= 0.5) add(height, false, -300.0, 132.0, 90.0);
  double gs = 130.0;
  auto contact = std::const_pointer_cast<core::TelemetrySample>(add(0.0, true, -280.0, gs, 90.0));
  contact->vertical_g = 1.3;
  for (int i = 0; i < 5; ++i) add(0.0, true, -10.0, gs -= 0.4, 90.0);
  if (options.bounce) {
    for (int i = 0; i < 10; ++i) add(4.0, false, 200.0, gs -= 0.2, 90.0);
  }
  while (gs > 15.0) add(0.0, true, 0.0, gs = std::max(15.0, gs - 0.4), 90.0);
  for (double heading = 90.0; heading < 180.0; heading += 2.0) add(0.0, true, 0.0, 12.0, heading);
  for (int i = 0; i < 100; ++i) add(0.0, true, 0.0, 10.0, 180.0);
  return samples;
}

}  // namespace flyvane_v2::test
