#pragma once
// The remote lock: keeps devices (and installations) that share one remote
// folder from changing it at the same time. It is advisory and needs nothing
// of the store but lock_list, lock_write and lock_remove: an attempt
// publishes a record of its own, waits, lists the records again and goes on
// only when its record sorts first among the fresh ones.
//
// The record format is what other devices read, so it never changes: one
// line "v2" TAB nonce TAB ms TAB run tag TAB install id; the older form
// "<label> <ms>" is still read. A folder store keeps one record in
// ".velmor-sync.lock"; a store such as Drive keeps one file per record.
//
// A run can outlast the freshness bound, so the held record is written again
// with the current time every half minute, by a helper thread and at the
// run's checkpoints before each remote change. Should the record be gone at
// such a refresh, another device has taken the folder over: the run stops
// before its next remote change with the busy message.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/clock.hpp"
#include "sync/provider.hpp"
#include "sync/report.hpp"

namespace velmor::sync {

// A record is fresh while its age is at most this, stale from then on. A
// time further ahead of the reader's clock than this is not believed, and a
// record whose file the store dates older than this is stale whatever time
// it claims.
inline constexpr std::uint64_t kLockFreshMs = 299'999;
// Between writing the record and listing the records again.
inline constexpr std::chrono::milliseconds kLockSettle{900};
// How often a held record is written again; well inside the freshness bound.
inline constexpr std::uint64_t kLockRefreshMs = 30'000;

struct ParsedLock {
  std::string nonce;       // empty for the older form
  std::uint64_t ts = 0;    // ms since the epoch
  std::string label;       // the writer's run tag
  std::string install_id;  // empty for the older form or when the writer had none
  bool operator==(const ParsedLock&) const = default;
};

// The record in a lock file's text (only its first line counts), or nullopt
// when the text is not one.
std::optional<ParsedLock> parse_lock(std::string_view text);

// The record as written.
std::string lock_record(std::string_view nonce, std::uint64_t ts, std::string_view run_tag,
                        std::string_view install_id);

struct LockOutcome {
  std::size_t locks_seen = 0;  // records listed after the wait, the run's own included
  bool operator==(const LockOutcome&) const = default;
};

// "Another device is syncing this folder (<label>). Try again in a moment."
// naming the first fresh record at `now_ms`; "name unknown" when there is
// none or it does not parse.
std::string busy_error(const std::vector<LockFile>& locks, std::uint64_t now_ms);

// Removes every listed record that carries `nonce`; failures are ignored.
void release_my_locks(SyncProvider& remote, const std::vector<LockFile>& locks, std::string_view nonce);

// The lock as the locked work holds it.
class HeldLock {
 public:
  HeldLock(SyncProvider& remote, const Clock& clock, std::string nonce, std::string run_tag,
           std::string install_id, std::uint64_t written_ms);

  // Call before every remote change: writes the record again when it is due,
  // and throws CommandError with the busy message once the record is lost.
  // Any thread.
  void check();
  // The same refresh without the throw, for the helper thread.
  void refresh_if_due();

  const std::string& nonce() const { return nonce_; }

 private:
  void refresh_locked();

  SyncProvider& remote_;
  const Clock& clock_;
  const std::string nonce_, run_tag_, install_id_;
  std::mutex mu_;
  std::uint64_t written_ms_;
  std::optional<std::string> lost_;
};

// Takes the lock, runs `work` while holding it, and releases it whatever the
// work did. Throws CommandError with the busy message when another device
// holds the folder, the store's message when the record cannot be written,
// and whatever the work throws (after the release).
//
// `while_settling`, when given, runs once the record is written, in the
// wait before the records are listed again; the wait is then only what is
// left of kLockSettle. It must touch only this device (the lock is not
// held yet) and must not throw.
std::pair<SyncReport, LockOutcome> with_remote_lock(SyncProvider& remote, std::string_view install_id,
                                                    std::string_view run_tag,
                                                    const std::function<SyncReport(HeldLock&)>& work,
                                                    const Clock& clock = Clock::real(),
                                                    const std::function<void()>& while_settling = {});

}  // namespace velmor::sync
