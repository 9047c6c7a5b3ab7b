#include "sync/clock.hpp"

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
  };
  return clock;
}

}  // namespace velmor::sync
