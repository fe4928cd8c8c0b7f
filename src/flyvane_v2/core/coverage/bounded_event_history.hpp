// The bounded history of events a coverage or beacon tracker keeps: appended in order, aged
// by a retention window, and held to a count and a byte budget (and, where the tracker
// groups its events, a count per group). Not synchronised: the owning tracker's lock guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <list>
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
  using const_iterator = typename std::list<Event>::const_iterator;

  explicit BoundedEventHistory(EventHistoryLimits limits) : limits_(limits) {}

  // Appends without pruning: a tracker prunes once its packet's events are all in.
  void push(Event event) {
    bytes_ += event.size_bytes;
    if (event.yields_first) yielding_ += 1;
    GroupQueue& queue = queue_of_(event.group);
    events_.push_back(std::move(event));
    queue.oldest_first.push_back(std::prev(events_.end()));
  }

  // In this order: events older than the retention window at the front (only the front is
  // aged: after the clock stepped back an older event waits behind a newer one), the oldest
  // of each group above its bound, then, while the count or the bytes are over budget, the
  // oldest event that yields first, else the oldest.
  void prune(double now_epoch) {
    const double cutoff = now_epoch - limits_.retention_sec;
    while (!events_.empty() && events_.front().epoch < cutoff) erase_(events_.begin());
    if (limits_.max_events_per_group) {
      for (GroupQueue& queue : queues_) {
        while (static_cast<std::int64_t>(queue.oldest_first.size()) > *limits_.max_events_per_group) {
          erase_(queue.oldest_first.front());
        }
      }
    }
    while (!events_.empty() &&
           (static_cast<std::int64_t>(events_.size()) > limits_.max_events || bytes_ > limits_.max_bytes)) {
      // A full history drops an event with nearly every packet: the walk for one that yields
      // first is taken only while one is held.
      auto victim = yielding_ == 0 ? events_.end()
                                   : std::find_if(events_.begin(), events_.end(),
                                                  [](const Event& event) { return event.yields_first; });
      erase_(victim == events_.end() ? events_.begin() : victim);
    }
    std::erase_if(queues_, [](const GroupQueue& queue) { return queue.oldest_first.empty(); });
  }

  void clear() {
    events_.clear();
    queues_.clear();
    bytes_ = 0;
    yielding_ = 0;
  }

  [[nodiscard]] bool empty() const noexcept { return events_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return events_.size(); }
  [[nodiscard]] std::int64_t bytes() const noexcept { return bytes_; }  // the sum of size_bytes
  [[nodiscard]] const Event& front() const { return events_.front(); }
  [[nodiscard]] const_iterator begin() const noexcept { return events_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return events_.end(); }

 private:
  using Place = typename std::list<Event>::iterator;
  // One group's events, oldest first. A flight whose values keep changing drops a group's
  // oldest event with every packet once the group is full: in a list, through its group's
  // queue, it is dropped where it lies, with no move of the rest of the history.
  struct GroupQueue {
    Group group;
    std::deque<Place> oldest_first;
  };

  GroupQueue& queue_of_(const Group& group) {
    for (GroupQueue& queue : queues_) {
      if (queue.group == group) return queue;
    }
    return queues_.emplace_back(GroupQueue{group, {}});
  }

  // A victim is its group's oldest, except an event that yields first, found in its queue.
  void erase_(Place victim) {
    std::deque<Place>& queue = queue_of_(victim->group).oldest_first;
    if (queue.front() == victim) {
      queue.pop_front();
    } else {
      queue.erase(std::find(queue.begin(), queue.end(), victim));
    }
    bytes_ -= victim->size_bytes;
    if (victim->yields_first) yielding_ -= 1;
    events_.erase(victim);
  }

  EventHistoryLimits limits_;
  std::list<Event> events_;  // in order of appending
  std::vector<GroupQueue> queues_;  // groups in order of their first event still held
  std::int64_t bytes_ = 0;
  std::size_t yielding_ = 0;  // events held that yield first
};

}  // namespace flyvane_v2::core
