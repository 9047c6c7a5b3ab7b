#pragma once
// The wall clock and sleeping as the sync engine sees them, replaceable so
// tests can run a run's timing (lock ages, tombstone ages, retry waits)
// without waiting.
#include <chrono>
#include <cstdint>
#include <functional>

namespace velmor::sync {

struct Clock {
  // Milliseconds since the Unix epoch; 0 when the clock reads before it.
  std::function<std::uint64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;

  static const Clock& real();
};

}  // namespace velmor::sync
