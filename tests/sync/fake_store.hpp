#pragma once
// In-memory stand-ins for a remote store and for the clock, shared by the
// lock and executor tests.
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "sync/clock.hpp"
#include "sync/provider.hpp"

namespace velmor::testing {

// Time that moves only when told. sleep() moves it; wait() blocks until it
// has moved far enough or a stop is asked for.
class FakeClock {
 public:
  explicit FakeClock(std::uint64_t start_ms) : now_(start_ms) {}

  std::uint64_t now() const {
    std::lock_guard lock(mu_);
    return now_;
  }
  void advance(std::uint64_t ms) {
    {
      std::lock_guard lock(mu_);
      now_ += ms;
    }
    cv_.notify_all();
  }

  // Blocks until some thread waits on the clock, so time moved next is
  // counted from inside that wait.
  void until_waiting() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }

  // The clock the engine takes; `with_wait` adds the helper threads' pause.
  sync::Clock clock(bool with_wait = false) {
    sync::Clock c;
    c.now_ms = [this] { return now(); };
    c.sleep = [this](std::chrono::milliseconds d) { advance(static_cast<std::uint64_t>(d.count())); };
    if (with_wait) {
      c.wait = [this](std::stop_token stop, std::chrono::milliseconds d) {
        std::unique_lock lock(mu_);
        const std::uint64_t until = now_ + static_cast<std::uint64_t>(d.count());
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, stop, [&] { return now_ >= until; });
        --waiting_;
      };
    }
    return c;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t now_;
  int waiting_ = 0;
};

// A store of files in memory. With `one_file_per_record` it keeps every lock
// record as a file of its own, named by a number and dated by the clock, as
// Drive does; otherwise the provider's default lock operations keep one
// ".velmor-sync.lock" among its files.
class MemoryStore : public sync::SyncProvider {
 public:
  explicit MemoryStore(bool one_file_per_record = false, FakeClock* clock = nullptr)
      : multi_(one_file_per_record), clock_(clock) {}

  std::vector<sync::FileEntry> list() override { throw CommandError("not listed in these tests"); }
  sync::Bytes read(const std::string& rel) override {
    auto b = read_opt(rel);
    if (!b) throw CommandError("not found: " + rel);
    return *b;
  }
  void write(const std::string& rel, std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mu_);
      files_[rel] = sync::Bytes(bytes.begin(), bytes.end());
      ++writes_;
      ++changes_;
    }
    changed_.notify_all();
  }
  void remove(const std::string& rel) override {
    {
      std::lock_guard lock(mu_);
      files_.erase(rel);
      ++changes_;
    }
    changed_.notify_all();
  }
  std::optional<sync::Bytes> read_opt(const std::string& rel) override {
    std::lock_guard lock(mu_);
    auto it = files_.find(rel);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<sync::LockFile> lock_list() override {
    if (!multi_) return SyncProvider::lock_list();
    std::lock_guard lock(mu_);
    std::vector<sync::LockFile> out;
    for (const auto& [id, rec] : records_) out.push_back({id, rec.first, rec.second});
    return out;
  }
  void lock_write(std::span<const std::uint8_t> record) override {
    if (!multi_) return SyncProvider::lock_write(record);
    {
      std::lock_guard lock(mu_);
      char id[16];
      std::snprintf(id, sizeof id, "id%06d", next_id_++);
      records_[id] = {std::string(record.begin(), record.end()), clock_ ? clock_->now() : 0};
      ++writes_;
      ++changes_;
    }
    changed_.notify_all();
  }
  void lock_remove(const std::string& name) override {
    if (!multi_) return SyncProvider::lock_remove(name);
    {
      std::lock_guard lock(mu_);
      records_.erase(name);
      ++changes_;
    }
    changed_.notify_all();
  }

  // The lock records' texts as stored.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    for (auto& r : lock_list()) out.push_back(r.text);
    return out;
  }
  // Puts a record there as another device would.
  void put_record(const std::string& text) {
    lock_write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Waits until `done` holds after some change; gives up after a generous
  // bound so a broken build fails instead of hanging.
  template <class Pred>
  bool wait_for_write(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::unique_lock lock(mu_);
    for (;;) {
      const std::size_t seen = changes_;
      lock.unlock();
      const bool ok = done();
      lock.lock();
      if (ok) return true;
      if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; })) return false;
    }
  }
  std::size_t writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  bool multi_;
  FakeClock* clock_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, sync::Bytes> files_;
  std::map<std::string, std::pair<std::string, std::uint64_t>> records_;
  int next_id_ = 0;
  std::size_t writes_ = 0;
  std::size_t changes_ = 0;  // writes and removals
};

}  // namespace velmor::testing
