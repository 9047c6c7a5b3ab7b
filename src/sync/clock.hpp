#pragma once
// The wall clock and sleeping as the sync engine sees them, replaceable so
// tests can run a run's timing (lock ages, tombstone ages, retry waits)
// without waiting.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace velmor::sync {

struct Clock {
  // Milliseconds since the Unix epoch; 0 when the clock reads before it.
  std::function<std::uint64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Waits for the time given or until a stop is requested, whichever comes
  // first: the pause of a helper thread that must end with its run. A clock
  // without one starts no such thread (the remote lock is then refreshed
  // only at the run's own checkpoints).
  std::function<void(std::stop_token, std::chrono::milliseconds)> wait;

  static const Clock& real();
};

}  // namespace velmor::sync
