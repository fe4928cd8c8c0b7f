// Byte equality of two short texts, inline: keys asked for and compared on the per-packet
// paths are a dozen to a few dozen bytes, where a library call costs more than the
// comparison itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace flyvane_v2 {

// Whether the `n` bytes at `a` and `b` are equal: words of eight bytes, the last one
// overlapping the one before it; under eight bytes two overlapping halves or three bytes,
// so no byte loop runs.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t x;
    std::uint64_t y;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t u;
    std::uint32_t v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&v, b + n - 4, 4);
    return x == y && u == v;
  }
  // One to three bytes: the first, middle and last cover them all.
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

}  // namespace flyvane_v2
