// The window's manual finish: the window as the manual finish sees it (terminal dispatch,
// terminal success results, evidence upload, session end, status texts) and the
// controller's operations.
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/flight/flight_session_core.hpp"
#include "flyvane_v2/core/flight/live_score.hpp"
#include "flyvane_v2/core/flight/manual_finish.hpp"
#include "flyvane_v2/launcher/identity/window_session_identity.hpp"

namespace flyvane_v2::launcher {

// Gives the manual finish its view of the launcher window, and the controller its manual-finish
// operations. A finish enters through the schedule operations at the end, which pass it to the
// ManualFinish component. That component reaches back through this adapter to prepare the terminal
// context, obtain a sender, handle the success result, apply the dispatch's effects and end the
// session. The adapter keeps no state but its window reference; it and the component are built
// together on first use.
class CockpitManualFinishWindow final : public ManualFinishWindow {
 public:
  explicit CockpitManualFinishWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  TerminalOperationContext prepare_terminal_operation(const Json& context) override {
    // The operation kind is fixed here, so the manual finish supplies only the context.
    return ui_._prepare_terminal_operation(context, MANUAL_FINISH_KIND);
  }
  // The sender holds the hook in effect now, never the window.
  ManualFinishSender finish_sender() override {
    return [hook = ui_.backend_dispatch_hook()](const FinishPayload& payload, TerminalOperationContext& context,
                                                std::int64_t max_attempts, const std::vector<double>& delays) {
      // hook.get() lends a raw pointer for the length of the call, while the captured handle keeps
      // the target alive even if the window has been given another hook since.
      return dispatch_finish_with_retry(hook.get(), payload, context, max_attempts, delays);
    };
  }
  std::string terminal_owner_state(const TerminalOperationOwner& owner) override {
    return ui_._flight_session_core().terminal_owner_state(owner);
  }
  void apply_terminal_dispatch_effects(const TerminalOperationContext& context,
                                       const integrations::BackendDispatchResult* result) override {
    ui_._flight_session_core().terminal_dispatch_effects()._apply_terminal_dispatch_effects(context, result);
  }
  void clear_terminal_owner_pending(const TerminalOperationOwner& owner) override {
    ui_._flight_session_core().terminal_dispatch_effects()._clear_terminal_owner_pending(owner);
  }
  // The shared pointer itself is handed on, so the core and the manual finish refer to one result
  // object and not to two copies.
  void complete_detached_terminal_operation(const TerminalOperationOwner& owner,
                                            const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
                                            const integrations::BackendDispatchResult* result) override {
    ui_._flight_session_core().complete_detached_terminal_operation(owner, terminal_result, result);
  }

  TerminalResultObserver terminal_result_observer(const TerminalOperationContext& context) override {
    // Only the inner context goes to the terminal-success component, here by address; the rest of
    // the operation context stays with the manual finish.
    return ui_._flight_session_core().terminal_success()._terminal_result_observer(&context.context);
  }
  std::shared_ptr<core::TerminalSuccessResult> capture_terminal_success_result(
      const integrations::BackendDispatchResult* result, const TerminalOperationContext& context) override {
    return ui_._flight_session_core().terminal_success()._capture_terminal_success_result(result, context.context);
  }
  std::shared_ptr<core::TerminalSuccessResult> terminal_success_result_for_event(const std::string& event_id) override {
    // The lookup takes a Json value, so the plain id is wrapped as a JSON string first.
    return ui_._flight_session_core().terminal_success()._terminal_success_result_for_event(Json(event_id));
  }
  std::shared_ptr<core::TerminalSuccessResult> store_terminal_success_result(
      core::TerminalSuccessResult result) override {
    // The result is taken by value and moved into the store. The caller goes on with the shared
    // pointer that comes back, which is the form consume_terminal_success_result below takes.
    return ui_._flight_session_core().terminal_success()._store_terminal_success_result(std::move(result));
  }
  bool consume_terminal_success_result(const std::shared_ptr<core::TerminalSuccessResult>& result) override {
    return ui_._flight_session_core().terminal_success()._consume_terminal_success_result(result);
  }
  void dispatch_flight_evidence_non_blocking(const FlightEvidenceUploadArgs& request) override {
    ui_._dispatch_flight_evidence_non_blocking(request);
  }
  // Read from the settings at the moment of asking, so a change made since the finish was
  // scheduled shows in the answer.
  std::string settings_server_url() override { return ui_._settings()._collect_settings_from_vars().server_url; }

