// The window side of the live telemetry stream: the sender reaches the controller through
// CockpitLiveTelemetryWindow, and the controller's operations hand over to the sender.
#include <utility>

#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/session_runtime.hpp"
#include "flyvane_v2/launcher/outbound/backend_send_blocks.hpp"
#include "flyvane_v2/launcher/window/cockpit_launcher_ui.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry.hpp"

namespace flyvane_v2::launcher {

// Lets the live telemetry sender act on the launcher window through an interface instead of on the
// controller itself. Samples come in through the dispatch operation at the end, which gets the
// sender from its accessor; the accessor builds adapter and sender together on first use. The
// sender calls back here for the session, the transport, the log and the effects of backend
// answers, and the adapter passes these on, keeping no state but its window reference.
class CockpitLiveTelemetryWindow final : public LiveTelemetryWindow {
 public:
  explicit CockpitLiveTelemetryWindow(CockpitLauncherUI& ui) : ui_(ui) {}

  core::ClientTransportRuntime& transport_runtime() override { return ui_._transport_runtime(); }
  // Hands on the pointer as it is, null included, so the sender has to test it; transport_runtime
  // above answers with a reference instead.
  core::SessionTelemetryRuntimeState* session_runtime() override { return ui_.session_runtime(); }
  std::string client_version() override { return ui_.app_context().client_version; }
  bool terminal_finish_gate_blocks(std::string_view session_id) override {
    return ui_._flight_session_core().terminal_finish_gate()._terminal_finish_gate_blocks(session_id);
  }
  void append_log(const std::string& line) override { ui_.append_log(line); }
  void log_client_http_result(std::string_view action, const Json& timing,
                              const std::optional<std::string>& dispatch_error_type) override {
    ui_._log_client_http_result(action, timing, dispatch_error_type);
  }
  // The adoption's return value is dropped, so the sender gets no word of the outcome.
  void adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result) override {
    (void)ui_._adopt_backend_public_flight_id(result);
  }
  void mark_api_key_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                            const std::optional<std::string>& detail) override {
    // The pause flag is fixed here and in mark_backend_session_invalid: the sender reports the
    // fault and has no say in whether the active session pauses.
    ui_._backend_send_blocks()->_mark_api_key_invalid(endpoint, http_status, detail, /*pause_active_session=*/true);
  }
  void mark_backend_session_invalid(std::string_view endpoint, std::optional<std::int64_t> http_status,
                                    const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& flight_id) override {
    ui_._backend_send_blocks()->_mark_backend_session_invalid(endpoint, http_status, session_id, flight_id,
                                                            /*pause_active_session=*/true);
  }
  void clear_flight_running_state() override {
    // The core takes the running mark and the two flight flags through separate setters, so a full
    // clear needs both calls.
    ui_._flight_session_core().set_flight_running(false);
    ui_._flight_session_core().set_flight_flags(false, false);
  }
  void set_session_state_text(std::string_view text) override { ui_._set_session_state_text(text); }
  void reset_auto_source_session_lock(std::string_view reason) override {
    ui_._sources()._reset_auto_source_session_lock(reason);
  }
  void reset_live_score_history() override { ui_._flight_session_core().reset_live_score_history(); }
  void set_phase_display(std::string_view phase) override { ui_._set_phase_text(phase); }
  void refresh_sidebar_status() override { ui_._refresh_sidebar_status(); }

 private:
  CockpitLauncherUI& ui_;
};

LiveTelemetrySender& CockpitLauncherUI::_live_telemetry() {
  // Testing the sender alone is enough, because the adapter is set in the same block.
  if (!live_telemetry_sender_) {
    live_telemetry_window_ = std::make_shared<CockpitLiveTelemetryWindow>(*this);
    // The adapter has to exist by now, since it is dereferenced for the sender's constructor, and
    // it must live as long as the sender that calls back through it.
    live_telemetry_sender_ =
        std::make_shared<LiveTelemetrySender>(outbound_dispatch_state_, *live_telemetry_window_,
                                              client_diagnostic_log_throttle_, collaborators_.monotonic_clock,
                                              collaborators_.wall_clock);
  }
  return *live_telemetry_sender_;
}

void CockpitLauncherUI::_dispatch_live_telemetry_sample(TelemetryPoint point) {
  // The scope object needs its name: an unnamed temporary would end before the dispatch and time
  // nothing of it. On the first sample the measured span also includes building the sender.
  const core::OperationTimingScope timed(*operation_timing_slot_, core::TimedOperation::dispatch_live_telemetry_sample);
  _live_telemetry()._dispatch_live_telemetry_sample(std::move(point));
}

}  // namespace flyvane_v2::launcher
