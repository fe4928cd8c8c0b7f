// The bounded history of events a coverage or beacon tracker keeps: appended in order, aged
// by a retention window, and held to a count and a byte budget (and, where the tracker
// groups its events, a count per group). Not synchronised: the owning tracker's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace flyvane_v2::core {

struct EventHistoryLimits {
  double retention_sec = 0.0;
  std::int64_t max_events = 1;
  std::int64_t max_bytes = 0;
  std::optional<std::int64_t> max_events_per_group{};  // unset: groups are not bounded
};

// `Group` is any equality-comparable key; a tracker without groups leaves it at its default.
template <class Payload, class Group = int>
class BoundedEventHistory {
 public:
  struct Event {
    double epoch = 0.0;  // when it was observed, the retention's clock
    Payload payload{};
    std::int64_t size_bytes = 0;
    Group group{};
    // Under the count and byte budgets such an event goes before any other.
    bool yields_first = false;
  };
  using const_iterator = typename std::deque<Event>::const_iterator;

  explicit BoundedEventHistory(EventHistoryLimits limits) : limits_(limits) {}

  // Appends without pruning: a tracker prunes once its packet's events are all in.
  void push(Event event) {
    bytes_ += event.size_bytes;
    ++count_of_(event.group);
    events_.push_back(std::move(event));
  }

  // In this order: events older than the retention window at the front (only the front is
  // aged: after the clock stepped back an older event waits behind a newer one), the oldest
  // of each group above its bound, then, while the count or the bytes are over budget, the
  // oldest event that yields first, else the oldest.
  void prune(double now_epoch) {
    const double cutoff = now_epoch - limits_.retention_sec;
    while (!events_.empty() && events_.front().epoch < cutoff) erase_(events_.begin());
    if (limits_.max_events_per_group) prune_groups_(*limits_.max_events_per_group);
    while (!events_.empty() &&
           (static_cast<std::int64_t>(events_.size()) > limits_.max_events || bytes_ > limits_.max_bytes)) {
      auto victim = std::find_if(events_.begin(), events_.end(), [](const Event& event) { return event.yields_first; });
      erase_(victim == events_.end() ? events_.begin() : victim);
    }
  }

  void clear() {
    events_.clear();
    group_counts_.clear();
    bytes_ = 0;
  }

  [[nodiscard]] bool empty() const noexcept { return events_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return events_.size(); }
  [[nodiscard]] std::int64_t bytes() const noexcept { return bytes_; }  // the sum of size_bytes
  [[nodiscard]] const Event& front() const { return events_.front(); }
  [[nodiscard]] const_iterator begin() const noexcept { return events_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return events_.end(); }

 private:
  std::int64_t& count_of_(const Group& group) {
    for (auto& [key, count] : group_counts_) {
      if (key == group) return count;
    }
    return group_counts_.emplace_back(group, 0).second;
  }

  void erase_(const_iterator victim) {
    bytes_ -= victim->size_bytes;
    --count_of_(victim->group);
    events_.erase(victim);
  }

  // The oldest events of each group above its bound, marked in one pass and erased in one:
  // erasing them one by one from the middle would move the history once per victim.
  void prune_groups_(std::int64_t max_per_group) {
    bool any = false;
    for (auto& [group, count] : group_counts_) any = any || count > max_per_group;
    if (any) {
      std::vector<std::pair<Group, std::int64_t>> excess;
      for (const auto& [group, count] : group_counts_) {
        if (count > max_per_group) excess.emplace_back(group, count - max_per_group);
      }
      std::erase_if(events_, [&](const Event& event) {
        for (auto& [group, left] : excess) {
          if (group != event.group) continue;
          if (left == 0) return false;
          --left;
          bytes_ -= event.size_bytes;
          --count_of_(event.group);
          return true;
        }
        return false;
      });
    }
    std::erase_if(group_counts_, [](const auto& entry) { return entry.second == 0; });
  }

  EventHistoryLimits limits_;
  std::deque<Event> events_;  // in order of appending
  std::vector<std::pair<Group, std::int64_t>> group_counts_;
  std::int64_t bytes_ = 0;
};

}  // namespace flyvane_v2::core
