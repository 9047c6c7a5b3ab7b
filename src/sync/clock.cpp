/*
 * Supplies the sync clock from system time and thread sleeps, as one shared instance built on
 * first use.
 */
#include "sync/clock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmor::sync {

const Clock& Clock::real() {
  static const Clock clock{
      [] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
      },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [](std::stop_token stop, std::chrono::milliseconds d) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        // The predicate is always false, so a spurious wake-up keeps waiting; only the stop
        // request or the elapsed time ends it.
        cv.wait_for(lock, stop, d, [] { return false; });
      },
  };
  return clock;
}

}  // namespace velmor::sync
