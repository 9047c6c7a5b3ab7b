/*
 * Builds process-unique tokens by joining the clock reading with an atomic counter, so calls that
 * read the same nanosecond still differ.
 */
#include "base/token.hpp"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace velmor::base {

namespace {
std::atomic<std::uint64_t> counter{0};
}

std::string unique_token() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::uint64_t t = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  // Relaxed order is enough: the atomic increment alone gives each caller its own number, and no
  // other memory is published through it.
  std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  // The widths are minimums: a counter of 1 prints as 0001 and one above 65535 takes more digits.
  // Two full 64-bit values need 32 digits and the terminator, which fits.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%016" PRIx64 "%04" PRIx64, t, n);
  return buf;
}

}  // namespace velmor::base
