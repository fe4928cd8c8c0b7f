// The main window as the host of the update check cycle and the install hand-off: its
// settings, update log, texts and prompts, the start-up hold, the tick's drain, and its
// shutdown around the updater's start. The controller's methods forward to the two.
#include "flyvane_v2/launcher/update/update_cycle.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"

namespace flyvane_v2::launcher {
namespace {

// One host serves both the check cycle and the install hand-off, and its calls go back through the
// controller. That is how the two reach each other without holding pointers: when the cycle asks
// to mark an update as pending, the call passes from the host to the window and on to the
// hand-off. The window is borrowed and must outlive the host.
class CockpitUpdateCycleHost final : public UpdateCycleHost {
 public:
  explicit CockpitUpdateCycleHost(CockpitLauncherUI& window) : window_(&window) {}
  [[nodiscard]] core::LauncherSettings update_settings() override {
    return window_->_settings()._collect_settings_from_vars();
  }
  void append_update_log(std::string_view event, std::string_view message, const Json* extra) override {
    window_->_append_update_log(event, message, extra);
  }
  void set_update_status(std::string_view text) override { window_->_set_update_status(text); }
  void refresh_update_ui() override { window_->_refresh_update_ui(); }
  [[nodiscard]] bool update_flight_active() const override { return window_->_update_flight_active(); }
  [[nodiscard]] bool update_ui_alive() const override { return window_->ui_alive(); }
  void release_startup_update_hold(std::string_view outcome) override {
    window_->_release_startup_update_connector_suppression(outcome);
  }
  // Notices and prompts go through _update_prompts, which builds the prompts on first use, so a
  // check that has nothing to show does not create them.
  void show_update_notice(const std::string& title, const std::string& message) override {
    window_->_update_prompts()._show_update_notice(title, message);
  }
  void maybe_show_startup_update_prompt(const core::UpdateManifest& manifest, bool user_initiated) override {
    window_->_update_prompts()._maybe_show_startup_update_prompt(manifest, user_initiated);
  }
  void drain_update_check_results() override { window_->_drain_update_check_results(); }
  void start_startup_auto_update_install(const core::UpdateManifest& manifest,
                                         const core::UpdateDecision& decision) override {
    window_->_start_startup_auto_update_install(manifest, decision);
  }
  void mark_update_pending_on_exit(const core::UpdateManifest& manifest, std::string_view reason) override {
    window_->_mark_update_pending_on_exit(manifest, reason);
  }
  // The answer comes from the check cycle, by way of the window. The cycle must therefore work it
  // out itself and not ask its own host, or the call would go round without end.
  [[nodiscard]] bool private_qa_updates_disabled() override { return window_->_private_qa_updates_disabled(); }
  [[nodiscard]] UpdaterRuntime updater_runtime() const override { return window_->_updater_runtime(); }
  void wind_down_for_updater(std::string_view target_version) override {
    window_->_wind_down_for_updater(target_version);
  }
  void resume_after_failed_updater_launch() override { window_->_resume_after_failed_updater_launch(); }
  void close_for_updater() override { window_->_close_for_updater(); }

