#pragma once
// The two clocks of the sign-in and the token store, replaceable so tests can
// reach an expiry or the sign-in's deadline without waiting for it. Held as
// the application's managed state.
#include <chrono>
#include <cstdint>
#include <functional>

namespace velmor::google {

struct Clock {
  // Milliseconds since the Unix epoch; 0 when the clock reads before it.
  std::function<std::uint64_t()> now_ms = [] {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
  };
  // Deadlines and silences, which a change of the wall clock must not move.
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace velmor::google
