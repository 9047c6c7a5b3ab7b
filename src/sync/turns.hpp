#pragma once
// A test harness may run the copy threads of a sync run one at a time, in an
// order of its own choosing, so that a run with several threads replays
// exactly. The program sets no schedule: each hook is then one load and a
// branch.
#include <atomic>
#include <mutex>

namespace velmor::sync {

class ThreadTurns {
 public:
  virtual ~ThreadTurns() = default;
  // A pool of `threads` copy threads is about to start.
  virtual void expect(unsigned threads) = 0;
  // The first and the last act of each of them.
  virtual void enter() = 0;
  virtual void leave() = 0;
  // The calling copy thread waits for its next turn; false (at once) on a
  // thread that is not one of them.
  virtual bool yield() = 0;
};

inline std::atomic<ThreadTurns*> THREAD_TURNS{nullptr};

// Threads for a batch of flushes (base::flush_prepared, FolderFlushes): a
// harness that runs the copy threads in turns replays every call in one
// order, so its flushes stay on the calling thread; else 0, the helper's own
// choice.
inline unsigned flush_threads() { return THREAD_TURNS.load(std::memory_order_acquire) ? 1 : 0; }

// Holds `mu` for its scope. Taken in turns, a copy thread that finds `mu`
// held lets the others move until it is free: its holder may be waiting
// for its own turn.
class TurnLock {
 public:
  explicit TurnLock(std::mutex& mu) : mu_(mu) {
    ThreadTurns* turns = THREAD_TURNS.load(std::memory_order_acquire);
    while (!mu_.try_lock()) {
      if (turns == nullptr || !turns->yield()) {
        mu_.lock();
        return;
      }
    }
  }
  ~TurnLock() { mu_.unlock(); }
  TurnLock(const TurnLock&) = delete;
  TurnLock& operator=(const TurnLock&) = delete;

 private:
  std::mutex& mu_;
};

}  // namespace velmor::sync
