// Flight start: the pilot's Start turns into a new session (ids, canonical metadata,
// SimBrief snapshot, per-flight resets, the flight_started payload) that is announced to the
// backend without blocking the Tk thread, and activated only when the backend accepts it.
// The send runs on the transport runtime's general lane; its result comes back to the Tk
// thread through the runtime's hand-over and is applied there: activation, or the undoing
// of the start with the reason shown. At most one start is in flight; a result of an
// outdated start generation only clears the in-flight flag, and one that arrives after the
// root is gone is not delivered. The window's lines and texts go through the core's window
// port and what the window does at a step is told as the core's events; the rooms and the
// outbound services are reached through their narrow interfaces (FlightStartPorts), so the
// component runs headless; the in-flight flag is the start's own. Everything but the send runs
// on the Tk thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/session/event_payloads.hpp"
#include "flyvane_v2/core/settings/launcher_settings.hpp"
#include "flyvane_v2/core/session/backend_dispatch_result.hpp"
#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/flight_start_options.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"
#include "flyvane_v2/core/flight/session_state_texts.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

class FlightSessionBoundary;
class FlightSessionEvents;
struct FlightWindowPort;

inline constexpr std::string_view FLIGHT_STARTED_ENDPOINT = "/api/flyvane/v2/flight-started";

// What a start hands its dispatch, and the dispatch its result. The dispatch's own copy
// carries its start generation.
struct FlightStartContext {
  // The hook in effect at Start; a send without one uses the window's current hook.
  std::shared_ptr<integrations::StartDispatchSender> backend_dispatch_hook;
  std::string session_id;
  std::string flight_id;
  std::string route_dep;
  std::string route_arr;
  std::optional<double> flight_started_mono;  // monotonic seconds; absent or NaN: the time of activation
  std::optional<iso_time::SystemTime> flight_started_utc;
  bool pre_start_buffer_used = false;
  std::vector<PreStartEntry> pre_start_entries;
  std::string start_recovery_reason;  // as passed, empty when absent
  std::string start_recovery_confidence;
  Json simbrief_payload;  // the session's SimBrief snapshot; null when none
  std::optional<std::int64_t> transport_generation;
};

// Route codes as Start takes them from the form: trimmed, upper case, the fallback when empty.
[[nodiscard]] std::string flight_start_route_code(std::string_view field, std::string_view fallback);
// "flt-<whole unix seconds>-<dep>-<arr>".
[[nodiscard]] std::string flight_start_flight_id(iso_time::SystemTime now, std::string_view dep, std::string_view arr);
// Last minus first sample time of the entries, 0.0 with fewer than two, a missing end sample
// or a negative span.
[[nodiscard]] double pre_start_duration_sec(const std::vector<PreStartEntry>& entries);
// The result a send that raised (or returned nothing) is replaced by: failed_safe, a
// retryable error with `message`, and a response naming the endpoint and `error_class`.
[[nodiscard]] integrations::BackendDispatchResult flight_start_failed_safe_result(std::string_view message,
                                                                                  std::string_view error_class);

// What the flight core answers for the start itself: its gate, the flight's state and clock,
// the session runtime's phase and activation, and the replay of a recovery's buffer.
class FlightStartFlight {
 public:
  virtual ~FlightStartFlight() = default;
  [[nodiscard]] virtual std::optional<std::string> current_start_block_reason() = 0;
  virtual void refresh_start_controls() = 0;
  [[nodiscard]] virtual bool flight_running() const = 0;
  virtual void set_flight_state(bool running, bool active, bool completed) = 0;
  // The flight's start on both clocks (none: cleared); clearing also zeroes the elapsed time.
  virtual void set_flight_start_times(std::optional<double> mono, std::optional<iso_time::SystemTime> utc) = 0;
  virtual void reset_landing_auto_finish_stable_samples() = 0;
  [[nodiscard]] virtual std::string detected_phase() = 0;
  virtual void activate_session(const std::string& session_id, const std::string& flight_id) = 0;
  virtual void deactivate_session() = 0;
  virtual void queue_pre_start_buffer_replay(std::vector<PreStartEntry> entries, std::string_view reason,
                                             std::string_view confidence) = 0;
  // The per-flight outbound figures: the senders' beyond the core (told first), then the core's own.
  virtual void reset_flight_outbound_figures() = 0;
  // The public flight id an accepted start's answer names, adopted by the session.
  virtual void adopt_backend_public_flight_id(const integrations::BackendDispatchResult& result) = 0;
  // A recorder's step (the sensor audit's): a failure is logged and the start goes on.
  virtual void run_recorder_step(std::string_view step_name, const std::function<void()>& step) = 0;
  // The runtime stage profile begins again with the accepted flight.
  virtual void reset_runtime_stage_profiler() = 0;
  // The flight_started payload of the session's context; `sample` is the current operational
  // sample or none.
  [[nodiscard]] virtual core::FlightStartedPayload build_flight_started_payload(
      const core::FlightSessionContext& context, const core::TelemetrySample* sample) = 0;
};

