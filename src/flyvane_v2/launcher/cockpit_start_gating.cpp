// Session start gating, window side: the backend dispatch hook every backend send of the
// window goes through.
#include <utility>

#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/launcher/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

std::shared_ptr<integrations::BackendDispatchHook> CockpitLauncherUI::_build_backend_dispatch_hook(
    const core::LauncherSettings& given) {
  // Everything below reads the normalized copy, so the transport and the forensic delivery work
  // with the same server address.
  const core::LauncherSettings normalized = given.normalized();
  integrations::HttpJsonBackendTransportOptions transport_options;
  transport_options.base_url = normalized.server_url;
  if (!normalized.pilot_api_key.empty()) transport_options.api_key = normalized.pilot_api_key;
  transport_options.timeout_sec = 5.0;
  transport_options.persistent_telemetry = true;
  auto transport = std::make_shared<integrations::HttpJsonBackendTransport>(std::move(transport_options));

  std::shared_ptr<integrations::ForensicDelivery> delivery;
  // Without the matching policy or a factory the delivery stays null, and the hook is built all
  // the same.
  if (normalized.forensic_notice_policy == core::FORENSIC_NOTICE_POLICY && collaborators_.make_forensic_delivery) {
    try {
      // The forensic delivery is given the same transport object as the hook, so this step has to
      // come before the pointer is moved into the options below.
      delivery = collaborators_.make_forensic_delivery(
          ForensicDeliveryConfig{context.config_dir, normalized.server_url, transport});
    } catch (...) {
      // Backend sends work without forensic evidence; the pilot learns why from the log.
      delivery.reset();
      append_log("Forensic diagnostics unavailable: local storage initialization failed.");
    }
  }

  integrations::BackendDispatchHookOptions options;
  options.transport = std::move(transport);
  options.forensic_delivery = std::move(delivery);
  // The hook gets a single attempt per send, and the transport's 5 second timeout is set
  // separately above.
  options.max_attempts = 1;
  options.deduplicate_successful = true;
  return std::make_shared<integrations::BackendDispatchHook>(std::move(options));
}

}  // namespace flyvane_v2::launcher
