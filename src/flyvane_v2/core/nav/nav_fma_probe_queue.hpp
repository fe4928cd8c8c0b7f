// The research probe's bounded event queue: first in, first out, under one mutex of its
// own, with the in-place removal the probe's admission needs when the queue is near full
// (the oldest non-priority event of one retention scope). Never blocks a producer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "flyvane_v2/core/nav/nav_fma_probe_event.hpp"

namespace flyvane_v2::core::nav_fma_probe {

class ProbeEventQueue {
 public:
  explicit ProbeEventQueue(std::size_t capacity);  // at least 1

  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  // Puts without waiting; false (and `event` untouched) when full.
  bool try_put(ProbeEvent& event);
  // The oldest event, waiting at most `timeout` for one.
  [[nodiscard]] std::optional<ProbeEvent> take(std::chrono::milliseconds timeout);
  [[nodiscard]] std::optional<ProbeEvent> try_take();
  // Removes and returns the oldest non-priority event of `scope_id`; failing that, and
  // when `allow_discrete`, the oldest "CHANGE" of that scope.
  [[nodiscard]] std::optional<ProbeEvent> evict_oldest_nonpriority(const std::optional<std::string>& scope_id,
                                                                  bool allow_discrete = false);
  // Puts counted and not yet removed by an eviction (the writer's takes leave it).
  [[nodiscard]] std::size_t unfinished() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::deque<ProbeEvent> events_;
  std::size_t unfinished_ = 0;
};

}  // namespace flyvane_v2::core::nav_fma_probe