// Everything the start reaches: the flight core's own part with its window port (the log, the
// Flight page's texts, whether the window is gone) and its events, and beside the core each
// component through its narrow interface (the settings form and its route fields among them)
// and the outbound side. The references outlive the start; every call is made on the Tk thread.
struct FlightStartPorts {
  FlightStartFlight& flight;
  FlightSessionBoundary& flight_session;
  const FlightWindowPort& window;
  FlightSessionEvents& events;
  FlightSettings& settings;
  FlightSources& sources;
  FlightPlans& plans;
  ActiveSessionIdentity& identity;
  AircraftProfileSessionLock& profile_lock;
  SessionSendBlocks& send_blocks;
  // The transport runtime the send goes to (its callbacks come back on the Tk thread) and the
  // start sender in effect, read when a start is made and when a send has none of its own.
  FlightOutbound& outbound;
  iso_time::MonotonicClock monotonic_now;
  iso_time::WallClock wall_now;
};

// One send's result and its timing record.
using FlightStartSendResult = std::pair<integrations::BackendDispatchResult, Json>;

class FlightStart {
 public:
  explicit FlightStart(FlightStartPorts ports);

  // True only when the start was handed to the transport runtime.
  bool _start_flight(FlightStartOptions options = {});
  bool _schedule_flight_start_dispatch(const core::FlightStartedPayload& start_payload,
                                       const FlightStartContext& context);
  // One send through `hook` (the context's, else the window's current one); never raises
  // for a send error. Any thread: it touches only its arguments.
  [[nodiscard]] static FlightStartSendResult _dispatch_flight_start_once(
      const std::shared_ptr<integrations::StartDispatchSender>& hook, const core::FlightStartedPayload& start_payload);
  void _complete_flight_start_dispatch(const std::optional<integrations::BackendDispatchResult>& result,
                                       const FlightStartContext& context, const std::optional<Json>& timing);
  void _reset_failed_start_dispatch_state(std::string_view reason,
                                          std::string_view session_state = SESSION_START_FAILED_TEXT);

  // Raised by each start dispatch; an answer carrying an older generation is stale.
  [[nodiscard]] std::int64_t start_generation() const { return start_generation_; }
  // Makes the answer of every start sent so far stale; returns the new generation.
  std::int64_t advance_generation() { return ++start_generation_; }
  // Tests: the generation a window reached after earlier starts.
  void seed_start_generation(std::int64_t generation) { start_generation_ = generation; }

  // A start sent and not yet answered: Start is refused meanwhile. Only the start sets it;
  // its answer, a failed send and the two operations below clear it.
  [[nodiscard]] bool start_dispatch_inflight() const { return start_dispatch_inflight_; }
  // How the last start ended: none while one is in flight or before the first.
  [[nodiscard]] std::optional<bool> last_start_dispatch_ok() const { return last_start_dispatch_ok_; }
  // The flight reset's: a start in flight belongs to the flight being reset, so Start works
  // again at once and its answer is made stale; the new generation, none without one.
  std::optional<std::int64_t> _invalidate_start_in_flight();
  // The window's close: a start in flight is given up as failed.
  void _abandon_start_in_flight();

 private:
  [[nodiscard]] std::shared_ptr<integrations::StartDispatchSender> hook_for(const FlightStartContext& context);
  void set_inflight(bool inflight);
  void set_last_start_dispatch_ok(std::optional<bool> ok);
  // A flight boundary's sender figures: the senders' beyond the core, then the core's own.
  void reset_per_flight_figures();

  FlightStartPorts ports_;
  std::int64_t start_generation_ = 0;
  bool start_dispatch_inflight_ = false;
  std::optional<bool> last_start_dispatch_ok_;
};

}  // namespace flyvane_v2::core
