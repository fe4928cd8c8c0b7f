// The bounded store through which a UDP listener hands its log lines to the main window.
// Any listener thread produces; the window's Tk thread drains. A producer never waits for
// the consumer: when the store is full the oldest line gives way and the loss is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "flyvane_v2/base/json_fwd.hpp"

namespace flyvane_v2::core {

inline constexpr std::int64_t LOG_QUEUE_MAX_ITEMS = 512;  // lines

// The four counters, read together so no half-finished emit shows.
struct ListenerLogQueueDiagnostics {
  std::int64_t log_queue_max_items = 0;
  std::int64_t log_queue_current_size = 0;
  std::int64_t log_messages_dropped_total = 0;  // since construction; draining keeps it
  std::int64_t log_queue_high_water_mark = 0;   // most lines held right after a store

  [[nodiscard]] Json to_dict() const;
  friend bool operator==(const ListenerLogQueueDiagnostics&, const ListenerLogQueueDiagnostics&) = default;
};

class ListenerLogQueue {
 public:
  // A capacity below 1 is raised to 1.
  explicit ListenerLogQueue(std::int64_t max_items = LOG_QUEUE_MAX_ITEMS);
  ListenerLogQueue(const ListenerLogQueue&) = delete;
  ListenerLogQueue& operator=(const ListenerLogQueue&) = delete;

  [[nodiscard]] std::size_t maxsize() const noexcept { return capacity_; }
  // Lines held at this moment; producers and the consumer may change it right after.
  [[nodiscard]] std::size_t qsize() const;
  // The oldest line, or nullopt (the empty condition, which ends a drain) changing
  // nothing. Never waits for a producer.
  [[nodiscard]] std::optional<std::string> get_nowait();
  // Stores the line unchanged (no time, prefix or level); never waits for the consumer.
  void emit(std::string message);
  [[nodiscard]] ListenerLogQueueDiagnostics diagnostics() const;

 private:
  // The queue's own operations: each holds queue_mutex_ for one add, remove or size query.
  [[nodiscard]] bool try_put_(std::string& message);
  [[nodiscard]] bool try_drop_oldest_();

  const std::size_t capacity_;
  mutable std::mutex queue_mutex_;
  std::deque<std::string> lines_;  // guarded by queue_mutex_
  // Serialises the producers and diagnostics; the drain never takes it. Always taken
  // before queue_mutex_, never after.
  mutable std::mutex producer_lock_;
  std::int64_t dropped_total_ = 0;     // guarded by producer_lock_
  std::int64_t high_water_mark_ = 0;   // guarded by producer_lock_
};

}  // namespace flyvane_v2::core
