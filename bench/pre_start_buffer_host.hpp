// A pre-start buffer's flight and window for the benchmarks: no flight, no session, no
// profile hint, the log dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/core/flight/pre_start_buffer.hpp"

namespace flyvane_bench {

class BenchBufferWindow final : public flyvane_v2::core::PreStartBufferFlight,
                                public flyvane_v2::core::PreStartBufferWindow {
 public:
  bool flight_running() const override { return false; }
  bool session_active() const override { return false; }
  std::shared_ptr<const flyvane_v2::core::TelemetrySample> latest_telemetry_sample() const override { return nullptr; }
  std::optional<std::string> detected_profile_hint() override { return std::nullopt; }
  void reset_start_recovery_session() override {}
  void append_log(std::string_view) override {}
};

}  // namespace flyvane_bench
