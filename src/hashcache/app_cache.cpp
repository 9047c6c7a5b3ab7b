#include "hashcache/app_cache.hpp"

#include <mutex>

#include "base/error.hpp"
#include "shell/app_dirs.hpp"

namespace velmor::hashcache {

namespace {

struct Shared {
  std::mutex mu;
  std::shared_ptr<HashCache> cache;
};

}  // namespace

std::shared_ptr<HashCache> app_hash_cache(App& app, const base::FileOps& ops) {
  const AppPaths& p = app.paths();
  if (p.data_dir.empty()) return nullptr;
  auto& shared = app.state<Shared>();
  std::lock_guard lock(shared.mu);
  if (!shared.cache) {
    try {
      shared.cache =
          std::make_shared<HashCache>(state_folder(p.data_dir, p.executable, p.identifier) / "hash-cache", ops);
    } catch (const CommandError&) {
      return nullptr;  // no place for it: listings read every file, as without a cache
    }
  }
  return shared.cache;
}

}  // namespace velmor::hashcache
