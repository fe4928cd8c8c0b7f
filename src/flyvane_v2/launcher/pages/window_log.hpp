// The window log's lines: those waiting for the log widget and those it shows, each kept
// to the newest `max_lines`. A line repeated within the repeat window only counts; the
// count is written before the next different line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flyvane_v2::launcher {

class WindowLog {
 public:
  WindowLog(std::size_t max_lines, double repeat_window_sec)
      : max_lines_(max_lines), repeat_window_sec_(repeat_window_sec) {}

  // True when `line` repeats the last line within the repeat window: it is only counted.
  [[nodiscard]] bool count_repeat(const std::string& line, double now_mono);
  // `line` behind `stamp`, waiting for the widget, after the count of the repeats it ends.
  void add(const std::string& line, std::string_view stamp, double now_mono);
  // The next line starts a new repeat count.
  void forget_repeats();

  [[nodiscard]] const std::vector<std::string>& pending() const { return pending_; }
  // The waiting lines, handed to the widget; they wait no longer.
  [[nodiscard]] std::vector<std::string> take_pending();
  // Lines the widget now shows, in order.
  void add_shown(std::vector<std::string> lines);
  // The shown lines, then the waiting ones, one per line.
  [[nodiscard]] std::string text() const;
  void clear();

 private:
  std::size_t max_lines_;
  double repeat_window_sec_;
  std::vector<std::string> pending_;  // lines written before the log widget exists
  std::optional<std::string> repeat_signature_;
  std::int64_t repeat_count_ = 0;
  double repeat_last_mono_ = 0.0;
  // The lines the widget shows, kept here too: the log text is read without asking Tk
  // and outlives the widget when the root goes.
  std::deque<std::string> shown_;
};

}  // namespace flyvane_v2::launcher
