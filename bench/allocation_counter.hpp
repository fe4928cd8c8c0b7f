// Counts the allocations of the benchmark program: the program's global operator new and
// delete are replaced (allocation_counter.cpp) by forms that count on the calling thread and
// then allocate as before. A benchmark reads the count before and after its loop.
#pragma once

#include <cstdint>

namespace flyvane_bench {

// Allocations made by this thread through operator new since the program started.
[[nodiscard]] std::uint64_t allocations() noexcept;
// Blocks this thread gave back through operator delete (null pointers not counted).
[[nodiscard]] std::uint64_t frees() noexcept;

}  // namespace flyvane_bench
