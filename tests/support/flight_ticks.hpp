// The scripted flight (support/scripted_flight.hpp) as the window's tick takes it in: every
// 500 ms of wall time the tick reads the newest sample the listener published, so at rate r
// consecutive samples lie 0.5 * r s of simulator time apart. Each tick's datagram goes
// through the decode step of the real listener of its simulator (never started, no socket),
// whose clocks are one manual monotonic clock that the ticks advance: a whole flight takes
// no real time, and a runtime or window given `monotonic_clock()` shares it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "flyvane_v2/core/telemetry/telemetry.hpp"
#include "support/scripted_flight.hpp"

namespace flyvane_v2::test {

enum class FlightSimulator { msfs, xplane };

struct FlightTick {
  std::shared_ptr<const core::TelemetrySample> sample;  // as the listener published it
  FlightMoment moment;                                  // what the simulator flew then
  std::int64_t packet_count = 0;                        // datagrams the listener took so far
};

class FlightTicks {
 public:
  static constexpr double kTickSec = 0.5;

  // `adjust` may change each moment before it is encoded (a relocation, for example).
  FlightTicks(FlightSimulator simulator, const ScriptedFlight& flight, std::function<void(FlightMoment&)> adjust = {});
  ~FlightTicks();
  FlightTicks(const FlightTicks&) = delete;
  FlightTicks& operator=(const FlightTicks&) = delete;

  // The next tick's sample, or nothing once the flight has ended.
  [[nodiscard]] std::optional<FlightTick> next();
  // The wall clock of the ticks, monotonic seconds.
  [[nodiscard]] std::function<double()> monotonic_clock() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The first sample `ticks` gives in `stage` (its last one when the flight never reaches it).
[[nodiscard]] std::shared_ptr<const core::TelemetrySample> first_sample_in(FlightTicks& ticks, ScriptedStage stage);

}  // namespace flyvane_v2::test
