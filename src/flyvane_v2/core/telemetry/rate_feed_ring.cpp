/*
 * Keeps the latest entries in a circle of slots, with next_ and size_ telling which slots count.
 * push() keeps the held sequences strictly rising, and since() relies on that to stop at the first
 * entry not above the cursor.
 */
#include "flyvane_v2/core/telemetry/rate_feed_ring.hpp"

namespace flyvane_v2::core {

RateFeedRing::RateFeedRing() : slots_(CAPACITY) {}

void RateFeedRing::push(const RateFeedEntry& entry) {
  const std::lock_guard lock(mutex_);
  // The newest entry sits just before next_: with next_ at 0, (0 + 256 - 1) % 256 gives slot 255.
  if (size_ > 0 && slots_[(next_ + CAPACITY - 1) % CAPACITY].listener_packet_sequence >= entry.listener_packet_sequence) {
    size_ = 0;
  }
  slots_[next_] = entry;
  next_ = (next_ + 1) % CAPACITY;
  if (size_ < CAPACITY) ++size_;
}

std::vector<RateFeedEntry> RateFeedRing::since(std::int64_t listener_packet_sequence) const {
  const std::lock_guard lock(mutex_);
  // Sequences rise through the ring: those above the cursor are its tail, counted from the back.
  std::size_t newer = 0;
  while (newer < size_ && slots_[(next_ + CAPACITY - 1 - newer) % CAPACITY].listener_packet_sequence > listener_packet_sequence) {
    ++newer;
  }
  std::vector<RateFeedEntry> out;
  out.reserve(newer);
  for (std::size_t i = newer; i > 0; --i) out.push_back(slots_[(next_ + CAPACITY - i) % CAPACITY]);
  return out;
}

void RateFeedRing::clear() {
  const std::lock_guard lock(mutex_);
  size_ = 0;
}

}  // namespace flyvane_v2::core
