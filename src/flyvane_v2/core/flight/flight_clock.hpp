// The flight's clock and flags: whether the flight runs (the backend accepted its start),
// the running segment's start on the monotonic clock and as wall-clock text, the time flown
// before it, and whether the flight is active or completed. The start, the live stream, the
// stop and the reset move it; everything else reads it. Tk thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace flyvane_v2::core {

// Whole seconds of `elapsed_sec` as "HH:MM:SS" (hours keep counting past 99); a negative
// or non-finite time counts as zero.
[[nodiscard]] std::string format_runtime(double elapsed_sec);

class FlightClock {
 public:
  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] std::optional<double> started_mono() const { return started_mono_; }
  [[nodiscard]] const std::optional<std::string>& started_utc() const { return started_utc_; }
  [[nodiscard]] double elapsed_sec() const { return elapsed_sec_; }
  [[nodiscard]] bool active() const { return active_; }
  [[nodiscard]] bool completed() const { return completed_; }
  // The runtime line's figure: the running segment's length up to `now` (read only then)
  // while the flight runs, otherwise the time flown.
  [[nodiscard]] double shown_elapsed_sec(const std::function<double()>& now) const;

  void set_running(bool running) { running_ = running; }
  // The start's and the live stream's word on the flight.
  void set_flags(bool active, bool completed) {
    active_ = active;
    completed_ = completed;
  }
  // An outcome other than a completed flight takes the stop's completed mark back.
  void mark_not_completed() { completed_ = false; }
  // The clock as the start, the stop or the reset leaves it: the running segment's start
  // (none while stopped), its wall time as ISO-8601 text, and the time flown before it.
  void set(std::optional<double> started_mono, std::optional<std::string> started_utc, double elapsed_sec);
  // The stop: the running segment (never negative, nothing without a start) is added to the
  // time flown and closed, the flight no longer runs and is no longer active but completed;
  // the segment's wall time stays.
  void stop(double now);

 private:
  bool running_ = false;
  std::optional<double> started_mono_;
  std::optional<std::string> started_utc_;
  double elapsed_sec_ = 0.0;
  bool active_ = false;
  bool completed_ = false;
};

}  // namespace flyvane_v2::core
