/*
 * Turns two listings and the base index into the action list of a sync run. to_map_dedup reduces a
 * raw listing to unique, syncable paths; plan_sync then walks the sorted maps together and hands
 * decide the entries of one path at a time, null where a map lacks it. The order of the checks in
 * decide is the policy: the base tells which side changed, and tombstones and history are asked
 * only without a base entry. No state is kept between calls.
 */
#include "sync/plan.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/paths.hpp"
#include "sync/conflict_name.hpp"
#include "sync/hash.hpp"

namespace velmor::sync {

namespace {

bool in_history(const HistoryMap& history, const std::string& path, const std::string& hash) {
  auto it = history.find(path);
  return it != history.end() && std::find(it->second.h.begin(), it->second.h.end(), hash) != it->second.h.end();
}

// Some device deleted this very content after the file here was last changed.
bool deleted_since(const TombstoneMap& tombstones, const std::string& path, const FileEntry& file) {
  auto it = tombstones.find(path);
  // The time test is strict: a file with mtime 100 and a tombstone at 100 stays, while an unknown
  // mtime of 0 counts as older than any nonzero tombstone time.
  return it != tombstones.end() && it->second.hash == file.hash && file.mtime < it->second.ts;
}

// What to do with a path: nothing, an action, or nothing because the remote
// content is unknown.
struct Step {
  enum { None, Act, Unknown } what;
  SyncAction::Kind kind = SyncAction::Kind::Upload;
};
using K = SyncAction::Kind;
constexpr Step kNone{Step::None};
constexpr Step kUnknown{Step::Unknown};
constexpr Step act(K kind) { return {Step::Act, kind}; }

Step decide(const std::string& path, const FileEntry* l, const FileEntry* r, const BaseEntry* b,
            const TombstoneMap& tombstones, const HistoryMap& history) {
  // A remote without a digest: its content is unknown, not empty.
  const bool remote_unknown = r != nullptr && r->hash.empty();
  if (l && r) {
    if (l->hash == r->hash) return kNone;
    // Here the local side still equals the base, so the remote one changed. A download is allowed
    // even for an unknown digest, since it leaves the remote file alone.
    if (b && b->hash == l->hash) return act(K::Download);
    if (b && b->hash == r->hash) return remote_unknown ? kUnknown : act(K::Upload);
    if (is_empty_hash(r->hash)) return remote_unknown ? kUnknown : act(K::Upload);
    if (is_empty_hash(l->hash)) return act(K::Download);
    // Without a base, a local hash found in the history marks an older version: local A, remote B
    // and a history holding A give a download, not a conflict.
    if (!b && in_history(history, path, l->hash)) return act(K::Download);
    return remote_unknown ? kUnknown : act(K::Conflict);
  }
  if (l) {
    // The remote lost a file the base knew. Unchanged local content follows that deletion; edited
    // content is uploaded again, so an edit outlives a deletion.
    if (b) return b->hash == l->hash ? act(K::DeleteLocal) : act(K::Upload);
    return deleted_since(tombstones, path, *l) ? act(K::DeleteLocal) : act(K::Upload);
  }
  if (r) {
    if (b) {
      if (b->hash != r->hash) return act(K::Download);
      return remote_unknown ? kUnknown : act(K::DeleteRemote);
    }
    if (deleted_since(tombstones, path, *r)) return remote_unknown ? kUnknown : act(K::DeleteRemote);
    return act(K::Download);
  }
  return kNone;
}

}  // namespace

bool is_empty_hash(std::string_view hash) { return hash.empty() || hash == kEmptyContentHash; }

FileMap to_map_dedup(std::vector<FileEntry> listing, std::string_view side, std::vector<std::string>& warnings) {
  FileMap map;
  for (auto& entry : listing) {
    if (!paths::is_clean_relative(entry.path) || !base::is_valid_utf8(entry.path)) {
      warnings.push_back("unsyncable name on " + std::string(side) + ": " + paths::to_utf8_lossy(entry.path) +
                         " (skipped)");
      continue;
    }
    // try_emplace gets a copy, so entry is still whole for the comparison and the move below.
    auto [it, inserted] = map.try_emplace(entry.path, entry);
    if (inserted) continue;
    warnings.push_back("duplicate name on " + std::string(side) + ": " + entry.path + " (kept the newest)");
    // On equal times the later listed entry wins.
    if (entry.mtime >= it->second.mtime) it->second = std::move(entry);
  }
  return map;
}

std::vector<SyncAction> plan_sync(const FileMap& local, const FileMap& remote, const BaseMap& base,
                                  std::string_view run_tag, const TombstoneMap& tombstones,
                                  const HistoryMap& history, std::vector<std::string>* warnings) {
  std::vector<SyncAction> actions;
  // One walk over the three sorted maps at once: each path of their union
  // comes up once, in byte order, without a lookup per map.
  auto li = local.begin();
  auto ri = remote.begin();
  auto bi = base.begin();
  while (li != local.end() || ri != remote.end() || bi != base.end()) {
    const std::string* path = nullptr;
    for (const std::string* p : {li != local.end() ? &li->first : nullptr, ri != remote.end() ? &ri->first : nullptr,
                                 bi != base.end() ? &bi->first : nullptr}) {
      if (p && (!path || *p < *path)) path = p;
    }
    // Map nodes stay where they are, so the key outlives the iterators' steps.
    const std::string& p = *path;
    // An iterator steps only when its key is p, so at least one moves in each round and the loop
    // ends.
    const FileEntry* l = li != local.end() && li->first == p ? &(li++)->second : nullptr;
    const FileEntry* r = ri != remote.end() && ri->first == p ? &(ri++)->second : nullptr;
    const BaseEntry* b = bi != base.end() && bi->first == p ? &(bi++)->second : nullptr;

    const Step step = decide(p, l, r, b, tombstones, history);
    if (step.what == Step::Unknown && warnings) {
      warnings->push_back("no content hash on remote: " + p + " (left as it is)");
    } else if (step.what == Step::Act && step.kind == K::Conflict) {
      // decide gives Conflict only when both sides have the file, so l and r are not null here.
      actions.push_back(SyncAction::conflict(p, conflict_copy_name(p, run_tag), l->mtime >= r->mtime));
    } else if (step.what == Step::Act) {
      actions.push_back(SyncAction{step.kind, p, {}, false});
    }
  }
  return actions;
}

}  // namespace velmor::sync
