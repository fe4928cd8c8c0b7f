// A listener's last published samples as rate feed entries, from which the session intake
// takes those published since its last sample (core/telemetry/rate_feed.hpp).
//
// Threads: the receive thread pushes, the window's thread reads; one lock of its own, held
// for a copy only and never around a call into anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "flyvane_v2/core/telemetry/rate_feed.hpp"

namespace flyvane_v2::core {

class RateFeedRing {
 public:
  // 12.8 s at the MSFS connector's 20 datagrams a second, as long as the touchdown rate
  // buffer looks back; at the window's 2 Hz tick a poll takes about ten.
  static constexpr std::size_t CAPACITY = 256;

  RateFeedRing();
  // The oldest entry goes once the ring is full. An entry numbered at or below the newest
  // held one starts the ring afresh: a new listener run numbers its packets from 1 again.
  void push(const RateFeedEntry& entry);
  // The entries whose listener packet sequence is above `listener_packet_sequence`, oldest first.
  [[nodiscard]] std::vector<RateFeedEntry> since(std::int64_t listener_packet_sequence) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RateFeedEntry> slots_;  // guarded by mutex_; CAPACITY slots, written round
  std::size_t next_ = 0;              // guarded by mutex_; the slot the next push writes
  std::size_t size_ = 0;              // guarded by mutex_
};

}  // namespace flyvane_v2::core
