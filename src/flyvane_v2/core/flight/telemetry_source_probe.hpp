// The listener probe: one complete read of a listener per poll. The window's pollers fill
// it; it sits in core/flight because the pre-start buffer reads it as a plain value (the
// source's health record).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/flight/auto_source_health.hpp"
#include "flyvane_v2/core/flight/listener_payload.hpp"
#include "flyvane_v2/core/flight/listener_status_view.hpp"

namespace flyvane_v2::core {
struct MSFSFreshnessQualification;
struct TelemetrySample;
}  // namespace flyvane_v2::core

namespace flyvane_v2::core {

// What a probe read, by reference: nothing is copied. Without a listener for the key,
// everything but the key, a zero count and the (dead) state is unset.
struct ListenerProbe {
  std::string source_key;
  std::optional<ListenerStatusView> status{};
  std::shared_ptr<const core::TelemetrySample> sample{};  // the operational sample
  std::shared_ptr<const core::TelemetrySample> raw_diagnostic_sample{};
  ListenerPayload raw_payload{};
  std::shared_ptr<const Json> diagnostics{};
  std::shared_ptr<const core::MSFSFreshnessQualification> qualification{};  // MSFS only
  std::int64_t packet_count = 0;
  bool has_unconsumed_packet = false;
  AutoSimSourceState* state = nullptr;  // the window's record of the source
};

}  // namespace flyvane_v2::core
