// Decisions on a sample stream's clock, continuity and lifecycle; pure functions.
#pragma once

#include <string>

namespace flyvane_v2::core {

// The per-sample integrity verdict. Only the fields the telemetry checks read are here
// yet; the integrity tracker adds its other fields to this same record, in their order
// around these two (accepted_for_backend_stream is the second field, clock_state the fifth).
struct TelemetryIntegrityDecision {
  bool accepted_for_backend_stream = false;  // the sample may feed the backend telemetry stream
  std::string clock_state;                   // e.g. "running", "recovery_warming"

  bool operator==(const TelemetryIntegrityDecision&) const = default;
};

}  // namespace flyvane_v2::core
