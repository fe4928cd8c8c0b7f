// The update room: the window's update state of the run, its texts and log, the start-up
// verification, the check cycle with the queue its worker delivers to and the tick's drain,
// the install hand-off and the update notice and prompts. The room is the host of its check
// cycle and hand-off; what they ask of the rest of the window (the settings, the flight, the
// start-up hold, winding the window down around the updater) comes through its context.
// Tk thread only, except the queue, which the check's worker fills.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/app/app_context.hpp"
#include "flyvane_v2/core/flight/start_gate.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/update/update_check.hpp"
#include "flyvane_v2/core/update/update_state.hpp"
#include "flyvane_v2/launcher/kit/tk_variable.hpp"
#include "flyvane_v2/launcher/update/update_cycle.hpp"
#include "flyvane_v2/launcher/update/update_prompts.hpp"
#include "flyvane_v2/launcher/update/updater_launch.hpp"

namespace flyvane_v2::tk {
class Interp;
class ModalDialogs;
}  // namespace flyvane_v2::tk

namespace flyvane_v2::launcher {

class WindowKit;

// The Client Updates card's three texts; they belong to the window and outlive the room.
struct UpdateVariables {
  TkVariable& update_version_var;
  TkVariable& update_status_var;
  TkVariable& update_notes_var;
};

struct UpdateWindowContext {
  tk::Interp* tk = nullptr;
  // The window's kit, made by the first builder that needs it.
  std::function<WindowKit&()> kit{};
  tk::ModalDialogs* dialogs = nullptr;  // the notice, and the seam that answers open prompts
  const core::FlyvaneV2AppContext* app = nullptr;
  // The settings form as it stands.
  std::function<core::LauncherSettings()> collect_settings{};
  std::function<void(std::string_view line)> append_log{};
  // A flight runs or a session is active.
  std::function<bool()> flight_active{};
  std::function<bool()> ui_alive{};
  // Ends the start-up hold on the simulator start (once for the window's life), recording why.
  std::function<void(std::string_view outcome)> release_startup_hold{};
  // The window's periodic-task runner, which times `callback` under `name`.
  std::function<void(std::string_view name, const std::function<void()>& callback, Json* details)>
      run_periodic_task{};
  // The prompts' close without an install.
  std::function<void()> finalize_close_without_update{};
  // The hand-off's steps of the rest of the window: before the updater starts, after a start
  // that failed, after one that went.
  std::function<void(std::string_view target_version)> wind_down_for_updater{};
  std::function<void()> resume_after_failed_updater_launch{};
  std::function<void()> close_for_updater{};
  // The update check the worker runs (off the Tk thread); empty: the real one.
  std::function<core::UpdateCheckResult(const core::UpdateCheckRequest&)> run_update_check{};
  bool run_update_check_inline = false;
  // Where the updater and the restart target are looked for; empty: the running process's.
  std::optional<UpdaterRuntime> updater_runtime{};
};

class UpdateWindow final : public core::ClientVersionRefusal, private UpdateCycleHost {
 public:
  // The update state file is read here; the start-up verification settles it later.
  UpdateWindow(UpdateWindowContext context, UpdateVariables vars);
  UpdateWindow(const UpdateWindow&) = delete;
  UpdateWindow& operator=(const UpdateWindow&) = delete;

  // ---- the state of the run
  [[nodiscard]] bool _update_check_in_progress() const { return update_.check_in_progress; }
  [[nodiscard]] bool _update_available() const { return update_.update_available; }
  [[nodiscard]] bool _unsupported_client_version_blocked() const { return update_.unsupported_client_version_blocked; }
  [[nodiscard]] const std::string& _unsupported_client_version_message() const {
    return update_.unsupported_client_version_message;
  }
  // The start gate's read: the stored message while the version is refused.
  [[nodiscard]] std::optional<std::string> unsupported_client_version_message() const override {
    if (!_unsupported_client_version_blocked()) return std::nullopt;
    return _unsupported_client_version_message();
  }
  [[nodiscard]] const core::UpdateState& _update_state() const { return update_.state; }
  // Workers deliver their results here; the tick drains it.
  [[nodiscard]] BoundedHandOff<UpdateCheckDelivery>& _pending_update_check_results() {
    return *pending_update_check_results_;
  }
  [[nodiscard]] const std::optional<core::UpdateManifest>& _update_manifest() const { return update_.manifest; }
  [[nodiscard]] const std::optional<std::string>& _pending_update_version() const { return update_.pending_update_version; }
  [[nodiscard]] bool _deferred_update_install() const { return update_.deferred_update_install; }
  // "Later" on the update prompt: the install waits for the client's close.
  void _defer_update_install() { update_.deferred_update_install = true; }
  void _set_update_status(std::string_view text) { vars_.update_status_var.set(text); }
  [[nodiscard]] bool _update_check_completed_this_session() const { return update_.check_completed_this_session; }
  [[nodiscard]] bool _update_check_delivery_scheduled() const { return update_.delivery_scheduled; }
  // The seams of the update check that runs and of the backend's refusal of this client
  // version, which their subsystems set.
  void _set_update_check_in_progress(bool in_progress) { update_.check_in_progress = in_progress; }
  void _block_unsupported_client_version(std::string message) {
    update_.unsupported_client_version_blocked = true;
    update_.unsupported_client_version_message = std::move(message);
  }

