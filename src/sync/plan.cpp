#include "sync/plan.hpp"

#include <algorithm>

#include "lib/kb/text.hpp"
#include "lib/paths.hpp"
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
  return it != tombstones.end() && it->second.hash == file.hash && file.mtime < it->second.ts;
}

// What to do with a path: none, or the action.
enum class Step { None, Upload, Download, DeleteLocal, DeleteRemote, Conflict, Unknown };

Step decide(const std::string& path, const FileEntry* l, const FileEntry* r, const BaseEntry* b,
            const TombstoneMap& tombstones, const HistoryMap& history) {
  // A remote without a digest: its content is unknown, not empty.
  const bool remote_unknown = r != nullptr && r->hash.empty();
  if (l && r) {
    if (l->hash == r->hash) return Step::None;
    if (b && b->hash == l->hash) return Step::Download;
    if (b && b->hash == r->hash) return remote_unknown ? Step::Unknown : Step::Upload;
    if (is_empty_hash(r->hash)) return remote_unknown ? Step::Unknown : Step::Upload;
    if (is_empty_hash(l->hash)) return Step::Download;
    if (!b && in_history(history, path, l->hash)) return Step::Download;
    return remote_unknown ? Step::Unknown : Step::Conflict;
  }
  if (l) {
    if (b) return b->hash == l->hash ? Step::DeleteLocal : Step::Upload;
    return deleted_since(tombstones, path, *l) ? Step::DeleteLocal : Step::Upload;
  }
  if (r) {
    if (b) {
      if (b->hash != r->hash) return Step::Download;
      return remote_unknown ? Step::Unknown : Step::DeleteRemote;
    }
    if (deleted_since(tombstones, path, *r)) return remote_unknown ? Step::Unknown : Step::DeleteRemote;
    return Step::Download;
  }
  return Step::None;
}

}  // namespace

bool is_empty_hash(std::string_view hash) { return hash.empty() || hash == kEmptyContentHash; }

FileMap to_map_dedup(std::vector<FileEntry> listing, std::string_view side, std::vector<std::string>& warnings) {
  FileMap map;
  for (auto& entry : listing) {
    if (!paths::is_clean_relative(entry.path) || !kb::is_valid_utf8(entry.path)) {
      warnings.push_back("unsyncable name on " + std::string(side) + ": " + paths::to_utf8_lossy(entry.path) +
                         " (skipped)");
      continue;
    }
    auto [it, inserted] = map.try_emplace(entry.path, entry);
    if (inserted) continue;
    warnings.push_back("duplicate name on " + std::string(side) + ": " + entry.path + " (kept the newest)");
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
    const FileEntry* l = li != local.end() && li->first == p ? &(li++)->second : nullptr;
    const FileEntry* r = ri != remote.end() && ri->first == p ? &(ri++)->second : nullptr;
    const BaseEntry* b = bi != base.end() && bi->first == p ? &(bi++)->second : nullptr;

    switch (decide(p, l, r, b, tombstones, history)) {
      case Step::None:
        break;
      case Step::Upload:
        actions.push_back(SyncAction::upload(p));
        break;
      case Step::Download:
        actions.push_back(SyncAction::download(p));
        break;
      case Step::DeleteLocal:
        actions.push_back(SyncAction::delete_local(p));
        break;
      case Step::DeleteRemote:
        actions.push_back(SyncAction::delete_remote(p));
        break;
      case Step::Conflict:
        actions.push_back(SyncAction::conflict(p, conflict_copy_name(p, run_tag), l->mtime >= r->mtime));
        break;
      case Step::Unknown:
        if (warnings) warnings->push_back("no content hash on remote: " + p + " (left as it is)");
        break;
    }
  }
  return actions;
}

}  // namespace velmor::sync
