#include "sync/executor.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "sync/conflict_name.hpp"
#include "sync/guarded_save.hpp"
#include "sync/hash.hpp"
#include "sync/local_gate.hpp"
#include "sync/turns.hpp"

namespace velmor::sync {

namespace {

struct Transfer {
  enum class Kind { Uploaded, Downloaded, Skipped } kind;
  std::string path;
  std::string hash;
};

bool is_held(const ExecContext& ctx, const std::string& path) { return ctx.held && ctx.held(path); }

const FileEntry* find(const FileMap& map, const std::string& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

void before_remote_change(const ExecContext& ctx) {
  if (ctx.before_remote_change) ctx.before_remote_change();
}

// The remote file is still what the listing recorded: the listed hash, or
// no file for a path the listing did not have.
bool remote_as_listed(ExecContext& ctx, const std::string& path) {
  const FileEntry* listed = find(ctx.remote_map, path);
  const std::optional<std::string> now = remote_hash_now(ctx.remote, path);
  return listed ? now == listed->hash : !now.has_value();
}

void forget_tombstone(ExecContext& ctx, const std::string& path) {
  if (ctx.tombstones.erase(path) > 0) ctx.tombstones_changed = true;
}

void record_tombstone(ExecContext& ctx, const std::string& path, const std::string& hash) {
  ctx.tombstones[path] = Tombstone{path, hash, ctx.clock.now_ms(), ctx.run_tag};
  ctx.tombstones_changed = true;
}

std::uint64_t local_mtime(ExecContext& ctx, const std::string& path) { return ctx.local.mtime(path).value_or(0); }

// A copy between its two halves. The first reads and checks the source and
// writes the content beside its target; once the batch's contents are
// flushed together, the second looks at the target afresh and renames.
struct Staged {
  bool decided = false;  // `done` holds the copy's outcome
  Transfer done{Transfer::Kind::Skipped, {}, {}};
  bool ready = false;  // the first half has done its part
  std::string hash;
  Bytes bytes;  // only where the content could not be put beside its target
  std::optional<base::PreparedWrite> local_part;
  std::unique_ptr<SyncProvider::StagedWrite> remote_part;
};

void skip(Staged& s, const std::string& path) {
  s.decided = true;
  s.done = {Transfer::Kind::Skipped, path, {}};
}

void upload_first(ExecContext& ctx, const std::string& path, Staged& s) {
  if (is_held(ctx, path)) return skip(s, path);
  Bytes bytes;
  try {
    bytes = ctx.local.read(path);
  } catch (const CommandError&) {
    return skip(s, path);
  }
  s.hash = content_hash(bytes);
  const FileEntry* listed = find(ctx.local_map, path);
  if (!listed || listed->hash != s.hash) return skip(s, path);
  before_remote_change(ctx);
  s.remote_part = ctx.remote.stage_write(path, bytes);
  if (!s.remote_part) s.bytes = std::move(bytes);
  s.ready = true;
}

void upload_second(ExecContext& ctx, const std::string& path, Staged& s) {
  before_remote_change(ctx);
  if (!remote_as_listed(ctx, path)) return skip(s, path);  // an unused staged write leaves nothing behind
  if (s.remote_part) {
    ctx.remote.commit_staged(std::move(s.remote_part));
  } else {
    ctx.remote.write(path, s.bytes);
  }
  s.decided = true;
  s.done = {Transfer::Kind::Uploaded, path, std::move(s.hash)};
}

void download_first(ExecContext& ctx, const std::string& path, Staged& s) {
  if (is_held(ctx, path)) return skip(s, path);
  if (ctx.ready_downloads) {
    // Each path is one transfer's: its entry is touched by no other thread.
    auto ready = ctx.ready_downloads->find(path);
    const FileEntry* listed = find(ctx.remote_map, path);
    if (ready != ctx.ready_downloads->end() && listed && listed->hash == ready->second.hash) {
      s.hash = ready->second.hash;
      s.local_part = std::move(ready->second.part);
      s.ready = true;
      return;
    }
  }
  Bytes bytes = ctx.remote.read(path);
  s.hash = content_hash(bytes);
  // Written beside the file before the gate is taken: the gate then waits
  // only for the fresh look and the rename, not for the disk. A link in the
  // way is the fresh look's to report, as a local change.
  try {
    s.local_part = ctx.local.prepare_write(path, bytes, base::PartFlush::Later);
  } catch (const LinkRefused&) {
    s.bytes = std::move(bytes);
  }
  s.ready = true;
}

void download_second(ExecContext& ctx, const std::string& path, Staged& s) {
  TurnLock gate(LOCAL_GATE);
  if (is_held(ctx, path) || local_moved(ctx.local, ctx.local_map, path)) return skip(s, path);
  if (s.local_part) {
    ctx.local.commit_write(std::move(*s.local_part));
  } else {
    ctx.local.write(path, s.bytes);
  }
  s.decided = true;
  s.done = {Transfer::Kind::Downloaded, path, std::move(s.hash)};
}

// Runs body(i) for every i in [0, count) on the copy pool. No exception
// leaves a worker: the first one becomes the pool's error, no item starts
// after it, and the items finished meanwhile stay finished.
template <class Body>
std::optional<std::string> on_pool(const ExecContext& ctx, std::size_t count, const Body& body) {
  std::atomic<std::size_t> next{0};
  std::mutex error_mu;
  std::optional<std::string> first_error;
  ThreadTurns* const turns = THREAD_TURNS.load(std::memory_order_acquire);

  auto worker = [&] {
    struct Turn {
      ThreadTurns* turns;
      explicit Turn(ThreadTurns* t) : turns(t) {
        if (turns) turns->enter();
      }
      ~Turn() {
        if (turns) turns->leave();
      }
    } turn(turns);
    for (;;) {
      {
        std::lock_guard lock(error_mu);
        if (first_error) return;
      }
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      std::optional<std::string> error;
      try {
        body(i);
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "A transfer failed for an unknown reason.";
      }
      if (error) {
        std::lock_guard lock(error_mu);
        if (!first_error) first_error = std::move(error);
        return;
      }
    }
  };

  const unsigned n = pool_size(ctx.parallel, count);
  if (turns) turns->expect(n);
  {
    std::vector<std::jthread> pool;
    pool.reserve(n);
    for (unsigned k = 0; k < n; ++k) pool.emplace_back(worker);
  }  // every worker has ended here
  return first_error;
}

// Copies staged at once: their contents are flushed together, and this
// many bounds what a batch keeps in memory and in part files.
constexpr std::size_t kStageBatch = 256;

// Phase 1: the copies, a batch at a time: every copy of the batch written
// beside its target, the contents flushed together, then each copy checked
// afresh and renamed. What finished before an error counts.
std::optional<std::string> run_transfers(ExecContext& ctx, std::vector<Transfer>& results) {
  for (std::size_t first = 0; first < ctx.transfers.size(); first += kStageBatch) {
    const std::size_t count = std::min(kStageBatch, ctx.transfers.size() - first);
    std::vector<Staged> staged(count);
    auto action = [&](std::size_t i) -> const SyncAction& { return ctx.transfers[first + i]; };
    auto up = [&](std::size_t i) { return action(i).kind == SyncAction::Kind::Upload; };

    // After an error no copy starts, but the ones already written beside
    // their targets are finished, as a copy under way is when another fails.
    std::optional<std::string> error = on_pool(ctx, count, [&](std::size_t i) {
      (up(i) ? upload_first : download_first)(ctx, action(i).path, staged[i]);
    });
    std::vector<base::PreparedWrite*> local_parts;
    std::vector<SyncProvider::StagedWrite*> remote_parts;
    for (Staged& s : staged) {
      if (s.local_part) local_parts.push_back(&*s.local_part);
      if (s.remote_part) remote_parts.push_back(s.remote_part.get());
    }
    if (!local_parts.empty()) base::flush_prepared(local_parts, flush_threads());
    std::optional<std::string> later;
    if (!remote_parts.empty()) {
      try {
        ctx.remote.flush_staged(remote_parts);
      } catch (const std::exception& e) {
        later = e.what();
      }
    }
    if (!later) {
      later = on_pool(ctx, count, [&](std::size_t i) {
        if (staged[i].decided || !staged[i].ready) return;
        (up(i) ? upload_second : download_second)(ctx, action(i).path, staged[i]);
      });
    }
    if (!error) error = std::move(later);
    for (Staged& s : staged) {
      if (s.decided) results.push_back(std::move(s.done));
    }
    if (error) return error;
  }
  return std::nullopt;
}

void apply_results(ExecContext& ctx, const std::vector<Transfer>& results) {
  for (const auto& t : results) {
    switch (t.kind) {
      case Transfer::Kind::Uploaded: {
        ++ctx.report.uploaded;
        forget_tombstone(ctx, t.path);
        const FileEntry* local = find(ctx.local_map, t.path);
        ctx.updated_remote[t.path] = FileEntry{t.path, t.hash, local ? local->mtime : 0, local ? local->size : 0};
        ctx.completed.insert(t.path);
        ctx.next_base[t.path] = BaseEntry{t.hash, local ? local->mtime : 0};
        break;
      }
      case Transfer::Kind::Downloaded:
        ++ctx.report.downloaded;
        forget_tombstone(ctx, t.path);
        ctx.completed.insert(t.path);
        ctx.next_base[t.path] = BaseEntry{t.hash, local_mtime(ctx, t.path)};
        break;
      case Transfer::Kind::Skipped:
        ++ctx.report.deferred;
        break;
    }
  }
}

void delete_local(ExecContext& ctx, const std::string& path) {
  {
    std::lock_guard gate(LOCAL_GATE);
    if (is_held(ctx, path) || local_moved(ctx.local, ctx.local_map, path)) {
      ++ctx.report.deferred;
      return;
    }
    ctx.local.remove(path);
  }
  ctx.next_base.erase(path);
  ++ctx.report.deleted_local;
  if (const FileEntry* listed = find(ctx.local_map, path)) record_tombstone(ctx, path, listed->hash);
  ctx.report.deleted_local_files.push_back(path);
}

void delete_remote(ExecContext& ctx, const std::string& path) {
  if (is_held(ctx, path)) {
    ++ctx.report.deferred;
    return;
  }
  before_remote_change(ctx);
  const FileEntry* listed = find(ctx.remote_map, path);
  if (!listed || remote_hash_now(ctx.remote, path) != listed->hash) {
    ++ctx.report.deferred;  // changed or gone since the listing: the next run looks again
    return;
  }
  ctx.remote.remove(path);
  ctx.next_base.erase(path);
  ctx.updated_remote.erase(path);
  ++ctx.report.deleted_remote;
  record_tombstone(ctx, path, listed->hash);
  ctx.report.deleted_remote_files.push_back(path);
}

// An earlier conflict copy of `path` among the listed names: beside it,
// named after it (in full or fitted) with some tag.
bool names_copy_of(const std::string& candidate, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = path.substr(dir.size());
  if (!candidate.starts_with(dir) || candidate.find('/', dir.size()) != std::string::npos) return false;
  const std::string copy = candidate.substr(dir.size());

  const std::string probe = conflict_copy_name(name, std::string(1, '\0'));
  const std::size_t cut = probe.find('\0');
  const std::string prefix = probe.substr(0, cut), suffix = probe.substr(cut + 1);
  if (copy.size() > prefix.size() + suffix.size() && copy.starts_with(prefix) && copy.ends_with(suffix)) return true;

  // A long name's copy was fitted: stem and label may have been cut.
  constexpr std::string_view kOpen = " (conflict ";
  const std::size_t open = copy.rfind(kOpen), close = copy.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close <= open + kOpen.size()) return false;
  const std::string tag = copy.substr(open + kOpen.size(), close - open - kOpen.size());
  return fitted_copy_name(name, tag) == copy;
}

std::optional<std::string> reusable_copy(const ExecContext& ctx, const std::string& path, const std::string& loser) {
  for (const FileMap* map : {&ctx.local_map, &ctx.remote_map}) {
    for (const auto& [p, e] : *map) {
      if (p != path && e.hash == loser && names_copy_of(p, path)) return p;
    }
  }
  return std::nullopt;
}

// Places the loser's bytes under `name` on both sides without replacing
// anything. False when either side holds other bytes there.
bool place_copy(ExecContext& ctx, const std::string& name, const Bytes& bytes, const std::string& hash) {
  // An earlier copy this run already removed from one side is no longer
  // there, whatever the listing says: it is placed again on that side.
  const bool removed_locally = std::find(ctx.report.deleted_local_files.begin(), ctx.report.deleted_local_files.end(),
                                         name) != ctx.report.deleted_local_files.end();
  const FileEntry* on_local = removed_locally ? nullptr : find(ctx.local_map, name);
  const FileEntry* on_remote = find(ctx.updated_remote, name);
  const bool local_has = on_local && on_local->hash == hash;
  const bool remote_has = on_remote && on_remote->hash == hash;
  if (!remote_has) {
    auto now = remote_hash_now(ctx.remote, name);
    if (now && *now != hash) return false;
  }
  if (!local_has) {
    std::lock_guard gate(LOCAL_GATE);
    if (!ctx.local.write_new(name, bytes)) {
      std::optional<Bytes> there;
      try {
        there = ctx.local.read_opt(name);
      } catch (const CommandError&) {
      }
      if (!there || content_hash(*there) != hash) return false;
    }
  }
  if (!remote_has) {
    before_remote_change(ctx);
    auto now = remote_hash_now(ctx.remote, name);
    if (!now) {
      ctx.remote.write(name, bytes);
    } else if (*now != hash) {
      return false;  // taken meanwhile; the local copy made above stays, holding these bytes
    }
  }
  return true;
}

void conflict(ExecContext& ctx, const SyncAction& action) {
  const std::string& path = action.path;
  if (is_held(ctx, path)) {
    ++ctx.report.deferred;
    return;
  }
  Bytes local_bytes;
  try {
    local_bytes = ctx.local.read(path);
  } catch (const CommandError&) {
    ++ctx.report.deferred;
    return;
  }
  const FileEntry* listed_local = find(ctx.local_map, path);
  const std::string local_hash = content_hash(local_bytes);
  if (!listed_local || listed_local->hash != local_hash) {
    ++ctx.report.deferred;
    return;
  }
  const Bytes remote_bytes = ctx.remote.read(path);
  const FileEntry* listed_remote = find(ctx.remote_map, path);
  const std::string remote_hash = content_hash(remote_bytes);
  if (!listed_remote || listed_remote->hash != remote_hash) {
    ++ctx.report.deferred;  // the remote changed since the listing: decided afresh next run
    return;
  }

  const Bytes& winner = action.local_newer ? local_bytes : remote_bytes;
  const Bytes& loser = action.local_newer ? remote_bytes : local_bytes;
  const std::string& winner_hash = action.local_newer ? local_hash : remote_hash;
  const std::string& loser_hash = action.local_newer ? remote_hash : local_hash;

  std::string copy;
  // A copy name the editor holds is left alone like any held path: the
  // loser's bytes go under a name of this run instead.
  std::optional<std::string> reused = reusable_copy(ctx, path, loser_hash);
  // A name a symbolic link stands on, on either side, is taken.
  auto placed = [&](const std::string& name) {
    try {
      return place_copy(ctx, name, loser, loser_hash);
    } catch (const LinkRefused&) {
      return false;
    }
  };
  if (reused && !is_held(ctx, *reused) && placed(*reused)) {
    copy = *reused;
  } else {
    for (std::uint64_t k = 0;; ++k) {
      std::string candidate = copy_path(path, k == 0 ? ctx.run_tag : bump_tag(ctx.run_tag, k));
      if (find(ctx.local_map, candidate) || find(ctx.remote_map, candidate) || is_held(ctx, candidate)) continue;
      if (placed(candidate)) {
        copy = std::move(candidate);
        break;
      }
    }
  }

  if (action.local_newer) {
    before_remote_change(ctx);
    if (!remote_as_listed(ctx, path)) {
      ++ctx.report.deferred;
      return;
    }
    ctx.remote.write(path, winner);
  } else {
    std::lock_guard gate(LOCAL_GATE);
    if (is_held(ctx, path) || local_moved(ctx.local, ctx.local_map, path)) {
      ++ctx.report.deferred;
      return;
    }
    ctx.local.write(path, winner);
  }

  ctx.updated_remote[path] = FileEntry{path, winner_hash, 0, winner.size()};
  ctx.updated_remote[copy] = FileEntry{copy, loser_hash, 0, loser.size()};
  ctx.next_base[path] = BaseEntry{winner_hash, local_mtime(ctx, path)};
  ctx.next_base[copy] = BaseEntry{loser_hash, local_mtime(ctx, copy)};
  ++ctx.report.conflicts;
  forget_tombstone(ctx, path);
  ctx.report.conflict_files.push_back(path);
}

bool younger_than_keep(std::uint64_t then, std::uint64_t now) {
  return (then > now ? 0 : now - then) < kStateKeepMs;
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Per path: the side that changed since `loaded` wins; both changed: the
// present one, or of two the newer.
template <class Map, class Newer>
Map merge3(const Map& loaded, const Map& ours, const Map& theirs, Newer newer) {
  std::set<std::string> keys;
  for (const Map* m : {&loaded, &ours, &theirs}) {
    for (const auto& kv : *m) keys.insert(kv.first);
  }
  auto get = [](const Map& m, const std::string& k) -> const typename Map::mapped_type* {
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
  };
  auto same = [](auto* a, auto* b) { return (!a && !b) || (a && b && *a == *b); };
  Map out;
  for (const auto& k : keys) {
    auto* o = get(loaded, k);
    auto* a = get(ours, k);
    auto* t = get(theirs, k);
    const typename Map::mapped_type* pick;
    if (same(t, o)) {
      pick = a;
    } else if (same(a, o)) {
      pick = t;
    } else if (!a || !t) {
      pick = a ? a : t;
    } else {
      pick = newer(*t, *a) ? t : a;
    }
    if (pick) out.emplace(k, *pick);
  }
  return out;
}

void write_tombstones(ExecContext& ctx, const TombstoneMap& loaded) {
  before_remote_change(ctx);
  if (!unchanged_since(ctx.remote, kTombstonesFile, ctx.tombstones_read)) {
    TombstoneMap current = read_tombstones(ctx.remote);
    if (current != loaded) ctx.tombstones = merge_tombstones(loaded, ctx.tombstones, current);
  }
  const std::uint64_t now = ctx.clock.now_ms();
  std::erase_if(ctx.tombstones, [&](const auto& kv) { return !younger_than_keep(kv.second.ts, now); });
  ctx.remote.write(std::string(kTombstonesFile), as_bytes(encode_tombstones(ctx.tombstones)));
}

void write_history(ExecContext& ctx) {
  const HistoryMap loaded = ctx.history;
  const std::uint64_t now = ctx.clock.now_ms();
  bool changed = false;
  for (const auto& [path, entry] : ctx.updated_remote) {
    HistoryEntry& h = ctx.history[path];
    const FileEntry* before = find(ctx.remote_map, path);
    if (before && before->hash != entry.hash && std::find(h.h.begin(), h.h.end(), before->hash) == h.h.end()) {
      update_history(h, before->hash, now, changed);
    }
    update_history(h, entry.hash, now, changed);
  }
  const std::size_t before_prune = ctx.history.size();
  std::erase_if(ctx.history, [&](const auto& kv) {
    return !ctx.updated_remote.contains(kv.first) && !younger_than_keep(kv.second.t, now);
  });
  if (!changed && ctx.history.size() == before_prune) return;
  before_remote_change(ctx);
  if (!unchanged_since(ctx.remote, kHistoryFile, ctx.history_read)) {
    HistoryMap current = read_history(ctx.remote);
    if (current != loaded) ctx.history = merge_history(loaded, ctx.history, current);
  }
  ctx.remote.write(std::string(kHistoryFile), as_bytes(encode_history(ctx.history)));
}

}  // namespace

unsigned pool_size(unsigned parallel, std::size_t transfers) {
  if (parallel == 0) return 1;
  const std::size_t wanted = std::min<std::size_t>({parallel, std::max<std::size_t>(transfers, 1), kMaxTransferThreads});
  return static_cast<unsigned>(wanted);
}

bool local_moved(SyncProvider& local, const FileMap& local_map, const std::string& path) {
  const FileEntry* listed = find(local_map, path);
  Bytes bytes;
  try {
    bytes = local.read(path);
  } catch (const IoError& e) {
    // Only a file that is not there matches an unlisted path: one that
    // cannot be read is something, and must not be written over.
    return listed != nullptr || e.code() != ENOENT;
  } catch (const CommandError&) {
    return true;  // a link on the way, say: not what the listing saw
  }
  return !listed || listed->hash != content_hash(bytes);
}

void update_history(HistoryEntry& entry, const std::string& hash, std::uint64_t now, bool& changed) {
  if (!entry.h.empty() && entry.h.front() == hash) return;
  std::erase(entry.h, hash);
  entry.h.insert(entry.h.begin(), hash);
  if (entry.h.size() > kHistoryDepth) entry.h.resize(kHistoryDepth);
  entry.t = now;
  changed = true;
}

std::optional<std::string> remote_hash_now(SyncProvider& remote, const std::string& path) {
  return remote.hash_now(path);
}

TombstoneMap merge_tombstones(const TombstoneMap& loaded, const TombstoneMap& ours, const TombstoneMap& theirs) {
  return merge3(loaded, ours, theirs, [](const Tombstone& a, const Tombstone& b) { return a.ts > b.ts; });
}

HistoryMap merge_history(const HistoryMap& loaded, const HistoryMap& ours, const HistoryMap& theirs) {
  return merge3(loaded, ours, theirs, [](const HistoryEntry& a, const HistoryEntry& b) { return a.t > b.t; });
}

std::string copy_path(const std::string& path, const std::string& tag) {
  const std::size_t slash = path.rfind('/');
  const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, at) + fitted_copy_name(std::string_view(path).substr(at), tag);
}

void run_sync_core(ExecContext& ctx) {
  const TombstoneMap loaded_tombstones = ctx.tombstones;

  // The copies' folders are flushed once each after all of them, and
  // before any copy enters the next base.
  std::vector<Transfer> results;
  ctx.local.begin_write_batch();
  ctx.remote.begin_write_batch();
  std::optional<std::string> error = run_transfers(ctx, results);
  ctx.local.end_write_batch();
  ctx.remote.end_write_batch();
  apply_results(ctx, results);
  if (error) throw CommandError(*error);

  for (const SyncAction& action : ctx.sequential) {
    switch (action.kind) {
      case SyncAction::Kind::DeleteLocal:
        delete_local(ctx, action.path);
        break;
      case SyncAction::Kind::DeleteRemote:
        delete_remote(ctx, action.path);
        break;
      case SyncAction::Kind::Conflict:
        conflict(ctx, action);
        break;
      case SyncAction::Kind::Upload:
      case SyncAction::Kind::Download:
        break;  // the run puts copies in the transfer list
    }
  }

  if (ctx.tombstones_changed) write_tombstones(ctx, loaded_tombstones);
  write_history(ctx);
}

}  // namespace velmor::sync
