/*
 * Passes text lines from producers to a consumer through a bounded deque guarded by two locks. A
 * producer holds producer_lock_ for the whole of emit() and takes queue_mutex_ briefly for each
 * step on the deque, so a drain can slip in between the steps. The counters change only under
 * producer_lock_, which diagnostics() takes too.
 */
#include "flyvane_v2/core/listeners/listener_log_queue.hpp"

#include <algorithm>
#include <utility>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

Json ListenerLogQueueDiagnostics::to_dict() const {
  Json out = Json::object();
  out["log_queue_max_items"] = log_queue_max_items;
  out["log_queue_current_size"] = log_queue_current_size;
  out["log_messages_dropped_total"] = log_messages_dropped_total;
  out["log_queue_high_water_mark"] = log_queue_high_water_mark;
  return out;
}

ListenerLogQueue::ListenerLogQueue(std::int64_t max_items)
    : capacity_(static_cast<std::size_t>(std::max<std::int64_t>(1, max_items))) {}

std::size_t ListenerLogQueue::qsize() const {
  const std::lock_guard lock(queue_mutex_);
  return lines_.size();
}

std::optional<std::string> ListenerLogQueue::get_nowait() {
  const std::lock_guard lock(queue_mutex_);
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

// Moves the text out only on success, so after a refusal the caller still holds it and can try
// again.
bool ListenerLogQueue::try_put_(std::string& message) {
  const std::lock_guard lock(queue_mutex_);
  if (lines_.size() >= capacity_) return false;
  lines_.push_back(std::move(message));
  return true;
}

bool ListenerLogQueue::try_drop_oldest_() {
  const std::lock_guard lock(queue_mutex_);
  if (lines_.empty()) return false;
  lines_.pop_front();
  return true;
}

void ListenerLogQueue::emit(std::string message) {
  const std::lock_guard producer(producer_lock_);
  if (!try_put_(message)) {
    // Full: the oldest line gives way. A drain may have emptied the queue in between,
    // and then nothing was lost.
    if (try_drop_oldest_()) ++dropped_total_;
    if (!try_put_(message)) {
      ++dropped_total_;
      return;
    }
  }
  // Sampled after the line went in; a drain in between can make this lower than the peak.
  high_water_mark_ = std::max(high_water_mark_, static_cast<std::int64_t>(qsize()));
}

ListenerLogQueueDiagnostics ListenerLogQueue::diagnostics() const {
  // qsize() below takes queue_mutex_, so the lock order matches emit().
  const std::lock_guard producer(producer_lock_);
  return ListenerLogQueueDiagnostics{static_cast<std::int64_t>(capacity_), static_cast<std::int64_t>(qsize()),
                                     dropped_total_, high_water_mark_};
}

}  // namespace flyvane_v2::core
