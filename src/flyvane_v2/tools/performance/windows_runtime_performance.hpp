// The runtime performance probe: the real main window against a loopback X-Plane replay and
// a loopback evidence receiver, measured over a warm-up and a steady window.
#pragma once

// WARMUP_SEC, STEADY_SEC, HEARTBEAT_MS and the harness contract live with the timing blocks.
#include "flyvane_v2/tools/windows_probe_timing.hpp"

