// The window's side of the automatic finish after a settled MSFS landing and of the opt-in
// landing trace: the flight core decides and writes the lines; the window hands it what the
// form says and stops the flight when it is asked to. Tk thread only.
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/post_landing_auto_finish.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_reset_landing_auto_finish_stable_samples() {
  if (flight_session_) flight_session_->reset_landing_auto_finish();
}

void CockpitLauncherUI::_maybe_finalize_post_landing(const core::TelemetrySample& sample) {
  const std::optional<core::PostLandingFinish> finish = _flight_session_core().maybe_finalize_post_landing(
      core::PostLandingFlight{
          .runtime = session_runtime(),
          .flight_running = _flight_session_core().flight_clock().running(),
          .msfs_source_selected =
              [this] { return _settings()._collect_settings_from_vars().sim_mode.starts_with("msfs"); },
      },
      sample);
  if (!finish) return;
  append_log(finish->log_line);
  // A refused stop leaves the flight running: the next qualifying sample asks again.
  core::FlightStopRequest request;
  request.finish_initiated_by = finish->finish_initiated_by;
  request.auto_finished = finish->auto_finished;
  (void)_flight_session_core().stop_sequence()._stop_flight(request);
}

bool CockpitLauncherUI::_msfs_landing_debug_focus(const core::TelemetrySample* sample) const {
  if (!msfs_landing_debug_ || sample == nullptr) return false;
  return core::msfs_landing_debug_focus(session_runtime(), *sample);
}

void CockpitLauncherUI::_log_msfs_landing_pipeline_sample(const core::TelemetrySample& sample, bool phase_changed) {
  if (!_msfs_landing_debug_focus(&sample) || !session_runtime()) return;
  append_log(core::msfs_landing_pipeline_sample_line(*session_runtime(), sample, phase_changed));
}

}  // namespace flyvane_v2::launcher
