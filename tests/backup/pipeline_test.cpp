// Work made on the pool and taken in order: the order holds whatever the
// pool's timing, no more is in flight than allowed, and a failure anywhere
// comes out on the caller's thread as the one the work would have met first
// in turn.
#include "backup/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using velmor::backup::InFlight;
using velmor::backup::Reserve;
using velmor::backup::run_in_order;

namespace {

// A worker's share of uneven work, drawn per index (up to a hundredfold
// apart) so the pool finishes out of order.
void uneven_work(std::size_t i) {
  std::mt19937 rng(static_cast<unsigned>(i));
  volatile std::uint64_t sink = 0;
  for (unsigned k = 0, rounds = 1000 + rng() % 100000; k < rounds; ++k) sink = sink * 31 + k;
}

// What is made and not yet taken, and the most there ever was.
struct InFlightWatch {
  std::atomic<std::size_t> results{0}, bytes{0}, max_results{0}, max_bytes{0};
  static void raise(std::atomic<std::size_t>& max, std::size_t now) {
    std::size_t seen = max.load();
    while (now > seen && !max.compare_exchange_weak(seen, now)) {
    }
  }
  void made(std::size_t b) {
    raise(max_results, ++results);
    raise(max_bytes, bytes += b);
  }
  void taken(std::size_t b) {
    --results;
    bytes -= b;
  }
};

TEST(RunInOrder, TakesEveryResultInOrderWithinTheLimits) {
  struct Case {
    const char* label;
    std::size_t n;
    InFlight limits;
    std::size_t size_of_each;
  };
  const std::vector<Case> cases = {
      {"one result", 1, {4, SIZE_MAX}, 1},
      {"fewer results than the window", 10, {64, SIZE_MAX}, 1},
      {"a window of one", 200, {1, SIZE_MAX}, 1},
      {"a small window", 500, {3, SIZE_MAX}, 1},
      {"bytes bind before the window", 500, {64, 1000}, 100},
      // Each result is larger than the whole budget: the oldest still goes
      // through, one at a time, and nothing waits forever.
      {"every result over the budget", 100, {8, 10}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InFlightWatch watch;
    std::vector<std::size_t> taken;
    run_in_order<std::size_t>(
        c.n, c.limits,
        [&](std::size_t i, const Reserve& reserve) {
          reserve(c.size_of_each);
          watch.made(c.size_of_each);
          uneven_work(i);
          return i * 3;
        },
        [&](std::size_t i, std::size_t&& v) {
          EXPECT_EQ(v, i * 3);
          taken.push_back(i);
          watch.taken(c.size_of_each);
        });
    ASSERT_EQ(taken.size(), c.n);
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(taken[i], i);
    EXPECT_LE(watch.max_results.load(), c.limits.results);
    // The budget may be passed by the one result the caller waits for.
    if (c.limits.bytes != SIZE_MAX) EXPECT_LE(watch.max_bytes.load(), c.limits.bytes + c.size_of_each);
    if (c.limits.bytes < c.size_of_each) EXPECT_EQ(watch.max_bytes.load(), c.size_of_each);
  }
}

TEST(RunInOrder, NothingToDo) {
  bool called = false;
  run_in_order<int>(
      0, {4, SIZE_MAX}, [&](std::size_t, const Reserve&) { return called = true, 0; },
      [&](std::size_t, int&&) { called = true; });
  EXPECT_FALSE(called);
}

// A failure in make() stays on its worker until the caller reaches it; the
// caller then sees the first failure in order, never a later one that
// happened sooner, and takes nothing after it.
TEST(RunInOrder, AWorkersFailureComesOutInItsTurn) {
  // The first failure waits for the later one, which needs a second worker.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: the pool has one worker";
  struct Case {
    const char* label;
    std::size_t first_bad;
    std::size_t later_bad;  // fails at once, while first_bad takes its time
  };
  const std::vector<Case> cases = {
      {"the first index", 0, 5},
      {"in the middle", 150, 151},
      {"the last index", 299, 299},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::size_t> taken;
    std::string error;
    std::atomic<bool> later_failed{c.later_bad == c.first_bad};
    try {
      run_in_order<std::size_t>(
          300, {16, SIZE_MAX},
          [&](std::size_t i, const Reserve&) -> std::size_t {
            if (i == c.later_bad && i != c.first_bad) {
              later_failed = true;
              later_failed.notify_all();
              throw std::runtime_error("later " + std::to_string(i));
            }
            if (i == c.first_bad) {
              later_failed.wait(false);  // the later failure happens first
              throw std::runtime_error("first " + std::to_string(i));
            }
            return i;
          },
          [&](std::size_t i, std::size_t&&) { taken.push_back(i); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "first " + std::to_string(c.first_bad));
    EXPECT_EQ(taken.size(), c.first_bad);
  }
}

// Anything thrown, not only std::exception, is carried across.
TEST(RunInOrder, AnyThrownValueIsCarriedToTheCaller) {
  EXPECT_THROW(run_in_order<int>(
                   100, {8, SIZE_MAX},
                   [](std::size_t i, const Reserve&) -> int {
                     if (i == 40) throw 42;
                     return 0;
                   },
                   [](std::size_t, int&&) {}),
               int);
}

// When the caller fails, the pool stops: workers waiting for room in the
// window or in the budget are let go, and what they made is dropped.
TEST(RunInOrder, TheCallersFailureStopsThePool) {
  struct Case {
    const char* label;
    InFlight limits;
  };
  const std::vector<Case> cases = {{"workers wait for the window", {2, SIZE_MAX}},
                                   {"workers wait for the budget", {64, 10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<std::size_t> made{0};
    std::atomic<int> alive{0};
    struct Counted {
      std::atomic<int>* alive;
      explicit Counted(std::atomic<int>* a) : alive(a) { ++*alive; }
      Counted(Counted&& o) noexcept : alive(o.alive) { ++*alive; }
      Counted& operator=(Counted&&) noexcept = default;
      ~Counted() { --*alive; }
    };
    EXPECT_THROW(run_in_order<Counted>(
                     100000, c.limits,
                     [&](std::size_t, const Reserve& reserve) {
                       reserve(10);
                       ++made;
                       return Counted(&alive);
                     },
                     [&](std::size_t i, Counted&&) {
                       if (i == 5) throw std::runtime_error("disk full");
                     }),
                 std::runtime_error);
    EXPECT_LT(made.load(), 1000u) << "the pool went on after the caller failed";
    EXPECT_EQ(alive.load(), 0) << "a result made was never dropped";
  }
}

}  // namespace
