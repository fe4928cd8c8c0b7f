// Observational steps of the per-sample road (diagnostics feeds, audits, coverage, panels)
// must never stop telemetry: each runs under this guard, which catches what it throws and
// logs "<step> failed safely: <Type>" at most once per step and error type in 30 s.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <stdexcept>

#include "flyvane_v2/base/error.hpp"
#include "flyvane_v2/base/guarded_step.hpp"
#include "flyvane_v2/base/iso_time.hpp"

namespace flyvane_v2::core {

// A failure that carries one of the system's error records: the guard names it by its
// kind ("PermissionError") rather than by the C++ type.
class ObservedError : public std::runtime_error {
 public:
  explicit ObservedError(Error error) : std::runtime_error(error.describe()), error_(std::move(error)) {}
  [[nodiscard]] const Error& error() const noexcept { return error_; }

 private:
  Error error_;
};

class ObservationalGuard {
 public:
  static constexpr double REPEAT_INTERVAL_SEC = 30.0;

  ObservationalGuard(LogSink log, iso_time::MonotonicClock clock) : log_(std::move(log)), clock_(std::move(clock)) {}

  // Runs `step`; true when it failed (and was contained).
  template <class Step>
  bool run(std::string_view step_name, Step&& step) noexcept {
    try {
      std::forward<Step>(step)();
      return false;
    } catch (...) {
      report(step_name);
      return true;
    }
  }

  [[nodiscard]] std::uint64_t failure_count() const noexcept { return failures_; }

 private:
  void report(std::string_view step_name) noexcept;

  LogSink log_;
  iso_time::MonotonicClock clock_;
  std::map<std::pair<std::string, std::string>, double> last_logged_mono_;
  std::uint64_t failures_ = 0;
};

}  // namespace flyvane_v2::core
