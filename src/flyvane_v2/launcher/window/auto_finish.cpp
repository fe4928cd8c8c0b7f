// The window's side of the automatic finish after a settled MSFS landing and of the opt-in
// landing trace: the flight core decides, writes the lines and stops the flight itself; the
// window writes the trace. Tk thread only.
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/post_landing_auto_finish.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

bool CockpitLauncherUI::_msfs_landing_debug_focus(const core::TelemetrySample* sample) const {
  if (!msfs_landing_debug_ || sample == nullptr) return false;
  return core::msfs_landing_debug_focus(session_runtime(), *sample);
}

void CockpitLauncherUI::_log_msfs_landing_pipeline_sample(const core::TelemetrySample& sample, bool phase_changed) {
  if (!_msfs_landing_debug_focus(&sample) || !session_runtime()) return;
  append_log(core::msfs_landing_pipeline_sample_line(*session_runtime(), sample, phase_changed));
}

}  // namespace flyvane_v2::launcher
