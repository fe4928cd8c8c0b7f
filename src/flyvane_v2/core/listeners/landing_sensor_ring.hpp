// The X-Plane listener's landing-sensor rows: the compact projection of each published
// sample, which the window's intake takes every 500 ms for touchdown detection and the
// landing evidence window.
//
// The ring holds the latest rows only; a window that falls behind by more than the ring
// holds (a second at 60 frames of several datagrams) would find the contact gone and take
// the settled rows after it for the touchdown. So the rows around every change of the
// ground state (the last one before it, the change's own and a few after it) are kept aside
// as well and handed out with the ring's tail while the ring no longer holds them.
//
// Threads: none of its own; the listener guards it with its landing-sensor lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "flyvane_v2/base/json.hpp"

namespace flyvane_v2::core {

inline constexpr std::size_t LANDING_SENSOR_RING_MAX_SAMPLES = 256;

class LandingSensorRing {
 public:
  static constexpr std::size_t CAPACITY = LANDING_SENSOR_RING_MAX_SAMPLES;
  // The change's own row and three after it: the simulator's rate and load settle within
  // them even at a high simulation rate.
  static constexpr std::size_t ROWS_FROM_CHANGE = 4;
  // Rows kept aside, for a few bounces of one landing.
  static constexpr std::size_t KEPT_CAPACITY = 40;

  // `sequence` grows with every row; `on_ground` is the row's normalised ground state.
  void push(std::int64_t sequence, Json row, std::optional<bool> on_ground);
  // The rows numbered above `sequence`, oldest first: the kept rows the ring has dropped,
  // then the ring's tail.
  [[nodiscard]] std::vector<Json> since(std::int64_t sequence) const;
  void clear();
  [[nodiscard]] std::size_t size() const { return rows_.size(); }

 private:
  struct Row {
    std::int64_t sequence;
    Json row;
  };
  void keep(const Row& row);

  std::deque<Row> rows_;
  std::deque<Row> kept_;
  std::optional<bool> ground_;  // the last known ground state
  std::size_t keep_left_ = 0;
};

}  // namespace flyvane_v2::core
