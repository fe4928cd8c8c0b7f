// Where a list of names stands in the packets of one key layout, kept under the layout
// generation of a listener's shared packet index: a stream's packets then look no name up.
// Placed once the same layout has come twice, so a stream whose layouts change does not pay
// for placing the names on every packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flyvane_v2/base/caseless_index.hpp"

namespace flyvane_v2::core {

struct CaselessLayoutPlaces {
  std::vector<std::size_t> positions;  // by name; CaselessIndex::npos: absent
  std::uint64_t placed_generation = 0;
  std::uint64_t seen_generation = 0;

  // Whether `positions` answer for `index`'s layout, placing the `count` names (`name_at(j)`
  // the j-th) when the layout comes again.
  template <typename NameAt>
  [[nodiscard]] bool place(const CaselessIndex& index, std::size_t count, NameAt name_at) {
    const std::uint64_t generation = index.layout_generation();
    if (generation == 0) return false;
    if (generation == placed_generation) return true;
    if (generation != seen_generation) {
      seen_generation = generation;
      return false;
    }
    positions.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
      // The answer find_exact_first gives: the exact key first, else the caseless winner.
      const CaselessIndex::Positions found = index.positions(name_at(j));
      positions[j] = found.exact != CaselessIndex::npos ? found.exact : found.caseless;
    }
    // Asking builds nothing new on a built index, so the answers are this generation's.
    placed_generation = index.layout_generation();
    return placed_generation == generation;
  }
};

}  // namespace flyvane_v2::core
