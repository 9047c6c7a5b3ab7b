#include "backup/temp_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "crypto/primitives.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderAttempts = 100;

std::string file_name(std::string_view tag) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) ns = 0;
  return "velmor-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(ns) +
         ".tmp";
}

// Twelve random letters and digits, as mkdtemp would pick them.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  for (std::uint8_t b : crypto::random_bytes(12)) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

// The lock is no file content and cannot lose any, so it goes to the system
// directly rather than through the seam.
int lock_folder(int fd, int how) {
  for (;;) {
    if (::flock(fd, how) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

[[noreturn]] void not_private(const fs::path& folder) {
  throw CommandError("The backup work folder is not private to this user: " + paths::display(folder));
}

// The work folder, opened without following a link and made private to
// this user; made first (with the cache folder) when `make` says so.
base::UniqueFd open_work_folder(const fs::path& cache_dir, bool make, const base::FileOps& ops) {
  const fs::path work = cache_dir / kWorkFolder;
  if (make) {
    base::create_folders(cache_dir, ops);
    if (ops.mkdir(work.c_str(), 0700) != 0 && errno != EEXIST) throw IoError(errno);
  }
  base::UniqueFd fd(ops.open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) not_private(work);
    throw IoError(errno);
  }
  struct stat st;
  if (ops.fstat(fd.get(), &st) != 0) throw IoError(errno);
  if (st.st_uid != ::geteuid()) not_private(work);
  if ((st.st_mode & 07777) != 0700 && ops.fchmod(fd.get(), 0700) != 0) throw IoError(errno);
  return fd;
}

// Empties an open folder of ours: files and links go, and a folder inside it
// goes when it is empty. Failures are ignored.
void empty_folder(int fd, const base::FileOps& ops) noexcept {
  try {
    for (const base::DirEntry& e : base::list_folder(fd, ops)) {
      if (ops.unlinkat(fd, e.name.c_str(), 0) != 0 && errno == EISDIR) {
        ops.unlinkat(fd, e.name.c_str(), AT_REMOVEDIR);
      }
    }
  } catch (...) {
    // A folder that cannot be listed stays; its removal fails with it.
  }
}

}  // namespace

TempFile TempFile::in_cache(std::string_view tag, const fs::path& cache_dir, const base::FileOps& ops) {
  if (cache_dir.empty()) throw CommandError("There is no cache folder for the backup's plain copy.");
  base::UniqueFd work = open_work_folder(cache_dir, true, ops);
  return TempFile(tag, work.get(), cache_dir / kWorkFolder, ops);
}

TempFile::TempFile(std::string_view tag, const fs::path& parent, const base::FileOps& ops) : ops_(&ops) {
  base::UniqueFd fd(ops.open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) throw IoError(errno);
  *this = TempFile(tag, fd.get(), parent, ops);
}

// A new folder only this user can enter, under a name nobody can guess
// before it exists; a name taken meanwhile is passed over. It is locked
// before it is used, and one that a sweep removed between its making and
// the lock is given up for another.
TempFile::TempFile(std::string_view tag, int parent_fd, const fs::path& parent, const base::FileOps& ops)
    : ops_(&ops) {
  for (int attempt = 0;; ++attempt) {
    const std::string name = "velmor-" + random_suffix();
    if (ops.mkdirat(parent_fd, name.c_str(), 0700) != 0) {
      if (errno != EEXIST || attempt == kFolderAttempts) throw IoError(errno);
      continue;
    }
    base::UniqueFd fd(ops.openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
    if (!fd.valid() || lock_folder(fd.get(), LOCK_EX) != 0) {
      int err = errno;
      ops.unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
      throw IoError(err);
    }
    struct stat st;
    if (ops.fstat(fd.get(), &st) != 0) {
      int err = errno;
      ops.unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
      throw IoError(err);
    }
    if (st.st_nlink == 0) {
      if (attempt == kFolderAttempts) throw IoError(ENOENT);
      continue;
    }
    dir_ = parent / name;
    path_ = dir_ / file_name(tag);
    lock_ = std::move(fd);
    return;
  }
}

TempFile::~TempFile() { remove(); }

TempFile::TempFile(TempFile&& other) noexcept
    : ops_(other.ops_),
      dir_(std::exchange(other.dir_, {})),
      path_(std::exchange(other.path_, {})),
      lock_(std::move(other.lock_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    ops_ = other.ops_;
    dir_ = std::exchange(other.dir_, {});
    path_ = std::exchange(other.path_, {});
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void TempFile::remove() noexcept {
  if (dir_.empty()) return;
  // The file first, by its own name: the plain archive must go even when
  // its folder cannot be listed. The folder is ours alone, so whatever a
  // writer left in it (a library's own temporary sibling, say) goes with it.
  ops_->unlink(path_.c_str());
  if (lock_.valid()) empty_folder(lock_.get(), *ops_);
  ops_->rmdir(dir_.c_str());
  // Only now may a sweep look at the folder (if it is still there).
  lock_.reset();
  dir_.clear();
  path_.clear();
}

void sweep_work_folder(const fs::path& cache_dir, const base::FileOps& ops) {
  if (cache_dir.empty()) return;
  try {
    base::UniqueFd work = open_work_folder(cache_dir, false, ops);
    for (const base::DirEntry& e : base::list_folder(work.get(), ops)) {
      base::UniqueFd fd(ops.openat(work.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0),
                        ops);
      if (!fd.valid()) {
        // Not one of our folders (a file, a link): it has no business here.
        if (errno == ENOTDIR || errno == ELOOP) ops.unlinkat(work.get(), e.name.c_str(), 0);
        continue;
      }
      // Held by a living process: in use.
      if (lock_folder(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      empty_folder(fd.get(), ops);
      ops.unlinkat(work.get(), e.name.c_str(), AT_REMOVEDIR);
    }
  } catch (...) {
    // A sweep that cannot run leaves the folder for the next start.
  }
}

}  // namespace velmor::backup
