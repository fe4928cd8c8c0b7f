// The window's pending finish retry: the component over the pending finish store, the
// terminal dispatch and its effects, the terminal success results, the transport runtime and
// the Tk-thread hand-over.
#include <memory>
#include <utility>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/pending_finish_store.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/flight/manual_finish.hpp"
#include "flyvane_v2/core/flight/pending_finish_retry.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "flyvane_v2/core/flight/terminal_success.hpp"

namespace flyvane_v2::launcher {

namespace {

// The context the window prepared; the send writes its dispatch state, the Tk thread reads
// it after the send's answer has come back.
TerminalOperationContext& terminal_context_of(const PendingRetryOperation& operation) { return *operation.context; }

}  // namespace

// Adapts the window to what the retry component asks of it. It holds no state but the window
// reference, so each answer reflects the window at the time of the call. The component drives one
// attempt through it: prepare an operation, run its send, then apply the outcome through the same
// operation, whose shared context carries what the send recorded.
class CockpitPendingFinishRetryWindow final : public PendingFinishRetryWindow {
 public:
  explicit CockpitPendingFinishRetryWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  // Before the store has been loaded there is nothing to retry, so the answer is an empty queue
  // rather than an error.
  core::PendingFinishQueue pending_queue() override {
    return ui_._pending_finish_storage() ? ui_._pending_finish_storage()->queue() : core::PendingFinishQueue{};
  }
  // Reads the store's file again and makes it the queue in memory, but only when it holds
  // something. With two entries in memory and an empty file, this returns an empty queue while
  // pending_queue() still reports the two.
  core::PendingFinishQueue reload_pending_queue() override {
    if (!ui_._pending_finish_storage()) return {};
    core::PendingFinishQueue loaded = ui_._pending_finish_storage()->load();
    if (!loaded.empty()) ui_._pending_finish_storage()->set_queue(loaded);
    return loaded;
  }
  bool flight_running() override { return ui_._flight_session_core().flight_clock().running(); }
  bool api_key_auth_invalid() override { return ui_._is_api_key_auth_invalid(); }
  bool manual_finish_dispatch_inflight() override { return ui_._manual_finish_component().dispatch_inflight(); }
  double monotonic_now() override { return ui_._monotonic_now(); }
  // Surrounding whitespace is stripped, so a server address of blanks alone comes out as an empty
  // string.
  std::string server_url() override { return text::strip(ui_._settings().current_settings().server_url); }

  // The context lives on the heap under shared ownership because two parties need the same object:
  // the send, which may still be running on a lane, and the Tk thread, which reads the outcome
  // afterwards.
  PendingRetryOperation prepare_terminal_operation(const Json& retry_context) override {
    auto context =
        std::make_shared<TerminalOperationContext>(ui_._prepare_terminal_operation(retry_context, PENDING_RETRY_KIND));
    // The owner is copied out before the context pointer is moved into the result, so callers can
    // name the owner without going through the context.
    TerminalOperationOwner owner = context->terminal_owner;
    return PendingRetryOperation{std::move(owner), std::move(context)};
  }
  FinishRetrySend finish_send(Json pending, const PendingRetryOperation& operation) override {
    // The hook in effect now and the context: nothing of the window, so a lane may run it
    // after the window is gone.
    return [hook = ui_.backend_dispatch_hook(), context = operation.context, pending = std::move(pending)] {
      // The payload is built from a copy of the captured JSON, which keeps the callable's own copy
      // intact if it is called again. The hook pointer stays valid because the capture owns it.
      return dispatch_finish_with_retry(hook.get(), FinishPayload{pending}, *context, 1, {},
                                        iso_time::monotonic_seconds);
    };
  }
  // Meaningful once the send has come back: the blocked result is part of the dispatch state that
  // the send writes into the shared context.
  bool blocked_locally(const PendingRetryOperation& operation) override {
    return terminal_context_of(operation).dispatch_state.blocked_result.has_value();
  }
  // The observer is made from a raw pointer into the shared context, and that pointer is valid
  // only as long as some holder keeps operation.context alive.
  TerminalResultObserver terminal_result_observer(const PendingRetryOperation& operation) override {
    return ui_._terminal_result_observer(&terminal_context_of(operation).context);
  }
  SharedTerminalSuccess terminal_success_for_event(const std::string& event_id) override {
    return ui_._terminal_success_result_for_event(Json(event_id));
  }
  std::string terminal_owner_state(const TerminalOperationOwner& owner) override {
    return ui_._flight_session_core().terminal_owner_state(owner);
  }
  bool should_drop_pending_finish(const integrations::BackendDispatchResult& result) override {
    return should_drop_pending_finish_payload(&result);
  }
  // An absent result is passed on as a null pointer. A present one is passed by address into the
  // caller's optional, so it is valid for the duration of this call.
  void apply_terminal_dispatch_effects(const PendingRetryOperation& operation,
                                       const std::optional<integrations::BackendDispatchResult>& result) override {
    ui_._flight_session_core().terminal_dispatch_effects()._apply_terminal_dispatch_effects(
        terminal_context_of(operation), result ? &*result : nullptr);
  }
  void complete_detached_terminal_operation(const TerminalOperationOwner& owner, const SharedTerminalSuccess& success,
                                            const integrations::BackendDispatchResult* result) override {
    ui_._flight_session_core().complete_detached_terminal_operation(owner, success, result);
  }
  void clear_terminal_owner_pending(const TerminalOperationOwner& owner) override {
    ui_._flight_session_core().terminal_dispatch_effects()._clear_terminal_owner_pending(owner);
  }
  void consume_terminal_success(const SharedTerminalSuccess& success) override {
    (void)ui_._consume_terminal_success_result(success);
  }
  // Without a session runtime there is nothing to adopt the id, and the call does nothing.
  void set_current_flight_id(const std::string& flight_id) override {
    if (ui_.session_runtime()) ui_.session_runtime()->adopt_flight_id(flight_id);
  }
  void append_log(std::string_view line) override { ui_.append_log(line); }

  bool ui_root_destroyed() override { return ui_._ui_root_destroyed(); }
  core::ClientTransportRuntime& transport_runtime() override { return ui_._transport_runtime(); }

 private:
  // Not owned. The window owns this adapter, so the reference holds for as long as the adapter is
  // kept there.
  CockpitLauncherUI& ui_;
};

// Built at first use and then kept. The adapter has to exist before the component, which is
// constructed over a reference to it, and both are stored in the window so that this reference
// does not dangle between retries.
PendingFinishRetry& CockpitLauncherUI::_pending_finish_retry_component() {
  if (!pending_finish_retry_) {
    pending_finish_retry_window_ = std::make_shared<CockpitPendingFinishRetryWindow>(*this);
    pending_finish_retry_ = std::make_shared<PendingFinishRetry>(*pending_finish_retry_window_, PENDING_FINISH_RETRY_INTERVAL_SEC);
  }
  return *pending_finish_retry_;
}

// The first call also builds the component. The force flag is passed through unchanged; the
// runtime tick's own periodic retry passes false.
void CockpitLauncherUI::_retry_pending_finish_delivery(bool force) {
  _pending_finish_retry_component()._retry_pending_finish_delivery(force);
}

}  // namespace flyvane_v2::launcher
