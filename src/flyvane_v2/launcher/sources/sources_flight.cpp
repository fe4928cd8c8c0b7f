/*
 * Answers the sources' questions about the flight by forwarding them to the flight-session core.
 * Session reads go through runtime_() and fall back to a neutral answer when there is no runtime.
 * The clock, buffer and sample calls go through core_() and may therefore build the core.
 */
#include "flyvane_v2/launcher/sources/sources_flight.hpp"

#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"

namespace flyvane_v2::launcher {

// Folds two cases into one null, a core not yet built and a core without a session runtime, so
// callers test once.
core::SessionTelemetryRuntimeState* FlightSessionSources::runtime_() const {
  core::FlightSessionCore* core = built_();
  return core != nullptr ? core->session_runtime() : nullptr;
}

// Unlike session_active, this needs the core itself, so asking can build it.
bool FlightSessionSources::flight_running() { return core_().flight_clock().running(); }

bool FlightSessionSources::session_active() {
  const core::SessionTelemetryRuntimeState* runtime = runtime_();
  return runtime != nullptr && runtime->identity().session_active;
}

std::optional<std::string> FlightSessionSources::current_session_id() {
  const core::SessionTelemetryRuntimeState* runtime = runtime_();
  return runtime != nullptr ? runtime->identity().current_session_id : std::nullopt;
}

std::string_view FlightSessionSources::detected_phase() {
  const core::SessionTelemetryRuntimeState* runtime = runtime_();
  return runtime != nullptr ? std::string_view(runtime->phase().detected_phase) : std::string_view("unknown");
}

void FlightSessionSources::clear_pre_start_buffer() {
  core_().clear_pre_start_buffer("telemetry_source_activated", true);
}

void FlightSessionSources::maintain_pre_start_buffer_state(const std::optional<std::string>& source_key,
                                                           const core::ListenerProbe* probe) {
  core_().maintain_pre_start_buffer_state(source_key, probe);
}

void FlightSessionSources::forget_listener_packet_count() {
  // Without a runtime there is no count to restart, and none is created for it.
  if (core::SessionTelemetryRuntimeState* runtime = runtime_()) runtime->restart_listener_packet_count();
}

void FlightSessionSources::forget_latest_sample() { core_().forget_latest_sample(); }

std::shared_ptr<const core::TelemetrySample> FlightSessionSources::latest_sample() { return core_().latest_sample(); }

}  // namespace flyvane_v2::launcher
