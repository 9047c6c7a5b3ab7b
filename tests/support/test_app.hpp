#pragma once
// A window-less application and executor for core tests. The test's own
// thread plays the main thread: it drains what the pools post back.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/executor.hpp"

namespace velmor::testing {

class TestApp : public App {
 public:
  explicit TestApp(AppPaths paths = {}) : App(std::move(paths)) {}

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(event), payload);
  }
  void present_main_window() override {
    std::lock_guard lock(mu_);
    ++presented;
  }

  std::vector<std::pair<std::string, Json>> events;
  int presented = 0;

 private:
  std::mutex mu_;
};

class TestExecutor : public Executor {
 public:
  TestExecutor() : tasks_("test-task", 4), blocking_("test-blocking", 4), serial_("test-serial", 1) {}

  void post_main(Job job) override {
    {
      std::lock_guard lock(mu_);
      main_queue_.push_back(std::move(job));
    }
    cv_.notify_all();
  }
  void spawn_task(Job job) override { tasks_.submit(std::move(job)); }
  void spawn_blocking(Job job) override { blocking_.submit(std::move(job)); }
  void spawn_serial(Job job) override { serial_.submit(std::move(job)); }

  // Runs main-thread jobs until `done` holds or the wait gives up.
  template <class Pred>
  bool run_main_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      Job job;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait_until(lock, deadline, [&] { return !main_queue_.empty(); })) return false;
        job = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      job();
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> main_queue_;
  ThreadPool tasks_;
  ThreadPool blocking_;
  ThreadPool serial_;
};

// Waits until `done` holds, looking again every few milliseconds, for at most
// `limit`: the bound is there only so a failing test ends with its message
// instead of hanging.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Calls one command and waits for its answer on the test thread.
inline Answer call(const CommandTable& table, App& app, TestExecutor& exec, std::string_view name,
                   Payload payload) {
  std::optional<Answer> answer;
  bool handled = table.dispatch(app, exec, name, std::move(payload),
                                [&](Answer a) { answer = std::move(a); });
  if (!handled) return Answer::failure(CommandTable::not_found_message(name));
  exec.run_main_until([&] { return answer.has_value(); });
  return answer.value_or(Answer::failure("<no answer>"));
}

inline Answer call(const CommandTable& table, App& app, TestExecutor& exec, std::string_view name,
                   Json args = Json::object()) {
  return call(table, app, exec, name, Payload::json(std::move(args)));
}

// A folder under the system's temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmor::testing
