#pragma once
// Work made on the pool (base/parallel.hpp) and used up in order on the
// caller's thread: the archive writers read and deflate entries on every
// core while one thread writes them, in the order the archive holds them.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/parallel.hpp"

namespace velmor::backup {

// Calls make(i) for every i in [0, n) on the pool and take(i, result) on the
// calling thread, i = 0, 1, ... in turn. At most `window` results are made
// and not yet taken at any time, so memory stays bounded by what `window`
// results hold.
//
// An exception make(i) throws never leaves its thread: it is thrown from
// here, on the caller's thread, when take would have had result i, so the
// first failure in order is the one reported, as if the work ran in turn.
// When take throws, or a failure is thrown, the pool is told to stop and
// waited for before the exception leaves; results not taken are destroyed.
template <class T>
void run_in_order(std::size_t n, std::size_t window, const std::function<T(std::size_t)>& make,
                  const std::function<void(std::size_t, T&&)>& take) {
  if (n == 0) return;
  if (window == 0) window = 1;

  struct Slot {
    std::optional<T> value;
    std::exception_ptr error;
    bool ready = false;
  };
  std::vector<Slot> ring(window);
  std::mutex mu;
  std::condition_variable made;   // the caller waits here for its next result
  std::condition_variable taken;  // workers wait here for room in the window
  std::size_t next = 0;           // the index the caller takes next
  bool stop = false;
  bool pool_done = false;
  std::exception_ptr pool_error;

  auto body = [&](std::size_t i) {
    {
      std::unique_lock lock(mu);
      // Indices are handed out in order, so the one the caller waits for is
      // always held by a worker that is not waiting here.
      taken.wait(lock, [&] { return stop || i < next + window; });
      if (stop) return;
    }
    Slot slot;
    try {
      slot.value.emplace(make(i));
    } catch (...) {
      slot.error = std::current_exception();
    }
    slot.ready = true;
    {
      std::lock_guard lock(mu);
      ring[i % window] = std::move(slot);
    }
    made.notify_one();
  };

  // The caller's thread stays free to write; the pool runs from a thread of
  // its own, which also catches what the pool itself may throw (a thread
  // that could not be started).
  std::jthread driver([&] {
    std::exception_ptr error;
    try {
      base::parallel_for(n, body);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mu);
      pool_done = true;
      pool_error = error;
    }
    made.notify_one();
  });

  try {
    for (std::size_t i = 0; i < n; ++i) {
      Slot slot;
      {
        std::unique_lock lock(mu);
        made.wait(lock, [&] { return ring[i % window].ready || pool_done; });
        if (!ring[i % window].ready) {
          if (pool_error) std::rethrow_exception(pool_error);
          throw std::logic_error("run_in_order: the pool ended without a result");
        }
        slot = std::move(ring[i % window]);
        ring[i % window] = Slot{};
        ++next;
      }
      taken.notify_all();
      if (slot.error) std::rethrow_exception(slot.error);
      take(i, std::move(*slot.value));
    }
  } catch (...) {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    taken.notify_all();
    driver.join();
    throw;
  }
  driver.join();
}

}  // namespace velmor::backup
