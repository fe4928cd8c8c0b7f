// Whether a flight runs (the backend accepted its start), a backend session is open or a start
// waits for the backend's answer: what the start gate and the start recovery read of the
// flight core, which answers it from its own clock, session runtime and start.
#pragma once

namespace flyvane_v2::core {

class FlightActivityReads {
 public:
  virtual ~FlightActivityReads() = default;
  [[nodiscard]] virtual bool flight_running() const = 0;
  [[nodiscard]] virtual bool session_active() const = 0;
  [[nodiscard]] virtual bool start_dispatch_inflight() const = 0;
};

}  // namespace flyvane_v2::core
