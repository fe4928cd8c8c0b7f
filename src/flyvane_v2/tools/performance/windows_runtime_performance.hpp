// The runtime performance probe: the real main window against a loopback X-Plane replay and
// a loopback evidence receiver, measured over a warm-up and a steady window.
#pragma once

namespace flyvane_v2::tools::performance {

inline constexpr int WARMUP_SEC = 30;    // seconds before the steady window opens
inline constexpr int STEADY_SEC = 180;   // length of the steady window
inline constexpr int HEARTBEAT_MS = 20;  // the heartbeat period the run asks the Tk loop for

}  // namespace flyvane_v2::tools::performance
