#pragma once
// Work made on the pool (base/parallel.hpp) and used up in order on the
// caller's thread: the archive writers read and deflate entries on every
// core while one thread writes them, in the order the archive holds them.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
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

// How much may be made and not yet taken at any time.
struct InFlight {
  std::size_t results = 1;
  // What make() reserves for its results together (see Reserve). The oldest
  // result not yet taken is never held back, so this may be passed by the
  // size of one result.
  std::size_t bytes = SIZE_MAX;
};

// Handed to make(i): reserve(n) waits until n more bytes fit within
// InFlight::bytes, and charges them to result i until the caller has taken
// it. Make a result's memory only once it is reserved.
using Reserve = std::function<void(std::size_t bytes)>;

// Calls make(i, reserve) for every i in [0, n) on the pool and take(i,
// result) on the calling thread, i = 0, 1, ... in turn, with no more in
// flight than `limits` allows; a result is in flight from the moment make
// starts it until take returns. make() must let what reserve() throws pass.
//
// An exception make(i) throws never leaves its thread: it is thrown from
// here, on the caller's thread, when take would have had result i, so the
// first failure in order is the one reported, as if the work ran in turn.
// When take throws, or a failure is thrown, the pool is told to stop and
// waited for before the exception leaves; results not taken are destroyed.
template <class T>
void run_in_order(std::size_t n, InFlight limits, const std::function<T(std::size_t, const Reserve&)>& make,
                  const std::function<void(std::size_t, T&&)>& take) {
  if (n == 0) return;
  const std::size_t window = std::max<std::size_t>(limits.results, 1);

  struct Slot {
    std::optional<T> value;
    std::exception_ptr error;
    std::size_t charged = 0;
    bool ready = false;
  };
  // Thrown out of reserve() once the pool is told to stop.
  struct Stopped {};

  std::vector<Slot> ring(window);
  std::mutex mu;
  std::condition_variable made;  // the caller waits here for its next result
  std::condition_variable room;  // workers wait here for room in the window or the budget
  std::size_t next = 0;          // the index the caller takes (or takes next)
  std::size_t used = 0;          // bytes reserved by results not yet taken
  bool stop = false;
  bool pool_done = false;
  std::exception_ptr pool_error;

  auto body = [&](std::size_t i) {
    {
      std::unique_lock lock(mu);
      // Indices are handed out in order, so the one the caller waits for is
      // always held by a worker that is not waiting here.
      room.wait(lock, [&] { return stop || i < next + window; });
      if (stop) return;
    }
    Slot slot;
    const Reserve reserve = [&](std::size_t bytes) {
      std::unique_lock lock(mu);
      room.wait(lock, [&] { return stop || i == next || used + bytes <= limits.bytes; });
      if (stop) throw Stopped{};
      used += bytes;
      slot.charged += bytes;
    };
    try {
      slot.value.emplace(make(i, reserve));
    } catch (const Stopped&) {
      return;  // the caller is gone and takes nothing more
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

  auto stop_pool = [&] {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    room.notify_all();
    driver.join();
  };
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
      }
      if (slot.error) std::rethrow_exception(slot.error);
      take(i, std::move(*slot.value));
      slot.value.reset();
      // Only now is result i out of flight: room for the next ones.
      {
        std::lock_guard lock(mu);
        used -= slot.charged;
        ++next;
      }
      room.notify_all();
    }
  } catch (...) {
    stop_pool();
    throw;
  }
  driver.join();
}

}  // namespace velmor::backup
