#pragma once
// A temporary file for a plain archive on its way into or out of a sealed
// container. The plain archive is exactly what the password protects, so it
// never sits at a guessable name in a shared folder: it lives in the
// program's own cache folder, under "backup-work" (mode 0700, this user's),
// in a folder of its own (mode 0700, unpredictable name), and its writer
// creates it exclusively with mode 0600. Both go away when the owner drops
// it, on every path out, errors included.
//
// A process that is killed drops nothing, so the owner also holds its folder
// locked (flock) for as long as it lives; the system lets go of the lock when
// the process ends, however it ends. sweep_work_folder, run when the program
// starts, removes every folder nobody holds, so plain text outlives a crash
// only until the next start.
#include <filesystem>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/files.hpp"

namespace velmor::backup {

// The work folder's name inside the cache folder.
inline constexpr const char* kWorkFolder = "backup-work";

class TempFile {
 public:
  // Makes a new private folder under "<cache_dir>/backup-work" (both made
  // when missing) and names the file "velmor-{tag}-{pid}-{ns}.tmp" in it
  // (tag, process id, nanoseconds since 1970, 0 before it); the file itself
  // is left to its writer. Throws CommandError when there is no cache folder
  // or the work folder is a link or not this user's, IoError for a failed
  // call. `ops` must outlive it.
  static TempFile in_cache(std::string_view tag, const std::filesystem::path& cache_dir,
                           const base::FileOps& ops);
  // The same directly under `parent`, which must exist.
  TempFile(std::string_view tag, const std::filesystem::path& parent,
           const base::FileOps& ops);
  // Removes the file and its folder; failures are ignored.
  ~TempFile();

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  TempFile(std::string_view tag, int parent_fd, const std::filesystem::path& parent, const base::FileOps& ops);
  void remove() noexcept;

  const base::FileOps* ops_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
  base::UniqueFd lock_;  // the folder, held locked
};

// Removes from "<cache_dir>/backup-work" every folder no living TempFile
// holds, with what is in it, and anything else found there. A work folder
// that is missing, a link or not this user's is left alone. Nothing here
// fails.
void sweep_work_folder(const std::filesystem::path& cache_dir, const base::FileOps& ops);

}  // namespace velmor::backup
