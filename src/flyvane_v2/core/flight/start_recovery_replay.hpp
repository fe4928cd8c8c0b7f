// The pre-start replay: a start chosen with the recent telemetry sends the buffered samples
// into the new session, in order, on a worker of its own (pre-start replay worker), and hands
// the outcome back on the Tk thread. The window is reached through the core's window port and
// the rooms through their narrow reads; the worker touches none of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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
class CanonicalSessionReads;
class FlightOutbound;
class FlightSources;
class SessionSendBlocks;
class SessionTelemetryRuntimeState;
struct FlightWindowPort;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// What the flight core answers for the replay itself: the session runtime, the recovery
// state's replay mark, the adoption of the backend's public flight id and the live stream.
class PreStartReplayFlight {
 public:
  virtual ~PreStartReplayFlight() = default;
  virtual core::SessionTelemetryRuntimeState* replay_session_runtime() = 0;
  virtual void set_replay_in_progress(bool in_progress) = 0;
  // An accepted point's answer, for the public flight id it may name.
  virtual void adopt_replayed_public_flight_id(const integrations::BackendDispatchResult& result) = 0;
  // A buffered sample's copy through the live path, with the replay's metadata.
  virtual void stream_replayed_sample(const std::shared_ptr<core::TelemetrySample>& sample,
                                      const Json& extra_metadata) = 0;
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

  // Its lines go to `window`'s log; a worker of its own needs `window`'s Tk thread to hand back
  // to. The points' source, canonical sample and metadata are read from `sources` and
  // `identity`; a refused key or a lost session is marked in `send_blocks`. The points go
  // through `outbound`'s telemetry point sender in effect when a replay is queued, and carry
  // `client_version`.
  PreStartReplay(PreStartReplayFlight& flight, const FlightWindowPort& window, FlightSources& sources,
                 CanonicalSessionReads& identity, SessionSendBlocks& send_blocks, FlightOutbound& outbound,
                 std::string client_version);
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
  const FlightWindowPort& window_;
  FlightSources& sources_;
  CanonicalSessionReads& identity_;
  SessionSendBlocks& send_blocks_;
  FlightOutbound& outbound_;
  std::string client_version_;
  std::vector<std::shared_ptr<Running>> running_;
};

}  // namespace flyvane_v2::core
