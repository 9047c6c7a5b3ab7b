/*
 * Keeps the table of held paths and finds the local files that differ from a recorded base. Holds
 * are replaced and looked up under the table's mutex. The pending check loads the base, walks the
 * folder tree and compares each file's time first, reading and hashing its content only when the
 * time differs.
 */
#include "sync/holds.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "sync/hash.hpp"
#include "sync/local_gate.hpp"

namespace velmor::sync {

namespace fs = std::filesystem;

void sync_set_hold(std::string_view module, const std::vector<std::string>& paths) {
  std::lock_guard gate(LOCAL_GATE);
  std::lock_guard hold(LIVE_HOLD.mu);
  if (paths.empty()) {
    if (auto it = LIVE_HOLD.by_module.find(module); it != LIVE_HOLD.by_module.end()) LIVE_HOLD.by_module.erase(it);
    return;
  }
  // The whole set is replaced, so a path left out of the new list is no longer held.
  LIVE_HOLD.by_module[std::string(module)] = std::set<std::string>(paths.begin(), paths.end());
}

bool is_live_held(std::string_view module, std::string_view path) {
  std::lock_guard hold(LIVE_HOLD.mu);
  auto it = LIVE_HOLD.by_module.find(module);
  return it != LIVE_HOLD.by_module.end() && it->second.contains(std::string(path));
}

Json to_json(const PendingReport& report) {
  Json out = Json::object();
  out["recorded"] = report.recorded;
  out["pending"] = report.pending;
  return out;
}

namespace {

// The same names the sync listing leaves out, and the names it lists but the
// planner refuses to carry: reporting those would promise a sync that never
// comes.
bool skipped_name(std::string_view name) {
  return name.starts_with('.') || (name.size() >= 5 && name.ends_with(".part"));
}

bool changed_since(const fs::path& abs, const BaseEntry& entry, const base::FileOps& ops) {
  struct stat st;
  const std::uint64_t mtime = ops.stat(abs.c_str(), &st) == 0 ? base::mtime_ms(st.st_mtim) : 0;
  // Equal times settle it without a read. With 1000 recorded and 2000 found, the hash decides, so
  // a file that was touched but kept its bytes is not pending.
  if (mtime == entry.mtime_ms) return false;
  try {
    return content_hash(base::read_file(abs, ops, O_NOFOLLOW)) != entry.hash;
  } catch (const CommandError&) {
    return true;  // unreadable: the page is told rather than left guessing
  }
}

void walk(const fs::path& dir, const std::string& prefix, const BaseMap& base, const base::FileOps& ops,
          std::vector<std::string>& out) {
  std::vector<base::DirEntry> entries;
  try {
    entries = base::list_folder(dir, ops);
  } catch (const CommandError&) {
    return;
  }
  for (const auto& e : entries) {
    if (skipped_name(e.name)) continue;
    const fs::path abs = dir / e.name;
    struct stat st;
    // lstat reports a link as itself, so the walk neither descends through one nor lists it.
    if (ops.lstat(abs.c_str(), &st) != 0) continue;
    const std::string rel = prefix + e.name;
    if (S_ISDIR(st.st_mode)) {
      walk(abs, rel + "/", base, ops, out);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (!paths::is_clean_relative(rel) || !base::is_valid_utf8(rel)) continue;
    auto it = base.find(rel);
    // A path the base lacks is pending without being read. Only files found on disk are looked up,
    // so a local deletion is not reported.
    if (it == base.end() || changed_since(abs, it->second, ops)) out.push_back(rel);
  }
}

}  // namespace

std::vector<std::string> pending_against_base(const fs::path& root, const BaseMap& base,
                                              const base::FileOps& ops) {
  std::vector<std::string> out;
  walk(root, "", base, ops, out);
  // Walking folder by folder does not give byte order: "a/b" can be found before "a.md", yet "."
  // sorts before "/".
  std::sort(out.begin(), out.end());
  return out;
}

PendingReport sync_pending(const App& app, std::string_view local_root, std::string_view remote_key,
                           const base::FileOps& ops) {
  const BaseMap base = load_base(base_index_path(app, local_root, remote_key, ops), ops);
  // With no base entries, every file would count as new; the default report says recorded is false
  // and lists nothing.
  if (base.empty()) return {};
  return PendingReport{true, pending_against_base(fs::path(local_root), base, ops)};
}

}  // namespace velmor::sync
