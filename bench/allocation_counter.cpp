/*
 * Replaces the global operator new and delete so that requests made through them bump counters of
 * the calling thread. The forms of new end in allocate or allocate_aligned, those of delete in
 * release. The counters only grow, so a caller compares two readings taken on one thread.
 */
#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

// Per thread and not atomic: a locked increment would cost more than some of the
// allocations it counts, and each benchmark loop runs on one thread.
thread_local std::uint64_t count = 0;
// Counted on the thread that deletes the block, which need not be the one that allocated it.
thread_local std::uint64_t freed = 0;

void release(void* p) noexcept {
  if (p != nullptr) ++freed;
  // std::free takes blocks from malloc and aligned_alloc alike, so the aligned deletes can share
  // this path.
  std::free(p);
}

void* allocate(std::size_t size) {
  ++count;
  // malloc(0) may return null, which would be taken for a failure below.
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  ++count;
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + a - 1) / a * a;
  // Alignment 64 and size 100 give 163 / 64 * 64 = 128; size 0 rounds to 0 and takes 64.
  if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace flyvane_bench {

std::uint64_t allocations() noexcept { return count; }
std::uint64_t frees() noexcept { return freed; }

}  // namespace flyvane_bench

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    // An exception leaving this noexcept function would end the program, so failure becomes null.
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
