// The window tick's own bookkeeping: how many ticks ran, the Tk timer of the next one, and
// the periodic-task runner the tick's steps run under (built at its first run, from the
// window's hooks, so the hooks see the window as it is by then).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/launcher/kit/periodic_task.hpp"
#include "flyvane_v2/tk/tk.hpp"

namespace flyvane_v2::launcher {

class RuntimeTickSchedule {
 public:
  RuntimeTickSchedule(tk::Interp* root, std::function<PeriodicTaskHooks()> make_hooks)
      : root_(root), make_hooks_(std::move(make_hooks)) {}
  RuntimeTickSchedule(const RuntimeTickSchedule&) = delete;
  RuntimeTickSchedule& operator=(const RuntimeTickSchedule&) = delete;

  [[nodiscard]] std::int64_t count() const { return count_; }
  // The Tk timer of the next tick; none while no tick is scheduled.
  [[nodiscard]] const std::optional<std::string>& next_tick() const { return next_tick_; }
  // A tick begins: its timer has fired, and it counts.
  void begin() {
    next_tick_.reset();
    ++count_;
  }
  void schedule(int delay_ms, std::function<void()> tick) { next_tick_ = root_->after(delay_ms, std::move(tick)); }
  // Cancels the next tick, if one is scheduled.
  void cancel() {
    if (!next_tick_) return;
    const std::string id = *std::exchange(next_tick_, std::nullopt);
    root_->after_cancel(id);
  }

  // The environment switch, read once at construction, before the first run.
  [[nodiscard]] bool trace_enabled() const { return trace_enabled_; }
  void set_trace_enabled(bool enabled) { trace_enabled_ = enabled; }
  // Runs `callback` as the periodic task `task_name` (PeriodicTaskRunner::run).
  void run_task(std::string_view task_name, const std::function<void()>& callback, Json* extra = nullptr,
                std::optional<double> slow_threshold_ms = std::nullopt) {
    if (!runner_) {
      PeriodicTaskHooks hooks = make_hooks_();
      hooks.trace_enabled = trace_enabled_;
      runner_ = std::make_unique<PeriodicTaskRunner>(std::move(hooks));
    }
    runner_->run(task_name, callback, extra, slow_threshold_ms);
  }

 private:
  tk::Interp* root_;
  std::function<PeriodicTaskHooks()> make_hooks_;
  std::int64_t count_ = 0;
  std::optional<std::string> next_tick_;
  bool trace_enabled_ = false;
  std::unique_ptr<PeriodicTaskRunner> runner_;
};

}  // namespace flyvane_v2::launcher
