// A pre-start buffer's flight, detection and window for the benchmarks: no flight, no
// session, no profile hint, the log dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/core/flight/flight_session_parts.hpp"
#include "flyvane_v2/core/flight/pre_start_buffer.hpp"

namespace flyvane_bench {

class BenchBufferWindow final : public flyvane_v2::core::PreStartBufferFlight,
                                public flyvane_v2::core::FlightAircraftDetection {
 public:
  bool flight_running() const override { return false; }
  bool session_active() const override { return false; }
  std::shared_ptr<const flyvane_v2::core::TelemetrySample> latest_telemetry_sample() const override { return nullptr; }
  void reset_start_recovery_session() override {}
  // Nothing is logged.
  flyvane_v2::core::FlightWindowPort port{};
  flyvane_v2::core::AircraftDetectionSummary aircraft_detection_summary() override { return {}; }
  flyvane_v2::Json runtime_detection_metadata(const flyvane_v2::core::ListenerPayload&, std::string_view,
                                              std::string_view) override {
    return flyvane_v2::Json::object();
  }
};

}  // namespace flyvane_bench
