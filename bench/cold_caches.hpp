// What the machine's other work leaves of the caches between two datagrams at the real rate:
// nothing of the code under measure, the shared cache's size written over.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace flyvane_bench {

inline void empty_the_caches() {
  static std::vector<unsigned char> other_work(64U << 20U);
  for (std::size_t at = 0; at < other_work.size(); at += 64) ++other_work[at];
  benchmark::DoNotOptimize(other_work.data());
}

}  // namespace flyvane_bench
