// The manual finish: the finish that Stop, the automatic finish after landing or the close
// dialog hands over is sent without blocking the Tk thread, at most one at a time, and its
// outcome is turned into the window's state on the Tk thread. The send runs on the
// transport runtime's terminal lane. Whatever the backend answers, the session ends
// locally; a finish it did not confirm stays in the pending store for the retry, and a
// completion whose session is no longer current completes detached. The window is reached
// through ManualFinishWindow, so the component runs headless; the in-flight mark and the
// owner are its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/debrief/postflight_debrief.hpp"
#include "flyvane_v2/core/session/client_transport_runtime.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"
#include "flyvane_v2/core/flight/flight_evidence_upload_args.hpp"
#include "flyvane_v2/core/flight/terminal_dispatch.hpp"
#include "flyvane_v2/core/flight/terminal_success.hpp"

namespace flyvane_v2::core {

inline constexpr std::string_view MANUAL_FINISH_KIND = "manual_finish";
inline constexpr std::string_view REPORT_NOT_OPENED_NO_COMPLETED_ID_LINE =
    "Post-flight report not opened: authoritative completed flight ID is unavailable.";
inline constexpr std::string_view REPORT_NOT_OPENED_NO_TERMINAL_ID_LINE =
    "Post-flight report not opened: authoritative terminal Flight ID is unavailable.";
inline constexpr std::string_view MANUAL_STOP_BUTTON_INITIATOR = "manual_stop_button";

// One bounded sending cycle (attempts and pauses) that writes only into the context's
// dispatch state. It holds what it sends with, never the window, so a lane that outlives
// the window by its shutdown deadline may still run it.
using ManualFinishSender = std::function<std::optional<integrations::BackendDispatchResult>(
    const FinishPayload& payload, TerminalOperationContext& context, std::int64_t max_attempts,
    const std::vector<double>& retry_delays_sec)>;

// What the manual finish reaches of the window. Tk thread, except where a call says
// "any thread".
class ManualFinishWindow {
 public:
  virtual ~ManualFinishWindow() = default;

  // ---- terminal dispatch
  [[nodiscard]] virtual TerminalOperationContext prepare_terminal_operation(const Json& context) = 0;
  [[nodiscard]] virtual ManualFinishSender finish_sender() = 0;
  [[nodiscard]] virtual std::string terminal_owner_state(const TerminalOperationOwner& owner) = 0;
  virtual void apply_terminal_dispatch_effects(const TerminalOperationContext& context,
                                               const integrations::BackendDispatchResult* result) = 0;
  virtual void clear_terminal_owner_pending(const TerminalOperationOwner& owner) = 0;
  virtual void complete_detached_terminal_operation(const TerminalOperationOwner& owner,
                                                    const std::shared_ptr<core::TerminalSuccessResult>& terminal_result,
                                                    const integrations::BackendDispatchResult* result) = 0;

  // ---- terminal success results and the evidence upload
  // Any thread: the observer the terminal lane calls with the work's result.
  [[nodiscard]] virtual TerminalResultObserver terminal_result_observer(const TerminalOperationContext& context) = 0;
  // Any thread.
  virtual std::shared_ptr<core::TerminalSuccessResult> capture_terminal_success_result(
      const integrations::BackendDispatchResult* result, const TerminalOperationContext& context) = 0;
  [[nodiscard]] virtual std::shared_ptr<core::TerminalSuccessResult> terminal_success_result_for_event(
      const std::string& event_id) = 0;
  virtual std::shared_ptr<core::TerminalSuccessResult> store_terminal_success_result(
      core::TerminalSuccessResult result) = 0;
  virtual bool consume_terminal_success_result(const std::shared_ptr<core::TerminalSuccessResult>& result) = 0;
  virtual void dispatch_flight_evidence_non_blocking(const FlightEvidenceUploadArgs& args) = 0;
  [[nodiscard]] virtual std::string settings_server_url() = 0;

  // ---- the window
  virtual void append_log(const std::string& line) = 0;
  virtual void set_session_state_text(std::string_view text) = 0;
  virtual void show_pending_finish_status(const Json& context) = 0;
  [[nodiscard]] virtual std::size_t pending_finish_count() = 0;
  virtual void set_current_flight_id(const std::string& flight_id) = 0;
  [[nodiscard]] virtual std::optional<std::string> current_public_flight_id() = 0;
  virtual void set_last_stop_finish_dispatch_ok(bool ok) = 0;
  // The session's end: metadata archived, runtime deactivated, SimBrief payloads dropped,
  // session-invalid state cleared, the source lock released, the live score reset, the
  // auto-finish count zeroed, the phase shown and the summaries refreshed, in that order.
  virtual void end_finished_session() = 0;
  [[nodiscard]] virtual double flight_elapsed_sec() = 0;
  [[nodiscard]] virtual std::string format_runtime(double elapsed_sec) = 0;

  // ---- transport
  [[nodiscard]] virtual bool ui_root_destroyed() = 0;
  // The runtime the finish goes to; its callbacks come back on the Tk thread.
  [[nodiscard]] virtual core::ClientTransportRuntime& transport_runtime() = 0;
};

class ManualFinish {
 public:
  explicit ManualFinish(ManualFinishWindow& window) : window_(window) {}
  ManualFinish(const ManualFinish&) = delete;
  ManualFinish& operator=(const ManualFinish&) = delete;

  bool _schedule_manual_finish_dispatch(const core::FlightFinishedPayload& finish_payload, const Json& context,
                                        std::int64_t max_attempts, const std::vector<double>& retry_delays_sec);
  bool _schedule_manual_finish_dispatch(const Json& finish_payload, const Json& context, std::int64_t max_attempts,
                                        const std::vector<double>& retry_delays_sec);
  void _complete_manual_finish_dispatch(const integrations::BackendDispatchResult* result,
                                        const TerminalOperationContext& context);
  // Opens the report page from what the manual stop itself knows; true when the browser
  // took it. Only the Stop button's finishes qualify.
  bool _maybe_open_manual_postflight_report_in_browser(const std::string& public_flight_id,
                                                       std::string_view finish_initiated_by, bool finish_dispatch_ok,
                                                       std::string_view completion_key,
                                                       std::string_view flight_outcome);

  // A finish scheduled and not yet completed: another one is refused meanwhile.
  [[nodiscard]] bool dispatch_inflight() const;
  // The owner of the finish last scheduled; the next one replaces it.
  [[nodiscard]] std::optional<TerminalOperationOwner> dispatch_owner() const;

 private:
  // `mapping`: the finish's stored form (finish_payload_to_mapping), frozen at scheduling.
  bool schedule(std::optional<Json> mapping, const Json& context, std::int64_t max_attempts,
                const std::vector<double>& retry_delays_sec);
  bool submit_to_terminal_lane(std::optional<Json> mapping, TerminalOperationContext context,
                               std::int64_t max_attempts, const std::vector<double>& retry_delays_sec);

  ManualFinishWindow& window_;
  // The mark is set and cleared on the Tk thread; the stop, the retry and the diagnostics
  // read it from there, tests from their own thread: guarded all the same.
  mutable std::mutex marks_lock_;
  bool dispatch_inflight_ = false;
  std::optional<TerminalOperationOwner> owner_;
};

}  // namespace flyvane_v2::core
