#pragma once
// The editor's side of a running sync. The page tells the core which
// knowledge-base entries it is editing (sync_set_hold); a run leaves those
// paths alone and counts them as deferred. sync_pending tells the page which
// local entries changed since the pair's last completed run.
//
// Order, everywhere: LOCAL_GATE before the held-path table. A hold update
// takes both, so once it returns no run is in the middle of a local write of
// a newly held path, and none will start one.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "shell/app.hpp"
#include "sync/state.hpp"

namespace velmor::sync {

// Held paths per sync module ("kb" for the knowledge base), relative to the
// synced folder with "/" between components, compared byte for byte. A
// std::mutex cannot be left poisoned: a holder that throws releases it on the
// way out, so the table is always usable.
struct HeldPaths {
  std::mutex mu;
  std::map<std::string, std::set<std::string>, std::less<>> by_module;
};
inline HeldPaths LIVE_HOLD;

// Replaces the module's held paths (duplicates collapse); an empty list
// clears them. Takes the gate, then the table.
void sync_set_hold(std::string_view module, const std::vector<std::string>& paths);

// Whether the module holds exactly this path now. Takes only the table.
bool is_live_held(std::string_view module, std::string_view path);

// Local files that are new or changed since the base index was recorded.
struct PendingReport {
  bool recorded = false;              // the pair has synced before
  std::vector<std::string> pending;   // relative paths, byte order
  bool operator==(const PendingReport&) const = default;
};
Json to_json(const PendingReport& report);

// The local files under `root` that differ from `base`: new ones, and those
// whose time moved and whose content no longer has the recorded hash. Skips
// what the sync listing skips (dot names, part files, links, names a sync
// cannot carry); unreadable folders are skipped, unreadable files count as
// pending. Never fails.
std::vector<std::string> pending_against_base(const std::filesystem::path& root, const BaseMap& base,
                                              const base::FileOps& ops);

// The report for the pair (local root, remote key). Throws CommandError when
// the pair's base index path cannot be made.
PendingReport sync_pending(const App& app, std::string_view local_root, std::string_view remote_key,
                           const base::FileOps& ops);

}  // namespace velmor::sync
