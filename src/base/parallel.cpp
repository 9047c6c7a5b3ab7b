/*
 * Hands out the indexes below n to the caller and its helper threads through one atomic counter.
 */
#include "base/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace velmor::base {

namespace {
// Below this many items a thread costs more than it saves.
constexpr std::size_t kItemsPerThread = 16;
constexpr unsigned kMaxThreads = 8;
}  // namespace

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body, unsigned max_threads) {
  if (max_threads == 0) max_threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  // Rounded up: 17 items want two threads, 16 only the caller.
  const std::size_t wanted = std::min<std::size_t>(max_threads, (n + kItemsPerThread - 1) / kItemsPerThread);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) body(i);
  };
  // Declared last, so its destructor joins the helpers while next still exists.
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(worker);
  worker();
}

}  // namespace velmor::base
