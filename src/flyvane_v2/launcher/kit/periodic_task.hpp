// The one runner of the window's periodic callbacks: times each run on the monotonic
// clock (less the time spent waiting for the pilot in a modal prompt), writes trouble and
// slow runs to periodic_tasks.log, and for the runtime tick's own tasks feeds the
// loop-duration figures, the freeze diagnostics and a rate-limited warning in the log
// panel. The callback's error always passes on unchanged.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"
#include "flyvane_v2/base/json_fwd.hpp"
#include "flyvane_v2/core/app/periodic_logging.hpp"

namespace flyvane_v2::launcher {

inline constexpr double PERIODIC_TASK_DEFAULT_SLOW_MS = 250.0;
inline constexpr double PERIODIC_TASK_WARNING_INTERVAL_SEC = 30.0;
inline constexpr std::string_view POLL_TASK_NAME = "runtime_tick.poll_active_telemetry_source";

// What the runner needs of its window.
struct PeriodicTaskHooks {
  std::filesystem::path log_path;
  bool trace_enabled = false;
  LogSink append_log;
  iso_time::MonotonicClock monotonic;  // seconds; default: the steady clock
  iso_time::WallClock wall;            // the records' "ts"; default: the system clock
  std::function<void(double duration_ms, bool slow)> record_runtime_loop_duration;
  std::function<void(std::string_view action, double loop_ms)> enqueue_client_freeze_diagnostic;
  // Whether the warning under this key may be written now (and, if so, that it was).
  std::function<bool(std::string_view key, double interval_sec)> should_emit_client_diagnostic_log;
  // The poll's stage line for a slow poll, when the poll kept a timing that reached the
  // profiler's threshold.
  std::function<std::optional<std::string>()> slow_poll_stage_line;
  // Forgets the last poll's stage timing: run as each poll begins.
  std::function<void()> clear_poll_stage_timing;
  // The seconds spent so far waiting for the pilot in modal prompts, on `monotonic`: a run
  // leaves the share that fell within it out of its duration, since the time a pilot takes
  // to read and answer is not the loop being slow.
  std::function<double()> modal_wait_sec;
};

// The running sum of modal prompt waits the runner leaves out (Tk thread only). A prompt
// holds a Wait for as long as it waits for its answer.
class ModalWaitTally {
 public:
  explicit ModalWaitTally(iso_time::MonotonicClock monotonic) : monotonic_(std::move(monotonic)) {}
  class Wait {
   public:
    explicit Wait(ModalWaitTally& tally) : tally_(tally), started_(tally.monotonic_()) {}
    ~Wait() { tally_.total_sec_ += std::max(0.0, tally_.monotonic_() - started_); }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

   private:
    ModalWaitTally& tally_;
    double started_;
  };
  [[nodiscard]] double total_sec() const { return total_sec_; }

 private:
  iso_time::MonotonicClock monotonic_;
  double total_sec_ = 0.0;
};

class PeriodicTaskRunner {
 public:
  explicit PeriodicTaskRunner(PeriodicTaskHooks hooks);

  // Runs `callback` as the task `task_name`. `extra` is shared with the callback, which may
  // update it; the records carry its value after the run. A threshold below zero counts
  // as zero.
  void run(std::string_view task_name, const std::function<void()>& callback, Json* extra = nullptr,
           std::optional<double> slow_threshold_ms = std::nullopt);
  // One record through the bounded log's filter and slow-run spacing.
  void append(std::string_view event, std::string_view task_name, std::optional<double> duration_ms,
              const Json* extra);

  [[nodiscard]] bool trace_mode_logged() const { return trace_mode_logged_; }
  [[nodiscard]] const core::SlowLogLastMonoByTask& slow_log_last_mono_by_task() const { return slow_log_; }

 private:
  [[nodiscard]] double now_mono() const;
  [[nodiscard]] double modal_wait_sec() const;

  PeriodicTaskHooks hooks_;
  bool trace_mode_logged_ = false;
  core::SlowLogLastMonoByTask slow_log_;
};

// "<Type>: <message>" of the exception being handled; call only inside a catch handler.
[[nodiscard]] std::string current_error_text();

}  // namespace flyvane_v2::launcher
