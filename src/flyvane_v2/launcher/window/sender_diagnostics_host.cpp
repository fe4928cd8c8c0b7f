// The window's sender diagnostics snapshot, over its transport runtime, session runtime
// and dispatch hook.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/sender_diagnostics.hpp"
#include "flyvane_v2/core/flight/terminal_finish_gate.hpp"
#include "flyvane_v2/launcher/outbound/freeze_diagnostics.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"
#include "flyvane_v2/launcher/outbound/teleport_marker_upload.hpp"

namespace flyvane_v2::launcher {

Json CockpitLauncherUI::_telemetry_sender_diagnostics() {
  SenderDiagnosticsSources sources;
  sources.transport_runtime = client_transport_runtime_.get();
  sources.session_runtime = session_runtime();
  // The current hook's delivery; without one the snapshot shows consent off.
  sources.forensic_status = [hook = backend_dispatch_hook()]() -> std::optional<Json> {
    if (!hook || !hook->forensic_delivery()) return std::nullopt;
    return hook->forensic_delivery()->status();
  };
  // Each owner's read-out; one not built yet has its first figures, the sources' defaults.
  if (live_telemetry_sender_) sources.sender = live_telemetry_sender_->sender_figures();
  sources.runtime_loop = runtime_loop_timing_;
  if (teleport_marker_upload_) sources.teleport_marker_upload = teleport_marker_upload_->upload_stats();
  if (client_freeze_diagnostics_) sources.freeze_diagnostic_uploads = client_freeze_diagnostics_->figures().upload_stats;
  if (flight_session_) sources.gate = flight_session_->terminal_finish_gate().record();
  return telemetry_sender_diagnostics(sources);
}

}  // namespace flyvane_v2::launcher
