/*
 * Ends a poll by closing and dropping its timer, then keeps the timing for the slow line and, if
 * asked, adds it to the session's totals.
 */
#include "flyvane_v2/core/app/poll_stage_profile.hpp"

namespace flyvane_v2::core {

void PollStageProfile::finish_poll(bool owned, bool profiled) {
  std::optional<RuntimeStageTiming> finished;
  try {
    // Needs begin_poll() first: the optional is dereferenced unchecked.
    finished = active_timer_->finish();
  } catch (...) {
    active_timer_.reset();
    throw;
  }
  active_timer_.reset();
  if (!owned) return;
  last_timing_ = *finished;
  if (profiled) profiler_.record(*finished);
}

std::optional<std::string> PollStageProfile::last_slow_line() const {
  if (!last_timing_) return std::nullopt;
  return profiler_.format_slow(*last_timing_);
}

void PollStageProfile::reset() {
  profiler_.reset();
  active_timer_.reset();
  last_timing_.reset();
}

}  // namespace flyvane_v2::core
