/*
 * Passes probe events from putting threads to a taking one: a put appends at the back and wakes
 * one waiter, a take removes from the front, and an eviction lifts one event out of the middle.
 * The deque and the unfinished count change together under one mutex, so a reader of either never
 * sees a half-done step.
 */
#include "flyvane_v2/core/nav/nav_fma_probe_queue.hpp"

#include <algorithm>
#include <utility>

namespace flyvane_v2::core::nav_fma_probe {

ProbeEventQueue::ProbeEventQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::size_t ProbeEventQueue::size() const {
  const std::lock_guard lock(mutex_);
  return events_.size();
}

std::size_t ProbeEventQueue::unfinished() const {
  const std::lock_guard lock(mutex_);
  return unfinished_;
}

bool ProbeEventQueue::try_put(ProbeEvent& event) {
  {
    const std::lock_guard lock(mutex_);
    if (events_.size() >= capacity_) return false;
    events_.push_back(std::move(event));
    ++unfinished_;
  }
  // Notified after the lock's scope has ended, so the woken taker does not run straight into a
  // mutex the putter still holds.
  not_empty_.notify_one();
  return true;
}

std::optional<ProbeEvent> ProbeEventQueue::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested under the lock before the first wait and after each wake, so an event
  // already queued is taken at once and a wake with nothing queued goes on waiting for the rest of
  // the timeout.
  if (!not_empty_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
  ProbeEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<ProbeEvent> ProbeEventQueue::try_take() {
  const std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  ProbeEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<ProbeEvent> ProbeEventQueue::evict_oldest_nonpriority(const std::optional<std::string>& scope_id,
                                                                   bool allow_discrete) {
  const std::lock_guard lock(mutex_);
  // The optionals are compared whole: an empty scope_id matches the events that have no retention
  // scope, not every event.
  const auto of_scope = [&scope_id](const ProbeEvent& event) { return event.retention_scope_id() == scope_id; };
  auto found = std::find_if(events_.begin(), events_.end(),
                            [&](const ProbeEvent& event) { return !event.priority() && of_scope(event); });
  if (found == events_.end() && allow_discrete) {
    found = std::find_if(events_.begin(), events_.end(),
                         [&](const ProbeEvent& event) { return event.event_type == "CHANGE" && of_scope(event); });
  }
  if (found == events_.end()) return std::nullopt;
  ProbeEvent event = std::move(*found);
  events_.erase(found);
  if (unfinished_ > 0) --unfinished_;
  return event;
}

}  // namespace flyvane_v2::core::nav_fma_probe
