#pragma once
// The local-folder end of a sync pair: the device's knowledge-base folder in
// every run, and the shared hub folder when the user syncs through a folder.
#include <filesystem>
#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "sync/provider.hpp"

namespace velmor::hashcache {
class HashCache;
}

namespace velmor::sync {

// Deletes the file at an absolute path, from any thread, any number of times;
// throws CommandError with the message when it cannot.
using Remover = std::function<void(const std::filesystem::path&)>;

// A path refused because a symbolic link stands on its way: whatever the
// link leads to is never read or written through it.
class LinkRefused : public CommandError {
 public:
  using CommandError::CommandError;
};

class LocalFolderProvider : public SyncProvider {
 public:
  explicit LocalFolderProvider(std::filesystem::path root, base::FileOps ops);

  // How the messages name the root when it is not there: "The folder to
  // sync" unless told otherwise.
  LocalFolderProvider& with_label(std::string label);
  // Installs the delete callback `remove` uses, replacing any earlier one.
  LocalFolderProvider& with_remover(Remover remover);
  // Lets list() take the hashes of unchanged files from `cache` instead of
  // reading them; without one, every file is read on every listing.
  LocalFolderProvider& with_hash_cache(std::shared_ptr<hashcache::HashCache> cache);

  const std::filesystem::path& root() const { return root_; }

  // Lists every file with its hash, reading and digesting files on several
  // threads. Symbolic links are neither listed nor followed; a file that
  // vanishes meanwhile is left out; a folder or file that cannot be read, or
  // an entry whose kind cannot be told, fails the listing. A root that is not
  // a folder (unmounted, moved away) fails it with vanished_folder_message and
  // is never created: listed as empty, it would turn every file of the other
  // side into a removal.
  std::vector<FileEntry> list() override;
  // The paths of the symbolic links the last listing passed over, a link to
  // a folder by its own path. A file the other side has at such a path, or
  // below it, is not this side's to sync.
  const std::vector<std::string>& links() const { return links_; }
  Bytes read(const std::string& rel) override;
  // Creates the parent folders below the root (never the root itself), then
  // writes through the crash-safe writer.
  void write(const std::string& rel, std::span<const std::uint8_t> bytes) override;
  // The remover when one is installed, else a plain delete.
  void remove(const std::string& rel) override;
  std::optional<Bytes> read_opt(const std::string& rel) override;
  // nullopt on any failure, a refused path included.
  std::optional<std::uint64_t> mtime(const std::string& rel) override;
  // Of a regular file not reached through a link; nullopt otherwise.
  std::optional<std::uint64_t> file_size(const std::string& rel) override;
  // Read in pieces, so a large file costs no more memory than a small one.
  std::optional<std::string> hash_now(const std::string& rel) override;
  // The engine's own lock record is deleted outright, never handed to the
  // remover: a hub folder's remover puts files in the user's trash.
  void lock_remove(const std::string& name) override;

  // Here a batch's writes leave their folders' flushes to its end, which
  // flushes each folder once, several at a time.
  void begin_write_batch() override;
  void end_write_batch() override;

  // prepare_write's halves behind the store's own interface, the part files'
  // flushes left to flush_staged, which runs several at a time.
  std::unique_ptr<StagedWrite> stage_write(const std::string& rel, std::span<const std::uint8_t> bytes) override;
  void flush_staged(std::span<StagedWrite* const> staged) override;
  void commit_staged(std::unique_ptr<StagedWrite> staged) override;

  // write() in two halves (see base::PreparedWrite): the content written
  // and flushed beside the file (or its flush left to the caller's batch),
  // then renamed into place. The first half makes the parent folders; both
  // throw as write does.
  base::PreparedWrite prepare_write(const std::string& rel, std::span<const std::uint8_t> bytes,
                                    base::PartFlush flush = base::PartFlush::Now);
  void commit_write(base::PreparedWrite&& prepared);

  // Writes a file under a name that must still be free (a conflict copy),
  // creating its folders: false, writing nothing, when any entry holds it.
  virtual bool write_new(const std::string& rel, std::span<const std::uint8_t> bytes);

 private:
  struct Found {
    std::string rel;
    std::filesystem::path abs;
  };
  // Collects the regular files under dir, depth first in the folder's order,
  // and the paths of the links it passes over.
  void walk(const std::filesystem::path& dir, const std::string& prefix, std::vector<Found>& out,
            std::vector<std::string>& links) const;
  // root / rel, or an error when rel is not a plain relative path inside the
  // root (no "..", no absolute part, no symbolic link on the way).
  std::filesystem::path resolve(const std::string& rel) const;
  // nullopt when the file is not there.
  std::optional<Bytes> read_file(const std::filesystem::path& path) const;
  // Throws CommandError with vanished_folder_message unless the root is a folder.
  void require_root() const;
  // Makes the folders of the relative path `rel` (all but its last part)
  // below the root, which must be there.
  void create_below_root(const std::string& rel) const;
  template <class Write>
  auto into_root(Write write) const;

  std::filesystem::path root_;
  std::string label_ = "The folder to sync";
  base::FileOps ops_;
  Remover remover_;
  std::shared_ptr<hashcache::HashCache> hash_cache_;
  std::vector<std::string> links_;
  std::unique_ptr<base::FolderFlushes> batch_;  // set between the batch's begin and end
};

// "<label> was not found: <folder>. Sync did not run, so nothing was removed."
std::string vanished_folder_message(std::string_view label, std::string_view folder);

// Modification time in whole ms since the epoch; 0 before it.
using base::mtime_ms;

}  // namespace velmor::sync