 private:
  CockpitLauncherUI* window_;
};

}  // namespace

// Built on first use and kept, so repeated calls work on the same cycle. The reference stays good
// for as long as the controller keeps the object.
UpdateCheckCycle& CockpitLauncherUI::_update_check_cycle() {
  if (update_check_cycle_) return *update_check_cycle_;
  // Whichever of the cycle and the hand-off is needed first makes the host, and the other reuses
  // it. Both get its raw pointer, so the host must outlive them.
  if (!update_cycle_host_) update_cycle_host_ = std::make_unique<CockpitUpdateCycleHost>(*this);
  // The worker may deliver after the window has gone: the queue is shared with it.
  auto queue = pending_update_check_results_;
  // The delivery callback holds its own share of the queue and not the window, and it ignores what
  // push returns. The wiring also carries the address of update_, the state that the hand-off is
  // wired to as well.
  update_check_cycle_ = std::make_unique<UpdateCheckCycle>(
      UpdateCycleWiring{&context_, root_, &update_, update_cycle_host_.get(), collaborators_.run_update_check,
                        collaborators_.run_update_check_inline, collaborators_.updater_runtime,
                        [queue](UpdateCheckDelivery delivery) { (void)queue->push(std::move(delivery)); }});
  return *update_check_cycle_;
}

// Follows the same lazy pattern as _update_check_cycle but does not build the cycle, so an install
// path can run before any check has been started.
UpdateInstallHandOff& CockpitLauncherUI::_update_install_handoff() {
  if (update_install_handoff_) return *update_install_handoff_;
  if (!update_cycle_host_) update_cycle_host_ = std::make_unique<CockpitUpdateCycleHost>(*this);
  // The hand-off runs no checks: the check runner and the delivery callback are null and the
  // inline flag is false. It shares update_, the host and the updater runtime setting with the
  // cycle.
  update_install_handoff_ = std::make_unique<UpdateInstallHandOff>(UpdateCycleWiring{
      &context_, root_, &update_, update_cycle_host_.get(), nullptr, false, collaborators_.updater_runtime, nullptr});
  return *update_install_handoff_;
}

void CockpitLauncherUI::_check_for_updates_now() { _update_check_cycle()._check_for_updates_now(); }

void CockpitLauncherUI::_start_startup_update_check() {
  // A probe takes the place of the start-up check. It receives the window so that it can still
  // start the real check, but it must call the unhooked method for that, since this one would lead
  // back to the probe.
  if (collaborators_.probe.start_startup_update_check) return collaborators_.probe.start_startup_update_check(*this);
  _start_startup_update_check_unhooked();
}

void CockpitLauncherUI::_start_startup_update_check_unhooked() { _update_check_cycle()._start_startup_update_check(); }

void CockpitLauncherUI::_start_update_check(bool user_initiated, bool startup) {
  _update_check_cycle()._start_update_check(user_initiated, startup);
}

void CockpitLauncherUI::_schedule_update_check_result_drain() {
  _update_check_cycle()._schedule_update_check_result_drain();
}

void CockpitLauncherUI::_finish_update_check(const core::UpdateCheckResult& result, bool user_initiated, bool startup,
                                             const std::vector<UpdateTraceRecord>& trace_records) {
  _update_check_cycle()._finish_update_check(result, user_initiated, startup, trace_records);
}

bool CockpitLauncherUI::_private_qa_updates_disabled() { return _update_check_cycle()._private_qa_updates_disabled(); }

void CockpitLauncherUI::_install_pending_update(std::string_view trigger) {
  _update_install_handoff()._install_pending_update(trigger);
}

void CockpitLauncherUI::_mark_update_pending_on_exit(const core::UpdateManifest& manifest, std::string_view reason) {
  _update_install_handoff()._mark_update_pending_on_exit(manifest, reason);
}

void CockpitLauncherUI::_start_startup_auto_update_install(const core::UpdateManifest& manifest,
                                                           const core::UpdateDecision& decision) {
  _update_install_handoff()._start_startup_auto_update_install(manifest, decision);
}

// Worked out anew at each call from the collaborators and the configuration directory, so it needs
// neither the cycle nor the hand-off and can stay const.
UpdaterRuntime CockpitLauncherUI::_updater_runtime() const {
  return configured_updater_runtime(collaborators_.updater_runtime, context_.config_dir);
}

// An updater command can be prepared without a check having run in this window, because the
// manifest is passed in and the hand-off is built here if needed.
Result<std::vector<std::string>> CockpitLauncherUI::_prepare_updater_command(const core::UpdateManifest& manifest) {
  return _update_install_handoff()._prepare_updater_command(manifest);
}

Result<std::shared_ptr<platform::ChildProcess>> CockpitLauncherUI::_launch_detached_process(
    const std::vector<std::string>& command, const std::filesystem::path& cwd) {
  return _update_install_handoff()._launch_detached_process(command, cwd);
}

}  // namespace flyvane_v2::launcher
