// The compact view of one telemetry sample that the client diagnostics snapshot carries:
// position, speeds, engines, flaps, weights, radio altitude, track, autopilot and identity,
// with two authority blocks for the accepted vertical speed and vertical g. Reads only.
#pragma once

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}

namespace flyvane_v2::launcher {

// The value as a float (numbers, booleans, numeric text), rounded half to even; null for
// anything else and for NaN; the infinities pass.
[[nodiscard]] Json diagnostics_rounded(const Json& value, int places);

// The 70-key view; an empty mapping without a sample.
[[nodiscard]] Json diagnostics_sample_snapshot(const core::TelemetrySample* sample);

}  // namespace flyvane_v2::launcher
