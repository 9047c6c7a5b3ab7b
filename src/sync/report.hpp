#pragma once
// What one sync run did, as the page's "sync:done" event carries it.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace velmor::sync {

struct SyncReport {
  std::uint64_t uploaded = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t deleted_local = 0;
  std::uint64_t deleted_remote = 0;
  std::uint64_t conflicts = 0;
  // Planned changes left for a later run: held paths, files that changed on
  // either side after the listing.
  std::uint64_t deferred = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> conflict_files;  // the paths themselves, not their copies
  std::vector<std::string> deleted_local_files;
  std::vector<std::string> deleted_remote_files;

  bool operator==(const SyncReport&) const = default;
};

// Keys in the page's order: uploaded, downloaded, deletedLocal,
// deletedRemote, conflicts, deferred, warnings, conflictFiles,
// deletedLocalFiles, deletedRemoteFiles.
Json to_json(const SyncReport& report);

}  // namespace velmor::sync
