// The window's collaborators: the real listeners, session runtime, transport runtime,
// forensic delivery, MSFS navigation and runway geometry diagnostic collectors, the NAV/FMA
// evidence recorders, the update check the worker runs (empty: the real one), and the system
// browser opener.
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/integrations/forensic_delivery.hpp"
#include "flyvane_v2/launcher/kit/external_url.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/diagnostics/msfs_nav_diagnostics_port.hpp"
#include "flyvane_v2/launcher/sensors/nav_fma_evidence_adapter.hpp"
#include "flyvane_v2/launcher/diagnostics/runway_geometry_diagnostics_port.hpp"
#include "flyvane_v2/launcher/sources/udp_telemetry_listeners.hpp"

namespace flyvane_v2::launcher {

// Fills a table of factories that window construction calls later; no listener, runtime or
// delivery is created here. The window's shorter constructor uses this table, while the longer one
// accepts a table from its caller. Entries left unset keep their defaults, and the window then
// falls back to its own choice, as it does for the clocks and the event payload builder. Opening a
// link follows the same pattern: a supplied opener wins over the platform one.
CockpitCollaborators CockpitCollaborators::with_placeholders() {
  CockpitCollaborators collaborators;
  collaborators.make_msfs_listener = make_msfs_udp_listener;
  collaborators.make_xplane_listener = make_xplane_udp_listener;
  collaborators.make_session_runtime = [] { return std::make_unique<core::SessionTelemetryRuntimeState>(); };
  // Window construction builds the same type itself when this maker is empty, so a change to how
  // the runtime is made belongs in both places.
  collaborators.make_transport_runtime = [](core::ClientTransportRuntimeOptions options) {
    return std::make_unique<core::ClientTransportRuntime>(std::move(options));
  };
  // Construction tests this maker before calling it. With an empty one the collector pointer stays
  // null, and the shutdown loop skips it.
  collaborators.make_msfs_nav_diagnostics = make_msfs_nav_diagnostics_port;
  collaborators.make_forensic_delivery =
      [](const ForensicDeliveryConfig& config) -> std::shared_ptr<integrations::ForensicDelivery> {
    integrations::forensic_delivery::DeliveryOptions options;
    options.config_dir = config.config_dir;
    options.server_url = config.server_url;
    options.transport = config.transport;
    options.log = config.log;
    // The spool is bound to the key as the transport sends it.
    const auto* http = dynamic_cast<const integrations::HttpJsonBackendTransport*>(config.transport.get());
    // The cast gives null for a missing transport as well as for one of another type, and both
    // cases use the stripped key from the configuration.
    options.api_key = http ? http->api_key() : text::strip(config.pilot_api_key);
    // The options are moved only after the key is set; nothing may read them afterwards.
    return std::make_shared<integrations::forensic_delivery::Delivery>(std::move(options));
  };
  collaborators.make_runway_geometry_diagnostics = make_runway_geometry_diagnostics_port;
  collaborators.nav_fma_evidence_factory = make_nav_fma_evidence;
  return collaborators;
}

bool CockpitLauncherUI::_open_external_url(std::string_view url, std::string_view label) {
  // Both arms are converted to the same opener type because a lambda and the stored function have
  // no common type for the conditional.
  const ExternalUrlOpener opener =
      collaborators_.open_url ? ExternalUrlOpener(collaborators_.open_url) : ExternalUrlOpener([](const std::string& address) {
        return platform::open_url_in_browser(address, platform::spawn_hidden, EXTERNAL_URL_OPENER_WAIT_SEC);
      });
  return open_external_url(url, label, opener, [this](const std::string& line) { append_log(line); });
}

}  // namespace flyvane_v2::launcher
