#pragma once
// The one crash-safe writer for user data and state files. The new content is
// written whole to a hidden sibling ".part" file, flushed to disk, renamed over
// the target and the folder flushed, so after a crash or on a full disk the
// target holds either its old content or the whole new one. It never falls
// back to truncating the target: if the safe road fails, the target is
// untouched and the error is reported.
//
// A symbolic link is written through to what it points at (the link stays a
// link). A file with several hard links takes the same road as any other: the
// name written gets the new content and its other names keep the previous
// version, since rewriting the shared file in place could leave every name
// torn. Only a regular file is ever replaced: a folder is EISDIR, and a pipe,
// socket or device is refused with "Not a file: <path>", never swapped for a
// regular file.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"

namespace velmor::base {

// Throws IoError (its text is the message callers show), or CommandError
// "Not a file: <path>".
void atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                  const FileOps& ops);
void atomic_write(const std::filesystem::path& path, std::string_view text,
                  const FileOps& ops);

// As above, but a replaced file keeps only the permission bits inside
// `kept_mode_bits`: bytes from elsewhere (a mail attachment, a download) must
// not inherit the execute or set-id bits of the file they overwrite.
void atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, unsigned kept_mode_bits,
                  const FileOps& ops);

// Folders whose renames still wait for their flush. Writes of a batch add
// their folder here instead of flushing it each time; flush() then flushes
// each folder once, and only after it has returned are the batch's renames
// sure to survive a power cut. Safe to add to from several threads.
class FolderFlushes {
 public:
  void add(const std::filesystem::path& folder);
  // Flushes and forgets every folder added so far, on up to `max_threads`
  // threads (0: one per processor, at most 8). As for a single write, a
  // folder that cannot be flushed is passed over.
  void flush(const FileOps& ops, unsigned max_threads = 0);

 private:
  std::mutex mu_;
  std::set<std::filesystem::path> folders_;
};

// Whether prepare_atomic_write flushes the part file's content itself, or
// leaves it to flush_prepared (or, at the latest, to the commit).
enum class PartFlush { Now, Later };

// A crash-safe write cut in two: the new content written whole to the part
// file and flushed (at once, or with a batch's others), then, separately,
// the rename into place. The slow half
// runs before the caller takes whatever guards the swap, so that guard is
// held only for a last check and a rename. Dropped without commit, the part
// file is removed.
class PreparedWrite {
 public:
  PreparedWrite() = default;
  PreparedWrite(PreparedWrite&& other) noexcept;
  PreparedWrite& operator=(PreparedWrite&& other) noexcept;
  ~PreparedWrite();

  bool ready() const { return ops_ != nullptr; }
  // Its content's flush was tried and failed: the commit will refuse it.
  bool flush_failed() const { return flush_error_ != 0; }
  // The file the rename replaces: links at the requested name followed.
  const std::filesystem::path& target() const { return target_; }

 private:
  friend PreparedWrite prepare_atomic_write(const std::filesystem::path&, std::span<const std::uint8_t>, unsigned,
                                            const FileOps&, PartFlush);
  friend void flush_prepared(std::span<PreparedWrite* const>, unsigned);
  friend void commit_atomic_write(PreparedWrite&&, FolderFlushes*);
  void discard();
  // Flushes the part file's content unless that was done; the outcome is
  // kept, since a failed flush retried may answer success over lost pages.
  void flush_part();

  std::filesystem::path requested_, target_, part_;
  const FileOps* ops_ = nullptr;
  bool flushed_ = false;
  int flush_error_ = 0;
};

// The first half of atomic_write; throws as it does.
PreparedWrite prepare_atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   unsigned kept_mode_bits, const FileOps& ops, PartFlush flush = PartFlush::Now);
// Flushes the part files of writes prepared with PartFlush::Later, on up to
// `max_threads` threads (0: one per processor, at most 8): a disk takes many
// flushes at once in about the time of one. A flush that fails is not
// reported here but by that write's commit, which then renames nothing.
void flush_prepared(std::span<PreparedWrite* const> writes, unsigned max_threads = 0);
// The second half: the part file's content flushed if it still waits for
// that, the target checked again (something that became a folder or a pipe
// meanwhile is refused as atomic_write refuses it), the part file renamed
// over it and the folder flushed, or left to `deferred`.
void commit_atomic_write(PreparedWrite&& write, FolderFlushes* deferred = nullptr);

// The state of the regular file at `path` (links followed), or nothing when
// no entry is there: the check the writer makes before it replaces a target,
// for callers that read a target first. Throws as atomic_write does for
// anything else at the name, and IoError when the look-up itself fails.
std::optional<struct stat> existing_file(const std::filesystem::path& path, const FileOps& ops);

// The hidden temporary sibling's name for a target name: ".name.<nonce>.part".
std::string temp_name_for(const std::filesystem::path& target);

// Fills a new hidden part file beside `target` (named by temp_name_for) and
// flushes and closes it; answers its path, for the caller to rename into
// place. `fill` writes through the descriptor and answers 0 or an errno.
// On failure the part file is removed and IoError thrown (or whatever `fill`
// threw, passed on).
std::filesystem::path write_part_file(const std::filesystem::path& target, const std::function<int(int fd)>& fill,
                                      const FileOps& ops);

// For content another writer produces by itself (a print job writes its
// PDF to a file name it is given): the part file is made first, empty and
// exclusively, the other writer fills it, and commit_part_file puts it in
// place exactly as atomic_write does. `target` is the resolved name (links
// followed, so a link stays a link) and `existing` what stood there when
// the part file was made.
struct PendingPart {
  std::filesystem::path target;
  std::filesystem::path part;
};

// Throws as atomic_write does; nothing is left behind on failure.
PendingPart open_part_file(const std::filesystem::path& requested, const FileOps& ops);

// Flushes the filled part file to disk and renames it over its target (the
// target's permission bits kept), then flushes the folder. On failure the
// part file is removed, the target left as it was, and IoError thrown.
void commit_part_file(const PendingPart& pending, const FileOps& ops);

}  // namespace velmor::base
