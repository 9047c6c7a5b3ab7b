#pragma once
// Where command work runs. The host's executor posts "main" work into the GTK
// main loop; tests use one whose main thread is a plain queue. The worker pool
// carries tasks, the separate blocking pool carries long blocking work so it
// never starves the tasks.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor {

using Job = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs job on the main thread, later (never inline).
  virtual void post_main(Job job) = 0;
  // Runs job on the worker pool.
  virtual void spawn_task(Job job) = 0;
  // Runs job on the blocking pool.
  virtual void spawn_blocking(Job job) = 0;
  // Runs job on the one serial worker: jobs run one at a time, in the order
  // they were spawned, so a later write can never be overtaken by an older one.
  virtual void spawn_serial(Job job) = 0;
};

// A fixed set of threads draining one queue. Jobs must not throw; the command
// table catches everything before a job ends.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t threads);
  ~ThreadPool();  // finishes queued jobs, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(Job job);

 private:
  void work();

  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The pools behind the executor: workers sized to the machine, a larger
// blocking pool since its jobs mostly wait.
class PooledExecutor : public Executor {
 public:
  PooledExecutor();
  void spawn_task(Job job) override { tasks_.submit(std::move(job)); }
  void spawn_blocking(Job job) override { blocking_.submit(std::move(job)); }
  void spawn_serial(Job job) override { serial_.submit(std::move(job)); }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
  ThreadPool serial_;
};

}  // namespace velmor
