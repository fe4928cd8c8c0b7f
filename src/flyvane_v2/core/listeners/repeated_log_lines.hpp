// A listener line that a flood of datagrams would repeat (the same reason for each ignored
// packet) is written at most once per interval: the first as it is, the repeats in between
// counted and told by one summary line that names the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <map>
#include <vector>

namespace flyvane_v2::core {

inline constexpr double REPEATED_LOG_LINE_INTERVAL_SEC = 1.0;
inline constexpr std::size_t REPEATED_LOG_LINES_MAX = 32;

// One thread's (the listener's receive thread's); times are its monotonic clock in seconds.
class RepeatedLogLines {
 public:
  explicit RepeatedLogLines(double interval_sec = REPEATED_LOG_LINE_INTERVAL_SEC,
                            std::size_t max_lines = REPEATED_LOG_LINES_MAX);

  // The line to write for one occurrence of `line` at `now`: the line itself when it was
  // not written within the interval, the summary when repeats were held since it was, or
  // nothing while it is held. Beyond max_lines distinct lines held at once, a new line is
  // written as it is, untracked: no line is lost to the bound.
  [[nodiscard]] std::optional<std::string> admit(const std::string& line, double now);

  // The summaries of lines whose repeats have waited an interval, for a quiet moment when
  // no new occurrence comes to tell them; with `all`, every held count (at the end of a run).
  [[nodiscard]] std::vector<std::string> take_due(double now, bool all = false);

  // Whether any repeats wait to be told.
  [[nodiscard]] bool holding() const noexcept { return held_total_ > 0; }

  // "<line> (repeated <count> times in <seconds> s)".
  [[nodiscard]] static std::string summary(const std::string& line, std::int64_t count, double seconds);

 private:
  struct Held {
    double written_at = 0.0;
    std::int64_t count = 0;  // occurrences since the line was last written
  };
  double interval_sec_;
  std::size_t max_lines_;
  std::map<std::string, Held, std::less<>> lines_;  // ordered: summaries come in one order
  std::int64_t held_total_ = 0;  // lets take_due skip the map while nothing is held
};

}  // namespace flyvane_v2::core
