#pragma once
// The one hash cache of a running program, kept in its state folder, for
// every listing that hashes files.
#include <memory>

#include "hashcache/hash_cache.hpp"
#include "shell/app.hpp"

namespace velmor::hashcache {

// The program's shared cache, made on first use in the "hash-cache" folder of
// its state folder (a development build's own beside the installed one's);
// nullptr when no data folder is known, and listings then read every file.
// `ops` serves the cache's own files from then on, whoever asks next.
std::shared_ptr<HashCache> app_hash_cache(App& app, const base::FileOps& ops);

}  // namespace velmor::hashcache
