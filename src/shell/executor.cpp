/*
 * Runs queued jobs on fixed sets of threads: submit appends under a lock, and the pool's threads
 * loop in work, taking from the front until the pool is stopping and its queue is empty.
 */
#include "shell/executor.hpp"

#include <pthread.h>

#include <algorithm>

namespace velmor {

ThreadPool::ThreadPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  threads = std::max<std::size_t>(threads, 1);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { work(); });
    // Thread names show in debuggers and crash reports; 15 bytes at most.
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, or a worker that has just tested the condition could sleep through the
    // wake-up.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::submit(Job job) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so other workers and submit can use the queue meanwhile.
    job();
  }
}

// hardware_concurrency may return 0 when the count is unknown; the max then still gives two task
// threads.
PooledExecutor::PooledExecutor()
    : tasks_("velmor-task", std::max(2u, std::thread::hardware_concurrency())),
      blocking_("velmor-blocking", 16),
      serial_("velmor-serial", 1) {}

}  // namespace velmor
