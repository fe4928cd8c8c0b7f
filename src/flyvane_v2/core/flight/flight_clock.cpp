/*
 * Formats run times and keeps the flown time as a closed total plus one open segment.
 */
#include "flyvane_v2/core/flight/flight_clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace flyvane_v2::core {

std::string format_runtime(double elapsed_sec) {
  // The test comes before the cast because converting NaN or infinity to an integer is undefined;
  // 3725.9 is cut to 3725 and prints as 01:02:05.
  const long long total = std::isfinite(elapsed_sec) && elapsed_sec > 0 ? static_cast<long long>(elapsed_sec) : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return buf;
}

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
  // Measured before the reset drops the start; a repeated stop finds none and adds zero.
  const double flown = started_mono_ ? std::max(0.0, now - *started_mono_) : 0.0;
  started_mono_.reset();
  elapsed_sec_ += flown;
  running_ = false;
  active_ = false;
  completed_ = true;
}

}  // namespace flyvane_v2::core
