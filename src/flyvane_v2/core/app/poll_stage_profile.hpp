// The stage profile of the window's X-Plane polls: the flight session's profiler, the timer
// of the poll running now (the pipeline charges its own stages to it) and the last poll's
// timing, kept for the tick's slow-poll line. A new flight starts it again. Tk thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/core/app/runtime_stage_timing.hpp"

namespace flyvane_v2::core {

class PollStageProfile {
 public:
  // Without a clock the timers read the steady clock.
  explicit PollStageProfile(double slow_threshold_ms, StageClockNs clock_ns = {})
      : profiler_(slow_threshold_ms, std::move(clock_ns)) {}

  [[nodiscard]] SessionRuntimeStageProfiler& profiler() { return profiler_; }
  [[nodiscard]] const SessionRuntimeStageProfiler& profiler() const { return profiler_; }

  // ---- one poll
  // The running poll's timer; none between polls.
  [[nodiscard]] RuntimeStageCallback* active_timer() { return active_timer_ ? &*active_timer_ : nullptr; }
  RuntimeStageCallback& begin_poll() { return active_timer_.emplace(profiler_.begin_callback()); }
  // Closes the running poll's timer, which never outlives its poll, also when closing it
  // fails. Its timing is kept only for a poll its session owned from the start (`owned`), and
  // profiled only while that session runs (`profiled`).
  void finish_poll(bool owned, bool profiled);

  // ---- the last poll's timing
  [[nodiscard]] const std::optional<RuntimeStageTiming>& last_timing() const { return last_timing_; }
  void forget_last_timing() { last_timing_.reset(); }
  // The slow line of the last poll; none without one or below the threshold.
  [[nodiscard]] std::optional<std::string> last_slow_line() const;

  // ---- the flight
  // The profiler emptied, no poll's timer or timing kept.
  void reset();
  // The summary's lines to `log`, once between resets and only after a profiled poll.
  template <class Log>
  void emit_summary(Log&& log) {
    const std::optional<std::string> summary = profiler_.format_summary();
    if (!summary) return;
    std::size_t start = 0;
    while (start <= summary->size()) {
      const std::size_t end = std::min(summary->find('\n', start), summary->size());
      log(std::string_view(*summary).substr(start, end - start));
      start = end + 1;
    }
  }

 private:
  SessionRuntimeStageProfiler profiler_;
  std::optional<RuntimeStageCallback> active_timer_;
  std::optional<RuntimeStageTiming> last_timing_;
};

}  // namespace flyvane_v2::core
