// The window side of the terminal finish operation: the preparation of an operation's
// private context over the window's send blocks and transport, and its send through the
// hook in effect. Its effects are the flight core's.
#include "flyvane_v2/base/text.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/core/session/dispatch_results.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"

namespace flyvane_v2::launcher {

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

}  // namespace flyvane_v2::launcher
