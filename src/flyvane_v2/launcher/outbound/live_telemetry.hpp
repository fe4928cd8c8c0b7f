// The live telemetry stream of the active session: each point is checked for validity,
// classified (critical boundary or ordinary), frozen and submitted to the client transport
// runtime, which keeps critical points and coalesces ordinary ones, and every result comes
// back to one operation that updates the sender's bookkeeping, pauses sending after an
// API-key rejection or a lost backend session, closes the local session when the backend
// asks for a stale-session reset, and logs failures, recovery and progress.
//
// The dispatch, the classification and the result run on the Tk thread; the transport
// lane only sends. The sender's results and the stream's classification are its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/telemetry_point.hpp"
#include "flyvane_v2/integrations/backend_api.hpp"
#include "flyvane_v2/launcher/outbound/live_telemetry_classification.hpp"
#include "flyvane_v2/launcher/outbound/outbound_dispatch_state.hpp"
#include "flyvane_v2/launcher/outbound/upload_window_port.hpp"

namespace flyvane_v2::core {
class ClientDiagnosticLogThrottle;
class ClientTransportRuntime;
class SessionTelemetryRuntimeState;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// What a send raised: the error's type name and its text.
struct DispatchException {
  std::string type_name;
  std::string message;
};

// What the stream reaches of the window.
struct LiveTelemetryContext {
  // The runtime every point goes to; its callbacks come back on the Tk thread.
  std::function<core::ClientTransportRuntime&()> transport_runtime{};
  // The flight core's session runtime; null before the core is built.
  std::function<core::SessionTelemetryRuntimeState*()> session_runtime{};
  std::string client_version;
  // True when the session's terminal finish gate is closed (the point is then counted there).
  std::function<bool(std::string_view session_id)> terminal_finish_gate_blocks{};
  std::function<void(std::string_view action, const Json& timing,
                     const std::optional<std::string>& dispatch_error_type)>
      log_client_http_result{};
  std::function<void(const integrations::BackendDispatchResult& result)> adopt_backend_public_flight_id{};
  // The send blocks' marks, both pausing the active session, and the log.
  UploadRejectionMarks marks;
  // The stale-session reset's window side.
  std::function<void()> clear_flight_running_state{};  // running, active and completed flags off
  std::function<void(std::string_view text)> set_session_state_text{};
  std::function<void(std::string_view reason)> reset_auto_source_session_lock{};
  std::function<void()> reset_live_score_history{};
  std::function<void(std::string_view phase)> set_phase_display{};
  std::function<void()> refresh_sidebar_status{};
};

class LiveTelemetrySender {
 public:
  static constexpr double CLIENT_DIAGNOSTIC_LOG_INTERVAL_SEC = 30.0;

  LiveTelemetrySender(OutboundDispatchState& state, LiveTelemetryContext context,
                      core::ClientDiagnosticLogThrottle& throttle,
                      iso_time::MonotonicClock monotonic = iso_time::monotonic_seconds,
                      iso_time::WallClock wall = iso_time::now_utc);
  LiveTelemetrySender(const LiveTelemetrySender&) = delete;
  LiveTelemetrySender& operator=(const LiveTelemetrySender&) = delete;

  // One point of the active session; returns once the runtime has taken or refused it.
  // The point's metadata moves into the request.
  void _dispatch_live_telemetry_sample(core::TelemetryPoint point);
  void _apply_live_telemetry_dispatch_result(const LiveTelemetryDispatchItem& item,
                                             const std::optional<integrations::BackendDispatchResult>& result,
                                             const std::optional<DispatchException>& dispatch_exception);
  // Also moves the semantic state on to this point.
  [[nodiscard]] TransportPointClassification _classify_transport_telemetry_sample(std::string_view session_id,
                                                                                const core::TelemetrySample& sample,
                                                                                const Json* metadata);

  // The results of every point so far: the last success, the failures since, the last send.
  [[nodiscard]] TelemetrySenderFields sender_figures() const;
  // The session whose stream the classification follows; none before its first point.
  [[nodiscard]] std::optional<std::string> classified_session_id() const;
  // The flight boundary: the figures and the stream's classification start again. A
  // result still on its way is applied to the fresh figures.
  void reset_per_flight();

 private:
  // The hook in effect at each dispatch.
  OutboundDispatchState& state_;
  LiveTelemetryContext context_;
  core::ClientDiagnosticLogThrottle& throttle_;
  iso_time::MonotonicClock monotonic_;
  iso_time::WallClock wall_;
  // Results and classifications are the Tk thread's, but a window without a Tk root runs a
  // result on the lane that sent it: guarded.
  mutable std::mutex figures_lock_;
  TelemetrySenderFields figures_;
  std::optional<std::string> semantic_session_id_;
  std::optional<Json> semantic_snapshot_;
};

// The send of one item on the calling thread: its result or what it raised, and the
// item's dispatch_elapsed_ms set either way.
struct LiveTelemetrySendOutcome {
  std::optional<integrations::BackendDispatchResult> result;
  std::optional<DispatchException> error;
};
[[nodiscard]] LiveTelemetrySendOutcome send_live_telemetry_item(LiveTelemetryDispatchItem& item,
                                                                const iso_time::MonotonicClock& monotonic);

}  // namespace flyvane_v2::launcher
