// The pre-start replay: a start chosen with the recent telemetry sends the buffered samples
// into the new session, in order, on a worker of its own (pre-start replay worker), and hands
// the outcome back on the Tk thread. The window is reached through a narrow context; the
// worker touches none of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"

namespace flyvane_v2::core {
class SessionTelemetryRuntimeState;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// What the flight core answers for the replay itself: the session runtime and the recovery
// state's replay mark.
class PreStartReplayFlight {
 public:
  virtual ~PreStartReplayFlight() = default;
  virtual core::SessionTelemetryRuntimeState* replay_session_runtime() = 0;
  virtual void set_replay_in_progress(bool in_progress) = 0;
};

// What the replay reads and changes of the window, each member filled by whoever builds the
// replay. The worker reaches none of it: it holds only the hook, its prepared points and its
// cancellation token.
struct PreStartReplayWindow {
  std::function<std::shared_ptr<integrations::TelemetryPointSender>()> backend_dispatch_hook;
  std::function<std::string()> client_version;
  std::function<std::string()> active_telemetry_metadata_source;
  std::function<std::shared_ptr<const core::TelemetrySample>(const std::shared_ptr<const core::TelemetrySample>& sample,
                                                             std::string_view session_id)>
      canonical_outbound_telemetry_sample;
  // The session's canonical metadata as the replay adds it ("simbrief",
  // "session_aircraft_identity", "outbound_metadata_summary" for "telemetry_replay"); none
  // without canonical metadata of that session.
  std::function<std::optional<Json>(std::string_view session_id)> replay_canonical_metadata;
  // True when the worker runs on a thread of its own and hands back through the Tk thread;
  // false without a Tk root: then it runs within the call.
  std::function<bool()> has_ui_root;
  // A hand-over to the Tk thread that any thread may call and that holds nothing of the
  // window: false (nothing runs) once the window is gone.
  std::function<std::function<bool(std::function<void()>)>()> ui_thread_scheduler;
  std::function<void(const integrations::BackendDispatchResult& result)> adopt_backend_public_flight_id;
  std::function<void(std::string_view endpoint, std::optional<std::int64_t> http_status, const std::string& detail)>
      mark_api_key_invalid;
  std::function<void(std::string_view endpoint, std::optional<std::int64_t> http_status,
                     const std::optional<std::string>& session_id, const std::optional<std::string>& flight_id)>
      mark_backend_session_invalid;
  std::function<void(const std::shared_ptr<core::TelemetrySample>& sample, const Json& extra_metadata)>
      stream_sample_for_active_session;
  std::function<void(std::string_view line)> append_log;
};

// One point of a replay as it is prepared and as its result comes back.
struct PreparedReplayPoint {
  std::int64_t replay_index = 0;
  std::shared_ptr<const core::TelemetrySample> sample;  // the canonical outbound sample
  std::shared_ptr<integrations::BackendDispatchEnvelope> envelope;
};
struct ReplayPointResult {
  std::int64_t replay_index = 0;
  std::shared_ptr<const core::TelemetrySample> sample;
  std::shared_ptr<integrations::BackendDispatchResult> result;  // null for a cancelled point
};

// The entries in replay order with their 1-based replay index: ascending by the sample's
// `ts` (0.0 without a sample or a `ts`), then by `captured_mono` (0.0 when missing); stable.
[[nodiscard]] std::vector<std::pair<std::int64_t, const PreStartEntry*>> pre_start_replay_order(
    const std::vector<PreStartEntry>& entries);

class PreStartReplay {
 public:
  static constexpr std::string_view THREAD_NAME = "flyvane_v2_pre_start_replay";
  static constexpr std::string_view TELEMETRY_ENDPOINT = "/api/flyvane/v2/telemetry-point";

  PreStartReplay(PreStartReplayFlight& flight, PreStartReplayWindow window);
  // Cancels the running replays and waits briefly for their workers; one still sending
  // after that is left to end on its own (it touches nothing of the window).
  ~PreStartReplay();
  PreStartReplay(const PreStartReplay&) = delete;
  PreStartReplay& operator=(const PreStartReplay&) = delete;

  [[nodiscard]] std::optional<Error> _queue_pre_start_buffer_replay(const std::vector<PreStartEntry>& entries,
                                                                    std::string_view reason,
                                                                    std::string_view confidence);
  // An accepted recovery start's replay: a point body that cannot be built starts no worker
  // and is logged.
  void queue_accepted_start_replay(const std::vector<PreStartEntry>& entries, std::string_view reason,
                                   std::string_view confidence);
  // Sends the points in order and stops after the first the backend does not hold; a set
  // token ends it before the next point with a cancelled entry. Touches no window state.
  [[nodiscard]] static std::vector<ReplayPointResult> _dispatch_prepared_replay_envelopes(
      integrations::TelemetryPointSender& backend_dispatch_hook, const std::vector<PreparedReplayPoint>& envelopes,
      const std::atomic<bool>* cancelled = nullptr);
  // Every running replay, or with `session_id` only the replays of that session.
  void _cancel_pre_start_buffer_replay(std::optional<std::string_view> session_id = std::nullopt);
  void _replay_pre_start_buffer(const std::vector<PreStartEntry>& entries, std::string_view reason,
                                std::string_view confidence);

  // Replays whose outcome has not been applied yet.
  [[nodiscard]] std::size_t replays_in_progress() const { return running_.size(); }
  // Waits for the replay workers (tests); true when all have ended.
  bool join_workers(double timeout_sec);

 private:
  struct Running;
  void finalize(const std::shared_ptr<Running>& replay, const std::vector<ReplayPointResult>& results,
                const std::optional<std::string>& worker_error);
  void forget(const std::shared_ptr<Running>& replay);

  PreStartReplayFlight& flight_;
  PreStartReplayWindow window_;
  std::vector<std::shared_ptr<Running>> running_;
};

}  // namespace flyvane_v2::core