  void append_log(const std::string& line) override { ui_.append_log(line); }
  void set_session_state_text(std::string_view text) override { ui_._set_session_state_text(text); }
  void show_pending_finish_status(const Json& context) override {
    ui_._flight_session_core()._show_pending_finish_status(context);
  }
  std::size_t pending_finish_count() override {
    // A missing store counts as zero, so the caller cannot tell it from an empty queue.
    return ui_._pending_finish_storage() ? ui_._pending_finish_storage()->queue().size() : 0;
  }
  void set_current_flight_id(const std::string& flight_id) override {
    // Without a session runtime the id is dropped silently, as there is no session to carry it.
    if (ui_.session_runtime()) ui_.session_runtime()->adopt_flight_id(flight_id);
  }
  std::optional<std::string> current_public_flight_id() override { return ui_._current_public_flight_id(); }
  void set_last_stop_finish_dispatch_ok(bool ok) override {
    ui_._flight_session_core().flight_stop().record_finish_dispatch_ok(ok);
  }
  void end_finished_session() override {
    // Archiving comes before deactivate(), so it still finds the runtime as the finished session
    // left it. Swapping the two would archive against a runtime already deactivated.
    ui_._session_identity_state()._archive_active_session_metadata();
    if (ui_.session_runtime()) ui_.session_runtime()->deactivate();
    // From here to the stable-sample reset, state that belonged to the finished flight is dropped:
    // its SimBrief payloads, the backend's session block, the source lock, the score history and
    // the landing samples. Anything left out would carry over into the next session.
    ui_._forget_session_simbrief_payloads();
    ui_._backend_send_blocks()->_clear_backend_session_invalid_state();
    ui_._sources()._reset_auto_source_session_lock("flight_finished");
    ui_._flight_session_core().reset_live_score_history();
    ui_._reset_landing_auto_finish_stable_samples();
    // The runtime object outlives deactivate(), so the text shown is the phase it holds
    // afterwards; "preflight" stands in only when there is no runtime. Both arms are made
    // string_view to give the conditional one type without building a temporary string.
    ui_._set_phase_text(ui_.session_runtime() ? std::string_view(ui_.session_runtime()->phase().detected_phase)
                                              : std::string_view("preflight"));
    // The two refreshes come last so that they draw the state after all the resets above, not a
    // half-cleared one.
    ui_._refresh_runtime_summary();
    ui_._refresh_sidebar_status();
  }
  double flight_elapsed_sec() override { return ui_._flight_session_core().flight_clock().elapsed_sec(); }
  std::string format_runtime(double elapsed_sec) override { return CockpitLauncherUI::_format_runtime(elapsed_sec); }

  bool ui_root_destroyed() override { return ui_._ui_root_destroyed(); }
  core::ClientTransportRuntime& transport_runtime() override { return ui_._transport_runtime(); }

 private:
  // Not owned: the window keeps this adapter in manual_finish_window_, so the adapter must not be
  // used after the window is gone.
  CockpitLauncherUI& ui_;
};

ManualFinish& CockpitLauncherUI::_manual_finish_component() {
  // Only the component is tested, because both members are set in this block.
  if (!manual_finish_) {
    // The adapter must be made first: the component's constructor is given a dereference of this
    // pointer and goes on calling through it.
    manual_finish_window_ = std::make_shared<CockpitManualFinishWindow>(*this);
    manual_finish_ = std::make_shared<ManualFinish>(*manual_finish_window_);
  }
  return *manual_finish_;
}

// Takes a finish in its typed form. Attempts and delays, the latter in seconds, pass through
// unchecked, and the component's answer is returned as it is.
bool CockpitLauncherUI::_schedule_manual_finish_dispatch(const core::FlightFinishedPayload& finish_payload,
                                                         const Json& context, std::int64_t max_attempts,
                                                         const std::vector<double>& retry_delays_sec) {
  return _manual_finish_component()._schedule_manual_finish_dispatch(finish_payload, context, max_attempts,
                                                                     retry_delays_sec);
}

// The same path for a finish already held as JSON. The payload goes on in the type it came in, so
// no conversion between the two forms is made here.
bool CockpitLauncherUI::_schedule_manual_finish_dispatch(const Json& finish_payload, const Json& context,
                                                         std::int64_t max_attempts,
                                                         const std::vector<double>& retry_delays_sec) {
  return _manual_finish_component()._schedule_manual_finish_dispatch(finish_payload, context, max_attempts,
                                                                     retry_delays_sec);
}

// The result pointer is passed on untested, null included, so telling a missing result from a
// failed one is left to the component.
void CockpitLauncherUI::_complete_manual_finish_dispatch(const integrations::BackendDispatchResult* result,
                                                         const TerminalOperationContext& context) {
  _manual_finish_component()._complete_manual_finish_dispatch(result, context);
}

// Whether a report opens is the component's decision; this only forwards the finish's outcome and
// the completion key, and returns the answer.
bool CockpitLauncherUI::_maybe_open_manual_postflight_report_in_browser(const std::string& public_flight_id,
                                                                        std::string_view finish_initiated_by,
                                                                        bool finish_dispatch_ok,
                                                                        std::string_view completion_key,
                                                                        std::string_view flight_outcome) {
  return _manual_finish_component()._maybe_open_manual_postflight_report_in_browser(
      public_flight_id, finish_initiated_by, finish_dispatch_ok, completion_key, flight_outcome);
}

}  // namespace flyvane_v2::launcher
