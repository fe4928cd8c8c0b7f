// The window side of the terminal finish operation: the result predicates every sender of
// the window uses, the preparation of an operation's private context and the owner state
// its completion asks for, over the window's send blocks, session runtime and transport.
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"

namespace flyvane_v2::launcher {

namespace {

class CockpitTerminalDispatchWindow final : public TerminalDispatchWindow {
 public:
  explicit CockpitTerminalDispatchWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  void append_log(const std::string& line) override { ui_.append_log(line); }
  void log_client_http_result(std::string_view action, const Json& timing) override {
    ui_._log_client_http_result(action, timing);
  }
  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                            const std::optional<std::string>& detail) override {
    if (ui_._backend_send_blocks()) ui_._backend_send_blocks()->_mark_api_key_invalid(endpoint, http_status, detail);
  }
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::string& session_id, const std::string& flight_id) override {
    if (ui_._backend_send_blocks()) {
      ui_._backend_send_blocks()->_mark_backend_session_invalid(endpoint, http_status, session_id, flight_id);
    }
  }
  core::PendingFinishStore* pending_finish_store() override { return ui_._pending_finish_storage(); }
  std::string terminal_owner_state(const TerminalOperationOwner& owner) override {
    return ui_._flight_session_core().terminal_owner_state(owner);
  }

 private:
  CockpitLauncherUI& ui_;
};

}  // namespace

TerminalOperationContext CockpitLauncherUI::_prepare_terminal_operation(const Json& context, std::string_view kind) {
  std::optional<integrations::BackendDispatchResult> blocked;
  if (const std::optional<std::string> message = _flight_session_core().start_gate()._should_block_backend_dispatch(
          FINISH_REQUEST_TYPE, FLIGHT_FINISH_ENDPOINT)) {
    const bool session_invalid =
        _backend_send_blocks() != nullptr && _backend_send_blocks()->_is_backend_session_invalid_for_active_session();
    blocked = blocked_finish_result(*message, session_invalid);
  }
  // The worker pauses on the runtime's stop signal, which outlives the runtime object;
  // without a runtime it sleeps.
  TerminalPause pause = client_transport_runtime_ ? TerminalPause(client_transport_runtime_->stop_signal()) : nullptr;
  return prepare_terminal_operation(context, kind, std::move(blocked), std::move(pause));
}

std::optional<integrations::BackendDispatchResult> CockpitLauncherUI::_dispatch_finish_with_retry(
    const FinishPayload& finish_payload, TerminalOperationContext& context, std::int64_t max_attempts,
    const std::vector<double>& retry_delays_sec) {
  // The hook in effect now serves every attempt of this cycle.
  const std::shared_ptr<integrations::BackendDispatchHook> hook = backend_dispatch_hook();
  return dispatch_finish_with_retry(hook.get(), finish_payload, context, max_attempts, retry_delays_sec,
                                    iso_time::monotonic_seconds);
}

TerminalDispatchEffects& CockpitLauncherUI::_ensure_terminal_dispatch_effects() {
  if (!terminal_dispatch_effects_) {
    terminal_dispatch_window_ = std::make_shared<CockpitTerminalDispatchWindow>(*this);
    terminal_dispatch_effects_ = std::make_shared<TerminalDispatchEffects>(*terminal_dispatch_window_,
                                                                           _flight_session_core().terminal_finish_gate());
  }
  return *terminal_dispatch_effects_;
}

void CockpitLauncherUI::_clear_terminal_owner_pending(const TerminalOperationOwner& owner) {
  _ensure_terminal_dispatch_effects()._clear_terminal_owner_pending(owner);
}

void CockpitLauncherUI::_apply_terminal_dispatch_effects(const TerminalOperationContext& context,
                                                         const integrations::BackendDispatchResult* result) {
  _ensure_terminal_dispatch_effects()._apply_terminal_dispatch_effects(context, result);
}

void CockpitLauncherUI::_complete_detached_terminal_operation(
    const TerminalOperationOwner& owner, const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
    const integrations::BackendDispatchResult* result) {
  _ensure_terminal_dispatch_effects()._complete_detached_terminal_operation(
      owner, terminal_result, result,
      [this](const TerminalSuccessHandle& acknowledged) { (void)_consume_terminal_success_result(acknowledged); });
}

}  // namespace flyvane_v2::launcher
