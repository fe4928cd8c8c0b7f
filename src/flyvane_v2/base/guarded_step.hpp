// A guarded step: work that must never stop the loop or pass around it (a diagnostic
// evidence step of an adapter pass, one round of a worker loop). What it throws is caught,
// logged as "<step> failed safely: <error>" and counted; a log sink that throws in turn
// (disk full, a closed queue) is contained as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace flyvane_v2 {

// Receives one log line per call. An empty sink discards.
using LogSink = std::function<void(std::string_view)>;

// Hands `line` to `sink` when it is set; whatever the sink throws is swallowed, so a line
// that cannot be written never takes the work it describes down with it.
void log_contained(const LogSink& sink, std::string_view line) noexcept;

// The message of the exception being handled: what() of a std::exception, "unknown error"
// for anything else. Call only inside a catch handler.
[[nodiscard]] std::string current_exception_text();
// The type of the exception being handled, demangled ("std::runtime_error"); "unknown"
// when the runtime cannot name it. Call only inside a catch handler.
[[nodiscard]] std::string current_exception_type_name();
// The same without its namespaces ("runtime_error"). Call only inside a catch handler.
[[nodiscard]] std::string current_exception_bare_type_name();

// Failures of the guarded steps of one owner. `consecutive` restarts at zero with each
// step that succeeds (the count a worker loop backs off by). Any thread may read.
class StepFailureCounter {
 public:
  void record_failure() noexcept {
    total_.fetch_add(1, std::memory_order_relaxed);
    consecutive_.fetch_add(1, std::memory_order_relaxed);
  }
  void record_success() noexcept { consecutive_.store(0, std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t total() const noexcept { return total_.load(std::memory_order_relaxed); }
  [[nodiscard]] std::uint64_t consecutive() const noexcept { return consecutive_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint64_t> consecutive_{0};
};

namespace detail {
// The catch side of run_guarded_step: logs the exception being handled and counts it.
void report_step_failure(std::string_view step_name, const LogSink& sink, StepFailureCounter* failures) noexcept;
}  // namespace detail

// Runs `step()`. Whatever it throws is logged as "<step_name> failed safely: <error>"
// through `sink` and counted in `failures` (when given); nothing leaves this call. True
// when the step failed.
template <class Step>
bool run_guarded_step(std::string_view step_name, const LogSink& sink, Step&& step,
                      StepFailureCounter* failures = nullptr) noexcept {
  try {
    std::forward<Step>(step)();
  } catch (...) {
    detail::report_step_failure(step_name, sink, failures);
    return true;
  }
  if (failures != nullptr) failures->record_success();
  return false;
}

}  // namespace flyvane_v2
