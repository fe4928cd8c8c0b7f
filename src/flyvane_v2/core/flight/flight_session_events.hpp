// What the flight-session core tells the window: one virtual per event, each with its typed
// record. The core never asks anything through these; what it must read of the window stays
// on the host interfaces. Called on the Tk thread, in the order the per-sample road reaches
// each event.
#pragma once

#include <string_view>

namespace flyvane_v2::core::live_score {
struct ScorePanelTexts;
}  // namespace flyvane_v2::core::live_score

namespace flyvane_v2::core {

struct TelemetryPoint;

// The session runtime's detected phase, told after every lifecycle sample (whether or not it
// moved, so the display always follows the runtime) and after the core closed a session.
struct FlightPhaseChanged {
  std::string_view phase;
};

class FlightSessionEvents {
 public:
  virtual ~FlightSessionEvents() = default;
  virtual void phase_changed(const FlightPhaseChanged& event) = 0;
  // The three score-panel texts, after every score change and reset.
  virtual void score_panel_changed(const core::live_score::ScorePanelTexts& texts) = 0;
  // The active session's next point, ready for the window's transport.
  virtual void point_ready(TelemetryPoint point) = 0;
};

}  // namespace flyvane_v2::core
