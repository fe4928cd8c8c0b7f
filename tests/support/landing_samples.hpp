// Hand-built samples for the landing analysis engines: the fields those engines read, by name.
#pragma once

#include <memory>
#include <optional>

#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::test {

// Ground states for LandingSampleSpec.
inline constexpr std::optional<bool> kAir = false;
// Typed as optionals to fit `on_ground` and `wow`, where empty differs from false. Testing kAir
// itself in a condition gives true, since it holds a value.
inline constexpr std::optional<bool> kGround = true;

// A field left out stays empty, not zero. Designated initializers must follow this order, as in
// {.ts = 2.0, .on_ground = kGround, .vs_fpm = -180.0}.
struct LandingSampleSpec {
  double ts = 0.0;
  std::optional<bool> on_ground{};
  std::optional<bool> wow{};
  std::optional<double> radio_alt_ft{};
  std::optional<double> alt_agl_ft{};
  std::optional<double> vs_fpm{};
  std::optional<double> vertical_g{};
  std::optional<double> gs_kts{};
  std::optional<double> ias_kts{};
  std::optional<double> heading_deg{};
};

[[nodiscard]] inline std::shared_ptr<const core::TelemetrySample> landing_sample(const LandingSampleSpec& spec) {
  auto sample = std::make_shared<core::TelemetrySample>("msfs", spec.ts);
  // Empty fields are copied too, so they replace whatever the sample's constructor set.
  sample->on_ground = spec.on_ground;
  sample->wow = spec.wow;
  sample->radio_alt_ft = spec.radio_alt_ft;
  sample->alt_agl_ft = spec.alt_agl_ft;
  sample->vs_fpm = spec.vs_fpm;
  sample->vertical_g = spec.vertical_g;
  sample->gs_kts = spec.gs_kts;
  sample->ias_kts = spec.ias_kts;
  sample->heading_deg = spec.heading_deg;
  return sample;
}

}  // namespace flyvane_v2::test
