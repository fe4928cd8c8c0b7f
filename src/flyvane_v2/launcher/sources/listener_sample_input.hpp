// What the window's pollers hand the per-sample pipeline. The window fills and reads it;
// nothing outside the window room does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"

namespace flyvane_v2::core {
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::launcher {

// The listener's published sample (never written), with the payload and diagnostics read
// in the same probe.
struct ListenerSampleInput {
  std::shared_ptr<const core::TelemetrySample> sample;
  core::ListenerPayload raw_payload;
  std::shared_ptr<const Json> normalized_diagnostics;  // none for the MSFS poller
  std::int64_t packet_count = 0;                       // the listener's count in the probe
  std::string source_name;                             // "msfs" or "xplane"
  bool emit_msfs_landing_debug = false;
};

}  // namespace flyvane_v2::launcher
