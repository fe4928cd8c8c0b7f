/*
 * Holds log lines in two stages, waiting and shown, and folds quick repeats into a count.
 * `count_repeat` has to be asked first and `add` called when it answers false, because `add` does
 * not compare lines itself.
 */
#include "flyvane_v2/launcher/pages/window_log.hpp"

#include <algorithm>
#include <iterator>

namespace flyvane_v2::launcher {

bool WindowLog::count_repeat(const std::string& line, double now_mono) {
  // The window slides with each repeat: at 5 seconds, repeats at 0, 4 and 8 all count. An unset
  // signature differs from every line, even an empty one.
  if (repeat_signature_ != line || now_mono - repeat_last_mono_ > repeat_window_sec_) return false;
  ++repeat_count_;
  repeat_last_mono_ = now_mono;
  return true;
}

void WindowLog::add(const std::string& line, std::string_view stamp, double now_mono) {
  if (repeat_count_ > 0 && repeat_signature_) {
    pending_.push_back(std::string(stamp) + "Previous log repeated " + std::to_string(repeat_count_) +
                       " more time(s): " + *repeat_signature_);
  }
  pending_.push_back(std::string(stamp) + line);
  repeat_signature_ = line;
  repeat_count_ = 0;
  repeat_last_mono_ = now_mono;
  // Held lines obey the same bound as the widget's.
  if (pending_.size() > max_lines_) {
    // Drops the oldest: 12 held lines with a limit of 10 lose the first 2.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_.size() - max_lines_));
  }
}

void WindowLog::forget_repeats() {
  repeat_signature_.reset();
  repeat_count_ = 0;
  repeat_last_mono_ = 0.0;
}

std::vector<std::string> WindowLog::take_pending() {
  std::vector<std::string> lines;
  lines.swap(pending_);
  return lines;
}

void WindowLog::add_shown(std::vector<std::string> lines) {
  shown_.insert(shown_.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  while (shown_.size() > max_lines_) shown_.pop_front();
}

std::string WindowLog::text() const {
  // Made at its size: the log panel's text is read whole (a finish, the support bundle).
  std::size_t size = 0;
  for (const std::string& line : shown_) size += line.size() + 1;
  for (const std::string& line : pending_) size += line.size() + 1;
  std::string out;
  out.reserve(size);
  const auto add_line = [&out](const std::string& line) {
    if (!out.empty()) out += '\n';
    out += line;
  };
  std::for_each(shown_.begin(), shown_.end(), add_line);
  std::for_each(pending_.begin(), pending_.end(), add_line);
  return out;
}

void WindowLog::clear() {
  // The repeat state survives a clear; `forget_repeats` resets it separately.
  shown_.clear();
  pending_.clear();
}

}  // namespace flyvane_v2::launcher
