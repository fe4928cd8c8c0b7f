// The terminal finish gate: once a session's finish is about to be sent, its live telemetry
// stream is closed, here, in the transport runtime and in the session's pre-start replay, so
// no further point of that session is queued. The gate also keeps the small record of that
// finish the diagnostics report. One gate at a time; it stays closed until the next flight
// boundary resets it. The gate and its record are its own; the flight core owns the gate.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::core {
class FlightOutbound;
struct FlightWindowPort;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// The gate's record; the sender diagnostics report a copy.
struct TerminalGateFields {
  std::string finish_session_id;  // empty while the gate is open
  std::optional<std::string> entered_utc;
  std::int64_t telemetry_dropped = 0;
  std::int64_t finish_attempts = 0;
  std::optional<std::string> finish_outcome;
};

// The owner of the session's pre-start replay, which the gate stops.
class TerminalGateReplay {
 public:
  virtual ~TerminalGateReplay() = default;
  // Stops the session's pre-start replay before its next point. Tk thread.
  virtual void stop_session_replay(std::string_view session_id) = 0;
};

// A session id as the gate compares it: trimmed; none counts as empty.
[[nodiscard]] std::string normalized_gate_session_id(std::optional<std::string_view> session_id);

class TerminalFinishGate {
 public:
  // The gate reaches the transport runtime through `outbound` (asked at the moment of
  // entering), logs through `window` and stops the replay of `replay`; each may be none.
  explicit TerminalFinishGate(FlightOutbound* outbound = nullptr, const FlightWindowPort* window = nullptr,
                              TerminalGateReplay* replay = nullptr, iso_time::WallClock wall = iso_time::now_utc);

  // Closes the stream of `session_id`: the entry is recorded and logged, the transport
  // runtime drops the session's waiting point and refuses the session from now on (a send
  // already taken completes), and the session's pre-start replay stops. False, with nothing
  // changed, for an empty id. Tk thread.
  bool _enter_terminal_finish_gate(std::optional<std::string_view> session_id);
  // Whether a sample of `session_id` belongs to the closed session; each blocked check
  // counts as one dropped point. An empty id is never blocked. Tk thread.
  bool _terminal_finish_gate_blocks(std::optional<std::string_view> session_id);

  // The finish dispatch's own entries in the record: its attempt count, then "accepted" or
  // "failed". Tk thread.
  void record_finish_attempts(std::int64_t attempts);
  void record_finish_outcome(std::string_view outcome);
  // The record as it stands; the diagnostics report it.
  [[nodiscard]] TerminalGateFields record() const;
  // The flight boundary: the gate opens and its record starts again. The transport
  // runtime's own terminal session is its caller's to clear.
  void reset();

 private:
  // The Tk thread closes and resets the gate; the pre-start replay asks it from its worker.
  mutable std::mutex lock_;
  TerminalGateFields fields_;
  FlightOutbound* outbound_;
  const FlightWindowPort* window_;
  TerminalGateReplay* replay_;
  iso_time::WallClock wall_;
};

}  // namespace flyvane_v2::core
