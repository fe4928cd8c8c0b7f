// The MSFS connector launch hand-over between the launch worker and the Tk thread.
#include "flyvane_v2/launcher/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

namespace {

// The way clearing a managed connector stops it: ask, then insist.
void stop_connector_process(const std::shared_ptr<platform::ChildProcess>& process) {
  if (!process || process->poll()) return;
  process->terminate();
  if (!process->wait(2.0)) {
    process->kill();
    (void)process->wait(2.0);
  }
}

}  // namespace

void CockpitLauncherUI::queue_msfs_connector_launch_result(MSFSConnectorLaunchResult launch) {
  if (auto dropped = _pending_msfs_connector_launch_results.push(std::move(launch))) {
    stop_connector_process(dropped->process);
  }
}

std::int64_t CockpitLauncherUI::_clear_pending_msfs_connector_launch_results() {
  std::int64_t cleared = 0;
  for (MSFSConnectorLaunchResult& launch : _pending_msfs_connector_launch_results.drain()) {
    stop_connector_process(launch.process);
    ++cleared;
  }
  return cleared;
}

}  // namespace flyvane_v2::launcher
