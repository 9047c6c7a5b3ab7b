/*
 * Serves operator new through malloc while keeping the largest single request in g_largest, one
 * figure for the whole program that building an AllocationWatch sets back to zero, so overlapping
 * watches disturb each other.
 */
#include "allocation_watch.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_largest{0};

void* allocate(std::size_t n) {
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so a larger size stored by another thread ends the loop.
  while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, which would be taken here for running out of memory.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velmor::testing {

AllocationWatch::AllocationWatch() { g_largest.store(0, std::memory_order_relaxed); }

std::size_t AllocationWatch::largest() const { return g_largest.load(std::memory_order_relaxed); }

}  // namespace velmor::testing
