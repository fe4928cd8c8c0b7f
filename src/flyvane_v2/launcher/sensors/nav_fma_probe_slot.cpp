/*
 * Turns the probe's diagnostics, the listener's running state and the profile name into one status
 * text and hands it to the window.
 */
#include "flyvane_v2/launcher/sensors/nav_fma_probe_slot.hpp"

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/flight/feeds/nav_fma_readiness.hpp"
#include "flyvane_v2/core/nav/nav_fma_probe_port.hpp"

namespace flyvane_v2::launcher {

void NavFmaProbeSlot::refresh_readiness(std::optional<bool> listener_running,
                                        std::optional<std::string_view> profile_name) {
  if (!probe_) return;
  context_.run_contained("NAV/FMA probe readiness", [&] {
    // The callback runs even when the caller gave a value, because value_or evaluates its argument
    // first.
    const bool running = listener_running.value_or(context_.xplane_listener_running());
    context_.set_status_text(core::compose_nav_fma_probe_readiness(probe_->diagnostics(), running, profile_name,
                                                                   probe_->candidate_datarefs().size()));
  });
}

}  // namespace flyvane_v2::launcher
