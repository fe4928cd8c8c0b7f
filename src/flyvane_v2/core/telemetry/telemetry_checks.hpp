// Checks on telemetry samples: plausibility against the previous sample, validity for
// the backend's live stream, and the repair of a clock that ran backwards. They never
// fail on missing or broken values (every outcome is a verdict with a reason text),
// keep no state and run on any thread.
#pragma once

#include <optional>
#include <string>

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"

namespace flyvane_v2::core {

struct TelemetrySamplePlausibility {
  bool accepted = false;
  // "ok", "invalid_timestamp", "invalid_coordinate_sentinel", "timestamp_rewind",
  // "position_jump_without_time" or "position_teleport".
  std::string reason = "ok";
  // Knots; set only for a teleport and for an acceptance after a real time step.
  std::optional<double> implied_speed_kts;

  bool operator==(const TelemetrySamplePlausibility&) const = default;
};

struct TelemetryDispatchValidity {
  bool transmit = false;
  // "valid", "missing_sample", "recovery_warming", "integrity_held", "missing_position",
  // "non_finite_position" or "invalid_position".
  std::string reason;

  bool operator==(const TelemetryDispatchValidity&) const = default;
};

// Judges `sample` against the one before it (nullptr: none): usable time, placeholder
// position, clock rewind, and whether the move needs an impossible speed (a teleport).
[[nodiscard]] TelemetrySamplePlausibility assess_telemetry_sample_plausibility(
    const TelemetrySample& sample, const TelemetrySample* previous_sample = nullptr);

// Whether `sample` (nullptr: none) may go to the backend's live telemetry stream, given
// the session's last integrity decision (nullptr: none).
[[nodiscard]] TelemetryDispatchValidity assess_telemetry_dispatch_validity(
    const TelemetrySample* sample, const TelemetryIntegrityDecision* integrity_decision = nullptr);

// When the sample's clock ran back more than 1 ms behind `previous_sample`, sets the
// sample's own ts to the previous ts + 1 ms and returns true; otherwise changes nothing.
// Writes the sample: the caller must hold it exclusively.
bool coerce_sample_timestamp_monotonic(TelemetrySample& sample, const TelemetrySample* previous_sample = nullptr);

}  // namespace flyvane_v2::core
