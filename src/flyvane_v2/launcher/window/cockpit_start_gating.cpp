// Session start gating, window side: the backend dispatch hook every backend send of the
// window goes through.
#include <functional>
#include <utility>

#include "flyvane_v2/core/forensic/forensic_spool_maintenance.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/integrations/backend_http_transport.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/forensic_delivery_handle.hpp"

namespace flyvane_v2::launcher {

std::shared_ptr<integrations::BackendDispatchHook> CockpitLauncherUI::_build_backend_dispatch_hook(
    const core::LauncherSettings& given) {
  const core::LauncherSettings normalized = given.normalized();
  // Retention runs whether or not the pilot consents (old rows expire after a withdrawal
  // too); it starts with the first hook and later rebuilds find it running.
  if (!context_.config_dir.empty() && !outbound_.forensic_retention_stop()) {
    outbound_.keep_forensic_retention_stop(core::forensic_delivery::start_maintenance(context_.config_dir));
  }
  integrations::HttpJsonBackendTransportOptions transport_options;
  transport_options.base_url = normalized.server_url;
  if (!normalized.pilot_api_key.empty()) transport_options.api_key = normalized.pilot_api_key;
  transport_options.timeout_sec = 5.0;
  transport_options.persistent_telemetry = true;
  transport_options.ca_bundle = collaborators_.backend_ca_bundle;
  auto transport = std::make_shared<integrations::HttpJsonBackendTransport>(std::move(transport_options));

  // The delivery of the current hook is taken over or closed before the new one exists.
  const std::shared_ptr<integrations::BackendDispatchHook> current = backend_dispatch_hook();
  const std::shared_ptr<integrations::ForensicDelivery> existing = current ? current->forensic_delivery() : nullptr;
  const ForensicDeliveryChoice choice{context_.config_dir, normalized.server_url, normalized.pilot_api_key,
                                      normalized.forensic_notice_policy == core::FORENSIC_NOTICE_POLICY};
  std::function<std::shared_ptr<integrations::ForensicDelivery>()> make;
  if (collaborators_.make_forensic_delivery) {
    make = [&] {
      // The delivery may bind its spool on a lane: its lines reach the log on the Tk thread.
      auto log = [this, alive = ui_alive_, poster = poster_](const std::string& line) {
        (void)hand_over_to_ui_thread(alive, poster, [this, line] { append_log(line); });
      };
      return collaborators_.make_forensic_delivery(ForensicDeliveryConfig{
          context_.config_dir, normalized.server_url, transport, normalized.pilot_api_key, std::move(log)});
    };
  }
  std::shared_ptr<integrations::ForensicDelivery> delivery =
      next_forensic_delivery(existing, choice, make, [this](std::string_view line) { append_log(line); });

  integrations::BackendDispatchHookOptions options;
  options.transport = std::move(transport);
  options.forensic_delivery = std::move(delivery);
  options.max_attempts = 1;
  options.deduplicate_successful = true;
  return std::make_shared<integrations::BackendDispatchHook>(std::move(options));
}

void CockpitLauncherUI::_rebuild_backend_dispatch_hook(const core::LauncherSettings& given) {
  // An error while building leaves the current hook in place.
  std::shared_ptr<integrations::BackendDispatchHook> hook = _build_backend_dispatch_hook(given);
  // A lane still holding the previous hook keeps it alive until it returns.
  outbound_dispatch_state_.set_dispatch_hook(std::move(hook));
}

void CockpitLauncherUI::_apply_settings_to_diagnostics_collectors(const core::LauncherSettings& given) {
  // The MSFS navigation diagnostics stay off whatever the settings say; the runway geometry
  // diagnostics follow the diagnostics switch and send through the new hook.
  if (msfs_nav_diagnostics_) {
    msfs_nav_diagnostics_->set_settings_transport(nullptr);
    msfs_nav_diagnostics_->set_settings_enabled(false);
  }
  if (runway_geometry_diagnostics_) {
    const std::shared_ptr<integrations::BackendDispatchHook> hook = backend_dispatch_hook();
    runway_geometry_diagnostics_->set_settings_transport(hook ? hook->transport() : nullptr);
    runway_geometry_diagnostics_->set_settings_enabled(given.diagnostic_telemetry_enabled);
  }
}

}  // namespace flyvane_v2::launcher
