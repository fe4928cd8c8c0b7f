/*
 * Adapts the core navigation collector to the two interfaces the window uses, its observation feed
 * and its collector port. Each observation is rewritten into the core's own struct and handed on
 * within the call, and the other methods forward to the same collector, which holds all the state.
 */
#include "flyvane_v2/launcher/diagnostics/msfs_nav_diagnostics_port.hpp"

#include <utility>

#include "flyvane_v2/integrations/backend_api.hpp"

namespace flyvane_v2::launcher {

namespace {

// The config's transport and switch win over those in options; the rest of options is kept as
// given.
core::msfs_nav_diagnostics::CollectorOptions with_config(const MsfsNavDiagnosticsConfig& config,
                                                         core::msfs_nav_diagnostics::CollectorOptions options) {
  options.transport = config.transport;
  options.enabled = config.enabled;
  return options;
}

}  // namespace

MsfsNavDiagnosticsPort::MsfsNavDiagnosticsPort(const MsfsNavDiagnosticsConfig& config,
                                               core::msfs_nav_diagnostics::CollectorOptions options)
    : collector_(with_config(config, std::move(options))) {}

void MsfsNavDiagnosticsPort::set_enabled(bool enabled) { collector_.set_enabled(enabled); }

bool MsfsNavDiagnosticsPort::observe(const core::MsfsNavObservation& observation) {
  core::msfs_nav_diagnostics::NavObservation core;
  core.session_active = observation.session_active;
  // A missing id leaves the core field at its default.
  if (observation.session_id) core.session_id = *observation.session_id;
  if (observation.flight_id) core.flight_id = *observation.flight_id;
  core.client_version = observation.client_version;
  core.phase = observation.phase;
  // Profile and context are passed as addresses inside the caller's observation, so they are valid
  // only while that object lives.
  core.profile = &observation.profile;
  core.raw_payload = observation.raw_payload;
  core.context = &observation.context;
  return collector_.observe(core);
}

void MsfsNavDiagnosticsPort::end_session() { collector_.end_session(); }

void MsfsNavDiagnosticsPort::set_transport(std::shared_ptr<core::DiagnosticTransport> transport) {
  collector_.set_transport(std::move(transport));
}

void MsfsNavDiagnosticsPort::stop() { collector_.close(); }

void MsfsNavDiagnosticsPort::set_settings_transport(std::shared_ptr<integrations::BackendTransport> transport) {
  // Only a null transport is passed on, which clears the collector's; any other is not handed
  // over.
  if (!transport) collector_.set_transport(nullptr);
}

void MsfsNavDiagnosticsPort::set_settings_enabled(bool enabled) { collector_.set_enabled(enabled); }

std::unique_ptr<DiagnosticsCollectorPort> make_msfs_nav_diagnostics_port(const MsfsNavDiagnosticsConfig& config) {
  return std::make_unique<MsfsNavDiagnosticsPort>(config);
}

std::optional<Json> MsfsNavDiagnosticsPort::diagnostic_operation(std::string_view name) const {
  // The one operation this port answers; any other name gives nullopt, which tells the caller that
  // it doesn't exist.
  if (name == "diagnostics") return collector_.diagnostics();
  return std::nullopt;
}

}  // namespace flyvane_v2::launcher
