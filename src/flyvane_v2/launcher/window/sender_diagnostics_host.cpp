// The window's sender diagnostics snapshot, over its transport runtime, session runtime
// and dispatch hook.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/sender_diagnostics.hpp"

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
  return telemetry_sender_diagnostics(outbound_dispatch_state_, sources);
}

}  // namespace flyvane_v2::launcher
