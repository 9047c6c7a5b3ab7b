#pragma once
// A random source that hands out fixed bytes in order, so a writer's output
// can be compared byte for byte with a file made elsewhere.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "crypto/primitives.hpp"
#include "base/error.hpp"

namespace velmor::testing {

inline crypto::RandomSource pinned_random(std::vector<std::uint8_t> bytes) {
  auto state = std::make_shared<std::pair<std::vector<std::uint8_t>, std::size_t>>(std::move(bytes), 0);
  return [state](std::span<std::uint8_t> out) {
    auto& [data, pos] = *state;
    if (pos + out.size() > data.size()) throw std::logic_error("pinned random source ran dry");
    std::memcpy(out.data(), data.data() + pos, out.size());
    pos += out.size();
  };
}

inline crypto::RandomSource failing_random() {
  return [](std::span<std::uint8_t>) -> void {
    throw CommandError("OS RNG unavailable: Function not implemented (os error 38)");
  };
}

}  // namespace velmor::testing
