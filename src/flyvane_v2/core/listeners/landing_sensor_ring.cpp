#include "flyvane_v2/core/listeners/landing_sensor_ring.hpp"

#include <iterator>
#include <utility>

namespace flyvane_v2::core {

void LandingSensorRing::keep(const Row& row) {
  if (!kept_.empty() && kept_.back().sequence >= row.sequence) return;
  kept_.push_back(row);
  while (kept_.size() > KEPT_CAPACITY) kept_.pop_front();
}

void LandingSensorRing::push(std::int64_t sequence, Json row, std::optional<bool> on_ground) {
  // A row without a ground state changes nothing: the state before it still holds.
  if (on_ground && ground_ && *on_ground != *ground_) {
    if (!rows_.empty()) keep(rows_.back());
    keep_left_ = ROWS_FROM_CHANGE;
  }
  if (on_ground) ground_ = on_ground;
  rows_.push_back(Row{sequence, std::move(row)});
  if (keep_left_ > 0) {
    keep(rows_.back());
    --keep_left_;
  }
  while (rows_.size() > CAPACITY) rows_.pop_front();
}

std::vector<Json> LandingSensorRing::since(std::int64_t sequence) const {
  std::vector<Json> out;
  const std::int64_t oldest_held = rows_.empty() ? sequence + 1 : rows_.front().sequence;
  for (const Row& row : kept_) {
    if (row.sequence > sequence && row.sequence < oldest_held) out.push_back(row.row);
  }
  // Sequences grow along the ring: those after the cursor are its tail, found from the back.
  auto first = rows_.end();
  while (first != rows_.begin() && std::prev(first)->sequence > sequence) --first;
  for (auto it = first; it != rows_.end(); ++it) out.push_back(it->row);
  return out;
}

void LandingSensorRing::clear() {
  rows_.clear();
  kept_.clear();
  ground_.reset();
  keep_left_ = 0;
}

}  // namespace flyvane_v2::core