  // The event goes to the update log (a write it cannot make is dropped) and its message
  // to the log panel as "Update | <message>".
  void _append_update_log(std::string_view event, std::string_view message, const Json* extra = nullptr);
  [[nodiscard]] static std::string _describe_update_state_message(const core::UpdateState& state);
  void _refresh_update_ui();
  // Settles how the previous install ended, saves and records the decision, keeps it as
  // _update_state and refreshes the update texts. A state file that cannot be saved ends
  // the construction.
  void _startup_update_verification();
  [[nodiscard]] bool _update_flight_active() const;

  // ---- the check cycle: the start-up check once per run, a check on request, one worker at
  // a time; its delivery is applied on the Tk thread by the drain.
  void _check_for_updates_now();
  void _start_startup_update_check();
  void _finish_update_check(const core::UpdateCheckResult& result, bool user_initiated, bool startup = false,
                            const std::vector<UpdateTraceRecord>& trace_records = {});
  // The tick's step: applies every delivery waiting, timed as a periodic task.
  void _drain_update_check_results();

  // ---- the install hand-off: records the install, winds the client's work down, starts the
  // updater detached and closes the window; or defers, or refuses with a status line.
  void _install_pending_update(std::string_view trigger);

  // The update notice and prompts (through the window's dialog layer, whose responder also
  // answers an open prompt); made on first use.
  [[nodiscard]] UpdatePrompts& _update_prompts();
  // That dialog layer: a responder set on it answers the room's prompts.
  [[nodiscard]] tk::ModalDialogs& dialogs() { return *context_.dialogs; }

  // The window's close: a check still running no longer counts as one.
  void forget_check_in_progress() { update_.check_in_progress = false; }

 private:
  // ---- as the host of the check cycle and the hand-off
  [[nodiscard]] core::LauncherSettings update_settings() override;
  void append_update_log(std::string_view event, std::string_view message, const Json* extra) override;
  void set_update_status(std::string_view text) override;
  void refresh_update_ui() override;
  [[nodiscard]] bool update_flight_active() const override;
  [[nodiscard]] bool update_ui_alive() const override;
  void release_startup_update_hold(std::string_view outcome) override;
  void show_update_notice(const std::string& title, const std::string& message) override;
  void maybe_show_startup_update_prompt(const core::UpdateManifest& manifest, bool user_initiated) override;
  void drain_update_check_results() override;
  void start_startup_auto_update_install(const core::UpdateManifest& manifest,
                                         const core::UpdateDecision& decision) override;
  void mark_update_pending_on_exit(const core::UpdateManifest& manifest, std::string_view reason) override;
  [[nodiscard]] bool private_qa_updates_disabled() override;
  [[nodiscard]] UpdaterRuntime updater_runtime() const override;
  void wind_down_for_updater(std::string_view target_version) override;
  void resume_after_failed_updater_launch() override;
  void close_for_updater() override;

  UpdateWindowContext context_;
  UpdateVariables vars_;
  UpdateCycleState update_;
  // Shared with the worker, which may still deliver after the window has gone.
  std::shared_ptr<BoundedHandOff<UpdateCheckDelivery>> pending_update_check_results_ =
      std::make_shared<BoundedHandOff<UpdateCheckDelivery>>();
  UpdateCheckCycle check_cycle_;
  UpdateInstallHandOff install_handoff_;
  std::unique_ptr<UpdatePrompts> update_prompts_;  // made on first use
};

}  // namespace flyvane_v2::launcher
