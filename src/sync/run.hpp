#pragma once
// One synchronisation run of one pair: the user's folder (local) and a store
// shared with other devices (remote). The run loads what the pair remembers,
// finishes early when nothing needs the remote lock, and otherwise takes the
// lock, lists both sides again under it, heals interrupted transfers from the
// journal, plans, stops before a mass deletion, journals the copies it is
// about to make, hands the plan to the executor and records the outcome: one
// diagnostics line, the new base index, the journal, the hub file and the
// store's change cursor.
//
// A run never throws for a failure of the stores or the disk: it answers the
// failure's text. What each way out leaves behind:
//
//   way out                          line      base       journal        hub       cursor
//   listing error before the lock    none      unchanged  unchanged      unchanged not stored
//   remote unchanged (fast=2)        fast=2    unchanged  unchanged      recorded  not stored
//   nothing to do or all held        fast=1    settled    deleted when   recorded  stored when
//     (fast=1)                                            nothing held             nothing held
//   lock never acquired              ERROR     unchanged  unchanged      unchanged not stored
//   error under the lock before      ERROR or  saved with journal        recorded  not stored
//     the executor                   GUARD     recovery   unchanged      if saved
//   executor error                   ERROR     progress   unfinished     recorded  not stored
//                                                         copies         if saved
//   success                          main      saved      deleted        recorded  stored when
//                                    line                 if saved       if saved  nothing was left
//                                                                                  behind
//
// The cursor lets the next run skip the remote listing when the store says
// nothing changed since; storing it while a held or deferred change is still
// waiting would hide that change until something else moved.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/file_ops.hpp"
#include "sync/clock.hpp"
#include "sync/executor.hpp"
#include "sync/local_provider.hpp"
#include "sync/plan.hpp"
#include "sync/report.hpp"
#include "sync/state.hpp"

namespace velmor::sync {

// Error texts that start with this carry a DeleteGuard as compact JSON.
inline constexpr std::string_view kGuardPrefix = "sync-guard:";
// Error texts of a remote lock held by someone else start with this.
inline constexpr std::string_view kBusyPrefix = "Another device is syncing";
// The one wait before a second attempt at a busy lock.
inline constexpr std::chrono::milliseconds kBusyRetryWait{6000};

// The counts of a tripped mass-delete guard. The JSON keys, in this order:
// deleteLocal, localTotal, deleteRemote, remoteTotal.
struct DeleteGuard {
  std::uint64_t delete_local = 0;   // planned local removals that are not held
  std::uint64_t local_total = 0;    // every local entry, held or not
  std::uint64_t delete_remote = 0;
  std::uint64_t remote_total = 0;
  bool operator==(const DeleteGuard&) const = default;
};
Json to_json(const DeleteGuard& guard);
// The record after the prefix; nullopt unless it is an object holding each
// of the four keys once, as unsigned integers (other keys are ignored).
std::optional<DeleteGuard> parse_guard(std::string_view json);

// What the caller hands the run.
struct SyncContext {
  std::filesystem::path base_path;  // the pair's base index; journal and hub files sit beside it
  std::string install_id;           // goes into the lock record
  std::function<void(const std::string&)> diag;  // takes one line, no time, no line end
  std::string remote_key;           // shown as module= on every line
  // The calls behind the pair's own files (base index, journal, hub file);
  // none: the real ones.
  const base::FileOps* ops = nullptr;
};

struct SyncOptions {
  Journal* journal = nullptr;  // none: the file beside the base index
  HoldTest hold;               // empty: nothing is held
  unsigned parallel = 3;       // copies at once (the executor clamps it)
  bool allow_mass_delete = false;
  // Forget the base and journal and plan without tombstones, so files
  // deleted on one side come back from the other.
  bool restore = false;
  const Clock* clock = nullptr;  // none: the real one
};

// A run's outcome: the report, or the error text.
struct RunOutcome {
  std::optional<SyncReport> report;
  std::string error;

  bool ok() const { return report.has_value(); }
  static RunOutcome success(SyncReport r) { return {std::move(r), {}}; }
  static RunOutcome failure(std::string e) { return {std::nullopt, std::move(e)}; }
};

// Runs once. Blocks for the lock's wait, the copies and at most one retry.
// Failures of the stores, the disk or the plan come back as the outcome's
// error; only a failure of the program itself (no memory, a broken
// invariant) is thrown.
RunOutcome sync_at(const SyncContext& context, LocalFolderProvider& local, SyncProvider& remote,
                   const std::string& run_tag, const SyncOptions& options);

// The base both sides agree on now: a path listed on both sides with one
// hash takes that hash and the local time; otherwise a path one side still
// has keeps its old entry; a path neither side has is forgotten.
BaseMap settled_base(const FileMap& local, const FileMap& remote, const BaseMap& base);

}  // namespace velmor::sync
