#include "flyvane_v2/core/flight/flight_clock.hpp"

#include <algorithm>
#include <utility>

namespace flyvane_v2::core {

double FlightClock::shown_elapsed_sec(const std::function<double()>& now) const {
  if (running_ && started_mono_) return now() - *started_mono_;
  return elapsed_sec_;
}

void FlightClock::set(std::optional<double> started_mono, std::optional<std::string> started_utc, double elapsed_sec) {
  started_mono_ = started_mono;
  started_utc_ = std::move(started_utc);
  elapsed_sec_ = elapsed_sec;
}

void FlightClock::stop(double now) {
  const double flown = started_mono_ ? std::max(0.0, now - *started_mono_) : 0.0;
  started_mono_.reset();
  elapsed_sec_ += flown;
  running_ = false;
  active_ = false;
  completed_ = true;
}

}  // namespace flyvane_v2::core
