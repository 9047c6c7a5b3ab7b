#pragma once
// One end of a sync pair as the engine sees it. The engine never touches a
// folder or a web service itself; the local folder, a hub folder and Google
// Drive all answer these thirteen operations, and the re-check before a
// change.
//
// Contract every endpoint meets:
//  - Paths are relative to the endpoint's root, components joined by "/".
//  - `list` gives every file under the root at any depth, except names that
//    begin with "." or end with ".part" (a folder so named is not entered), so
//    the engine's own dot-files and the writer's temporary files never sync.
//    One path may be listed twice; the engine keeps the newer (to_map_dedup).
//  - `hash` is the MD5 of exactly the bytes `read` returns.
//  - `write` leaves the old or the whole new content, never a mixture.
//  - `remove` and `read_opt` take "not found" as an ordinary outcome.
//  - A path that is absolute, has an empty, "." or ".." component, or would
//    lead out of the root is refused with an error.
//  - Calls may come from up to eight transfer threads at once.
// Every failure is thrown as a CommandError whose text the engine passes on
// unchanged as the run's error.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::sync {

using Bytes = std::vector<std::uint8_t>;

// The name of the remote lock record in a folder store.
inline constexpr std::string_view kLockFileName = ".velmor-sync.lock";

// One file as an endpoint lists it.
struct FileEntry {
  // Relative path, "/" between components, never beginning with "/". The name
  // as the store has it: not every listed name can be synced (a "\" in a Linux
  // name, bytes that are not UTF-8); to_map_dedup refuses those with a warning.
  std::string path;
  // content_hash of the content; empty when the store reports no digest, which
  // means "unknown", not "empty content".
  std::string hash;
  std::uint64_t mtime = 0;  // ms since the Unix epoch; 0 when unknown
  std::uint64_t size = 0;   // bytes

  bool operator==(const FileEntry&) const = default;
};

// One remote lock record as lock_list gives it.
struct LockFile {
  std::string name;         // what lock_remove needs to remove it
  std::string text;         // content, invalid UTF-8 replaced by U+FFFD
  std::uint64_t mtime = 0;  // ms since the epoch; 0 when the store does not say

  bool operator==(const LockFile&) const = default;
};

class SyncProvider {
 public:
  virtual ~SyncProvider() = default;

  // 1. Every file under the root (see the contract above).
  virtual std::vector<FileEntry> list() = 0;
  // 2. The whole content; a missing file is an error.
  virtual Bytes read(const std::string& rel) = 0;
  // 3. Replaces the whole content, creating missing parent folders.
  virtual void write(const std::string& rel, std::span<const std::uint8_t> bytes) = 0;
  // 4. Removes the file; a missing file is success.
  virtual void remove(const std::string& rel) = 0;
  // 5. As read, but a missing file gives nullopt.
  virtual std::optional<Bytes> read_opt(const std::string& rel) = 0;
  // 6. true: nothing changed in the store since the stored change cursor.
  virtual std::optional<bool> remote_unchanged_hint() { return std::nullopt; }
  // 7. The store's change cursor, taken before listing.
  virtual std::optional<std::string> change_cursor_now() { return std::nullopt; }
  // 8. Remembers the cursor after a successful run.
  virtual void store_change_cursor(const std::string& cursor) {}
  // 9. What identifies the store; a change discards the pair's base index.
  virtual std::optional<std::string> hub_identity() { return std::nullopt; }
  // 10. Modification time in ms since the epoch.
  virtual std::optional<std::uint64_t> mtime(const std::string& rel) { return std::nullopt; }
  // 10b. The file's size in bytes when the store can tell it without
  // reading the file; nullopt otherwise, a missing file included.
  virtual std::optional<std::uint64_t> file_size(const std::string& rel) { return std::nullopt; }
  // 11. The lock records. By default the one ".velmor-sync.lock" read through
  // `read_opt`: a missing file gives no records, a failed read is an error.
  virtual std::vector<LockFile> lock_list();
  // 12. Writes a lock record. By default replaces ".velmor-sync.lock", so such
  // a store holds at most one record, the last one written.
  virtual void lock_write(std::span<const std::uint8_t> record);
  // 13. Removes a lock record. By default removes ".velmor-sync.lock",
  // whatever name it is given.
  virtual void lock_remove(const std::string& name);

  // The content hash of the file as it is now, nullopt when there is none:
  // the re-check just before a file is overwritten or removed. By default the
  // file is read and hashed; a store that keeps digests answers from its
  // metadata, and must count a file it still serves but has put aside (a
  // trashed one) as gone.
  virtual std::optional<std::string> hash_now(const std::string& rel);

  // Between these two, a write may leave part of making itself durable to
  // end_write_batch, which returns once every write since the begin is as
  // durable as a single write is when it returns; writes that fail are not
  // the batch's. A store whose writes are durable when they return needs
  // neither.
  virtual void begin_write_batch() {}
  virtual void end_write_batch() {}

  // A write cut in two, for a batch's copies: stage_write puts the whole
  // content beside the file, flush_staged makes many of those durable at
  // once, and commit_staged puts one in place (flushing it first should
  // that not have been done), as durable as write() when it returns. A
  // staged write dropped uncommitted leaves nothing behind. A store that
  // has no such halves answers nullptr, and its copies go through write().
  class StagedWrite {
   public:
    virtual ~StagedWrite() = default;
  };
  virtual std::unique_ptr<StagedWrite> stage_write(const std::string& rel, std::span<const std::uint8_t> bytes) {
    return nullptr;
  }
  virtual void flush_staged(std::span<StagedWrite* const> staged) {}
  virtual void commit_staged(std::unique_ptr<StagedWrite> staged) {}
};

}  // namespace velmor::sync
