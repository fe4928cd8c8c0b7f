/*
 * Limits how often a repeated line is written by keeping, for each tracked text, the time of its
 * last writing and the number of repeats held since. admit decides on each occurrence, while
 * take_due releases held counts when no new occurrence does. Both change held_total_ together with
 * a count, since it must stay the sum of the counts in the map.
 */
#include "flyvane_v2/core/listeners/repeated_log_lines.hpp"

#include <algorithm>
#include <cstdio>

namespace flyvane_v2::core {

RepeatedLogLines::RepeatedLogLines(double interval_sec, std::size_t max_lines)
    : interval_sec_(std::max(0.0, interval_sec)), max_lines_(std::max<std::size_t>(1, max_lines)) {}

std::string RepeatedLogLines::summary(const std::string& line, std::int64_t count, double seconds) {
  char span[32];
  std::snprintf(span, sizeof span, "%.1f", std::max(0.0, seconds));
  return line + " (repeated " + std::to_string(count) + (count == 1 ? " time" : " times") + " in " + span + " s)";
}

std::optional<std::string> RepeatedLogLines::admit(const std::string& line, double now) {
  auto it = lines_.find(line);
  if (it == lines_.end()) {
    if (lines_.size() >= max_lines_) {
      // Lines with nothing held whose interval has passed would be written as they are
      // anyway: forgetting them changes nothing.
      std::erase_if(lines_, [&](const auto& entry) {
        return entry.second.count == 0 && now - entry.second.written_at >= interval_sec_;
      });
    }
    if (lines_.size() < max_lines_) lines_.emplace(line, Held{now, 0});
    return line;
  }
  Held& held = it->second;
  const double since = now - held.written_at;
  if (since < interval_sec_) {
    ++held.count;
    ++held_total_;
    return std::nullopt;
  }
  const std::int64_t repeats = held.count;
  held_total_ -= repeats;
  held = Held{now, 0};
  if (repeats == 0) return line;
  // The current occurrence is counted too: written at 0.0, held at 0.2 and 0.5, then seen at 1.2
  // with a one-second interval, the line reports 3 times in 1.2 s.
  return summary(line, repeats + 1, since);
}

std::vector<std::string> RepeatedLogLines::take_due(double now, bool all) {
  std::vector<std::string> out;
  if (held_total_ == 0) {
    if (all) lines_.clear();
    return out;
  }
  for (auto& [line, held] : lines_) {
    const double since = now - held.written_at;
    if (held.count == 0 || (!all && since < interval_sec_)) continue;
    out.push_back(summary(line, held.count, since));
    held_total_ -= held.count;
    // The entry stays with a restarted interval, so an occurrence just after the summary is held
    // again.
    held = Held{now, 0};
  }
  if (all) lines_.clear();
  return out;
}

}  // namespace flyvane_v2::core
