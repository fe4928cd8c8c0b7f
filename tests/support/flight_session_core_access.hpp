// The flight-session core's owned live score, for window tests that seed the score state a
// finish, a panel or the detection's beacon evidence then reads; the window itself changes it
// only through the core's commands.
#pragma once

#include "flyvane_v2/core/flight/flight_session_core.hpp"

namespace flyvane_v2::launcher {

struct FlightSessionCoreAccess {
  static LiveScore& live_score(FlightSessionCore& core) { return core.live_score_; }
};

}  // namespace flyvane_v2::launcher
