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
// A row is held as its JSON or as the inputs it is written from (the listener's own rows),
// and handed out as it is held: the recorder writes a row of inputs only where it is read as
// JSON. The newest rows sit in a circular store of fixed room, so pushing one allocates
// nothing of the ring's own.
//
// Threads: none of its own; the listener guards it with its landing-sensor lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "flyvane_v2/base/json.hpp"
#include "flyvane_v2/core/sensors/landing_evidence.hpp"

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

  // `sequence` grows with every row; `on_ground` is the row's normalised ground state. The
  // row is moved once, into its slot: the listener pushes one every datagram.
  void push(std::int64_t sequence, Json&& row, std::optional<bool> on_ground);
  void push(std::int64_t sequence, LandingRowInputs&& inputs, std::optional<bool> on_ground);
  // The same with the inputs built in their slot: `fill(inputs)` sets every member of the
  // inputs the slot held before (fill_landing_row_inputs does), so nothing is moved or
  // destroyed. A fill that throws leaves the row out.
  template <class Fill>
  void push_inputs(std::int64_t sequence, std::optional<bool> on_ground, Fill&& fill) {
    fill(next_inputs());
    commit(sequence, on_ground);
  }
  // The rows numbered above `sequence`, oldest first: the kept rows the ring has dropped,
  // then the ring's tail.
  [[nodiscard]] LandingSensorRows since(std::int64_t sequence) const;
  void clear();
  [[nodiscard]] std::size_t size() const { return count_; }

 private:
  using Row = LandingSensorRow;
  template <class Held>
  void push_row(std::int64_t sequence, Held&& held, std::optional<bool> on_ground);
  // The slot the next row goes into, the oldest row dropped when the ring is full.
  Row& next_slot();
  LandingRowInputs& next_inputs();
  // Counts the row in next_slot() as the newest.
  void commit(std::int64_t sequence, std::optional<bool> on_ground);
  void keep(const Row& row);
  // The i-th oldest of the newest rows.
  [[nodiscard]] const Row& row_at(std::size_t i) const { return rows_[(first_ + i) % CAPACITY]; }

  std::vector<Row> rows_;  // CAPACITY slots once the first row came
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::deque<Row> kept_;
  std::optional<bool> ground_;  // the last known ground state
  std::size_t keep_left_ = 0;
};

}  // namespace flyvane_v2::core
