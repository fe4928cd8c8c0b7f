/*
 * Stores rows in a circular buffer and copies those around a change of ground state into a deque
 * that survives the buffer's overwriting. A push first takes a slot, which may drop the oldest
 * row, fills it, and then commits, where the copies are made and the row is counted. Reading joins
 * both stores by sequence, so rows must be pushed in ascending order.
 */
#include "flyvane_v2/core/listeners/landing_sensor_ring.hpp"

#include <iterator>
#include <utility>
#include <variant>

namespace flyvane_v2::core {

void LandingSensorRing::keep(const Row& row) {
  // Two changes in quick succession offer the same row twice; skipping the repeat keeps kept_
  // strictly ascending.
  if (!kept_.empty() && kept_.back().sequence >= row.sequence) return;
  kept_.push_back(row);
  while (kept_.size() > KEPT_CAPACITY) kept_.pop_front();
}

LandingSensorRing::Row& LandingSensorRing::next_slot() {
  if (rows_.empty()) rows_.resize(CAPACITY);
  // Full: the oldest row's slot takes the new one.
  if (count_ == CAPACITY) {
    first_ = (first_ + 1) % CAPACITY;
    --count_;
  }
  // For a full ring with first_ at 3, first_ is now 4 and count_ 255, and (4 + 255) % 256 is slot
  // 3 again.
  return rows_[(first_ + count_) % CAPACITY];
}

LandingRowInputs& LandingSensorRing::next_inputs() {
  Row& slot = next_slot();
  if (auto* inputs = std::get_if<LandingRowInputs>(&slot.row)) return *inputs;
  return slot.row.emplace<LandingRowInputs>();
}

void LandingSensorRing::commit(std::int64_t sequence, std::optional<bool> on_ground) {
  // A row without a ground state changes nothing: the state before it still holds.
  if (on_ground && ground_ && *on_ground != *ground_) {
    if (count_ > 0) keep(row_at(count_ - 1));
    keep_left_ = ROWS_FROM_CHANGE;
  }
  if (on_ground) ground_ = on_ground;
  // count_ has not moved since next_slot(), so this is the slot just filled.
  Row& slot = rows_[(first_ + count_) % CAPACITY];
  ++count_;
  slot.sequence = sequence;
  if (keep_left_ > 0) {
    keep(slot);
    --keep_left_;
  }
}

template <class Held>
void LandingSensorRing::push_row(std::int64_t sequence, Held&& held, std::optional<bool> on_ground) {
  next_slot().row.template emplace<Held>(std::move(held));
  commit(sequence, on_ground);
}

void LandingSensorRing::push(std::int64_t sequence, Json&& row, std::optional<bool> on_ground) {
  push_row(sequence, std::move(row), on_ground);
}

void LandingSensorRing::push(std::int64_t sequence, LandingRowInputs&& inputs, std::optional<bool> on_ground) {
  push_row(sequence, std::move(inputs), on_ground);
}

LandingSensorRows LandingSensorRing::since(std::int64_t sequence) const {
  LandingSensorRows out;
  const std::int64_t oldest_held = count_ == 0 ? sequence + 1 : row_at(0).sequence;
  // Kept rows from oldest_held on are left to the tail below, so no row is returned twice.
  for (const Row& row : kept_) {
    if (row.sequence > sequence && row.sequence < oldest_held) out.push_back(row);
  }
  // Sequences grow along the ring: those after the cursor are its tail, found from the back.
  std::size_t first = count_;
  while (first > 0 && row_at(first - 1).sequence > sequence) --first;
  out.reserve(out.size() + (count_ - first));
  for (std::size_t i = first; i < count_; ++i) out.push_back(row_at(i));
  return out;
}

void LandingSensorRing::clear() {
  rows_.clear();
  first_ = 0;
  count_ = 0;
  kept_.clear();
  ground_.reset();
  keep_left_ = 0;
}

}  // namespace flyvane_v2::core
