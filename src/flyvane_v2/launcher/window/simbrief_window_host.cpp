// The window side of the SimBrief plans over the controller: the form, the latest sample,
// the session state, the two SimBrief lines and the session state text, the Start controls,
// the log, the hand-over to the Tk thread and Start itself.
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "flyvane_v2/launcher/simbrief/simbrief_window.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {

class CockpitSimbriefHost final : public SimbriefWindowHost {
 public:
  explicit CockpitSimbriefHost(CockpitLauncherUI& ui) : ui_(ui) {}

  core::LauncherSettings collect_settings() override { return ui_._settings()._collect_settings_from_vars(); }
  std::shared_ptr<const core::TelemetrySample> latest_sample() override { return ui_.latest_msfs_sample(); }
  core::SimbriefSessionState session_state() override {
    core::SimbriefSessionState state;
    state.flight_running = ui_.is_flight_running();
    state.flight_active_state = ui_._flight_active_state();
    if (const core::SessionTelemetryRuntimeState* runtime = ui_.session_runtime()) {
      state.session_active = runtime->identity().session_active;
      state.current_session_id = runtime->identity().current_session_id;
      state.current_flight_id = runtime->identity().current_flight_id;
    }
    return state;
  }
  void set_simbrief_status_text(std::string_view text) override { ui_._set_simbrief_status_text(text); }
  void set_start_simbrief_status_text(std::string_view text) override { ui_._set_start_simbrief_status_text(text); }
  void set_session_state_text(std::string_view text) override { ui_._set_session_state_text(text); }
  void apply_form_values(const core::SimbriefFormValues& values) override { ui_._apply_simbrief_form_values(values); }
  void refresh_start_controls() override { ui_._refresh_start_controls(); }
  void append_log(std::string_view line) override { ui_.append_log(line); }
  bool schedule_on_ui_thread(std::function<void()> callback) override {
    return ui_._schedule_on_ui_thread(std::move(callback));
  }
  // Tk thread: the root-alive mark first, so a closing window is never asked.
  bool root_destroyed() override { return ui_._ui_root_destroyed() || !ui_._root_window_exists(); }
  void start_flight(FlightStartOptions options) override { (void)ui_._start_flight(std::move(options)); }

 private:
  CockpitLauncherUI& ui_;
};

void CockpitLauncherUI::_install_simbrief_window() {
  simbrief_window_host_ = std::make_unique<CockpitSimbriefHost>(*this);
  simbrief_window_ = std::make_unique<SimbriefWindow>(*simbrief_window_host_, simbrief_plans_, collaborators_.simbrief_fetch);
}

void CockpitLauncherUI::_apply_simbrief_form_values(const core::SimbriefFormValues& values) {
  if (values.dep) vars_.dep_var.set(*values.dep);
  if (values.arr) vars_.arr_var.set(*values.arr);
  if (values.aircraft) vars_.aircraft_var.set(*values.aircraft);
  if (values.runway) vars_.runway_var.set(*values.runway);
}

bool CockpitLauncherUI::_root_window_exists() {
  try {
    return root_->root_exists();
  } catch (...) {
    return false;  // a failing question counts as a window gone
  }
}

void CockpitLauncherUI::_refresh_simbrief_status_indicator() {
  if (simbrief_window_) simbrief_window_->_refresh_simbrief_status_indicator();
}

void CockpitLauncherUI::_attach_simbrief_from_ui() {
  if (simbrief_window_) simbrief_window_->_attach_simbrief_from_ui();
}

void CockpitLauncherUI::_on_simbrief_input_change() {
  // The traces fire while the constructor loads the form too, before the component exists.
  if (simbrief_window_) simbrief_window_->_on_simbrief_input_change();
}

void CockpitLauncherUI::_clear_pending_simbrief_start(std::string_view reason, bool invalidate_fetch) {
  if (simbrief_window_) simbrief_window_->_clear_pending_simbrief_start(reason, invalidate_fetch);
}

Json CockpitLauncherUI::_resolve_simbrief_payload_for_context() const {
  return simbrief_plans_.resolve_payload_for_context();
}

std::int64_t CockpitLauncherUI::_simbrief_fetch_generation() const {
  return simbrief_window_ ? simbrief_window_->fetch_generation() : 0;
}

bool CockpitLauncherUI::_simbrief_fetch_thread_alive() const {
  return simbrief_window_ && simbrief_window_->fetch_thread_recorded();
}

}  // namespace flyvane_v2::launcher
