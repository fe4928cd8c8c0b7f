// The flight's stop and reset, run by the flight core over its own state (the clock, the
// session runtime, the finish eligibility, the live score, the automatic finish's count) and
// the stop's rules (FlightStop). The stop ends the running flight and hands its finish to the
// finish dispatch: it refuses a stop already under way, one while a finish is still being
// sent and one without a running flight; otherwise it stops the clock, classifies the
// flight, closes the session's live stream, has the finish assembled, saves it for retry
// after a restart and hands it on. It sends nothing and waits for nothing: the dispatch's
// completion ends the session. A session the backend never gave an id is ended here. The
// reset brings the flight back to the pre-flight state, a running flight stopped first.
// The finish's side the core owns (the finish's assembly, the manual finish's dispatch, the
// terminal finish gate, the pending finish store, the last sample) it reaches itself; the
// window's lines and texts go through the core's window port, and what the window does at a
// stop and a reset (its views, the recorders, the SimBrief plans, the senders' figures) it is
// told as FlightSessionEvents; the settings, the telemetry sources and the send blocks it
// reaches as their components. Tk thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/flight_finish_assembly.hpp"
#include "flyvane_v2/core/flight/flight_stop.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {
class FlightSessionCore;
class FlightSessionEvents;
struct FlightWindowPort;
class FlightSettings;
class FlightSources;
class SessionSendBlocks;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

class FlightStopSequence {
 public:
  // `now` is the clock the stop closes the flight's running segment with; the window is told
  // through `events`; the finish's server address is the form's in `settings` (none: empty);
  // the operational sample and the AUTO source's session lock come from `sources`; the ended
  // session's send block is cleared in `send_blocks`.
  FlightStopSequence(core::FlightSessionCore& core, FlightSessionEvents& events, FlightSettings* settings,
                     core::FlightSources& sources, core::SessionSendBlocks& send_blocks,
                     iso_time::MonotonicClock now);

  // False when a guard refused the stop. Whatever happens in between, the sensor audit's
  // sessions are finished and the stop is no longer under way when it returns or throws.
  bool _stop_flight(const FlightStopRequest& request = {});
  // The Flight page's Stop: the stop as the pilot asks it.
  bool _stop_flight_from_button();
  // The Flight page's Reset. Nothing is caught: a step that fails ends the reset there.
  void _reset_flight();
  // An ended session's holds: the backend's refusal of it no longer blocks sends, and the
  // AUTO source is chosen freely again (`reason` in its line).
  void release_session_holds(std::string_view reason);
  // Tests stand in for the whole stop to see how its callers ask it; empty: the stop runs.
  void stand_in_for_stop(std::function<bool(const FlightStopRequest&)> stand_in) { stand_in_ = std::move(stand_in); }
  // Tests stand in for the finish's assembly to see the stop's side of each result it can
  // give (a finish that could not even be built among them); empty: the core assembles.
  using FinishAssembler = std::function<core::FlightFinishAssembly(const core::FlightFinishAssemblyInputs& inputs)>;
  void stand_in_for_assembly(FinishAssembler stand_in) { assembly_stand_in_ = std::move(stand_in); }

 private:
  // The hand-off for a session with an id; false when not even a minimal finish could be
  // built, and the session then ends locally.
  bool hand_over_flight_finish(const FlightStopRequest& request, const std::string& session_id,
                               const std::optional<std::string>& flight_id,
                               const std::shared_ptr<const TelemetrySample>& sample);
  // Ends a session here, without the backend: deactivated, its locks and live score reset,
  // and its "Session finished: " line.
  void finish_session_locally(const std::optional<std::string>& session_id);
  // The core's window port: the lines and the Flight page's texts.
  [[nodiscard]] const FlightWindowPort& window() const;

  core::FlightSessionCore& core_;
  FlightSessionEvents& events_;
  FlightSettings* settings_;
  core::FlightSources& sources_;
  core::SessionSendBlocks& send_blocks_;
  iso_time::MonotonicClock now_;
  std::function<bool(const FlightStopRequest&)> stand_in_;
  FinishAssembler assembly_stand_in_;
};

}  // namespace flyvane_v2::core
