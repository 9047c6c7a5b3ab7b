#pragma once
// Content hashes remembered between listings, so a folder of unchanged files
// is listed with its hashes by looking at each file's stamps instead of
// reading it whole.
//
// A remembered hash is given back only while the file's device, inode, size,
// modification time and change time (to the nanosecond) are all what they
// were when it was read. The change time is set by the kernel on every write,
// rename and permission change and cannot be set back by any program, so a
// rewritten file never keeps its old hash, even when its size and
// modification time were restored.
//
// What stamps cannot show is a change made within the same clock tick as the
// read: a file written, read and written again inside one tick keeps every
// stamp. So a hash is trusted only for a file whose stamps were already
// kSettle old when its read began; a file changed more recently than that is
// read again on every listing until it has been quiet that long before a
// read. The margin covers coarse kernel clocks and file systems that keep
// times in whole or even two seconds.
//
// Each root has a file of its own, named by a digest of the root's path and
// holding that path, so two roots never share or mix entries. The file holds
// only the files the listing that wrote it saw, is written whole through the
// crash-safe writer (several processes: the last writer wins, never a torn
// file), and is read as empty when it is missing, damaged, of another version
// or of another root; the next listing writes it anew. A cache that cannot be
// read or written only makes listings slower, never wrong or failed.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_ops.hpp"

namespace velmor::hashcache {

// How long a file must have been unchanged before a read for its hash to be
// reused without reading it again.
inline constexpr std::int64_t kSettleNs = 2'000'000'000;

// What tells one version of a file from another without reading it.
struct Stamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  static Stamp of(const struct stat& st);
  bool operator==(const Stamp&) const = default;
};

// One remembered hash: rel is the path under the root as the listing names
// it; read_ns is the clock when the read that gave the hash began.
struct Record {
  std::string rel;
  Stamp stamp;
  std::int64_t read_ns = 0;
  std::string hash;

  bool operator==(const Record&) const = default;
};

// The cache file's bytes for a root, and back. decode answers nullopt for
// anything that is not a whole, intact file of this version for this root.
std::string encode(std::string_view root, const std::vector<Record>& records);
std::optional<std::vector<Record>> decode(std::string_view bytes, std::string_view root);

// Nanoseconds since the Unix epoch on the wall clock, the clock file stamps
// are taken from.
using Clock = std::function<std::int64_t()>;
const Clock& real_clock();

class HashCache;

// One listing of one root: the remembered hashes as they were when it began,
// and what this listing reads anew. A listing numbers its files 0, 1, ... in
// the order it walks them (its positions); the cache keeps its records in
// that order, so the next listing of unchanged folders finds each record at
// the place it looks first. Every member may be called from several threads
// at once; each position is for one file.
class Listing {
 public:
  Listing(Listing&&) = delete;

  // The clock, read before a file is looked at.
  std::int64_t now_ns() const;

  // The remembered hash of rel, the listing's file at `position`, when the
  // file still has exactly `stamp` and had been quiet long enough when it
  // was read.
  std::optional<std::string> reuse(std::size_t position, std::string_view rel, const Stamp& stamp);

  // Remembers the hash of content read from rel, whose stamp was `before`
  // when the read began at `read_ns` (the clock, taken before `before`) and
  // `after` once it ended. Kept only when the file stood still meanwhile and
  // had been quiet long enough before: anything else would never be trusted.
  void record(std::size_t position, std::string rel, const Stamp& before, const Stamp& after, std::int64_t read_ns,
              std::string hash);

  // Writes the root's file with what this listing reused or recorded, and
  // nothing else; does nothing when that is what the file holds already.
  // Never throws: a cache that cannot be written is only slower.
  void save();

 private:
  friend class HashCache;
  Listing(HashCache& cache, std::string root, std::string bytes, std::vector<std::uint32_t> at);

  std::string_view loaded_rel(std::size_t i) const;
  // The index of rel's loaded record, trying `position` first.
  std::optional<std::size_t> find(std::size_t position, std::string_view rel);

  HashCache* cache_;
  std::string root_;
  // The cache file as read, and where each record starts in it: records are
  // read out only when asked for, so a listing costs little more memory than
  // the file.
  std::string bytes_;
  std::vector<std::uint32_t> at_;
  // rel -> loaded index, made only when a listing's order differs from the file's.
  std::once_flag index_once_;
  std::unordered_map<std::string_view, std::size_t> index_;
  // The listing position that reused each loaded record; -1: not reused.
  std::unique_ptr<std::atomic<std::int64_t>[]> kept_at_;
  std::atomic<std::size_t> kept_count_{0};
  std::atomic<bool> moved_{false};  // a record was reused at another position
  std::mutex fresh_mu_;
  std::vector<std::pair<std::size_t, Record>> fresh_;
};

class HashCache {
 public:
  // Keeps its files in `folder`, made (private to the user) when first written.
  explicit HashCache(std::filesystem::path folder, const base::FileOps& ops,
                     Clock now = real_clock());

  // Starts a listing of root, reading the root's file.
  std::unique_ptr<Listing> begin(const std::filesystem::path& root);
  // The same on a thread of its own where one can be had, for a caller with
  // other work meanwhile (walking the folders). The cache must outlive it.
  std::future<std::unique_ptr<Listing>> begin_soon(const std::filesystem::path& root);
  // Makes begin_soon read in the caller's thread once the listing is asked
  // for, so a run's file calls come in one order every time (a replayed run).
  void load_in_caller() { in_caller_ = true; }

  // The file that holds root's hashes.
  std::filesystem::path file_for(const std::filesystem::path& root) const;

 private:
  friend class Listing;
  void write(const std::string& root, const std::string& bytes);

  std::filesystem::path folder_;
  base::FileOps ops_;
  Clock now_;
  bool in_caller_ = false;
  // One writer at a time within the process; between processes the writer's
  // atomic replace decides.
  std::mutex write_mu_;
};

// The root's path as the cache keys it: absolute and lexically normal.
std::string root_key(const std::filesystem::path& root);

}  // namespace velmor::hashcache
