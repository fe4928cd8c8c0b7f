// A session that touched down at ts 1000 with -142.26 fpm and 1.234 g and now stands parked
// on a healthy stream, as the automatic finish after a landing reads it, and the parked
// samples that follow.
#pragma once

#include "../core/session/session_runtime_access.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/core/telemetry/telemetry_integrity.hpp"

namespace flyvane_v2::test {

// Activates `session_id` on `rt` as landed and parked.
inline void settle_after_landing(core::SessionTelemetryRuntimeState& rt, const char* session_id = "sess-1",
                                 const char* flight_id = "F-1") {
  rt.activate(session_id, flight_id);
  core::SessionRuntimeTestAccess::touchdown(rt).touchdown_detected = true;
  core::SessionRuntimeTestAccess::touchdown(rt).touchdown_ts = 1000.0;
  core::SessionRuntimeTestAccess::touchdown(rt).touchdown_fpm = -142.26;
  core::SessionRuntimeTestAccess::touchdown(rt).touchdown_g = 1.234;
  core::SessionRuntimeTestAccess::phase(rt).detected_phase = "parked";
  core::TelemetryIntegrityDecision healthy;
  healthy.accepted_for_lifecycle = true;
  healthy.timer_update_allowed = true;
  healthy.stream_state = core::StreamState::healthy;
  core::SessionRuntimeTestAccess::evidence(rt).last_integrity_decision = healthy;
}

// Parked with the brake set, `age` seconds after that touchdown.
inline core::TelemetrySample parked_after_landing(double age) {
  core::TelemetrySample s("msfs2024", 1000.0 + age);
  s.on_ground = true;
  s.gs_kts = 0.0;
  s.parking_brake_set = true;
  return s;
}

}  // namespace flyvane_v2::test
