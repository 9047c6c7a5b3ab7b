#pragma once
// The three-way planner: for every path either side or the base index knows,
// what one sync run does to it. It compares the local and remote listings
// with the base (what both sides agreed on when the last run ended); the
// remote's tombstones and hash history settle the paths without a base entry.
// Decisions rest on content hashes; times only break deletion and conflict
// ties. Pure: no input or output, no clock, no failure.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sync/provider.hpp"
#include "sync/state.hpp"

namespace velmor::sync {

struct SyncAction {
  enum class Kind { Upload, Download, DeleteLocal, DeleteRemote, Conflict };

  Kind kind;
  std::string path;
  // Conflict only: the first suggestion for the copy's name (the executor
  // makes it unique), and whether the local content keeps the path (the
  // local time is at least the remote one).
  std::string copy;
  bool local_newer = false;

  static SyncAction upload(std::string path) { return {Kind::Upload, std::move(path), {}, false}; }
  static SyncAction download(std::string path) { return {Kind::Download, std::move(path), {}, false}; }
  static SyncAction delete_local(std::string path) { return {Kind::DeleteLocal, std::move(path), {}, false}; }
  static SyncAction delete_remote(std::string path) { return {Kind::DeleteRemote, std::move(path), {}, false}; }
  static SyncAction conflict(std::string path, std::string copy, bool local_newer) {
    return {Kind::Conflict, std::move(path), std::move(copy), local_newer};
  }
  bool operator==(const SyncAction&) const = default;
};

// A listing keyed by path, in byte order of the path.
using FileMap = std::map<std::string, FileEntry>;

// Empty content: the empty text or the MD5 of zero bytes. On the remote side
// the empty text means "no digest reported", which the planner treats as
// unknown content rather than empty (see plan_sync).
bool is_empty_hash(std::string_view hash);

// The listing keyed by path. A path listed again replaces the kept entry when
// its time is at least as new, with the warning "duplicate name on <side>:
// <path> (kept the newest)". A name the engine cannot carry safely (empty,
// ".", ".." or a leading "/" in it, a NUL, a "\" that other systems read as a
// separator, bytes that are not UTF-8) is left out with the warning
// "unsyncable name on <side>: <path> (skipped)".
FileMap to_map_dedup(std::vector<FileEntry> listing, std::string_view side, std::vector<std::string>& warnings);

// The actions of one run, in ascending path order, at most one per path.
// A remote file listed without a hash is never overwritten or deleted on the
// strength of that missing digest: such a path gets no action and, when
// `warnings` is given, the warning "no content hash on remote: <path> (left
// as it is)".
std::vector<SyncAction> plan_sync(const FileMap& local, const FileMap& remote, const BaseMap& base,
                                  std::string_view run_tag, const TombstoneMap& tombstones,
                                  const HistoryMap& history, std::vector<std::string>* warnings = nullptr);

}  // namespace velmor::sync
