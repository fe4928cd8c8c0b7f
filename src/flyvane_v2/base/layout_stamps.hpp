// The last few layout stamps (JsonObjectMap::layout_stamp) a caller checked what it
// remembers of an object's keys against.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace flyvane_v2 {

// A stream writes a few documents over and over: the objects it checked last are the ones
// it sees again, and one of them, its stamp unchanged, needs no key compared.
class LayoutStamps {
 public:
  [[nodiscard]] bool holds(std::uint64_t stamp) const noexcept {
    return stamp != 0 && std::find(stamps_.begin(), stamps_.end(), stamp) != stamps_.end();
  }
  // Kept in place of the one checked longest ago.
  void add(std::uint64_t stamp) noexcept {
    if (stamp == 0 || holds(stamp)) return;
    stamps_[next_] = stamp;
    next_ = (next_ + 1) % stamps_.size();
  }
  void clear() noexcept {
    stamps_.fill(0);
    next_ = 0;
  }

 private:
  std::array<std::uint64_t, 4> stamps_{};  // 0 = none
  std::size_t next_ = 0;
};

}  // namespace flyvane_v2
