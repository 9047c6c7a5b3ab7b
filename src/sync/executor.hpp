#pragma once
// Carries out the plan of one sync run against the two ends, while the run
// holds the remote lock: the copies on a small pool of threads (a batch
// written beside their files, their contents flushed together, then each
// looked at afresh and renamed), then the deletions and conflicts one by one
// in path order, then the remote tombstone and history files. Every finished change is entered in the
// report, the next base, the tombstones and the completed transfers, so a
// run that stops half way records exactly what it did.
//
// It guards the user's work on both sides:
//  - a held path (the editor has it open) is left alone and counted as
//    deferred;
//  - every local overwrite or removal happens under LOCAL_GATE, after a fresh
//    check that the local file is still what the listing recorded;
//  - the remote lock is advisory and another program may sync the hub folder
//    meanwhile, so just before a remote file is overwritten or removed it is
//    read again and must still be what the listing recorded. This narrows the
//    window for a lost change to the moment between that read and the write;
//    it does not close it;
//  - a conflict copy never replaces a file: it is created under a name that
//    must still be free, on each side.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_write.hpp"
#include "sync/clock.hpp"
#include "sync/local_provider.hpp"
#include "sync/plan.hpp"
#include "sync/report.hpp"
#include "sync/state.hpp"

namespace velmor::sync {

// Whether the editor holds a path now.
using HoldTest = std::function<bool(const std::string& path)>;

// Tombstones and history entries are forgotten after a year.
inline constexpr std::uint64_t kStateKeepMs = 31'536'000'000;
inline constexpr std::size_t kHistoryDepth = 20;
inline constexpr unsigned kMaxTransferThreads = 8;

// A download made ready before the run took the lock: the remote bytes with
// their hash, already written and flushed beside the local file. Used only
// when the hash is still what the listing under the lock says.
struct ReadyDownload {
  std::string hash;
  base::PreparedWrite part;
};
using ReadyDownloads = std::map<std::string, ReadyDownload>;

// What the run hands to the executor; the executor changes the run's state
// in place.
struct ExecContext {
  std::vector<SyncAction> transfers;   // the plan's uploads and downloads, in plan order
  std::vector<SyncAction> sequential;  // its deletions and conflicts, in plan order
  HoldTest held;                       // empty: nothing is held
  unsigned parallel = 1;               // copies at once (0 counts as 1; at most 8)
  const FileMap& local_map;            // the listings the plan was made from
  const FileMap& remote_map;
  LocalFolderProvider& local;
  SyncProvider& remote;
  SyncReport& report;
  BaseMap& next_base;                  // the settled base, advanced as changes finish
  TombstoneMap& tombstones;            // as loaded from the remote
  bool tombstones_changed = false;
  FileMap& updated_remote;             // kept equal to what the remote holds
  HistoryMap& history;                 // as loaded from the remote
  std::set<std::string>& completed;    // paths of finished copies
  std::string run_tag;                 // names conflict copies, signs tombstones
  const Clock& clock = Clock::real();
  // Called before every remote change; throws to stop the run there (the
  // held lock's check, which refreshes the record and notices its loss).
  std::function<void()> before_remote_change;
  // How the remote state files were read; while a file is still the one
  // read, it is rewritten without being read and merged again.
  RemoteStateRead tombstones_read;
  RemoteStateRead history_read;
  // Downloads prepared in the lock's wait, by path; taken from as used.
  ReadyDownloads* ready_downloads = nullptr;
};

// Number of copy threads for `parallel` requested and `transfers` planned.
unsigned pool_size(unsigned parallel, std::size_t transfers);

// Runs the plan. Throws CommandError with the first error; what was done
// before it stays done and recorded, and the remote state files are then
// left as they were.
void run_sync_core(ExecContext& ctx);

// True when the local file at `path` is not the one the listing recorded:
// gone although listed, there although not listed, other bytes, or a file
// that cannot be read (a run never writes over what it could not look at).
bool local_moved(SyncProvider& local, const FileMap& local_map, const std::string& path);

// Puts `hash` at the front of the entry's hashes (once, at most 20), dating
// the entry `now`; does nothing when it is at the front already.
void update_history(HistoryEntry& entry, const std::string& hash, std::uint64_t now, bool& changed);

// The content hash of the remote file as it is now, nullopt when there is
// none: the re-check before a remote file is overwritten or removed, as the
// store answers it (SyncProvider::hash_now).
std::optional<std::string> remote_hash_now(SyncProvider& remote, const std::string& path);

// Per path, whichever side changed since `loaded` wins; where both did, the
// newer record (tombstone "ts", history "t"). For rewriting a shared remote
// file that another run rewrote meanwhile.
TombstoneMap merge_tombstones(const TombstoneMap& loaded, const TombstoneMap& ours, const TombstoneMap& theirs);
HistoryMap merge_history(const HistoryMap& loaded, const HistoryMap& ours, const HistoryMap& theirs);

// The name of a conflict copy of `path` with `tag`, its file name fitted
// within the longest name a file system takes.
std::string copy_path(const std::string& path, const std::string& tag);

}  // namespace velmor::sync
