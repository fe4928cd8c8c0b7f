// The start-up update decision: simulator and connector start-up stay held until it is
// taken, then the selected telemetry source is activated once.
#include "flyvane_v2/core/update/update_log.hpp"
#include "flyvane_v2/launcher/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

void CockpitLauncherUI::_append_update_log(std::string_view event, std::string_view message) {
  // The update log is a diagnostic: a line it cannot take never stops the window.
  (void)core::append_update_log(context.config_dir, event, message);
  append_log("Update | " + std::string(message));
}

void CockpitLauncherUI::_start_startup_update_check() {
  if (_startup_update_check_started || !collaborators_.start_update_check) return;
  _startup_update_check_started = true;
  UpdateCheckRequest request;
  request.deliver = [this](UpdateCheckResult check) { (void)_pending_update_check_results.push(std::move(check)); };
  UpdateCheckStart started = collaborators_.start_update_check(std::move(request));
  if (started.worker) workers_.push_back(std::move(started.worker));
  if (started.decided_now) _apply_update_check_result(*started.decided_now);
}

void CockpitLauncherUI::_apply_update_check_result(const UpdateCheckResult& check) {
  append_log("Startup update check: " + check.status);
  if (check.startup) _release_startup_update_connector_suppression();
}

void CockpitLauncherUI::_release_startup_update_connector_suppression() {
  if (_normal_simulator_startup_started) return;
  _startup_update_decision_pending = false;
  _connector_start_suppressed_for_update = false;
  _normal_simulator_startup_started = true;
  _activate_selected_telemetry_source();
}

}  // namespace flyvane_v2::launcher
